// The run's warnings: what a step passes over, or what is probably not meant as it is read. Every
// step holds its warnings in the run (Run::warnings) as it meets them; the program writes them
// after the screen, one line each on standard error, and the summary, the preview's report and
// page, the check and the JSON document show the same record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/failure.h"
#include "run/run_state.h"

namespace keldran {

// Holds a warning about the host file `file` (empty for none). The first keptWarnings of a run
// are kept; later ones are only counted, so `text` is built before the call only when it is
// cheap.
void warn(Run& run, std::string file, std::string text);

// The same about line `line` of the control file, whose host path is `controlFile`.
void warnOfControlLine(Run& run, const std::string& controlFile, int64_t line, std::string text);

// True while a warning would still be kept, so that a caller may skip building one that is not.
bool warningKept(const Run& run);

// A warning that `failure` left the file `dosPath` as it is: the host file the failure names
// (else `dosPath`'s), what was tried and why ("cannot write: Permission denied"), or the error's
// text where no system call said more, then `consequence` ("its slots of the removed users stay
// set").
void warnOfFailure(Run& run, const StepFailure& failure, const std::string& dosPath,
                   std::string_view consequence);

// Where a warning is: "/srv/max/keldran.ctl line 3", the file alone, or empty.
std::string warningPlace(const RunWarning& warning);

// The warnings as the program writes them on standard error, without the program's name:
// "warning: /srv/max/keldran.ctl line 3: unknown keyword CALLBAK", one per kept warning, then
// "warning: and N more" when there were more.
std::vector<std::string> warningLines(const Warnings& warnings);

}  // namespace keldran
