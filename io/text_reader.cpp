#include "io/text_reader.h"

#include <algorithm>

#include "io/failure.h"

namespace keldran {

namespace {
constexpr uint8_t ctrlZ = 26;
constexpr uint8_t cr = 13;
constexpr uint8_t lf = 10;

bool isLineControl(uint8_t c) {
  return c == 0 || c == cr || c == lf || c == ctrlZ;
}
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

void TextReader::advance() {
  ++position_;
}

bool TextReader::atEnd() {
  return peek() < 0;
}

std::string TextReader::readLine() {
  std::string line;
  readLine(line);
  return line;
}

void TextReader::readLine(std::string& line) {
  startLine();
  line.clear();
  for (std::string_view piece = linePiece(); !piece.empty(); piece = linePiece()) {
    line.append(piece);
  }
}

void TextReader::startLine() {
  if (atEnd()) fail(code::inputPastEnd);
  lineOpen_ = true;
}

std::string_view TextReader::linePiece() {
  while (lineOpen_) {
    // The run of ordinary bytes up to the next one that matters is one piece.
    const uint8_t* start = buffer_.data() + position_;
    const uint8_t* end = buffer_.data() + fill_;
    const uint8_t* stop = std::find_if(start, end, isLineControl);
    if (stop != start) {
      position_ += static_cast<size_t>(stop - start);
      return {reinterpret_cast<const char*>(start), static_cast<size_t>(stop - start)};
    }
    const int c = peek();  // drops NULs, refills the buffer, stops at Ctrl-Z or the end
    if (c >= 0 && c != cr && c != lf) continue;
    if (c >= 0) {
      advance();
      if (c == cr && peek() == lf) advance();
    }
    lineOpen_ = false;
  }
  return {};
}

}  // namespace keldran
