/*
 * Tests RunHostCommand, which runs a host program from argv with optional input, environment
 * additions, a time-out and a job, and fills a HostCommandResult with the start error, exit code,
 * signal, time-out and stop flags and both output streams. Most runs use the child program named
 * by SANDPIPER_TEST_CHILD, whose first argument picks what it does. BackgroundTool runs a command
 * on another thread so a test can wait for output, advance a FakeClock installed through
 * ScopedClock, stop it or close its job while it runs.
 */
#include "platform/process/HostCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Handles.h"
#include "platform/process/Job.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/RunTool.h"
#include "tests/platform/process/ProcessTestSupport.h"

using platform::process::HostCommand;
using platform::process::HostCommandResult;
using platform::process::RunHostCommand;
using namespace sandpiper::test;

namespace {

std::string Child() { return SANDPIPER_TEST_CHILD; }

// argv[0] is the child program and the given mode and arguments follow it unchanged.
HostCommand ChildCommand(std::vector<std::string> args) {
  HostCommand command;
  command.argv = {Child()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return command;
}

struct ExitCase {
  std::vector<std::string> args;
  int exitCode;
  int signal;
};

TEST(HostCommand, ExitCodesAndSignals) {
  // A command ended by a signal reports exitCode 128 plus the signal number and the signal itself,
  // as in "raise 15" giving 143 and 15; a normal exit leaves signal 0, and Succeeded holds only
  // for exit code 0.
  const ExitCase cases[] = {
      {{"exit", "0"}, 0, 0},
      {{"exit", "3"}, 3, 0},
      {{"exit", "255"}, 255, 0},
      {{"raise", "15"}, 128 + 15, 15},
      {{"raise", "9"}, 128 + 9, 9},
  };
  for (const ExitCase& c : cases) {
    const HostCommandResult r = RunHostCommand(ChildCommand(c.args));
    EXPECT_EQ(r.startError, ERROR_SUCCESS) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.signal, c.signal) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.Succeeded(), c.exitCode == 0) << c.args[0] << " " << c.args[1];
    EXPECT_FALSE(r.timedOut);
  }
}

TEST(HostCommand, LargeOutputOnBothStreamsAtOnce) {
  // Each stream far beyond a pipe's buffer, written in turns: reading one stream to its end
  // before the other would leave the command blocked.
  const HostCommandResult r = RunHostCommand(ChildCommand({"both", "3000000"}));
  EXPECT_EQ(r.exitCode, 0);
  // Compared with == so that a failure prints only the size instead of megabytes of output.
  EXPECT_TRUE(r.out == ChildPattern(3000000)) << r.out.size();
  EXPECT_TRUE(r.err == ChildPattern(3000000)) << r.err.size();
}

TEST(HostCommand, InputIsWrittenWhileOutputIsRead) {
  std::string input;
  // About 5 MB of numbered lines, far beyond a pipe's buffer, so the runner has to feed input and
  // drain output together or both sides would block.
  for (int i = 0; input.size() < 5000000; ++i) input += std::to_string(i) + "\n";
  HostCommand command = ChildCommand({"cat"});
  command.input = input;
  const HostCommandResult r = RunHostCommand(command);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out == input) << r.out.size();

  // Without input the command reads an empty standard input.
  EXPECT_EQ(RunHostCommand(ChildCommand({"cat"})).out, "");
  // A real tool reads it too.
  HostCommand md5;
  md5.argv = {"md5sum"};
  md5.input = "abc";
  // md5sum prints the digest, two spaces and "-" for standard input.
  EXPECT_EQ(RunHostCommand(md5).out, "900150983cd24fb0d6963f7d28e17f72  -\n");
}

TEST(HostCommand, InputTheCommandDoesNotReadIsDropped) {
  HostCommand command = ChildCommand({"exit", "4"});
  command.input = std::string(4000000, 'x');  // the reader is gone before this fits a pipe
  // The exit code still comes through even though most of the input could not be written.
  EXPECT_EQ(RunHostCommand(command).exitCode, 4);
}

TEST(HostCommand, ArgumentsReachTheProgramAsTheyStand) {
  // No shell is involved: spaces, an empty argument, $( ), a glob, quotes and non-ASCII text each
  // arrive as one argument, and the child prints each in brackets on its own line.
  const HostCommandResult r =
      RunHostCommand(ChildCommand({"args", "a b", "", "$(echo hi); exit 3", "*", "'q'", "中文"}));
  EXPECT_EQ(r.out, "[a b]\n[]\n[$(echo hi); exit 3]\n[*]\n['q']\n[中文]\n");
  EXPECT_EQ(r.exitCode, 0);
}

