// The debug console over the stand-in command interpreter (which records what it receives in
// <machine root>/console.log).
#include "Share/Console.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/codepage/CodePage.h"
#include "platform/core/Clock.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace sandpiper::test;

namespace {

// Converts wide text to bytes of the ANSI code page, so the tests can build exactly the bytes the
// interpreter log should contain.
std::string Gbk(const std::wstring& text) { return platform::codepage::WideToAnsiBytes(text); }

// Polls the file every 5 ms until the text appears anywhere in it, and gives up after ten seconds.
// A single read right after a call could run ahead of the interpreter's own write, so the tests
// wait instead.
bool EventuallyHolds(const std::filesystem::path& file, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadFileBytes(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Pins TZ to UTC and installs a FakeClock, so every time stamp is a known value. The destructor
// closes the Console singleton before it restores the clock and TZ, so no later test inherits an
// open console.
class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() {
    // Whether TZ existed is kept apart from its value, because an unset variable and an empty one
    // differ and the destructor restores whichever was there.
    const char* tz = std::getenv("TZ");
    savedTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    clock_->Advance(14899906042);  // 2024-05-05 09:05:07.042 UTC
    // SetClock hands back the clock it replaces; it is kept so the destructor can reinstall it.
    previous_ = platform::SetClock(clock_);
  }
  ~ConsoleTest() override {
    console::Console::Instance().Close();
    platform::SetClock(previous_);
    if (hadTz_)
      ::setenv("TZ", savedTz_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  TempMachine machine_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<platform::IClock> previous_;
  std::string savedTz_;
  bool hadTz_ = false;
};

// The stamp comes from one clock reading formatted in local time, which is UTC here, with the
// clock's milliseconds as the three-digit fraction.
TEST_F(ConsoleTest, TimeStampIsOneReadingOfTheLocalTime) { EXPECT_EQ(ConsoleLogTimeStamp(), "2024-05-05 09:05:07.042"); }

// Without Open, both ConsoleLog overloads return quietly: no console.log appears, and IsEnded
// stays false, so "ended" is a different state from "never opened".
TEST_F(ConsoleTest, WithoutOpenNothingIsWritten) {
  ConsoleLog(L"value %d", __FILE__, __LINE__, false, 5);
  ConsoleLog(__FILE__, __LINE__, true, std::string("x"));
  EXPECT_FALSE(console::Console::Instance().IsEnded());
  EXPECT_FALSE(std::filesystem::exists(machine_.Root() / "console.log"));
}

TEST_F(ConsoleTest, LinesReachTheInterpreterWithTimeAndSourcePosition) {
  auto& console = console::Console::Instance();
  // Open returns 0 on success. The interpreter first receives echo off, a title line and cls, all
  // as ANSI bytes.
  ASSERT_EQ(console.Open(), 0u);
  const auto log = machine_.Root() / "console.log";
  ASSERT_TRUE(EventuallyHolds(log, "@echo off\n" + Gbk(L"title test_Share调试窗口") + "\ncls\n"))
      << ReadFileBytes(log);

  // The line number is taken one line above the call, so it equals the __LINE__ the call records;
  // moving the call apart from this line breaks the expected text.
  const int line = __LINE__ + 1;
  ConsoleLog(L"IsEnablePePlus %d", __FILE__, line, false, -1);
  ConsoleLog(__FILE__, 215, false, std::wstring(L"下载日志上传"));
  ConsoleLog(__FILE__, 216, true, std::string("引擎错误"));             // UTF-8 in, ANSI out
  ConsoleLog(__FILE__, 217, false, Gbk(L"已是ANSI"));                    // written byte for byte
  // Each line reads [log][stamp][base name of __FILE__:line] text with one newline. Wide text and
  // UTF-8 text both arrive as ANSI, and ANSI bytes pass unchanged.
  const std::string expected = "[log][2024-05-05 09:05:07.042][Console_test.cpp:" + std::to_string(line) +
                               "] IsEnablePePlus -1\n" + "[log][2024-05-05 09:05:07.042][Console_test.cpp:215] " +
                               Gbk(L"下载日志上传") + "\n[log][2024-05-05 09:05:07.042][Console_test.cpp:216] " +
                               Gbk(L"引擎错误") + "\n[log][2024-05-05 09:05:07.042][Console_test.cpp:217] " +
                               Gbk(L"已是ANSI") + "\n";
  EXPECT_TRUE(EventuallyHolds(log, expected)) << ReadFileBytes(log);
}

// Once the interpreter process is killed, IsEnded turns true and later writes return without
// reaching the log.
TEST_F(ConsoleTest, AfterTheWindowIsClosedWritesReturnAtOnce) {
  auto& console = console::Console::Instance();
  ASSERT_EQ(console.Open(), 0u);
  ASSERT_NE(console.GetProcessId(), 0u);
  ::kill(static_cast<pid_t>(console.GetProcessId()), SIGTERM);  // the user closes the window
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The end is noticed asynchronously, so IsEnded is polled with the same ten-second bound.
  while (!console.IsEnded() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(console.IsEnded());
  console.WriteLogW(L"lost");  // no error, nothing written
  EXPECT_EQ(ReadFileBytes(machine_.Root() / "console.log").find("lost"), std::string::npos);
}

// A default CDebugStr has its flag set. One built with false keeps it clear through First, Second
// and Fifth, which all return true; only Fourth sets it.
TEST(CDebugStr, WritesNothingAndReportsTrue) {
  CDebugStr quiet(false);
  EXPECT_FALSE(quiet.GetFlag());
  EXPECT_TRUE(quiet.First());
  EXPECT_TRUE(quiet.Second());
  EXPECT_TRUE(quiet.Fifth());
  EXPECT_FALSE(quiet.GetFlag());
  quiet.Fourth();
  EXPECT_TRUE(quiet.GetFlag());
  EXPECT_TRUE(CDebugStr().GetFlag());
}

}  // namespace
