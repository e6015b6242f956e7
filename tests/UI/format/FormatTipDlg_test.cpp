// The USB format dialog on sparse 8 GiB image disks (Bus=usb, Removable=1): the layouts it makes,
// checked with sfdisk, fsck.fat, mtools and the ntfs-3g tools; one fault per row of the failure
// table, each ending the dialog with 2 and leaving no handle open or locked; the progress text on
// the fake clock and its picture.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Share/DlgRecallManager.h"
#include "UI/FormatTipDlg.h"
#include "bootrecord/fat16.h"
#include "bootrecord/fat32.h"
#include "bootrecord/file.h"
#include "bootrecord/mbr.h"
#include "bootrecord/pbr_blocks.h"
#include "disk/DeviceHandles.h"
#include "disk/DiskOperationLock.h"
#include "disk/UsbDevices.h"
#include "platform/core/Errors.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/disk/FormatEngine.h"
#include "platform/fs/FileApi.h"
#include "tests/UI/UiFixture.h"
#include "tests/UI/format/FormatDiskFixture.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/GoldenImage.h"
#include "tests/fixtures/TestWindow.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace SOUI;
using namespace uitest;
using namespace format_test;
using sandpiper::test::kGiB;
using sandpiper::test::kMiB;
using sandpiper::test::MustRun;
namespace fs = std::filesystem;

