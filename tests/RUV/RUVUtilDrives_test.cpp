// Drive facts of RUVUtil over image-file disks laid out by sfdisk and sgdisk: the size of a fixed
// drive, the partition style behind a letter with its four ways to "unknown", and the search for
// a workspace folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RUV/RUVUtil.h"
#include "Share/Log.h"
#include "Share/VTLogInit.h"
#include "disk/DeviceHandles.h"
#include "disk/DriveLayout.h"
#include "platform/core/DebugOutput.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/Volume.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

// The main log in the machine's C:\logs, read back as text.
class MainLog {
 public:
  explicit MainLog(TempMachine& m) : file_(m.DriveC() / "logs" / "VTLog.log") {
    auto& registry = VTLogInit::LoggerRegistry::Instance();
    registry.SetLogDirectory(L"C:\\logs", VTLogInit::kLoggerIdVttg);
    registry.CreateLogger(VTLogInit::LoggerKind::File, L"VTLog.log", VTLogInit::kLoggerIdVttg);
  }
  ~MainLog() { VTLogInit::LoggerRegistry::Instance().Shutdown(); }
  std::string Text() const { return std::filesystem::exists(file_) ? ReadFileBytes(file_) : std::string(); }
  int Count(const std::string& part) const {
    const std::string text = Text();
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

 private:
  std::filesystem::path file_;
};

// The volume of the partition at `offset` of drive `index` gets `letter`.
void Mount(DWORD index, std::uint64_t offset, char letter) {
  const std::string volume = GetPartitionVolumeName(index, offset, TRUE);
  ASSERT_FALSE(volume.empty()) << "no volume at " << offset << " of disk " << (index - 0x80);
  const std::string root = std::string(1, letter) + ":\\";
  ASSERT_TRUE(MountPartitionVolume(root.c_str(), volume.c_str())) << root;
}

TEST(DriveSize, FixedDrivesOnlyInWholeGiBDown) {
  // 476 GiB and a little more; a removable drive of the same size; a fixed drive just short of
  // 1 GiB.
  TempMachine m("[drive.C]\nType=fixed\nTotalBytes=" + std::to_string(476 * kGiB + 123456789) +
                "\n[drive.E]\nType=removable\nTotalBytes=" + std::to_string(476 * kGiB) +
                "\n[drive.F]\nType=fixed\nTotalBytes=" + std::to_string(kGiB - 1) +
                "\n[drive.H]\nType=fixed\nTotalBytes=" + std::to_string(3 * kGiB) + "\n");
  for (const char* letter : {"E", "F", "H"}) std::filesystem::create_directories(m.Root() / "drives" / letter);
  const std::pair<char, std::uint64_t> cases[] = {
      {'C', 476}, {'E', 0}, {'F', 0}, {'H', 3}, {'Q', 0}, {'c', 0},
  };
  for (const auto& [letter, size] : cases) EXPECT_EQ(RUVUtil::GetDriveSizeGB(letter), size) << letter;
}

TEST(DriveSize, AVolumeOfADiskCountsItsFileSystemsSize) {
  // A FAT32 volume in a 3 GiB partition: what its file system keeps for itself leaves less than
  // 3 GiB, which counts as 2.
  TempMachine m("[disk.1]\nImage=disks/d.img\n");
  MustRun({"sfdisk", "-q", MakeImage(m, "d.img", 4 * kGiB).string()}, "label: dos\n2048,6291456,c\n");
  MustRun({"mkfs.fat", "-F", "32", "--offset=2048", (m.Root() / "disks" / "d.img").string(), "3145728"});
  Mount(0x81, 0, 'G');
  const std::string info = MustRun({"minfo", "-i", (m.Root() / "disks" / "d.img").string() + "@@1048576", "::"});
  ULARGE_INTEGER total{}, free{};
  ASSERT_TRUE(platform::GetDiskFreeSpaceExA("G:\\", nullptr, &total, &free)) << platform::GetLastError();
  EXPECT_LT(total.QuadPart, 3 * kGiB);
  EXPECT_GT(total.QuadPart, 2 * kGiB);
  EXPECT_EQ(RUVUtil::GetDriveSizeGB('G'), 2u) << info;
  EXPECT_EQ(platform::GetDriveTypeA("G:\\"), static_cast<UINT>(DRIVE_FIXED));
}

TEST(DriveSize, NoFixedDriveAtAll) {
  TempMachine m("[drive.C]\nType=removable\n");
  EXPECT_EQ(RUVUtil::GetDriveSizeGB('C'), 0u);
}

// Disk 0 GPT (ESP, MSR, basic data), disk 1 MBR (FAT32), disk 2 GPT with only a Linux file-system
// partition (no data partition for the disk layer), disk 64 beyond the disk numbers a volume can
// report.
class PartitionStyle : public ::testing::Test {
 protected:
  PartitionStyle()
      : m_("[disk.0]\nImage=disks/gpt.img\n[disk.1]\nImage=disks/mbr.img\n[disk.2]\nImage=disks/linux.img\n"
           "[disk.64]\nImage=disks/far.img\n"),
        log_(m_) {
    MustRun({"sgdisk", "-n1:0:+4M", "-t1:ef00", "-n2:0:+4M", "-t2:0c01", "-n3:0:0", "-t3:0700",
             MakeImage(m_, "gpt.img", 32 << 20).string()});
    MustRun({"sfdisk", "-q", MakeImage(m_, "mbr.img", 16 << 20).string()}, "label: dos\n2048,,c\n");
    MustRun({"sgdisk", "-n1:0:0", "-t1:8300", MakeImage(m_, "linux.img", 16 << 20).string()});
    MustRun({"sfdisk", "-q", MakeImage(m_, "far.img", 16 << 20).string()}, "label: dos\n2048,,7\n");
    DriveLayoutInfo gpt{};
    ReadDriveLayoutInfo(0x80, &gpt);
    Mount(0x80, gpt.Partition[2].Offset, 'G');
    Mount(0x81, 0, 'M');
    Mount(0x82, 0, 'L');
    Mount(0x80 + 64, 0, 'K');
  }

