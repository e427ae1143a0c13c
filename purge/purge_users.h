// The purge pass over the BBS user file.
#pragma once

#include "run/run_state.h"

namespace keldran {

// The purge pass: removes users by the rules, replaces the user file (and the extension file)
// with backups and leaves the results in `result`. Ends stopped when the run stops on it (exit
// code 255 or 5), failed when a failure ended it.
StepEnd purgeUsers(Run& run, const Settings& settings, PurgeResult& result);

}  // namespace keldran
