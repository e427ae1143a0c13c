// The check of a BBS tree (--check): the control file and MAX.PRM read as a run reads them, and
// every file a run would use looked up, with the rights a preview takes, without changing
// anything or taking the lock. What a preview of the tree finds (where a run would stop, and its
// warnings) is completed by a look at the files of the steps the preview did not reach, and the
// findings are listed one per line.
#pragma once

#include <string>

#include "run/run_state.h"

namespace keldran {

// After a preview over `state`: looks at the files of the steps the preview did not run (on a
// night that removes nobody, none of the follow-on files was reached) and adds a warning for
// each that a run could not change as it must, in the words the run's own warning would have.
void surveyFiles(RunState& state);

struct CheckReport {
  std::string findings;  // one line each: "problem: ...", "warning: ..." or "note: ..."
  std::string lastLine;  // "N problems, N warnings"
  int problems = 0;
  int64_t warnings = 0;
  // 255 when there is a problem, 1 when there are only warnings, else 0.
  int exitCode = 0;
};

// The findings of a preview over `state` that surveyFiles completed: each place where a run
// would stop (once) as a problem, each of the run's warnings, and the control file's notes.
CheckReport checkReport(const RunState& state);

}  // namespace keldran
