// The one way the program learns whether a BBS node is running: a file that matches
// maxDir + "ACTIVE*.BBS". The BBS makes such a marker for each node while it runs.
#pragma once

#include "run/run_state.h"

namespace keldran {

// True when an active-node marker exists now (the directory is looked at afresh on each call,
// so a node that starts during the run is seen).
bool activeNodePresent(FileSystem& files, const Settings& settings);

// Once per run, at a stop for an active node: a warning for each marker found, with its host
// path and how long ago it was last written ("left 2 days ago: a node is running, or a node
// that crashed left it"), so that a stale one left by a crash can be found and removed. Returns
// the host path of the first marker found (of the pattern when none is found any more).
std::string warnOfActiveNodes(Run& run, const Settings& settings);

}  // namespace keldran