TEST(HostCommand, EnvironmentAdditionsReplaceAndExtend) {
  ::setenv("SP_HOSTCMD_OWN", "own", 1);
  ::setenv("SP_HOSTCMD_REPLACED", "old", 1);
  HostCommand command;
  command.argv = {"printenv", "SP_HOSTCMD_OWN", "SP_HOSTCMD_REPLACED", "SP_HOSTCMD_NEW"};
  // An added variable replaces an inherited one of the same name, inherited variables not named
  // are kept, and a value may itself contain '=' and spaces.
  command.environment = {{"SP_HOSTCMD_REPLACED", "new"}, {"SP_HOSTCMD_NEW", "a=b c"}};
  const HostCommandResult r = RunHostCommand(command);
  EXPECT_EQ(r.out, "own\nnew\na=b c\n");
  EXPECT_EQ(r.exitCode, 0);
  ::unsetenv("SP_HOSTCMD_OWN");
  ::unsetenv("SP_HOSTCMD_REPLACED");
}

TEST(HostCommand, ProgramsThatCannotStart) {
  ScratchFolder scratch("sp-hostcmd");
  const auto plain = scratch.Path() / "not-executable";
  // A script with a valid first line but mode 0644, so starting it fails as access denied rather
  // than not found.
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  ::chmod(plain.c_str(), 0644);
  const struct {
    std::vector<std::string> argv;
    DWORD error;
  } cases[] = {
      {{"/nonexistent/folder/tool"}, ERROR_FILE_NOT_FOUND},
      {{"sandpiper-no-such-tool-anywhere", "x"}, ERROR_FILE_NOT_FOUND},
      {{plain.string()}, ERROR_ACCESS_DENIED},
      {{}, ERROR_INVALID_PARAMETER},
      {{""}, ERROR_INVALID_PARAMETER},
  };
  // A missing absolute path and a bare name found nowhere on the search path both give
  // ERROR_FILE_NOT_FOUND; an empty argv or an empty program name give ERROR_INVALID_PARAMETER, and
  // every failed start reports exitCode -1.
  for (const auto& c : cases) {
    HostCommand command;
    command.argv = c.argv;
    const HostCommandResult r = RunHostCommand(command);
    const std::string name = c.argv.empty() ? "(none)" : c.argv[0];
    EXPECT_EQ(r.startError, c.error) << name;
    EXPECT_EQ(r.exitCode, -1) << name;
    EXPECT_FALSE(r.Succeeded()) << name;
  }
}

TEST(HostCommand, TimeOutOnTheProcessClockKillsTheWholeTree) {
  auto clock = std::make_shared<FakeClock>();
  // The runner measures the time-out on the installed clock, so the deadline passes only when the
  // test advances the fake clock.
  platform::ScopedClock scoped(clock);
  ScratchFolder scratch("sp-hostcmd");
  const auto pidFile = scratch.Path() / "descendant.pid";
  HostCommand command = ChildCommand({"tree", pidFile.string()});
  command.timeoutMs = 30000;
  BackgroundTool run(command);
  // The child's tree mode starts a descendant, writes its pid to the file and then prints ready.
  ASSERT_NE(run.WaitForOutput("ready\n").find("ready\n"), std::string::npos);
  const int descendant = ReadPidFile(pidFile);
  ASSERT_GT(descendant, 0);
  EXPECT_TRUE(IsLive(descendant));
  // Nothing ends the command but the time-out, and the clock has not moved.
  EXPECT_FALSE(run.Finished());

  // Advancing by exactly timeoutMs reaches the deadline; the run then ends the command and its
  // descendant with signal 9.
  clock->Advance(30000);
  const HostCommandResult r = run.Wait();
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, 9);
  // Output written before the kill is kept in the result.
  EXPECT_EQ(r.out, "ready\n");
  EXPECT_FALSE(r.Succeeded());
  EXPECT_TRUE(WaitGone(descendant, 10000));
}

TEST(HostCommand, TimeOutOnTheRealClock) {
  // On the real clock the runner sleeps until the deadline; a command that never ends still
  // ends the run there.
  HostCommand command = ChildCommand({"hang"});
  command.timeoutMs = 300;
  const auto start = std::chrono::steady_clock::now();
  const HostCommandResult r = RunHostCommand(command);
  // The run cannot return before the 300 ms deadline.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, 9);
  EXPECT_FALSE(r.Succeeded());
}

