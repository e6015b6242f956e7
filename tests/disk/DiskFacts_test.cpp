// File-system names of volumes made by the mkfs tools at a partition's offset and on disks with
// 4096-byte sectors, first sectors that other signatures overrule, Dev Drive disks on both sides
// of 20 GiB, and a disk with more volumes than the layer takes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bootrecord/file.h"
#include "bootrecord/mbr.h"
#include "disk/DeviceHandles.h"
#include "disk/DriveLayout.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Machine.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/Volume.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {

// Writes `bytes` into the image at `offset`.
void Patch(const std::filesystem::path& image, std::uint64_t offset, const std::string& bytes) {
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good()) << image;
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good());
}

std::string DetectOnDisk0(std::uint64_t offset) {
  HANDLE h = OpenPhysicalDrive(0x80, FALSE, FALSE, TRUE);
  if (h == INVALID_HANDLE_VALUE) return "(no disk)";
  const std::string name = DetectFileSystemName(h, offset);
  platform::CloseHandle(h);
  return name;
}

constexpr std::uint64_t kMiB = 1 << 20;

struct FsCase {
  const char* name;
  DWORD sectorSize;
  std::vector<std::string> layout;  // a table tool run before the file system is made (empty: none)
  std::string layoutInput;
  std::vector<std::string> mkfs;    // "{img}" stands for the image path
  std::uint64_t offset;             // where the file system starts
  std::vector<std::pair<std::uint64_t, std::string>> patches;  // bytes written over it, relative to `offset`
  const char* expected;
};

void PrintTo(const FsCase& c, std::ostream* os) { *os << c.name; }

class FileSystemDetection : public ::testing::TestWithParam<FsCase> {};

TEST_P(FileSystemDetection, NamesTheFileSystem) {
  const FsCase& c = GetParam();
  TempMachine m("[disk.0]\nImage=disks/v.img\nSectorSize=" + std::to_string(c.sectorSize) + "\n");
  const auto image = MakeImage(m, "v.img", 64 * kMiB);
  if (!c.layout.empty()) {
    std::vector<std::string> argv = c.layout;
    argv.push_back(image.string());
    MustRun(argv, c.layoutInput);
  }
  if (!c.mkfs.empty()) {
    std::vector<std::string> argv = c.mkfs;
    for (auto& a : argv)
      if (a == "{img}") a = image.string();
    MustRun(argv);
  }
  for (const auto& [at, bytes] : c.patches) Patch(image, c.offset + at, bytes);
  platform::Machine::Reload();
  EXPECT_EQ(DetectOnDisk0(c.offset), c.expected);
}

const std::string kFat16At1MiB = "2048";  // --offset is in 512-byte sectors

