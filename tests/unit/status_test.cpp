/*
 * Draws the status screen into a console model and checks characters, colours and cursor position
 * cell by cell. Drawing the background comes first, then status texts go into a frame that
 * advanceStatusBox moves on, and progress units turn a spinner at the position kept in
 * state.run.screen. That same state holds the unit counter and the spinner's phase, which carry
 * over from one frame to the next. The last test puts a terminal behind the console and counts
 * what is really sent, with a clock the test moves by hand.
 */
#include "run/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TestHost;

// Gives one border row of a status frame: 50 fill characters between two corners, 52 columns in
// all.
std::string frame(char left, char fill, char right) {
  return std::string(1, left) + std::string(50, fill) + std::string(1, right);
}

TEST(Screen, BackgroundAndTitle) {
  TestHost t(os2Edition);
  RunState state(t.host());
  drawScreen(state.run);
  const Console& c = t.console;
  EXPECT_EQ(c.rowText(1), glyph::topLeft + std::string(78, glyph::horizontal) + glyph::topRight);
  EXPECT_EQ(c.rowText(3),
            glyph::bottomLeft + std::string(78, glyph::horizontal) + glyph::bottomRight);
  // Offsets into the row text count from 0 and screen columns from 1, so offset 24 is column 25.
  const std::string title = c.rowText(2);
  EXPECT_EQ(title.substr(0, 2), std::string(1, glyph::vertical) + " ");
  EXPECT_EQ(title.substr(2, 16), " Keldran/2 v1.01");
  EXPECT_EQ(title.substr(24, 30), "MAXimus 3.0 User Purge Utility");
  EXPECT_EQ(title.back(), glyph::vertical);
  EXPECT_NE(title.substr(60, 19), std::string(19, ' ')) << "credit line at column 61";
  EXPECT_EQ(c.cell(2, 30).foreground, colour::brightWhite);
  EXPECT_EQ(c.cell(2, 30).background, colour::blue);
  for (int row = 4; row <= 19; ++row) {
    EXPECT_EQ(c.rowText(row), std::string(80, glyph::shade)) << row;
  }
  EXPECT_EQ(c.cell(19, 80).foreground, colour::blue);
  // The shaded area ends at row 19, and row 20 is left blank.
  EXPECT_EQ(c.rowText(20), std::string(80, ' '));
  EXPECT_EQ(c.cursorRow(), 2);
}

TEST(Screen, StatusFramesFormAStaircase) {
  TestHost t;
  RunState state(t.host());
  drawScreen(state.run);
  showStatus(state.run, "Reading Control & PRM Files");
  // 60 characters are cut to 46, which with three blanks before and one behind fill the 50 columns
  // inside the frame.
  showStatus(state.run, std::string(60, 'x'));  // replaces the first text, cut to 46
  // Step n has its text on row 8 + 2n and its left border in column 8 + 5n. Step 4 therefore
  // stands on row 16 with borders in columns 28 and 79, the last place that leaves column 80 free.
  for (int step = 0; step < 5; ++step) {
    advanceStatusBox(state.run);
    showStatus(state.run, "Step " + std::to_string(step));
  }
  const Console& c = t.console;
  // The first frame: rows 5 to 7, columns 3 to 54, text from column 7.
  EXPECT_EQ(c.rowText(5).substr(2, 52), frame(glyph::topLeft, glyph::horizontal, glyph::topRight));
  EXPECT_EQ(c.rowText(6).substr(2, 52),
            glyph::vertical + std::string("   ") + std::string(46, 'x') + " " + glyph::vertical);
  // The next frames each 2 rows down and 5 columns right, each overlapping the one before.
  EXPECT_EQ(c.rowText(8).substr(7, 52).substr(0, 10), glyph::vertical + std::string("   Step 0"));
  EXPECT_EQ(c.rowText(16).substr(27, 52),
            glyph::vertical + std::string("   Step 4") + std::string(41, ' ') + glyph::vertical);
  EXPECT_EQ(c.rowText(17).substr(27, 52),
            frame(glyph::bottomLeft, glyph::horizontal, glyph::bottomRight));
  EXPECT_EQ(c.rowText(17).substr(79), std::string(1, glyph::shade)) << "column 80 stays free";
  EXPECT_EQ(c.cell(16, 28).foreground, colour::brightCyan);
  EXPECT_EQ(c.cell(16, 32).foreground, colour::brightWhite);
  EXPECT_EQ(c.cursorRow(), 16);
  // The text begins in column 32 and "Step 4" has six characters, so the cursor waits in column
  // 38.
  EXPECT_EQ(c.cursorColumn(), 38) << "the cursor stays behind the text";
}

