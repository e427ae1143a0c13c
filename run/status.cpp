#include "run/status.h"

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

void drawScreen(RunState& state) {
  Console& console = state.host.console;
  console.clear();
  console.setColour(colour::blue, colour::black);
  console.write(std::string(static_cast<size_t>(shadedRows * Console::columns), glyph::shade));
  console.lineEnd();
  drawTitle(console, state.host.edition.banner);
}

void showStatus(RunState& state, std::string_view text) {
  Console& console = state.host.console;
  const int row = state.statusRow;
  const int left = state.statusColumn - 2;
  console.setColour(colour::brightCyan, colour::blue);
  console.moveTo(row - 1, left);
  console.write(frameRow(glyph::topLeft, glyph::horizontal, glyph::topRight, frameInnerWidth));
  console.moveTo(row, left);
  console.write(frameRow(glyph::vertical, ' ', glyph::vertical, frameInnerWidth));
  console.moveTo(row + 1, left);
  console.write(
      frameRow(glyph::bottomLeft, glyph::horizontal, glyph::bottomRight, frameInnerWidth));
  console.setColour(colour::brightWhite, colour::blue);
  console.moveTo(row, state.statusColumn + 2);
  console.write(text.substr(0, statusTextWidth));
}

void advanceStatusBox(RunState& state) {
  state.statusRow += 2;
  state.statusColumn += 5;
}

void progressTick(RunState& state, int threshold) {
  state.progressTicks += 1;
  if (state.progressTicks >= threshold) {
    state.progressTicks = 1;
    advanceSpinner(state);
  }
}

void advanceSpinner(RunState& state) {
  static constexpr char phases[] = {'|', '/', glyph::horizontal, '\\'};
  Console& console = state.host.console;
  // A long pass moves the indicator tens of thousands of times; a terminal gets at most about
  // 20 of those a second. The screen model moves every time, and whatever draws next (or the
  // end of the run) sends what it shows, so the screen ends as it would have.
  const uint64_t now = state.host.clock.monotonicMilliseconds();
  const bool send = !state.spinnerSentAt || now - *state.spinnerSentAt >= spinnerInterval;
  if (send) state.spinnerSentAt = now;
  console.holdOutput(true);
  console.setColour(colour::brightGreen, colour::blue);
  console.moveTo(state.statusRow, state.statusColumn);
  console.write(std::string_view(&phases[state.spinnerPhase - 1], 1));
  state.spinnerPhase = state.spinnerPhase % 4 + 1;
  console.setColour(colour::brightWhite, colour::blue);
  console.holdOutput(false);
  if (send) console.sendChanges();
}

void showOnStatusRow(RunState& state, int columnOffset, std::string_view text) {
  Console& console = state.host.console;
  console.moveTo(state.statusRow, state.statusColumn + columnOffset);
  console.write(text);
}

void soundBell(RunState& state) {
  state.host.console.bell();
}

}  // namespace keldran
