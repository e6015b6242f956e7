/*
 * Drives the process-wide LoggerRegistry through its life: per-id directories, patterns and
 * rotation, creating loggers by kind or by name, writing through the LOG_ macros, flushing,
 * deleting and shutting down. Each test runs on a fresh TempMachine, so the log files land under
 * its C drive, and TearDown shuts the registry down so that no entry carries over to the next
 * test. The last tests cover helpers used alongside the registry: chunk splitting, a directory
 * write probe, and a semaphore release that waits on the platform clock.
 */
#include "Share/VTLogInit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <spdlog/logger.h>

#include "Share/Log.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityProcess.h"
#include "platform/core/Sync.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace VTLogInit;

namespace {
// Ids used only by these tests; the registry is process-wide, so each test cleans up.
constexpr std::int32_t kA = 'tsta';
constexpr std::int32_t kB = 'tstb';

class LoggerRegistryTest : public ::testing::Test {
 protected:
  // Shutdown removes every entry, not just the loggers, as FlushAndDeleteRules shows.
  void TearDown() override { LoggerRegistry::Instance().Shutdown(); }
  sandpiper::test::TempMachine machine;
  LoggerRegistry& reg = LoggerRegistry::Instance();
};

}  // namespace

// Another create on an id that already has a logger returns true but keeps the first logger.
TEST_F(LoggerRegistryTest, SecondCreateKeepsTheFirstLogger) {
  reg.SetLogDirectory(L"C:\\logs", kA);
  ASSERT_TRUE(reg.CreateLogger(LoggerKind::File, L"a.log", kA));
  CVTLog* first = reg.GetLogger(kA);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Enabled());
  EXPECT_TRUE(reg.CreateLogger(LoggerKind::Console, L"b.log", kA));
  EXPECT_EQ(reg.GetLogger(kA), first);
  EXPECT_TRUE(reg.CreateLoggerByName(L"both", L"c.log", kA));
  EXPECT_EQ(reg.GetLogger(kA), first);
}

TEST_F(LoggerRegistryTest, UnknownKindFailsAndLeavesNoLogger) {
  // An unnamed kind, and the name "rotating", both fail and leave no logger behind.
  EXPECT_FALSE(reg.CreateLogger(static_cast<LoggerKind>(3), L"x.log", kB));
  EXPECT_FALSE(reg.HasLogger(kB));
  EXPECT_EQ(reg.GetLogger(kB), nullptr);
  EXPECT_FALSE(reg.CreateLoggerByName(L"rotating", L"x.log", kB));
  EXPECT_FALSE(reg.HasLogger(kB));
  EXPECT_EQ(reg.GetLogger('none'), nullptr);
  EXPECT_EQ(reg.Entry('none'), nullptr);  // GetLogger never adds an entry
}

TEST_F(LoggerRegistryTest, DirectoryGetsATrailingBackslash) {
  // A backslash is added only when the directory is not empty and does not already end in one.
  reg.SetLogDirectory(L"C:\\a\\logs", kA);
  EXPECT_EQ(reg.Entry(kA)->directory, L"C:\\a\\logs\\");
  reg.SetLogDirectory(L"C:\\b\\", kA);
  EXPECT_EQ(reg.Entry(kA)->directory, L"C:\\b\\");
  reg.SetLogDirectory(L"", kA);
  EXPECT_EQ(reg.Entry(kA)->directory, L"");
  // Setting only a pattern for kB still creates its entry, with an empty directory.
  reg.SetPattern(L"%v", kB);
  EXPECT_EQ(reg.Entry(kB)->pattern, "%v");
  EXPECT_EQ(reg.Entry(kB)->directory, L"");
}

