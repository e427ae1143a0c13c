// Reading a text file as lines, the one way every text file of the program is read.
//
// NUL bytes are dropped first; then CR, CR LF and a lone LF each end a line, so a file written
// on this host (LF) reads the same as one written under DOS (CR LF). A Ctrl-Z byte (26) or the
// physical end ends the text; a last line without a line end counts.
#pragma once

#include <string>
#include <string_view>

#include "io/file_system.h"
#include "io/stream.h"

namespace keldran {

class TextReader {
 public:
  explicit TextReader(File& file);

  // True when no line is left.
  bool atEnd();
  // The next line without its line end; reading past the end fails with 62.
  std::string readLine();
  // The same into `line`, whose storage is reused from line to line.
  void readLine(std::string& line);

  // The next line in pieces, so that no line is ever held whole: startLine() begins it (reading
  // past the end fails with 62), and each linePiece() gives its next run of bytes, NULs dropped,
  // straight from the buffer and valid until the next call; an empty piece means the line and
  // its line end are done.
  void startLine();
  std::string_view linePiece();

 private:
  int peek();  // next byte after dropping NULs, or -1 at the end of the text
  void advance();

  SequentialReader reader_;
  std::vector<uint8_t> buffer_;
  size_t position_ = 0;
  size_t fill_ = 0;
  bool ended_ = false;
  bool lineOpen_ = false;
};

}  // namespace keldran
