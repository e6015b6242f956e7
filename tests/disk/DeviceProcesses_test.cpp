// The search for processes that hold a device: child processes hold a disk's image file or a
// file of drive C: with different access, and are found by their process id.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "disk/DeviceProcesses.h"
#include "platform/host/ProcessTable.h"
#include "platform/process/CommandLine.h"
#include "platform/codepage/CodePage.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {

// A child process that runs `hold` (which opens what it should and answers with one byte), then
// waits until the test lets it go. The child ends when the object goes.
class Holder {
 public:
  explicit Holder(const std::function<char()>& hold) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const char answer = hold();
      (void)!::write(ready[1], &answer, 1);
      char byte;
      (void)!::read(release[0], &byte, 1);  // returns when the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, 20000) == 1 && ::read(ready[0], &answer_, 1) == 1) started_ = true;
    ::close(ready[0]);
  }
  ~Holder() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) {
      // The child ends as soon as its pipe closes; a child that does not is ended.
      for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        ::usleep(10000);
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  std::uint64_t Pid() const { return static_cast<std::uint64_t>(pid_); }
  bool Started() const { return started_; }
  char Answer() const { return answer_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool started_ = false;
  char answer_ = 0;
};

std::map<std::uint64_t, ProcessUsage> ByPid(const std::vector<ProcessUsage>& found) {
  std::map<std::uint64_t, ProcessUsage> out;
  for (const ProcessUsage& u : found) out[u.ProcessId] = u;
  return out;
}

TEST(DeviceProcesses, ChildrenHoldingADiskImageAreFoundWithTheirAccess) {
  TempMachine m("[disk.0]\nImage=disks/held.img\n[disk.1]\nImage=disks/other.img\n");
  const std::string held = MakeImage(m, "held.img", 16 << 20).string();
  const std::string other = MakeImage(m, "other.img", 16 << 20).string();

  Holder writer([&] { return ::open(held.c_str(), O_RDWR) >= 0 ? '1' : '0'; });
  Holder reader([&] { return ::open(held.c_str(), O_RDONLY) >= 0 ? '1' : '0'; });
  Holder appender([&] { return ::open(held.c_str(), O_WRONLY | O_APPEND) >= 0 ? '1' : '0'; });
  // Reads through one handle and runs code mapped from the device: 1 | 4.
  Holder executor([&] {
    const int fd = ::open(held.c_str(), O_RDONLY);
    if (fd < 0) return '0';
    return ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0) != MAP_FAILED ? '1' : 'x';
  });
  // Its first handle grants no data access (a path-only descriptor on 0); the ones after it do.
  Holder pathFirst([&] {
    const int path = ::open(held.c_str(), O_PATH);
    if (path < 0 || ::dup2(path, 0) != 0) return '0';
    return ::open(held.c_str(), O_RDONLY) >= 0 ? '1' : '0';
  });
  Holder onlyPath([&] {
    const int path = ::open(held.c_str(), O_PATH);
    return path >= 0 && ::dup2(path, 0) == 0 ? '1' : '0';
  });
  Holder elsewhere([&] { return ::open(other.c_str(), O_RDWR) >= 0 ? '1' : '0'; });
  for (const Holder* h : {&writer, &reader, &appender, &executor, &pathFirst, &onlyPath, &elsewhere}) {
    ASSERT_TRUE(h->Started());
    ASSERT_NE(h->Answer(), '0');
  }
  // This process holds the image too, for writing.
  const int own = ::open(held.c_str(), O_RDWR);
  ASSERT_GE(own, 0);

  auto found = ByPid(FindProcessesUsingDrive(0x80));
  ::close(own);
  EXPECT_EQ(found.count(static_cast<std::uint64_t>(::getpid())), 0u);
  EXPECT_EQ(found.count(elsewhere.Pid()), 0u);
  EXPECT_EQ(found.count(onlyPath.Pid()), 0u);
  ASSERT_EQ(found.count(writer.Pid()), 1u);
  EXPECT_EQ(found[writer.Pid()].Access, kProcessUsageRead | kProcessUsageWrite);
  EXPECT_EQ(found[reader.Pid()].Access, kProcessUsageRead);
  EXPECT_EQ(found[appender.Pid()].Access, kProcessUsageWrite);
  EXPECT_EQ(found[pathFirst.Pid()].Access, kProcessUsageRead);
  if (executor.Answer() == '1')
    EXPECT_EQ(found[executor.Pid()].Access, kProcessUsageRead | kProcessUsageExecute);
  else
    EXPECT_EQ(found[executor.Pid()].Access, kProcessUsageRead);  // a temporary folder that forbids running code

  // The name is the command line the process was started with (the test program's own here).
  const auto args = platform::host::ReadProcessArguments(static_cast<int>(writer.Pid()));
  ASSERT_TRUE(args.has_value());
  std::vector<std::wstring> wide;
  for (const std::string& a : *args) wide.push_back(platform::codepage::Utf8ToWideBytes(a));
  const std::string expected =
      platform::codepage::WideToUtf8Bytes(platform::process::BuildCommandLine(wide).value_or(L"")).substr(0, 259);
  EXPECT_STREQ(found[writer.Pid()].Name, expected.c_str());

  // The other disk: only its holder.
  auto second = ByPid(FindProcessesUsingDrive(0x81));
  EXPECT_EQ(second.size(), 1u);
  EXPECT_EQ(second.count(elsewhere.Pid()), 1u);
  // No such disk, or an index outside the range: nothing.
  EXPECT_TRUE(FindProcessesUsingDrive(0x82).empty());
  EXPECT_TRUE(FindProcessesUsingDrive(0x7F).empty());
}

