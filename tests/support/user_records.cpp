/*
 * Builds user records, user files and extension entries as raw bytes. A record is filled with a
 * pattern first and its fields are written over it, so that order must stay; a user file is such
 * records end to end.
 */
#include "tests/support/user_records.h"

#include <algorithm>

#include "io/bytes.h"

namespace keldran::testing {

namespace rec = userRecord;

Bytes userRecordOf(const UserFields& user, size_t length) {
  uint8_t seed = 0;
  // The sum wraps at 256. For the name "A" the seed is 65 and the pattern runs 66, 73, 80 and so
  // on until fields are written over it.
  for (char c : user.name) seed = static_cast<uint8_t>(seed * 31 + static_cast<uint8_t>(c));
  Bytes record(length);
  for (size_t i = 0; i < length; ++i) record[i] = static_cast<uint8_t>(seed + i * 7 + 1);
  const size_t nameBytes = std::min(user.name.size(), rec::nameLength);
  // A name that fills the field gets no NUL, and a longer one is cut.
  std::copy_n(user.name.begin(), nameBytes, record.begin() + rec::nameOffset);
  if (nameBytes < rec::nameLength) record[rec::nameOffset + nameBytes] = 0;  // the pattern stays
  record[rec::recordUnitsOffset] =
      static_cast<uint8_t>(user.recordUnits >= 0 ? static_cast<size_t>(user.recordUnits)
                                                 : length / rec::recordUnitBytes);
  putI16(record, rec::lastReadSlotOffset, user.slot);
  putI16(record, rec::callCountOffset, user.calls);
  putU16(record, rec::userStateOffset, user.userState);
  putU32(record, rec::lastCallOffset, user.lastCall);
  rec::setExtOffset(record, user.ext);
  putU16(record, rec::privilegeLevelOffset, user.level);
  return record;
}

Bytes userFileOf(const std::vector<UserFields>& users, size_t length) {
  Bytes file;
  file.reserve(users.size() * length);
  for (const UserFields& user : users) {
    const Bytes record = userRecordOf(user, length);
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

Bytes withExtOffset(Bytes record, int32_t offset) {
  rec::setExtOffset(record, offset);
  return record;
}

Bytes extensionEntry(int16_t slot, int16_t length, size_t dataBytes) {
  Bytes entry(4 + dataBytes);
  putI16(entry, 0, slot);
  // Stored as given: it need not agree with `dataBytes`, which alone sets the entry's size.
  putI16(entry, 2, length);
  // Slot 2 gives the bytes 26, 27, 28 and so on.
  for (size_t i = 0; i < dataBytes; ++i) entry[4 + i] = static_cast<uint8_t>(slot * 13 + i);
  return entry;
}

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace keldran::testing
