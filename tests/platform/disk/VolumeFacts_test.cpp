// What a FAT32 volume tells of itself costs the same on any size of volume: the free count is
// the one FSInfo keeps (as Windows reads it), and the FAT is read only along the root folder's
// chain; where FSInfo does not know the count, the FAT is counted. Checked against fsck.fat's own
// count on sparse images of 1 GiB and 256 GiB.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/fs/PathMap.h"
#include "platform/disk/FileSystemProbe.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {

constexpr std::uint64_t GiB = 1ull << 30;

// fsck.fat's free clusters and cluster size of a FAT image.
void FsckCount(const std::filesystem::path& image, std::uint64_t* freeClusters) {
  int code = -1;
  const std::string report = RunTool({"fsck.fat", "-n", image.string()}, {}, &code);
  const auto at = report.find(" files, ");
  ASSERT_NE(at, std::string::npos) << report;
  unsigned long files = 0, used = 0, total = 0;
  ASSERT_EQ(std::sscanf(report.c_str() + report.rfind(": ", at) + 2, "%lu files, %lu/%lu clusters", &files, &used,
                        &total),
            3)
      << report;
  *freeClusters = total - used;
}

TEST(VolumeFacts, Fat32FreeSpaceComesFromFsInfoWithoutReadingTheFat) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    bool forgetCount;  // FSInfo's free count set to "unknown"
  } cases[] = {
      {"1 GiB", 1 * GiB, false},
      {"256 GiB", 256 * GiB, false},
      {"256 GiB, FSInfo without a count", 256 * GiB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m;
    const auto image = MakeImage(m, "fat32.img", c.bytes);
    MustRun({"mkfs.fat", "-F", "32", "-n", "PEBBLE", "-i", "1234abcd", image.string()});
    // Files, so the count is not the fresh volume's.
    const auto host = m.Root() / "file.bin";
    m.WriteFile("file.bin", std::string(300000, 'x'));
    MustRun({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", image.string(), host.string(), "::/a.bin"});
    MustRun({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", image.string(), host.string(), "::/b.bin"});
    if (c.forgetCount) {
      const std::string sector = ReadFileRange(image, 0, 512);
      const std::uint64_t fsInfo = static_cast<unsigned char>(sector[48]) | static_cast<unsigned char>(sector[49]) << 8;
      platform::fs::UniqueFd fd(::open(image.c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_EQ(::pwrite(fd.get(), "\xFF\xFF\xFF\xFF", 4, static_cast<off_t>(fsInfo * 512 + 488)), 4);
    }
    std::uint64_t freeClusters = 0;
    FsckCount(image, &freeClusters);

    platform::fs::UniqueFd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    std::uint64_t bytesRead = 0;
    const auto info = platform::disk::ProbeFileSystem(
        [&](ULONGLONG at, void* buffer, std::size_t size) {
          bytesRead += size;
          return ::pread(fd.get(), buffer, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
        },
        0, c.bytes);
    EXPECT_EQ(info.name, "FAT32");
    EXPECT_EQ(info.label, L"PEBBLE");
    EXPECT_EQ(info.serial, 0x1234abcdu);
    ASSERT_TRUE(info.freeKnown);
    // fsck.fat counted the same free clusters.
    const std::string boot = ReadFileRange(image, 0, 512);
    const std::uint64_t clusterBytes =
        (static_cast<unsigned char>(boot[11]) | static_cast<unsigned char>(boot[12]) << 8) *
        static_cast<std::uint64_t>(static_cast<unsigned char>(boot[13]));
    EXPECT_EQ(info.freeBytes, freeClusters * clusterBytes);
    if (c.forgetCount)
      EXPECT_GT(bytesRead, 1u << 20) << "the FAT was counted";
    else
      EXPECT_LT(bytesRead, 64u << 10) << "read more than the boot sector, FSInfo and the root folder";
  }
}

}  // namespace