TEST(Screen, SpinnerMovesAfterTheThresholdAndKeepsTurningAcrossSteps) {
  TestHost t;
  RunState state(t.host());
  advanceStatusBox(state.run);
  std::string seen;
  // Reads the character where the current frame keeps its spinner; the position is looked up at
  // each call because advanceStatusBox moves it.
  auto spinnerAt = [&] {
    return static_cast<char>(
        t.console.cell(state.run.screen.statusRow, state.run.screen.statusColumn).character);
  };
  for (int record = 1; record <= 9; ++record) progressTick(state.run, 10);
  EXPECT_EQ(spinnerAt(), ' ') << "not before the 10th unit";
  progressTick(state.run, 10);
  seen += spinnerAt();
  // The first move came with the 10th unit. Each round adds eight units that must change nothing
  // and a ninth that must turn the spinner, so four rounds bring it back to its first character.
  for (int round = 0; round < 4; ++round) {
    for (int record = 1; record <= 8; ++record) progressTick(state.run, 10);
    EXPECT_EQ(spinnerAt(), seen.back());
    progressTick(state.run, 10);  // every 9th unit after the first move
    seen += spinnerAt();
  }
  EXPECT_EQ(seen, std::string("|/") + glyph::horizontal + "\\|");
  EXPECT_EQ(t.console.cell(state.run.screen.statusRow, state.run.screen.statusColumn).foreground,
            colour::brightGreen);
  advanceStatusBox(state.run);  // the next step goes on with the phase and the counter
  // A move leaves the counter at 1, not 0, so 19 units reach a threshold of 20. Had the new frame
  // reset the counter, nothing would be drawn yet; had it reset the phase, '|' would appear
  // instead of '/'.
  for (int unit = 1; unit <= 19; ++unit) progressTick(state.run, 20);
  EXPECT_EQ(spinnerAt(), '/');
}

// Units counted at once leave the counter, the phase and the character drawn as the same
// number of units counted one by one.
TEST(Screen, UnitsCountedAtOnceEndAsUnitsCountedOneByOne) {
  // With a threshold of 10, the starts lie below it, one unit short of it and already past it. The
  // counts surround the nine-unit period (8, 9, 10), hit a multiple of it (27) and run through
  // many turns (1000).
  for (const int start : {0, 1, 9, 19, 25}) {
    for (const uint64_t count : {0u, 1u, 8u, 9u, 10u, 11u, 27u, 1000u}) {
      SCOPED_TRACE(std::to_string(start) + " then " + std::to_string(count));
      // Each way of counting has its own host, so the drawn characters come from separate
      // consoles.
      TestHost one;
      TestHost all;
      RunState byOne(one.host());
      RunState atOnce(all.host());
      for (RunState* state : {&byOne, &atOnce}) {
        advanceStatusBox(state->run);
        state->run.screen.progressTicks = start;
        state->run.screen.spinnerPhase = 2;
      }
      for (uint64_t unit = 0; unit < count; ++unit) progressTick(byOne.run, 10);
      progressTicks(atOnce.run, count, 10);
      EXPECT_EQ(atOnce.run.screen.progressTicks, byOne.run.screen.progressTicks);
      EXPECT_EQ(atOnce.run.screen.spinnerPhase, byOne.run.screen.spinnerPhase);
      const int row = byOne.run.screen.statusRow;
      const int column = byOne.run.screen.statusColumn;
      EXPECT_EQ(all.console.cell(row, column).character, one.console.cell(row, column).character);
    }
  }
}

// On a terminal the indicator is sent at most every 50 ms by the monotonic clock; the model moves
// every time, and the next drawing sends the indicator the model shows.
TEST(Screen, SpinnerReachesATerminalAtMostEveryFiftyMilliseconds) {
  TestHost t;
  std::string sent;
  AnsiTerminal ansi{[&](std::string_view bytes) { sent += bytes; }};
  Console terminal{&ansi};
  // The host is put together from the test host's parts, except that its console is the one
  // writing to the terminal; t.clock still controls the time.
  RunState state(
      Host{*t.files, t.clock, terminal, t.environment, t.edition, *t.rights, t.listings});
  advanceStatusBox(state.run);
  // The indicator's glyphs appear in no control sequence, so counting them counts the sends.
  auto sends = [&] {
    size_t count = std::count_if(sent.begin(), sent.end(),
                                 [](char c) { return c == '|' || c == '/' || c == '\\'; });
    // This glyph takes several bytes in UTF-8, so it is searched for as a string and not counted
    // with the single characters.
    for (size_t at = sent.find("─"); at != std::string::npos; at = sent.find("─", at + 1)) ++count;
    return count;
  };
  // Finds which glyph stands last in the bytes sent by comparing the two last positions. It needs
  // at least one glyph to have been sent.
  auto lastSent = [&] {
    const size_t at = sent.find_last_of("|/\\");
    const size_t dash = sent.rfind("─");
    return dash != std::string::npos && (at == std::string::npos || dash > at)
               ? std::string("─")
               : std::string(1, sent[at]);
  };

  // The clock stands still here, so of 400 moves only the first is sent.
  for (int i = 0; i < 400; ++i) advanceSpinner(state.run);
  EXPECT_EQ(sends(), 1u);
  t.clock.advance(49);
  advanceSpinner(state.run);
  EXPECT_EQ(sends(), 1u);
  t.clock.advance(1);
  advanceSpinner(state.run);
  EXPECT_EQ(sends(), 2u);
  for (int i = 0; i < 5; ++i) advanceSpinner(state.run);  // held back
  EXPECT_EQ(sends(), 2u);

  // 400 + 1 + 1 + 5 moves make 407, and 407 = 4 * 101 + 3, hence the third of the four glyphs. The
  // terminal last received the one of move 402, so model and terminal differ at this point.
  const uint8_t shown =
      terminal.cell(state.run.screen.statusRow, state.run.screen.statusColumn).character;
  EXPECT_EQ(shown, static_cast<uint8_t>(glyph::horizontal)) << "the 407th move shows the third";
  // Drawing text on the status row also sends the glyph that was held back, although no time has
  // passed.
  showOnStatusRow(state.run, 12, "done");
  EXPECT_EQ(sends(), 3u);
  EXPECT_EQ(lastSent(), cp437ToUtf8(shown));
}

}  // namespace
}  // namespace keldran
