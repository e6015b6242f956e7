// Writes into a FUSE mount whose server did not ask for large writes (wimlib's read-write image
// mount, as the DISM stand-in makes it): the bytes land where they should, the file's open flags
// are as they were, and the server is handed a few large requests, not one per page. The
// requests are counted as the write calls the server makes (/proc/<server>/io "syscw": it writes
// each request's bytes into its staging file and answers each on /dev/fuse).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"
#include "platform/host/ProcessTable.h"
#include "platform/process/HostCommand.h"
#include "tests/fixtures/PatternBytes.h"
#include "tests/fixtures/TempMachine.h"

namespace stdfs = std::filesystem;
using platform::process::HostCommand;
using platform::process::RunHostCommand;
using sandpiper::test::TempMachine;

namespace fuse_writes_test {

bool RunTool(std::vector<std::string> argv) {
  HostCommand command;
  command.argv = std::move(argv);
  command.timeoutMs = 60'000;
  return RunHostCommand(command).Succeeded();
}

std::string ReadAll(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A one-file image mounted read-write under C:\mnt by wimlib-imagex, for one test.
class FuseWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE here";
    const stdfs::path tree = machine_.Root() / "tree";
    stdfs::create_directories(tree);
    std::ofstream(tree / "old.txt") << "old";
    image_ = machine_.Root() / "pe.wim";
    if (!RunTool({"wimlib-imagex", "capture", tree.string(), image_.string(), "PE"}))
      GTEST_SKIP() << "wimlib-imagex cannot capture here";
    mount_ = machine_.DriveC() / "mnt";
    stdfs::create_directories(mount_);
    if (!RunTool({"wimlib-imagex", "mountrw", image_.string(), "1", mount_.string(),
              "--staging-dir=" + machine_.Root().string()}))
      GTEST_SKIP() << "wimlib-imagex cannot mount here";
    mounted_ = true;
    for (int pid : platform::host::ListProcessIds()) {
      const auto arguments = platform::host::ReadProcessArguments(pid);
      if (arguments && arguments->size() > 4 && (*arguments)[1] == "mountrw" && (*arguments)[4] == mount_.string())
        server_ = pid;
    }
    ASSERT_GT(server_, 0) << "the mount's server was not found";
    if (!ServerWriteCalls()) GTEST_SKIP() << "the server's I/O counts cannot be read here";
  }
  void TearDown() override {
    if (mounted_) {
      EXPECT_TRUE(RunTool({"wimlib-imagex", "unmount", mount_.string()}));
    }
  }