namespace {

const std::string kGbkDataLabel = "VELTRIM\xD6\xD8\xD7\xB0";  // "Veltrim重装" in code page 936
const std::string kGbkSingleLabel = "U\xC5\xCC        ";     // "U盘", padded to 11 bytes

// The system's engine, except that a format with the file system `formatEngineRefuses` names fails.
std::wstring formatEngineRefuses;
void RefusingFormatEx(const wchar_t* root, DWORD media, const wchar_t* fileSystem, const wchar_t* label, BOOL quick,
                      DWORD cluster, platform::disk::FormatExCallbackFunction callback) {
  if (formatEngineRefuses == fileSystem) {
    BOOLEAN failed = FALSE;
    callback(platform::disk::FMIFS_DONE, 0, &failed);
    return;
  }
  platform::disk::SystemFormatEx(root, media, fileSystem, label, quick, cluster, callback);
}

// The system's engine, with the stick cut to 1 MiB (inside the PE partition's first bytes) at the
// first progress packet of a format: the stick cut short or pulled in the middle of it.
std::filesystem::path stickToCut;
platform::disk::FormatExCallbackFunction callerOfCutFormat = nullptr;
BOOLEAN CutStickOnProgress(DWORD command, DWORD subAction, void* data) {
  if (command == platform::disk::FMIFS_PROGRESS && !stickToCut.empty()) {
    std::filesystem::resize_file(stickToCut, 1 << 20);
    stickToCut.clear();
  }
  return callerOfCutFormat(command, subAction, data);
}
void StickCuttingFormatEx(const wchar_t* root, DWORD media, const wchar_t* fileSystem, const wchar_t* label,
                          BOOL quick, DWORD cluster, platform::disk::FormatExCallbackFunction callback) {
  callerOfCutFormat = callback;
  platform::disk::SystemFormatEx(root, media, fileSystem, label, quick, cluster, CutStickOnProgress);
}

// ---- Pieces ----------------------------------------------------------------------------------

TEST_F(FormatTipDlgTest, LayoutChoiceAndLetterText) {
  EXPECT_TRUE(FormatTipDlg::UsesSingleLayout(true, false, 6));
  EXPECT_FALSE(FormatTipDlg::UsesSingleLayout(true, true, 6));
  EXPECT_FALSE(FormatTipDlg::UsesSingleLayout(false, false, 6));
  EXPECT_FALSE(FormatTipDlg::UsesSingleLayout(true, false, 10));
  EXPECT_EQ(FormatTipDlg::LetterPairs({'e', 'F'}), L"E:F:");
  EXPECT_EQ(FormatTipDlg::LetterPairs({}), L"");
}

TEST_F(FormatTipDlgTest, ANewDialogHasNoErrorAndNoLetters) {
  DriveDeviceInfo device;
  device.DriveIndex = kUsbDrive;
  FormatTipDlg dlg(device, true, false);
  EXPECT_EQ(dlg.GetErrorCode(), 0u);
  EXPECT_EQ(dlg.GetPeDriveLetter(), 255);
  EXPECT_EQ(dlg.GetDataDriveLetter(), 255);
}

// A partition's bytes as a file of their own (any byte offset), for the tools that take no offset.
fs::path ExtractBytes(const fs::path& image, std::uint64_t offset, std::uint64_t size) {
  const fs::path out = image.string() + ".part";
  fs::remove(out);
  MustRun({"dd", "if=" + image.string(), "of=" + out.string(), "bs=4M", "iflag=skip_bytes,count_bytes",
           "skip=" + std::to_string(offset), "count=" + std::to_string(size), "conv=sparse", "status=none"});
  return out;
}

// fsck.fat finds the FAT volume in that range clean. It takes a double-byte label ("U盘",
// "Veltrim重装") for an invalid one whatever the code page (the labels are checked with minfo):
// that complaint is the only one it may make.
void ExpectCleanFat(const fs::path& image, std::uint64_t offset, std::uint64_t size) {
  const fs::path part = ExtractBytes(image, offset, size);
  int code = -1;
  const std::string out =
      sandpiper::test::RunTool({"env", "LC_ALL=C.UTF-8", "fsck.fat", "-n", "-c", "936", part.string()}, {}, &code);
  fs::remove(part);
  if (code == 0) return;
  std::string other;
  std::size_t from = 0;
  while (from < out.size()) {
    const std::size_t end = std::min(out.find('\n', from), out.size());
    const std::string line = out.substr(from, end - from);
    from = end + 1;
    const bool benign = line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
                        (line.rfind("Volume label '", 0) == 0 && line.find("' stored in root directory is not valid.") !=
                                                                     std::string::npos) ||
                        line == "  Auto-removing label." || line == "Leaving filesystem unchanged." ||
                        line.find(" files, ") != std::string::npos;
    if (!benign) other += line + "\n";
  }
  EXPECT_EQ(code, 1) << out;
  EXPECT_EQ(other, "") << out;
  EXPECT_NE(out.find("stored in root directory is not valid"), std::string::npos) << out;
}

// ---- The layouts -------------------------------------------------------------------------------

struct LayoutRow {
  const char* name;
  bool make;
  bool large;
  DWORD major;
  bool single;
  bool ntfs;
};

class FormatLayouts : public FormatTipDlgTest, public ::testing::WithParamInterface<LayoutRow> {};

TEST_P(FormatLayouts, DiskIsMadeAsTheTableSays) {
  const LayoutRow& row = GetParam();
  MakeMachine(row.major);
  // An old table and a pattern in the head the format must replace.
  MustRun({"sfdisk", "-q", image.string()}, "label: gpt\n2048,204800\n");
  ScriptedFormatDlg dlg(Device(), row.make, row.large);
  ASSERT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(dlg.GetErrorCode(), 0u);
  ExpectDiskFree();

  const std::string table = Sfdisk();
  SCOPED_TRACE(table);
  EXPECT_NE(table.find("label: dos"), std::string::npos);
  // Every partition start and size is a multiple of 32768 bytes (64 sectors).
  std::vector<std::uint64_t> starts, sizes;
  std::vector<std::string> types;
  std::vector<bool> bootable;
  std::size_t at = 0;
  while ((at = table.find(" : start=", at)) != std::string::npos) {
    const std::string line = table.substr(at, table.find('\n', at) - at);
    starts.push_back(std::stoull(line.substr(line.find("start=") + 6)));
    sizes.push_back(std::stoull(line.substr(line.find("size=") + 5)));
    const std::size_t type = line.find("type=") + 5;
    types.push_back(line.substr(type, line.find_first_of(", ", type) - type));
    bootable.push_back(line.find("bootable") != std::string::npos);
    ++at;
  }
  // The first partition starts on a 32768-byte boundary; the data partition's size is cut to
  // whole 32768-byte units; the ESP is 500 MiB extended to whole tracks (63 sectors) and the data
  // partition follows it at once.
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts[0] % 64, 0u);
  EXPECT_EQ(sizes.back() % 64, 0u);
  const std::uint64_t peStart = starts.empty() ? 0 : starts[0] * 512;
  if (row.single) {
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], 2048u);
    EXPECT_EQ(types[0], "c");
    EXPECT_FALSE(bootable[0]);
    EXPECT_EQ(dlg.GetPeDriveLetter(), dlg.GetDataDriveLetter());
    EXPECT_EQ(dlg.GetDataDriveLetter(), 'E');
    const std::string info = MustRun({"minfo", "-i", At(peStart), "::"});
    EXPECT_NE(info.find("disk label=\"" + kGbkSingleLabel + "\""), std::string::npos) << info;
    EXPECT_NE(info.find("cluster size: 64 sectors"), std::string::npos) << info;
    MustRun({"mdir", "-i", At(peStart), "::"});
    ExpectCleanFat(image, peStart, sizes[0] * 512);
  } else {
    ASSERT_EQ(starts.size(), 2u);
    // The ESP at twice the track size (63 sectors) raised to 64 sectors: 128.
    EXPECT_EQ(starts[0], 128u);
    EXPECT_EQ(types[0], "ef");
    EXPECT_FALSE(bootable[0]);
    EXPECT_EQ(sizes[0], (500 * kMiB / 512 + 62) / 63 * 63);
    EXPECT_EQ(starts[1], starts[0] + sizes[0]);
    EXPECT_EQ(types[1], row.ntfs ? "7" : "c");
    EXPECT_TRUE(bootable[1]);
    EXPECT_EQ(dlg.GetPeDriveLetter(), 'E');
    EXPECT_EQ(dlg.GetDataDriveLetter(), 'F');
    // The ESP: FAT, clean, labelled.
    ExpectCleanFat(image, peStart, sizes[0] * 512);
    EXPECT_EQ(MustRun({"env", "MTOOLS_SKIP_CHECK=1", "mlabel", "-s", "-i", At(peStart), "::"}),
              " Volume label is VELTRIMPE  \n");
    const std::uint64_t dataStart = starts[1] * 512;
    if (row.ntfs) {
      const fs::path part = ExtractBytes(image, dataStart, sizes[1] * 512);
      const std::string info = MustRun({"ntfsinfo", "-m", part.string()});
      EXPECT_NE(info.find("Cluster Size: 32768"), std::string::npos) << info;
      EXPECT_EQ(MustRun({"ntfslabel", "--no-action", part.string()}), "Veltrim重装\n");
      MustRun({"ntfsls", part.string()});
      fs::remove(part);
    } else {
      const std::string info = MustRun({"minfo", "-i", At(dataStart), "::"});
      EXPECT_NE(info.find("disk label=\"" + kGbkDataLabel + "\""), std::string::npos) << info;
      EXPECT_NE(info.find("cluster size: 64 sectors"), std::string::npos) << info;
      MustRun({"mdir", "-i", At(dataStart), "::"});
      ExpectCleanFat(image, dataStart, sizes[1] * 512);
    }
  }
  // Sectors 1-15: "vtmbr.dat" bytes 512-8191; sector 0: our MBR code over the table.
  const std::string vtmbr = sandpiper::test::ReadFileBytes(SANDPIPER_VTMBR_DAT);
  EXPECT_TRUE(sandpiper::test::ReadFileRange(image, 512, 7680) == vtmbr.substr(512, 7680));
  HANDLE h = platform::CreateFileW(L"\\\\.\\PhysicalDrive0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  {
    const auto lock = LockDiskOperations();
    set_sector_size(512);
    EXPECT_TRUE(matches_mbr_grub4dos(BootRecordHandle{h, 0}));
    const BootRecordHandle pe{h, peStart};
    EXPECT_TRUE(row.single ? matches_fat32_bootmgr_pbr(&pe) : matches_fat16_bootmgr_pbr(pe));
    EXPECT_TRUE(pbr_blocks::HasOurBootMark(pe));
  }
  platform::CloseHandle(h);
  EXPECT_TRUE(log->Contains("===BEGIN=== 进入格式化弹窗 ===BEGIN==="));
  EXPECT_TRUE(log->Contains("===END=== 格式化弹窗结束 ===END==="));
  EXPECT_TRUE(log->Contains(row.single ? "正在写入MBR/SBR..." : "正在格式化PE分区...."));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatLayouts,
    ::testing::Values(LayoutRow{"clean", false, false, 10, false, false},
                      LayoutRow{"make small on Windows 10", true, false, 10, false, false},
                      LayoutRow{"make large on Windows 10", true, true, 10, false, true},
                      LayoutRow{"make small on Windows 6", true, false, 6, true, false},
                      LayoutRow{"make large on Windows 6", true, true, 6, false, true},
                      LayoutRow{"clean on Windows 6", false, false, 6, false, false}),
    [](const ::testing::TestParamInfo<LayoutRow>& rowInfo) {
      std::string name;
      for (const char* c = rowInfo.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      return name;
    });

