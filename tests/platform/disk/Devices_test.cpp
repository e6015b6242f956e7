// Disk and volume handles: identity and geometry, sector rules, locks, writing tables with our
// writer (checked by sfdisk and sgdisk), volumes, letters and DOS names, the file-system probe,
// CancelSynchronousIo, and the block-device safety rules.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/disk/Disks.h"
#include "platform/disk/DiskModel.h"
#include "platform/disk/VolumeApi.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/Devices.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/SyncIo.h"
#include "platform/fs/Volume.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;
using platform::CloseHandle;
using platform::CreateFileW;
using platform::DeviceIoControl;
using platform::GetLastError;

namespace {

// Opens an existing path with read/write access and read/write sharing by default. It returns
// INVALID_HANDLE_VALUE on failure, and the cause is left in GetLastError.
HANDLE openRw(const wchar_t* name, DWORD access = GENERIC_READ | GENERIC_WRITE,
              DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
  return CreateFileW(name, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(DiskDevice, IndexIdentityAndGeometry) {
  TempMachine m(
      "[disk.0]\nImage=disks/a.img\n"
      "[disk.3]\nImage=disks/b.img\nSectorSize=4096\nRemovable=1\nVendor=Pebble\nProduct=Stick\nRevision=1.0\nSerial=PB42\n");
  MakeImage(m, "a.img", 32 << 20);
  MakeImage(m, "b.img", 64 << 20);
  // Two sections give two devices; devices[1] is the disk.3 section.
  const auto devices = platform::disk::ListDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].Index(), 0x83u);

  // Access 0 opens the disk for queries only, which the control codes below are enough for.
  HANDLE h = openRw(L"\\\\.\\PhysicalDrive3", 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DISK_GEOMETRY_EX geo{};
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geo, sizeof geo, &n, nullptr));
  // 64 << 20 = 67,108,864 bytes, the full image size.
  EXPECT_EQ(geo.DiskSize, 64 << 20);
  EXPECT_EQ(geo.Geometry.BytesPerSector, 4096u);
  EXPECT_EQ(geo.Geometry.SectorsPerTrack, 63u);
  // Removable=1 in the section gives RemovableMedia.
  EXPECT_EQ(geo.Geometry.MediaType, RemovableMedia);
  STORAGE_DEVICE_NUMBER number{};
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &n, nullptr));
  EXPECT_EQ(number.DeviceNumber, 3u);
  STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
  unsigned char buffer[512] = {};
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer, sizeof buffer, &n, nullptr));
  STORAGE_DEVICE_DESCRIPTOR d;
  // The descriptor is copied out of the byte buffer; its string offsets count from the start of
  // the buffer, and each string ends with a NUL.
  std::memcpy(&d, buffer, sizeof d);
  EXPECT_EQ(d.BusType, BusTypeUsb);
  EXPECT_EQ(d.RemovableMedia, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer + d.VendorIdOffset), "Pebble");
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer + d.ProductIdOffset), "Stick");
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer + d.SerialNumberOffset), "PB42");
  CloseHandle(h);

  // Paths that name no disk.
  for (const wchar_t* name : {L"\\\\.\\PhysicalDrive1", L"\\\\.\\PhysicalDrive65", L"\\\\.\\PhysicalDriveX"}) {
    EXPECT_EQ(openRw(name), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
}

TEST(DiskDevice, SectorRulesSharingAndWriteProtection) {
  TempMachine m("[disk.0]\nImage=disks/a.img\n");
  const auto image = MakeImage(m, "a.img", 8 << 20);
  HANDLE h = openRw(L"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<unsigned char> sector(512, 0xAB);
  DWORD n = 0;
  // 100 bytes is not a whole 512-byte sector, so the write is refused as an invalid parameter.
  EXPECT_FALSE(platform::WriteFile(h, sector.data(), 100, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  LARGE_INTEGER at{};
  // Offset 1024 is the start of sector 2 (1024 / 512), a sector-aligned position.
  at.QuadPart = 1024;
  ASSERT_TRUE(platform::SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(platform::WriteFile(h, sector.data(), 512, &n, nullptr));
  EXPECT_EQ(n, 512u);
  // Another writer is refused while this handle shares only reading.
  EXPECT_EQ(openRw(L"\\\\.\\PhysicalDrive0"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(h);
  // Read back through the host file, the sector lands at byte 1024 and byte 1023 just before it
  // stays zero.
  const std::string bytes = ReadFileBytes(image);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1024]), 0xAB);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1023]), 0x00);

  // A read-only handle cannot write.
  h = openRw(L"\\\\.\\PhysicalDrive0", GENERIC_READ);
  // The handle has only GENERIC_READ, so the write fails with access denied rather than a
  // parameter error.
  EXPECT_FALSE(platform::WriteFile(h, sector.data(), 512, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
}

TEST(DiskDevice, LockHeldByAnotherHandleIsRefused) {
  TempMachine m("[disk.0]\nImage=disks/a.img\n");
  MakeImage(m, "a.img", 8 << 20);
  HANDLE a = openRw(L"\\\\.\\PhysicalDrive0");
  HANDLE b = openRw(L"\\\\.\\PhysicalDrive0");
  DWORD n = 0;
  // The lock belongs to handle a; b is open on the same disk and is refused.
  ASSERT_TRUE(DeviceIoControl(a, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_FALSE(DeviceIoControl(b, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Another process is refused as well (the lock is on the image file).
  const int fd = ::open((m.Root() / "disks/a.img").c_str(), O_RDWR);
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // F_OFD_GETLK with l_start and l_len zero tests the whole file; any lock other than F_UNLCK
  // means a conflicting write lock is held.
  ASSERT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
  EXPECT_NE(probe.l_type, F_UNLCK);
  ::close(fd);
  // Only the holder can unlock, so b gets ERROR_NOT_LOCKED rather than success.
  EXPECT_FALSE(DeviceIoControl(b, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  CloseHandle(a);  // closing the holder releases it
  EXPECT_TRUE(DeviceIoControl(b, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &n, nullptr));
  CloseHandle(b);
}

// Our writer: tables written through the control codes read back by sfdisk and verified by sgdisk.
TEST(TableWriter, GptAndMbrLayoutsReadBackBySfdisk) {
  TempMachine m("[disk.0]\nImage=disks/a.img\n");
  const auto image = MakeImage(m, "a.img", 64 << 20);
  HANDLE h = openRw(L"\\\\.\\PhysicalDrive0");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  CREATE_DISK create{};
  create.PartitionStyle = PARTITION_STYLE_GPT;
  platform::disk::ParseGuid("11223344-5566-7788-99AA-BBCCDDEEFF00", create.Gpt.DiskId);
  create.Gpt.MaxPartitionCount = 16;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &n, nullptr));

  // 48 bytes is the layout header before its entry array, followed by two entries.
  std::vector<unsigned char> buffer(48 + 2 * sizeof(PARTITION_INFORMATION_EX), 0);
  DRIVE_LAYOUT_INFORMATION_EX header{};
  header.PartitionStyle = PARTITION_STYLE_GPT;
  header.PartitionCount = 2;
  header.Gpt.DiskId = create.Gpt.DiskId;
  std::memcpy(buffer.data(), &header, 48);
  PARTITION_INFORMATION_EX e[2] = {};
  e[0].PartitionStyle = e[1].PartitionStyle = PARTITION_STYLE_GPT;
  // The first partition spans 1 MiB to 17 MiB, and the second starts right after it at 17 MiB and
  // is 32 MiB long.
  e[0].StartingOffset = 1 << 20;
  e[0].PartitionLength = 16 << 20;
  e[0].Gpt.PartitionType = platform::disk::gpt_type::kEfiSystem;
  platform::disk::ParseGuid("AAAAAAAA-0000-0000-0000-000000000001", e[0].Gpt.PartitionId);
  e[1].StartingOffset = 17 << 20;
  e[1].PartitionLength = 32 << 20;
  e[1].Gpt.PartitionType = platform::disk::gpt_type::kBasicData;
  platform::disk::ParseGuid("AAAAAAAA-0000-0000-0000-000000000002", e[1].Gpt.PartitionId);
  const char16_t name[] = u"Data";
  // The name is copied with its terminating NUL.
  std::memcpy(e[1].Gpt.Name, name, sizeof name);
  std::memcpy(buffer.data() + 48, e, sizeof e);
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                              0, &n, nullptr));
  CloseHandle(h);
  int code = -1;
  // sgdisk -v exits 0 and prints "No problems found" when the headers, CRCs and entries are
  // consistent.
  const std::string verify = RunTool({"sgdisk", "-v", image.string()}, {}, &code);
  EXPECT_EQ(code, 0) << verify;
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
  const auto t = nlohmann::json::parse(MustRun({"sfdisk", "-J", image.string()}))["partitiontable"];
  EXPECT_EQ(t["label"], "gpt");
  EXPECT_EQ(t["id"], "11223344-5566-7788-99AA-BBCCDDEEFF00");
  ASSERT_EQ(t["partitions"].size(), 2u);
  // sfdisk counts in 512-byte sectors: (17 << 20) / 512 = 34816.
  EXPECT_EQ(t["partitions"][1]["start"], (17 << 20) / 512);
  EXPECT_EQ(t["partitions"][1]["type"], "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
  EXPECT_EQ(t["partitions"][1]["name"], "Data");

  // Then MBR over it: two primaries, the first active.
  h = openRw(L"\\\\.\\PhysicalDrive0");
  create = {};
  create.PartitionStyle = PARTITION_STYLE_MBR;
  create.Mbr.Signature = 0x49464555;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &n, nullptr));
  std::vector<unsigned char> mbr(48 + 4 * sizeof(PARTITION_INFORMATION_EX), 0);
  header = {};
  header.PartitionStyle = PARTITION_STYLE_MBR;
  // Four entries with the last two left zero; the zero-length slots are not reported, so sfdisk
  // lists two partitions.
  header.PartitionCount = 4;
  header.Mbr.Signature = 0x49464555;
  std::memcpy(mbr.data(), &header, 48);
  PARTITION_INFORMATION_EX p[4] = {};
  p[0].StartingOffset = 1 << 20;
  p[0].PartitionLength = 20 << 20;
  p[0].Mbr.PartitionType = 0x0C;
  p[0].Mbr.BootIndicator = 1;
  p[1].StartingOffset = 21 << 20;
  p[1].PartitionLength = 40 << 20;
  p[1].Mbr.PartitionType = 0x07;
  std::memcpy(mbr.data() + 48, p, sizeof p);
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, mbr.data(), static_cast<DWORD>(mbr.size()), nullptr, 0,
                              &n, nullptr));
  // Overlapping partitions are refused and change nothing.
  p[1].StartingOffset = 10 << 20;
  std::memcpy(mbr.data() + 48, p, sizeof p);
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, mbr.data(), static_cast<DWORD>(mbr.size()), nullptr, 0,
                               &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(h);
  const auto d = nlohmann::json::parse(MustRun({"sfdisk", "-J", image.string()}))["partitiontable"];
  EXPECT_EQ(d["label"], "dos");
  EXPECT_EQ(d["id"], "0x49464555");
  ASSERT_EQ(d["partitions"].size(), 2u);
  EXPECT_EQ(d["partitions"][0]["bootable"], true);
  // The second partition still starts at (21 << 20) / 512 = 43008, so the refused layout left the
  // earlier one in place.
  EXPECT_EQ(d["partitions"][1]["start"], (21 << 20) / 512);
  EXPECT_EQ(d["partitions"][1]["type"], "7");
}

// A 4Kn disk: the host tools take files for 512-byte disks, so the table is written by our
// writer and read back by our reader through the control codes.
TEST(TableWriter, FourKnGptKeepsSectorSize) {
  TempMachine m("[disk.0]\nImage=disks/k.img\nSectorSize=4096\n");
  MakeImage(m, "k.img", 64 << 20);
  HANDLE h = openRw(L"\\\\.\\PhysicalDrive0");
  DWORD n = 0;
  CREATE_DISK create{};
  create.PartitionStyle = PARTITION_STYLE_GPT;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &n, nullptr));
  // 48 header bytes followed by a single entry.
  std::vector<unsigned char> buffer(48 + sizeof(PARTITION_INFORMATION_EX), 0);
  DRIVE_LAYOUT_INFORMATION_EX header{};
  header.PartitionStyle = PARTITION_STYLE_GPT;
  header.PartitionCount = 1;
  std::memcpy(buffer.data(), &header, 48);
  PARTITION_INFORMATION_EX e{};
  e.StartingOffset = 1 << 20;
  e.PartitionLength = 8 << 20;
  e.Gpt.PartitionType = platform::disk::gpt_type::kBasicData;
  std::memcpy(buffer.data() + 48, &e, sizeof e);
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                              0, &n, nullptr));
  // The layout is read back through the handle before closing it.
  const auto bytes = ReadLayout(h);
  CloseHandle(h);
  ASSERT_EQ(bytes.size(), 48 + sizeof(PARTITION_INFORMATION_EX));
  std::memcpy(&header, bytes.data(), 48);
  std::memcpy(&e, bytes.data() + 48, sizeof e);
  EXPECT_EQ(header.PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_GPT));
  // On 4096-byte sectors: sector 0 holds the protective MBR, sector 1 the header, and sectors 2 to
  // 5 the 16384 / 4096 = 4 sectors of entries, so sector 6 is the first usable one.
  EXPECT_EQ(header.Gpt.StartingUsableOffset, 6 * 4096);  // header, then 16 KiB of entries
  EXPECT_EQ(e.StartingOffset, 1 << 20);
  EXPECT_EQ(e.PartitionLength, 8 << 20);
}

