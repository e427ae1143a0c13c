// The command line: options first, then the directory argument.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/run_state.h"

namespace keldran {

enum class Action {
  run,
  preview,
  check,
  help,
  version,
  badOption,  // an option that is not known, or one whose value is missing
  misplaced,  // a known option after the directory
  conflict,   // options that do not go together, or a bad --as-of date
};

struct CommandLine {
  Action action = Action::run;
  // The option the error is about, for badOption, misplaced and conflict.
  std::string badOption;
  // For conflict: why, as a line of standard error without the program's name.
  std::string conflict;
  std::string argument;  // the words after the options, joined by single blanks
  // The file the preview's page goes to (--html FILE or --html=FILE), as written; empty when
  // no page is asked for. Asking for one makes the action a preview.
  std::string htmlFile;
  bool quiet = false;             // --quiet, -q: no screen (with --check: only the last line)
  bool summary = false;           // --summary: the account of the run after the screen
  bool json = false;              // --json: the report or the summary as one JSON document
  std::optional<LocalTime> asOf;  // --as-of DATE: the day a preview or a check judges by
};

// Words that begin with "--", and "-q" and "-h", before the first other word are options, and
// "--" ends them; the rest is the directory argument as a run has always taken it. A known
// option among the rest (unless "--" ended the options) is an error of its own, since it is
// plainly not meant as part of the directory. An unknown option wins over every other, --help
// over --version, and either over the rest.
CommandLine parseCommandLine(const std::vector<std::string>& words);

// The texts --help and --version print, each ending in a line end.
std::string usageText(const Edition& edition);
std::string versionText(const Edition& edition);
// The standard-error line for a command line that cannot run (badOption, misplaced, conflict),
// without the program's name.
std::string commandLineErrorText(const Edition& edition, const CommandLine& line);

// A date of --as-of, "YYYY-MM-DD" from 1980-01-01 to 2107-12-31 (the days a BBS file can
// store); nothing for any other text.
std::optional<LocalTime> asOfDate(std::string_view text);

}  // namespace keldran
