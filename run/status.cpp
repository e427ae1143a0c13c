/*
 * Draws a text-mode screen: a shaded background with a title box, a status frame that steps down
 * and right, and a one-character spinner. The frame, the spinner and the text on the status row
 * all take their place from the row and column in run.screen, so whatever is drawn after
 * advanceStatusBox lands at the new position. progressTick and progressTicks share one counter and
 * call advanceSpinner when it reaches the threshold.
 */
#include "run/status.h"

#include <algorithm>
#include <string>

namespace keldran {

namespace {

constexpr int frameInnerWidth = 50;
constexpr size_t statusTextWidth = 46;
constexpr int shadedRows = 19;
constexpr uint64_t spinnerInterval = 50;  // milliseconds
constexpr const char* productLine = "MAXimus 3.0 User Purge Utility";
constexpr const char* creditLine = "Unattended upkeep";

std::string frameRow(char left, char fill, char right, int innerWidth) {
  std::string row(1, left);
  row.append(static_cast<size_t>(innerWidth), fill);
  row.push_back(right);
  return row;
}

void drawTitle(Console& console, std::string_view banner) {
  constexpr int innerWidth = Console::columns - 2;
  console.setColour(colour::brightWhite, colour::blue);
  console.moveTo(1, 1);
  console.write(frameRow(glyph::topLeft, glyph::horizontal, glyph::topRight, innerWidth));
  console.lineEnd();
  console.write(frameRow(glyph::vertical, ' ', glyph::vertical, innerWidth));
  console.lineEnd();
  console.write(frameRow(glyph::bottomLeft, glyph::horizontal, glyph::bottomRight, innerWidth));
  console.moveTo(2, 3);
  console.write(banner);
  console.moveTo(2, 25);
  console.write(productLine);
  console.moveTo(2, 61);
  console.write(creditLine);
}

}  // namespace

void drawScreen(Run& run) {
  Console& console = run.host.console;
  console.clear();
  console.setColour(colour::blue, colour::black);
  console.write(std::string(static_cast<size_t>(shadedRows * Console::columns), glyph::shade));
  console.lineEnd();
  drawTitle(console, run.host.edition.banner);
}

void showStatus(Run& run, std::string_view text) {
  Console& console = run.host.console;
  const int row = run.screen.statusRow;
  const int left = run.screen.statusColumn - 2;
  console.setColour(colour::brightCyan, colour::blue);
  console.moveTo(row - 1, left);
  console.write(frameRow(glyph::topLeft, glyph::horizontal, glyph::topRight, frameInnerWidth));
  console.moveTo(row, left);
  console.write(frameRow(glyph::vertical, ' ', glyph::vertical, frameInnerWidth));
  console.moveTo(row + 1, left);
  console.write(
      frameRow(glyph::bottomLeft, glyph::horizontal, glyph::bottomRight, frameInnerWidth));
  console.setColour(colour::brightWhite, colour::blue);
  // The spinner sits at statusColumn itself, so the text starts two columns after it. 46
  // characters then reach statusColumn + 47, which leaves one blank before the frame's right side
  // at statusColumn + 49.
  console.moveTo(row, run.screen.statusColumn + 2);
  console.write(text.substr(0, statusTextWidth));
}

void advanceStatusBox(Run& run) {
  run.screen.statusRow += 2;
  run.screen.statusColumn += 5;
}

void progressTick(Run& run, int threshold) {
  run.screen.progressTicks += 1;
  if (run.screen.progressTicks >= threshold) {
    // Restarts at 1, not 0, so moves after the first come one unit sooner: with a threshold of 10
    // and a counter at 0, the spinner moves on units 10, 19 and 28.
    run.screen.progressTicks = 1;
    advanceSpinner(run);
  }
}

void progressTicks(Run& run, uint64_t count, int threshold) {
  int& ticks = run.screen.progressTicks;
  // At a threshold of 1 the cycle below would be 0 and the division by it undefined, so these
  // units are counted one by one.
  if (threshold <= 1) {
    for (; count > 0; --count) progressTick(run, threshold);
    return;
  }
  // The first move comes after threshold - ticks units, every later one after threshold - 1.
  const auto first = static_cast<uint64_t>(std::max(threshold - ticks, 1));
  // When the counter already stands at or past the threshold, as after a call with a larger one,
  // first is 1 and the next unit moves the spinner.
  if (count < first) {
    ticks += static_cast<int>(count);
    return;
  }
  const uint64_t afterFirst = count - first;
  const auto cycle = static_cast<uint64_t>(threshold - 1);
  // With threshold 10, ticks 4 and count 25, first is 6 and 19 units remain: two cycles of 9 and 1
  // over, so ticks ends at 2 and the spinner moves 3 steps.
  ticks = 1 + static_cast<int>(afterFirst % cycle);
  advanceSpinner(run, 1 + afterFirst / cycle);
}

void advanceSpinner(Run& run, uint64_t steps) {
  static constexpr char phases[] = {'|', '/', glyph::horizontal, '\\'};
  Console& console = run.host.console;
  // A long pass moves the indicator tens of thousands of times; a terminal gets at most about
  // 20 of those a second. The screen model moves every time, and whatever draws next (or the
  // end of the run) sends what it shows, so the screen ends as it would have.
  const uint64_t now = run.host.clock.monotonicMilliseconds();
  // With no send time noted yet, the first move is sent at once.
  const bool send = !run.screen.spinnerSentAt || now - *run.screen.spinnerSentAt >= spinnerInterval;
  if (send) run.screen.spinnerSentAt = now;
  console.holdOutput(true);
  console.setColour(colour::brightGreen, colour::blue);
  console.moveTo(run.screen.statusRow, run.screen.statusColumn);
  // The last of the characters the steps would draw, one after the other.
  const auto drawn =
      static_cast<int>((static_cast<uint64_t>(run.screen.spinnerPhase - 1) + steps - 1) % 4);
  console.write(std::string_view(&phases[drawn], 1));
  // The stored phase runs from 1 to 4 and names the next character, while drawn runs from 0 to 3.
  // From phase 3, 3 steps give drawn (2 + 2) % 4 = 0, and the stored phase becomes 2.
  run.screen.spinnerPhase = (drawn + 1) % 4 + 1;
  console.setColour(colour::brightWhite, colour::blue);
  console.holdOutput(false);
  if (send) console.sendChanges();
}

void showOnStatusRow(Run& run, int columnOffset, std::string_view text) {
  Console& console = run.host.console;
  console.moveTo(run.screen.statusRow, run.screen.statusColumn + columnOffset);
  console.write(text);
}

void soundBell(Run& run) {
  run.host.console.bell();
}

}  // namespace keldran