// A clean of a stick of 4096-byte sectors: it writes no boot code, so nothing refuses it. fdisk
// reads the two partitions, fsck.fat and minfo their FAT volumes of 4096-byte sectors; no boot code
// is left: sector 0 holds only the table, the gap before the ESP is empty and the ESP keeps the
// format's own boot sector (no loader, no mark of ours).
TEST_F(FormatTipDlgTest, ACleanOfAStickOf4096ByteSectorsIsMadeWithoutBootCode) {
  // 3 GiB: the smallest stick whose data partition holds FAT32 with 32 KiB clusters.
  MakeMachine(10, "SectorSize=4096\n", 3 * kGiB);
  // Old boot code and an old secondary record in the head, which the clean must not leave.
  Machine().WriteFile("disks/pattern", std::string(64 * 1024, '\x5A'));
  MustRun({"dd", "if=" + (Machine().Root() / "disks/pattern").string(), "of=" + image.string(), "conv=notrunc",
           "status=none"});
  ScriptedFormatDlg dlg(Device(), false, false);
  ASSERT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(dlg.GetErrorCode(), 0u);
  EXPECT_EQ(dlg.GetUnbootableSectorSize(), 0u);
  EXPECT_EQ(dlg.GetPeDriveLetter(), 'E');
  EXPECT_EQ(dlg.GetDataDriveLetter(), 'F');
  ExpectDiskFree();
  EXPECT_TRUE(log->Contains("U盘扇区大小为4096字节，清空U盘不写入引导代码"));

  // fdisk's rows in 4096-byte sectors: device, boot mark, start, sectors, type.
  const std::string listing =
      MustRun({"fdisk", "-b", "4096", "-l", "-o", "Device,Boot,Start,Sectors,Id", image.string()});
  SCOPED_TRACE(listing);
  EXPECT_NE(listing.find("Disklabel type: dos"), std::string::npos);
  struct Part {
    std::uint64_t start = 0, sectors = 0;
    std::string type;
    bool boot = false;
  };
  std::vector<Part> parts;
  std::istringstream rows(listing.substr(listing.find("\nDevice")));
  std::string line;
  std::getline(rows, line);
  std::getline(rows, line);
  while (std::getline(rows, line) && !line.empty()) {
    std::istringstream row(line);
    std::string device, second;
    Part p;
    row >> device >> second;
    p.boot = second == "*";
    if (p.boot) row >> p.start;
    else p.start = std::stoull(second);
    row >> p.sectors >> p.type;
    parts.push_back(p);
  }
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].type, "ef");
  EXPECT_FALSE(parts[0].boot);
  EXPECT_EQ(parts[1].type, "c");
  EXPECT_TRUE(parts[1].boot);
  EXPECT_EQ(parts[1].start, parts[0].start + parts[0].sectors);
  const std::uint64_t peStart = parts[0].start * 4096;
  const std::uint64_t dataStart = parts[1].start * 4096;
  EXPECT_EQ(peStart % FormatTipDlg::kAlignment, 0u);

  for (const auto& [start, sectors, label] : {std::tuple{peStart, parts[0].sectors, std::string("VELTRIMPE  ")},
                                              std::tuple{dataStart, parts[1].sectors, kGbkDataLabel}}) {
    const std::string info = MustRun({"minfo", "-i", At(start), "::"});
    EXPECT_NE(info.find("sector size: 4096 bytes"), std::string::npos) << info;
    EXPECT_NE(info.find("disk label=\"" + label + "\""), std::string::npos) << info;
    ExpectCleanFat(image, start, sectors * 4096);
  }

  // No boot code: sector 0 is zero but for the table and its signature, the gap is zero.
  const std::string head = sandpiper::test::ReadFileRange(image, 0, peStart);
  EXPECT_EQ(head.substr(0, 440), std::string(440, '\0'));
  EXPECT_EQ(head.substr(510, 2), "\x55\xAA");
  EXPECT_EQ(head.substr(512), std::string(peStart - 512, '\0'));
  HANDLE h = platform::CreateFileW(L"\\\\.\\PhysicalDrive0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  {
    const auto lock = LockDiskOperations();
    set_sector_size(4096);
    const BootRecordHandle pe{h, peStart};
    EXPECT_FALSE(matches_fat16_bootmgr_pbr(pe));
    EXPECT_FALSE(pbr_blocks::HasOurBootMark(pe));
    set_sector_size(512);
  }
  platform::CloseHandle(h);
}

