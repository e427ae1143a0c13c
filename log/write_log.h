// The log writer: one time-stamped line appended to the BBS log.
#pragma once

#include <string_view>

#include "run/run_state.h"

namespace keldran {

// Appends `text` as one line in the configured style. Writes nothing when no log file is set or
// a BBS node is active, and never passes a failure on: the first one of a run is a warning.
void writeLog(Run& run, const Settings& settings, std::string_view text);

}  // namespace keldran
