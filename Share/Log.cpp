/*
 * Formats a type-erased wide record, converts it to UTF-8 and hands it to the 'vttg' spdlog
 * logger. It first checks that the logger exists, is enabled and takes the level.
 */
#include "Share/Log.h"

#include <exception>
#include <string>

#include <fmt/xchar.h>
#include <spdlog/spdlog.h>

#include "Share/VTLogInit.h"
#include "platform/codepage/CodePage.h"

namespace VTLogInit {

// LogLevel is cast straight to spdlog's level, so these asserts keep the two numberings equal.
static_assert(static_cast<int>(LogLevel::Trace) == spdlog::level::trace);
static_assert(static_cast<int>(LogLevel::Debug) == spdlog::level::debug);
static_assert(static_cast<int>(LogLevel::Info) == spdlog::level::info);
static_assert(static_cast<int>(LogLevel::Warn) == spdlog::level::warn);
static_assert(static_cast<int>(LogLevel::Error) == spdlog::level::err);

void WriteFormatted(SourceLoc where, LogLevel level, fmt::basic_string_view<wchar_t> format, WideFormatArgs args) {
  auto& registry = LoggerRegistry::Instance();
  if (!registry.HasLogger(kLoggerIdVttg)) return;
  CVTLog* log = registry.GetLogger(kLoggerIdVttg);
  if (!log || !log->Enabled() || !log->Logger()) return;
  const auto spdLevel = static_cast<spdlog::level::level_enum>(level);
  // The level is checked before formatting, so a filtered record costs no formatting.
  if (!log->Logger()->should_log(spdLevel)) return;
  std::string text;
  // A failure in formatting or in conversion drops the record without logging it.
  try {
    text = platform::codepage::WideToUtf8Bytes(fmt::vformat(format, args));
  } catch (const std::exception&) {
    return;
  }
  log->Logger()->log(spdlog::source_loc{where.file, where.line, where.function}, spdLevel, "{}", text);
}

}  // namespace VTLogInit