const FsCase kFileSystems[] = {
    {"Fat12", 512, {}, "", {"mkfs.fat", "-F", "12", "{img}", "16384"}, 0, {}, "FAT12"},
    {"Fat16AtPartitionOffset", 512, {"sfdisk", "-q"}, "label: dos\n2048,,6\n",
     {"mkfs.fat", "-F", "16", "--offset", kFat16At1MiB, "{img}", "32768"}, kMiB, {}, "FAT16"},
    {"Fat16On4Kn", 4096, {}, "", {"mkfs.fat", "-F", "16", "-S", "4096", "{img}"}, 0, {}, "FAT16"},
    {"Ext2WithoutFeatures", 512, {}, "", {"mke2fs", "-q", "-F", "-t", "ext2", "-O", "none", "{img}"}, 0, {}, "ext"},
    {"Ext4On4Kn", 4096, {}, "", {"mke2fs", "-q", "-F", "-b", "4096", "-t", "ext4", "{img}"}, 0, {}, "ext4"},
    {"Ext3Journal", 512, {}, "", {"mke2fs", "-q", "-F", "-t", "ext2", "-O", "none,has_journal", "{img}"}, 0, {}, "ext3"},
    {"Ext4ExtentsOnly", 512, {}, "", {"mke2fs", "-q", "-F", "-t", "ext2", "-O", "none,extent", "{img}"}, 0, {}, "ext4"},
    {"ExfatOn4Kn", 4096, {}, "", {"mkfs.exfat", "{img}"}, 0, {}, "exFAT"},
    // A first sector's own signatures come before what the rest of it holds.
    {"Iso9660OverNtfs", 512, {}, "", {"mkntfs", "-Q", "-F", "-q", "{img}"}, 0, {{1, "CD001"}}, "ISO9660"},
    {"BitLockerOverFat32", 512, {}, "", {"mkfs.fat", "-F", "32", "-s", "1", "{img}"}, 0, {{3, "-FVE-FS-"}}, "BitLocker"},
    {"ReFS", 512, {}, "", {}, 0, {{3, std::string("ReFS\0\0\0\0", 8)}}, "ReFS"},
    {"ApfsContainer", 512, {}, "", {}, 0, {{32, "NXSB"}}, "APFS"},
    {"HfsPlus", 512, {}, "", {}, 0, {{1024, "H+"}}, "HFS/HFS+"},
    {"HfsX", 512, {}, "", {}, 0, {{1024, "HX"}}, "HFS/HFS+"},
    {"Udf", 512, {}, "", {}, 0, {{0x8001, "BEA01"}}, "UDF"},
    {"Nothing", 512, {}, "", {}, 0, {}, "(Unrecognized)"},
    {"NothingPastTheDisksEnd", 512, {}, "", {}, 64 * kMiB, {}, "(Unrecognized)"},
};

INSTANTIATE_TEST_SUITE_P(Volumes, FileSystemDetection, ::testing::ValuesIn(kFileSystems),
                         [](const auto& p) { return std::string(p.param.name); });

// A Dev Drive: exactly an MSR and a basic-data partition of at least 20 GiB that holds ReFS.
struct DevDriveCase {
  const char* name;
  std::vector<std::string> sgdisk;  // the image path is appended
  bool refs;                        // ReFS written at the second partition's start
  bool expected;
};

void PrintTo(const DevDriveCase& c, std::ostream* os) { *os << c.name; }

class DevDrive : public ::testing::TestWithParam<DevDriveCase> {};

TEST_P(DevDrive, NeedsMsrAndTwentyGiBOfReFS) {
  const DevDriveCase& c = GetParam();
  TempMachine m("[disk.0]\nImage=disks/dev.img\n");
  const auto image = MakeImage(m, "dev.img", 21ull << 30);
  std::vector<std::string> argv = c.sgdisk;
  argv.push_back(image.string());
  MustRun(argv);
  platform::Machine::Reload();
  DriveLayoutInfo layout{};
  ReadDriveLayoutInfo(0x80, &layout);
  if (c.refs) Patch(image, layout.Partition[1].Offset + 3, std::string("ReFS\0\0\0\0", 8));
  EXPECT_EQ(IsDevDriveDisk(0x80) != FALSE, c.expected);
}

const DevDriveCase kDevDrives[] = {
    {"TwentyGiB", {"sgdisk", "-n1:0:+16M", "-t1:0c01", "-n2:0:+20G", "-t2:0700"}, true, true},
    {"NineteenPointNineGiB", {"sgdisk", "-n1:0:+16M", "-t1:0c01", "-n2:0:+20377M", "-t2:0700"}, true, false},
    {"OneMiBShortOfTwenty", {"sgdisk", "-n1:0:+16M", "-t1:0c01", "-n2:0:+20479M", "-t2:0700"}, true, false},
    {"NotReFS", {"sgdisk", "-n1:0:+16M", "-t1:0c01", "-n2:0:+20G", "-t2:0700"}, false, false},
    {"NoMsrFirst", {"sgdisk", "-n1:0:+16M", "-t1:ef00", "-n2:0:+20G", "-t2:0700"}, true, false},
    {"ThreePartitions", {"sgdisk", "-n1:0:+16M", "-t1:0c01", "-n2:0:+20G", "-t2:0700", "-n3:0:+1M", "-t3:0700"}, true,
     false},
};

