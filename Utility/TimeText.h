#pragma once
// Date, time and duration texts. Times are read through the process clock; local time follows
// the host's time zone. Texts are limited to 259 characters.
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/core/LocalTime.h"

// The current local time filled into a printf format as seven integers: year, month, day, hour,
// minute, second, milliseconds (e.g. "%.4d%.2d%.2d#%.2d-%.2d-%.2d.%.3d").
std::wstring GetLocalTimeString(const wchar_t* format);
// The current local time as "%Y%m%d#%H-%M-%S"; "Error,GetDateTime" when it cannot be computed.
std::wstring GetDateTime();
// Stores the current calendar time when it converts to local time; otherwise false, after a
// system-modal box "ErrorCode:<n>" captioned "GetLocalTimeValue" when showError is set.
bool GetLocalTimeValue(platform::Time64& value, bool showError);
// The local broken-down form of a calendar time; false when it cannot be converted.
bool TimeToLocalTm(platform::Time64 value, std::tm& local);
// The calendar time of a local date and time (month 1-12; 0 is taken as January).
platform::Time64 MakeTimeValue(int year, int month, int day, int hour, int minute, int second);
// The local time of a value as "%Y-%m-%d#%H-%M-%S"; empty when it cannot be converted.
std::wstring FormatTimeValue(platform::Time64 value);
std::wstring FormatLocalTm(const std::tm& local);
// "hh-mm-ss.mmm"; hours are not wrapped at 24.
std::wstring FormatDuration(std::uint32_t milliseconds);
// FormatDuration of the distance between two tick counts, in either order.
std::wstring FormatElapsed(std::uint32_t first, std::uint32_t second);
std::string FormatDurationA(std::uint32_t milliseconds);
std::string FormatElapsedA(std::uint32_t first, std::uint32_t second);
