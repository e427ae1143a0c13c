// The run from start to exit code.
#pragma once

#include <string>

#include "run/run_state.h"

namespace keldran {

// Runs the whole sequence with `argument` as the command line delivers it and returns the exit
// code: 0, 5 or 255. The screen is left in host.console. After a run that ends with 255,
// `failureLine` (when given) receives what the run's line on standard error says.
int runKeldran(const Host& host, const std::string& argument, std::string* failureLine = nullptr);

}  // namespace keldran