INSTANTIATE_TEST_SUITE_P(Disks, DevDrive, ::testing::ValuesIn(kDevDrives),
                         [](const auto& p) { return std::string(p.param.name); });

// Seventeen volumes on one disk are more than the layer takes: no name at all.
TEST(VolumeCandidates, SeventeenVolumesGiveNoName) {
  TempMachine m("[disk.0]\nImage=disks/many.img\n[disk.1]\nImage=disks/few.img\n");
  std::string script = "label: gpt\n";
  for (int i = 0; i < 17; ++i) script += "size=1M, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";
  MustRun({"sfdisk", "-q", MakeImage(m, "many.img", 32 * kMiB).string()}, script);
  MustRun({"sfdisk", "-q", MakeImage(m, "few.img", 32 * kMiB).string()},
          "label: gpt\nsize=1M, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n");
  platform::Machine::Reload();
  platform::debug_output::Clear();
  EXPECT_EQ(GetPartitionVolumeName(0x80, 0, FALSE), "");
  EXPECT_TRUE(DebugLogHas("Error: Trying to process a disk with more than 16 partitions!"));
  EXPECT_EQ(OpenPartitionVolume(0x80, 0, FALSE, FALSE, TRUE), nullptr);
  // The other disk's one volume is still found.
  EXPECT_EQ(GetPartitionVolumeName(0x81, 0, FALSE).rfind("\\\\?\\Volume{", 0), 0u);
}

// The DOS-device name of a partition is that of the partition's own number, also where an empty
// slot or the extended container comes before it; a container or link is no partition.
TEST(DosVolumeNames, NameThePartitionAtTheOffset) {
  for (const char* script : {"label: dos\nd2 : start=4096, size=16384, type=7\nd4 : start=24576, size=8192, type=c\n",
                             "label: dos\n,8M,c\n,,E\n,8M,7\n,8M,83\n,,b\n"}) {
    SCOPED_TRACE(script);
    TempMachine m("[disk.0]\nImage=disks/d.img\n");
    const auto image = MakeImage(m, "d.img", 64 * kMiB);
    MustRun({"sfdisk", "-q", image.string()}, script);
    platform::Machine::Reload();
    const auto table = nlohmann::json::parse(MustRun({"sfdisk", "-J", image.string()}))["partitiontable"];
    const auto volumes = platform::disk::ListVolumes();
    int named = 0;
    for (const auto& p : table["partitions"]) {
      const std::uint64_t offset = p["start"].get<std::uint64_t>() * 512;
      const std::string type = p["type"].get<std::string>();
      platform::debug_output::Clear();
      const std::string name = GetPartitionDosVolumeName(0x80, offset, FALSE);
      if (type == "5") {
        EXPECT_EQ(name, "");
        EXPECT_TRUE(DebugLogHas("Error: Could not find a partition at offset " + std::to_string(offset) + " on this disk"));
        continue;
      }
      std::string expected;
      for (const auto& v : volumes)
        if (v.partition.start == offset) {
          const std::wstring path = v.DevicePath();
          expected = "\\\\?\\GLOBALROOT" + std::string(path.begin(), path.end());
        }
      ASSERT_FALSE(expected.empty()) << offset;
      EXPECT_EQ(name, expected) << offset;
      ++named;
    }
    EXPECT_GE(named, 2);
  }
}