  // The write calls the mount's server has made so far.
  std::optional<std::uint64_t> ServerWriteCalls() const {
    std::ifstream io("/proc/" + std::to_string(server_) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
      if (key == "syscw:") return value;
    return std::nullopt;
  }

  TempMachine machine_;
  stdfs::path image_, mount_;
  bool mounted_ = false;
  int server_ = 0;
};

constexpr std::size_t kTwoMiB = 2u << 20;

TEST_F(FuseWrites, TheMountIsSeenAsFuseAndTheHostFolderIsNot) {
  platform::fs::UniqueFd mount(::open(mount_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  platform::fs::UniqueFd host(::open(machine_.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(mount && host);
  EXPECT_TRUE(platform::fs::OnFuse(mount.get()));
  EXPECT_FALSE(platform::fs::OnFuse(host.get()));
}

// WriteSome itself: where the bytes go, the flags afterwards, and the server's requests.
TEST_F(FuseWrites, WriteSomeLandsEveryByteAndPassesSeveralPagesInFewRequests) {
  enum class Requests { kPerPage, kFew, kAny };
  struct Row {
    const char* name;
    bool pastCache;
    std::size_t size;
    off_t offset;       // -1: at the file's position
    std::size_t shift;  // the bytes start this far into the buffer (not page-aligned)
    Requests requests;  // what the server is handed
  };
  const Row rows[] = {
      {"buffered, 2 MiB at the position", false, kTwoMiB, -1, 0, Requests::kPerPage},
      {"past the cache, 2 MiB at the position", true, kTwoMiB, -1, 0, Requests::kFew},
      {"past the cache, odd size at an odd offset from an odd address", true, kTwoMiB - 333, 4097, 7, Requests::kFew},
      {"past the cache, under two pages (goes buffered)", true, 5000, 10, 3, Requests::kAny},
  };
  unsigned seed = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const stdfs::path file = mount_ / ("w" + std::to_string(seed) + ".bin");
    platform::fs::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    const std::string bytes = sandpiper::test::PatternBytes(row.size, seed++);
    std::vector<char> buffer(row.shift + bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(row.shift));
    const int flagsBefore = ::fcntl(fd.get(), F_GETFL);
    const std::uint64_t before = *ServerWriteCalls();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const off_t at = row.offset < 0 ? -1 : row.offset + static_cast<off_t>(done);
      const ssize_t n = platform::fs::WriteSome(fd.get(), buffer.data() + row.shift + done, bytes.size() - done, at,
                                                row.pastCache);
      ASSERT_GT(n, 0) << std::strerror(errno);
      done += static_cast<std::size_t>(n);
    }
    const std::uint64_t calls = *ServerWriteCalls() - before;
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL), flagsBefore);
    fd.reset();
    const std::string expected = std::string(row.offset < 0 ? 0 : static_cast<std::size_t>(row.offset), '\0') + bytes;
    EXPECT_TRUE(ReadAll(file) == expected) << "the file does not hold what was written";
    if (row.requests == Requests::kPerPage) {
      EXPECT_GE(calls, row.size / 4096) << "a buffered write here goes a page at a time";
    } else if (row.requests == Requests::kFew) {
      EXPECT_LE(calls, 2 * (row.size / (64u << 10) + 2)) << calls << " write calls of the server";
    }
  }
}

// The file API's writes and copies into such a mount take the same way.
TEST_F(FuseWrites, WriteFileAndCopyFileHandTheServerFewRequests) {
  const std::string bytes = sandpiper::test::PatternBytes(kTwoMiB, 42);
  machine_.WriteFile("drives/C/source.bin", bytes);

  std::uint64_t before = *ServerWriteCalls();
  HANDLE h = platform::CreateFileW(L"C:\\mnt\\written.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(platform::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  EXPECT_EQ(written, bytes.size());
  EXPECT_TRUE(platform::CloseHandle(h));
  EXPECT_LE(*ServerWriteCalls() - before, 100u) << "WriteFile";
  EXPECT_TRUE(ReadAll(mount_ / "written.bin") == bytes);

  // From the host folder into the mount: the kernel cannot copy across them, the copy writes.
  before = *ServerWriteCalls();
  EXPECT_TRUE(platform::CopyFileW(L"C:\\source.bin", L"C:\\mnt\\copied.bin", FALSE)) << platform::GetLastError();
  EXPECT_LE(*ServerWriteCalls() - before, 100u) << "CopyFileW";
  EXPECT_TRUE(ReadAll(mount_ / "copied.bin") == bytes);

  // The copy with progress, buffered and unbuffered.
  for (const DWORD flags : {DWORD{0}, DWORD{COPY_FILE_NO_BUFFERING}}) {
    SCOPED_TRACE(flags);
    before = *ServerWriteCalls();
    EXPECT_TRUE(platform::CopyFileExW(L"C:\\source.bin", L"C:\\mnt\\copied ex.bin", nullptr, nullptr, nullptr, flags))
        << platform::GetLastError();
    EXPECT_LE(*ServerWriteCalls() - before, 100u) << "CopyFileExW";
    EXPECT_TRUE(ReadAll(mount_ / "copied ex.bin") == bytes);
  }
}

}  // namespace fuse_writes_test
