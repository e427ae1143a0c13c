/*
 * Checks how dates become day numbers and how a packed date becomes an age in days against a set
 * clock. A RunState built on the TestHost carries results between calls to lastCallAge: the error
 * message and the last good age. callAgeIfValid is given the time directly and answers nullopt for
 * a bad date, without touching that state.
 */
#include "run/last_call_age.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::packedDate;
using testing::TestHost;

TEST(DayNumber, EpochAndLimits) {
  // Day 0 is 30 December 1899, so 1 January 1900 is day 2 and earlier dates are negative.
  EXPECT_EQ(dayNumber(1899, 12, 30), 0);
  EXPECT_EQ(dayNumber(1900, 1, 1), 2);
  EXPECT_EQ(dayNumber(1753, 1, 1), -53688);
  EXPECT_EQ(dayNumber(2078, 12, 31), 65380);
  EXPECT_EQ(dayNumber(2000, 2, 29), 36585);
}

TEST(LastCallAge, DaysToTodayWhateverTheTimeOfDay) {
  TestHost t;
  t.clock.set({1996, 3, 1, 23, 59, 59});
  RunState state(t.host());
  EXPECT_EQ(lastCallAge(state, packedDate(1996, 3, 1)), 0);
  EXPECT_EQ(lastCallAge(state, packedDate(1996, 2, 29)), 1);  // 1996 is a leap year
  EXPECT_EQ(lastCallAge(state, packedDate(1996, 3, 2)), -1);
  // The span holds 29 February 1996, hence 366 and not 365.
  EXPECT_EQ(lastCallAge(state, packedDate(1995, 3, 1)), 366);
  // One second after the first clock setting the age goes from 0 to 1, since calendar days count
  // and not elapsed hours.
  t.clock.set({1996, 3, 2, 0, 0, 0});
  EXPECT_EQ(lastCallAge(state, packedDate(1996, 3, 1)), 1);
  EXPECT_TRUE(state.runErrorMessage.empty());
}

TEST(LastCallAge, ValidAndInvalidPackedDates) {
  struct Case {
    uint32_t packed;
    bool valid;
  };
  // The day takes bits 0 to 4, the month bits 5 to 8 and the years since 1980 the bits above:
  // 0x205D is 16 * 512 + 2 * 32 + 29.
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
  for (const Case& c : cases) {
    // A new state for each case keeps one case's error message from being taken for the next
    // one's.
    TestHost t;
    RunState state(t.host());
    lastCallAge(state, c.packed);
    EXPECT_EQ(state.runErrorMessage.empty(), c.valid) << std::hex << c.packed;
    if (!c.valid) {
      EXPECT_EQ(state.runErrorMessage, "Program Error #D3001:0005");
    }
  }
}

TEST(LastCallAge, FailureReturnsTheLastGoodResult) {
  TestHost t;
  t.clock.set({2026, 12, 22, 12, 0, 0});
  RunState state(t.host());
  EXPECT_EQ(lastCallAge(state, 0), 0);  // no success yet: 0
  EXPECT_EQ(lastCallAge(state, packedDate(2026, 12, 12)), 10);
  EXPECT_EQ(lastCallAge(state, 0x1E5D), 10);
  EXPECT_EQ(state.runErrorMessage, "Program Error #D3001:0005");
}

// The age for a report: nothing for a date that cannot be read, and the run's own state stays
// as it was.
TEST(CallAgeIfValid, NeverFailsAndLeavesTheRunAlone) {
  TestHost t;
  t.clock.set({2026, 12, 22, 12, 0, 0});
  RunState state(t.host());
  EXPECT_EQ(lastCallAge(state, packedDate(2026, 12, 12)), 10);
  EXPECT_EQ(callAgeIfValid(t.clock.now(), packedDate(2026, 12, 2)), 20);
  EXPECT_EQ(callAgeIfValid(t.clock.now(), 0), std::nullopt);
  EXPECT_EQ(callAgeIfValid(t.clock.now(), 0x1E5D), std::nullopt);  // 29 February 1995
  EXPECT_EQ(state.runErrorMessage, "");
  // Had callAgeIfValid stored its 20, this failing call would return 20.
  EXPECT_EQ(lastCallAge(state, 0x1E5D), 10) << "the last good result is still the rules' one";
}

}  // namespace
}  // namespace keldran
