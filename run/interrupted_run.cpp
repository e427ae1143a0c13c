/*
 * Answers every query with no pending run and looks at neither argument.
 */
#include "run/interrupted_run.h"

namespace keldran {

std::optional<PendingInterruptedRun> pendingInterruptedRun(FileSystem& /*files*/,
                                                           const Settings& /*settings*/) {
  return std::nullopt;
}

}  // namespace keldran
