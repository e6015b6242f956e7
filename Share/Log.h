#pragma once
// Writing a record to the system logger ('vttg'): wide format strings with "{}" placeholders,
// formatted with fmt, converted to UTF-8 and handed to spdlog with the source location.
//   LOG_INFO(L"下载完成: {}", fileName);
// Nothing is written when the logger does not exist, is disabled or is set above the level.
//
// Nearly every file logs, so this header keeps to fmt's core: the format string is checked
// against the arguments where the record is written, and the arguments travel type-erased to
// Share/Log.cpp, the one place that formats wide text and talks to spdlog.
#include <fmt/core.h>

namespace VTLogInit {

// spdlog's level numbers.
enum class LogLevel : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

struct SourceLoc {
  const char* file;
  int line;
  const char* function;
};

using WideFormatArgs = fmt::basic_format_args<fmt::buffer_context<wchar_t>>;

// Formats the record and hands it to the system logger, if there is one that takes the level.
void WriteFormatted(SourceLoc where, LogLevel level, fmt::basic_string_view<wchar_t> format, WideFormatArgs args);

template <typename... Args>
void Write(SourceLoc where, LogLevel level, fmt::basic_format_string<wchar_t, fmt::type_identity_t<Args>...> format,
           Args&&... args) {
  WriteFormatted(where, level, format, fmt::make_format_args<fmt::buffer_context<wchar_t>>(args...));
}

}  // namespace VTLogInit

#define SANDPIPER_LOG_AT(level, ...)                                                                    \
  ::VTLogInit::Write(::VTLogInit::SourceLoc{__FILE__, __LINE__, static_cast<const char*>(__func__)}, level, \
                     __VA_ARGS__)
#define LOG_TRACE(...) SANDPIPER_LOG_AT(::VTLogInit::LogLevel::Trace, __VA_ARGS__)
#define LOG_DEBUG(...) SANDPIPER_LOG_AT(::VTLogInit::LogLevel::Debug, __VA_ARGS__)
#define LOG_INFO(...) SANDPIPER_LOG_AT(::VTLogInit::LogLevel::Info, __VA_ARGS__)
#define LOG_WARN(...) SANDPIPER_LOG_AT(::VTLogInit::LogLevel::Warn, __VA_ARGS__)
#define LOG_ERROR(...) SANDPIPER_LOG_AT(::VTLogInit::LogLevel::Error, __VA_ARGS__)