TEST(HostCommand, DescendantsEndWithTheCommand) {
  // The command ends at once, leaving a descendant that holds its output open: the run returns
  // with everything the command wrote, and the descendant is gone.
  ScratchFolder scratch("sp-hostcmd");
  const auto pidFile = scratch.Path() / "descendant.pid";
  HostCommand command = ChildCommand({"output-then-exit-keeping-pipe", "200000", pidFile.string()});
  command.timeoutMs = 60000;  // what ends the run should the descendant be left alive
  const HostCommandResult r = RunHostCommand(command);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  // The whole 200000 bytes and the end of the descendant must both come about without the time-out
  // being reached.
  EXPECT_TRUE(r.out == ChildPattern(200000)) << r.out.size();
  const int descendant = ReadPidFile(pidFile);
  ASSERT_GT(descendant, 0);
  EXPECT_TRUE(WaitGone(descendant, 10000));
}

TEST(HostCommand, ADescendantThatLeftTheGroupHoldsTheRunOnlyUntilTheTimeOut) {
  // The descendant is not the run's to end: the run stops reading at the time-out and leaves it.
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  ScratchFolder scratch("sp-hostcmd");
  const auto pidFile = scratch.Path() / "daemon.pid";
  HostCommand command = ChildCommand({"daemon", pidFile.string()});
  command.timeoutMs = 30000;
  BackgroundTool run(command);
  const std::string said = run.WaitForOutput("\n");
  // The child prints "ready " followed by the command's own pid; substr(6) skips that prefix.
  ASSERT_EQ(said.rfind("ready ", 0), 0u) << said;
  const int daemon = ReadPidFile(pidFile);
  ASSERT_GT(daemon, 0);
  // The command itself ends; the descendant keeps its output open, and only the time-out ends
  // the run.
  EXPECT_TRUE(WaitGone(std::stoi(said.substr(6)), 10000));
  EXPECT_FALSE(run.Finished());
  clock->Advance(30000);
  const HostCommandResult r = run.Wait();
  EXPECT_TRUE(r.timedOut);
  // The command exited normally, so exitCode and signal are 0 while timedOut is set; the daemon is
  // left running, so the test ends it itself.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_TRUE(IsLive(daemon));
  ::kill(daemon, SIGKILL);
  EXPECT_TRUE(WaitGone(daemon, 10000));
}

TEST(HostCommand, StopAsksTheCommandToEnd) {
  BackgroundTool run(ChildCommand({"hang"}));
  ASSERT_EQ(run.WaitForOutput("started"), "started");
  // Stop delivers signal 15, which the result reports as stopped, with exitCode 128 plus 15.
  run.Stop();
  const HostCommandResult r = run.Wait();
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.signal, 15);
  EXPECT_EQ(r.exitCode, 128 + 15);
  EXPECT_FALSE(r.timedOut);
}

TEST(HostCommand, ClosingAKillOnCloseJobEndsTheCommandAndItsTree) {
  ScratchFolder scratch("sp-hostcmd");
  const auto pidFile = scratch.Path() / "descendant.pid";
  HANDLE job = platform::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // With kill on close, closing the last handle to the job ends every process in it.
  ASSERT_TRUE(platform::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  HostCommand command = ChildCommand({"tree", pidFile.string()});
  // The command and its tree go into this job, so closing the job from the test thread ends the
  // run with signal 9 before any time-out.
  command.job = job;
  BackgroundTool run(command);
  ASSERT_NE(run.WaitForOutput("ready\n").find("ready\n"), std::string::npos);
  const int descendant = ReadPidFile(pidFile);
  ASSERT_GT(descendant, 0);

  platform::CloseHandle(job);
  const HostCommandResult r = run.Wait();
  EXPECT_EQ(r.signal, 9);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(WaitGone(descendant, 10000));
}

TEST(HostCommand, AJobRefusesTheProgramsOwnGroupAndBadHandles) {
  HANDLE job = platform::CreateJobObjectW(nullptr, nullptr);
  // The group of the test program itself is refused with ERROR_ACCESS_DENIED, and a handle value
  // that names no job gives ERROR_INVALID_HANDLE.
  EXPECT_FALSE(platform::process::AddProcessGroupToJob(job, ::getpgrp()));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(platform::process::AddProcessGroupToJob(reinterpret_cast<HANDLE>(0x7777), 12345));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
  platform::CloseHandle(job);
}

}  // namespace
