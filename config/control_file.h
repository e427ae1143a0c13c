// The control file KELDRAN.CTL: its settings and purge rules.
#pragma once

#include <string>
#include <string_view>

#include "run/run_state.h"

namespace keldran {

// Where KELDRAN.CTL is looked for: in the directory `argument` names, or the current one; or
// the file `argument` names itself, when its last component is KELDRAN.CTL (in any case) and
// that is a file.
std::string controlFilePath(FileSystem& files, const std::string& argument);

// The control-file step: finds KELDRAN.CTL from `argument` (its directory, or the file itself),
// writes the usage text when it is missing, and fills the settings and purge rules. Ends ok when
// the whole file was read; stopped when it is missing or a rule has no days, and failed when it
// cannot be read. A stop or failure at a line of the file names the file and the line in the
// run's failure line.
StepEnd readControlFile(Run& run, Settings& settings, const std::string& argument);

// `value` without a final ";" and without the blanks before it.
std::string cleanValue(std::string_view value);

// The text of the number that follows `letter` in a PURGE value, or empty. Appends one blank to
// `value` on each call.
std::string ruleParameter(std::string& value, char letter);

// A rule's words, wherever a rule is shown: "rule 1: level 10, 30 days or more, fewer than 5
// calls". A rule read without a call limit has the default one, and says so: "rule 2: level 30,
// 365 days or more, no call limit (below 32,500 calls)".
std::string purgeRuleText(int number, const PurgeRule& rule);

// 0 when the newest rule is usable, 1 when its daysLapsed is below 1; sets the default callLimit.
int checkNewRule(Settings& settings);

}  // namespace keldran
