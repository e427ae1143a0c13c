/*
 * Cuts a file into lines, reading it a byte at a time through a refilled buffer. The peek method
 * alone refills the buffer, drops NUL bytes and settles the end, which comes at Ctrl-Z or at a
 * read that gives nothing, and stays settled.
 */
#include "platform/text_reader.h"

#include "platform/failure.h"

namespace keldran {

namespace {
constexpr uint8_t ctrlZ = 26;
constexpr uint8_t cr = 13;
constexpr uint8_t lf = 10;
}  // namespace

TextReader::TextReader(File& file) : reader_(file), buffer_(streamBufferSize) {}

int TextReader::peek() {
  while (!ended_) {
    if (position_ == fill_) {
      fill_ = reader_.read(buffer_);
      position_ = 0;
      if (fill_ == 0) {
        ended_ = true;
        break;
      }
    }
    uint8_t c = buffer_[position_];
    if (c == 0) {
      ++position_;  // NUL bytes are dropped before anything else looks at the text
      continue;
    }
    if (c == ctrlZ) {
      ended_ = true;
      break;
    }
    return c;
  }
  return -1;
}

// Valid only after a peek that returned a byte, since nothing here tests position_ against fill_.
void TextReader::advance() { ++position_; }

bool TextReader::atEnd() { return peek() < 0; }

std::string TextReader::readLine() {
  if (atEnd()) fail(code::inputPastEnd);
  std::string line;
  for (int c = peek(); c >= 0; c = peek()) {
    advance();
    if (c == lf) break;
    if (c == cr) {
      // This peek may refill the buffer, so a CR LF pair split between two reads still ends one
      // line, not two.
      if (peek() == lf) advance();
      break;
    }
    line.push_back(static_cast<char>(c));
  }
  return line;
}

}  // namespace keldran
