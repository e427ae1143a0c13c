/*
 * Records each stop in a list and overwrites the run's exit code; a preview carries on past its
 * stops, so its final code comes from the first one listed.
 */
#include "run/run_stop.h"

#include <utility>

#include "io/text.h"

namespace keldran {

bool runStopsHere(RunState& state, std::string message, int16_t exitCode,
                  const std::string& dosPath) {
  if (exitCode == failedExit && state.failureLine.empty()) {
    // Must come before the message is moved into the list below.
    state.failureLine = std::string(trimTrailingBlanks(message));
    if (!dosPath.empty()) state.failureLine += ": " + state.host.files.hostPath(dosPath);
  }
  state.stops.push_back({std::move(message), exitCode, state.userFileReplaced});
  state.exitCode = exitCode;
  return !state.previewing;
}

int16_t finalExitCode(const RunState& state) {
  if (state.previewing && !state.stops.empty()) return state.stops.front().exitCode;
  return state.exitCode;
}

}  // namespace keldran
