// The run from start to exit code.
#pragma once

#include <string>

#include "run/run_state.h"

namespace keldran {

// Runs the whole sequence over `state`, made for the run's host, with `argument` as the command
// line delivers it, and returns the exit code: 0, 5 or 255. The screen is left in the host's
// console, and everything written after the run (the failure line, the warnings, the summary,
// the preview's report and page, the check) is formatted from the state. A preview sets
// state.run.previewing before, with a host whose file system changes nothing (see
// io/recording_file_system.h); it reads and decides as a run does and notes where a run stops.
int runWhole(RunState& state, const std::string& argument);

// A run in one call: the exit code, and in `failureLine` (when given) what the run's line on
// standard error says after a run that ends with 255.
int runKeldran(const Host& host, const std::string& argument, std::string* failureLine = nullptr);

}  // namespace keldran
