// The command line: options first, then the directory argument.
#pragma once

#include <string>
#include <vector>

#include "run/run_state.h"

namespace keldran {

enum class Action { run, preview, undo, undoPreview, help, version, badOption };

struct CommandLine {
  Action action = Action::run;
  std::string badOption;  // the first option not known, for Action::badOption
  std::string argument;   // the words after the options, joined by single blanks
  // The file the preview's page goes to (--html FILE or --html=FILE), as written; empty when
  // no page is asked for. Asking for one makes the action a preview.
  std::string htmlFile;
};

// Words that begin with "--" before the first other word are options, and "--" ends them; the
// rest is the directory argument as a run has always taken it. An unknown option wins over every
// other, --help over --version, and either over --preview (or --dry-run).
CommandLine parseCommandLine(const std::vector<std::string>& words);

// The texts --help and --version print, each ending in a line end.
std::string usageText(const Edition& edition);
std::string versionText(const Edition& edition);
// The standard-error line for an option that is not known, without the program's name.
std::string badOptionText(const Edition& edition, const std::string& option);

}  // namespace keldran
