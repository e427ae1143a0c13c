/*
 * Turns the program's words into one decision, a CommandLine whose action says what to do, and
 * writes the texts that go with it. parseCommandLine reads the options up to the directory, joins
 * the remaining words into the argument, and only then weighs the options against each other, so
 * their order among themselves does not matter to those checks. A refused line carries the option
 * at fault in badOption, and commandLineErrorText builds the message from that and the action. The
 * parser itself prints nothing and touches no file; a wrong line is a result, not a failure.
 */
#include "driver/command_line.h"

#include <algorithm>
#include <string_view>

#include "io/text.h"

#ifndef KELDRAN_HOST
// Has to be a string literal, quotes included: versionText joins it to its neighbours by literal
// concatenation, which a variable or a bare word would break.
#define KELDRAN_HOST "unknown host"
#endif

namespace keldran {

namespace {

// The options that take no value.
constexpr std::string_view plainOptions[] = {"--help",  "-h", "--version", "--preview", "--dry-run",
                                             "--quiet", "-q", "--summary", "--json",    "--check"};

// Compares whole words, so "--previews" or "--quiet=1" does not match.
bool isPlainOption(std::string_view word) {
  return std::find(std::begin(plainOptions), std::end(plainOptions), word) !=
         std::end(plainOptions);
}

// A word that is plainly one of the program's options, wherever it stands.
bool isKnownOption(std::string_view word) {
  // Includes the value-taking options in both spellings. A word such as "--foo" is not known and
  // may stand in a directory's name after its first word.
  return isPlainOption(word) || word == "--html" || word == "--as-of" ||
         word.starts_with("--html=") || word.starts_with("--as-of=");
}

// The century rule matters within the accepted years: 2000 is a leap year, 2100 is not.
bool isLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

}  // namespace

// Accepts exactly YYYY-MM-DD and gives nothing for any other text or for a day the calendar lacks.
// The size test comes first, as it makes the fixed positions below valid to index.
std::optional<LocalTime> asOfDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int fields[3] = {0, 0, 0};
  // Year, month and day begin at 0, 5 and 8: "2024-02-29" is read as 2024, 2 and 29.
  const size_t starts[3] = {0, 5, 8};
  const size_t lengths[3] = {4, 2, 2};
  for (int f = 0; f < 3; ++f) {
    for (size_t i = 0; i < lengths[f]; ++i) {
      const char c = text[starts[f] + i];
      // Refuses signs and blanks as well, so "2024- 2-09" is no date; with at most four digits a
      // field cannot overflow.
      if (c < '0' || c > '9') return std::nullopt;
      fields[f] = fields[f] * 10 + (c - '0');
    }
  }
  const int year = fields[0];
  const int month = fields[1];
  const int day = fields[2];
  static constexpr int lengthsOfMonths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be proved to lie in 1 to 12 before the next line uses month - 1 as an index.
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1) return std::nullopt;
  const int monthLength = month == 2 && isLeapYear(year) ? 29 : lengthsOfMonths[month - 1];
  if (day > monthLength) return std::nullopt;
  return LocalTime{year, month, day};
}

