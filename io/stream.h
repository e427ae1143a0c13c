// Buffered access to open files, so that a pass over records or lines costs one system call per
// buffer and not one per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/file_system.h"

namespace keldran {

inline constexpr size_t streamBufferSize = 64 * 1024;

// Positioned reads served from a window of the file: reads that fall near each other (a
// sequential pass, or entries looked up in rising order) share one system call.
class BlockReader {
 public:
  explicit BlockReader(File& file, size_t windowSize = streamBufferSize);

  // Fills `out` from `offset`; bytes beyond the end of the file read as 0. Returns the number of
  // bytes that came from the file.
  size_t readAt(uint64_t offset, std::span<uint8_t> out);
  // The bytes from `offset` as they lie in the window, read into it first when they are not all
  // there: at most `size` (no more than the window holds), fewer only where the file ends. Valid
  // until the next call.
  std::span<const uint8_t> view(uint64_t offset, size_t size);
  uint64_t length() const { return length_; }

 private:
  File& file_;
  uint64_t length_;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  size_t windowFill_ = 0;
};

// A sequential reader from a start offset.
class SequentialReader {
 public:
  explicit SequentialReader(File& file, uint64_t start = 0, size_t bufferSize = streamBufferSize);

  // Fills `out`; returns the number of bytes read, fewer than asked only at the end of the file.
  size_t read(std::span<uint8_t> out);
  uint64_t position() const { return position_; }

 private:
  BlockReader reader_;
  uint64_t position_;
};

// Appends to a file from an offset, in buffer-sized writes. flush() writes what is buffered;
// the destructor drops it, so a failed step never writes half a buffer behind its own back.
class BufferedWriter {
 public:
  explicit BufferedWriter(File& file, uint64_t start = 0, size_t bufferSize = streamBufferSize);

  void write(std::span<const uint8_t> bytes);
  void write(std::string_view text);
  void flush();
  // Bytes written so far, buffered ones included, counted from `start`.
  uint64_t written() const { return written_; }

 private:
  File& file_;
  uint64_t next_;  // file offset of the first buffered byte
  uint64_t written_ = 0;
  std::vector<uint8_t> buffer_;
  size_t capacity_;
};

}  // namespace keldran
