// The screen model and its two ways out: a live terminal that gets every change at once, or
// plain UTF-8 text of the finished screen for a pipe or a cron mail; and the terminal that takes
// ANSI/VT100 sequences.
//
// Text bytes are always characters, never control codes: a name or a path taken from a data file
// is drawn as glyphs and cannot send a sequence of its own to the terminal.
#include "io/console.h"

#include <algorithm>
#include <string>
#include <utility>

namespace keldran {
namespace {

// Code page 437 as UTF-8. The printable ASCII range maps to itself and is served from `ascii`.
constexpr const char* lowGlyphs[32] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙",
                                       "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
                                       "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};

constexpr const char* highGlyphs[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",  // 128
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",  // 144
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",  // 160
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",  // 176
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",  // 192
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",  // 208
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",  // 224
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0"};

constexpr std::array<char, 128> ascii = [] {
  std::array<char, 128> table{};
  for (int i = 0; i < 128; ++i) table[i] = static_cast<char>(i);
  return table;
}();

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI colour order.
constexpr int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string cursorSequence(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string colourSequence(uint8_t foreground, uint8_t background) {
  const int fg = (foreground >= 8 ? 90 : 30) + ansiColour[foreground & 7];
  const int bg = (background >= 8 ? 100 : 40) + ansiColour[background & 7];
  return "\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

}  // namespace

std::string_view cp437ToUtf8(uint8_t character) {
  if (character < 32) return lowGlyphs[character];
  if (character < 127) return std::string_view(&ascii[character], 1);
  if (character == 127) return "⌂";
  return highGlyphs[character - 128];
}

AnsiTerminal::AnsiTerminal(std::function<void(std::string_view)> output)
    : output_(std::move(output)) {}

void AnsiTerminal::moveTo(int row, int column) {
  pending_ += cursorSequence(row, column);
}

void AnsiTerminal::setColours(uint8_t foreground, uint8_t background) {
  pending_ += colourSequence(foreground, background);
}

void AnsiTerminal::eraseScreen() {
  pending_ += "\x1b[2J";
}

void AnsiTerminal::write(std::string_view utf8) {
  pending_ += utf8;
}

void AnsiTerminal::lineEnd() {
  pending_ += "\r\n";
}

void AnsiTerminal::bell() {
  pending_ += "\x07";
}

void AnsiTerminal::resetColours() {
  pending_ += "\x1b[0m";
}

void AnsiTerminal::flush() {
  if (pending_.empty()) return;
  output_(pending_);
  pending_.clear();
}

Console::Console(Terminal* terminal) : terminal_(terminal) {}

void Console::clear() {
  for (auto& row : cells_) row.fill(ScreenCell{' ', foreground_, background_});
  for (auto& row : dirty_) row.fill(false);
  cursorRow_ = 1;
  cursorColumn_ = 1;
  if (!terminal_) return;
  // The erase takes the current background on terminals that have it; the colours go first.
  sendColours(foreground_, background_);
  terminal_->eraseScreen();
  terminalRow_ = 0;
  terminal_->flush();
  flush();
}

void Console::moveTo(int row, int column) {
  cursorRow_ = std::clamp(row, 1, rows);
  cursorColumn_ = std::clamp(column, 1, columns);
  flush();
}

void Console::setColour(int foreground, int background) {
  foreground_ = static_cast<uint8_t>(foreground & 15);
  background_ = static_cast<uint8_t>(background & 15);
}

void Console::write(std::string_view cp437Text) {
  for (char c : cp437Text) put(static_cast<uint8_t>(c));
  flush();
}

void Console::lineEnd() {
  newLine();
  flush();
}

void Console::bell() {
  ++bells_;
  if (!terminal_) return;
  terminal_->bell();
  terminal_->flush();
}

const ScreenCell& Console::cell(int row, int column) const {
  return cells_[std::clamp(row, 1, rows) - 1][std::clamp(column, 1, columns) - 1];
}

std::string Console::rowText(int row) const {
  std::string text;
  text.reserve(columns);
  for (const ScreenCell& c : cells_[std::clamp(row, 1, rows) - 1])
    text += static_cast<char>(c.character);
  return text;
}

std::string Console::plainText(int lastRow) const {
  std::string text;
  for (int row = 1; row <= std::min(lastRow, rows); ++row) {
    std::string line;
    for (const ScreenCell& c : cells_[row - 1]) {
      line += c.character == static_cast<uint8_t>(glyph::shade) ? " " : cp437ToUtf8(c.character);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    text += line;
    text += '\n';
  }
  return text;
}

void Console::finish() {
  if (!terminal_) return;
  flush();
  terminal_->resetColours();
  const int column = std::min(cursorColumn_, columns);
  if (column == 1 && cursorRow_ > 1) {
    // The cursor stands at the start of a row: reach it with a real line end, so that a terminal
    // with fewer rows than that scrolls, and what follows the run (the shell's prompt) starts
    // below the last line written instead of over it.
    terminal_->moveTo(cursorRow_ - 1, 1);
    terminal_->lineEnd();
  } else {
    terminal_->moveTo(cursorRow_, column);
  }
  terminal_->flush();
  colourKnown_ = false;
  terminalRow_ = cursorRow_;
  terminalColumn_ = column;
}

// Puts one character at the cursor. After column 80 the cursor waits past the edge; only the next
// character takes it to the next row, so a line end right after a full row moves down once.
void Console::put(uint8_t character) {
  if (cursorColumn_ > columns) newLine();
  cells_[cursorRow_ - 1][cursorColumn_ - 1] = ScreenCell{character, foreground_, background_};
  markDirty(cursorRow_, cursorColumn_);
  ++cursorColumn_;
}

void Console::newLine() {
  cursorColumn_ = 1;
  if (cursorRow_ == rows) {
    scrollUp();
  } else {
    ++cursorRow_;
  }
}

void Console::scrollUp() {
  std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
  cells_.back().fill(ScreenCell{' ', foreground_, background_});
  if (terminal_) {
    for (auto& row : dirty_) row.fill(true);
  }
}

void Console::markDirty(int row, int column) {
  if (terminal_) dirty_[row - 1][column - 1] = true;
}

void Console::sendColours(uint8_t foreground, uint8_t background) {
  if (colourKnown_ && foreground == terminalForeground_ && background == terminalBackground_)
    return;
  terminal_->setColours(foreground, background);
  terminalForeground_ = foreground;
  terminalBackground_ = background;
  colourKnown_ = true;
}

// Sends the changed cells, each run of them in a row placed by its own cursor position so that
// the terminal's own wrapping never matters, then puts the terminal's cursor where the model's is.
void Console::flush() {
  if (!terminal_ || held_) return;
  for (int row = 1; row <= rows; ++row) {
    auto& dirty = dirty_[row - 1];
    int column = 1;
    while (column <= columns) {
      if (!dirty[column - 1]) {
        ++column;
        continue;
      }
      terminal_->moveTo(row, column);
      for (; column <= columns && dirty[column - 1]; ++column) {
        const ScreenCell& c = cells_[row - 1][column - 1];
        sendColours(c.foreground, c.background);
        terminal_->write(cp437ToUtf8(c.character));
        dirty[column - 1] = false;
      }
      // Past the last column the terminal's cursor depends on its width; past any other it is
      // known.
      terminalRow_ = column <= columns ? row : 0;
      terminalColumn_ = column;
    }
  }
  const int column = std::min(cursorColumn_, columns);
  if (terminalRow_ != cursorRow_ || terminalColumn_ != column) {
    terminal_->moveTo(cursorRow_, column);
    terminalRow_ = cursorRow_;
    terminalColumn_ = column;
  }
  terminal_->flush();
}

}  // namespace keldran