TEST(DeviceProcesses, AFileOnADriveIsSearchedAsTheDrivesDevicePath) {
  TempMachine m;
  const std::string file = m.WriteFile("drives/C/data/held.txt", "held").string();
  const std::string sibling = m.WriteFile("drives/C/data/other.txt", "other").string();
  Holder holdsFile([&] { return ::open(file.c_str(), O_RDONLY) >= 0 ? '1' : '0'; });
  Holder holdsSibling([&] { return ::open(sibling.c_str(), O_RDWR) >= 0 ? '1' : '0'; });
  ASSERT_TRUE(holdsFile.Started() && holdsSibling.Started());

  auto found = ByPid(FindProcessesUsingDevice("C:\\data\\held.txt"));
  EXPECT_EQ(found.count(holdsFile.Pid()), 1u);
  EXPECT_EQ(found.count(holdsSibling.Pid()), 0u);
  EXPECT_EQ(found[holdsFile.Pid()].Access, kProcessUsageRead);
  // The folder finds both.
  auto both = ByPid(FindProcessesUsingDevice("C:\\data"));
  EXPECT_EQ(both.count(holdsFile.Pid()), 1u);
  EXPECT_EQ(both[holdsSibling.Pid()].Access, kProcessUsageRead | kProcessUsageWrite);
  // Names are compared case by case, as the system stores them.
  EXPECT_TRUE(ByPid(FindProcessesUsingDevice("C:\\DATA\\held.txt")).count(holdsFile.Pid()) == 0);
  // Too short a path looks at nothing.
  EXPECT_TRUE(FindProcessesUsingDevice("C").empty());
  EXPECT_TRUE(FindProcessesUsingDevice("").empty());
}

TEST(DeviceProcesses, TheHandleTableListsDescriptorsAndExecutableMappings) {
  TempMachine m("[disk.0]\nImage=disks/held.img\n");
  const std::string held = MakeImage(m, "held.img", 1 << 20).string();
  const int fd = ::open(held.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::vector<SystemHandleRecord> table;
  ASSERT_EQ(QuerySystemHandles(table), 0);
  ::close(fd);
  const std::uint64_t self = static_cast<std::uint64_t>(::getpid());
  bool sawOwn = false, sawProgram = false;
  for (const SystemHandleRecord& r : table) {
    if (r.ProcessId != self) continue;
    if (r.HandleValue == fd) {
      sawOwn = true;
      EXPECT_EQ(r.HostPath, held);
      EXPECT_EQ(r.GrantedAccess, kHandleWriteData);
    }
    if (r.HandleValue < 0 && r.GrantedAccess == kHandleExecute && r.HostPath == platform::host::OwnExecutable()->string())
      sawProgram = true;
  }
  EXPECT_TRUE(sawOwn);
  EXPECT_TRUE(sawProgram);
  // Records of one process follow each other.
  std::set<std::uint64_t> finished;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0 && table[i].ProcessId != table[i - 1].ProcessId) {
      EXPECT_EQ(finished.count(table[i].ProcessId), 0u);
      finished.insert(table[i - 1].ProcessId);
    }
  }
}

}  // namespace
