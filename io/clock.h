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

// The clock of a preview that judges as of another day: that day, at the time of day and with
// the monotonic reading of `host`.
class DayClock final : public Clock {
 public:
  DayClock(Clock& host, int year, int month, int day)
      : host_(host), year_(year), month_(month), day_(day) {}
  LocalTime now() override {
    LocalTime time = host_.now();
    time.year = year_;
    time.month = month_;
    time.day = day_;
    return time;
  }
  uint64_t monotonicMilliseconds() override { return host_.monotonicMilliseconds(); }

 private:
  Clock& host_;
  int year_;
  int month_;
  int day_;
};

}  // namespace keldran
