/*
 * Runs the test child through the process calls and checks what a Windows caller would see. It
 * covers the full output over a small pipe, exit codes, the running and terminated states, and the
 * exit code after an outside kill. It also covers exact argument passing, a shared error stream,
 * and the failures for a missing program, a missing folder and a session token. Most tests start
 * the child with StartChild and read its pipe before waiting on it, so a child that writes more
 * than the pipe holds is not left blocked.
 */
#include "platform/process/Process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "platform/core/Errors.h"
#include "platform/core/Sync.h"
#include "platform/process/Pipe.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/platform/process/ProcessTestSupport.h"

using namespace sandpiper::test;

namespace {

// A failed query is recorded as a test failure but still returns 0, which callers then compare
// like any other code.
DWORD ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  EXPECT_TRUE(platform::GetExitCodeProcess(process, &code));
  return code;
}

TEST(Process, OutputLargerThanThePipeArrivesWholeAndInOrder) {
  StartedChild child;
  ASSERT_TRUE(StartChild({L"print", L"100000"}, child));
  // 100000 bytes far exceed the 4096-byte pipe, so this passes only if reading keeps pace with the
  // child and no chunk is lost or reordered.
  EXPECT_EQ(ReadAll(child.output.get()), ChildPattern(100000));
  EXPECT_EQ(platform::WaitForSingleObject(child.process.get(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(child.process.get()), 0u);
}

TEST(Process, ExitCodesPassThrough) {
  for (DWORD code : {0u, 1u, 3u, 42u, 255u}) {
    StartedChild child;
    ASSERT_TRUE(StartChild({L"exit", std::to_wstring(code)}, child));
    ASSERT_EQ(platform::WaitForSingleObject(child.process.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(ExitCodeOf(child.process.get()), code);
  }
}

TEST(Process, RunningChildReportsStillActiveAndTerminateSetsTheCode) {
  StartedChild child;
  ASSERT_TRUE(StartChild({L"hang"}, child));
  // Waiting for the child's "started" text makes sure it is running before its state is checked.
  EXPECT_EQ(ReadUntil(child.output.get(), "started"), "started");
  EXPECT_EQ(ExitCodeOf(child.process.get()), STILL_ACTIVE);
  EXPECT_EQ(platform::WaitForSingleObject(child.process.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(platform::GetProcessId(child.process.get()), child.pid);

  EXPECT_TRUE(platform::TerminateProcess(child.process.get(), 77));
  EXPECT_EQ(platform::WaitForSingleObject(child.process.get(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(child.process.get()), 77u);
  // Terminating the process after it has already ended is refused.
  EXPECT_FALSE(platform::TerminateProcess(child.process.get(), 1));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Process, ChildKilledFromOutsideNeverReadsAsSuccess) {
  StartedChild child;
  ASSERT_TRUE(StartChild({L"hang"}, child));
  ReadUntil(child.output.get(), "started");
  ASSERT_EQ(::kill(static_cast<pid_t>(child.pid), SIGKILL), 0);
  ASSERT_EQ(platform::WaitForSingleObject(child.process.get(), 10000), WAIT_OBJECT_0);
  // SIGKILL is 9 on Linux, so the expected code is 137, which can never read as success.
  EXPECT_EQ(ExitCodeOf(child.process.get()), 128u + SIGKILL);
}

TEST(Process, ArgumentsArriveExactlyAndNoShellSeesThem) {
  StartedChild child;
  // Each item tests one quoting hazard: a blank, an empty item, a quote, a trailing backslash,
  // shell syntax, a glob and non-ASCII text. The child echoes each item in brackets on its own
  // line.
  ASSERT_TRUE(StartChild({L"args", L"a b", L"", L"x\"y", L"back\\", L"$(echo hi);exit 3", L"*", L"中文"}, child));
  EXPECT_EQ(ReadAll(child.output.get()), "[a b]\n[]\n[x\"y]\n[back\\]\n[$(echo hi);exit 3]\n[*]\n[中文]\n");
  platform::WaitForSingleObject(child.process.get(), 10000);
  EXPECT_EQ(ExitCodeOf(child.process.get()), 0u);
}

TEST(Process, StandardErrorSharesTheOutputPipe) {
  StartedChild child;
  ASSERT_TRUE(StartChild({L"stderr"}, child));
  EXPECT_EQ(ReadAll(child.output.get()), "out;err;");
}

TEST(Process, MissingProgramFailsWithFileNotFound) {
  std::wstring line = L"no-such-program-here.exe /x";
  PROCESS_INFORMATION pi{};
  STARTUPINFOW si{};
  si.cb = sizeof si;
  EXPECT_FALSE(platform::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Process, ApplicationNameRunsWithTheArgumentsOfTheCommandLine) {
  // The first item is empty: the program comes separately.
  std::string out;
  DWORD code = 1;
  // The two leading blanks leave the first item empty, so only "one two" reaches the child as an
  // argument.
  ASSERT_TRUE(RunAndRead(ChildPath().c_str(), L"  args \"one two\"", out, &code));
  EXPECT_EQ(out, "[one two]\n");
  EXPECT_EQ(code, 0u);
}

TEST(Process, CurrentFolderIsAWindowsPathOnTheDriveMap) {
  TempMachine machine;
  std::wstring line = ChildPath() + L" exit 0";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // C:\missing does not exist on the drive map, so the start fails with ERROR_DIRECTORY.
  EXPECT_FALSE(platform::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, L"C:\\missing", &si, &pi));
  EXPECT_EQ(platform::GetLastError(), ERROR_DIRECTORY);
  ASSERT_TRUE(platform::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, L"C:\\", &si, &pi));
  EXPECT_EQ(platform::WaitForSingleObject(pi.hThread, 10000), WAIT_OBJECT_0);  // the thread ends with it
  platform::CloseHandle(pi.hProcess);
  platform::CloseHandle(pi.hThread);
}

TEST(Process, NoSessionTokenIsEverGranted) {
  // The token starts non-null, so the check below shows that the failing call clears it.
  HANDLE token = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(platform::WTSQueryUserToken(platform::WTSGetActiveConsoleSessionId(), &token));
  EXPECT_EQ(platform::GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_EQ(token, nullptr);
}

}  // namespace
