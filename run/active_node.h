// The one way the program learns whether a BBS node is running: a file that matches
// maxDir + "ACTIVE*.BBS". The BBS makes such a marker for each node while it runs.
#pragma once

#include "run/run_state.h"

namespace keldran {

// True when an active-node marker exists now (the directory is looked at afresh on each call,
// so a node that starts during the run is seen).
bool activeNodePresent(FileSystem& files, const Settings& settings);

}  // namespace keldran
