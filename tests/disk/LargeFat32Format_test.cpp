// The large-FAT32 formatter on sparse disk images: the layout arithmetic read back from the
// boot sector, FSInfo and FATs, size and cluster limits, 4Kn disks, and the label in the OEM
// code page; every volume made is checked with fsck.fat, minfo/mdir and fatlabel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <set>
#include <fstream>
#include <string>
#include <vector>

#include "disk/DeviceHandles.h"
#include "disk/LargeFat32Format.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/DebugOutput.h"
#include "platform/disk/FatLabel.h"
#include "platform/disk/VolumeApi.h"
#include "platform/fs/FileApi.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {


// One disk image (disk 0) in a machine of its own.
struct Disk {
  TempMachine m;
  std::filesystem::path image;
  explicit Disk(std::uint64_t bytes, int sectorSize = 512)
      : m("[disk.0]\nImage=disks/d.img\nRemovable=1\nSectorSize=" + std::to_string(sectorSize) + "\n") {
    image = MakeImage(m, "d.img", bytes);
  }
  // One MBR partition of `sectors` 512-byte sectors at 1 MiB.
  void Partition(std::uint64_t sectors) {
    MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048," + std::to_string(sectors) + ",c\n");
  }
  // The partition (at `offset`) copied into a file of its own for the tools that take no offset.
  std::filesystem::path Extract(std::uint64_t offset, std::uint64_t bytes) {
    const auto out = m.Root() / "part.img";
    MustRun({"dd", "if=" + image.string(), "of=" + out.string(), "bs=1M", "skip=" + std::to_string(offset / kMiB),
             "count=" + std::to_string(bytes / kMiB), "conv=sparse", "status=none"});
    return out;
  }
};

TEST(FormatLargeFat32Volume, ThirtyTwoGibibytesGivesTheDocumentedLayoutAndChecksClean) {
  // A super-floppy disk (the file system fills the disk from sector 0), so fsck.fat and mtools
  // read the image itself.
  Disk d(32 * kGiB);
  MustRun({"mkfs.fat", "-F", "32", "-S", "512", d.image.string()});
  platform::debug_output::Clear();
  ASSERT_TRUE(FormatLargeFat32Volume(0x80, 0, 0, "FAT32", "DATA"));

  const std::string boot = ReadFileRange(d.image, 0, 512);
  EXPECT_EQ(boot.substr(0, 11), std::string("\xEB\x58\x90MSWIN4.1", 11));
  EXPECT_EQ(LittleEndianAt(boot, 11, 2), 512u);
  EXPECT_EQ(LittleEndianAt(boot, 13, 1), 64u);        // 32768-byte clusters
  EXPECT_EQ(LittleEndianAt(boot, 14, 2), 2050u);      // reserved sectors
  EXPECT_EQ(LittleEndianAt(boot, 36, 4), 8191u);      // FAT size
  EXPECT_EQ((2050u + 2 * 8191u) % 2048u, 0u);
  EXPECT_EQ(LittleEndianAt(boot, 32, 4), 67108864u);  // total sectors
  EXPECT_EQ(LittleEndianAt(boot, 21, 1), 0xF8u);
  EXPECT_EQ(LittleEndianAt(boot, 44, 4), 2u);
  EXPECT_EQ(LittleEndianAt(boot, 48, 2), 1u);
  EXPECT_EQ(LittleEndianAt(boot, 50, 2), 6u);
  EXPECT_EQ(boot.substr(82, 8), "FAT32   ");
  EXPECT_EQ(boot.substr(90, 420), std::string(420, '\0'));  // no boot code
  EXPECT_EQ(ReadFileRange(d.image, 6 * 512, 90).substr(0, 71), boot.substr(0, 71));  // the backup

  const std::uint32_t clusters = (67108864u - 2050u - 2 * 8191u) / 64u;
  const std::string fsInfo = ReadFileRange(d.image, 512, 512);
  EXPECT_EQ(LittleEndianAt(fsInfo, 0, 4), 0x41615252u);
  EXPECT_EQ(LittleEndianAt(fsInfo, 484, 4), 0x61417272u);
  EXPECT_EQ(LittleEndianAt(fsInfo, 488, 4), clusters - 1);
  EXPECT_EQ(LittleEndianAt(fsInfo, 492, 4), 3u);
  EXPECT_EQ(LittleEndianAt(fsInfo, 508, 4), 0xAA550000u);
  for (std::uint64_t fat : {2050ull, 2050ull + 8191ull}) {
    const std::string first = ReadFileRange(d.image, fat * 512, 16);
    EXPECT_EQ(LittleEndianAt(first, 0, 4), 0x0FFFFFF8u);
    EXPECT_EQ(LittleEndianAt(first, 4, 4), 0x0FFFFFFFu);
    EXPECT_EQ(LittleEndianAt(first, 8, 4), 0x0FFFFFFFu);
    EXPECT_EQ(LittleEndianAt(first, 12, 4), 0u);  // mkfs.fat's FAT is gone
  }
  EXPECT_TRUE(DebugLogHasLine("Size : 32.00GB 67108864 sectors"));
  EXPECT_TRUE(DebugLogHasLine("2050 Reserved sectors, 8191 sectors per FAT, 2 FATs"));
  EXPECT_TRUE(DebugLogHasLine(std::to_string(clusters) + " Total clusters"));
  EXPECT_TRUE(DebugLogHasLine(std::to_string(clusters - 1) + " Free clusters"));
  EXPECT_TRUE(DebugLogHasLine("FAT #1 sector at address: 10241"));
  EXPECT_TRUE(DebugLogHasLine("Format completed."));

  int code = -1;
  const std::string fsck = RunTool({"fsck.fat", "-n", d.image.string()}, {}, &code);
  EXPECT_EQ(code, 0) << fsck;
  const std::string info = MustRun({"minfo", "-i", d.image.string(), "::"});
  EXPECT_NE(info.find("cluster size: 64 sectors"), std::string::npos) << info;
  EXPECT_NE(info.find("disk label=\"DATA       \""), std::string::npos) << info;
  EXPECT_EQ(LittleEndianAt(ReadFileRange(d.image, 0, 512), 71, 1), 'D');
}

