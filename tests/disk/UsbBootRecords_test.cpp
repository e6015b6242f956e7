// The boot chain of a USB disk: the MBR writer over a table sfdisk made, and the secondary boot
// record from a "vtmbr.dat" fixture in the current folder.
#include <gtest/gtest.h>

#include <fstream>

#include "bootrecord/file.h"
#include "bootrecord/mbr.h"
#include "disk/DeviceHandles.h"
#include "disk/DriveLayout.h"
#include "disk/UsbBootRecords.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {


// A machine with one disk image and a program folder (the current folder) on C:.
struct UsbDisk {
  explicit UsbDisk(std::uint64_t bytes = 64 * kMiB) : machine("[disk.0]\nImage=disks/u.img\n") {
    image = MakeImage(machine, "u.img", bytes);
    std::filesystem::create_directories(machine.DriveC() / "Program");
    EXPECT_TRUE(platform::SetCurrentDirectoryW(L"C:\\Program"));
  }
  ~UsbDisk() {
    if (disk != INVALID_HANDLE_VALUE) platform::CloseHandle(disk);
  }
  // A boot data file of `size` bytes whose every byte tells its position.
  std::string WriteBootData(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    machine.WriteFile("drives/C/Program/vtmbr.dat", bytes);
    return bytes;
  }
  HANDLE Open() {
    disk = OpenPhysicalDrive(0x80, FALSE, TRUE, TRUE);
    EXPECT_NE(disk, INVALID_HANDLE_VALUE);
    return disk;
  }
  TempMachine machine;
  std::filesystem::path image;
  HANDLE disk = INVALID_HANDLE_VALUE;
};

DriveLayoutInfo LayoutWithFirstPartitionAt(std::uint64_t offset) {
  DriveLayoutInfo layout{};
  layout.SectorSize = 512;
  layout.SectorsPerTrack = 63;
  layout.Partition[0].Offset = offset;
  return layout;
}

TEST(UsbBootRecords, SecondaryBootRecordTable) {
  struct Case {
    const char* name;
    std::size_t fileSize;  // 0: no file
    std::uint64_t firstPartition;
    DWORD mode;
    DWORD result;
    DWORD sectorSize = 512;
  } cases[] = {
      {"8192-byte file, first partition at 1 MiB", 8192, kMiB, 0, 0},
      {"8704-byte file", 8704, kMiB, 0, 0},
      {"protective mode at 1 MiB", 8192, kMiB, 1, 0},
      {"8191-byte file", 8191, kMiB, 0, ERROR_MORE_DATA},
      {"no file", 0, kMiB, 0, ERROR_FILE_NOT_FOUND},
      {"first partition at 8192: standard mode fits exactly", 8192, 8192, 0, 0},
      {"first partition at 8192: protective mode does not", 8192, 8192, 1, ERROR_FILE_TOO_LARGE},
      {"no partition", 8192, 0, 0, ERROR_FILE_TOO_LARGE},
      // The gap is measured with the whole 64-bit start: 4 GiB is a wide gap, not an empty one,
      // and 4 GiB + 4096 does not pass for a gap of 4096 bytes.
      {"first partition at 4 GiB", 8192, 1ull << 32, 0, 0},
      {"first partition at 4 GiB + 4096", 8192, (1ull << 32) + 4096, 1, 0},
      // A disk of 4096-byte sectors cannot start boot code written for 512-byte sectors: refused
      // in both modes, nothing written (sector 0 included).
      {"4096-byte sectors", 8192, kMiB, 0, ERROR_NOT_SUPPORTED, 4096},
      {"4096-byte sectors, protective mode", 8192, kMiB, 1, ERROR_NOT_SUPPORTED, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsbDisk d;
    const std::string data = c.fileSize ? d.WriteBootData(c.fileSize) : std::string();
    DriveLayoutInfo layout = LayoutWithFirstPartitionAt(c.firstPartition);
    layout.SectorSize = c.sectorSize;
    HANDLE disk = d.Open();
    platform::debug_output::Clear();
    platform::SetLastError(12345);
    EXPECT_EQ(WriteSecondaryBootRecord(disk, &layout, c.mode), c.result);
    EXPECT_EQ(platform::GetLastError(), c.result);
    if (c.result != 0) {
      EXPECT_EQ(ReadFileRange(d.image, 0, 64 * 1024), std::string(64 * 1024, '\0')) << "the disk was written";
      if (c.result == ERROR_FILE_TOO_LARGE) {
        EXPECT_TRUE(DebugLogHas("  SBR size is too large - You may need to uncheck 'Add fixes for old BIOSes'."));
      }
      if (c.result == ERROR_NOT_SUPPORTED) {
        EXPECT_TRUE(DebugLogHas("  SBR needs 512-byte sectors, this disk has 4096-byte sectors"));
      }
      continue;
    }
    if (c.mode == 0) {
      EXPECT_EQ(ReadFileRange(d.image, 512, 7680), data.substr(512, 7680));
      EXPECT_EQ(ReadFileRange(d.image, 8192, 512), std::string(512, '\0'));
    } else {
      EXPECT_TRUE(DebugLogHas("Writing protective message SBR"));
      EXPECT_EQ(ReadFileRange(d.image, 0x4400, 4096), data.substr(512, 4096));
      EXPECT_EQ(ReadFileRange(d.image, 0, 0x4400), std::string(0x4400, '\0'));
    }
  }
}

TEST(UsbBootRecords, MasterBootRecordKeepsTheTable) {
  UsbDisk d;
  MustRun({"sfdisk", "-q", d.image.string()}, "label: dos\nlabel-id: 0x12345678\n64KiB,16MiB,ef\n,,c,*\n");
  const std::string before = MustRun({"sfdisk", "-J", d.image.string()});
  const std::string tableBefore = ReadFileRange(d.image, 423, 87);

  DriveLayoutInfo layout{};
  ASSERT_TRUE(ReadDriveLayoutInfo(0x80, &layout));
  platform::debug_output::Clear();
  ASSERT_TRUE(WriteMasterBootRecord(d.Open(), &layout, 0, 1));
  EXPECT_TRUE(DebugLogHas("Using Tidewell MBR"));
  EXPECT_EQ(MustRun({"sfdisk", "-J", d.image.string()}), before);
  EXPECT_EQ(ReadFileRange(d.image, 423, 87), tableBefore);
  EXPECT_EQ(ReadFileRange(d.image, 510, 2), "\x55\xAA");
  BootRecordHandle fp{d.disk, 0};
  EXPECT_TRUE(matches_mbr_grub4dos(fp));

  ASSERT_TRUE(WriteMasterBootRecord(d.disk, &layout, 1, 1));
  EXPECT_TRUE(DebugLogHas("Using Rufus protective MBR"));
  EXPECT_TRUE(matches_mbr_protective_msg(fp));
  EXPECT_EQ(MustRun({"sfdisk", "-J", d.image.string()}), before);

  // A sector size below 512: nothing is written or logged.
  UsbDisk blank;
  DriveLayoutInfo small = LayoutWithFirstPartitionAt(kMiB);
  small.SectorSize = 256;
  HANDLE blankDisk = blank.Open();
  platform::debug_output::Clear();
  EXPECT_FALSE(WriteMasterBootRecord(blankDisk, &small, 0, 1));
  EXPECT_TRUE(platform::debug_output::Snapshot().empty());
  EXPECT_EQ(ReadFileRange(blank.image, 0, 512), std::string(512, '\0'));
}

}  // namespace
