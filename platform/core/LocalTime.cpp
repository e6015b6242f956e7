/*
 * Converts the program clock's current time into local calendar fields and into whole seconds
 * since the epoch. It uses localtime_r and mktime from the C library, so results follow the
 * process's time-zone setting.
 */
#include "platform/core/LocalTime.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/core/Clock.h"

namespace platform {

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock().SystemNow().time_since_epoch()).count();
  std::int64_t seconds = now / 1000;
  std::int64_t millis = now % 1000;
  // Division truncates toward zero, so a time before the epoch needs a floor correction. For
  // example, -1500 ms first gives -1 s and -500 ms, which is corrected to -2 s and 500 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // On conversion failure the whole structure is zeroed rather than left partly filled.
  if (!::localtime_r(&t, &local)) {
    std::memset(time, 0, sizeof(*time));
    return;
  }
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec);
  time->wMilliseconds = static_cast<WORD>(millis);
}

Time64 Time64Now(Time64* out) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock().SystemNow().time_since_epoch()).count();
  Time64 value = static_cast<Time64>(seconds);
  if (out) *out = value;
  return value;
}

int LocalTime64(std::tm* out, const Time64* time) {
  if (!out) return EINVAL;
  // The output is cleared before any check that can fail, so after EINVAL the caller never reads
  // stale fields. Negative times are refused.
  std::memset(out, 0, sizeof(*out));
  if (!time || *time < 0) return EINVAL;
  std::time_t t = static_cast<std::time_t>(*time);
  if (!::localtime_r(&t, out)) {
    std::memset(out, 0, sizeof(*out));
    return EINVAL;
  }
  return 0;
}

Time64 MakeTime64(std::tm* local) {
  if (!local) return -1;
  // mktime reads the fields as local time, may normalize them in place, and returns -1 when they
  // cannot be represented.
  return static_cast<Time64>(std::mktime(local));
}

}  // namespace platform
