/*
 * Checks Console, a grid of 25 rows by 80 columns that stores a character and two colours per cell
 * and tracks a cursor. Tests of the grid use a console with no terminal and read back cells, rows
 * and the cursor. Tests of the output attach an AnsiTerminal that appends its bytes to a string,
 * so the exact escape sequences can be compared. The last tests cover the screen as UTF-8 text and
 * the code page table behind it.
 */
#include "io/console.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace keldran {
namespace {

// A console on a recording terminal.
struct LiveConsole {
  // Must stay ahead of the terminal that appends to it and the console that points to that
  // terminal, as members are built in this order. The lambda holds this object's address, so a
  // copy would still write to the original's string.
  std::string sent;
  AnsiTerminal terminal{[this](std::string_view bytes) { sent += bytes; }};
  Console console{&terminal};
};

// Filling column 80 leaves the cursor at column 81 of the same row; only the next character or
// line end moves it down. Without this delay, a full row followed by a line end would leave a
// blank row.
TEST(ConsoleTest, WrapAfterColumn80IsDeferred) {
  struct Case {
    int length;
    bool lineEnd;
    int row, column;
  };
  const std::vector<Case> cases = {
      {79, false, 1, 80},  // still on the first row
      {80, false, 1, 81},  // waiting past the edge
      {80, true, 2, 1},    // the line end moves down only once
      {81, false, 2, 2},   // the 81st character goes to the next row
      {160, true, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Console console;
    std::string text;
    // Cycling letters make a shifted or lost character show up in the row comparison.
    for (int i = 0; i < c.length; ++i) text += static_cast<char>('A' + i % 26);
    console.write(text);
    if (c.lineEnd) console.lineEnd();
    EXPECT_EQ(console.cursorRow(), c.row);
    EXPECT_EQ(console.cursorColumn(), c.column);
    EXPECT_EQ(console.rowText(1),
              text.substr(0, 80) + std::string(80 - std::min(c.length, 80), ' '));
    if (c.length > 80) {
      // Character 81 belongs at row 2, column 1, and character 160 at row 2, column 80, hence
      // length - 80.
      EXPECT_EQ(console.cell(2, c.length - 80).character, text.back());
    }
  }
}

// After the x the cursor waits past the edge of row 4. The move must drop that wait, or the y
// would land on row 5.
TEST(ConsoleTest, MoveToEndsAPendingWrap) {
  Console console;
  console.moveTo(4, 80);
  console.write("x");
  console.moveTo(4, 10);
  console.write("y");
  EXPECT_EQ(console.cell(4, 80).character, 'x');
  EXPECT_EQ(console.cell(4, 10).character, 'y');
  EXPECT_EQ(console.cursorRow(), 4);
  EXPECT_EQ(console.cursorColumn(), 11);
}

TEST(ConsoleTest, MovingBelowTheLastRowScrollsUp) {
  Console console;
  // Marks the rows a to y, so each scroll can be read off from which letter has moved where.
  for (int row = 1; row <= Console::rows; ++row) {
    console.moveTo(row, 1);
    console.write(std::string(1, static_cast<char>('a' + row - 1)));
  }
  // Set before the scroll because the row that appears at the bottom is blanked in the current
  // colours, not in those of the old row.
  console.setColour(colour::brightWhite, colour::blue);
  console.lineEnd();  // from row 25
  EXPECT_EQ(console.cursorRow(), 25);
  EXPECT_EQ(console.cursorColumn(), 1);
  EXPECT_EQ(console.cell(1, 1).character, 'b');
  EXPECT_EQ(console.cell(24, 1).character, 'y');
  EXPECT_EQ(console.rowText(25), std::string(80, ' '));
  EXPECT_EQ(console.cell(25, 1), (ScreenCell{' ', colour::brightWhite, colour::blue}));

  // A full last row followed by one more character scrolls as well.
  console.moveTo(25, 1);
  // The first 80 fill row 25 and the last one forces the scroll, so the full row moves to 24 and
  // the y, already moved once, to 23.
  console.write(std::string(81, 'z'));
  EXPECT_EQ(console.rowText(24), std::string(80, 'z'));
  EXPECT_EQ(console.rowText(25), "z" + std::string(79, ' '));
  EXPECT_EQ(console.cell(23, 1).character, 'y');
}

TEST(ConsoleTest, EveryCellKeepsTheColoursItWasWrittenIn) {
  Console console;
  console.setColour(colour::blue, colour::black);
  console.clear();
  EXPECT_EQ(console.cell(25, 80), (ScreenCell{' ', colour::blue, colour::black}));
  console.moveTo(3, 5);
  console.setColour(colour::brightCyan, colour::blue);
  console.write("A");
  console.setColour(colour::brightGreen, colour::blue);
  console.write("B");
  EXPECT_EQ(console.cell(3, 5), (ScreenCell{'A', colour::brightCyan, colour::blue}));
  EXPECT_EQ(console.cell(3, 6), (ScreenCell{'B', colour::brightGreen, colour::blue}));
  // Changing the colour repaints nothing: this untouched cell still has the colours of the clear.
  EXPECT_EQ(console.cell(3, 7), (ScreenCell{' ', colour::blue, colour::black}));
  EXPECT_EQ(console.rowText(3), "    AB" + std::string(74, ' '));
}

TEST(ConsoleTest, TextBytesAreCharactersNeverControlCodes) {
  Console console;
  console.moveTo(2, 1);
  // Eight bytes, control codes included, take eight cells, which puts the cursor at column 9. A
  // bell is rung only by bell(), which neither writes a cell nor moves the cursor.
  console.write("\x07\x1b[2J\r\n\x08");
  EXPECT_EQ(console.rowText(2).substr(0, 8), "\x07\x1b[2J\r\n\x08");
  EXPECT_EQ(console.cursorRow(), 2);
  EXPECT_EQ(console.cursorColumn(), 9);
  EXPECT_EQ(console.bellCount(), 0);

  console.bell();
  console.bell();
  EXPECT_EQ(console.bellCount(), 2);
  EXPECT_EQ(console.cursorColumn(), 9);
  EXPECT_EQ(console.rowText(2).substr(8), std::string(72, ' '));
}

TEST(ConsoleTest, TerminalGetsEachOperationAtOnce) {
  LiveConsole live;
  Console& console = live.console;
  console.clear();
  EXPECT_EQ(live.sent, "\x1b[37;40m\x1b[2J\x1b[1;1H");
  live.sent.clear();

  // Sends nothing by itself; the colour codes go out with the next text written, which is why only
  // the cursor move is seen below.
  console.setColour(colour::brightWhite, colour::blue);
  console.moveTo(2, 3);
  EXPECT_EQ(live.sent, "\x1b[2;3H");
  console.write("\xDA\xC4\x1b[H\x07");
  console.bell();
  console.setColour(colour::brightGreen, colour::black);
  console.write("|");
  console.finish();
  // The position comes twice, once from moveTo and once from write. The byte 07 inside the text
  // arrives as a bullet, while bell() sends the raw code. Six characters from column 3 end at
  // column 9, where the next write starts.
  EXPECT_EQ(live.sent,
            "\x1b[2;3H"
            "\x1b[2;3H\x1b[97;44m┌─←[H•"
            "\x07"
            "\x1b[2;9H\x1b[92;40m|"
            "\x1b[0m\x1b[2;10H");
}

TEST(ConsoleTest, TerminalPlacesEveryRowSegmentItself) {
  LiveConsole live;
  Console& console = live.console;
  console.moveTo(1, 79);
  live.sent.clear();
  console.write("abc");
  // The a and b fill columns 79 and 80, and the c gets a position of its own instead of relying on
  // the terminal to wrap.
  EXPECT_EQ(live.sent, "\x1b[1;79H\x1b[37;40mab\x1b[2;1Hc");

  // At a full row the terminal's cursor is put at column 80, not left to the terminal's width.
  live.sent.clear();
  console.moveTo(3, 79);
  console.write("yz");
  // No colour codes this time, because the colours haven't changed since the last write.
  EXPECT_EQ(live.sent, "\x1b[3;79H\x1b[3;79Hyz\x1b[3;80H");
  live.sent.clear();
  console.lineEnd();
  EXPECT_EQ(live.sent, "\x1b[4;1H");
}

// A run ends with a line end after its closing line; on a terminal of only 20 rows the cursor
// must go below that line with a real line end (scrolling), or the shell's prompt overwrites it.
TEST(ConsoleTest, FinishEndsTheLastLineWithARealLineEnd) {
  LiveConsole live;
  Console& console = live.console;
  console.moveTo(20, 1);
  console.write("Keldran: End [0]");
  console.lineEnd();
  live.sent.clear();
  console.finish();
  // The console's cursor is already on row 21, but finish goes back to row 20 and sends the line
  // end from there, so a short terminal scrolls.
  EXPECT_EQ(live.sent, "\x1b[0m\x1b[20;1H\r\n");
}

TEST(ConsoleTest, TerminalScrollRedrawsEveryRow) {
  LiveConsole live;
  Console& console = live.console;
  console.moveTo(25, 1);
  console.write("last");
  live.sent.clear();
  console.lineEnd();
  for (int row = 1; row <= Console::rows; ++row) {
    EXPECT_NE(live.sent.find("\x1b[" + std::to_string(row) + ";1H"), std::string::npos) << row;
  }
  // The row is sent at its full width, 4 letters and 76 spaces, so that nothing of the row drawn
  // there before shows through.
  EXPECT_NE(live.sent.find("\x1b[24;1Hlast" + std::string(76, ' ')), std::string::npos);
  EXPECT_TRUE(live.sent.ends_with("\x1b[25;1H"));
}

TEST(ConsoleTest, PlainTextIsTheReadableScreen) {
  Console console;
  console.setColour(colour::blue, colour::black);
  // Shading fills rows 1 to 19 as a background. The plain text turns it into spaces and then trims
  // the row ends, so rows 3 to 19 come out empty and row 2 keeps its indent of two.
  console.write(std::string(80 * 19, glyph::shade));
  console.moveTo(1, 1);
  console.write(std::string(1, glyph::topLeft) + std::string(3, glyph::horizontal) +
                glyph::topRight);
  console.moveTo(2, 3);
  console.write("Keldran \x07\x1b");
  console.moveTo(20, 1);
  console.write("Keldran: End [0]   ");
  // Called without a count, plainText stops after row 20, so this text must not appear.
  console.moveTo(22, 1);
  console.write("below the dump");

  std::string expected = "┌───┐\n  Keldran •←\n";
  for (int row = 3; row <= 19; ++row) expected += "\n";
  expected += "Keldran: End [0]\n";
  EXPECT_EQ(console.plainText(), expected);
  EXPECT_EQ(console.plainText(1), "┌───┐\n");
}

TEST(ConsoleTest, Cp437TableIsComplete) {
  struct Case {
    int code;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, " "},   {1, "☺"},   {7, "•"},   {27, "←"},  {31, "▼"},  {65, "A"},       {127, "⌂"},
      {128, "Ç"}, {155, "¢"}, {176, "░"}, {179, "│"}, {191, "┐"}, {192, "└"},      {196, "─"},
      {217, "┘"}, {218, "┌"}, {219, "█"}, {224, "α"}, {254, "■"}, {255, "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437ToUtf8(c.code), c.text) << c.code;

  // Every code but 0 and 32 has a glyph of its own, a single code point, never a control code.
  std::set<std::string> seen;
  // Starts at 1 because code 0 shows as a space, just as 32 does, and would break the test for
  // duplicates.
  for (int code = 1; code < 256; ++code) {
    const std::string text(cp437ToUtf8(code));
    const auto lead = static_cast<unsigned char>(text[0]);
    // The first byte of a UTF-8 sequence gives its length: E2, as in the box-drawing glyphs, means
    // three bytes. A text of any other size would hold more than one code point or a broken one.
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    EXPECT_EQ(text.size(), length) << code;
    EXPECT_FALSE(lead < 0x20 || lead == 0x7F) << code;
    EXPECT_TRUE(seen.insert(text).second) << code;
  }
}

}  // namespace
}  // namespace keldran
