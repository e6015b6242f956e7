/*
 * Tests LaunchLoadingSplash, which starts the splash process with a pipe name, the caller's pid
 * and a resource folder. It then polls the CSetupLoadingChannel pipe in 100 ms rounds for up to
 * 5000 ms, waiting for a five-byte greeting, and afterwards places the process in a job whose
 * closing ends it. Rounds go through the installed FakeClock, and each test's beforeSleep hook
 * blocks until the real splash has written or exited, so what a round sees does not depend on
 * timing. TempMachine settings change the greeting, add a line end, or swap the splash program for
 * a script or a missing path.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/SetupRoutines.h"
#include "platform/core/Clock.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/core/ThreadId.h"
#include "platform/ipc/NamedPipe.h"
#include "platform/process/Process.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::FakeClock;
using sandpiper::test::TempMachine;

namespace {

// Waits for a condition the splash brings about (its greeting, its end). A sound run sees it within
// milliseconds; the bound only ends a broken run. On a busy machine the sanitizer-built splash may
// take many seconds to start and greet, so the bound is far beyond any such wait.
bool SplashEventually(const std::function<bool()>& condition) {
  // Uses the real steady clock, because the installed FakeClock records sleeps without letting
  // time pass.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check after the deadline, so a condition met during the final sleep still counts.
  return condition();
}

DWORD SplashBytesWaiting(CSetupLoadingChannel& channel) {
  DWORD available = 0;
  // A peek with no buffer reports the pending byte count without taking any bytes; if the call
  // fails, available stays 0.
  platform::PeekNamedPipe(channel.Pipe().GetHandle(), nullptr, 0, nullptr, &available, nullptr);
  return available;
}

bool SplashProcessEnded(CSetupLoadingChannel& channel) {
  // A zero timeout only polls: the handle is signalled once the process has exited.
  return platform::WaitForSingleObject(channel.Launcher().GetProcessHandle(), 0) == WAIT_OBJECT_0;
}

}  // namespace

TEST(LoadingSplash, AGreetedSplashIsBoundToTheJobAndEndsWithIt) {
  TempMachine machine;
  auto clock = std::make_shared<FakeClock>();
  CSetupLoadingChannel channel;
  // Before each fake sleep, blocks until the five greeting bytes are waiting, so the round after
  // that sleep finds them.
  clock->beforeSleep = [&] { ASSERT_TRUE(SplashEventually([&] { return SplashBytesWaiting(channel) == 5; })); };
  platform::ScopedClock scoped(clock);
  ASSERT_EQ(LaunchLoadingSplash(channel, L"loading_uires"), ProcessLauncher::kStarted);
  const std::wstring commandLine = channel.Launcher().GetCommandLine();
  EXPECT_EQ(commandLine, L"QdSetupLoading.exe --pipename \\\\.\\pipe\\Sandpiper --pid " +
                             std::to_wstring(platform::GetCurrentProcessId()) + L" --resoure_dir loading_uires");
  EXPECT_FALSE(SplashProcessEnded(channel)) << "the splash greeted and runs on";
  EXPECT_LE(clock->Slept(), 100u) << "taken in the round after it arrived";
  // The launcher read the greeting from the pipe.
  EXPECT_EQ(SplashBytesWaiting(channel), 0u) << "the greeting was taken from the pipe";
  // Nothing was written to the splash yet.
  const auto log = machine.Root() / "splash.log";
  EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0);

  const HANDLE job = channel.GetJob();
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(platform::CloseHandle(job));  // the program's job handle goes: kill on close
  // Clears the channel's copy of the handle that was just closed.
  channel.SetJob(nullptr);
  EXPECT_TRUE(SplashEventually([&] { return SplashProcessEnded(channel); }));
}

TEST(LoadingSplash, AGreetingWithALineEndIsNotTakenAndTheSplashIsEndedAfterFiveSeconds) {
  // With a line end the splash sends six bytes, which is not the five-byte greeting, so the hook
  // waits for 6.
  TempMachine machine("[splash]\nGreetingLineEnd=1\n");
  auto clock = std::make_shared<FakeClock>();
  CSetupLoadingChannel channel;
  clock->beforeSleep = [&] { ASSERT_TRUE(SplashEventually([&] { return SplashBytesWaiting(channel) == 6; })); };
  platform::ScopedClock scoped(clock);
  ASSERT_EQ(LaunchLoadingSplash(channel, L"loading_uires"), ProcessLauncher::kStarted);
  // Fifty sleeps of 100 ms use the whole 5000 ms budget; the six bytes are never accepted.
  EXPECT_EQ(clock->Sleeps(), std::vector<std::uint64_t>(50, 100)) << "the whole budget in 100 ms steps";
  EXPECT_TRUE(SplashEventually([&] { return SplashProcessEnded(channel); }));
  DWORD code = 0;
  ASSERT_TRUE(channel.Launcher().Wait(false, &code));
  EXPECT_EQ(code, 1u) << "ended by the program, not on its own";
  // The job is made even though no greeting arrived.
  EXPECT_NE(channel.GetJob(), nullptr);
}

// Five bytes that are not the greeting are left in the pipe, and the wait runs its course.
TEST(LoadingSplash, FiveBytesThatAreNotHelloStayInThePipe) {
  // Five bytes arrive, but their content does not match, so the wait is not cut short.
  TempMachine machine("[splash]\nGreeting=hellx\n");
  auto clock = std::make_shared<FakeClock>();
  CSetupLoadingChannel channel;
  clock->beforeSleep = [&] { ASSERT_TRUE(SplashEventually([&] { return SplashBytesWaiting(channel) == 5; })); };
  platform::ScopedClock scoped(clock);
  ASSERT_EQ(LaunchLoadingSplash(channel, L"loading_uires"), ProcessLauncher::kStarted);
  EXPECT_EQ(clock->Slept(), 5000u);
  EXPECT_EQ(SplashBytesWaiting(channel), 5u) << "not taken";
  EXPECT_TRUE(SplashEventually([&] { return SplashProcessEnded(channel); }));
}

TEST(LoadingSplash, ASplashEndingBeforeItsGreetingEndsTheWaitAtOnceAndStillGetsTheJob) {
  TempMachine machine("[tools]\nQdSetupLoading.exe=quits\n");
  // A script that exits with code 7 stands for the splash program, and the permission change makes
  // it executable.
  machine.WriteFile("quits", "#!/bin/sh\nexit 7\n");
  std::filesystem::permissions(machine.Root() / "quits", std::filesystem::perms::owner_all);
  auto clock = std::make_shared<FakeClock>();
  CSetupLoadingChannel channel;
  // Blocks until the process has exited, so the next round sees it gone and stops waiting.
  clock->beforeSleep = [&] { ASSERT_TRUE(SplashEventually([&] { return SplashProcessEnded(channel); })); };
  platform::ScopedClock scoped(clock);
  ASSERT_EQ(LaunchLoadingSplash(channel, L"loading_uires"), ProcessLauncher::kStarted);
  EXPECT_LE(clock->Slept(), 100u) << "the round after the splash ended stops the wait";
  DWORD code = 0;
  ASSERT_TRUE(channel.Launcher().Wait(false, &code));
  EXPECT_EQ(code, 7u) << "it was not ended by the program";
  EXPECT_NE(channel.GetJob(), nullptr) << "the job is made after the wait whatever it saw";
}

TEST(LoadingSplash, NoSplashProgramMeansNoWaitAndNoJob) {
  // The tool path points at a file that does not exist, so the launch fails before any round or
  // job.
  TempMachine machine("[tools]\nQdSetupLoading.exe=C:\\missing\\QdSetupLoading.exe\n");
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  CSetupLoadingChannel channel;
  EXPECT_NE(LaunchLoadingSplash(channel, L"loading_uires"), ProcessLauncher::kStarted);
  EXPECT_EQ(clock->Slept(), 0u);
  EXPECT_EQ(channel.GetJob(), nullptr);
}
