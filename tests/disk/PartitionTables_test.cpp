// The partition-table writers and the VDS deletion over disk images, checked with sfdisk -J and
// sgdisk -v.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <set>

#include "bootrecord/file.h"
#include "disk/DeviceHandles.h"
#include "disk/DriveLayout.h"
#include "disk/PartitionTables.h"
#include "platform/core/Clock.h"
#include "platform/core/DebugOutput.h"
#include "platform/fs/FileApi.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {

constexpr std::int64_t kAlignment = 0x8000;


nlohmann::json Sfdisk(const std::filesystem::path& image) {
  return nlohmann::json::parse(MustRun({"sfdisk", "-J", image.string()}))["partitiontable"];
}

// A machine with one blank disk image of `bytes` (sector size 512 unless given).
struct BlankDisk {
  explicit BlankDisk(std::uint64_t bytes, const std::string& extra = "")
      : machine("[disk.0]\nImage=disks/u.img\n" + extra), image(MakeImage(machine, "u.img", bytes)) {
    EXPECT_TRUE(ReadDriveGeometryInfo(0x80, &layout));
    disk = OpenPhysicalDrive(0x80, FALSE, TRUE, TRUE);
    EXPECT_NE(disk, INVALID_HANDLE_VALUE);
    platform::debug_output::Clear();
  }
  ~BlankDisk() { platform::CloseHandle(disk); }
  TempMachine machine;
  std::filesystem::path image;
  DriveLayoutInfo layout{};
  HANDLE disk = INVALID_HANDLE_VALUE;
};

using Writer = BOOL (*)(HANDLE, DriveLayoutInfo*, std::int64_t, DWORD, DWORD, DWORD);