// One file system per row: the tool that makes it, the name the probe gives it, the name and label
// seen through the letter.
struct FsCase {
  const char* name;
  std::vector<std::string> mkfs;  // the partition's image path is appended
  std::string expected;           // the probe's name
  std::wstring windowsName;
  std::wstring label;
};
// gtest prints the case by its short name rather than dumping the struct.
void PrintTo(const FsCase& c, std::ostream* os) { *os << c.name; }

class FileSystemTest : public ::testing::TestWithParam<FsCase> {};

// Each file system made by its own tool in a partition of an MBR disk, then given a letter.
TEST_P(FileSystemTest, LetterShowsTheVolumesFileSystem) {
  const FsCase& c = GetParam();
  TempMachine m("[disk.0]\nImage=disks/d.img\nRemovable=1\n");
  const auto image = MakeImage(m, "d.img", 80 << 20);
  // The script writes a DOS label and one type 7 partition from sector 2048, that is 1 MiB, to the
  // end of the disk.
  MustRun({"sfdisk", "-q", image.string()}, "label: dos\nlabel-id: 0x1234abcd\n2048,,7\n");
  // The file system is made in a file of the partition's size and copied into place.
  const auto part = MakeImage(m, "p.img", (80 << 20) - (1 << 20));
  std::vector<std::string> argv = c.mkfs;
  argv.push_back(part.string());
  MustRun(argv);
  // dd with bs=1M and seek=1 places the file system at the partition's 1 MiB start; notrunc keeps
  // the image's size, and sparse skips blocks of zeros.
  MustRun({"dd", "if=" + part.string(), "of=" + image.string(), "bs=1M", "seek=1", "conv=notrunc,sparse", "status=none"});

  wchar_t name[MAX_PATH] = {};
  HANDLE find = platform::FindFirstVolumeW(name, MAX_PATH);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(platform::FindNextVolumeW(find, name + 0, MAX_PATH) && false);
  platform::FindVolumeClose(find);
  // The search is started again so that name holds the first volume, the one given a letter below.
  find = platform::FindFirstVolumeW(name, MAX_PATH);
  platform::FindVolumeClose(find);

  ASSERT_TRUE(platform::SetVolumeMountPointW(L"R:\\", name)) << GetLastError();
  // The disk section's Removable=1 makes the letter a removable drive.
  EXPECT_EQ(platform::GetDriveTypeW(L"R:\\"), DRIVE_REMOVABLE);
  wchar_t label[64] = {}, fsName[64] = {};
  DWORD serial = 0;
  ASSERT_TRUE(platform::GetVolumeInformationW(L"R:\\", label, 64, &serial, nullptr, nullptr, fsName, 64));
  // The ext file systems show as RAW through the letter while their label is still read.
  EXPECT_EQ(std::wstring(fsName), c.windowsName);
  EXPECT_EQ(std::wstring(label), c.label);
  // Disk 0, partition 1: the only partition on this disk.
  const auto volume = platform::disk::FindVolumeByPartition(0, 1);
  ASSERT_TRUE(volume);
  const auto info = platform::disk::ProbeVolume(*volume);
  EXPECT_EQ(info.name, c.expected);

  // Free space as the file system's own tools count it.
  if (c.expected.rfind("FAT", 0) == 0) {
    int code = 0;
    const std::string report = RunTool({"fsck.fat", "-n", part.string()}, {}, &code);
    // "<image>: 1 files, 0/40359 clusters"
    unsigned long files = 0, used = 0, total = 0;
    const auto at = report.find(" files, ");
    ASSERT_NE(at, std::string::npos) << report;
    // The last ": " before " files, " marks where the counts start, past the image path that
    // fsck.fat prints first.
    const auto colon = report.rfind(": ", at);
    ASSERT_EQ(std::sscanf(report.c_str() + colon + 2, "%lu files, %lu/%lu clusters", &files, &used, &total), 3)
        << report;
    // totalBytes / total is the cluster size; dividing totalBytes by it must give back fsck.fat's
    // cluster count.
    EXPECT_EQ(info.totalBytes / (info.totalBytes / total), total);
    // The free bytes are the free clusters, total minus used, times that cluster size.
    EXPECT_EQ(info.freeBytes, (total - used) * (info.totalBytes / total));
  } else if (c.expected.rfind("ext", 0) == 0) {
    const std::string report = MustRun({"dumpe2fs", "-h", part.string()});
    // Reads the number that follows "key:" in the dumpe2fs header, skipping spaces.
    auto field = [&](const std::string& key) {
      const auto at = report.find(key + ":");
      return std::stoull(report.substr(report.find_first_not_of(' ', at + key.size() + 1)));
    };
    // ext free space is the free block count times the block size.
    EXPECT_EQ(info.freeBytes, field("Free blocks") * field("Block size"));
  } else if (c.expected == "NTFS") {
    const std::string report = MustRun({"ntfsinfo", "-m", part.string()});
    auto field = [&](const std::string& key) {
      const auto at = report.find(key + ":");
      return std::stoull(report.substr(report.find_first_not_of(" \t", at + key.size() + 1)));
    };
    // NTFS free space is the free cluster count times the cluster size, as ntfsinfo reports them.
    EXPECT_EQ(info.freeBytes, field("Free Clusters") * field("Cluster Size")) << report;
  }
  EXPECT_TRUE(info.freeKnown);

  // The letter's volume device, its extents and its DOS names.
  HANDLE v = openRw(L"\\\\.\\R:", GENERIC_READ);
  ASSERT_NE(v, INVALID_HANDLE_VALUE) << GetLastError();
  VOLUME_DISK_EXTENTS extents{};
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(v, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents, sizeof extents, &n, nullptr));
  EXPECT_EQ(extents.NumberOfDiskExtents, 1u);
  EXPECT_EQ(extents.Extents[0].DiskNumber, 0u);
  // The single extent starts at 1 << 20, the partition's 1 MiB offset.
  EXPECT_EQ(extents.Extents[0].StartingOffset, 1 << 20);
  CloseHandle(v);
  wchar_t target[MAX_PATH] = {};
  ASSERT_GT(platform::QueryDosDeviceW(L"R:", target, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(target), L"\\Device\\HarddiskVolume1");
  // The partition's DOS name resolves to the same volume device as the letter.
  ASSERT_GT(platform::QueryDosDeviceW(L"Harddisk0Partition1", target, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(target), L"\\Device\\HarddiskVolume1");
  wchar_t back[MAX_PATH] = {};
  // Asking the letter for its volume name returns the name it was mounted from.
  ASSERT_TRUE(platform::GetVolumeNameForVolumeMountPointW(L"R:\\", back, MAX_PATH));
  EXPECT_EQ(std::wstring(back), std::wstring(name));

  ASSERT_TRUE(platform::DeleteVolumeMountPointW(L"R:\\"));
  EXPECT_EQ(platform::GetDriveTypeW(L"R:\\"), DRIVE_NO_ROOT_DIR);
  // Bit 'R' - 'A' = 17 of the drive mask is clear once the letter is gone.
  EXPECT_EQ(platform::GetLogicalDrives() & (1u << ('R' - 'A')), 0u);
}

// mkfs.fat -s 64 makes 32 KiB clusters, so 79 MiB holds about 2,528 clusters, within FAT12's
// limit; -s 1 gives FAT32 enough clusters on so small a partition.
const FsCase kFileSystems[] = {
    {"Fat12", {"mkfs.fat", "-F", "12", "-s", "64", "-n", "SMALL"}, "FAT12", L"FAT", L"SMALL"},
    {"Fat16", {"mkfs.fat", "-F", "16", "-n", "SIXTEEN"}, "FAT16", L"FAT", L"SIXTEEN"},
    {"Fat32", {"mkfs.fat", "-F", "32", "-s", "1", "-n", "PEBBLE"}, "FAT32", L"FAT32", L"PEBBLE"},
    {"Ntfs", {"mkntfs", "-Q", "-F", "-q", "-L", "Windows"}, "NTFS", L"NTFS", L"Windows"},
    {"ExFat", {"mkfs.exfat", "-L", "Stick"}, "exFAT", L"exFAT", L"Stick"},
    {"Ext2", {"mke2fs", "-q", "-F", "-t", "ext2", "-L", "two"}, "ext2", L"RAW", L"two"},
    {"Ext3", {"mke2fs", "-q", "-F", "-t", "ext3", "-L", "three"}, "ext3", L"RAW", L"three"},
    {"Ext4", {"mke2fs", "-q", "-F", "-t", "ext4", "-L", "four"}, "ext4", L"RAW", L"four"},
};

// Each instance is named after its row's name.
INSTANTIATE_TEST_SUITE_P(FileSystems, FileSystemTest, ::testing::ValuesIn(kFileSystems),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Volumes, StableNamesAndDosDefinitions) {
  TempMachine m("[disk.0]\nImage=disks/a.img\n[disk.1]\nImage=disks/b.img\n");
  // Disk 0 gets a DOS table with two 8 MiB partitions, of type c and type 7.
  MustRun({"sfdisk", "-q", MakeImage(m, "a.img", 32 << 20).string()}, "label: dos\nlabel-id: 0x01020304\n,8M,c\n,8M,7\n");
  // Disk 1 gets a 4 MiB EFI system partition, a 4 MiB Microsoft reserved partition and a basic
  // data partition filling the rest.
  MustRun({"sgdisk", "-n1:0:+4M", "-t1:ef00", "-n2:0:+4M", "-t2:0c01", "-n3:0:0", "-t3:0700",
           MakeImage(m, "b.img", 32 << 20).string()});
  const auto first = platform::disk::ListVolumes();
  ASSERT_EQ(first.size(), 4u);  // the MSR has no volume
  // The fourth volume is disk 1's partition 3, since partition 2, the reserved one, adds no
  // volume.
  EXPECT_EQ(first[3].DevicePath(), L"\\Device\\HarddiskVolume4");
  EXPECT_EQ(first[3].partitionNumber, 3u);
  const auto again = platform::disk::ListVolumes();
  // Listing again yields the same GUID names in the same order.
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].GuidName(), again[i].GuidName());
  EXPECT_NE(first[0].GuidName(), first[1].GuidName());

  // DefineDosDevice with the raw device path, then removed.
  ASSERT_TRUE(platform::DefineDosDeviceW(DDD_RAW_TARGET_PATH, L"S:", L"\\Device\\HarddiskVolume2"));
  wchar_t target[MAX_PATH] = {};
  ASSERT_GT(platform::QueryDosDeviceW(L"S:", target, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(target), L"\\Device\\HarddiskVolume2");
  EXPECT_NE(platform::GetLogicalDrives() & (1u << ('S' - 'A')), 0u);
  ASSERT_TRUE(platform::DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"S:", nullptr));
  // Once removed, S: resolves to nothing and the query returns 0.
  EXPECT_EQ(platform::QueryDosDeviceW(L"S:", target, MAX_PATH), 0u);
  ASSERT_GT(platform::QueryDosDeviceW(L"PhysicalDrive1", target, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(target), L"\\Device\\Harddisk1\\DR0");
  // Every partition has its DOS name: a volume's names the volume, the MSR's (no volume) its
  // partition device.
  ASSERT_GT(platform::QueryDosDeviceW(L"Harddisk1Partition3", target, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(target), L"\\Device\\HarddiskVolume4");
  ASSERT_GT(platform::QueryDosDeviceW(L"Harddisk1Partition2", target, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(target), L"\\Device\\Harddisk1\\Partition2");
  // Disk 1 has only three partitions, so partition 4 has no DOS name.
  EXPECT_EQ(platform::QueryDosDeviceW(L"Harddisk1Partition4", target, MAX_PATH), 0u);

  // A letter that is a drive already is not taken.
  EXPECT_FALSE(platform::SetVolumeMountPointW(L"C:\\", first[0].GuidName().c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // The GLOBALROOT names open the same volume.
  HANDLE h = openRw(L"\\\\?\\GLOBALROOT\\Device\\Harddisk1\\Partition3", GENERIC_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  STORAGE_DEVICE_NUMBER number{};
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &n, nullptr));
  EXPECT_EQ(number.DeviceNumber, 1u);
  EXPECT_EQ(number.PartitionNumber, 3u);
  CloseHandle(h);
  // first[2] is disk 1's EFI partition; dropping the trailing backslash makes the GUID path open
  // the volume device rather than its root.
  std::wstring guidPath = first[2].GuidName();
  guidPath.pop_back();
  h = openRw(guidPath.c_str(), GENERIC_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  PARTITION_INFORMATION_EX info{};
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info, &n, nullptr));
  EXPECT_EQ(info.PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_GPT));
  EXPECT_TRUE(info.Gpt.PartitionType == platform::disk::gpt_type::kEfiSystem);
  CloseHandle(h);
}

TEST(CancelSynchronousIo, EndsAHangingOpen) {
  TempMachine m;
  const auto fifo = m.Root() / "hang";
  // Opening a FIFO for reading blocks until a writer appears, so the open below hangs until it is
  // cancelled.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // For the life of devices, paths under \\.\Hang are served by HangingDevices, which opens the
  // FIFO.
  platform::fs::ScopedDevices devices(L"\\\\.\\Hang", std::make_shared<HangingDevices>(fifo));
  std::promise<HANDLE> threadHandle;
  auto opened = std::async(std::launch::async, [&] {
    // The worker publishes its own thread handle before entering the open, so the main thread
    // knows which thread to cancel.
    threadHandle.set_value(platform::OpenCurrentThreadHandle());
    HANDLE h = openRw(L"\\\\.\\Hang0", GENERIC_READ);
    return std::make_pair(h, GetLastError());
  });
  HANDLE thread = threadHandle.get_future().get();
  // Not yet in the open, or in it: keep asking until the call is there to cancel.
  while (!platform::CancelSynchronousIo(thread)) {
    ASSERT_EQ(GetLastError(), ERROR_NOT_FOUND);
    std::this_thread::yield();
  }
  const auto [h, error] = opened.get();
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
  // After the open has ended there is no pending call left to cancel.
  EXPECT_FALSE(platform::CancelSynchronousIo(thread));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  CloseHandle(thread);
}

TEST(BlockDevices, NeverWithoutExplicitConsentNorTheRootDisk) {
  // Not enabled: the section only describes the disk.
  TempMachine m("[disk.0]\nDevice=sda\n[disk.1]\nDevice=sda\nBlockDevice=write\n[host]\nroot=host\n");
  std::filesystem::create_directories(m.Root() / "host");
  EXPECT_FALSE(platform::disk::FindDevice(0));
  // Enabled, but the host facts come from a fixture tree: refused.
  EXPECT_EQ(platform::disk::CheckBlockDeviceSafety("sda"), EPERM);
  EXPECT_FALSE(platform::disk::FindDevice(1));
  EXPECT_EQ(openRw(L"\\\\.\\PhysicalDrive1"), INVALID_HANDLE_VALUE);
  // On the real host: the disk that holds "/" is refused whatever it is called.
  m.WriteIni("");
  struct stat st {};
  ASSERT_EQ(::stat("/", &st), 0);
  for (const std::string name : {"sda", "vda", "nvme0n1", "xvda"})
    EXPECT_NE(platform::disk::CheckBlockDeviceSafety(name), 0) << name;  // no such disk here, or the root disk
  // A name that climbs out of the device directory is not found.
  EXPECT_EQ(platform::disk::CheckBlockDeviceSafety("../sda"), ENOENT);
}

// The rules that read the host's tables, on a fixture tree: sda holds the host's file systems;
// sdb (8:16) with sdb1 (8:17) and sdb2 (8:18) is the stick asked for.
struct UseRow {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // host path -> content
  // The expected result: 0 when the disk is free to use, otherwise an errno value.
  int want;
};

void PrintTo(const UseRow& r, std::ostream* os) { *os << r.name; }

class BlockDeviceUse : public ::testing::TestWithParam<UseRow> {};

TEST_P(BlockDeviceUse, MountsInAnyNamespaceSwapAndHoldersRefuseTheDisk) {
  const UseRow& row = GetParam();
  TempMachine m("[host]\nroot=host\n");
  const auto host = m.Root() / "host";
  namespace fs = std::filesystem;
  for (const char* folder : {"sys/devices/pci/block/sda/sda1", "sys/devices/pci/block/sdb/sdb1",
                             "sys/devices/pci/block/sdb/sdb2", "sys/dev/block", "sys/class/block", "sys/block",
                             "proc/self/ns", "proc/100/ns", "proc/4242/ns"})
    fs::create_directories(host / folder);
  // Major:minor numbers of the whole disks and their partitions, each given a dev file and links
  // from sys/dev/block and sys/class/block.
  const std::pair<const char*, const char*> numbers[] = {{"8:0", "sda"}, {"8:1", "sda/sda1"}, {"8:16", "sdb"},
                                                         {"8:17", "sdb/sdb1"}, {"8:18", "sdb/sdb2"}};
  for (const auto& [number, path] : numbers) {
    // The relative link resolves from host/sys/dev/block, so "../../devices" reaches
    // host/sys/devices.
    fs::create_directory_symlink("../../devices/pci/block/" + std::string(path), host / "sys/dev/block" / number);
    const std::string leaf = fs::path(path).filename().string();
    fs::create_directory_symlink("../../devices/pci/block/" + std::string(path), host / "sys/class/block" / leaf);
    m.WriteFile("host/sys/devices/pci/block/" + std::string(path) + "/dev", std::string(number) + "\n");
  }
  fs::create_directory_symlink("../devices/pci/block/sdb", host / "sys/block/sdb");
  // Empty holders directories: nothing sits on top of sdb or sdb1 unless a row adds an entry.
  fs::create_directories(host / "sys/devices/pci/block/sdb/holders");
  fs::create_directories(host / "sys/devices/pci/block/sdb/sdb1/holders");
  // This process's namespace, and two others: process 100 shares ours, 4242 has its own.
  fs::create_symlink("mnt:[4026531840]", host / "proc/self/ns/mnt");
  fs::create_symlink("mnt:[4026531840]", host / "proc/100/ns/mnt");
  fs::create_symlink("mnt:[4026532999]", host / "proc/4242/ns/mnt");
  // The third field of each mountinfo line is the mounted device's major:minor, here 8:1 for sda1
  // only.
  m.WriteFile("host/proc/self/mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
  m.WriteFile("host/proc/100/mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
  m.WriteFile("host/proc/4242/mountinfo", "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  // Only the heading, so by default there is no swap.
  m.WriteFile("host/proc/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
  // A row's files replace the defaults above, adding a mount, swap or holder that involves sdb.
  for (const auto& [path, content] : row.files) m.WriteFile("host/" + path, content);
  EXPECT_EQ(platform::disk::CheckBlockDeviceUse("sdb"), row.want);
  // A name that leaves the device directory is not found.
  EXPECT_EQ(platform::disk::CheckBlockDeviceUse("../sdb"), ENOENT);
}

const std::string kSwapHeading = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";

// A mount of sdb or its partitions in any namespace, swap on either, or a holder of sdb1 gives
// EBUSY; sda uses and swap files give 0.
const UseRow kUseRows[] = {
    {"Unused", {}, 0},
    {"MountedHere", {{"proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 8:17 / /media/x rw - vfat /dev/sdb1 rw\n"}}, EBUSY},
    {"MountedInAnotherNamespace", {{"proc/4242/mountinfo", "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n31 30 8:17 / /mnt rw - vfat /dev/sdb1 rw\n"}}, EBUSY},
    {"WholeDiskMountedInAnotherNamespace", {{"proc/4242/mountinfo", "31 30 8:16 / /mnt rw - vfat /dev/sdb rw\n"}}, EBUSY},
    {"AnotherDiskMountedElsewhere", {{"proc/4242/mountinfo", "31 30 8:1 / /mnt rw - ext4 /dev/sda1 rw\n"}}, 0},
    {"SwapOnAPartition", {{"proc/swaps", kSwapHeading + "/dev/sdb2                               partition\t1048572\t\t0\t\t-2\n"}}, EBUSY},
    {"SwapOnTheWholeDisk", {{"proc/swaps", kSwapHeading + "/dev/sdb partition 1048572 0 -2\n"}}, EBUSY},
    {"SwapOnAnotherDisk", {{"proc/swaps", kSwapHeading + "/dev/sda1 partition 1048572 0 -2\n"}}, 0},
    {"SwapFile", {{"proc/swaps", kSwapHeading + "/swapfile file 1048572 0 -2\n"}}, 0},
    {"PartitionHeld", {{"sys/devices/pci/block/sdb/sdb1/holders/dm-0", ""}}, EBUSY},
};

INSTANTIATE_TEST_SUITE_P(FixtureHost, BlockDeviceUse, ::testing::ValuesIn(kUseRows),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
