/*
 * Cuts down file calls by passing bytes through a memory buffer. A BlockReader holds one stretch
 * of the file, described by `windowStart_` and `windowFill_`, and loads another when a request
 * falls outside it; SequentialReader adds a moving position on top. A BufferedWriter gathers bytes
 * until they no longer fit, and its owner must call flush() to get the last ones out.
 */
#include "io/stream.h"

#include <algorithm>
#include <cstring>

namespace keldran {

// The length is taken once, here: bytes added to the file later are not seen by this reader.
BlockReader::BlockReader(File& file, size_t windowSize)
    : file_(file), length_(file.length()), window_(windowSize) {}

size_t BlockReader::readAt(uint64_t offset, std::span<uint8_t> out) {
  std::fill(out.begin(), out.end(), uint8_t{0});
  if (offset >= length_) return 0;
  size_t wanted = static_cast<size_t>(std::min<uint64_t>(out.size(), length_ - offset));
  size_t done = 0;
  while (done < wanted) {
    uint64_t at = offset + done;
    if (at < windowStart_ || at >= windowStart_ + windowFill_) {
      if (wanted - done >= window_.size()) {
        // A large read goes straight to the file rather than through the window.
        size_t got = file_.readAt(at, out.data() + done, wanted - done);
        return done + got;
      }
      windowStart_ = at;
      windowFill_ = file_.readAt(at, window_.data(), window_.size());
      if (windowFill_ == 0) break;  // the file is shorter than its length said
    }
    // With a window of 500 bytes from 1000, a read of 200 at 1400 copies 100 from here, and the
    // next round reloads the window at 1500.
    size_t from = static_cast<size_t>(at - windowStart_);
    size_t count = std::min(wanted - done, windowFill_ - from);
    std::memcpy(out.data() + done, window_.data() + from, count);
    done += count;
  }
  return done;
}

std::span<const uint8_t> BlockReader::view(uint64_t offset, size_t size) {
  if (offset >= length_) return {};
  // Cut to the window size, so that one load starting at `offset` can hold the whole piece.
  size = static_cast<size_t>(std::min<uint64_t>({size, length_ - offset, window_.size()}));
  if (offset < windowStart_ || offset + size > windowStart_ + windowFill_) {
    windowStart_ = offset;
    windowFill_ = file_.readAt(offset, window_.data(), window_.size());
  }
  const auto from = static_cast<size_t>(offset - windowStart_);
  return {window_.data() + from, std::min(size, windowFill_ - from)};
}

SequentialReader::SequentialReader(File& file, uint64_t start, size_t bufferSize)
    : reader_(file, bufferSize), position_(start) {}

size_t SequentialReader::read(std::span<uint8_t> out) {
  size_t got = reader_.readAt(position_, out);
  position_ += got;
  return got;
}

BufferedWriter::BufferedWriter(File& file, uint64_t start, size_t bufferSize)
    : file_(file), next_(start), capacity_(bufferSize) {
  buffer_.reserve(capacity_);
}

void BufferedWriter::write(std::span<const uint8_t> bytes) {
  written_ += bytes.size();
  if (buffer_.size() + bytes.size() > capacity_) {
    // What is buffered goes out first, which keeps the bytes in order and leaves `next_` at the
    // place where a large write belongs. With a capacity of 65536 and 60000 bytes buffered, a
    // write of 10000 sends the 60000 and buffers the 10000.
    flush();
    if (bytes.size() >= capacity_) {
      file_.writeAt(next_, bytes.data(), bytes.size());
      next_ += bytes.size();
      return;
    }
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void BufferedWriter::write(std::string_view text) {
  write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void BufferedWriter::flush() {
  if (buffer_.empty()) return;
  file_.writeAt(next_, buffer_.data(), buffer_.size());
  next_ += buffer_.size();
  buffer_.clear();
}

}  // namespace keldran
