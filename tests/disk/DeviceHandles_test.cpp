// Device handles, volumes and drive letters over disk images laid out by sfdisk and sgdisk:
// opening with retries and locks on a fake clock, the open with a time-out, volume names, mounts
// and letters, disk numbers, and the small shared pieces.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>

#include "disk/DeviceHandles.h"
#include "disk/DriveLayout.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Errors.h"
#include "platform/disk/VolumeApi.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/Devices.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/SyncIo.h"
#include "platform/fs/Volume.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;
using platform::CloseHandle;
using platform::DeviceIoControl;
using platform::GetLastError;

namespace {

// Two disks: an MBR disk with a FAT32 and an NTFS partition, and a GPT disk with ESP, MSR and
// basic data.
struct TwoDisks {
  TempMachine m{"[disk.0]\nImage=disks/a.img\nRemovable=1\n[disk.2]\nImage=disks/b.img\n"};
  TwoDisks() {
    MustRun({"sfdisk", "-q", MakeImage(m, "a.img", 32 << 20).string()}, "label: dos\n2048,8M,c\n,8M,7\n");
    MustRun({"sgdisk", "-n1:0:+4M", "-t1:ef00", "-n2:0:+4M", "-t2:0c01", "-n3:0:0", "-t3:0700",
             MakeImage(m, "b.img", 32 << 20).string()});
    platform::debug_output::Clear();
  }
};

TEST(OpenDeviceHandle, RefusesBadPathsAndIndexesWithoutAnAttempt) {
  TwoDisks d;
  for (const char* path : {"", "\\\\.\\", "\\\\.X\\PhysicalDrive0", "C:\\disk"})
    EXPECT_EQ(OpenDeviceHandle(path, FALSE, FALSE, TRUE), INVALID_HANDLE_VALUE) << path;
  EXPECT_EQ(OpenPhysicalDrive(0x7F, FALSE, FALSE, TRUE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenPhysicalDrive(0xC1, FALSE, FALSE, TRUE), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DebugLogLines().empty());
  // 0xC0 is a valid index (disk 64): the open is tried and fails because there is no such disk.
  EXPECT_EQ(OpenPhysicalDrive(0xC0, FALSE, FALSE, TRUE), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DebugLogHas("Could not open \\\\.\\PhysicalDrive64: [0x00000002]"));
  HANDLE h = OpenPhysicalDrive(0x82, FALSE, TRUE, TRUE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(DebugLogCount("Opened \\\\.\\PhysicalDrive2 for shared write access"), 1);
  CloseHandle(h);
}

TEST(OpenDeviceHandle, SharingRefusalsRetryAndFallBackToSharedWrite) {
  TwoDisks d;
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  // Another handle holds the disk for writing and shares only reading: exclusive write is
  // refused 52 times, then shared write is refused too, 150 attempts in all.
  HANDLE holder = platform::CreateFileW(L"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenPhysicalDrive(0x80, FALSE, TRUE, FALSE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(clock->Sleeps().size(), 150u);
  EXPECT_EQ(DebugLogCount("Notice: Volume Device Path is \\Device\\Harddisk0\\DR0"), 1);
  EXPECT_EQ(DebugLogCount("Waiting for access on \\\\.\\PhysicalDrive0..."), 1);
  EXPECT_EQ(DebugLogCount("Warning: Could not obtain exclusive rights. Retrying with write sharing enabled..."), 1);
  EXPECT_TRUE(DebugLogHas("Could not open \\\\.\\PhysicalDrive0: [0x00000020]"));

  // A holder that shares writing: the exclusive attempts fail, the shared ones succeed.
  CloseHandle(holder);
  holder = platform::CreateFileW(L"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  platform::debug_output::Clear();
  const std::size_t before = clock->Sleeps().size();
  HANDLE h = OpenPhysicalDrive(0x80, FALSE, TRUE, FALSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(clock->Sleeps().size() - before, 52u);
  EXPECT_EQ(DebugLogCount("Opened \\\\.\\PhysicalDrive0 for shared write access"), 1);
  CloseHandle(h);
  CloseHandle(holder);
}

TEST(OpenDeviceHandle, LockHeldByAnotherHandleTimesOutAfterFifteenSeconds) {
  TwoDisks d;
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  HANDLE holder = OpenPartitionVolume(0x80, 0, TRUE, FALSE, TRUE);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(DebugLogCount("I/O boundary checks disabled"), 1);
  EXPECT_TRUE(clock->Sleeps().empty());
  const std::uint64_t start = clock->NowMs();
  const std::string name = GetPartitionVolumeName(0x80, 0, FALSE);
  HANDLE second = OpenDeviceHandle(name.c_str(), TRUE, FALSE, TRUE);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_GE(clock->NowMs() - start, 15000u);
  EXPECT_LE(clock->NowMs() - start, 15100u);
  EXPECT_TRUE(DebugLogHas("Could not lock access to " + name + ": "));
  // Unlocked by its holder, the volume locks at once.
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(holder, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &n, nullptr));
  CloseHandle(holder);
  second = OpenDeviceHandle(name.c_str(), TRUE, FALSE, TRUE);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
}

TEST(CreateFileWithTimeout, AHangingOpenTimesOutOnTheProcessClock) {
  TempMachine m;
  const auto fifo = m.Root() / "hang";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  platform::fs::ScopedDevices devices(L"\\\\.\\Hang", std::make_shared<HangingDevices>(fifo));
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  auto opened = std::async(std::launch::async, [] {
    HANDLE h = CreateFileWithTimeout("\\\\.\\Hang0", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                     nullptr, 3000);
    return std::make_pair(h, GetLastError());
  });
  // Nothing ends the wait but the clock passing the time-out. The wait reads its start from the
  // clock when its thread gets to run, which may be after any step here, so the clock moves on
  // a second at a time until the open gives up, and must have moved at least the time-out.
  const std::uint64_t start = clock->NowMs();
  for (int step = 0; step < 300; ++step) {
    if (opened.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) break;
    clock->Advance(1000);
  }
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_GE(clock->NowMs() - start, 3000u);
  const auto [h, error] = opened.get();
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, WAIT_TIMEOUT);
}

TEST(CreateFileWithTimeout, KeepsTheOpensResultAndError) {
  TwoDisks d;
  HANDLE h = CreateFileWithTimeout("\\\\.\\PhysicalDrive2", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr, 3000);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(h);
  EXPECT_EQ(CreateFileWithTimeout("\\\\.\\PhysicalDrive9", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr, 3000),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(VolumeNames, GuidNamesByOffsetAndTheDosNameFallback) {
  TwoDisks d;
  const auto volumes = platform::disk::ListVolumes();
  ASSERT_EQ(volumes.size(), 4u);
  auto narrow = [](std::wstring w) { return std::string(w.begin(), w.end()); };
  // Disk 2: ESP at 1 MiB, MSR (no volume), data.
  const std::string esp = narrow(volumes[2].GuidName());
  EXPECT_EQ(GetPartitionVolumeName(0x82, 0, TRUE), esp);
  EXPECT_EQ(GetPartitionVolumeName(0x82, 0, FALSE), esp.substr(0, esp.size() - 1));
  EXPECT_EQ(GetPartitionVolumeName(0x82, volumes[3].partition.start, TRUE), narrow(volumes[3].GuidName()));
  EXPECT_EQ(DebugLogCount("Windows volumes from this device:"), 3);
  // The bullet is logged as the character it stands for (the log is UTF-8).
  EXPECT_EQ(DebugLogCount("\u25CF " + esp + " @1048576"), 2);  // the two asks that keep the backslash
  // The MSR has a layout entry but no volume: the name falls back to its DOS-device name, which
  // names its partition device, and that opens as the partition.
  DriveLayoutInfo layout{};
  ReadDriveLayoutInfo(0x82, &layout);
  const std::string msr = GetPartitionVolumeName(0x82, layout.Partition[1].Offset, FALSE);
  EXPECT_EQ(msr, "\\\\?\\GLOBALROOT\\Device\\Harddisk2\\Partition2");
  EXPECT_EQ(GetPartitionVolumeName(0x82, layout.Partition[1].Offset, TRUE), msr + "\\");
  HANDLE msrHandle = OpenPartitionVolume(0x82, layout.Partition[1].Offset, FALSE, FALSE, TRUE);
  ASSERT_NE(msrHandle, INVALID_HANDLE_VALUE);
  ASSERT_NE(msrHandle, nullptr);
  EXPECT_EQ(GetDiskNumberOfVolume(msrHandle, "msr"), 2);
  PARTITION_INFORMATION_EX msrInfo{};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(msrHandle, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &msrInfo, sizeof msrInfo, &got,
                              nullptr));
  EXPECT_EQ(static_cast<std::uint64_t>(msrInfo.StartingOffset), layout.Partition[1].Offset);
  EXPECT_EQ(static_cast<std::uint64_t>(msrInfo.PartitionLength), layout.Partition[1].Size);
  CloseHandle(msrHandle);
  // A partition number past the table has no DOS-device name.
  char target[260];
  EXPECT_EQ(platform::QueryDosDeviceA("Harddisk2Partition4", target, sizeof target), 0u);
  EXPECT_EQ(GetPartitionDosVolumeName(0x82, 0, TRUE), "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\");
  EXPECT_EQ(GetPartitionDosVolumeName(0x82, 12345, FALSE), "");
  EXPECT_TRUE(DebugLogHas("Error: Could not find a partition at offset 12345 on this disk"));
  EXPECT_EQ(GetPartitionVolumeName(0x81, 0, FALSE), "");
  EXPECT_EQ(GetPartitionVolumeName(0xC1, 0, FALSE), "");
  // A disk without volumes: a null handle, not a failed open.
  EXPECT_EQ(OpenPartitionVolume(0x81, 0, FALSE, FALSE, TRUE), nullptr);
  EXPECT_TRUE(DebugLogHas("No logical drive found (unpartitioned?)"));
  HANDLE h = OpenPartitionDosVolume(0x80, 0, FALSE, FALSE, TRUE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetDiskNumberOfVolume(h, "dos"), 0);
  CloseHandle(h);
}

TEST(VolumeNames, WaitingForAVolumeThatNeverComesTakesFifteenSeconds) {
  TwoDisks d;
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  EXPECT_TRUE(WaitForPartitionVolume(0x80, 0));
  EXPECT_TRUE(clock->Sleeps().empty());
  DriveLayoutInfo layout{};
  ReadDriveLayoutInfo(0x82, &layout);
  const std::uint64_t start = clock->NowMs();
  EXPECT_FALSE(WaitForPartitionVolume(0x82, layout.Partition[1].Offset));  // only a DOS name
  EXPECT_GE(clock->NowMs() - start, 15000u);
  EXPECT_TRUE(DebugLogHas("Timeout while waiting for logical drive"));
}

TEST(DriveLetters, MountListReleaseAndFindFree) {
  TwoDisks d;
  EXPECT_EQ(FindUnusedDriveLetter(), 'D');  // C: is the machine's
  const std::string first = GetPartitionVolumeName(0x80, 0, TRUE);
  const std::string second = GetPartitionVolumeName(0x80, 9 << 20, TRUE);
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(MountPartitionVolume("E:\\", first.c_str()));
  ASSERT_TRUE(MountPartitionVolume("G:\\", second.c_str()));
  EXPECT_EQ(platform::GetDriveTypeA("E:\\"), DRIVE_REMOVABLE);
  // Mounted again to the same volume: nothing changes.
  EXPECT_TRUE(MountPartitionVolume("E:\\", first.c_str()));
  EXPECT_EQ(DebugLogCount(first + " is already mounted as E:"), 1);
  // Mounted to another volume: it is taken down and mounted anew.
  EXPECT_TRUE(MountPartitionVolume("G:\\", first.c_str()));
  EXPECT_TRUE(DebugLogHas("G:\\ is mounted, but volume GUID doesn't match:\r\n  expected " + first + ", got " + second));
  EXPECT_TRUE(MountPartitionVolume("G:\\", second.c_str()));
  // A DOS-device name goes through DefineDosDevice.
  const std::string dos = GetPartitionDosVolumeName(0x80, 0, FALSE);
  EXPECT_TRUE(MountPartitionVolume("H:\\", dos.c_str()));
  EXPECT_EQ(DebugLogCount(dos + " was successfully mounted as H:"), 1);
  EXPECT_FALSE(MountPartitionVolume("?:\\", first.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  char letters[27] = "x";
  UINT type = 0;
  ASSERT_TRUE(ListDiskDriveLetters(0x80, letters, &type));
  EXPECT_STREQ(letters, "EGH");
  EXPECT_EQ(type, DRIVE_REMOVABLE);
  std::uint64_t offset = 0;
  ASSERT_TRUE(GetPartitionStartOffset('G', &offset));
  EXPECT_EQ(offset, 9u << 20);
  EXPECT_TRUE(FlushDriveBuffers('e'));
  EXPECT_TRUE(RemountDriveLetter("E:\\"));
  EXPECT_TRUE(DebugLogHas("Successfully remounted " + first + " as E:"));

  EXPECT_EQ(ReleaseDriveLetters(0x80, TRUE), 'H');
  ASSERT_TRUE(ListDiskDriveLetters(0x80, letters, &type));
  EXPECT_STREQ(letters, "");
  EXPECT_EQ(type, DRIVE_REMOVABLE);  // from the disk's geometry
  EXPECT_EQ(platform::GetDriveTypeA("E:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(ReleaseDriveLetters(0x80, TRUE), 'D');
  EXPECT_TRUE(DebugLogHas("No drive letter was assigned..."));
  EXPECT_FALSE(ListDiskDriveLetters(0xC1, letters, &type));
  ASSERT_TRUE(ListDiskDriveLetters(0x82, nullptr, &type));
  EXPECT_EQ(type, DRIVE_FIXED);
  EXPECT_FALSE(FlushDriveBuffers('Q'));
  EXPECT_TRUE(DebugLogHas("Failed to open Q: for flushing: "));
}

TEST(DiskNumbers, FromExtentsOrTheDeviceNumber) {
  TempMachine m("[disk.63]\nImage=disks/a.img\n[disk.64]\nImage=disks/b.img\n");
  MustRun({"sfdisk", "-q", MakeImage(m, "a.img", 8 << 20).string()}, "label: dos\n2048,,7\n");
  MakeImage(m, "b.img", 8 << 20);
  HANDLE h = OpenPhysicalDrive(0x80 + 63, FALSE, FALSE, TRUE);
  EXPECT_EQ(GetDiskNumberOfVolume(h, "disk63"), 63);
  CloseHandle(h);
  h = OpenPartitionVolume(0x80 + 63, 0, FALSE, FALSE, TRUE);
  EXPECT_EQ(GetDiskNumberOfVolume(h, "volume"), 63);
  CloseHandle(h);
  h = OpenPhysicalDrive(0xC0, FALSE, FALSE, TRUE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetDiskNumberOfVolume(h, "disk64"), -1);
  EXPECT_TRUE(DebugLogHas("Device Number for device disk64 is too big (64) - ignoring device"));
  CloseHandle(h);
}

TEST(SharedPieces, GuidTextBoundedCopyErrorTextAndLibraries) {
  const GUID g = {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
  EXPECT_STREQ(GuidToText(&g, TRUE), "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}");
  EXPECT_STREQ(GuidToText(&g, FALSE), "C12A7328F81F11D2BA4B00A0C93EC93B");
  EXPECT_EQ(GuidToText(nullptr, TRUE), nullptr);
  GUID h = g;
  EXPECT_TRUE(CompareGuid(&g, &h));
  h.Data4[7] ^= 1;
  EXPECT_FALSE(CompareGuid(&g, &h));
  EXPECT_FALSE(CompareGuid(&g, nullptr));
  char out[6] = "zzzzz";
  CopyStringBounded(out, sizeof out, "abc", 4);
  EXPECT_STREQ(out, "abc");
  CopyStringBounded(out, sizeof out, "abcdefgh", 9);
  EXPECT_STREQ(out, "abcde");
  EXPECT_STREQ(HresultErrorText(ERROR_ACCESS_DENIED), "[0x00000005] Access is denied.");
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  TempMachine m;
  EXPECT_EQ(LoadSystemLibrary(""), nullptr);
  EXPECT_EQ(LoadSystemLibrary("NoSuchLibrary"), nullptr);
  EXPECT_TRUE(DebugLogHas("Unable to load 'NoSuchLibrary.dll': [0x0000007E]"));
}

}  // namespace
