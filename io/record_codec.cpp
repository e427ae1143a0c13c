/*
 * Writes numbers, texts and blocks as little-endian bytes, reads them back, and computes a CRC-32
 * over bytes. Wider numbers are built from narrower ones, and a text or block follows its 32-bit
 * length, so the reader must ask for values in the order they were written. Every read ends in
 * take(), where a failure sticks: later reads then give zeros and empty values.
 */
#include "io/record_codec.h"

#include <array>

namespace keldran {

namespace {

// Eight tables of the reflected polynomial, so that eight bytes are folded in per step.
constexpr std::array<std::array<uint32_t, 256>, 8> crcTables() {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (size_t t = 1; t < 8; ++t) {
      // tables[t][n] is byte n followed by t zero bytes, so each entry is the one before it pushed
      // through tables[0], which must be complete first.
      tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 0xFF];
    }
  }
  return tables;
}

constexpr std::array<std::array<uint32_t, 256>, 8> tables = crcTables();

}  // namespace

uint32_t crc32(std::span<const uint8_t> bytes, uint32_t previous) {
  // Undoes the inversion of the last line, so the checksum of one part, given as `previous`,
  // continues over the next.
  uint32_t c = previous ^ 0xFFFFFFFFu;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    // The first of the eight bytes has seven after it, hence tables[7] for it and tables[0] for
    // the last.
    const uint32_t low = c ^ (uint32_t{bytes[i]} | uint32_t{bytes[i + 1]} << 8 |
                              uint32_t{bytes[i + 2]} << 16 | uint32_t{bytes[i + 3]} << 24);
    c = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
        tables[4][low >> 24] ^ tables[3][bytes[i + 4]] ^ tables[2][bytes[i + 5]] ^
        tables[1][bytes[i + 6]] ^ tables[0][bytes[i + 7]];
  }
  for (; i < bytes.size(); ++i) c = tables[0][(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void RecordWriter::u16(uint16_t value) {
  // Low byte first: 0x1234 is written as 34 12.
  u8(static_cast<uint8_t>(value & 0xFF));
  u8(static_cast<uint8_t>(value >> 8));
}

void RecordWriter::u32(uint32_t value) {
  u16(static_cast<uint16_t>(value & 0xFFFF));
  u16(static_cast<uint16_t>(value >> 16));
}

void RecordWriter::u64(uint64_t value) {
  u32(static_cast<uint32_t>(value & 0xFFFFFFFFu));
  u32(static_cast<uint32_t>(value >> 32));
}

void RecordWriter::text(std::string_view value) {
  u32(static_cast<uint32_t>(value.size()));
  bytes_.insert(bytes_.end(), value.begin(), value.end());
}

void RecordWriter::block(std::span<const uint8_t> value) {
  u32(static_cast<uint32_t>(value.size()));
  bytes_.insert(bytes_.end(), value.begin(), value.end());
}

void RecordWriter::patchU32(size_t offset, uint32_t value) {
  // Overwrites four bytes already written, in u32()'s order; they must exist, as nothing is
  // appended here.
  for (size_t i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::span<const uint8_t> RecordReader::take(size_t size) {
  // at_ never passes the end, so the subtraction cannot wrap, where at_ + size could.
  if (bad_ || size > bytes_.size() - at_) {
    bad_ = true;
    return {};
  }
  const std::span<const uint8_t> part = bytes_.subspan(at_, size);
  at_ += size;
  return part;
}

uint8_t RecordReader::u8() {
  const std::span<const uint8_t> part = take(1);
  return part.empty() ? 0 : part[0];
}

uint16_t RecordReader::u16() {
  // The low half is read in its own statement because the operands of | have no fixed order of
  // evaluation.
  const uint16_t low = u8();
  return static_cast<uint16_t>(low | (u8() << 8));
}

uint32_t RecordReader::u32() {
  const uint32_t low = u16();
  return low | (static_cast<uint32_t>(u16()) << 16);
}

uint64_t RecordReader::u64() {
  const uint64_t low = u32();
  return low | (static_cast<uint64_t>(u32()) << 32);
}

std::string RecordReader::text() {
  const std::span<const uint8_t> part = take(u32());
  return std::string(part.begin(), part.end());
}

std::vector<uint8_t> RecordReader::block() {
  const std::span<const uint8_t> part = take(u32());
  return std::vector<uint8_t>(part.begin(), part.end());
}

uint32_t RecordReader::count(size_t entryBytes) {
  const uint32_t value = u32();
  // Dividing avoids an overflowing product: with 100 bytes left and entries of 8, a count of 12
  // passes and 13 fails.
  if (bad_ || (entryBytes > 0 && value > (bytes_.size() - at_) / entryBytes)) {
    bad_ = true;
    return 0;
  }
  return value;
}

}  // namespace keldran
