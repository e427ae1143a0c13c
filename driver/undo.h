// The undo of the last run that changed files (keldran --undo), from its journal and undo data
// (run/journal.h, run/undo_data.h).
//
// When nothing has changed since the run, every file it created, changed, replaced or deleted
// comes back as it was: the old user and extension files from their backups, the old backups
// and work files from the undo folder, the last-read bytes from the step's undo file, the caller
// log and the call-back file from theirs. When the BBS has been used since, the removed users
// are put back into the files as they are now (merged), and nothing written since is lost.
//
// The undo first works out everything and writes its own work files, then notes its plan in the
// journal (one sync) and only then changes live files, each change one that can be told done
// afterwards; so an undo cut short by a kill or a failure is completed by the next undo, and a
// run refuses to start until it is.
#pragma once

#include <string>
#include <vector>

#include "run/run_state.h"

namespace keldran {

// Undoes the run the journal beside the user file holds, under the run lock the caller took:
// "Undo of the Run of dd Mon yyyy hh:mm:ss", then "Restored N of M Users" and "Undo Complete"
// (exit 0); "Nothing to Undo" (exit 0) when there is no run to undo or it is undone already;
// "Undo Data Damaged" (255, nothing changed) when the undo data does not hold what the journal
// says; an active node stops it (5, nothing changed). In a preview nothing changes, and
// `report` (when given) receives the lines that say what an undo would restore and how.
StepEnd undoLastRun(RunState& state, std::vector<std::string>* report = nullptr);

// Whether the journal beside the user file holds an undo that was cut short; a run stops then,
// until an undo completes it.
bool undoPending(FileSystem& files, const Settings& settings);

}  // namespace keldran
