// The preview's report: what a run would read, decide and do, as plain text. It only formats what
// the steps recorded in the run state; no rule, age or walk is worked out here.
#pragma once

#include <string>

#include "run/run_state.h"

namespace keldran {

// The whole report, each line ending in "\n", for standard output.
std::string previewReport(const RunState& state);

// A DOS packed date as "YYYY-MM-DD" (fields as stored, even when they name no real day).
std::string packedDateText(uint32_t packedDate);

}  // namespace keldran
