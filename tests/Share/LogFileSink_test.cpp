// The log files are reached the way every file call reaches its file.
#include "Share/LogFileSink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <spdlog/logger.h>

#include "Share/VTLogInit.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace VTLogInit;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::TempMachine;

namespace {

// RotatedName(path, 0) returns the path unchanged. For a higher index, the index goes in front of
// the last extension of the file name only.
TEST(LogFileSink, OlderFilesKeepSpdlogsNames) {
  // Each pair is a base path and its name at index 2. The last case shows that only the last dot
  // of the name counts: "a.b.txt" becomes "a.b.2.txt". A dot in a folder ("lo.gs") or a leading
  // dot (".hidden") is not an extension, so the index is appended at the end.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"C:\\logs\\VTLog.log", L"C:\\logs\\VTLog.2.log"},
      {L"C:\\logs\\VTLog", L"C:\\logs\\VTLog.2"},
      {L"C:\\lo.gs\\VTLog", L"C:\\lo.gs\\VTLog.2"},
      {L"C:\\logs\\.hidden", L"C:\\logs\\.hidden.2"},
      {L"C:\\logs\\a.b.txt", L"C:\\logs\\a.b.2.txt"},
  };
  for (const auto& [path, second] : cases) {
    EXPECT_EQ(LogFileSink::RotatedName(path, 0), path);
    EXPECT_EQ(LogFileSink::RotatedName(path, 2), second);
  }
}

TEST(LogFileSink, WritesAndRotatesThroughTheDriveMap) {
  TempMachine m;
  std::filesystem::create_directories(m.DriveC() / "Logs");
  // The path uses "LOGS" on drive c, while the folder created is "Logs" on drive C. So the file is
  // found through the machine's drive map. The 100 and 2 are the size limit in bytes and the count
  // of older files kept, as the checks below show.
  auto sink = std::make_shared<LogFileSink>(L"c:\\LOGS\\app.log", false, 100, 2);
  spdlog::logger log("sink-test", sink);
  log.set_pattern("%v");
  // Each line is 19 characters plus a newline, 20 bytes in all, so five records fill 100 bytes.
  // Records 0–4 rotate out at record 5 and records 5–9 rotate out at record 10. That leaves 0–4 in
  // app.2.log, 5–9 in app.1.log and 10–11 in app.log, with no app.3.log.
  for (int i = 0; i < 12; ++i) log.info("record {:02} of twelve", i);  // 20 bytes each
  const auto dir = m.DriveC() / "Logs";
  EXPECT_EQ(ReadFileBytes(dir / "app.log").substr(0, 9), "record 10");
  EXPECT_EQ(ReadFileBytes(dir / "app.1.log").substr(0, 9), "record 05");
  EXPECT_EQ(ReadFileBytes(dir / "app.2.log").substr(0, 9), "record 00");
  EXPECT_FALSE(std::filesystem::exists(dir / "app.3.log"));
  for (auto& e : std::filesystem::directory_iterator(dir)) EXPECT_LE(std::filesystem::file_size(e), 100u);
}

TEST(LogFileSink, ALogFolderThatLeadsOutOfItsDriveIsNotWrittenThrough) {
  TempMachine m;
  const auto outside = m.Root() / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_symlink(outside, m.DriveC() / "Logs");
  // "Logs" is a symlink leading to a folder outside the drive, so building the sink directly
  // throws spdlog_ex.
  EXPECT_THROW(LogFileSink(L"C:\\Logs\\app.log", true), spdlog::spdlog_ex);
  // Nor through the registry's loggers: the logger stays off and nothing lands outside.
  LoggerRegistry& reg = LoggerRegistry::Instance();
  // These multi-character literals only need to be two distinct ids.
  constexpr std::int32_t kId = 'tstl';
  reg.SetLogDirectory(L"C:\\Logs", kId);
  reg.CreateLogger(LoggerKind::File, L"app.log", kId);
  ASSERT_TRUE(reg.GetLogger(kId));
  // The registry keeps an entry for the id, but its logger is null. The check at 68 shows the same
  // for CreateLoggerByName.
  EXPECT_FALSE(reg.GetLogger(kId)->Logger());
  constexpr std::int32_t kBoth = 'tstm';
  reg.SetLogDirectory(L"C:\\Logs", kBoth);
  reg.CreateLoggerByName(L"both", L"both.log", kBoth);
  ASSERT_TRUE(reg.GetLogger(kBoth));
  EXPECT_FALSE(reg.GetLogger(kBoth)->Logger());
  reg.Shutdown();
  // Shutdown runs first, then the outside folder must still be empty.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

}  // namespace