// Works in three stages: options, argument, then checks in order of precedence, where the first
// that applies decides the result. The action keeps its initial value when neither a check nor a
// preview is asked for.
CommandLine parseCommandLine(const std::vector<std::string>& words) {
  CommandLine line;
  bool help = false;
  bool version = false;
  bool preview = false;
  bool check = false;
  std::string asOfText;
  bool asOfGiven = false;
  bool optionsEnded = false;
  size_t at = 0;
  // Stops at the first word that is no option by its form. A single dash counts only in "-q" and
  // "-h", so "-x" begins the directory instead of being an unknown option.
  for (;
       at < words.size() && (words[at].starts_with("--") || words[at] == "-q" || words[at] == "-h");
       ++at) {
    const std::string& option = words[at];
    if (option == "--") {
      // The break skips the loop's own increment, so "--" is stepped over here and stays out of
      // the argument: "-- --json" names a directory "--json".
      ++at;
      optionsEnded = true;
      break;
    }
    if (option == "--help" || option == "-h") {
      help = true;
    } else if (option == "--version") {
      version = true;
    } else if (option == "--preview" || option == "--dry-run") {
      // Without a following word this test fails and "--html" falls through to the last branch as
      // a bad option. The following word is taken whatever it looks like.
      preview = true;
    } else if (option == "--html" && at + 1 < words.size()) {
      preview = true;
      line.htmlFile = words[++at];
    } else if (option.starts_with("--html=") && option.size() > 7) {
      preview = true;
      line.htmlFile = option.substr(7);
    } else if (option == "--quiet" || option == "-q") {
      line.quiet = true;
    } else if (option == "--summary") {
      line.summary = true;
    } else if (option == "--json") {
      line.json = true;
    } else if (option == "--check") {
      check = true;
    } else if (option == "--as-of" && at + 1 < words.size()) {
      asOfGiven = true;
      asOfText = words[++at];
    } else if (option.starts_with("--as-of=")) {
      // An empty date is let through here and refused later by asOfDate. When the option is
      // repeated, the last date counts.
      asOfGiven = true;
      asOfText = option.substr(8);
    } else if (line.badOption.empty()) {
      // Keeps the first bad option only, and scanning goes on.
      line.badOption = option;
    }
  }
  // The words of an unquoted path are joined by single blanks: "C:\MY" and "BBS" become "C:\MY
  // BBS". A known option among them is remembered as misplaced, unless "--" said that no options
  // follow.
  std::string misplaced;
  for (size_t i = at; i < words.size(); ++i) {
    if (i > at) line.argument += ' ';
    line.argument += words[i];
    if (!optionsEnded && misplaced.empty() && isKnownOption(words[i])) misplaced = words[i];
  }
  // A bad option outranks even --help, while --help and --version outrank misplaced options and
  // conflicts: "--help DIR --json" shows the help.
  if (!line.badOption.empty()) {
    line.action = Action::badOption;
    return line;
  }
  if (help) {
    line.action = Action::help;
    return line;
  }
  if (version) {
    line.action = Action::version;
    return line;
  }
  if (!misplaced.empty()) {
    line.action = Action::misplaced;
    line.badOption = misplaced;
    return line;
  }
  // Fills in the shared line and returns a copy of it, so each check below can refuse in one
  // statement.
  const auto conflict = [&](std::string option, std::string why) {
    line.action = Action::conflict;
    line.badOption = std::move(option);
    line.conflict = std::move(why);
    return line;
  };
  // preview is also set by --html, so "--check --html FILE" is refused here too.
  if (check && (preview || line.summary || line.json)) {
    return conflict("--check", "option '--check' goes with --quiet and --as-of only");
  }
  if (preview && line.summary) {
    return conflict("--summary",
                    "option '--summary' is for a run; a preview's report ends with its totals");
  }
  if (line.json && !preview && !line.summary) {
    return conflict("--json", "option '--json' goes with --preview, --html or --summary");
  }
  if (asOfGiven) {
    // Tested before the date is read, so a run given a malformed date is told that the option does
    // not belong there.
    if (!preview && !check) {
      return conflict("--as-of",
                      "option '--as-of' goes with --preview, --html or --check; a run always "
                      "takes today's date");
    }
    line.asOf = asOfDate(asOfText);
    if (!line.asOf) {
      return conflict("--as-of",
                      "option '--as-of' needs a date from 1980-01-01 to 2107-12-31 "
                      "as YYYY-MM-DD, not '" +
                          asOfText + "'");
    }
  }
  // --json stands for the whole output: there is no screen beside it.
  if (line.json) line.quiet = true;
  // Both flags cannot be set here, as that pair was refused above. --summary alone leaves the
  // action as it was.
  if (check) {
    line.action = Action::check;
  } else if (preview) {
    line.action = Action::preview;
  }
  return line;
}