TEST(PartitionTables, MbrLayoutsMatchSfdisk) {
  struct Case {
    const char* name;
    Writer writer;
    DWORD fileSystem;
    std::uint64_t firstStart, firstSize;  // bytes; size 0: whatever is left
    const char* firstType;
    bool firstActive;
    bool two;
    const char* secondType;
  } cases[] = {
      // The single layout starts at 1 MiB and is not active.
      {"single NTFS", CreateSingleDataPartition, 2, kMiB, 0, "7", false, false, nullptr},
      {"single FAT32", CreateSingleDataPartition, 1, kMiB, 0, "c", false, false, nullptr},
      {"single ext4", CreateSingleDataPartition, 8, kMiB, 0, "83", false, false, nullptr},
      // The ESP at two tracks raised to 32 KiB (64 KiB), 500 MiB in whole tracks; the data
      // partition behind it is active.
      {"boot FAT32", CreateEspAndDataPartitions, 1, 64 * 1024, 500 * kMiB + 1024, "ef", false, true, "c"},
      {"boot FAT", CreateEspAndDataPartitions, 0, 64 * 1024, 500 * kMiB + 1024, "ef", false, true, "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlankDisk d(2ull << 30);
    ASSERT_TRUE(c.writer(d.disk, &d.layout, kAlignment, kPartitionStyleMbr, c.fileSystem, 0));
    const auto table = Sfdisk(d.image);
    ASSERT_EQ(table["label"], "dos");
    const auto& parts = table["partitions"];
    ASSERT_EQ(parts.size(), c.two ? 2u : 1u);
    EXPECT_EQ(parts[0]["start"].get<std::uint64_t>() * 512, c.firstStart);
    if (c.firstSize) {
      EXPECT_EQ(parts[0]["size"].get<std::uint64_t>() * 512, c.firstSize);
    }
    EXPECT_EQ(parts[0]["type"], c.firstType);
    EXPECT_EQ(parts[0].value("bootable", false), c.firstActive);
    EXPECT_EQ(d.layout.Partition[0].Offset, c.firstStart);
    EXPECT_EQ(d.layout.PartitionCount, c.two ? 2u : 1u);
    const auto& data = parts[c.two ? 1 : 0];
    const std::uint64_t dataStart = data["start"].get<std::uint64_t>() * 512;
    const std::uint64_t dataSize = data["size"].get<std::uint64_t>() * 512;
    EXPECT_EQ(dataSize % kAlignment, 0u);
    EXPECT_LE(dataStart + dataSize, 2ull << 30);
    if (c.two) {
      EXPECT_EQ(dataStart, c.firstStart + c.firstSize);
      EXPECT_EQ(data["type"], c.secondType);
      EXPECT_TRUE(data.value("bootable", false));
      EXPECT_EQ(d.layout.Partition[1].Offset, dataStart);
      EXPECT_EQ(d.layout.Partition[1].Size, dataSize);
      EXPECT_EQ(d.layout.Partition[0].Name[0], u'E');
    }
    EXPECT_EQ(d.layout.Partition[c.two ? 1 : 0].Name[0], u'M');
    EXPECT_TRUE(DebugLogHas(" Creating Main Data Partition (offset: " + std::to_string(dataStart) + ", size: "));
  }
}

TEST(PartitionTables, GptLayoutsPassSgdiskVerify) {
  // 1 GiB leaves room after the rounding either way; 1 074 536 448 bytes is an odd size; the last
  // size leaves the data partition's whole tracks and alignment units exactly one sector short of
  // reaching the backup table, so a writer that forgot the backup table's 33 sectors would run
  // into it there.
  const std::uint64_t lcm = 63 * 512 * 64;  // a whole track and a whole 32 KiB unit
  for (std::uint64_t bytes : {std::uint64_t{1} << 30, std::uint64_t{1074536448}, kMiB + 520 * lcm + 32 * 512}) {
    for (Writer writer : {CreateSingleDataPartition, CreateEspAndDataPartitions}) {
      SCOPED_TRACE(std::to_string(bytes) + (writer == CreateSingleDataPartition ? " single" : " two"));
      BlankDisk d(bytes);
      ASSERT_TRUE(writer(d.disk, &d.layout, kAlignment, kPartitionStyleGpt, 2, 0));
      const std::string verify = MustRun({"sgdisk", "-v", d.image.string()});
      EXPECT_NE(verify.find("No problems found."), std::string::npos) << verify;
      const auto table = Sfdisk(d.image);
      ASSERT_EQ(table["label"], "gpt");
      const auto& parts = table["partitions"];
      const bool two = writer == CreateEspAndDataPartitions;
      ASSERT_EQ(parts.size(), two ? 2u : 1u);
      EXPECT_EQ(parts[0]["start"].get<std::uint64_t>() * 512, kMiB);
      if (two) {
        EXPECT_EQ(parts[0]["type"], "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
        EXPECT_EQ(parts[0]["name"], "EFI System Partition");
        EXPECT_EQ(parts[0]["size"].get<std::uint64_t>() * 512, 500 * kMiB + 1024);
      }
      const auto& data = parts[two ? 1 : 0];
      EXPECT_EQ(data["type"], "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
      EXPECT_EQ(data["name"], "Main Data Partition");
      // The data partition keeps clear of the backup table.
      EXPECT_LE((data["start"].get<std::uint64_t>() + data["size"].get<std::uint64_t>()) * 512, bytes - 33 * 512);
      EXPECT_LE(data["start"].get<std::uint64_t>() + data["size"].get<std::uint64_t>() - 1,
                table["lastlba"].get<std::uint64_t>());
    }
  }
}

// What the writers say when the disk refuses a request: the table requests end the writer; a
// failed zeroing of a partition's start is logged and the writer goes on.
TEST(PartitionTables, FailedDiskRequestsAreLogged) {
  struct Case {
    const char* name;
    std::set<DWORD> failCodes;
    bool failWrites;
    bool result;
    const char* line;
  } cases[] = {
      {"disk creation", {IOCTL_DISK_CREATE_DISK}, false, false, "Could not reset disk: "},
      {"layout", {IOCTL_DISK_SET_DRIVE_LAYOUT_EX}, false, false, "Could not set drive layout: "},
      {"zeroing", {}, true, true, "Could not zero Main Data Partition: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<FakeClock>();  // the zeroing is tried four times
    platform::ScopedClock scoped(clock);
    TempMachine m("[disk.0]\nImage=disks/u.img\n");
    const auto image = MakeImage(m, "u.img", 64 * kMiB);
    DriveLayoutInfo layout{};
    ASSERT_TRUE(ReadDriveGeometryInfo(0x80, &layout));
    ScopedFailingDevices failing(L"\\\\.\\PhysicalDrive", c.failCodes, c.failWrites);
    HANDLE disk = OpenPhysicalDrive(0x80, FALSE, TRUE, TRUE);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    platform::debug_output::Clear();
    EXPECT_EQ(CreateSingleDataPartition(disk, &layout, kAlignment, kPartitionStyleMbr, 1, 0), c.result ? TRUE : FALSE);
    platform::CloseHandle(disk);
    bool logged = false;
    for (const auto& l : platform::debug_output::Snapshot()) logged = logged || l.rfind(c.line, 0) == 0;
    EXPECT_TRUE(logged) << c.line;
    // The new partition is there only when the table requests went through.
    int code = -1;
    const std::string out = RunTool({"sfdisk", "-J", image.string()}, {}, &code);
    const bool partitioned = code == 0 && !nlohmann::json::parse(out)["partitiontable"]["partitions"].empty();
    EXPECT_EQ(partitioned, c.result) << out;
  }
}

TEST(PartitionTables, RefusalsWriteNoTable) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    DWORD style;
    DWORD fileSystem;
    const char* log;
  } cases[] = {
      {"a 1 MiB disk", kMiB, kPartitionStyleMbr, 1, "Error: Invalid Main Data Partition size"},
      {"a 1 MiB GPT disk", kMiB, kPartitionStyleGpt, 1, "Error: Invalid Main Data Partition size"},
      {"file-system index 9", 64 * kMiB, kPartitionStyleMbr, 9, "Unsupported file system"},
      // 2.5 TiB: the data partition's sector count does not fit an MBR entry's 32 bits.
      {"an MBR entry beyond 2^32 sectors", 5ull << 39, kPartitionStyleMbr, 2, "does not fit in an MBR partition entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlankDisk d(c.bytes);
    EXPECT_FALSE(CreateSingleDataPartition(d.disk, &d.layout, kAlignment, c.style, c.fileSystem, 0));
    EXPECT_TRUE(DebugLogHas(c.log));
    int code = -1;
    RunTool({"sfdisk", "-J", d.image.string()}, {}, &code);
    EXPECT_NE(code, 0) << "a table was written";
  }
  // Super-floppy: nothing is written and the call succeeds.
  BlankDisk d(64 * kMiB);
  EXPECT_TRUE(CreateEspAndDataPartitions(d.disk, &d.layout, kAlignment, kPartitionStyleSuperFloppy, 1, 0));
  EXPECT_TRUE(platform::debug_output::Snapshot().empty());
}

TEST(PartitionTables, BeyondTwoTerabytesOnGptAndUefiSignature) {
  BlankDisk big(5ull << 39);
  ASSERT_TRUE(CreateSingleDataPartition(big.disk, &big.layout, kAlignment, kPartitionStyleGpt, 2, 0));
  EXPECT_GT(big.layout.Partition[0].Size, 2ull << 40);
  const std::string verify = MustRun({"sgdisk", "-v", big.image.string()});
  EXPECT_NE(verify.find("No problems found."), std::string::npos) << verify;

  BlankDisk d(64 * kMiB);
  ASSERT_TRUE(CreateSingleDataPartition(d.disk, &d.layout, kAlignment, kPartitionStyleMbr, 1, 1));
  EXPECT_EQ(Sfdisk(d.image)["id"], "0x49464555");
}

TEST(PartitionTables, UdReserveKeepsTheEndFree) {
  BlankDisk d(1ull << 30);
  const UdReserveOptions reserve{100 * kMiB + 1, 1};  // raised to 101 MiB
  ASSERT_TRUE(CreatePartitionLayout(d.disk, &d.layout, kAlignment, kPartitionStyleMbr, 1, &reserve));
  const auto parts = Sfdisk(d.image)["partitions"];
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]["start"].get<std::uint64_t>() * 512, kMiB);
  EXPECT_TRUE(parts[0].value("bootable", false));
  EXPECT_EQ(parts[0]["type"], "c");
  const std::uint64_t end = (parts[0]["start"].get<std::uint64_t>() + parts[0]["size"].get<std::uint64_t>()) * 512;
  EXPECT_LE(end, (1ull << 30) - 101 * kMiB);
  EXPECT_TRUE(DebugLogHas(" Reserving UD hidden area at end of disk (offset: " + std::to_string((1ull << 30) - 101 * kMiB) +
                     ", size: "));
}

TEST(PartitionTables, ZeroingAndReset) {
  BlankDisk d(64 * kMiB);
  // Old file-system bytes at the new partition's start vanish; the rest stays.
  MustRun({"dd", "if=/dev/urandom", "of=" + d.image.string(), "bs=1M", "seek=1", "count=1", "conv=notrunc", "status=none"});
  ASSERT_TRUE(CreateSingleDataPartition(d.disk, &d.layout, kAlignment, kPartitionStyleMbr, 1, 0));
  const std::string head = ReadFileRange(d.image, kMiB, 128 * 512);
  EXPECT_EQ(head, std::string(128 * 512, '\0'));
  EXPECT_NE(ReadFileRange(d.image, kMiB + 128 * 512, 512), std::string(512, '\0'));

  ASSERT_TRUE(ResetDriveLayout(d.disk));
  EXPECT_TRUE(DebugLogHas("Initializing disk..."));
  int code = -1;
  RunTool({"sfdisk", "-J", d.image.string()}, {}, &code);
  EXPECT_NE(code, 0);
}

TEST(PartitionTables, VdsDeletesPartitions) {
  TempMachine m("[disk.0]\nImage=disks/g.img\n[disk.1]\nImage=disks/m.img\n[disk.2]\nImage=disks/r.img\n");
  const auto gpt = MakeImage(m, "g.img", 64 * kMiB);
  const auto mbr = MakeImage(m, "m.img", 64 * kMiB);
  MakeImage(m, "r.img", 16 * kMiB);
  MustRun({"sgdisk", "-n1:0:+8M", "-n2:0:+8M", "-n3:0:+8M", gpt.string()});
  MustRun({"sfdisk", "-q", mbr.string()}, "label: dos\n1MiB,8MiB,c\n,8MiB,7\n");

  platform::debug_output::Clear();
  EXPECT_TRUE(DeletePartitionsVds(0x80, 9 * kMiB));  // the second one only
  EXPECT_TRUE(DebugLogHas("Deleting partition:"));
  auto parts = Sfdisk(gpt)["partitions"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["start"], 2048);
  EXPECT_EQ(parts[1]["start"], 2048 * 17);
  EXPECT_NE(MustRun({"sgdisk", "-v", gpt.string()}).find("No problems found."), std::string::npos);

  EXPECT_TRUE(DeletePartitionsVds(0x80, 0));
  EXPECT_TRUE(DebugLogHas("Deleting partitions:"));
  EXPECT_TRUE(Sfdisk(gpt)["partitions"].empty());

  EXPECT_TRUE(DeletePartitionsVds(0x81, 0));
  EXPECT_TRUE(Sfdisk(mbr)["partitions"].empty());

  platform::debug_output::Clear();
  EXPECT_TRUE(DeletePartitionsVds(0x82, 0));
  EXPECT_TRUE(DebugLogHas("No partition to delete on disk"));

  // A deletion the service refuses (an MBR disk with logical partitions) is logged, the others
  // are still tried, and the result is false.
  MustRun({"sfdisk", "-q", mbr.string()}, "label: dos\n1MiB,8MiB,c\n9MiB,32MiB,5\n10MiB,8MiB,7\n");
  platform::debug_output::Clear();
  EXPECT_FALSE(DeletePartitionsVds(0x81, 0));
  EXPECT_TRUE(DebugLogHas("Could not delete partition: "));
  EXPECT_TRUE(DebugLogHas("Deleting partitions:"));
}

TEST(PartitionTables, VdsLostDiskAndServiceDown) {
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  TempMachine m("[disk.0]\nImage=disks/g.img\n");
  MakeImage(m, "g.img", 16 * kMiB);
  platform::debug_output::Clear();
  // Not listed: one rescan with a pause of 1 s, then the search gives up.
  EXPECT_FALSE(DeletePartitionsVds(0x85, 0));
  EXPECT_TRUE(DebugLogHas("Looks like Windows has \"lost\" our disk - Forcing a VDS rescan..."));
  EXPECT_TRUE(DebugLogHas("Could not locate disk - Aborting."));
  EXPECT_EQ(clock->Sleeps(), std::vector<std::uint64_t>{1000});
  EXPECT_FALSE(DeletePartitionsVds(0x7F, 0));

  m.WriteIni("[disk.0]\nImage=disks/g.img\n[vds]\nService=off\n");
  platform::debug_output::Clear();
  EXPECT_FALSE(DeletePartitionsVds(0x80, 0));
  EXPECT_TRUE(DebugLogHas("VDS Service is not ready: "));
  EXPECT_FALSE(RescanVds(kVdsRescanRefresh, 0));
}

}  // namespace

