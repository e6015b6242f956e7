#pragma once
// Writing a record to the system logger ('vttg'): wide format strings with "{}" placeholders,
// formatted with fmt, converted to UTF-8 and handed to spdlog with the source location.
//   LOG_INFO(L"下载完成: {}", fileName);
// Nothing is written when the logger does not exist or is disabled.
#include <fmt/format.h>
#include <fmt/xchar.h>
#include <spdlog/spdlog.h>

#include "Share/VTLogInit.h"
#include "platform/codepage/CodePage.h"

namespace VTLogInit {

template <typename... Args>
void Write(spdlog::source_loc where, spdlog::level::level_enum level, fmt::wformat_string<Args...> format,
           Args&&... args) {
  auto& registry = LoggerRegistry::Instance();
  if (!registry.HasLogger(kLoggerIdVttg)) return;
  CVTLog* log = registry.GetLogger(kLoggerIdVttg);
  if (!log || !log->Enabled() || !log->Logger()) return;
  std::string text;
  try {
    text = platform::codepage::WideToUtf8Bytes(fmt::format(format, std::forward<Args>(args)...));
  } catch (const std::exception&) {
    return;
  }
  log->Logger()->log(where, level, "{}", text);
}

}  // namespace VTLogInit

#define SANDPIPER_LOG_AT(level, ...) \
  ::VTLogInit::Write(spdlog::source_loc{__FILE__, __LINE__, static_cast<const char*>(__func__)}, level, __VA_ARGS__)
#define LOG_TRACE(...) SANDPIPER_LOG_AT(spdlog::level::trace, __VA_ARGS__)
#define LOG_DEBUG(...) SANDPIPER_LOG_AT(spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(...) SANDPIPER_LOG_AT(spdlog::level::info, __VA_ARGS__)
#define LOG_WARN(...) SANDPIPER_LOG_AT(spdlog::level::warn, __VA_ARGS__)
#define LOG_ERROR(...) SANDPIPER_LOG_AT(spdlog::level::err, __VA_ARGS__)
