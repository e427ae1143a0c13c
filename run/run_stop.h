// The one way a step stops the run: the stop is noted with its message and exit code, and a real
// run then stops, while a preview goes on to show what it can still read and decide.
#pragma once

#include <string>

#include "run/run_state.h"

namespace keldran {

// Notes the stop and sets exitCode; true when the caller must stop (always, unless previewing).
// A stop that fails the run is what its line on standard error says, unless something said more
// before it: the screen's text (trailing blanks left out) and, for a stop about a file, the host
// path of `dosPath` ("MAX.PRM file NOT found: /srv/max/MAX.PRM").
bool runStopsHere(RunState& state, std::string message, int16_t exitCode,
                  const std::string& dosPath = {});

// The exit code the run ends with: the first stop's in a preview that went on past it.
int16_t finalExitCode(const RunState& state);

}  // namespace keldran