// The drive lists: fixed drives with their file system and space, fixed and removable drives,
// and every root that names a drive.
TEST(DriveLists, FixedRemovableAndRoots) {
  TempMachine m("[disk.0]\nImage=disks/stick.img\nRemovable=1\n[disk.1]\nImage=disks/fixed.img\n");
  const auto stick = MakeImage(m, "stick.img", 32 * kMiB);
  const auto fixed = MakeImage(m, "fixed.img", 32 * kMiB);
  const auto ntfs = MakeImage(m, "ntfs.img", 16 * kMiB);
  MustRun({"sfdisk", "-q", stick.string()}, "label: dos\n2048,,c\n");
  MustRun({"mkfs.fat", "-F", "32", "-s", "1", "--offset", "2048", stick.string()});
  MustRun({"sfdisk", "-q", fixed.string()}, "label: dos\n2048,16M,7\n");
  MustRun({"mkntfs", "-Q", "-F", "-q", "-p", "2048", ntfs.string()});
  MustRun({"dd", "if=" + ntfs.string(), "of=" + fixed.string(), "bs=512", "seek=2048", "conv=notrunc", "status=none"});
  platform::Machine::Reload();
  ASSERT_TRUE(MountPartitionVolume("E:\\", GetPartitionVolumeName(0x80, 0, TRUE).c_str()));
  ASSERT_TRUE(MountPartitionVolume("F:\\", GetPartitionVolumeName(0x81, 0, TRUE).c_str()));

  std::vector<FixedDriveInfo> drives;
  ASSERT_TRUE(ListFixedDrives(drives));
  std::string letters;
  for (const auto& d : drives) letters += d.Letter;
  EXPECT_EQ(letters, "CF");
  const FixedDriveInfo& f = drives.back();
  EXPECT_EQ(f.RootPath, "F:\\");
  EXPECT_EQ(f.FileSystem, "NTFS");
  EXPECT_EQ(f.DriveType, static_cast<DWORD>(DRIVE_FIXED));
  // What ntfsinfo says of the same file system.
  const std::string info = MustRun({"ntfsinfo", "-m", ntfs.string()});
  auto number = [&](const std::string& key) {
    const auto at = info.find(key);
    return at == std::string::npos ? 0ull : std::stoull(info.substr(at + key.size()));
  };
  const std::uint64_t cluster = number("Cluster Size: ");
  ASSERT_GT(cluster, 0u) << info;
  EXPECT_EQ(f.TotalBytes, number("Volume Size in Clusters: ") * cluster);
  EXPECT_EQ(f.FreeBytes, number("Free Clusters: ") * cluster);
  EXPECT_GT(f.FreeBytes, 0u);

  std::vector<FixedDriveInfo> both{FixedDriveInfo{'Z', "Z:\\", "", 0, 0, 0}};  // appended to
  ASSERT_TRUE(ListFixedAndRemovableDrives(both));
  letters.clear();
  for (const auto& d : both) letters += d.Letter;
  EXPECT_EQ(letters, "ZCEF");
  EXPECT_EQ(both[2].DriveType, static_cast<DWORD>(DRIVE_REMOVABLE));
  EXPECT_EQ(both[2].FileSystem, "");  // not read for this list
  EXPECT_GT(both[2].TotalBytes, 0u);

  const std::vector<std::string> roots = ListDriveRootPaths();
  EXPECT_EQ(roots, (std::vector<std::string>{"C:\\", "E:\\", "F:\\"}));
}

// The kind of boot code in sector 0, from the first of the known kinds that matches.
TEST(MbrKind, ReportedByTheBootCode) {
  TempMachine m("[disk.0]\nImage=disks/d.img\n");
  const auto image = MakeImage(m, "d.img", 8 * kMiB);
  platform::Machine::Reload();
  DriveLayoutInfo layout{};
  ASSERT_TRUE(ReadDriveGeometryInfo(0x80, &layout));
  HANDLE disk = OpenPhysicalDrive(0x80, FALSE, TRUE, TRUE);
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  platform::debug_output::Clear();
  EXPECT_FALSE(ReportMbrKind(disk, &layout, "Stick"));
  EXPECT_TRUE(DebugLogHas("Stick does not have a Boot Marker"));
  const BootRecordHandle fp{disk, 0};
  ASSERT_TRUE(write_mbr_grub4dos(fp));
  EXPECT_TRUE(ReportMbrKind(disk, &layout, "Stick"));
  EXPECT_TRUE(DebugLogHas("Stick has a Grub4DOS Master Boot Record"));
  platform::CloseHandle(disk);
}

}  // namespace
