#include "run/packed_date.h"

#include <gtest/gtest.h>

#include "io/failure.h"
#include "run/error_text.h"
#include "run/step.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::packedDate;
using testing::TestHost;

TEST(DayNumber, EpochAndLimits) {
  EXPECT_EQ(dayNumber(1899, 12, 30), 0);
  EXPECT_EQ(dayNumber(1900, 1, 1), 2);
  EXPECT_EQ(dayNumber(1753, 1, 1), -53688);
  EXPECT_EQ(dayNumber(2078, 12, 31), 65380);
  EXPECT_EQ(dayNumber(2000, 2, 29), 36585);
}

// The message a failure of callAge shows, or "" when it gives an age.
std::string failureOf(const LocalTime& now, uint32_t packed) {
  try {
    callAge(now, packed);
  } catch (const StepFailure& failure) {
    return errorText('D', failure.errorCode, failure.locationNumber);
  }
  return "";
}

TEST(CallAge, DaysToTodayWhateverTheTimeOfDay) {
  const LocalTime lateAtNight{1996, 3, 1, 23, 59, 59};
  EXPECT_EQ(callAge(lateAtNight, packedDate(1996, 3, 1)), 0);
  EXPECT_EQ(callAge(lateAtNight, packedDate(1996, 2, 29)), 1);  // 1996 is a leap year
  EXPECT_EQ(callAge(lateAtNight, packedDate(1996, 3, 2)), -1);
  EXPECT_EQ(callAge(lateAtNight, packedDate(1995, 3, 1)), 366);
  EXPECT_EQ(callAge({1996, 3, 2, 0, 0, 0}, packedDate(1996, 3, 1)), 1);
}

TEST(CallAge, ValidAndInvalidPackedDates) {
  struct Case {
    uint32_t packed;
    bool valid;
  };
  const Case cases[] = {
      {0x205D, true},   // 29 February 1996
      {0x1E5D, false},  // 29 February 1995
      {0x285D, true},   // 29 February 2000
      {0xC59F, true},   // 31 December 2078
      {0xC621, false},  // 1 January 2079
      {0x0021, true},   // 1 January 1980
      {0x0000, false},  // no date at all
      {0x01A1, false},  // month 13
      {0x0020, false},  // day 0
      {0x009F, false},  // 31 April
  };
  const LocalTime now = TestHost().clock.now();
  for (const Case& c : cases) {
    const std::string failure = failureOf(now, c.packed);
    EXPECT_EQ(failure.empty(), c.valid) << std::hex << c.packed;
    if (!c.valid) {
      EXPECT_EQ(failure, "Program Error #D3001:0005");
    }
  }
}

// The age for a report: nothing for a date that cannot be read, and no failure.
TEST(CallAgeIfValid, NeverFails) {
  const LocalTime now{2026, 12, 22, 12, 0, 0};
  EXPECT_EQ(callAgeIfValid(now, packedDate(2026, 12, 2)), 20);
  EXPECT_EQ(callAgeIfValid(now, 0), std::nullopt);
  EXPECT_EQ(callAgeIfValid(now, 0x1E5D), std::nullopt);  // 29 February 1995
}

}  // namespace
}  // namespace keldran
