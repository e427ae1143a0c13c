// The account of a preview or a run as one JSON document, for scripts: the same records the
// text report and the summary format (the rules, every user judged and the decision, the
// follow-on figures, the files replaced, the warnings and the stops, the exit code). The keys are
// listed in the manual page. Every text is UTF-8: the BBS's own (names, control-file lines, DOS
// paths, the screen's messages) turned from code page 437, host paths as the host names them.
#pragma once

#include <string>

#include "run/run_state.h"

namespace keldran {

// The document, ending in a line end. `kind` says which account it is: "preview" or "run".
std::string jsonReport(const RunState& state, const char* kind);

}  // namespace keldran
