/*
 * Builds date, time and duration texts from the platform clock and its local-time conversion.
 * Current-time texts come either from SYSTEMTIME fields filled into a caller's printf format and
 * capped by limited, or from wcsftime through formatTm. Calendar values convert to and from
 * broken-down local time through the platform's 64-bit time helpers. Durations are split
 * arithmetically into hours, minutes, seconds and milliseconds, and the narrow forms are converted
 * through WideByte2Acsi.
 */
#include "Utility/TimeText.h"

#include <cwchar>

#include "Utility/Format.h"
#include "Utility/TextConvert.h"
#include "platform/core/MessageBox.h"

namespace {

// 259 characters, the longest text that fits a MAX_PATH buffer together with its terminator.
constexpr std::size_t kTextLimit = MAX_PATH - 1;

std::wstring limited(std::wstring text) {
  if (text.size() > kTextLimit) text.resize(kTextLimit);
  return text;
}

// wcsftime into a buffer of 260 characters; empty when the text does not fit.
std::wstring formatTm(const wchar_t* format, const std::tm& local) {
  wchar_t buffer[MAX_PATH] = {};
  // wcsftime returns 0 when the result and its NUL do not fit in MAX_PATH characters, so the text
  // is then empty.
  std::size_t n = std::wcsftime(buffer, MAX_PATH, format, &local);
  return std::wstring(buffer, n);
}

}  // namespace

std::wstring GetLocalTimeString(const wchar_t* format) {
  SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  return limited(FormatWString(format, static_cast<int>(now.wYear), static_cast<int>(now.wMonth),
                               static_cast<int>(now.wDay), static_cast<int>(now.wHour),
                               static_cast<int>(now.wMinute), static_cast<int>(now.wSecond),
                               static_cast<int>(now.wMilliseconds)));
}

std::wstring GetDateTime() {
  platform::Time64 now = platform::Time64Now();
  std::tm local{};
  // A nonzero result from LocalTime64 is an error code; the fixed error text is returned instead
  // of a time.
  if (platform::LocalTime64(&local, &now) != 0) return L"Error,GetDateTime";
  return formatTm(L"%Y%m%d#%H-%M-%S", local);
}

bool GetLocalTimeValue(platform::Time64& value, bool showError) {
  platform::Time64 now = platform::Time64Now();
  std::tm local{};
  int error = platform::LocalTime64(&local, &now);
  if (error != 0) {
    if (showError)
      MessageBoxFormat(nullptr, L"ErrorCode:%u", L"GetLocalTimeValue", MB_SYSTEMMODAL, static_cast<std::int32_t>(error));
    return false;
  }
  // value is written only on success, so a failed call leaves the caller's value untouched.
  value = now;
  return true;
}

bool TimeToLocalTm(platform::Time64 value, std::tm& local) { return platform::LocalTime64(&local, &value) == 0; }

platform::Time64 MakeTimeValue(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  // tm_mon counts from 0 and tm_year from 1900; a month of 0 or below is taken as January.
  local.tm_mon = month > 0 ? month - 1 : 0;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_wday = 0;
  local.tm_yday = 0;
  local.tm_isdst = 0;
  return platform::MakeTime64(&local);
}

std::wstring FormatTimeValue(platform::Time64 value) {
  std::tm local{};
  if (!TimeToLocalTm(value, local)) return {};
  return FormatLocalTm(local);
}

std::wstring FormatLocalTm(const std::tm& local) { return formatTm(L"%Y-%m-%d#%H-%M-%S", local); }

std::wstring FormatDuration(std::uint32_t milliseconds) {
  // Example: 3723004 ms gives 1 hour, rest 123004, 2 minutes, rest 3004, then 3 seconds and 4 ms,
  // so "01-02-03.004". The largest uint32 value gives 1193 hours.
  std::uint32_t hours = milliseconds / 3600000u;
  std::uint32_t rest = milliseconds % 3600000u;
  std::uint32_t minutes = rest / 60000u;
  rest %= 60000u;
  std::uint32_t seconds = rest / 1000u;
  std::uint32_t millis = milliseconds % 1000u;
  return FormatWString(L"%.2d-%.2d-%.2d.%.3d", static_cast<int>(hours), static_cast<int>(minutes),
                       static_cast<int>(seconds), static_cast<int>(millis));
}

std::wstring FormatElapsed(std::uint32_t first, std::uint32_t second) {
  // Subtracting the smaller value from the larger keeps the unsigned difference from wrapping.
  return FormatDuration(first > second ? first - second : second - first);
}

std::string FormatDurationA(std::uint32_t milliseconds) { return WideByte2Acsi(FormatDuration(milliseconds)); }

std::string FormatElapsedA(std::uint32_t first, std::uint32_t second) {
  return WideByte2Acsi(FormatElapsed(first, second));
}
