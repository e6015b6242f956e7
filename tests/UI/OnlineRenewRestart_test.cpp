/*
 * Checks the restart helpers of the online renew flow. The helpers produce the text that names the
 * target image and the report string that carries an architecture label. RestartComputerNow pauses
 * 3000 ms on the injected clock and then launches the shutdown tool, while RestartComputerLater
 * only posts WM_QUIT. Each restart test builds a TempMachine so the tool's log lands under its
 * root. It also installs a FakeClock through ScopedClock so the pause is recorded rather than
 * waited out.
 */
#include "UI/OnlineRenewRestart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/window/Window.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

using sandpiper::test::FakeClock;
using sandpiper::test::TempMachine;
using sandpiper::test::TestWindow;

namespace {

// Fixes the family to win10 / "Windows 10" and the mirror name, so only arch and version vary
// between cases.
SelectedSystemImageInfo RestartTestImage(const std::string& arch, const std::string& version) {
  SelectedSystemImageInfo image;
  image.system_val = "win10";
  image.system_name = "Windows 10";
  image.image.mirror_name = "专业版 22H2";
  image.image.arch = arch;
  image.image.version = version;
  return image;
}

// A missing or unreadable file yields an empty vector, which WaitForRestartLog reads as "not
// written yet".
std::vector<std::string> RestartLogLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The stand-in runs as a child of its own: wait (bounded) until it has written its line.
std::vector<std::string> WaitForRestartLog(const std::filesystem::path& file) {
  // Polls every 20 ms for up to 20 s and returns empty on timeout, so a missing log fails the
  // comparison instead of hanging the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    auto lines = RestartLogLines(file);
    if (!lines.empty()) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

TEST(OnlineRenewRestart, TheTargetIsTheFamilyAndTheImageName) {
  EXPECT_EQ(online_renew::RestartTargetText(RestartTestImage("amdx64", "22H2")), L"Windows 10 专业版 22H2");
}

// Only amdx64 and x86 get a label (x64, x86); arm64 and an empty arch become UnKnown. With an
// empty version the fields still join with single spaces, giving "win10" + " " + "" + " " +
// "UnKnown".
TEST(OnlineRenewRestart, TheReportNamesTheArchitecture) {
  const struct {
    const char* arch;
    const char* version;
    const wchar_t* text;
  } cases[] = {
      {"amdx64", "22H2", L"win10 22H2 x64"},
      {"x86", "22H2", L"win10 22H2 x86"},
      {"arm64", "22H2", L"win10 22H2 UnKnown"},
      {"", "", L"win10  UnKnown"},  // a record without arch or version still reports
  };
  for (const auto& c : cases)
    EXPECT_EQ(online_renew::RestartReportSystemText(RestartTestImage(c.arch, c.version)), c.text) << c.arch;
}

TEST(OnlineRenewRestart, RestartNowRunsTheShutdownToolAfterThreeSeconds) {
  TempMachine machine;
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  const std::uint64_t before = clock->NowMs();
  EXPECT_TRUE(online_renew::RestartComputerNow());
  // The fake clock records exactly one 3000 ms sleep and advances by that amount, so no real time
  // passes.
  EXPECT_EQ(clock->Sleeps(), std::vector<std::uint64_t>{3000});
  EXPECT_EQ(clock->NowMs() - before, 3000u);
  // The tool gets the standard shutdown flags /r /f /t 0, written tab-separated by the logging
  // tool.
  EXPECT_EQ(WaitForRestartLog(machine.Root() / "shutdown.log"), std::vector<std::string>{"/r\t/f\t/t\t0"});
  // Started directly, never through a command interpreter.
  EXPECT_FALSE(std::filesystem::exists(machine.Root() / "cmd.log"));
}

TEST(OnlineRenewRestart, AFailedStartIsReported) {
  // With the tools setting pointed at "nowhere" the launch cannot start, and the call reports
  // false.
  TempMachine machine("[tools]\nstandins=nowhere\n");
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  EXPECT_FALSE(online_renew::RestartComputerNow());
}

TEST(OnlineRenewRestart, ARefusedPrivilegeRunsNothing) {
  // Denying SeShutdownPrivilege must stop the call before its pause, which is why Sleeps is
  // expected to be empty.
  TempMachine machine("[security]\nDeniedPrivileges=SeShutdownPrivilege\n");
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  EXPECT_FALSE(online_renew::RestartComputerNow());
  EXPECT_TRUE(clock->Sleeps().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a wrongly started tool would have written
  EXPECT_FALSE(std::filesystem::exists(machine.Root() / "shutdown.log"));
}

TEST(OnlineRenewRestart, RestartLaterEndsTheMessageLoopOnly) {
  TempMachine machine;
  TestWindow window;
  online_renew::RestartComputerLater(window.hwnd());
  MSG msg{};
  // ASSERT rather than EXPECT, because msg is meaningless if nothing was queued; the quit is
  // posted to this thread's own queue.
  ASSERT_TRUE(platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_FALSE(std::filesystem::exists(machine.Root() / "shutdown.log"));
}

}  // namespace
