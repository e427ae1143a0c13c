// One record of the BBS user file: the fields the program interprets, at their fixed offsets in
// the record's first 460 bytes. Every other byte is opaque and is carried unchanged.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "io/bytes.h"

namespace keldran::userRecord {

// The part of a record that the program reads and writes as a block; a file may declare longer
// records, whose extra bytes are carried along untouched.
inline constexpr size_t size = 460;

inline constexpr size_t nameOffset = 0;
inline constexpr size_t nameLength = 36;
inline constexpr size_t lastReadSlotOffset = 108;
inline constexpr size_t callCountOffset = 128;
inline constexpr size_t recordUnitsOffset = 161;
inline constexpr size_t userStateOffset = 164;
inline constexpr size_t lastCallOffset = 192;
inline constexpr size_t extOffsetOffset = 236;
inline constexpr size_t privilegeLevelOffset = 404;

// The record length is declared in units of this many bytes.
inline constexpr size_t recordUnitBytes = 20;

// userState values that override the rules.
inline constexpr uint16_t alwaysRemove = 1;
inline constexpr uint16_t alwaysKeep = 2;

// The name up to its first NUL; a field without one is a name of all 36 bytes.
inline std::string_view name(std::span<const uint8_t> record) {
  std::span<const uint8_t> field = record.subspan(nameOffset, nameLength);
  size_t length =
      static_cast<size_t>(std::find(field.begin(), field.end(), uint8_t{0}) - field.begin());
  return std::string_view(reinterpret_cast<const char*>(field.data()), length);
}

inline int16_t lastReadSlot(std::span<const uint8_t> record) {
  return getI16(record, lastReadSlotOffset);
}
inline void setLastReadSlot(std::span<uint8_t> record, int16_t slot) {
  putI16(record, lastReadSlotOffset, slot);
}
inline int16_t callCount(std::span<const uint8_t> record) {
  return getI16(record, callCountOffset);
}
inline uint8_t recordUnits(std::span<const uint8_t> record) {
  return getU8(record, recordUnitsOffset);
}
inline uint16_t userState(std::span<const uint8_t> record) {
  return getU16(record, userStateOffset);
}
// The low half is a DOS packed date; 0 as a whole means no call is known.
inline uint32_t lastCall(std::span<const uint8_t> record) {
  return getU32(record, lastCallOffset);
}
inline int32_t extOffset(std::span<const uint8_t> record) {
  return getI32(record, extOffsetOffset);
}
inline void setExtOffset(std::span<uint8_t> record, int32_t offset) {
  putI32(record, extOffsetOffset, offset);
}
inline uint16_t privilegeLevel(std::span<const uint8_t> record) {
  return getU16(record, privilegeLevelOffset);
}

}  // namespace keldran::userRecord