// ---- The failure table --------------------------------------------------------------------------

struct FailureRow {
  const char* name;
  DWORD major;
  bool large;
  // Changes the machine or wraps one disk call; runs before DoModal.
  std::function<void(FormatTipDlgTest&, FormatDiskCalls&, DriveDeviceInfo&)> fault;
  DWORD code;
  const char* logged;
  bool untouched;  // the image is byte for byte what it was
  int peLetter;    // expected letters (255: none assigned)
  int dataLetter;
  DWORD unbootableSectorSize = 0;  // the sector size the user is told of
};

// Every letter from C to Z names a drive.
void TakeEveryLetter(FormatTipDlgTest& f, DWORD major);

class FormatFailures : public FormatTipDlgTest, public ::testing::WithParamInterface<FailureRow> {
 public:
  using FormatTipDlgTest::DiskIni;
  using FormatTipDlgTest::MakeMachine;
  using FormatTipDlgTest::machine;
  using FormatTipDlgTest::programDir;
};

void TakeEveryLetter(FormatTipDlgTest& f, DWORD major) {
  std::string drives = "[drives]\n";
  for (char c = 'E'; c <= 'Z'; ++c) {
    drives += std::string(1, c) + "=drives/" + std::string(1, c) + "\n";
    fs::create_directories(f.Machine().Root() / "drives" / std::string(1, c));
  }
  f.Machine().WriteIni(f.DiskIni(major, drives));
}

// A handle of the test that holds the disk exclusively during the run.
HANDLE heldByTest = INVALID_HANDLE_VALUE;

std::function<void(FormatTipDlgTest&, FormatDiskCalls&, DriveDeviceInfo&)> FailCall(
    std::function<void(FormatDiskCalls&)> wrap) {
  return [wrap](FormatTipDlgTest&, FormatDiskCalls& calls, DriveDeviceInfo&) { wrap(calls); };
}

// The engine refuses one file system while the scope lasts.
struct EngineRefusal {
  explicit EngineRefusal(const wchar_t* fileSystem) { formatEngineRefuses = fileSystem; }
  ~EngineRefusal() { formatEngineRefuses.clear(); }
  platform::disk::ScopedFormatEngine engine{{RefusingFormatEx, platform::disk::SystemEnableVolumeCompression}};
};
std::unique_ptr<EngineRefusal> engineRefusal;

// The engine cuts the stick short during the next format while the scope lasts.
struct StickCut {
  explicit StickCut(const std::filesystem::path& image) { stickToCut = image; }
  ~StickCut() { stickToCut.clear(); }
  platform::disk::ScopedFormatEngine engine{{StickCuttingFormatEx, platform::disk::SystemEnableVolumeCompression}};
};
std::unique_ptr<StickCut> stickCut;

TEST_P(FormatFailures, EndsWithTwoTheCodeAndFreeDisk) {
  const FailureRow& row = GetParam();
  // A row that must leave the disk as it was reads it whole before and after: a small one.
  MakeMachine(row.major, "", row.untouched ? 256 * kMiB : kFormatDiskBytes);
  MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,204800,7\n");
  const std::string md5Before = row.untouched ? MustRun({"md5sum", image.string()}) : "";
  DriveDeviceInfo device = Device();
  ScriptedFormatDlg dlg(device, true, row.large);
  // A fault may rewrite the machine (the record stays the one taken before).
  DriveDeviceInfo record = device;
  row.fault(*this, dlg.DiskCalls(), record);
  std::unique_ptr<ScriptedFormatDlg> other;
  ScriptedFormatDlg* run = &dlg;
  if (record.Id != device.Id) {
    other = std::make_unique<ScriptedFormatDlg>(record, true, row.large);
    run = other.get();
  }
  EXPECT_EQ(run->DoModal(nullptr), 2);
  engineRefusal.reset();
  stickCut.reset();
  if (heldByTest != INVALID_HANDLE_VALUE) platform::CloseHandle(heldByTest);
  heldByTest = INVALID_HANDLE_VALUE;
  EXPECT_EQ(run->GetErrorCode(), row.code);
  EXPECT_TRUE(log->Contains(row.logged)) << row.logged;
  EXPECT_TRUE(log->Contains("===END=== 格式化弹窗结束 ===END==="));
  EXPECT_EQ(run->GetPeDriveLetter(), row.peLetter);
  EXPECT_EQ(run->GetDataDriveLetter(), row.dataLetter);
  EXPECT_EQ(run->GetUnbootableSectorSize(), row.unbootableSectorSize);
  if (row.untouched) {
    EXPECT_EQ(MustRun({"md5sum", image.string()}), md5Before);
  }
  // The disk plugged in again as it was declared (a row may have taken it away or changed it).
  Machine().WriteIni(DiskIni(row.major, ""));
  ExpectDiskFree();
}