TEST_F(LoggerRegistryTest, FileLoggerCreatesTheFolderChainAndWritesUtf8Records) {
  reg.SetLogDirectory(L"C:\\Program Files\\Sandpiper\\logs", kLoggerIdVttg);
  ASSERT_TRUE(reg.CreateLogger(LoggerKind::File, L"VTLog.log", kLoggerIdVttg));
  ASSERT_TRUE(reg.GetLogger(kLoggerIdVttg)->Enabled());
  // The LOG_ macros write to the logger under kLoggerIdVttg, and the record carries the source
  // file and line.
  LOG_INFO(L"下载完成: {} ({} 字节)", std::wstring(L"win10.iso"), 42);
  LOG_TRACE(L"trace line");
  auto file = machine.DriveC() / "Program Files" / "Sandpiper" / "logs" / "VTLog.log";
  ASSERT_TRUE(std::filesystem::exists(file));
  std::string text = sandpiper::test::ReadFileBytes(file);  // flushed after every record, no Flush needed
  EXPECT_NE(text.find("][info][VTLogInit_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find(WideToUtf8(L"下载完成: win10.iso (42 字节)")), std::string::npos) << text;
  EXPECT_NE(text.find("[trace]"), std::string::npos);
  // "[YYYY-MM-DD HH:MM:SS.mmm][" at the start of the line.
  ASSERT_GE(text.size(), 25u);
  EXPECT_EQ(text[0], '[');
  EXPECT_EQ(text[11], ' ');
  EXPECT_EQ(text[20], '.');
  EXPECT_EQ(text[24], ']');
}

TEST_F(LoggerRegistryTest, RecordsOfTheCoreUtilitiesReachTheSystemLog) {
  // The core utilities sit below the logger and write through the platform's log sink.
  reg.SetLogDirectory(L"C:\\logs", kLoggerIdVttg);
  ASSERT_TRUE(reg.CreateLogger(LoggerKind::File, L"VTLog.log", kLoggerIdVttg));
  // The file is missing, so the call fails, and its error record lands in the same VTLog.log.
  EXPECT_FALSE(Utility::SetFileOnlyAdminSecurity(L"C:\\missing.dat"));
  const std::string text = sandpiper::test::ReadFileBytes(machine.DriveC() / "logs" / "VTLog.log");
  EXPECT_NE(text.find("][error][UtilityProcess.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("] SetFileSecurity Error 2\n"), std::string::npos) << text;
}

TEST_F(LoggerRegistryTest, RotatesAtTheLimitKeepingNumberedFiles) {
  reg.SetLogDirectory(L"C:\\rot", kLoggerIdVttg);
  // Files of at most 2048 bytes, with up to three numbered older files kept.
  reg.SetRotation(2048, 3, kLoggerIdVttg);
  ASSERT_TRUE(reg.CreateLogger(LoggerKind::File, L"VTLog.log", kLoggerIdVttg));
  std::wstring line(200, L'x');
  // 100 records of over 200 bytes each far exceed 4 x 2048, so the oldest files must be dropped.
  for (int i = 0; i < 100; ++i) LOG_INFO(L"{} {}", i, line);
  auto dir = machine.DriveC() / "rot";
  EXPECT_TRUE(std::filesystem::exists(dir / "VTLog.log"));
  EXPECT_TRUE(std::filesystem::exists(dir / "VTLog.1.log"));
  EXPECT_TRUE(std::filesystem::exists(dir / "VTLog.3.log"));
  EXPECT_FALSE(std::filesystem::exists(dir / "VTLog.4.log"));
  for (auto& e : std::filesystem::directory_iterator(dir)) EXPECT_LE(std::filesystem::file_size(e), 2048u);
  // The newest record is in the current file, older ones moved up.
  EXPECT_NE(sandpiper::test::ReadFileBytes(dir / "VTLog.log").find(" 99 "), std::string::npos);
}

TEST_F(LoggerRegistryTest, ByNameConsoleDropsTraceWhileCreateLoggerKeepsIt) {
  ASSERT_TRUE(reg.CreateLoggerByName(L"console", L"", kA));
  // A logger made by name with "console" filters out trace, while CreateLogger with Console leaves
  // trace on.
  EXPECT_FALSE(reg.GetLogger(kA)->Logger()->should_log(spdlog::level::trace));
  EXPECT_TRUE(reg.GetLogger(kA)->Logger()->should_log(spdlog::level::info));
  ASSERT_TRUE(reg.CreateLogger(LoggerKind::Console, L"", kB));
  EXPECT_TRUE(reg.GetLogger(kB)->Logger()->should_log(spdlog::level::trace));
}

TEST_F(LoggerRegistryTest, TwoLoggersMadeInTheSameSecondBothWork) {
  ASSERT_TRUE(reg.CreateLogger(LoggerKind::Console, L"", kA));
  ASSERT_TRUE(reg.CreateLogger(LoggerKind::Console, L"", kB));
  EXPECT_TRUE(reg.GetLogger(kA)->Enabled());
  EXPECT_TRUE(reg.GetLogger(kB)->Enabled());
  EXPECT_NE(reg.GetLogger(kA)->LoggerName(), reg.GetLogger(kB)->LoggerName());
  EXPECT_EQ(reg.GetLogger(kA)->LoggerName().rfind("console_", 0), 0u);
  // "console_" plus ten more characters, and the two names differ even when made in the same
  // second.
  EXPECT_EQ(reg.GetLogger(kA)->LoggerName().size(), 8u + 10u);
}

TEST_F(LoggerRegistryTest, BothWritesATimestampedFile) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  reg.SetLogDirectory(L"C:\\multi", kA);
  // Kind Both ignores the given file name and names its file inside the directory; FileTime is
  // checked to be non-zero.
  ASSERT_TRUE(reg.CreateLogger(LoggerKind::Both, L"ignored.log", kA));
  CVTLog* log = reg.GetLogger(kA);
  ASSERT_TRUE(log->Enabled());
  EXPECT_NE(log->FileTime(), 0);
  EXPECT_EQ(log->FilePath().rfind(L"C:\\multi\\", 0), 0u);
  EXPECT_EQ(log->FilePath().substr(log->FilePath().size() - 4), L".log");
  log->Logger()->info("hello");
  reg.Flush(kA);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(machine.DriveC() / "multi")) {
    ++files;
    EXPECT_NE(sandpiper::test::ReadFileBytes(e.path()).find("hello"), std::string::npos);
  }
  EXPECT_EQ(files, 1);
}

TEST_F(LoggerRegistryTest, FlushAndDeleteRules) {
  // Flush on 0 or on an id with no entry must not fail.
  reg.Flush(0);
  reg.Flush('none');
  EXPECT_FALSE(reg.DeleteLogger(kA));
  ASSERT_TRUE(reg.CreateLogger(LoggerKind::Console, L"", kA));
  // Deleting removes the logger but keeps the entry; only Shutdown removes entries.
  EXPECT_TRUE(reg.DeleteLogger(kA));
  EXPECT_FALSE(reg.HasLogger(kA));
  EXPECT_NE(reg.Entry(kA), nullptr);  // the entry stays
  ASSERT_TRUE(reg.CreateLogger(LoggerKind::Console, L"", kA));
  reg.Shutdown();
  EXPECT_EQ(reg.Entry(kA), nullptr);
}

TEST_F(LoggerRegistryTest, NothingIsWrittenWithoutTheSystemLogger) {
  LOG_ERROR(L"no logger: {}", 1);  // must not crash or create anything
  EXPECT_FALSE(reg.HasLogger(kLoggerIdVttg));
}

// The last chunk holds the remainder, and a size at or above the length gives a single chunk.
TEST(LogCompanions, SplitIntoChunks) {
  std::vector<std::wstring> out;
  SplitIntoChunks(L"0123456789", 4, out);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"0123", L"4567", L"89"}));
  out.clear();
  SplitIntoChunks(L"0123456789", 10, out);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"0123456789"}));
  out.clear();
  SplitIntoChunks(L"0123456789", 11, out);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"0123456789"}));
}

