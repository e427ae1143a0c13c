// The age in whole days of a DOS packed date.
#pragma once

#include <cstdint>
#include <optional>

#include "io/clock.h"

namespace keldran {

// Days from the 1899-12-30 epoch on the Gregorian calendar; fails with 5 for an invalid date or
// one outside 1753-01-01 to 2078-12-31.
int32_t dayNumber(int year, int month, int day);

// Days from the packed date in the low 16 bits of `packedDate` to `now`: positive in the past,
// 0 today, whatever the time of day. Fails with 5 at its own location (3001) as dayNumber does.
int32_t callAge(const LocalTime& now, uint32_t packedDate);

// The same age, or nothing for a date that is no valid day.
std::optional<int32_t> callAgeIfValid(const LocalTime& now, uint32_t packedDate);

}  // namespace keldran
