// DOS packed dates: their fields, their month, and their age in whole days. A packed date holds
// the year from 1980 in bits 9 to 15, the month in bits 5 to 8 and the day in bits 0 to 4.
#pragma once

#include <cstdint>
#include <optional>

#include "io/clock.h"

namespace keldran {

// The fields of a packed date as stored, even when they name no real day.
struct DateFields {
  int year = 1980;
  int month = 0;
  int day = 0;
};
DateFields dateFields(uint16_t packedDate);

// The year and month bits of a packed date (the date shifted right by 5): one number for each
// month, in calendar order.
inline uint16_t packedMonth(uint16_t packedDate) {
  return static_cast<uint16_t>(packedDate >> 5);
}
// The year and month of a packed month (day 0).
DateFields monthFields(uint16_t packedMonth);

// Days from the 1899-12-30 epoch on the Gregorian calendar; fails with 5 for an invalid date or
// one outside 1753-01-01 to 2078-12-31.
int32_t dayNumber(int year, int month, int day);

// Days from the packed date in the low 16 bits of `packedDate` to `now`: positive in the past,
// 0 today, whatever the time of day. Fails with 5 at its own location (3001) as dayNumber does.
int32_t callAge(const LocalTime& now, uint32_t packedDate);

// Seconds from `from` to `to` on the Gregorian calendar (negative when `to` is earlier), both
// taken as times of the same zone.
int64_t secondsBetween(const LocalTime& from, const LocalTime& to);

// The same age, or nothing for a date that is no valid day.
std::optional<int32_t> callAgeIfValid(const LocalTime& now, uint32_t packedDate);

}  // namespace keldran
