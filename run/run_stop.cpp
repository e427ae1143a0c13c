#include "run/run_stop.h"

#include <utility>

#include "platform/text.h"

namespace keldran {

bool runStopsHere(RunState& state, std::string message, int16_t exitCode) {
  // A failed run's line on standard error says the first stop, unless the stop has named its
  // file there already.
  if (exitCode == failedExit && state.failureLine.empty()) {
    state.failureLine = std::string(trimTrailingBlanks(message));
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
