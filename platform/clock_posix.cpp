// The host's clock in local time.

#include <time.h>

#include <algorithm>

#include "platform/platform.h"

namespace keldran {

namespace {

class SystemClock final : public Clock {
 public:
  // A time that cannot be converted gives a default LocalTime, so the caller sees no failure.
  LocalTime now() override { return localTimeOf(::time(nullptr)).value_or(LocalTime{}); }

  int64_t wallSecond() override { return static_cast<int64_t>(::time(nullptr)); }

  uint64_t monotonicMilliseconds() override {
    struct timespec reading;
    if (::clock_gettime(CLOCK_MONOTONIC, &reading) != 0) return 0;
    // Both parts are cut down to whole milliseconds: 5 s and 1,999,999 ns give 5001.
    return static_cast<uint64_t>(reading.tv_sec) * 1000 +
           static_cast<uint64_t>(reading.tv_nsec) / 1000000;
  }
};

}  // namespace

std::optional<LocalTime> localTimeOf(int64_t unixSeconds) {
  const auto seconds = static_cast<time_t>(unixSeconds);
  struct tm local;
  // The result goes into this call's own struct, not the static buffer that localtime shares
  // between callers.
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  // A leap second shows as 60; the program's times stop at 59.
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     std::min(local.tm_sec, 59)};
}

Clock& systemClock() {
  // Built on the first call and kept until the program ends.
  static SystemClock clock;
  return clock;
}

}  // namespace keldran