TEST(LogCompanions, CanWriteToDirectory) {
  sandpiper::test::TempMachine m;
  std::filesystem::create_directories(m.DriveC() / "w");
  // The probe writes into the folder and removes its file again; a file path, an empty path or a
  // missing folder fails.
  EXPECT_TRUE(CanWriteToDirectory(L"C:\\w"));
  EXPECT_TRUE(std::filesystem::is_empty(m.DriveC() / "w"));  // the probe file is gone
  m.WriteFile("drives/C/file.txt", "x");
  EXPECT_FALSE(CanWriteToDirectory(L"C:\\file.txt"));
  EXPECT_FALSE(CanWriteToDirectory(L""));
  EXPECT_FALSE(CanWriteToDirectory(L"C:\\missing"));
}

TEST(LogCompanions, ReleaseSemaphoreRetryWaitsForRoom) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  EXPECT_FALSE(ReleaseSemaphoreRetry(nullptr, 1, nullptr));
  // Initial count 1 of a maximum of 1: the semaphore starts full, so a release has no room.
  HANDLE s = platform::CreateSemaphoreW(nullptr, 1, 1, nullptr);
  EXPECT_FALSE(ReleaseSemaphoreRetry(reinterpret_cast<HANDLE>(0x7777), 1, nullptr));  // not a handle
  // Full: the retry sleeps 20 ms at a time until a waiter takes a count.
  std::atomic<int> sleeps{0};
  struct Taker : platform::IClock {
    std::shared_ptr<sandpiper::test::FakeClock> inner;
    HANDLE sem;
    std::atomic<int>* n;
    std::uint64_t NowMs() override { return inner->NowMs(); }
    std::chrono::system_clock::time_point SystemNow() override { return inner->SystemNow(); }
    void SleepMs(std::uint64_t ms) override {
      inner->SleepMs(ms);
      // On the third sleep a zero-timeout wait takes a count, which makes room for the release.
      if (++*n == 3) platform::WaitForSingleObject(sem, 0);
    }
  };
  auto taker = std::make_shared<Taker>();
  taker->inner = clock;
  taker->sem = s;
  taker->n = &sleeps;
  platform::ScopedClock scoped2(taker);
  LONG prev = -1;
  // Each retry sleeps 20 ms on the fake clock, so no real time passes. The release succeeds after
  // three sleeps, and prev gets the count before it, 0.
  EXPECT_TRUE(ReleaseSemaphoreRetry(s, 1, &prev));
  EXPECT_EQ(sleeps.load(), 3);
  EXPECT_EQ(prev, 0);
  EXPECT_EQ(clock->Sleeps(), (std::vector<std::uint64_t>{20, 20, 20}));
  platform::CloseHandle(s);
}
