// Drive layouts read from images laid out by sfdisk and sgdisk, and the file-system names of
// volumes made by the mkfs tools.
#include <gtest/gtest.h>

#include <cstring>

#include "disk/DeviceHandles.h"
#include "disk/DriveLayout.h"
#include "platform/core/DebugOutput.h"
#include "platform/fs/FileApi.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {

// Four configured disks, 0x80 to 0x83, each with its own image. 0x84 is not configured, so it
// stands for an absent drive.
TEST(DriveLayout, GptMbrProtectiveAndRaw) {
  TempMachine m("[disk.0]\nImage=disks/gpt.img\n[disk.1]\nImage=disks/pmbr.img\n[disk.2]\nImage=disks/raw.img\n"
                "[disk.3]\nImage=disks/k.img\nSectorSize=4096\n");
  // ESP and MSR of 4 MiB each from sector 2048, so the data partition starts at 1 + 4 + 4 = 9 MiB,
  // the offset checked below.
  MustRun({"sgdisk", "-n1:0:+4M", "-t1:ef00", "-n2:0:+4M", "-t2:0c01", "-n3:0:0", "-t3:0700", "-c3:Data",
           MakeImage(m, "gpt.img", 32 << 20).string()});
  // A single type 0xee entry from sector 1, which marks a protective MBR.
  MustRun({"sfdisk", "-q", MakeImage(m, "pmbr.img", 16 << 20).string()}, "label: dos\n1,,ee\n");
  MakeImage(m, "raw.img", 8 << 20);
  MakeImage(m, "k.img", 64 << 20);

  DriveLayoutInfo gpt{};
  EXPECT_TRUE(ReadDriveLayoutInfo(0x80, &gpt));
  EXPECT_EQ(gpt.PartitionStyle, 1u);
  EXPECT_EQ(gpt.PartitionCount, 1u);  // ESP and MSR do not count
  EXPECT_EQ(gpt.FirstDataSector, 2048u);
  EXPECT_EQ(gpt.Partition[2].Offset, 9u << 20);
  EXPECT_EQ(gpt.Partition[2].Name[0], u'D');
  EXPECT_TRUE(DebugLogHas("  Type: EFI System Partition"));
  EXPECT_TRUE(DebugLogHas("  Name: 'Data'"));
  EXPECT_TRUE(HasEspPartition(0x80));
  EXPECT_FALSE(IsDevDriveDisk(0x80));

  DriveLayoutInfo pmbr{};
  // The protective entry is counted, but it is no data partition, so the read returns FALSE.
  EXPECT_FALSE(ReadDriveLayoutInfo(0x81, &pmbr));
  EXPECT_EQ(pmbr.HasProtectiveMbr, 1u);
  EXPECT_EQ(pmbr.PartitionCount, 1u);

  DriveLayoutInfo raw{};
  EXPECT_FALSE(ReadDriveLayoutInfo(0x82, &raw));
  EXPECT_EQ(raw.DriveIndex, 0x82u);
  EXPECT_EQ(raw.PartitionCount, 0u);
  // The raw disk keeps the "no partition" value of FirstDataSector.
  EXPECT_EQ(raw.FirstDataSector, 0xFFFFFFFFu);
  EXPECT_TRUE(DebugLogHas("Partition type: RAW"));

  DriveLayoutInfo k{};
  // The 4096-byte-sector image is blank, but the geometry read still reports its sector size, a
  // first data sector of 2048 and its full size.
  ASSERT_TRUE(ReadDriveGeometryInfo(0x83, &k));
  EXPECT_EQ(k.SectorSize, 4096u);
  EXPECT_EQ(k.FirstDataSector, 2048u);
  EXPECT_EQ(GetPhysicalDriveSize(0x83), 64u << 20);
  EXPECT_TRUE(HasMediaInDrive(0x83));
  // Drive 0x84 has no image, so it reports no media and a size of 0.
  EXPECT_FALSE(HasMediaInDrive(0x84));
  EXPECT_EQ(GetPhysicalDriveSize(0x84), 0u);
}

TEST(DriveLayout, FileSystemNamesOfMkfsVolumes) {
  struct Case {
    std::vector<std::string> mkfs;
    const char* name;
  } cases[] = {
      {{"mkfs.fat", "-F", "32", "-s", "1"}, "FAT32"}, {{"mkfs.fat", "-F", "16"}, "FAT16"},
      {{"mkntfs", "-Q", "-F", "-q"}, "NTFS"},         {{"mkfs.exfat"}, "exFAT"},
      {{"mke2fs", "-q", "-F", "-t", "ext2"}, "ext2"}, {{"mke2fs", "-q", "-F", "-t", "ext3"}, "ext3"},
      {{"mke2fs", "-q", "-F", "-t", "ext4"}, "ext4"},
  };
  // Each tool formats the whole image from byte 0, so detection is asked about offset 0 of the
  // first drive.
  for (const Case& c : cases) {
    TempMachine m("[disk.0]\nImage=disks/v.img\n");
    const auto image = MakeImage(m, "v.img", 64 << 20);
    std::vector<std::string> argv = c.mkfs;
    argv.push_back(image.string());
    MustRun(argv);
    HANDLE h = OpenPhysicalDrive(0x80, FALSE, FALSE, TRUE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(DetectFileSystemName(h, 0), c.name) << c.name;
    platform::CloseHandle(h);
  }
}

// A known type GUID gives its name. An unknown one is written in upper-case braced form, its last
// eight bytes split 2 + 6: {1, 2, …, 8} becomes "0102-030405060708".
TEST(DriveLayout, GptTypeNames) {
  const GUID xbootldr = {0xBC13C2FF, 0x59E6, 0x4262, {0xA3, 0x52, 0xB2, 0x75, 0xFD, 0x6F, 0x71, 0x72}};
  EXPECT_STREQ(GptTypeName(&xbootldr), "Extended Boot Loader Partition");
  const GUID unknown = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_STREQ(GptTypeName(&unknown), "{12345678-9ABC-DEF0-0102-030405060708}");
}

}  // namespace
