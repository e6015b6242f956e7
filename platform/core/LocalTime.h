#pragma once
// Calendar time and local time, read through the process clock (platform/core/Clock.h) so that
// tests can fix "now". Local time follows the host's time zone.
#include <cstdint>
#include <ctime>

#include "platform/core/WinTypes.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

namespace platform {

// Seconds since 1970-01-01 UTC, 64-bit (the C runtime's calendar time).
using Time64 = std::int64_t;

// The current local date and time with milliseconds.
void GetLocalTime(SYSTEMTIME* time);

// The current calendar time; stored in *out as well when out is not null.
Time64 Time64Now(Time64* out = nullptr);

// The local broken-down form of a calendar time: 0 on success, an errno value otherwise (a null
// argument or a time the C runtime cannot represent gives EINVAL, and *out is zero-filled).
int LocalTime64(std::tm* out, const Time64* time);

// The calendar time of a local broken-down time (normalising its fields); -1 when it cannot be
// represented.
Time64 MakeTime64(std::tm* local);

}  // namespace platform
