// The text console: a model of an 80x25 screen of code-page-437 cells, drawn on a terminal as it
// changes or, when standard output is not a terminal, written out as plain text at the end. The
// model drives the terminal through a few operations (Terminal); ANSI/VT100 terminals get them as
// escape sequences (AnsiTerminal), a host's own console through its own calls.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace keldran {

// The 16 standard text colours.
namespace colour {
inline constexpr int black = 0;
inline constexpr int blue = 1;
inline constexpr int lightGrey = 7;
inline constexpr int brightGreen = 10;
inline constexpr int brightCyan = 11;
inline constexpr int brightWhite = 15;
}  // namespace colour

// Code-page-437 characters the screen uses.
namespace glyph {
inline constexpr char shade = '\xB0';        // 176
inline constexpr char vertical = '\xB3';     // 179
inline constexpr char topRight = '\xBF';     // 191
inline constexpr char bottomLeft = '\xC0';   // 192
inline constexpr char horizontal = '\xC4';   // 196
inline constexpr char bottomRight = '\xD9';  // 217
inline constexpr char topLeft = '\xDA';      // 218
}  // namespace glyph

// What a live terminal is asked to do. Rows and columns count from 1; colours are the 16 text
// colours above; text is UTF-8. What is asked may wait until flush().
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual void moveTo(int row, int column) = 0;
  virtual void setColours(uint8_t foreground, uint8_t background) = 0;
  // Blanks the whole screen in the colours set last.
  virtual void eraseScreen() = 0;
  virtual void write(std::string_view utf8) = 0;
  // A line end that moves down a row, scrolling when the terminal has no row left.
  virtual void lineEnd() = 0;
  virtual void bell() = 0;
  // Gives the terminal back its own colours.
  virtual void resetColours() = 0;
  // Sends what was asked since the last flush.
  virtual void flush() = 0;
};

// A terminal that takes ANSI/VT100 sequences: each flush hands `output` one piece of bytes, the
// sequences and the text of everything asked since the flush before.
class AnsiTerminal final : public Terminal {
 public:
  explicit AnsiTerminal(std::function<void(std::string_view)> output);

  void moveTo(int row, int column) override;
  void setColours(uint8_t foreground, uint8_t background) override;
  void eraseScreen() override;
  void write(std::string_view utf8) override;
  void lineEnd() override;
  void bell() override;
  void resetColours() override;
  void flush() override;

 private:
  std::function<void(std::string_view)> output_;
  std::string pending_;
};

struct ScreenCell {
  uint8_t character = ' ';
  uint8_t foreground = colour::lightGrey;
  uint8_t background = colour::black;
  bool operator==(const ScreenCell&) const = default;
};

class Console {
 public:
  static constexpr int rows = 25;
  static constexpr int columns = 80;

  // `terminal` (which must outlive the console) shows the screen live; without one nothing is
  // sent while running and plainText() gives the screen at the end.
  explicit Console(Terminal* terminal = nullptr);

  void clear();                      // whole screen blank, cursor to row 1, column 1
  void moveTo(int row, int column);  // from 1
  void setColour(int foreground, int background);
  void write(std::string_view cp437Text);  // at the cursor, wrapping after column 80
  void lineEnd();                          // CR LF
  void bell();                             // sounds on a terminal; draws nothing
  // While held, changes go into the model only; they reach the terminal with the first drawing
  // after the hold is lifted, or with sendChanges().
  void holdOutput(bool hold) { held_ = hold; }
  // Sends the changes the terminal does not show yet.
  void sendChanges() { flush(); }

  const ScreenCell& cell(int row, int column) const;  // from 1
  // The characters of one row (code page 437), all 80 of them.
  std::string rowText(int row) const;
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  int bellCount() const { return bells_; }

  // Rows 1 to `lastRow` as UTF-8 lines ended by LF, trailing blanks removed and the background
  // shade written as a blank: what a cron mail or a pipe shows of the run.
  std::string plainText(int lastRow = 20) const;

  // Ends the session on a live terminal: attributes reset, cursor where the model has it.
  void finish();

 private:
  void put(uint8_t character);
  void newLine();
  void scrollUp();
  void markDirty(int row, int column);
  void flush();
  void sendColours(uint8_t foreground, uint8_t background);

  std::array<std::array<ScreenCell, columns>, rows> cells_{};
  std::array<std::array<bool, columns>, rows> dirty_{};
  int cursorRow_ = 1;
  int cursorColumn_ = 1;  // columns + 1 while a wrap is pending
  uint8_t foreground_ = colour::lightGrey;
  uint8_t background_ = colour::black;
  int bells_ = 0;
  bool held_ = false;
  Terminal* terminal_;
  // What the live terminal shows at present: its colours and its cursor (row 0 when not known).
  bool colourKnown_ = false;
  uint8_t terminalForeground_ = 0;
  uint8_t terminalBackground_ = 0;
  int terminalRow_ = 0;
  int terminalColumn_ = 0;
};

// The Unicode text of a code-page-437 character, as UTF-8 (control codes as their glyphs).
std::string_view cp437ToUtf8(uint8_t character);

}  // namespace keldran
