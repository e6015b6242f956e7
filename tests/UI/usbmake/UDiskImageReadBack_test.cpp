// The read-back of the image copy on its own, on a host file: the counts the copy reports may end
// inside a sector, yet every read is whole sectors past the cache (a misaligned one would go
// through it and leave pages behind), and the digest is md5sum's of the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Share/TaskScheduler.h"
#include "UI/UDiskImageReadBack.h"
#include "tests/fixtures/PageCache.h"
#include "tests/fixtures/PatternBytes.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

using sandpiper::test::DropFromCache;
using sandpiper::test::ResidentPages;
using sandpiper::test::TakesDirectReads;
using sandpiper::test::TempMachine;

TEST(UDiskImageReadBack, CountsInsideSectorsAreReadAsWholeSectorsPastTheCache) {
  TempMachine m;
  const std::size_t size = 2 * CImageReadBack::kReadBytes + 3 * CImageReadBack::kSectorBytes + 1000;
  const auto host = m.WriteFile("drives/C/image.iso", sandpiper::test::PatternBytes(size, 3));
  if (!TakesDirectReads(host)) GTEST_SKIP() << "the temporary folder's file system takes no direct reads";
  const std::string md5 = sandpiper::test::RunTool({"md5sum", host.string()}).substr(0, 32);
  ASSERT_EQ(md5.size(), 32u);

  struct Case {
    const char* name;
    std::vector<std::uint64_t> steps;  // the counts the copy reports, in order
    bool copied;
    bool digest;  // a digest at the end
  };
  const Case cases[] = {
      {"counts inside sectors", {5000, 3 * 4096 + 7, CImageReadBack::kReadBytes + 3, size - 1, size}, true, true},
      {"one count, the whole image", {size}, true, true},
      {"the copy stopped short", {5000, CImageReadBack::kReadBytes + 3}, true, false},
      {"the copy failed", {5000, size}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(DropFromCache(host));
    const auto context = std::make_shared<task_scheduler::Context>(nullptr);
    CImageReadBack readBack(L"C:\\image.iso", nullptr, *context);
    for (const std::uint64_t onDisk : c.steps) {
      readBack.OnFlushed(onDisk, size);
      // Each count is read (up to its last whole sector) before the next comes.
      const std::uint64_t readable = onDisk == size ? size : onDisk - onDisk % CImageReadBack::kSectorBytes;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (readBack.ReadBackBytes() < readable && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_GE(readBack.ReadBackBytes(), readable);
    }
    const std::string digest = readBack.Finish(c.copied);
    EXPECT_EQ(digest, c.digest ? md5 : "");
    EXPECT_EQ(ResidentPages(host), 0u) << "a read went through the cache";
    if (c.digest) {
      EXPECT_EQ(readBack.ReadBackBytes(), size);
    }
  }
}

}  // namespace