// The text repeats rules that are coded elsewhere, such as the date range in asOfDate and the
// pairings in parseCommandLine; a change to either belongs in both places.
std::string usageText(const Edition& edition) {
  const std::string name(edition.programName);
  return "Usage: " + name + " [--quiet] [--summary [--json]] [directory]\n" + "       " + name +
         " --preview [--html FILE] [--json] [--as-of DATE] [directory]\n" + "       " + name +
         " --check [--quiet] [--as-of DATE] [directory]\n" + "       " + name +
         " --help | --version\n"
         "\n"
         "Removes inactive users from the BBS user file by the rules of KELDRAN.CTL, then\n"
         "cleans the last-read files, the off-line reader files, the caller log and the\n"
         "call-back file.\n"
         "\n"
         "Options (before the directory):\n"
         "  -q, --quiet           no screen; standard error still gets every warning and\n"
         "                        the failure line (with --check: only its last line)\n"
         "  --summary             after the run, a short account of it on standard output:\n"
         "                        the outcome, whom it removed, what each step changed, the\n"
         "                        files replaced and the warnings\n"
         "  --preview, --dry-run  read and decide as a run would, change nothing, and write\n"
         "                        a plain-text report of what a run would do\n"
         "  --html FILE, --html=FILE\n"
         "                        a preview that also writes its picture to FILE: one\n"
         "                        HTML page with every user as a mark per level and each\n"
         "                        rule's region (FILE is replaced, with mode 0600)\n"
         "  --json                with --preview, --html or --summary: the report or the\n"
         "                        summary as one JSON document, and no screen\n"
         "  --as-of DATE          with --preview, --html or --check: judge as if today were\n"
         "                        DATE (YYYY-MM-DD, 1980-01-01 to 2107-12-31)\n"
         "  --check               read the control file and MAX.PRM, look up every file a\n"
         "                        run would use, change nothing, and list each problem,\n"
         "                        warning and note, then \"N problems, N warnings\"\n"
         "  -h, --help            show this text\n"
         "  --version             show the version and the host it was built for\n"
         "  --                    end the options; what follows is the directory\n"
         "\n"
         "Argument:\n"
         "  directory             the directory that holds KELDRAN.CTL, or that file\n"
         "                        itself; without it the control file is looked for in\n"
         "                        the current directory\n"
         "\n"
         "Warnings go to standard error, one line each (\"" +
         name +
         ": warning: ...\"), after the\n"
         "screen and before the failure line.\n"
         "\n"
         "Each run keeps a journal, KELDRAN.JNL, beside the user file. A run cut short (a\n"
         "kill, a power cut) is completed by the next run before its own work (\"Completing\n"
         "Interrupted Run of ...\"); when the BBS has written the new user file beside the\n"
         "old extension file since, that run stops with \"Interrupted Run Needs Repair\"\n"
         "and its line on standard error says what to do. Unless KELDRAN.CTL says UNDO N,\n"
         "what a run deletes or cuts is kept in KELDRAN.UND beside the user file until\n"
         "the next run changes files.\n"
         "\n"
         "Exit codes of a run and a preview:\n"
         "  0    users were purged and every following step succeeded, or none needed it\n"
         "  5    a BBS node was active (ACTIVE*.BBS), or another run was working on the\n"
         "       same BBS; nothing was changed\n"
         "  255  any failure, an unknown or misplaced option, or a page that could not be\n"
         "       written\n"
         "Exit codes of --check:\n"
         "  0    nothing to fix; notes only\n"
         "  1    warnings, and no problem\n"
         "  255  a problem: a run would end with 5 or 255\n";
}

std::string versionText(const Edition& edition) {
  return std::string(trimLeadingBlanks(edition.banner)) + " (built for " KELDRAN_HOST ")\n";
}

// Meant for the actions badOption, misplaced and conflict; the first takes the default branch and
// is worded after the switch.
std::string commandLineErrorText(const Edition& edition, const CommandLine& line) {
  const std::string name(edition.programName);
  const std::string help = "; see '" + name + " --help'";
  const std::string& option = line.badOption;
  switch (line.action) {
    case Action::misplaced:
      return "option '" + option +
             "' stands after the directory; options come before the directory" + help;
    case Action::conflict:
      return line.conflict + help;
    default:
      break;
  }
  // Both spellings get here only when the file name is missing, since with one the parser accepts
  // them.
  if (option == "--html" || option == "--html=") {
    return "option '--html' needs a file name" + help;
  }
  // Only the spelling without "=" can arrive here; "--as-of=" with no date is reported as a
  // conflict.
  if (option == "--as-of") return "option '--as-of' needs a date" + help;
  return "unknown option '" + option + "'" + help;
}

}  // namespace keldran
