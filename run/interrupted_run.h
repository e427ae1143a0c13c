// Whether an earlier run was interrupted before it finished, as the run journal records it: the
// check reports one that is still pending, which the next run completes first.
//
// The seam to the run journal: until the journal is in the tree, no run is ever pending and
// pendingInterruptedRun always answers nothing; the journal's own look-up takes its place.
#pragma once

#include <optional>
#include <string>

#include "run/run_state.h"

namespace keldran {

struct PendingInterruptedRun {
  std::string journal;  // the DOS path of the journal that holds it
  LocalTime begun;      // when the interrupted run began
};

// The run that the journal of the BBS tree `settings` names holds unfinished, if any. Looks only.
std::optional<PendingInterruptedRun> pendingInterruptedRun(FileSystem& files,
                                                           const Settings& settings);

}  // namespace keldran
