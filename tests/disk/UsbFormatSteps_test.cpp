// The USB format step over disk images, in the worker's order: whatever can be known before the
// first write is checked before it, so a disk the step cannot make keeps its table and bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/DebugOutput.h"
#include "platform/core/Errors.h"
#include "tests/disk/UsbFormatSteps.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {

// The bytes the step would change first: the head (old table, boot records) and the tail (a
// GPT's backup) of the disk.
std::string Edges(const std::filesystem::path& image, std::uint64_t bytes) {
  return ReadFileRange(image, 0, 2 * kMiB) + ReadFileRange(image, bytes - kMiB, kMiB);
}

TEST(UsbFormatSteps, WhatCanBeKnownBeforeTheFirstWriteIsRefusedBeforeIt) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    const char* disk;   // more machine.ini keys
    const char* table;  // sfdisk script of the old table ("" none: a pattern in the head instead)
    bool espAndData;
    DWORD style;
    DWORD fileSystem;
    DWORD clusterSize;
    const char* log;
    DWORD error;
  } cases[] = {
      {"3 TiB: beyond what an MBR's sector fields hold", 3 * kTiB, "", "label: gpt\n2048,204800\n", false,
       kPartitionStyleMbr, 2, kUsbClusterSize, "does not fit in an MBR partition entry", ERROR_INVALID_PARAMETER},
      {"3 TiB, two partitions", 3 * kTiB, "", "label: gpt\n2048,204800\n", true, kPartitionStyleMbr, 1,
       kUsbClusterSize, "does not fit in an MBR partition entry", ERROR_INVALID_PARAMETER},
      {"2 GiB with 32 KiB clusters: fewer clusters than FAT32 needs", 2 * kGiB, "", "label: dos\n2048,,c\n", false,
       kPartitionStyleMbr, 1, kUsbClusterSize, "cannot hold FAT32: FAT32 must have at least 65536 clusters",
       ERROR_INVALID_PARAMETER},
      {"2 GiB, two partitions, FAT32 data", 2 * kGiB, "", "label: dos\n2048,,c\n", true, kPartitionStyleMbr, 1,
       kUsbClusterSize, "cannot hold FAT32", ERROR_INVALID_PARAMETER},
      {"4096-byte sectors", kGiB, "SectorSize=4096\n", "", false, kPartitionStyleMbr, 1, 0, "4096-byte sectors",
       ERROR_NOT_SUPPORTED},
      {"1 MiB: no room for the data partition", kMiB, "", "", false, kPartitionStyleMbr, 2, kUsbClusterSize,
       "Error: Invalid Main Data Partition size", ERROR_INVALID_PARAMETER},
      {"1 GiB and 300 bytes: an image cut inside its last sector", kGiB + 300, "", "", true, kPartitionStyleMbr, 1,
       kUsbClusterSize, "is not a whole number of 512-byte sectors", ERROR_INVALID_PARAMETER},
      {"file-system index 9", 64 * kMiB, "", "label: dos\n2048,,7\n", false, kPartitionStyleMbr, 9, 0,
       "Unsupported file system", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m{std::string("[disk.0]\nImage=disks/u.img\nRemovable=1\n") + c.disk};
    const auto image = MakeImage(m, "u.img", c.bytes);
    std::string tableBefore;
    if (*c.table) {
      MustRun({"sfdisk", "-q", image.string()}, c.table);
      tableBefore = MustRun({"sfdisk", "-d", image.string()});
    } else {
      m.WriteFile("disks/pattern", std::string(4096, '\x5A'));
      MustRun({"dd", "if=" + (m.Root() / "disks/pattern").string(), "of=" + image.string(), "conv=notrunc",
               "status=none"});
    }
    const std::string before = Edges(image, c.bytes);
    platform::debug_output::Clear();
    UsbFormatPlan plan;
    plan.espAndData = c.espAndData;
    plan.alignment = 0x8000;
    plan.style = c.style;
    plan.dataFileSystemIndex = c.fileSystem;
    plan.clusterSize = c.clusterSize;
    DriveLayoutInfo layout{};
    platform::SetLastError(0);
    EXPECT_EQ(RunUsbFormatSteps(0x80, plan, &layout), "check");
    EXPECT_EQ(platform::GetLastError(), c.error);
    EXPECT_TRUE(DebugLogHas(c.log));
    EXPECT_TRUE(Edges(image, c.bytes) == before) << "the disk was written";
    if (*c.table) {
      EXPECT_EQ(MustRun({"sfdisk", "-d", image.string()}), tableBefore);
    }
  }
}

// The same sizes where they fit: the check lets them through and the step makes the disk.
TEST(UsbFormatSteps, DisksThatFitAreMade) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    bool espAndData;
    DWORD fileSystem;
    DWORD clusterSize;
    const char* disk = "";  // more machine.ini keys
    bool bootCode = true;
  } cases[] = {
      {"2 GiB, FAT32 with the default cluster size", 2 * kGiB, false, 1, 0},
      {"4 GiB, FAT32 with 32 KiB clusters", 4 * kGiB, false, 1, kUsbClusterSize},
      {"2 GiB, two partitions, NTFS data", 2 * kGiB, true, 2, kUsbClusterSize},
      // No boot code follows (a clean): the disk's sectors may be of any size.
      {"4 GiB of 4096-byte sectors, two partitions, FAT32 data, no boot code", 4 * kGiB, true, 1, kUsbClusterSize,
       "SectorSize=4096\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m{std::string("[disk.0]\nImage=disks/u.img\nRemovable=1\n") + c.disk};
    const auto image = MakeImage(m, "u.img", c.bytes);
    MustRun({"sfdisk", "-q", image.string()}, "label: gpt\n2048,204800\n");
    UsbFormatPlan plan;
    plan.espAndData = c.espAndData;
    plan.alignment = 0x8000;
    plan.dataFileSystemIndex = c.fileSystem;
    plan.clusterSize = c.clusterSize;
    plan.bootCode = c.bootCode;
    DriveLayoutInfo layout{};
    EXPECT_EQ(RunUsbFormatSteps(0x80, plan, &layout), "");
    const std::string table = MustRun({"sfdisk", "-d", image.string()});
    EXPECT_NE(table.find("label: dos"), std::string::npos) << table;
  }
}

}  // namespace
