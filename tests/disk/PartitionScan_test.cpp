// The partition scan and the vendor-partition, BitLocker and style probes over disk images laid
// out by sfdisk and sgdisk.
#include <gtest/gtest.h>

#include <fstream>

#include "disk/DeviceHandles.h"
#include "disk/PartitionScan.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {

void WriteAt(const std::filesystem::path& image, std::uint64_t offset, const std::string& bytes) {
  std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Disk 0: a fixed MBR disk with a FAT16 primary and an extended container holding two logical
// partitions (the first exactly 16 MiB). Disk 1: a USB GPT disk with a Lenovo boot partition and
// a BitLocker volume. Disk 2 is missing, so disk 3 is never scanned.
struct Machine {
  Machine()
      : m("[disk.0]\nImage=disks/mbr.img\n[disk.1]\nImage=disks/usb.img\nRemovable=1\nBus=7\n"
          "[disk.3]\nImage=disks/far.img\n") {
    mbr = MakeImage(m, "mbr.img", 64 * kMiB);
    usb = MakeImage(m, "usb.img", 64 * kMiB);
    MakeImage(m, "far.img", 16 * kMiB);
    const std::string name = mbr.filename().string();
    MustRun({"sfdisk", "-q", mbr.string()},
            "label: dos\n" + name + "1 : start=2048, size=40960, type=c\n" + name +
                "2 : start=43008, size=81920, type=5\n" + name + "5 : start=45056, size=32768, type=83\n" + name +
                "6 : start=79872, size=20480, type=83\n");
    MustRun({"mkfs.fat", "-F", "16", "--offset", "2048", mbr.string(), "20480"});
    MustRun({"sgdisk", "-n1:0:+8M", "-t1:BFBFAFE7-A34F-448A-9A5B-6213EB736C22", "-n2:0:+24M", "-t2:0700",
             usb.string()});
    WriteAt(usb, 9 * kMiB + 3, "-FVE-FS-");
    MustRun({"sfdisk", "-q", m.Root().string() + "/disks/far.img"}, "label: dos\n,,c\n");
    EXPECT_TRUE(MountPartitionVolume("E:\\", GetPartitionVolumeName(0x80, kMiB, TRUE).c_str()));
    EXPECT_TRUE(MountPartitionVolume("F:\\", GetPartitionVolumeName(0x81, 9 * kMiB, TRUE).c_str()));
  }
  TempMachine m;
  std::filesystem::path mbr, usb;
};

TEST(PartitionScan, EveryPartitionOfEveryDrive) {
  Machine machine;
  std::vector<PartitionEntryInfo> parts;
  std::map<DWORD, std::uint64_t> unallocated;
  unallocated[7] = 1;
  ASSERT_EQ(ScanPhysicalDrives(parts, unallocated), 0u);
  ASSERT_EQ(parts.size(), 5u);

  struct Expect {
    DWORD drive, number;
    std::uint64_t size;
    char letter;
    DWORD kind, style;
    const char* fileSystem;
    DWORD bitLocker;
    bool primary;
  } expected[] = {
      // Not BitLocker by its first sector; the system's status is not known here.
      {0, 1, 20 * kMiB, 'E', 3, 0, "FAT16", kBitLockerUnknown, true},
      // Logical partitions; the container (partition number 0) is not reported. 16 MiB and less
      // are never probed.
      {0, 2, 16 * kMiB, 0, 3, 0, "", kBitLockerOff, false},
      {0, 3, 10 * kMiB, 0, 3, 0, "", kBitLockerOff, false},
      {1, 1, 8 * kMiB, 0, 2, 1, "", kBitLockerOff, true},
      {1, 2, 24 * kMiB, 'F', 2, 1, "BitLocker", kBitLockerOn, true},
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    const PartitionEntryInfo& p = parts[i];
    const Expect& e = expected[i];
    EXPECT_EQ(p.DriveNumber, e.drive);
    EXPECT_EQ(p.PartitionNumber, e.number);
    EXPECT_EQ(p.Size, e.size);
    EXPECT_EQ(p.Letter, e.letter);
    EXPECT_EQ(p.RootPath, e.letter ? std::string(1, e.letter) + ":\\" : "");
    EXPECT_EQ(p.DriveKind, e.kind);
    EXPECT_EQ(p.PartitionStyle, e.style);
    EXPECT_EQ(p.FileSystem, e.fileSystem);
    EXPECT_EQ(p.BitLockerState, e.bitLocker);
    EXPECT_EQ(p.IsPrimary, e.primary);
  }
  // Only the fixed disk has an unallocated figure; the USB disk and the unscanned disk 3 none.
  ASSERT_EQ(unallocated.size(), 1u);
  EXPECT_EQ(unallocated[0], 64 * kMiB - 46 * kMiB);
}

TEST(PartitionScan, VolumeProbes) {
  Machine machine;
  DWORD oem = 7;
  EXPECT_EQ(HasOemPartition(L"\\\\?\\F:\\", &oem), 0u);
  EXPECT_EQ(oem, 1u);
  EXPECT_EQ(HasOemPartition(L"\\\\?\\E:", &oem), 0u);
  EXPECT_EQ(oem, 0u);
  oem = 7;
  EXPECT_NE(HasOemPartition(L"\\\\?\\Q:", &oem), 0u);
  EXPECT_EQ(oem, 0u);

  EXPECT_EQ(GetVolumeBitLockerState(L"\\\\?\\F:"), kBitLockerOn);
  EXPECT_EQ(GetVolumeBitLockerState(L"\\\\?\\E:"), kBitLockerOff);
  EXPECT_EQ(GetVolumeBitLockerState(L"\\\\?\\Q:"), kBitLockerUnknown);
  // The system's status library is not on this machine.
  EXPECT_EQ(QueryFveStatus(L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}"), kBitLockerUnknown);

  EXPECT_EQ(GetPartitionStyleOfVolume(L"\\\\?\\E:"), 0u);
  EXPECT_EQ(GetPartitionStyleOfVolume(L"\\\\?\\F:"), 1u);
  EXPECT_EQ(GetPartitionStyleOfVolume(L"\\\\?\\Q:"), 2u);

  DWORD device = 0, partition = 0;
  EXPECT_EQ(GetDeviceAndPartitionNumber("F:", &device, &partition), 0u);
  EXPECT_EQ(device, 1u);
  EXPECT_EQ(partition, 2u);
  EXPECT_EQ(GetDeviceAndPartitionNumber(L"F", &device, &partition), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(GetDeviceAndPartitionNumber("F:\\", &device, &partition), static_cast<DWORD>(ERROR_INVALID_DATA));
  char drive[3] = {};
  EXPECT_TRUE(FindLetterOfPartition(0, 1, drive));
  EXPECT_STREQ(drive, "E:");
  EXPECT_FALSE(FindLetterOfPartition(0, 2, drive));
  DWORD number = 9;
  EXPECT_EQ(GetDiskNumberOfVolumePath(L"\\\\?\\F:", &number), 0u);
  EXPECT_EQ(number, 1u);

  EXPECT_EQ(GetPartitionFileSystem(0x80, kMiB), "FAT");
  platform::debug_output::Clear();
  EXPECT_EQ(GetPartitionFileSystem(0x80, 3 * kMiB), "");
  bool logged = false;
  for (const auto& l : platform::debug_output::Snapshot()) logged |= l.find("No volume information for drive 0x80") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(PartitionScan, PrimaryEntries) {
  auto mbrEntry = [](BYTE type, std::uint64_t start, std::uint64_t length) {
    PARTITION_INFORMATION_EX e{};
    e.PartitionStyle = PARTITION_STYLE_MBR;
    e.Mbr.PartitionType = type;
    e.StartingOffset = static_cast<LONGLONG>(start);
    e.PartitionLength = static_cast<LONGLONG>(length);
    return e;
  };
  const PARTITION_INFORMATION_EX container = mbrEntry(0x0F, 100, 100);
  PARTITION_INFORMATION_EX gpt{};
  gpt.PartitionStyle = PARTITION_STYLE_GPT;
  gpt.StartingOffset = 120;
  gpt.PartitionLength = 10;
  struct Case {
    PARTITION_INFORMATION_EX entry;
    const PARTITION_INFORMATION_EX* container;
    bool primary;
  } cases[] = {
      {mbrEntry(0x07, 120, 10), &container, false},  // inside
      {mbrEntry(0x07, 100, 100), &container, false},  // exactly the container's span
      {mbrEntry(0x07, 150, 60), &container, true},    // runs past its end
      {mbrEntry(0x07, 20, 10), &container, true},     // before it
      {mbrEntry(0x07, 120, 10), nullptr, true},       // no container
      {mbrEntry(0x05, 120, 10), &container, true},    // a container itself
      {mbrEntry(0x85, 120, 10), &container, true},
      {gpt, &container, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(IsPrimaryPartitionEntry(cases[i].entry, cases[i].container), cases[i].primary) << "case " << i;
}

}  // namespace
