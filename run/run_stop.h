// The one way a step stops the run: the stop is noted with its message and exit code, and a real
// run then stops, while a preview goes on to show what it can still read and decide.
#pragma once

#include <string>

#include "run/run_state.h"

namespace keldran {

// Notes the stop and sets exitCode; true when the caller must stop (always, unless previewing).
bool runStopsHere(RunState& state, std::string message, int16_t exitCode);

// The exit code the run ends with: the first stop's in a preview that went on past it.
int16_t finalExitCode(const RunState& state);

}  // namespace keldran
