// The completion of a run that a kill (or a failure) cut short, from its journal (run/journal.h),
// before a run does its own work.
#pragma once

#include <string>

#include "run/run_state.h"

namespace keldran {

// The time of a run as its messages give it: "22 Dec 2026 10:30:00".
std::string runTimeText(const LocalTime& time);

// Completes the run that the journal beside the user file holds unfinished, shown and logged as
// "Completing Interrupted Run of dd Mon yyyy hh:mm:ss": its pass taken back when the old user
// file is still live, or completed (the new extension file put in, the lines it owed the log
// written), and the follow-on steps it owed done against the files as they are now, so nothing
// the BBS wrote since is lost. Ends ok when there was nothing to complete or it is complete;
// stopped by an active node (5, nothing changed) or by a pass that needs repair by hand (255,
// nothing changed); failed when a failure ended it (the next run tries again). Whatever the
// journal holds, this run's undo prefix is made to differ from the one of the run it names.
StepEnd completeInterruptedRun(RunState& state);

// What a preview says in place of completing: that a run would complete the interrupted run
// first, or, where the journal cannot be read, that a run would stop with "Interrupted Run Needs
// Repair" (noted as a stop, which the preview goes on past). Changes nothing.
void foretellInterruptedRun(RunState& state);

}  // namespace keldran
