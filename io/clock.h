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
  // The wall clock's whole seconds from an arbitrary start: cheap to read, and it changes
  // whenever now() may give another second.
  virtual int64_t wallSecond() = 0;
  // Milliseconds from an arbitrary start that never goes back, for spacing out work in time.
  virtual uint64_t monotonicMilliseconds() = 0;
};

// The local time of a clock converted once for each second of the wall clock: for work that
// needs the time many times a second, each time exactly the local time of that second.
class LocalTimeEachSecond {
 public:
  explicit LocalTimeEachSecond(Clock& clock) : clock_(clock) {}
  LocalTime now() {
    const int64_t second = clock_.wallSecond();
    if (!converted_ || second != second_) {
      time_ = clock_.now();
      second_ = second;
      converted_ = true;
    }
    return time_;
  }

 private:
  Clock& clock_;
  bool converted_ = false;
  int64_t second_ = 0;
  LocalTime time_;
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
  int64_t wallSecond() override { return host_.wallSecond(); }
  uint64_t monotonicMilliseconds() override { return host_.monotonicMilliseconds(); }

 private:
  Clock& host_;
  int year_;
  int month_;
  int day_;
};

}  // namespace keldran
