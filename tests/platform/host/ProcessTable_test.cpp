#include "platform/host/ProcessTable.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::TempMachine;

namespace {

TEST(ProcessTable, TellsAboutThisProcess) {
  auto self = host::ReadProcessStat(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->pid, ::getpid());
  EXPECT_EQ(self->state, 'R');
  EXPECT_EQ(self->parentPid, ::getppid());
  EXPECT_EQ(self->groupId, ::getpgrp());
  EXPECT_GT(self->startTime, 0u);
  EXPECT_FALSE(host::HasEnded(*self));
  EXPECT_EQ(host::ReadProcessStat(::getpid())->startTime, self->startTime);

  auto ids = host::ListProcessIds();
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), ::getpid()));
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), ::getppid()));

  EXPECT_EQ(host::OwnExecutable(), std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(host::OwnExecutable()->filename(), "test_platform_host");
  EXPECT_EQ(host::ReadProcessStat(0), std::nullopt);
  EXPECT_EQ(host::ReadProcessStat(-1), std::nullopt);
}

// The table stays the live one when machine.ini names a fixture tree: the processes the
// program starts are real.
TEST(ProcessTable, IsNeverRedirected) {
  TempMachine machine("[host]\nroot=host\n");
  std::filesystem::create_directories(machine.Root() / "host/proc/1");
  machine.WriteFile("host/proc/1/stat", "1 (fake) S 0 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99 0 0\n");
  auto self = host::ReadProcessStat(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parentPid, ::getppid());
  auto ids = host::ListProcessIds();
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), ::getpid()));
}

// A command name may hold blanks and parentheses; the fields after it are still found, and an
// ended process that is not reaped yet counts as ended.
TEST(ProcessTable, ReadsAChildWithAnAwkwardName) {
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    ::setpgid(0, 0);
    ::prctl(PR_SET_NAME, "a) b (c) 9 9", 0, 0, 0);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(hold[0], &c, 1);  // until the parent closes its end
    ::_exit(0);
  }
  // A failed check below must not leave the child behind.
  struct Reaper {
    pid_t pid;
    bool reaped = false;
    ~Reaper() {
      if (reaped) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);

  auto stat = host::ReadProcessStat(child);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->pid, child);
  EXPECT_EQ(stat->parentPid, ::getpid());
  EXPECT_EQ(stat->groupId, child);
  EXPECT_FALSE(host::HasEnded(*stat));
  auto self = host::ReadProcessStat(::getpid());
  ASSERT_TRUE(self);
  EXPECT_GE(stat->startTime, self->startTime);

  ::close(hold[1]);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  auto ended = host::ReadProcessStat(child);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(host::HasEnded(*ended));
  EXPECT_EQ(ended->startTime, stat->startTime);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  reaper.reaped = true;
  EXPECT_EQ(host::ReadProcessStat(child), std::nullopt);
  ::close(ready[0]);
}

}  // namespace

namespace {

// What this process holds: a descriptor with its open flags, its own program mapped to run,
// and its arguments; an ended process holds nothing.
TEST(ProcessFiles, DescriptorsFlagsMappingsAndArguments) {
  TempMachine machine;
  const std::string path = machine.WriteFile("held.bin", "x").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  const auto files = host::ReadProcessFiles(::getpid());
  ::close(fd);
  ASSERT_TRUE(files);
  EXPECT_FALSE(files->denied);
  bool sawDescriptor = false, sawProgram = false;
  int previous = -1;
  for (const host::ProcessFile& f : files->files) {
    if (!f.executable) {
      EXPECT_GT(f.descriptor, previous);  // ascending
      previous = f.descriptor;
    }
    if (f.descriptor == fd) {
      sawDescriptor = true;
      EXPECT_EQ(f.target, path);
      EXPECT_EQ(f.openFlags & O_ACCMODE, O_WRONLY);
      EXPECT_NE(f.openFlags & O_APPEND, 0);
      EXPECT_FALSE(f.executable);
    }
    if (f.executable && f.target == host::OwnExecutable()->string()) sawProgram = true;
  }
  EXPECT_TRUE(sawDescriptor);
  EXPECT_TRUE(sawProgram);

  const auto args = host::ReadProcessArguments(::getpid());
  ASSERT_TRUE(args);
  ASSERT_FALSE(args->empty());
  EXPECT_EQ(std::filesystem::path((*args)[0]).filename(), "test_platform_host");
  EXPECT_EQ(host::ReadProcessExecutable(::getpid()), host::OwnExecutable());

  // A child that has ended and been reaped is gone.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(host::ReadProcessFiles(child));
  EXPECT_FALSE(host::ReadProcessArguments(child));
  EXPECT_FALSE(host::ReadProcessExecutable(child));
  EXPECT_FALSE(host::ReadProcessFiles(0));
}

}  // namespace