INSTANTIATE_TEST_SUITE_P(
    Table, FormatFailures,
    ::testing::Values(
        FailureRow{"unplugged", 10, false,
                   [](FormatTipDlgTest& fixture, FormatDiskCalls&, DriveDeviceInfo&) {
                     auto& f = fixture;
                     f.Machine().WriteIni(f.IniWithoutDisk());
                   },
                   55, "无法找到该设备：", true, 255, 255},
        // The same image is now a fixed internal disk, which the enumeration never lists.
        FailureRow{"fixed internal disk", 10, false,
                   [](FormatTipDlgTest& fixture, FormatDiskCalls&, DriveDeviceInfo&) {
                     fixture.Machine().WriteIni(fixture.IniWithoutDisk() + "[disk.0]\nImage=disks/usb.img\n");
                   },
                   55, "无法找到该设备：", true, 255, 255},
        FailureRow{"another disk at the index", 10, false,
                   [](FormatTipDlgTest&, FormatDiskCalls&, DriveDeviceInfo& record) {
                     record.Id = "USBSTOR\\DISK&VEN_OTHER&PROD_STICK\\1234&0";
                   },
                   55, "无法找到该设备：", true, 255, 255},
        // Another program takes the disk for itself right after the plan was checked.
        FailureRow{"open refused", 10, false,
                   FailCall([](FormatDiskCalls& c) {
                     auto real = c.checkPlan;
                     c.checkPlan = [real](DWORD drive, const UsbFormatPlan& plan) {
                       const BOOL listed = real(drive, plan);
                       heldByTest = platform::CreateFileW(L"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                                                          0, nullptr, OPEN_EXISTING, 0, nullptr);
                       return listed;
                     };
                   }),
                   110, "打开驱动器句柄失败!", false, 255, 255},
        FailureRow{"first volume cannot be opened", 10, false,
                   FailCall([](FormatDiskCalls& c) {
                     c.openPartitionVolume = [](DWORD, std::uint64_t, BOOL, BOOL, BOOL) {
                       return INVALID_HANDLE_VALUE;
                     };
                   }),
                   110, "打开驱动器句柄失败!", false, 255, 255},
        FailureRow{"edge wipe", 10, false,
                   FailCall([](FormatDiskCalls& c) {
                     c.eraseDiskEdges = [](HANDLE, DWORD, std::uint64_t, DWORD, BOOL) { return FALSE; };
                   }),
                   1117, "初始化清理驱动器失败!", false, 255, 255},
        FailureRow{"table reset", 10, false,
                   FailCall([](FormatDiskCalls& c) { c.resetDriveLayout = [](HANDLE) { return FALSE; }; }), 1117,
                   "初始化清理驱动器失败!", false, 255, 255},
        FailureRow{"partitions", 10, false,
                   FailCall([](FormatDiskCalls& c) {
                     c.createEspAndDataPartitions = [](HANDLE, DriveLayoutInfo*, std::int64_t, DWORD, DWORD,
                                                       DWORD) { return FALSE; };
                   }),
                   1117, "创建分区失败!", false, 255, 255},
        FailureRow{"single partition", 6, false,
                   FailCall([](FormatDiskCalls& c) {
                     c.createSingleDataPartition = [](HANDLE, DriveLayoutInfo*, std::int64_t, DWORD, DWORD,
                                                      DWORD) { return FALSE; };
                   }),
                   1117, "创建分区失败!", false, 255, 255},
        FailureRow{"PE format (engine)", 10, false,
                   [](FormatTipDlgTest&, FormatDiskCalls&, DriveDeviceInfo&) {
                     engineRefusal = std::make_unique<EngineRefusal>(L"FAT");
                   },
                   1117, "格式化PE分区失败!", false, 255, 255},
        // The stick cut short under the formats: its lost device, at once (no retries).
        FailureRow{"stick cut short in the PE format", 10, false,
                   [](FormatTipDlgTest& fixture, FormatDiskCalls&, DriveDeviceInfo&) {
                     stickCut = std::make_unique<StickCut>(fixture.image);
                   },
                   55, "无法找到该设备：", false, 255, 255},
        FailureRow{"stick cut short before the FAT32 data format", 10, false,
                   [](FormatTipDlgTest& fixture, FormatDiskCalls& calls, DriveDeviceInfo&) {
                     auto real = calls.formatPartition;
                     const std::filesystem::path image = fixture.image;
                     calls.formatPartition = [real, image](DWORD d, const DriveLayoutInfo& l, std::uint64_t o, DWORD u,
                                                           WORD fs, const char* label, DWORD flags) {
                       if (fs == 1) std::filesystem::resize_file(image, 300 << 20);
                       return real(d, l, o, u, fs, label, flags);
                     };
                   },
                   55, "无法找到该设备：", false, 255, 255},
        FailureRow{"NTFS data format (engine)", 10, true,
                   [](FormatTipDlgTest&, FormatDiskCalls&, DriveDeviceInfo&) {
                     engineRefusal = std::make_unique<EngineRefusal>(L"NTFS");
                   },
                   1117, "格式化主分区失败!", false, 255, 255},
        FailureRow{"FAT32 data format", 10, false,
                   FailCall([](FormatDiskCalls& c) {
                     auto real = c.formatPartition;
                     c.formatPartition = [real](DWORD d, const DriveLayoutInfo& l, std::uint64_t o, DWORD u, WORD fs,
                                                const char* label, DWORD flags) {
                       return fs == 1 ? FALSE : real(d, l, o, u, fs, label, flags);
                     };
                   }),
                   1117, "格式化主分区失败!", false, 255, 255},
        FailureRow{"single format", 6, false,
                   FailCall([](FormatDiskCalls& c) {
                     c.formatPartition = [](DWORD, const DriveLayoutInfo&, std::uint64_t, DWORD, WORD, const char*,
                                            DWORD) { return FALSE; };
                   }),
                   1117, "格式化主分区失败!", false, 255, 255},
        FailureRow{"MBR", 10, false,
                   FailCall([](FormatDiskCalls& c) {
                     c.writeMasterBootRecord = [](HANDLE, const DriveLayoutInfo*, DWORD, DWORD) { return FALSE; };
                   }),
                   29, "写入MBR失败！", false, 255, 255},
        FailureRow{"MBR, single", 6, false,
                   FailCall([](FormatDiskCalls& c) {
                     c.writeMasterBootRecord = [](HANDLE, const DriveLayoutInfo*, DWORD, DWORD) { return FALSE; };
                   }),
                   29, "写入MBR失败！", false, 255, 255},
        FailureRow{"vtmbr.dat missing", 10, false,
                   [](FormatTipDlgTest& fixture, FormatDiskCalls&, DriveDeviceInfo&) {
                     fs::remove(fixture.programDir / "vtmbr.dat");
                   },
                   2, "写入SBR失败，原因：[0x00000002]", false, 255, 255},
        FailureRow{"vtmbr.dat of 7000 bytes", 6, false,
                   [](FormatTipDlgTest& fixture, FormatDiskCalls&, DriveDeviceInfo&) {
                     fs::resize_file(fixture.programDir / "vtmbr.dat", 7000);
                   },
                   234, "写入SBR失败，原因：[0x000000EA]", false, 255, 255},
        FailureRow{"no free letter", 10, false,
                   [](FormatTipDlgTest& fixture, FormatDiskCalls&, DriveDeviceInfo&) { TakeEveryLetter(fixture, 10); }, 1117,
                   "挂载PE分区卷失败！", false, 0, 255},
        FailureRow{"no free letter, single", 6, false,
                   [](FormatTipDlgTest& fixture, FormatDiskCalls&, DriveDeviceInfo&) { TakeEveryLetter(fixture, 6); }, 1117,
                   "挂载卷失败!", false, 255, 0},
        FailureRow{"data mount", 10, false,
                   FailCall([](FormatDiskCalls& c) {
                     auto real = c.mountPartitionVolume;
                     c.mountPartitionVolume = [real](const char* root, const char* name) {
                       return root[0] == 'F' ? FALSE : real(root, name);
                     };
                   }),
                   1117, "挂载主分区卷失败！", false, 'E', 'F'},
        FailureRow{"plan refused: 4096-byte sectors", 10, false,
                   [](FormatTipDlgTest& fixture, FormatDiskCalls&, DriveDeviceInfo&) {
                     auto& f = fixture;
                     f.Machine().WriteIni(f.DiskIni(10, "SectorSize=4096\n"));
                   },
                   50, "该U盘扇区大小为4096字节，无法制作启动盘", true, 255, 255, 4096},
        // An image cut inside its last sector: refused before anything is written.
        FailureRow{"plan refused: a size that is no whole number of sectors", 10, false,
                   [](FormatTipDlgTest& fixture, FormatDiskCalls&, DriveDeviceInfo&) {
                     std::filesystem::resize_file(fixture.image, std::filesystem::file_size(fixture.image) + 300);
                   },
                   87, "该设备无法按所选方式格式化", false, 255, 255}),
    [](const ::testing::TestParamInfo<FailureRow>& rowInfo) {
      std::string name;
      for (const char* c = rowInfo.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      return name;
    });

// ---- Progress text, picture, early close, concurrency --------------------------------------------

// Runs `gate` on the worker before its first disk call (the enumeration), then the real call.
void GateFirstCall(ScriptedFormatDlg& dlg, std::function<void()> gate) {
  auto real = dlg.DiskCalls().enumerateDevices;
  dlg.DiskCalls().enumerateDevices = [real, gate](std::vector<DriveDeviceInfo>& devices) {
    gate();
    return real(devices);
  };
}

TEST_F(FormatTipDlgTest, TheDotsCycleEvery500MsFromTheOpening) {
  MakeMachine(10);
  DriveDeviceInfo device = Device();
  device.Letters = {'e', 'F'};
  device.Size = 15518924800ull;  // 14.45 GiB
  ScriptedFormatDlg dlg(device, false, false);
  std::vector<std::wstring> seen;
  GateFirstCall(dlg, [&] {
    auto text = [&] {
      std::wstring t;
      dlg.RunUiTask([&] { t = dlg.window->FindChildByName(L"text_show_tip")->GetWindowText(); });
      return t;
    };
    seen.push_back(text());
    for (int step = 0; step < 4; ++step) {
      clock->Advance(FormatTipDlg::kTipTimerMs);
      const std::wstring before = seen.back();
      std::wstring now = text();
      for (int i = 0; i < 100000 && now == before; ++i) now = text();  // until the timer has run
      seen.push_back(now);
    }
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  const std::wstring head = L"正在格式化U盘[E:F:14.45GB]，请勿移动U盘设备";
  EXPECT_EQ(seen, (std::vector<std::wstring>{head + L".", head + L"..", head + L"...", head + L".", head + L".."}));
}

TEST_F(FormatTipDlgTest, PictureOfTheBar) {
  MakeMachine(10);
  DriveDeviceInfo device = Device();
  device.Letters = {'E'};
  device.Size = 15518924800ull;
  ScriptedFormatDlg dlg(device, false, false);
  ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
  CRect bar;
  GateFirstCall(dlg, [&] {
    dlg.RunUiTask([&] {
      dlg.GetCommonDialog().UpdateWindow();
      bar = dlg.window->FindChildByName(L"wnd_bar")->GetWindowRect();
      matched = sandpiper::test::MatchesGolden(dlg.GetCommonDialog().GetSurface(), "format_tip");
    });
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_TRUE(matched);
  EXPECT_EQ(bar.Height(), 36);
  EXPECT_LE(std::abs(bar.CenterPoint().x - 500), 1);
  EXPECT_LE(std::abs(bar.CenterPoint().y - 335), 1);
}

// Closed by the dialog stack while the worker runs: 100 at once, and the destructor waits until
// the worker has made the whole disk, serving what the worker sends to this thread meanwhile (a
// plain join would leave the worker's send unanswered until its time-out).
TEST_F(FormatTipDlgTest, ClosedByTheStackTheDestructorWaitsForTheWholeFormat) {
  MakeMachine(10);
  constexpr UINT kWorkerAsks = WM_USER + 77;
  std::atomic<bool> finished{false};
  std::atomic<bool> served{false};
  sandpiper::test::TestWindow uiWindow([](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == kWorkerAsks) return 1;
    return std::nullopt;
  });
  {
    ScriptedFormatDlg dlg(Device(), false, false);
    GateFirstCall(dlg, [&] { dlg.RunUiTask([] { DlgRecallManager::Instance().CloseAll(); }); });
    auto realSbr = dlg.DiskCalls().writeSecondaryBootRecord;
    dlg.DiskCalls().writeSecondaryBootRecord = [&, realSbr](HANDLE h, const DriveLayoutInfo* l, DWORD m) {
      DWORD_PTR answer = 0;
      served = platform::SendMessageTimeoutW(uiWindow.hwnd(), kWorkerAsks, 0, 0, 0, 20000, &answer) != 0 &&
               answer == 1;
      const DWORD code = realSbr(h, l, m);
      finished = true;
      return code;
    };
    EXPECT_EQ(dlg.DoModal(nullptr), 100);
  }
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(served.load());
  EXPECT_NE(Sfdisk().find("type=ef"), std::string::npos);
  ExpectDiskFree();
}

// The user's ways out (Escape, WM_CLOSE, the system menu's close) tried while the worker waits
// before its first disk call: the dialog and its veil over the owner stay until the worker has
// ended, and the end code and error code the caller reads are the worker's own (never a failure
// without its code).
TEST_F(FormatTipDlgTest, TheUsersWaysOutWaitForTheWorker) {
  struct Row {
    const char* name;
    bool failEdgeWipe;
    INT_PTR code;
    DWORD error;
  };
  for (const Row& row : {Row{"a good clean", false, 1, 0}, Row{"a clean whose edge wipe fails", true, 2, 1117}}) {
    SCOPED_TRACE(row.name);
    MakeMachine(10);
    sandpiper::test::TestWindow owner;
    platform::ShowWindow(owner.hwnd(), SW_SHOWNORMAL);
    ScriptedFormatDlg dlg(Device(), false, false);
    bool stayed = false;
    HWND dialogWnd = nullptr;
    GateFirstCall(dlg, [&] {
      dlg.RunUiTask([&] {
        dialogWnd = dlg.window->m_hWnd;
        TryEveryWayOut(*dlg.window);
        stayed = DlgRecallManager::Instance().GetModalCount() == 1 && platform::IsWindowVisible(dialogWnd);
      });
    });
    // At the worker's last step the dialog is still up and its owner still veiled, so nothing on
    // the page below (another format) can be started meanwhile.
    std::atomic<bool> upAtTheEnd{false};
    auto seen = [&] { upAtTheEnd = platform::IsWindow(dialogWnd) && !platform::IsWindowEnabled(owner.hwnd()); };
    auto realErase = dlg.DiskCalls().eraseDiskEdges;
    dlg.DiskCalls().eraseDiskEdges = [&, realErase](HANDLE h, DWORD first, std::uint64_t bytes, DWORD sector,
                                                    BOOL head) {
      if (!row.failEdgeWipe) return realErase(h, first, bytes, sector, head);
      seen();
      return FALSE;
    };
    auto realMount = dlg.DiskCalls().mountPartitionVolume;
    dlg.DiskCalls().mountPartitionVolume = [&, realMount](const char* root, const char* name) {
      seen();
      return realMount(root, name);
    };
    EXPECT_EQ(dlg.DoModal(owner.hwnd()), row.code);
    EXPECT_EQ(dlg.GetErrorCode(), row.error);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(upAtTheEnd.load());
    EXPECT_TRUE(platform::IsWindowEnabled(owner.hwnd()));
    ExpectDiskFree();
  }
}

// A device-list refresh started while the worker runs waits for the disk layer's lock: it ends
// after the worker's last disk call, never in between.
TEST_F(FormatTipDlgTest, AnEnumerationDuringTheFormatWaitsForIt) {
  MakeMachine(10);
  ScriptedFormatDlg dlg(Device(), true, false);
  std::atomic<bool> enumerated{false};
  std::atomic<bool> enumeratedBeforeTheEnd{false};
  std::vector<DriveDeviceInfo> seen;
  std::thread refresh;
  GateFirstCall(dlg, [&] {
    refresh = std::thread([&] {
      EnumerateDriveDevices(seen);
      enumerated = true;
    });
  });
  auto realMount = dlg.DiskCalls().mountPartitionVolume;
  dlg.DiskCalls().mountPartitionVolume = [&, realMount](const char* root, const char* name) {
    if (enumerated) enumeratedBeforeTheEnd = true;
    return realMount(root, name);
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  refresh.join();
  EXPECT_TRUE(enumerated.load());
  EXPECT_FALSE(enumeratedBeforeTheEnd.load());
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(dlg.GetErrorCode(), 0u);
}

// The data partition's format waits for the data partition's volume, not the PE partition's.
TEST_F(FormatTipDlgTest, EachFormatWaitsForItsOwnVolume) {
  MakeMachine(10);
  ScriptedFormatDlg dlg(Device(), true, true);
  std::vector<std::string> steps;
  auto realWait = dlg.DiskCalls().waitForPartitionVolume;
  dlg.DiskCalls().waitForPartitionVolume = [&, realWait](DWORD d, std::uint64_t offset) {
    steps.push_back("wait " + std::to_string(offset));
    return realWait(d, offset);
  };
  auto realFormat = dlg.DiskCalls().formatPartition;
  dlg.DiskCalls().formatPartition = [&, realFormat](DWORD d, const DriveLayoutInfo& l, std::uint64_t o, DWORD u,
                                                    WORD fs, const char* label, DWORD flags) {
    steps.push_back("format " + std::to_string(o));
    return realFormat(d, l, o, u, fs, label, flags);
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  const std::string pe = std::to_string(128 * 512);
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[0], "wait 0");
  EXPECT_EQ(steps[1], "format " + pe);
  EXPECT_EQ(steps[2].substr(0, 5), "wait ");
  EXPECT_NE(steps[2], "wait 0");
  EXPECT_EQ(steps[3], "format " + steps[2].substr(5));
}

// A disk that has no volume at all passes the dismount step.
TEST_F(FormatTipDlgTest, ADiskWithoutAnyVolumeIsMade) {
  MakeMachine(10);
  ScriptedFormatDlg dlg(Device(), false, false);
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(dlg.GetErrorCode(), 0u);
  EXPECT_NE(Sfdisk().find("type=ef"), std::string::npos);
}

// A block device the machine may only read is never written: a loop device over a stick's image
// declared with BlockDevice=read (the test needs root and a free loop device, else it is skipped).
TEST_F(FormatTipDlgTest, AReadOnlyBlockDeviceIsNeverWritten) {
  MakeMachine(10, "", 256 * kMiB);
  MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,204800,7\n");
  int code = -1;
  std::string loop = sandpiper::test::RunTool({"losetup", "-f", "--show", image.string()}, {}, &code);
  if (code != 0 || loop.empty()) GTEST_SKIP() << "no loop device here: " << loop;
  loop.erase(loop.find_last_not_of("\n") + 1);
  struct Detach {
    std::string device;
    ~Detach() { sandpiper::test::RunTool({"losetup", "-d", device}); }
  } detach{loop};
  const std::string md5Before = MustRun({"md5sum", image.string()});
  Machine().WriteIni(IniWithoutDisk() + "[disk.0]\nDevice=" + fs::path(loop).filename().string() +
                     "\nBlockDevice=read\nBus=usb\nRemovable=1\n");
  std::vector<DriveDeviceInfo> devices;
  EnumerateDriveDevices(devices);
  DriveDeviceInfo device;
  device.DriveIndex = kUsbDrive;
  for (const DriveDeviceInfo& d : devices)
    if (d.DriveIndex == kUsbDrive) device = d;
  ScriptedFormatDlg dlg(device, false, false);
  EXPECT_EQ(dlg.DoModal(nullptr), 2);
  EXPECT_NE(dlg.GetErrorCode(), 0u);
  EXPECT_EQ(MustRun({"md5sum", image.string()}), md5Before);
}

}  // namespace
