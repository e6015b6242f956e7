#include "Share/VTLogInit.h"

#include <ctime>
#include <mutex>
#include <random>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "Share/LogFileSink.h"
#include "Utility/Format.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/LocalTime.h"
#include "platform/core/LogSink.h"
#include "platform/core/Sync.h"
#include "platform/fs/FileApi.h"

namespace VTLogInit {

namespace {

// Ten characters from A-Z0-9. The generator is seeded once per process from the system's
// random source: re-seeding from the clock at every call gave two loggers made in the same
// second the same name, and spdlog then refused the second one.
std::string randomSuffix() {
  static std::mutex m;
  static std::mt19937 gen{std::random_device{}()};
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::lock_guard lock(m);
  std::string s;
  for (int i = 0; i < 10; ++i) s.push_back(kChars[gen() % 36]);
  return s;
}

}  // namespace

bool CreateDirectoryChain(const std::wstring& path) {
  static std::mutex m;
  std::lock_guard lock(m);
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != L'\\' && path[i] != L'/') continue;
    std::wstring prefix = path.substr(0, i);
    if (prefix.empty() || (prefix.size() == 2 && prefix[1] == L':')) continue;
    if (!platform::PathFileExistsW(prefix.c_str())) platform::CreateDirectoryW(prefix.c_str(), nullptr);
  }
  if (!path.empty() && !platform::PathFileExistsW(path.c_str())) platform::CreateDirectoryW(path.c_str(), nullptr);
  return !path.empty() && platform::PathFileExistsW(path.c_str());
}

CVTLog::~CVTLog() {
  // Removing every logger from spdlog's name registry (and its default logger) lets a logger of
  // the same name be made again later.
  spdlog::drop_all();
  enabled_ = false;
  logger_.reset();
}

void CVTLog::UseTimestampedFile() {
  platform::Time64 t = platform::Time64Now();
  std::tm local{};
  platform::LocalTime64(&local, &t);
  wchar_t name[64];
  std::wcsftime(name, 64, L"%Y-%m-%d_%H-%M-%S.log", &local);
  CreateDirectoryChain(directory_);
  filePath_ = directory_ + name;
  fileTime_ = static_cast<std::int64_t>(t);
}

void CVTLog::SetFileName(const std::wstring& name) {
  CreateDirectoryChain(directory_);
  filePath_ = directory_ + name;
}

void CVTLog::SetLevel(int level) {
  if (logger_ && level >= 0 && level <= 6) logger_->set_level(static_cast<spdlog::level::level_enum>(level));
}

void FileLogger::Init(const std::string& pattern) {
  try {
    loggerName_ = "rotat_logger_" + randomSuffix();
    auto sink = std::make_shared<LogFileSink>(filePath_, false, rotateBytes_, rotateFiles_);
    logger_ = std::make_shared<spdlog::logger>(loggerName_, std::move(sink));
    spdlog::register_logger(logger_);
    logger_->set_pattern(pattern, spdlog::pattern_time_type::local);
    logger_->set_level(spdlog::level::trace);
    enabled_ = true;
    spdlog::flush_on(spdlog::level::trace);
    logger_->flush_on(spdlog::level::trace);
  } catch (const spdlog::spdlog_ex&) {
    logger_.reset();
    enabled_ = false;
  }
}

void ConsoleLogger::Init(const std::string& pattern) {
  try {
    loggerName_ = "console_" + randomSuffix();
    logger_ = spdlog::stdout_color_mt(loggerName_, spdlog::color_mode::automatic);
    logger_->set_pattern(pattern, spdlog::pattern_time_type::local);
    enabled_ = true;
  } catch (const spdlog::spdlog_ex&) {
    logger_.reset();
    enabled_ = false;
  }
}

