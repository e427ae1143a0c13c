// Little-endian fields at explicit offsets of a byte block. Every binary layout of the BBS files
// is read and written through these, never by overlaying a struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace keldran {

// Reads outside the block yield 0 for the missing bytes, as a read past the end of a file does.
inline uint8_t getU8(std::span<const uint8_t> block, size_t offset) {
  return offset < block.size() ? block[offset] : 0;
}
inline uint16_t getU16(std::span<const uint8_t> block, size_t offset) {
  return static_cast<uint16_t>(getU8(block, offset) | (getU8(block, offset + 1) << 8));
}
inline int16_t getI16(std::span<const uint8_t> block, size_t offset) {
  return static_cast<int16_t>(getU16(block, offset));
}
inline uint32_t getU32(std::span<const uint8_t> block, size_t offset) {
  return static_cast<uint32_t>(getU16(block, offset)) |
         (static_cast<uint32_t>(getU16(block, offset + 2)) << 16);
}
inline int32_t getI32(std::span<const uint8_t> block, size_t offset) {
  return static_cast<int32_t>(getU32(block, offset));
}

// Writes change only the bytes of the field; the block must hold them.
inline void putU16(std::span<uint8_t> block, size_t offset, uint16_t value) {
  block[offset] = static_cast<uint8_t>(value & 0xFF);
  block[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline void putI16(std::span<uint8_t> block, size_t offset, int16_t value) {
  putU16(block, offset, static_cast<uint16_t>(value));
}
inline void putU32(std::span<uint8_t> block, size_t offset, uint32_t value) {
  putU16(block, offset, static_cast<uint16_t>(value & 0xFFFF));
  putU16(block, offset + 2, static_cast<uint16_t>(value >> 16));
}
inline void putI32(std::span<uint8_t> block, size_t offset, int32_t value) {
  putU32(block, offset, static_cast<uint32_t>(value));
}

}  // namespace keldran
