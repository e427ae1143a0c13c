// User records and user files for the tests and the benchmarks, written through the user-record
// layout's own offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "purge/user_record.h"
#include "tests/support/test_support.h"

namespace keldran::testing {

// The fields of a user record that a test sets. In the order most tests give them.
struct UserFields {
  std::string name;
  int16_t slot = 0;
  int16_t calls = 0;
  uint16_t level = 10;
  uint32_t lastCall = 0;
  uint16_t userState = 0;
  int32_t ext = 0;
  int recordUnits = -1;  // the declared length in units; -1: the record's own length
};

// A record of `length` bytes with `user`'s fields; every other byte gets a pattern of the
// record's own, drawn from the name, so that a byte that is not carried unchanged shows.
Bytes userRecordOf(const UserFields& user, size_t length = userRecord::size);

// A user file of `users`, each record `length` bytes long.
Bytes userFileOf(const std::vector<UserFields>& users, size_t length = userRecord::size);

// `record` with its extension offset set to `offset`.
Bytes withExtOffset(Bytes record, int32_t offset);

// An entry of the user extension file: the slot, the length word and `dataBytes` bytes of a
// pattern drawn from the slot.
Bytes extensionEntry(int16_t slot, int16_t length, size_t dataBytes);

// The parts one after the other.
Bytes joined(const std::vector<Bytes>& parts);

}  // namespace keldran::testing