void MultiLogger::Init(const std::string& pattern) {
  try {
    auto fileSink = std::make_shared<LogFileSink>(filePath_, true);
    auto consoleSink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    for (spdlog::sink_ptr s : {spdlog::sink_ptr(fileSink), spdlog::sink_ptr(consoleSink)}) {
      s->set_level(spdlog::level::trace);
      s->set_pattern(pattern);
    }
    loggerName_ = "multi_" + randomSuffix();
    logger_ = std::make_shared<spdlog::logger>(loggerName_, spdlog::sinks_init_list{consoleSink, fileSink});
    enabled_ = true;
    spdlog::flush_on(spdlog::level::trace);
  } catch (const spdlog::spdlog_ex&) {
    logger_.reset();
    enabled_ = false;
  }
}

namespace {

static_assert(static_cast<int>(platform::log::Level::Trace) == spdlog::level::trace);
static_assert(static_cast<int>(platform::log::Level::Debug) == spdlog::level::debug);
static_assert(static_cast<int>(platform::log::Level::Info) == spdlog::level::info);
static_assert(static_cast<int>(platform::log::Level::Warn) == spdlog::level::warn);
static_assert(static_cast<int>(platform::log::Level::Error) == spdlog::level::err);

// Records of the code below the logger (platform/core/LogSink.h) go to the system logger as
// Share/Log.h's records do.
void writeLowerRecord(const platform::log::Record& record) {
  auto& registry = LoggerRegistry::Instance();
  CVTLog* log = registry.HasLogger(kLoggerIdVttg) ? registry.GetLogger(kLoggerIdVttg) : nullptr;
  if (!log || !log->Enabled() || !log->Logger()) return;
  log->Logger()->log(spdlog::source_loc{record.file, record.line, record.function},
                     static_cast<spdlog::level::level_enum>(record.level), "{}",
                     platform::codepage::WideToUtf8Bytes(record.text));
}

}  // namespace

LoggerRegistry& LoggerRegistry::Instance() {
  static LoggerRegistry* r = new LoggerRegistry;
  return *r;
}

bool LoggerRegistry::HasLogger(std::int32_t id) const {
  auto it = entries_.find(id);
  return it != entries_.end() && it->second.logger != nullptr;
}

CVTLog* LoggerRegistry::GetLogger(std::int32_t id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second.logger.get();
}

const LoggerEntry* LoggerRegistry::Entry(std::int32_t id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

LoggerEntry& LoggerRegistry::entryFor(std::int32_t id) { return entries_[id]; }

bool LoggerRegistry::create(LoggerKind kind, const std::wstring& fileName, std::int32_t id, bool forceTrace) {
  LoggerEntry& e = entryFor(id);
  if (e.logger) return true;
  std::unique_ptr<CVTLog> log;
  switch (kind) {
    case LoggerKind::Console:
      log = std::make_unique<ConsoleLogger>();
      log->Init(e.pattern);
      if (forceTrace) log->SetLevel(0);
      break;
    case LoggerKind::Both:
      log = std::make_unique<MultiLogger>(e.directory);
      log->UseTimestampedFile();
      log->Init(e.pattern);
      if (forceTrace) log->SetLevel(0);
      break;
    case LoggerKind::File:
      log = std::make_unique<FileLogger>(e.directory, e.rotateBytes, e.rotateFiles);
      log->SetFileName(fileName);
      log->Init(e.pattern);
      break;
    default:
      return false;
  }
  e.logger = std::move(log);
  if (id == kLoggerIdVttg) platform::log::SetSink(&writeLowerRecord);
  return true;
}

bool LoggerRegistry::CreateLogger(LoggerKind kind, const std::wstring& fileName, std::int32_t id) {
  return create(kind, fileName, id, true);
}

bool LoggerRegistry::CreateLoggerByName(const std::wstring& kind, const std::wstring& fileName, std::int32_t id) {
  LoggerKind k;
  if (kind == L"console") k = LoggerKind::Console;
  else if (kind == L"file") k = LoggerKind::File;
  else if (kind == L"both") k = LoggerKind::Both;
  else return false;
  return create(k, fileName, id, false);
}

void LoggerRegistry::SetLogDirectory(const std::wstring& directory, std::int32_t id) {
  LoggerEntry& e = entryFor(id);
  e.directory = directory;
  if (!e.directory.empty() && e.directory.back() != L'\\') e.directory.push_back(L'\\');
}

void LoggerRegistry::SetPattern(const std::string& pattern, std::int32_t id) { entryFor(id).pattern = pattern; }

void LoggerRegistry::SetPattern(const std::wstring& pattern, std::int32_t id) {
  SetPattern(platform::codepage::WideToUtf8Bytes(pattern), id);
}

void LoggerRegistry::SetRotation(std::uint64_t bytes, std::size_t files, std::int32_t id) {
  LoggerEntry& e = entryFor(id);
  e.rotateBytes = bytes;
  e.rotateFiles = files;
}

void LoggerRegistry::Flush(std::int32_t id) {
  if (id == 0) {
    for (auto& [_, e] : entries_)
      if (e.logger && e.logger->Logger()) e.logger->Logger()->flush();
    return;
  }
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second.logger && it->second.logger->Logger()) it->second.logger->Logger()->flush();
}

