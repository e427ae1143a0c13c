// The time of day the run goes by: the local time and a clock that never goes back, behind an
// interface so that the tests can set the time.
#pragma once

#include <cstdint>

namespace keldran {

struct LocalTime {
  int year = 1980;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() = 0;
  // Milliseconds from an arbitrary start that never goes back, for spacing out work in time.
  virtual uint64_t monotonicMilliseconds() = 0;
};

}  // namespace keldran