  TempMachine m_;
  MainLog log_;
};

TEST_F(PartitionStyle, OfTheDiskBehindEachLetter) {
  struct Case {
    char letter;
    int style;
    const char* message;  // the error line, when the style cannot be told
  } cases[] = {
      {'G', 1, nullptr},
      {'M', 0, nullptr},
      {'L', 2, "无法获取设备的分区信息"},
      {'K', 2, "无法获取设备号"},
      {'Q', 2, "获取分区起始偏移量失败"},  // no drive
      {'C', 2, "获取分区起始偏移量失败"},  // a folder drive has no volume device
  };
  for (const Case& c : cases) {
    const int before = c.message ? log_.Count(c.message) : 0;
    EXPECT_EQ(RUVUtil::GetPartitionFromDiskLetter(c.letter), c.style) << c.letter;
    if (c.message) {
      EXPECT_EQ(log_.Count(c.message), before + 1) << c.letter << ": " << log_.Text();
    }
  }
  EXPECT_EQ(log_.Count("][error]["), 4) << log_.Text();
}

TEST_F(PartitionStyle, AVolumeThatCannotBeOpenedForWriting) {
  // Another handle shares the volume for reading only: the offset can still be read, the open
  // with write access is refused.
  HANDLE holder = CreateFileUtf8("\\\\.\\G:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RUVUtil::GetPartitionFromDiskLetter('G'), 2);
  EXPECT_EQ(log_.Count("打开系统目录失败, err: 32"), 1) << log_.Text();
  platform::CloseHandle(holder);
  EXPECT_EQ(RUVUtil::GetPartitionFromDiskLetter('G'), 1);
}

TEST_F(PartitionStyle, TheFixedDriveFormNamesTheVolumeByItsRoot) {
  std::vector<FixedDriveInfo> drives;
  ListFixedDrives(drives);
  int seen = 0;
  for (const FixedDriveInfo& drive : drives) {
    if (drive.Letter == 'G') {
      EXPECT_EQ(RUVUtil::GetPartitionFromDiskLetter(drive), 1);
      ++seen;
    }
    if (drive.Letter == 'M') {
      EXPECT_EQ(RUVUtil::GetPartitionFromDiskLetter(drive), 0);
      ++seen;
    }
    if (drive.Letter == 'K') {
      EXPECT_EQ(RUVUtil::GetPartitionFromDiskLetter(drive), 2);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 3);
  // The disk layer's message about disk 64 names the drive by the record's root path.
  FixedDriveInfo renamed;
  renamed.Letter = 'K';
  renamed.RootPath = "far-disk";
  platform::debug_output::Clear();
  EXPECT_EQ(RUVUtil::GetPartitionFromDiskLetter(renamed), 2);
  bool named = false;
  for (const auto& line : platform::debug_output::Snapshot())
    if (line.find("device far-disk is too big") != std::string::npos) named = true;
  EXPECT_TRUE(named);
}

TEST(WorkspaceDrive, FirstDriveWhoseGuidFolderHoldsTheFile) {
  TempMachine m("[drive.D]\nType=fixed\n[drive.E]\nType=fixed\n[drive.F]\nType=fixed\n");
  const auto drive = [&](char letter) { return m.Root() / "drives" / std::string(1, letter); };
  // C: "guid" is a plain file; D: the guid folder lacks the file; E: and F: both have it.
  m.WriteFile("drives/C/$$Work$$/guid", "x");
  std::filesystem::create_directories(drive('D') / "$$Work$$" / "guid");
  m.WriteFile("drives/D/$$Work$$/other.ini", "x");
  m.WriteFile("drives/E/$$Work$$/guid/work.ini", "x");
  m.WriteFile("drives/F/$$Work$$/guid/work.ini", "x");

  auto list = [](const std::string& letters) {
    std::vector<FixedDriveInfo> drives;
    for (char l : letters) {
      FixedDriveInfo d;
      d.Letter = l;
      d.RootPath = std::string(1, l) + ":\\";
      drives.push_back(d);
    }
    return drives;
  };
  const struct {
    std::string letters;
    std::wstring folder;
    const wchar_t* found;
  } cases[] = {
      {"CDEF", L"$$Work$$", L"E:\\$$Work$$\\"},
      {"FE", L"$$Work$$", L"F:\\$$Work$$\\"},  // list order, not letter order
      {"CD", L"$$Work$$", L""},
      {"", L"$$Work$$", L""},
      {"E", L"$$work$$", L"E:\\$$work$$\\"},  // the Windows side ignores case
      {"E", L"$$Work$$\\", L"E:\\$$Work$$\\"},  // already ends with a separator
      {"E", L"$$Other$$", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RUVUtil::FindWorkspaceDrive(list(c.letters), c.folder, L"work.ini"), c.found) << c.letters;
}

}  // namespace
