// The preview page's input, taken from what the steps recorded in the run state: the same
// figures the text report formats, so the page and the report never tell two stories.
#pragma once

#include "preview/html_page.h"
#include "run/run_state.h"

namespace keldran {

// Everything htmlPage draws, from a preview's finished run state. The date is the clock's now.
HtmlPageInput pageInput(const RunState& state);

}  // namespace keldran
