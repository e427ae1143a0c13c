// The screen of a run: the shaded background and title, the staircase of status frames, the
// progress indicator and the bell.
#pragma once

#include <string_view>

#include "run/run_state.h"

namespace keldran {

// Draws the whole screen at the start of the run.
void drawScreen(RunState& state);

// Draws the status frame at the current position with the first 46 characters of `text` in it.
void showStatus(RunState& state, std::string_view text);

// Moves the status frame 2 rows down and 5 columns right; draws nothing.
void advanceStatusBox(RunState& state);

// Counts one unit of work; moves the indicator every `threshold` units.
void progressTick(RunState& state, int threshold);

// Draws the next character of the progress indicator.
void advanceSpinner(RunState& state);

// Writes `text` at the status row, `columnOffset` columns right of the status column.
void showOnStatusRow(RunState& state, int columnOffset, std::string_view text);

void soundBell(RunState& state);

}  // namespace keldran
