// The fields of the program's own binary records (the run's journal, the undo data): written one
// after another, little-endian, each integer at its own explicit width and each text or block
// after its length; and the CRC-32 that guards them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldran {

// The CRC-32 of IEEE 802.3 (as zip and PNG use it), continued from `previous` (0 to start).
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t previous = 0);

class RecordWriter {
 public:
  void u8(uint8_t value) { bytes_.push_back(value); }
  void u16(uint16_t value);
  void u32(uint32_t value);
  void u64(uint64_t value);
  void i64(int64_t value) { u64(static_cast<uint64_t>(value)); }
  void flag(bool value) { u8(value ? 1 : 0); }
  // A length of 32 bits, then the bytes.
  void text(std::string_view value);
  void block(std::span<const uint8_t> value);

  // Adds `size` bytes for the caller to fill in later through part().
  void space(size_t size) { bytes_.resize(bytes_.size() + size); }
  // The `size` bytes written at `offset`; valid until the next addition.
  std::span<uint8_t> part(size_t offset, size_t size) {
    return std::span(bytes_).subspan(offset, size);
  }
  // Writes `value` over the four bytes at `offset`, which were written before.
  void patchU32(size_t offset, uint32_t value);
  // Empties the record and keeps its buffer, for the next record.
  void clear() { bytes_.clear(); }

  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads what a RecordWriter wrote. A read past the end, or a length that runs past it, makes the
// reader bad for good and yields zeros and empty texts from then on: a record that does not
// hold what its type says is damaged, never read past.
class RecordReader {
 public:
  explicit RecordReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  int64_t i64() { return static_cast<int64_t>(u64()); }
  bool flag() { return u8() != 0; }
  std::string text();
  std::vector<uint8_t> block();
  // The count of a list whose entries take at least `entryBytes` each: 0, and the reader bad,
  // when the rest of the record cannot hold that many.
  uint32_t count(size_t entryBytes);

  // Every field was there, and nothing is left over.
  bool whole() const { return !bad_ && at_ == bytes_.size(); }
  bool bad() const { return bad_; }

 private:
  std::span<const uint8_t> take(size_t size);

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool bad_ = false;
};

}  // namespace keldran
