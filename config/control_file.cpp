#include "config/control_file.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/number_text.h"
#include "io/dos_names.h"
#include "io/failure.h"
#include "io/text.h"
#include "io/text_reader.h"
#include "log/write_log.h"
#include "run/status.h"
#include "run/step.h"
#include "run/warnings.h"

namespace keldran {

namespace {

constexpr const char* controlFileName = "KELDRAN.CTL";
constexpr int16_t defaultCallLimit = 32500;

// The argument names the control file's directory, or the control file itself when its last
// component is KELDRAN.CTL (in any case) and that is a file.
}  // namespace

std::string controlFilePath(FileSystem& files, const std::string& argument) {
  if (argument.empty()) return controlFileName;
  const size_t nameStart = lastComponentStart(argument);
  if (upperCase(std::string_view(argument).substr(nameStart)) == controlFileName &&
      files.exists(argument)) {
    return argument;
  }
  return withTrailingSeparator(argument) + controlFileName;
}

namespace {

// Where a stop at line `lineNumber` of the control file is: its host path and the line.
std::string lineOfControlFile(Run& run, const Settings& settings, int64_t lineNumber) {
  return run.host.files.hostPath(settings.controlFile) + " line " + std::to_string(lineNumber);
}

void writeUsage(Run& run) {
  Console& console = run.host.console;
  console.lineEnd();
  console.lineEnd();
  console.lineEnd();
  const int row = console.cursorRow();
  console.setColour(colour::brightGreen, colour::black);
  console.moveTo(row, 3);
  console.write("USAGE:");
  console.setColour(colour::brightWhite, colour::black);
  console.moveTo(row, 10);
  console.write("KELDRAN <drive:path>");
  soundBell(run);
  console.setColour(colour::brightCyan, colour::black);
  console.moveTo(row + 1, 3);
  console.write("Where <drive:\\path> is the full path to the KELDRAN.CTL file.");
  console.lineEnd();
}

void setMaxDir(Settings& settings, const std::string& value) {
  size_t separator = findSeparatedName(value, "MAX.PRM");
  if (separator != std::string::npos) {
    settings.prmPath = value;
    settings.maxDir = value.substr(0, separator + 1);
  } else {
    settings.maxDir = withTrailingSeparator(value);
    settings.prmPath = settings.maxDir + "MAX.PRM";
  }
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view keywords[] = {"MAXDIR",   "PURGE",      "SAVEPRGRECORDS",
                                         "LOGFILE",  "LOGSTYLE",   "CALLERSBBS",
                                         "CALLBACK", "PURGELIMIT", "UNDO"};

bool isKeyword(std::string_view word) {
  for (std::string_view keyword : keywords) {
    if (word == keyword) return true;
  }
  return false;
}

// What one line became while it is acted on, its warnings (at most one of each kind) and its
// notes.
struct LineReading {
  std::string understood;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;
};

// A value as the record quotes it: whole when it is short, else its first bytes and how many
// more there are, so that a line of any length leaves only a small note.
constexpr size_t quotedLength = 160;

std::string quoted(std::string_view text) {
  if (text.size() <= quotedLength) return std::string(text);
  return std::string(text.substr(0, quotedLength)) + "... (" +
         groupedNumber(static_cast<int64_t>(text.size() - quotedLength)) + " more bytes)";
}

// The warnings a PURGE value earns for what it says and what is read of it. The letters that
// are no parameter letters share one warning, which names the first of them.
void noteRuleWarnings(LineReading& reading, std::string_view value, int32_t level) {
  char first = 0;
  uint64_t more = 0;
  for (char c : value) {
    if (!isLetter(c) || c == 'A' || c == 'D' || c == 'T') continue;
    if (first == 0) {
      first = c;
    } else {
      ++more;
    }
  }
  if (first != 0) {
    std::string warning = std::string("'") + first + "' ";
    warning += more == 0 ? "is no parameter letter"
                         : "and " + groupedNumber(static_cast<int64_t>(more)) +
                               (more == 1 ? " more letter" : " more letters") +
                               " are no parameter letters";
    reading.warnings.push_back(warning + ": only upper-case A, D and T are read");
  }
  if (level != (level & 0xFFFF)) {
    reading.warnings.push_back("level " + std::to_string(level) + " wraps to level " +
                               std::to_string(level & 0xFFFF));
  }
}

// A parameter letter that stands in `value` with no digits after it reads as 0 ("Tfive").
void noteParameterWithoutDigits(LineReading& reading, const std::string& text, char letter,
                                std::string_view consequence) {
  if (text.empty() || hasDigits(text)) return;
  reading.warnings.push_back("'" + std::string(1, letter) + quoted(text) +
                             "' has no digits: it is read as " + std::string(consequence));
}

// Adds a rule from a PURGE value; false when the rule has no usable days.
bool addPurgeRule(Run& run, Settings& settings, std::string value, int64_t lineNumber,
                  LineReading& reading) {
  if (settings.purgeRuleCount >= maxPurgeRules) {  // later rules are ignored
    reading.understood = "ignored";
    reading.warnings.push_back("only " + std::to_string(maxPurgeRules) + " rules are read");
    return true;
  }
  // ruleParameter appends a blank on each of its three calls: the value as written is what
  // stands before them (no copy of it is kept), and the room for the blanks is made in one step.
  const size_t written = value.size();
  value.reserve(written + 3);
  PurgeRule& rule = settings.purgeRules[static_cast<size_t>(settings.purgeRuleCount++)];
  const std::string levelText = ruleParameter(value, 'A');
  const int32_t level = readInt32(levelText);
  rule.accessLevel = level & 0xFFFF;
  rule.daysLapsed = readInt16(ruleParameter(value, 'D'));
  const std::string callText = ruleParameter(value, 'T');
  rule.callLimit = readInt16(callText);
  noteRuleWarnings(reading, std::string_view(value).substr(0, written), level);
  noteParameterWithoutDigits(reading, levelText, 'A', "level 0");
  noteParameterWithoutDigits(reading, callText, 'T', "no call limit");
  const bool callLimitSet = rule.callLimit >= 1;
  const bool usable = checkNewRule(settings) == 0;
  reading.understood = purgeRuleText(settings.purgeRuleCount, rule);
  if (!callLimitSet && usable) {
    reading.notes.push_back("no call limit: the rule takes every call count below " +
                            groupedNumber(defaultCallLimit));
  }
  if (usable) return true;
  reading.understood += "; no days: reading stops";
  // Not a stop of its own: the run stops as for a control file that cannot be read, and its
  // line on standard error names this line.
  const char* message = "Missing DaysLapsed Parameter 'D#' in KELDRAN.CTL";
  recordFailureLine(run.outcome, [&] {
    return std::string(message) + ": " + lineOfControlFile(run, settings, lineNumber);
  });
  soundBell(run);
  showStatus(run, message);
  writeLog(run, settings, message);
  return false;
}

// PURGELIMIT takes a whole percentage of one to three digits, 1 to 100; anything else fails as a
// number out of range does.
int readPurgeLimit(std::string_view value) {
  const bool digits = !value.empty() && value.size() <= 3 &&
                      value.find_first_not_of("0123456789") == std::string_view::npos;
  const int limit = digits ? std::stoi(std::string(value)) : 0;
  if (limit < 1 || limit > 100) fail(code::overflow);
  return limit;
}

// True when `word` becomes `keyword` by one letter added, left out or changed, or by two
// neighbours swapped.
bool oneLetterAway(std::string_view word, std::string_view keyword) {
  if (word == keyword) return false;
  if (word.size() == keyword.size()) {
    size_t first = 0;
    while (word[first] == keyword[first]) ++first;
    const std::string_view restWord = word.substr(first + 1);
    const std::string_view restKeyword = keyword.substr(first + 1);
    if (restWord == restKeyword) return true;  // one letter changed
    return first + 1 < word.size() && word[first] == keyword[first + 1] &&
           word[first + 1] == keyword[first] && word.substr(first + 2) == keyword.substr(first + 2);
  }
  const std::string_view longer = word.size() > keyword.size() ? word : keyword;
  const std::string_view shorter = word.size() > keyword.size() ? keyword : word;
  if (longer.size() != shorter.size() + 1) return false;
  size_t first = 0;
  while (first < shorter.size() && longer[first] == shorter[first]) ++first;
  return longer.substr(first + 1) == shorter.substr(first);
}

// The keyword that `word` (upper case) is one letter away from, or empty.
std::string_view meantKeyword(std::string_view word) {
  for (std::string_view keyword : keywords) {
    if (oneLetterAway(word, keyword)) return keyword;
  }
  return {};
}

// Why a line without a keyword the reader knows is passed over.
void noteIgnoredLine(LineReading& reading, std::string_view line, std::string_view keyword) {
  reading.understood = "ignored";
  const size_t tab = keyword.find('\t');
  if (tab != std::string_view::npos && isKeyword(upperCase(keyword.substr(0, tab)))) {
    reading.warnings.push_back("the keyword is separated from its value by a tab only");
  } else if (line.starts_with(byteOrderMark)) {
    reading.warnings.push_back("the line begins with a UTF-8 byte-order mark");
  } else if (isKeyword(upperCase(keyword))) {
    reading.warnings.push_back("a keyword without a value");
  } else if (const std::string_view meant = meantKeyword(upperCase(keyword)); !meant.empty()) {
    reading.warnings.push_back("unknown keyword " + quoted(keyword) + "; " + std::string(meant) +
                               " was probably meant");
  } else {
    reading.warnings.push_back("unknown keyword " + quoted(keyword));
  }
}

// SAVEPRGRECORDS saves only with a value that begins with an upper-case Y, and no line switches
// saving off again. A value that begins with N (either case) is a "no" read as one, unless an
// earlier line switched saving on.
void noteSavingValue(LineReading& reading, std::string_view value, bool savingBefore) {
  if (!value.empty() && value.front() == 'Y') return;
  const bool no = !value.empty() && (value.front() == 'N' || value.front() == 'n');
  if (no && !savingBefore) return;
  if (savingBefore) {
    reading.warnings.push_back("an earlier line switched saving on, and no line switches it off");
  } else {
    reading.warnings.push_back(
        "only a value that begins with an upper-case Y saves the removed "
        "records; '" +
        quoted(value) + "' saves nothing");
  }
}

// Acts on one line of the control file; false when reading must stop with a failure.
bool applyLine(Run& run, Settings& settings, std::string_view line, int64_t lineNumber,
               LineReading& reading) {
  line = trimLeadingBlanks(line);
  if (!line.empty() && line.front() == ';') {
    reading.understood = "comment";
    return true;
  }
  size_t space = line.find(' ');
  if (line.size() <= 3 || space == std::string_view::npos) {
    noteIgnoredLine(reading, line, line.substr(0, space));
    return true;
  }
  const std::string keyword = upperCase(line.substr(0, space));
  const std::string_view value = trimBlanks(line.substr(space + 1));
  if (keyword == "MAXDIR") {
    if (!settings.maxDir.empty()) {
      reading.warnings.push_back("a second MAXDIR: it takes the place of the first");
    }
    setMaxDir(settings, cleanValue(value));
    reading.understood =
        "BBS directory " + quoted(settings.maxDir) + ", parameter file " + quoted(settings.prmPath);
  } else if (keyword == "PURGE") {
    return addPurgeRule(run, settings, cleanValue(value), lineNumber, reading);
  } else if (keyword == "SAVEPRGRECORDS") {
    noteSavingValue(reading, value, settings.savePurgedRecords);
    if (!value.empty() && value.front() == 'Y') settings.savePurgedRecords = true;
    reading.understood =
        settings.savePurgedRecords ? "removed records are saved" : "removed records are not saved";
  } else if (keyword == "LOGFILE") {
    settings.logFile = cleanValue(value);
    reading.understood = "log file " + quoted(settings.logFile);
  } else if (keyword == "LOGSTYLE") {
    settings.logStyle = LogStyle::shortLines;
    reading.understood = "short log line style";
  } else if (keyword == "CALLERSBBS") {
    const std::string days = cleanValue(value);
    settings.callerLogDays = readInt16(days);
    if (!hasDigits(days)) {
      const std::string what = days.empty() ? "no value" : "'" + quoted(days) + "' has no digits";
      reading.warnings.push_back(what + ": it is read as 0, and the caller log is left alone");
    }
    reading.understood = settings.callerLogDays > 0
                             ? "caller log keeps " + groupedNumber(settings.callerLogDays) + " days"
                             : "caller log left alone";
  } else if (keyword == "CALLBACK") {
    settings.callbackDir = cleanValue(value);
    reading.understood = "call-back file in " + quoted(settings.callbackDir);
  } else if (keyword == "PURGELIMIT") {
    settings.purgeLimit = readPurgeLimit(cleanValue(value));
    reading.understood = "purge limit " + std::to_string(settings.purgeLimit) + "% of the records";
  } else if (keyword == "UNDO") {
    // A value that begins with an upper-case N turns the undo data off; Y keeps it, as no line
    // does; anything else keeps it too, the safe way, with a warning.
    const std::string undo = cleanValue(value);
    settings.keepUndoData = undo.empty() || undo.front() != 'N';
    if (!undo.empty() && undo.front() != 'N' && undo.front() != 'Y') {
      reading.warnings.push_back(
          "only a value that begins with an upper-case N turns the undo data off; '" +
          quoted(undo) + "' keeps it");
    }
    reading.understood =
        settings.keepUndoData ? "undo data kept until the next run" : "no undo data kept";
  } else {
    noteIgnoredLine(reading, line, line.substr(0, space));
  }
  return true;
}

// `lineNumber` counts the lines read so far, so that a failure can name its line. The first
// lines are noted before they are acted on, so that a line that fails is noted too. Each warning
// goes to the run's warnings as its line is read; the control file's host path is asked for
// once, at the first.
bool readLines(Run& run, Settings& settings, int64_t& lineNumber) {
  auto file = run.host.files.open(settings.controlFile, OpenMode::read);
  TextReader reader(*file);
  ControlFileNotes& notes = settings.controlFileNotes;
  std::string hostPath;
  std::string line;  // its storage is reused from line to line
  while (!reader.atEnd()) {
    reader.readLine(line);
    ++lineNumber;
    if (trimBlanks(line).empty()) continue;
    ControlLineNote* note = nullptr;
    if (notes.lines.size() < keptControlLines) {
      note = &notes.lines.emplace_back();
      note->lineNumber = lineNumber;
      note->text = quoted(line);
    } else {
      ++notes.linesNotKept;
    }
    LineReading reading;
    const bool read = applyLine(run, settings, line, lineNumber, reading);
    if (note != nullptr) note->understood = std::move(reading.understood);
    for (std::string& warning : reading.warnings) {
      if (hostPath.empty() && warningKept(run)) {
        hostPath = run.host.files.hostPath(settings.controlFile);
      }
      warnOfControlLine(run, hostPath, lineNumber, std::move(warning));
    }
    for (std::string& text : reading.notes) notes.notes.push_back({lineNumber, std::move(text)});
    if (!read) return false;
  }
  file->close();
  return true;
}

}  // namespace

StepEnd readControlFile(Run& run, Settings& settings, const std::string& argument) {
  return runStep(run, Location::controlFile, [&] {
    settings.controlFile = controlFilePath(run.host.files, argument);
    if (!run.host.files.exists(settings.controlFile)) {
      writeUsage(run);
      return StepEnd::stopped;
    }
    int64_t lineNumber = 0;
    try {
      return readLines(run, settings, lineNumber) ? StepEnd::ok : StepEnd::stopped;
    } catch (const StepFailure& failure) {
      // A failure of a line's contents (a number out of range) names that line.
      if (failure.operation == nullptr && lineNumber > 0) {
        recordFailureLine(run.outcome, [&] {
          return failureLineOf(run.host.edition, failure) + ": " +
                 lineOfControlFile(run, settings, lineNumber);
        });
      }
      throw;
    }
  });
}

std::string cleanValue(std::string_view value) {
  LocationScope here{Location::controlValue};
  if (!value.empty() && value.back() == ';') value.remove_suffix(1);
  return std::string(trimTrailingBlanks(value));
}

std::string ruleParameter(std::string& value, char letter) {
  LocationScope here{Location::ruleParameter};
  value.push_back(' ');
  size_t at = value.find(letter);
  if (at == std::string::npos) return {};
  size_t start = at + 1;
  return value.substr(start, value.find(' ', start) - start);
}

std::string purgeRuleText(int number, const PurgeRule& rule) {
  const auto counted = [](int64_t count, const char* one, const char* many) {
    return groupedNumber(count) + (count == 1 ? one : many);
  };
  std::string text = "rule " + std::to_string(number) + ": level " +
                     std::to_string(rule.accessLevel) + ", " +
                     counted(rule.daysLapsed, " day", " days") + " or more, ";
  if (rule.callLimit == defaultCallLimit) {
    return text + "no call limit (below " + counted(rule.callLimit, " call", " calls") + ")";
  }
  return text + "fewer than " + counted(rule.callLimit, " call", " calls");
}

int checkNewRule(Settings& settings) {
  LocationScope here{Location::newRule};
  PurgeRule& rule = settings.purgeRules[static_cast<size_t>(settings.purgeRuleCount - 1)];
  if (rule.callLimit < 1) rule.callLimit = defaultCallLimit;
  return rule.daysLapsed < 1 ? 1 : 0;
}

}  // namespace keldran
