// The one way a step is run, and the one record of how it ended.
//
// Every step of the run goes through runStep: the location its failures are reported at is set
// there once, the step starts from fresh directory listings, and a failure that ends it is
// caught there and recorded in the outcome. The step's own stops go through the stop helper
// (log/run_stop.h). Both record the run's failure line by the one rule of recordFailureLine.
#pragma once

#include <functional>
#include <string>

#include "io/failure.h"
#include "io/replace_file.h"
#include "run/run_state.h"

namespace keldran {

// Runs `body` as the step at `location` and returns how it ended: what the body returns, or
// failed when a StepFailure or an exhausted memory (code 7 at `location`) ended it, which is
// then recorded (recordFailure).
StepEnd runStep(Run& run, Location location, const std::function<StepEnd()>& body);

// The failure line's one rule: the first line recorded in a run stands. A stop that fails the
// run, a trapped failure, and a step that can say more than either (the control file's line)
// record theirs as it happens, and later ones leave it as it is. `line` is asked for the text
// only when it is the first.
void recordFailureLine(Outcome& outcome, const std::function<std::string()>& line);

// What the failure line says of `failure`: what the host said and the message ("cannot create
// /srv/max/USER.$$$: Permission denied (Path/Filename Error #D2004:0075)"), or the message alone
// for a failure without a system call.
std::string failureLineOf(const Edition& edition, const StepFailure& failure);

// What was tried and why it failed, without the file: "cannot create: Permission denied"; empty
// for a failure without a system call.
std::string failureHostReason(const StepFailure& failure);

// Records `failure` as the one that ended the step (replacing one recorded before), and its
// failure line by the rule above. A run reports it when it ends; a preview notes it as a stop
// and goes on (goOnPastFailure, log/run_stop.h).
void recordFailure(Run& run, const StepFailure& failure);

// Notes in the outcome that the live file of `names` was replaced and its old contents kept as
// the backup (or, without a work file to install, only moved to the backup).
void noteReplaced(Run& run, const ReplacementNames& names);

// The message of the recorded failure ("Path/Filename Error #D2004:0075"); empty when none.
std::string failureMessage(const Run& run);

// What a run shows and logs of the recorded failure when it ends, and a preview notes as a stop:
// its message and " Occured".
std::string failureReport(const Run& run);

}  // namespace keldran
