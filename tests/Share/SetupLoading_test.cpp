/*
 * Tests the launcher of the splash helper process and the pipe channel that drives it.
 * ProcessLauncher builds a quoted command line and reports kStarted, kFileNotFound or kFailed.
 * CSetupLoadingChannel owns the named pipe, starts the splash with the pipe name and the parent's
 * pid, and waits for its greeting. It then binds the splash to a job and sends state, progress and
 * exit lines, which the splash writes to splash.log under the machine root. The tests follow the
 * order LaunchSplash, WaitForGreeting, BindToJob, sends, SendExit. They also cover a splash that
 * never greets, a stranger client that connects first, and sends with no splash started.
 */
#include "Share/CSetupLoadingChannel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/core/DebugOutput.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/fs/FileApi.h"
#include "platform/ipc/NamedPipe.h"
#include "platform/process/Process.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace sandpiper::test;

namespace {

// Waits up to ten seconds for the process handle to be signaled.
bool Ended(HANDLE process) { return platform::WaitForSingleObject(process, 10000) == WAIT_OBJECT_0; }

TEST(ProcessLauncher, CommandLinesAndFailures) {
  TempMachine m;
  ProcessLauncher launcher;
  // With nothing started, Terminate and Wait both succeed, and Wait leaves the exit code at 77.
  EXPECT_TRUE(launcher.Terminate());  // nothing started
  DWORD code = 77;
  EXPECT_TRUE(launcher.Wait(false, &code));
  EXPECT_EQ(code, 77u);
  EXPECT_EQ(launcher.Launch(L"C:\\missing\\tool.exe", {}, true), ProcessLauncher::kFileNotFound);
  EXPECT_EQ(launcher.GetCommandLine(), L"C:\\missing\\tool.exe");
  EXPECT_EQ(launcher.Launch(L"QdSetupLoading.exe", {L"--pid", L"x y"}, false), ProcessLauncher::kStarted);
  // An argument containing a space is quoted in the stored command line.
  EXPECT_EQ(launcher.GetCommandLine(), L"QdSetupLoading.exe --pid \"x y\"");
  EXPECT_TRUE(launcher.Wait(true, &code));
  EXPECT_EQ(code, 2u);  // the splash refuses a command line without a pipe
  // A single 32767-character argument makes Launch return kFailed.
  EXPECT_EQ(launcher.Launch(L"tool", {std::wstring(32767, L'a')}, false), ProcessLauncher::kFailed);
}

TEST(SetupLoading, GreetingStateProgressAndExit) {
  TempMachine m;
  CSetupLoadingChannel channel;
  ASSERT_NE(channel.Pipe().GetHandle(), INVALID_HANDLE_VALUE);
  ASSERT_EQ(channel.LaunchSplash(), ProcessLauncher::kStarted);
  // The splash gets the pipe name and the parent's pid on its command line.
  EXPECT_NE(channel.Launcher().GetCommandLine().find(L"--pipename \\\\.\\pipe\\Sandpiper --pid "), std::wstring::npos);
  ASSERT_TRUE(channel.WaitForGreeting());
  ASSERT_TRUE(channel.BindToJob());
  // State text goes through byte for byte, including an empty state.
  channel.SendState("加载中...");
  channel.SendState("");
  // Progress is clamped to 0–100: 150 is sent as 100, -5 as 0, and 60 unchanged, as splash.log
  // shows.
  channel.SendProgress(150);
  channel.SendProgress(-5);
  channel.SendProgress(60);
  // The debug output is cleared just before SendExit, so the snapshot holds only the two lines
  // written while waiting for the splash to exit.
  platform::debug_output::Clear();
  channel.SendExit();
  DWORD code = 99;
  EXPECT_TRUE(channel.Launcher().Wait(false, &code));
  EXPECT_EQ(code, 0u);  // it ended on "exit:", not by the job
  // After a clean exit, the channel no longer holds a job handle.
  EXPECT_EQ(channel.GetJob(), nullptr);
  EXPECT_EQ(ReadFileBytes(m.Root() / "splash.log"),
            "state:加载中...\nstate:\nprogress:100\nprogress:0\nprogress:60\nexit:\n");
  const auto lines = platform::debug_output::Snapshot();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "等待启动动画退出\n");
  EXPECT_EQ(lines[1], "动画退出成功\n");
}

TEST(SetupLoading, ClosingTheJobEndsTheSplash) {
  TempMachine m;
  CSetupLoadingChannel channel;
  ASSERT_EQ(channel.LaunchSplash(), ProcessLauncher::kStarted);
  ASSERT_TRUE(channel.WaitForGreeting());
  ASSERT_TRUE(channel.BindToJob());
  const HANDLE job = channel.GetJob();
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(platform::CloseHandle(job));  // the program's job handle goes: kill on close
  // The job handle was closed by hand, so the channel is given null and no longer holds it.
  channel.SetJob(nullptr);
  EXPECT_TRUE(Ended(channel.Launcher().GetProcessHandle()));
  DWORD code = 0;
  ASSERT_TRUE(channel.Launcher().Wait(false, &code));
  // The splash was killed with its job, so its exit code is not 0.
  EXPECT_NE(code, 0u);
}

TEST(SetupLoading, AStrangerOnThePipeIsNotHeard) {
  TempMachine m;
  CSetupLoadingChannel channel;
  // Another process's client greets first.
  HANDLE stranger = platform::CreateFileW(CSetupLoadingChannel::kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(stranger, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  // The stranger connects and writes before the splash is launched.
  ASSERT_TRUE(platform::WriteFile(stranger, "hello", 5, &n, nullptr));
  ASSERT_EQ(channel.LaunchSplash(), ProcessLauncher::kStarted);
  ASSERT_TRUE(channel.WaitForGreeting());
  channel.SendProgress(30);
  // The stranger was dropped unheard and gets nothing.
  char buffer[16];
  // The stranger's read fails with ERROR_BROKEN_PIPE. splash.log holds only the channel's own
  // lines, and nothing from "hello".
  EXPECT_FALSE(platform::ReadFile(stranger, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
  platform::CloseHandle(stranger);
  channel.SendExit();
  EXPECT_EQ(ReadFileBytes(m.Root() / "splash.log"), "progress:30\nexit:\n");
}

TEST(SetupLoading, ASplashThatNeverGreetsIsEnded) {
  // The ini maps QdSetupLoading.exe to a script that only sleeps, so it never greets.
  TempMachine m("[tools]\nQdSetupLoading.exe=silent\n");
  m.WriteFile("silent", "#!/bin/sh\nexec sleep 30\n");
  std::filesystem::permissions(m.Root() / "silent", std::filesystem::perms::owner_all);
  CSetupLoadingChannel channel;
  ASSERT_EQ(channel.LaunchSplash(), ProcessLauncher::kStarted);
  // After a 300 ms wait with no greeting, WaitForGreeting returns false and the process must be
  // ended.
  EXPECT_FALSE(channel.WaitForGreeting(300));
  EXPECT_TRUE(Ended(channel.Launcher().GetProcessHandle()));
}

TEST(SetupLoading, WritesToNoSplashCostNothing) {
  TempMachine m;
  CSetupLoadingChannel channel;
  // No splash was launched. Each send, SendExit and Close must simply return.
  channel.SendState("x");
  channel.SendProgress(10);
  channel.SendExit(0);
  channel.Close();
  SUCCEED();
}

}  // namespace
