/*
 * Splits DOS packed dates into fields and turns calendar dates into day counts, whose differences
 * give ages and intervals. Both rest on the one count in civilDays. Only dayNumber checks ranges,
 * so callAge checks the stored date but takes the clock's date as it is.
 */
#include "run/packed_date.h"

#include "io/failure.h"

namespace keldran {

namespace {

bool isLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int monthLength(int year, int month) {
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// Days from 1 March of year 0 of the proleptic Gregorian calendar to the given date.
int64_t civilDays(int64_t year, int month, int day) {
  // January and February count as months 10 and 11 of the year before, which puts a leap day last,
  // where it shifts no later month.
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  // The integer division yields the month lengths from March on: 1 April gives (153 * 1 + 2) / 5 =
  // 31.
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra;
}

int64_t daysFromEpoch(int year, int month, int day) {
  return civilDays(year, month, day) - civilDays(1899, 12, 30);
}

}  // namespace

DateFields dateFields(uint16_t packedDate) {
  return {1980 + ((packedDate >> 9) & 0x7F), (packedDate >> 5) & 0xF, packedDate & 0x1F};
}

DateFields monthFields(uint16_t packedMonth) {
  return dateFields(static_cast<uint16_t>(packedMonth << 5));
}

int32_t dayNumber(int year, int month, int day) {
  // The month is tested before monthLength indexes its table with it. Packed years 2079 to 2107
  // fail here.
  if (year < 1753 || year > 2078 || month < 1 || month > 12 || day < 1 ||
      day > monthLength(year, month)) {
    fail(code::invalidArgument);
  }
  return static_cast<int32_t>(daysFromEpoch(year, month, day));
}

int32_t callAge(const LocalTime& now, uint32_t packedDate) {
  LocationScope here{Location::callAge};
  const DateFields date = dateFields(static_cast<uint16_t>(packedDate));
  int32_t stored = dayNumber(date.year, date.month, date.day);
  // The stored date has no time of day, so the fraction of today never changes the result.
  int64_t today = daysFromEpoch(now.year, now.month, now.day);
  return static_cast<int32_t>(today - stored);
}

int64_t secondsBetween(const LocalTime& from, const LocalTime& to) {
  const auto seconds = [](const LocalTime& time) {
    return daysFromEpoch(time.year, time.month, time.day) * 86400 + time.hour * 3600 +
           time.minute * 60 + time.second;
  };
  return seconds(to) - seconds(from);
}

// A packed date of 0 has month 0, so it gives nothing.
std::optional<int32_t> callAgeIfValid(const LocalTime& now, uint32_t packedDate) {
  try {
    return callAge(now, packedDate);
  } catch (const StepFailure&) {
    return std::nullopt;
  }
}

}  // namespace keldran
