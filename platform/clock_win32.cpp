// The host's clock in local time, from Windows.

#include <windows.h>

#include "platform/platform.h"

namespace keldran {

namespace {

class SystemClock final : public Clock {
 public:
  LocalTime now() override {
    SYSTEMTIME local;
    ::GetLocalTime(&local);
    return LocalTime{local.wYear, local.wMonth,  local.wDay,
                     local.wHour, local.wMinute, local.wSecond};
  }

  // The system time in 100-nanosecond units, as whole seconds.
  int64_t wallSecond() override {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const uint64_t units = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>(units / 10000000);
  }

  // Milliseconds since the system started; the count does not wrap for half a billion years.
  uint64_t monotonicMilliseconds() override { return ::GetTickCount64(); }
};

}  // namespace

std::optional<LocalTime> localTimeOf(int64_t unixSeconds) {
  // A FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
  constexpr int64_t from1601 = 11644473600;
  if (unixSeconds < -from1601) return std::nullopt;
  const auto steps = static_cast<uint64_t>(unixSeconds + from1601) * 10000000;
  FILETIME time{static_cast<DWORD>(steps & 0xFFFFFFFF), static_cast<DWORD>(steps >> 32)};
  SYSTEMTIME universal;
  SYSTEMTIME local;
  if (!::FileTimeToSystemTime(&time, &universal) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    return std::nullopt;
  }
  return LocalTime{local.wYear, local.wMonth,  local.wDay,
                   local.wHour, local.wMinute, local.wSecond};
}

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace keldran