bool LoggerRegistry::DeleteLogger(std::int32_t id) {
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second.logger) return false;
  it->second.logger.reset();
  return true;
}

void LoggerRegistry::DeleteAllLoggers() {
  for (auto& [_, e] : entries_) e.logger.reset();
}

void LoggerRegistry::Shutdown() {
  for (auto& [id, e] : entries_) {
    if (!e.logger) continue;
    Flush(id);
    e.logger.reset();
  }
  entries_.clear();
}

bool ReleaseSemaphoreRetry(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  if (!semaphore) return false;
  for (;;) {
    if (platform::ReleaseSemaphore(semaphore, releaseCount, previousCount)) return true;
    if (platform::GetLastError() != ERROR_TOO_MANY_POSTS) return false;
    platform::Sleep(20);
  }
}

namespace {
template <typename List>
void chunks(const std::wstring& text, std::size_t n, List& out) {
  if (n == 0) return;
  if (text.size() < n) {
    out.push_back(text);
    return;
  }
  std::size_t whole = text.size() / n;
  for (std::size_t i = 0; i < whole; ++i) out.push_back(text.substr(i * n, n));
  if (text.size() % n) out.push_back(text.substr(whole * n));
}
}  // namespace

void SplitIntoChunks(const std::wstring& text, std::size_t n, std::list<std::wstring>& out) { chunks(text, n, out); }
void SplitIntoChunks(const std::wstring& text, std::size_t n, std::vector<std::wstring>& out) { chunks(text, n, out); }

bool CanWriteToDirectory(const std::wstring& directory) {
  if (directory.empty()) return false;
  std::wstring dir = directory;
  for (auto& c : dir)
    if (c == L'/') c = L'\\';
  if (dir.back() != L'\\') dir.push_back(L'\\');
  if (!platform::PathIsDirectoryW(dir.c_str())) return false;
  std::wstring candidate;
  bool created = false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    SYSTEMTIME lt{};
    platform::GetLocalTime(&lt);
    std::wstring stamp = FormatWString(L"%.4d%.2d%.2d#%.2d-%.2d-%.2d.%.3d", lt.wYear, lt.wMonth, lt.wDay, lt.wHour,
                                       lt.wMinute, lt.wSecond, lt.wMilliseconds);
    candidate = FormatWString(L"%s%s.txt", dir.c_str(), stamp.c_str());
    if (candidate.size() >= 260) return false;
    HANDLE h = platform::CreateFileW(candidate.c_str(), GENERIC_ALL, FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      platform::CloseHandle(h);
      created = true;
      break;
    }
  }
  if (!created) return false;
  DWORD attrs = platform::GetFileAttributesW(candidate.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_SYSTEM))
    return false;
  return platform::DeleteFileW(candidate.c_str()) != 0;
}

}  // namespace VTLogInit
