// The preview page's input, taken from what the steps recorded in the run state: the same
// figures the text report formats, so the page and the report never tell two stories.
#pragma once

#include "preview/html_page.h"
#include "run/run_state.h"

namespace keldran {

// Everything htmlPage draws, from a preview's finished run state. The date is the clock's now.
HtmlPageInput pageInput(const RunState& state);

// The figures every account of a run shows, counted once, here, from what the steps recorded:
// the page, the report's totals, the summary of a run and the JSON document all take them from
// these two.
PageCounts userCounts(const RunState& state);
PageFollowOn followOnFigures(const RunState& state);

// Each warning of the run as one line: "line 3: ..." for the control file's, "FILE: ..." for
// another's, then "and N more" when there were more (in code page 437 and host text as held).
std::vector<std::string> warningTexts(const Warnings& warnings);

}  // namespace keldran
