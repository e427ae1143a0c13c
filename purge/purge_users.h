// The purge pass over the BBS user file.
#pragma once

#include "run/run_state.h"

namespace keldran {

// Removes users by the rules, replaces the user file (and the extension file) with backups and
// leaves the results in the run state. False when the pass stopped: exitCode is then 255 or 5, or
// runErrorMessage holds the trapped failure.
bool purgeUsers(RunState& state);

}  // namespace keldran
