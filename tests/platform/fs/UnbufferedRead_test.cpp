// ReadFile on a handle opened with FILE_FLAG_NO_BUFFERING: whole sectors into an aligned buffer
// go past the page cache (nothing of the file is cached afterwards), and the bytes are the
// file's whatever the read's shape (a read the file system will not take past the cache goes
// through it).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"
#include "tests/fixtures/PageCache.h"
#include "tests/fixtures/PatternBytes.h"
#include "tests/fixtures/TempMachine.h"

namespace {

using sandpiper::test::DropFromCache;
using sandpiper::test::ResidentPages;
using sandpiper::test::TakesDirectReads;
using sandpiper::test::TempMachine;

constexpr std::size_t kSector = 4096;

TEST(UnbufferedRead, ReadsTheFileAndLeavesNothingInTheCache) {
  TempMachine m;
  const std::size_t size = (1u << 20) + 1000;  // the end inside a sector
  const std::string bytes = sandpiper::test::PatternBytes(size, 5);
  const auto host = m.WriteFile("drives/C/image.iso", bytes);
  if (!TakesDirectReads(host)) GTEST_SKIP() << "the temporary folder's file system takes no direct reads";

  struct Case {
    const char* name;
    DWORD flags;
    std::uint64_t offset;
    std::size_t ask, buffer;  // bytes asked for; where in the (aligned) buffer they go
    std::size_t got;
    bool cached;  // pages of the file in the cache afterwards
  };
  const Case cases[] = {
      {"whole sectors", FILE_FLAG_NO_BUFFERING, 0, 512 * 1024, 0, 512 * 1024, false},
      {"the last read rounded up to a sector", FILE_FLAG_NO_BUFFERING, 1u << 20, kSector, 0, 1000, false},
      {"misaligned: through the cache", FILE_FLAG_NO_BUFFERING, 1, 100000, 1, 100000, true},
      {"without the flag", 0, 0, 512 * 1024, 0, 512 * 1024, true},
  };
  auto storage = std::make_unique<unsigned char[]>(2 * (1u << 20));
  unsigned char* aligned =
      storage.get() + (kSector - reinterpret_cast<std::uintptr_t>(storage.get()) % kSector) % kSector;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(DropFromCache(host));
    ASSERT_EQ(ResidentPages(host), 0u);
    HANDLE file = platform::CreateFileW(L"C:\\image.iso", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        c.flags | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(c.offset);
    ASSERT_TRUE(platform::SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    DWORD got = 0;
    ASSERT_TRUE(platform::ReadFile(file, aligned + c.buffer, static_cast<DWORD>(c.ask), &got, nullptr));
    EXPECT_EQ(got, c.got);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(aligned + c.buffer), got) == bytes.substr(c.offset, got));
    // The file pointer moved by what was read.
    LARGE_INTEGER now{};
    ASSERT_TRUE(platform::SetFilePointerEx(file, LARGE_INTEGER{}, &now, FILE_CURRENT));
    EXPECT_EQ(static_cast<std::uint64_t>(now.QuadPart), c.offset + got);
    EXPECT_EQ(ResidentPages(host) > 0, c.cached);
    platform::CloseHandle(file);
  }
}

// fs::ReadSome leaves the descriptor's flags as they were, past the cache or not.
TEST(UnbufferedRead, ReadSomePutsTheFlagsBack) {
  TempMachine m;
  const std::string bytes = sandpiper::test::PatternBytes(64 * 1024, 6);
  const auto host = m.WriteFile("drives/C/data.bin", bytes);
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int flags = ::fcntl(fd, F_GETFL);
  auto storage = std::make_unique<unsigned char[]>(2 * bytes.size());
  unsigned char* aligned =
      storage.get() + (kSector - reinterpret_cast<std::uintptr_t>(storage.get()) % kSector) % kSector;
  for (const off_t offset : {off_t{0}, off_t{3}}) {
    const std::size_t size = bytes.size() - static_cast<std::size_t>(offset);
    ASSERT_EQ(platform::fs::ReadSome(fd, aligned, size, offset, true), static_cast<ssize_t>(size)) << offset;
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(aligned), size) == bytes.substr(static_cast<std::size_t>(offset)));
    EXPECT_EQ(::fcntl(fd, F_GETFL), flags) << offset;
  }
  ::close(fd);
}

}  // namespace