TEST(FormatLargeFat32Volume, ClusterSizeFollowsThePartitionLength) {
  // Partitions at 1 MiB of an MBR disk; the length decides the default cluster size. Rows on
  // both sides of the boundaries at 256 MiB, 8 GiB and 16 GiB (just past 256 MiB the 4 KiB
  // clusters are too few for FAT32, so that side is 264 MiB).
  struct Case {
    std::uint64_t bytes;
    std::uint32_t sectorsPerCluster;
  } cases[] = {{100 * kMiB, 2}, {200 * kMiB, 4}, {255 * kMiB, 4}, {264 * kMiB, 8}, {300 * kMiB, 8},
               {8 * kGiB - kMiB, 8}, {8 * kGiB, 16}, {10 * kGiB, 16}, {16 * kGiB - kMiB, 16}, {16 * kGiB, 32},
               {20 * kGiB, 32}, {64 * kGiB, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Disk d(c.bytes + kMiB);
    d.Partition(c.bytes / 512);
    ASSERT_TRUE(FormatLargeFat32Volume(0x80, kMiB, 0, "FAT32", ""));
    const std::string boot = ReadFileRange(d.image, kMiB, 512);
    EXPECT_EQ(LittleEndianAt(boot, 13, 1), c.sectorsPerCluster);
    EXPECT_EQ(LittleEndianAt(boot, 28, 4), 2048u);  // hidden sectors
    EXPECT_EQ((LittleEndianAt(boot, 14, 2) + 2 * LittleEndianAt(boot, 36, 4)) % 2048u, 0u);
    const std::string image = d.image.string() + "@@1M";
    int code = -1;
    const std::string dir = RunTool({"mdir", "-i", image, "::"}, {}, &code);
    EXPECT_EQ(code, 0) << dir;
    if (c.bytes <= 300 * kMiB) {
      const std::string fsck = RunTool({"fsck.fat", "-n", d.Extract(kMiB, c.bytes).string()}, {}, &code);
      EXPECT_EQ(code, 0) << fsck;
    }
  }
}

TEST(FormatLargeFat32Volume, RefusesWhatFat32CannotHoldAndWritesNothing) {
  struct Case {
    std::uint64_t sectors;
    std::uint32_t clusterSize;
    const char* line;
  } cases[] = {
      {65535, 0, "This drive is too small for FAT32 - there must be at least 64K clusters"},
      {65536, 0, "FAT32 must have at least 65536 clusters, try to specify a smaller cluster size or use the default"},
      {0xFFFFFFFFull, 0, "This drive is too big for FAT32 - max 2TB supported"},
      {(1024 * kGiB) / 512, 512,
       "This drive has more than 2^28 clusters, try to specify a larger cluster size or use the default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Disk d(c.sectors * 512 + 2 * kMiB);
    if (c.sectors + 2048 > 0xFFFFFFFFull)  // past what MBR can describe: a GPT partition
      MustRun({"sgdisk", "-n1:2048:" + std::to_string(2048 + c.sectors - 1), "-t1:0700", d.image.string()});
    else
      d.Partition(c.sectors);
    platform::debug_output::Clear();
    EXPECT_FALSE(FormatLargeFat32Volume(0x80, kMiB, c.clusterSize, "FAT32", "X"));
    EXPECT_TRUE(DebugLogHasLine(c.line));
    EXPECT_EQ(ReadFileRange(d.image, kMiB, 4096), std::string(4096, '\0'));
  }
}

// The requests the formatter makes of the volume and what it does when they fail: the extended
// geometry and partition-information requests stand in for the plain ones (hidden sectors then
// from the partition's start); both failing ends the format before anything is written, and so
// does a failed clearing write. A label the system refuses is logged and the format stands.
TEST(FormatLargeFat32Volume, FallbackRequestsAndFailures) {
  struct Case {
    const char* name;
    std::set<DWORD> failCodes;
    bool failWrites;
    const char* label;
    bool result;
    std::vector<std::string> lines;  // logged lines that must be there (prefixes)
  } cases[] = {
      {"plain geometry fails", {IOCTL_DISK_GET_DRIVE_GEOMETRY}, false, "DATA", true, {}},
      {"plain partition information fails", {IOCTL_DISK_GET_PARTITION_INFO}, false, "DATA", true, {}},
      {"both geometry requests fail",
       {IOCTL_DISK_GET_DRIVE_GEOMETRY, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX},
       false,
       "DATA",
       false,
       {"IOCTL_DISK_GET_DRIVE_GEOMETRY error: ", "Failed to get device geometry (both regular and _ex)"}},
      {"both partition requests fail",
       {IOCTL_DISK_GET_PARTITION_INFO, IOCTL_DISK_GET_PARTITION_INFO_EX},
       false,
       "DATA",
       false,
       {"IOCTL_DISK_GET_PARTITION_INFO error: ", "Failed to get partition info (both regular and _ex)"}},
      {"writes fail", {}, true, "DATA", false, {"Error clearing reserved sectors"}},
      {"a label the system refuses", {}, false, "A*B", true, {"Could not set label: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m("[disk.0]\nImage=disks/d.img\nRemovable=1\nHeads=64\nSectorsPerTrack=32\n");
    const auto image = MakeImage(m, "d.img", 400 * kMiB);
    MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,,c\n");
    platform::debug_output::Clear();
    BOOL result = FALSE;
    {
      ScopedFailingDevices failing(L"\\\\.\\Volume{", c.failCodes, c.failWrites);
      result = FormatLargeFat32Volume(0x80, kMiB, 0, "FAT32", c.label);
    }
    EXPECT_EQ(result, c.result ? TRUE : FALSE);
    const auto lines = DebugLogLines();
    for (const std::string& want : c.lines) {
      bool found = false;
      for (const auto& l : lines) found = found || l.rfind(want, 0) == 0;
      EXPECT_TRUE(found) << want;
    }
    const std::string boot = ReadFileRange(image, kMiB, 512);
    if (!c.result) {
      EXPECT_EQ(boot, std::string(512, '\0')) << "written although the format failed";
      continue;
    }
    // The disk's own geometry and the partition's start, whichever request gave them.
    EXPECT_EQ(LittleEndianAt(boot, 24, 2), 32u);
    EXPECT_EQ(LittleEndianAt(boot, 26, 2), 64u);
    EXPECT_EQ(LittleEndianAt(boot, 28, 4), 2048u);
    int code = -1;
    const std::string fsck = RunTool({"fsck.fat", "-n", ExtractRange(image, kMiB, 399 * kMiB).string()}, {}, &code);
    EXPECT_EQ(code, 0) << fsck;
  }
}

// The volume ID from the local time: low half (month * 256 + day) + (ms / 10 + second * 256),
// high half (hour * 256 + minute) + year, each modulo 65536.
TEST(FormatLargeFat32Volume, VolumeIdFollowsTheLocalTime) {
  for (std::uint64_t advance : {0ull, 1234ull, 86400000ull * 200 + 59999}) {
    SCOPED_TRACE(advance);
    auto clock = std::make_shared<FakeClock>();
    clock->Advance(advance);
    platform::ScopedClock scoped(clock);
    Disk d(300 * kMiB);
    d.Partition(290 * 2048);
    ASSERT_TRUE(FormatLargeFat32Volume(0x80, kMiB, 0, "FAT32", ""));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->SystemNow().time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm t{};
    ASSERT_NE(localtime_r(&seconds, &t), nullptr);
    const unsigned low = ((t.tm_mon + 1) * 256u + t.tm_mday + (static_cast<unsigned>(ms % 1000) / 10 + t.tm_sec * 256u)) % 65536u;
    const unsigned high = (t.tm_hour * 256u + t.tm_min + (t.tm_year + 1900u)) % 65536u;
    EXPECT_EQ(LittleEndianAt(ReadFileRange(d.image, kMiB, 512), 67, 4), high << 16 | low);
  }
}

TEST(FormatLargeFat32Volume, RefusesOtherNamesAndClustersSmallerThanASector) {
  Disk d(1024 * kMiB, 4096);
  MustRun({"mkfs.fat", "-F", "32", "-S", "4096", "-s", "1", d.image.string()});
  const std::string before = ReadFileRange(d.image, 0, 8192);
  platform::debug_output::Clear();
  EXPECT_FALSE(FormatLargeFat32Volume(0x80, 0, 0, "NTFS", ""));
  EXPECT_FALSE(FormatLargeFat32Volume(0x80, 0, 0, nullptr, ""));
  EXPECT_TRUE(DebugLogLines().empty());  // a wrong name is refused before anything is logged
  EXPECT_FALSE(FormatLargeFat32Volume(0x80, 0, 2048, "FAT32", ""));
  EXPECT_TRUE(DebugLogHasLine("Cluster size 2048 bytes does not suit 4096 bytes per sector"));
  EXPECT_EQ(ReadFileRange(d.image, 0, 8192), before);
  // A disk that is not there.
  EXPECT_FALSE(FormatLargeFat32Volume(0x81, 0, 0, "FAT32", ""));
  EXPECT_TRUE(DebugLogHasLine("Invalid logical volume handle"));
}

TEST(FormatLargeFat32Volume, FourKnSectorsChecksClean) {
  Disk d(1 * kGiB, 4096);
  MustRun({"mkfs.fat", "-F", "32", "-S", "4096", "-s", "1", d.image.string()});
  ASSERT_TRUE(FormatLargeFat32Volume(0x80, 0, 0, "FAT32", "4KN"));
  const std::string boot = ReadFileRange(d.image, 0, 4096);
  EXPECT_EQ(LittleEndianAt(boot, 11, 2), 4096u);
  EXPECT_EQ(LittleEndianAt(boot, 13, 1), 1u);  // 4096-byte clusters below 8 GiB
  EXPECT_EQ(LittleEndianAt(boot, 510, 2), 0xAA55u);
  EXPECT_EQ(LittleEndianAt(boot, 4094, 2), 0xAA55u);
  EXPECT_EQ((LittleEndianAt(boot, 14, 2) + 2 * LittleEndianAt(boot, 36, 4)) % 256u, 0u);  // a MiB of 4096-byte sectors
  int code = -1;
  const std::string fsck = RunTool({"fsck.fat", "-n", d.image.string()}, {}, &code);
  EXPECT_EQ(code, 0) << fsck;
  const std::string label = MustRun({"fatlabel", d.image.string()});
  EXPECT_EQ(label, "4KN\n");
}

TEST(FormatLargeFat32Volume, LabelIsWrittenInTheOemCodePage) {
  // "Veltrim重装" is 11 bytes in code page 936 (the machine's OEM code page by default): it
  // fills the BPB field and the root-directory entry exactly, upper-cased.
  Disk d(300 * kMiB + kMiB);
  d.Partition(300 * kMiB / 512);
  ASSERT_TRUE(FormatLargeFat32Volume(0x80, kMiB, 0, "FAT32", "Veltrim重装"));
  const std::string gbk = "VELTRIM\xD6\xD8\xD7\xB0";
  ASSERT_EQ(gbk.size(), 11u);
  const std::string boot = ReadFileRange(d.image, kMiB, 512);
  EXPECT_EQ(boot.substr(71, 11), gbk);
  EXPECT_EQ(ReadFileRange(d.image, kMiB + 6 * 512, 512), boot);  // backup equal to the boot sector
  const std::uint64_t root = kMiB + (LittleEndianAt(boot, 14, 2) + 2ull * LittleEndianAt(boot, 36, 4)) * 512;
  const std::string entry = ReadFileRange(d.image, root, 32);
  EXPECT_EQ(entry.substr(0, 11), gbk);
  EXPECT_EQ(LittleEndianAt(entry, 11, 1), 0x08u);
  // fsck.fat and fatlabel take a label byte by byte and so cannot read a double-byte one, and
  // mlabel splits it wrongly; minfo shows the BPB field as it stands.
  const std::string info = MustRun({"minfo", "-i", d.image.string() + "@@1M", "::"});
  EXPECT_NE(info.find("disk label=\"" + gbk + "\""), std::string::npos) << info;
  MustRun({"mdir", "-i", d.image.string() + "@@1M", "::"});
}

TEST(SetVolumeLabel, ReplacesRemovesAndRefusesFatLabels) {
  Disk d(100 * kMiB + kMiB);
  d.Partition(100 * kMiB / 512);
  ASSERT_TRUE(FormatLargeFat32Volume(0x80, kMiB, 0, "FAT32", "first"));
  const std::wstring name = platform::codepage::Utf8ToWideBytes(GetPartitionVolumeName(0x80, kMiB, TRUE));
  ASSERT_FALSE(name.empty());
  const std::string boot = ReadFileRange(d.image, kMiB, 512);
  const std::uint64_t root = kMiB + (LittleEndianAt(boot, 14, 2) + 2ull * LittleEndianAt(boot, 36, 4)) * 512;
  EXPECT_EQ(ReadFileRange(d.image, root, 11), "FIRST      ");

  ASSERT_TRUE(platform::SetVolumeLabelW(name.c_str(), L"second"));
  EXPECT_EQ(ReadFileRange(d.image, root, 11), "SECOND     ");     // the same entry
  EXPECT_EQ(ReadFileRange(d.image, root + 32, 1), std::string(1, '\0'));
  EXPECT_EQ(ReadFileRange(d.image, kMiB + 71, 11), "SECOND     ");
  EXPECT_EQ(ReadFileRange(d.image, kMiB + 6 * 512 + 71, 11), "SECOND     ");

  ASSERT_TRUE(platform::SetVolumeLabelW(name.c_str(), L""));
  EXPECT_EQ(ReadFileRange(d.image, root, 1), "\xE5");
  EXPECT_EQ(ReadFileRange(d.image, kMiB + 71, 11), "NO NAME    ");
  int code = -1;
  const std::string fsck = RunTool({"fsck.fat", "-n", d.Extract(kMiB, 100 * kMiB).string()}, {}, &code);
  EXPECT_EQ(code, 0) << fsck;

  struct Bad {
    const wchar_t* label;
    DWORD error;
  } bad[] = {{L"ABCDEFGHIJKL", ERROR_LABEL_TOO_LONG}, {L"重装重装重装", ERROR_LABEL_TOO_LONG},
             {L"A*B", ERROR_INVALID_NAME}, {L"A.B", ERROR_INVALID_NAME}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(platform::SetVolumeLabelW(name.c_str(), b.label));
    EXPECT_EQ(platform::GetLastError(), b.error);
  }
  // A volume that another handle holds locked is not touched.
  HANDLE locked = OpenPartitionVolume(0x80, kMiB, TRUE, TRUE, FALSE);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(platform::SetVolumeLabelW(name.c_str(), L"THIRD"));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  platform::CloseHandle(locked);
  EXPECT_EQ(ReadFileRange(d.image, kMiB + 71, 11), "NO NAME    ");
}

}  // namespace
