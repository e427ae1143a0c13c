// The screen of a run: the shaded background and title, the staircase of status frames, the
// progress indicator and the bell.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/run_state.h"

namespace keldran {

// Draws the whole screen at the start of the run.
void drawScreen(Run& run);

// Draws the status frame at the current position with the first 46 characters of `text` in it.
void showStatus(Run& run, std::string_view text);

// Moves the status frame 2 rows down and 5 columns right; draws nothing.
void advanceStatusBox(Run& run);

// Counts one unit of work; moves the indicator every `threshold` units.
void progressTick(Run& run, int threshold);

// Counts `count` units of work at once: the indicator ends as `count` calls of progressTick
// leave it, drawn once.
void progressTicks(Run& run, uint64_t count, int threshold);

// Draws the next character of the progress indicator, `steps` characters on.
void advanceSpinner(Run& run, uint64_t steps = 1);

// Writes `text` at the status row, `columnOffset` columns right of the status column.
void showOnStatusRow(Run& run, int columnOffset, std::string_view text);

void soundBell(Run& run);

}  // namespace keldran