namespace {

// 4096-byte sectors (sfdisk and sgdisk cannot read such images): our own reader checks them.
TEST(PartitionTables, FourKSectorDisks) {
  for (DWORD style : {kPartitionStyleMbr, kPartitionStyleGpt}) {
    SCOPED_TRACE(style);
    BlankDisk d(1ull << 30, "SectorSize=4096\n");
    ASSERT_EQ(d.layout.SectorSize, 4096u);
    ASSERT_TRUE(CreateEspAndDataPartitions(d.disk, &d.layout, kAlignment, style, 2, 0));
    DriveLayoutInfo read{};
    ASSERT_TRUE(ReadDriveLayoutInfo(0x80, &read));
    EXPECT_EQ(read.PartitionStyle, style);
    // Two tracks of 63 sectors raised to 32 KiB on MBR; 1 MiB on GPT.
    const std::uint64_t espStart = style == kPartitionStyleGpt ? kMiB : 512 * 1024;
    EXPECT_EQ(d.layout.Partition[0].Offset, espStart);
    EXPECT_EQ(read.Partition[0].Offset, espStart);
    EXPECT_EQ(read.Partition[0].Size, d.layout.Partition[0].Size);
    EXPECT_EQ(read.Partition[1].Offset, d.layout.Partition[1].Offset);
    EXPECT_EQ(read.Partition[1].Size, d.layout.Partition[1].Size);
    EXPECT_EQ(d.layout.Partition[0].Size % (63 * 4096), 0u);
  }
}

}  // namespace
