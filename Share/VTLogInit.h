#pragma once
// The process-wide logger registry over spdlog. The system logs through one logger, id
// kLoggerIdVttg ('vttg'), a rotating file "VTLog.log" in the folder "logs" beside the executable.
//
// The registry has no lock: it is filled on the UI thread during start-up before other threads
// exist and only read afterwards. Records from several threads are serialised by spdlog.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

namespace spdlog {
class logger;
}

namespace VTLogInit {

// 'vttg' as a four-character code, first character in the most significant byte.
constexpr std::int32_t kLoggerIdVttg = ('v' << 24) | ('t' << 16) | ('t' << 8) | 'g';

constexpr std::uint64_t kRotateBytes = 52428800;  // 50 MiB
constexpr std::size_t kRotateFiles = 10;
inline constexpr const char* kDefaultPattern = "[%Y-%m-%d %H:%M:%S.%e][%l][%s:%#] %v";

enum class LoggerKind : int { Console = 0, Both = 1, File = 2 };

class CVTLog {
 public:
  virtual ~CVTLog();
  virtual void UseTimestampedFile();
  virtual void Init(const std::string& pattern) = 0;

  void SetFileName(const std::wstring& name);
  void SetLevel(int level);

  bool Enabled() const { return enabled_; }
  const std::shared_ptr<spdlog::logger>& Logger() const { return logger_; }
  const std::wstring& FilePath() const { return filePath_; }
  const std::string& LoggerName() const { return loggerName_; }
  std::int64_t FileTime() const { return fileTime_; }

 protected:
  explicit CVTLog(std::wstring directory) : directory_(std::move(directory)) {}
  std::shared_ptr<spdlog::logger> logger_;
  std::int64_t fileTime_ = 0;
  bool enabled_ = false;
  std::string loggerName_;
  std::wstring filePath_;
  std::wstring directory_;
};

class FileLogger final : public CVTLog {
 public:
  explicit FileLogger(std::wstring directory, std::uint64_t rotateBytes = kRotateBytes,
                      std::size_t rotateFiles = kRotateFiles)
      : CVTLog(std::move(directory)), rotateBytes_(rotateBytes), rotateFiles_(rotateFiles) {}
  void Init(const std::string& pattern) override;

 private:
  std::uint64_t rotateBytes_;
  std::size_t rotateFiles_;
};

class ConsoleLogger final : public CVTLog {
 public:
  ConsoleLogger() : CVTLog(L"") {}
  void UseTimestampedFile() override {}
  void Init(const std::string& pattern) override;
};

class MultiLogger final : public CVTLog {
 public:
  explicit MultiLogger(std::wstring directory) : CVTLog(std::move(directory)) {}
  void Init(const std::string& pattern) override;
};

struct LoggerEntry {
  std::wstring directory;
  std::string pattern = kDefaultPattern;
  std::unique_ptr<CVTLog> logger;
  // Rotation limits of a file logger made for this id (the defaults outside tests).
  std::uint64_t rotateBytes = kRotateBytes;
  std::size_t rotateFiles = kRotateFiles;
};

class LoggerRegistry {
 public:
  static LoggerRegistry& Instance();

  bool HasLogger(std::int32_t id) const;
  CVTLog* GetLogger(std::int32_t id) const;
  bool CreateLogger(LoggerKind kind, const std::wstring& fileName, std::int32_t id);
  bool CreateLoggerByName(const std::wstring& kind, const std::wstring& fileName, std::int32_t id);
  void SetLogDirectory(const std::wstring& directory, std::int32_t id);
  void SetPattern(const std::string& pattern, std::int32_t id);
  void SetPattern(const std::wstring& pattern, std::int32_t id);
  // Rotation limits for a file logger created later for the id (tests use small sizes).
  void SetRotation(std::uint64_t bytes, std::size_t files, std::int32_t id);
  void Flush(std::int32_t id);
  bool DeleteLogger(std::int32_t id);
  void DeleteAllLoggers();
  void Shutdown();

  // Read access for tests.
  const LoggerEntry* Entry(std::int32_t id) const;

 private:
  LoggerRegistry() = default;
  LoggerEntry& entryFor(std::int32_t id);
  bool create(LoggerKind kind, const std::wstring& fileName, std::int32_t id, bool forceTrace);
  std::map<std::int32_t, LoggerEntry> entries_;
};

// Creates every missing folder of a path (separators '\' or '/'), under one process-wide mutex.
bool CreateDirectoryChain(const std::wstring& path);

// Companion operations.
bool ReleaseSemaphoreRetry(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
void SplitIntoChunks(const std::wstring& text, std::size_t n, std::list<std::wstring>& out);
void SplitIntoChunks(const std::wstring& text, std::size_t n, std::vector<std::wstring>& out);
bool CanWriteToDirectory(const std::wstring& directory);

}  // namespace VTLogInit
