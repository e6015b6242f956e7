// USB disks made with the system's own boot code, started in QEMU with SeaBIOS: the boot chain
// must reach our test loader, which reports "BOOT-OK" on the serial port, or show the message
// of the step that cannot go on. Every boot is short (no KVM, a bounded time-out); the images of
// a table are made one after the other (the boot-record library has one process-wide sector
// size), then booted several at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "bootrecord/mbr.h"
#include "disk/DeviceHandles.h"
#include "disk/UsbBootRecords.h"
#include "disk/VolumeFormat.h"
#include "platform/core/Handles.h"
#include "tests/bootrecord/qemu/BootDisks.h"
#include "tests/bootrecord/qemu/BootWriters.h"
#include "tests/bootrecord/qemu/Qemu.h"
#include "tests/disk/UsbFormatSteps.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace boot_test;
using bootrecord_test::ImageFile;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::RunTool;

namespace {

constexpr const char* kLoaderReport = "BOOT-OK DL=80";

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveQemu())
      GTEST_SKIP() << "qemu-system-x86_64 or SeaBIOS is not installed "
                      "(scripts/install-deps.sh installs qemu-system-x86 and seabios)";
    set_sector_size(512);
  }
  void TearDown() override { set_sector_size(512); }
};

std::string describe(const BootResult& r) {
  return "serial output:\n" + r.serial + (r.timedOut ? "\n[timed out]" : "") +
         (r.exited ? "\n[exit status " + std::to_string(r.exitStatus) + "]" : "");
}

// What a message looks like on the serial port: the BIOS's serial console holds the last
// character back until the next screen or keyboard call, which code that stops never makes.
std::string shown(const std::string& message) { return message.substr(0, message.size() - 1); }

// The loader reported and ended the run.
void expectLoader(const BootResult& r) {
  EXPECT_NE(r.serial.find(kLoaderReport), std::string::npos) << describe(r);
  EXPECT_TRUE(r.exited && r.exitStatus == kGuestExit) << describe(r);
}

// The message shows, and nothing reached a loader.
void expectMessage(const BootResult& r, const std::string& message) {
  EXPECT_NE(r.serial.find(shown(message)), std::string::npos) << describe(r);
  EXPECT_EQ(r.serial.find("BOOT-OK"), std::string::npos) << describe(r);
}

// One boot of a table: the images it needs (kept until the boot is over), the run, the check.
struct Case {
  std::string name;
  std::vector<std::shared_ptr<void>> keep;
  BootRun run;
  std::function<void(const BootResult&)> check;
};

// A run of the disk, directly or behind the helper disk that hides the BIOS's packet calls (so
// every read of the chain goes by cylinder/head/sector), until `until` shows (empty: until the
// guest ends the run, which the loader does).
BootRun runOf(const ImageFile& disk, bool chsOnly, const std::string& until = {}) {
  BootRun run;
  if (chsOnly) run.disks.push_back(TestBinary("nolba_shim.img"));
  run.disks.push_back(disk.Path());
  run.until = until;
  return run;
}

Case loaderCase(std::string name, BootDisk disk, bool chsOnly) {
  auto kept = std::make_shared<BootDisk>(std::move(disk));
  return {std::move(name), {kept}, runOf(*kept->image, chsOnly), expectLoader};
}

Case messageCase(std::string name, BootDisk disk, bool chsOnly, const std::string& message) {
  auto kept = std::make_shared<BootDisk>(std::move(disk));
  return {std::move(name), {kept}, runOf(*kept->image, chsOnly, shown(message)),
          [message](const BootResult& r) { expectMessage(r, message); }};
}

// Boots every case, a few at a time, then checks each result under its name.
void bootAll(std::vector<Case>& cases) {
  std::vector<BootResult> results(cases.size());
  std::atomic<std::size_t> next{0};
  const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < n; ++i)
    workers.emplace_back([&] {
      for (std::size_t k; (k = next++) < cases.size();) results[k] = Boot(cases[k].run);
    });
  for (std::thread& w : workers) w.join();
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    cases[k].check(results[k]);
  }
}

// ---- The chain the system writes: "Tidewell" MBR, our SBR, the partition boot record ----

struct ChainCase {
  const char* name;
  Layout layout;
  int fatBits;
  const char* pbr;
  const char* loader;
  bool chsOnly;
};

const ChainCase kChains[] = {
    // The disk layer's two layouts with the boot records its formatter writes.
    {"SingleFat32", Layout::Single, 32, "fat32", "IO.SYS", false},
    {"SingleFat16", Layout::Single, 16, "fat16", "IO.SYS", false},
    {"EspFat32", Layout::EspAndData, 32, "fat32", "IO.SYS", false},
    {"EspFat16", Layout::EspAndData, 16, "fat16", "IO.SYS", false},
    {"EspFat32Bootmgr", Layout::EspAndData, 32, "fat32_bootmgr", "BOOTMGR", false},
    // Without the BIOS's packet calls.
    {"SingleFat32Chs", Layout::Single, 32, "fat32", "IO.SYS", true},
    {"EspFat16Chs", Layout::EspAndData, 16, "fat16", "IO.SYS", true},
    {"SingleFat32BootmgrChs", Layout::Single, 32, "fat32_bootmgr", "BOOTMGR", true},
    // The other partition boot records of the library.
    {"Fat12", Layout::Single, 12, "fat12", "IO.SYS", false},
    {"Fat16FreeDos", Layout::Single, 16, "fat16_freedos", "KERNEL.SYS", false},
    {"Fat16FreeLdr", Layout::Single, 16, "fat16_freeldr", "FREELDR.SYS", false},
    {"Fat16Bootmgr", Layout::Single, 16, "fat16_bootmgr", "BOOTMGR", false},
    {"Fat32Ntldr", Layout::Single, 32, "fat32_ntldr", "NTLDR", false},
    {"Fat32FreeDos", Layout::Single, 32, "fat32_freedos", "KERNEL.SYS", false},
    {"Fat32FreeLdr", Layout::Single, 32, "fat32_freeldr", "FREELDR.SYS", false},
    {"Fat32KolibriOS", Layout::Single, 32, "fat32_kolibrios", "MTLD_F32", false},
};
TEST_F(BootTest, TheSystemsChainReachesTheLoader) {
  std::vector<Case> cases;
  for (const ChainCase& c : kChains) {
    DiskSpec spec;
    spec.layout = c.layout;
    spec.fatBits = c.fatBits;
    spec.pbr = c.pbr;
    spec.loader = c.loader;
    if (c.fatBits == 12) spec.dataBytes = 8ull << 20;
    cases.push_back(loaderCase(c.name, MakeDisk(spec), c.chsOnly));
  }
  bootAll(cases);
}

// ---- Sticks made by the program's own format path ----

// A USB stick made the way the program makes one, on a disk that reports `geometry` (machine.ini
// keys): the disk layer's format steps (one data partition), its master and secondary boot
// records and the standard partition boot record, then the test loader copied in as IO.SYS.
// `nextFree` (non-zero) is put into FAT32's next-free hint first, so the loader lands there.
std::shared_ptr<ImageFile> formatPathStick(std::uint64_t bytes, const std::string& geometry, WORD fileSystem,
                                           DWORD clusterSize, std::uint32_t nextFree = 0) {
  auto img = std::make_shared<ImageFile>(bytes);
  std::uint64_t start = 0;
  {
    sandpiper::test::TempMachine m("[disk.0]\nImage=" + img->Path().string() + "\nRemovable=1\n" + geometry);
    UsbFormatPlan plan;
    plan.alignment = 0x8000;
    plan.dataFileSystemIndex = fileSystem;
    plan.clusterSize = clusterSize;
    DriveLayoutInfo layout{};
    const std::string failed = sandpiper::test::RunUsbFormatSteps(0x80, plan, &layout);
    if (!failed.empty()) throw std::runtime_error("the format step failed: " + failed);
    start = layout.Partition[0].Offset;
    HANDLE disk = OpenPhysicalDrive(0x80, FALSE, TRUE, TRUE);
    const bool mbr = WriteMasterBootRecord(disk, &layout, kBootRecordModeStandard, fileSystem);
    const std::uint32_t sbr = WriteSecondaryBootRecord(disk, 512, start, kBootRecordModeStandard, VtmbrDat());
    platform::CloseHandle(disk);
    if (!mbr || sbr != 0) throw std::runtime_error("the boot records were not written");
    HANDLE volume = OpenPartitionVolume(0x80, start, TRUE, TRUE, FALSE);
    const bool pbr = WritePartitionBootRecord(volume, layout, fileSystem);
    platform::CloseHandle(volume);
    if (!pbr) throw std::runtime_error("the partition boot record was not written");
  }
  if (nextFree)
    img->Write(start + 512 + 492, {static_cast<std::uint8_t>(nextFree), static_cast<std::uint8_t>(nextFree >> 8),
                                   static_cast<std::uint8_t>(nextFree >> 16), static_cast<std::uint8_t>(nextFree >> 24)});
  CopyIn(*img, start, TestBinary("loader.bin").string(), "IO.SYS");
  return img;
}

// Every read by cylinder/head/sector (behind the helper disk): the volumes carry the geometry
// the BIOS reports for the disk (QEMU gives a 256 MiB disk whose table says 16 heads of
// 63 sectors), so the loader is found; on a 16 GiB stick (255/63) whose loader lies past
// cylinder 1023 the boot code cannot address it and says so.
TEST_F(BootTest, FormatPathSticksBootByCylinderHeadSector) {
  const std::string small = "Heads=16\nSectorsPerTrack=63\n";
  constexpr std::uint64_t MiB = 1ull << 20;
  std::vector<Case> cases;
  auto add = [&](std::string name, std::shared_ptr<ImageFile> img, bool chsOnly, const char* message) {
    if (message) {
      const std::string text = message;
      cases.push_back({std::move(name), {img}, runOf(*img, chsOnly, shown(text)),
                       [text](const BootResult& r) { expectMessage(r, text); }});
    } else {
      cases.push_back({std::move(name), {img}, runOf(*img, chsOnly), expectLoader});
    }
  };
  add("Fat16Chs", formatPathStick(256 * MiB, small, 0, sandpiper::test::kUsbClusterSize), true, nullptr);
  add("Fat32Chs", formatPathStick(256 * MiB, small, 1, 0), true, nullptr);
  // 16 GiB with 32 KiB clusters: cluster 400000 starts about 12 GiB in, past cylinder 1023
  // (1024 cylinders of 255 x 63 sectors end at 7.8 GiB).
  // By packets the same stick starts its loader (one image a boot: QEMU locks it).
  for (bool chsOnly : {false, true})
    add(chsOnly ? "LoaderPastCylinder1023Chs" : "LoaderPastCylinder1023Packets",
        formatPathStick(16ull << 30, "", 1, sandpiper::test::kUsbClusterSize, 400000), chsOnly,
        chsOnly ? "Disk I/O error" : nullptr);
  bootAll(cases);
}

// The geometry in a boot sector is the formatter's view of the disk; the BIOS may address it by
// another. A 2 GiB stick formatted as a disk of 255 heads, which QEMU's BIOS gives fewer heads:
// by cylinder/head/sector the boot code reads where the BIOS's geometry says, so a loader about
// 300 MB in (cluster 75000 of 4 KiB) is found.
TEST_F(BootTest, ChsReadsTakeTheBiosGeometryNotTheBootSectors) {
  std::vector<Case> cases;
  auto img = formatPathStick(2ull << 30, "", 1, 0, 75000);
  cases.push_back({"Fat32LoaderAt300MB", {img}, runOf(*img, true), expectLoader});
  // The secondary boot record's division of a track number of 65536 or more (a partition 3 GiB
  // into a disk of 255 heads, still below cylinder 1024).
  DiskSpec far;
  far.singleStart = 3ull << 30;
  cases.push_back(loaderCase("PartitionAt3GiB", MakeDisk(far), true));
  bootAll(cases);
}

// A BIOS that starts a stick as its floppy drive (drive 0x00, as USB floppy emulation does)
// answers the geometry call as for a floppy, in ES:DI and BL too. A stick formatted as one
// volume (no partition table), its boot record's drive byte set to 0x00, started by QEMU's BIOS
// as its floppy drive: the boot code reads by cylinder/head/sector (a floppy drive has no packet
// call) into its own buffer and starts the loader with DL = 0x00.
TEST_F(BootTest, AStickStartedAsDriveZeroReachesTheLoader) {
  struct Row {
    const char* name;
    int fatBits;
    std::uint64_t kib;
    const char* geometry;  // heads/sectors a track, as the floppy drive has them
    const char* pbr;
    const char* loader;
  };
  const Row rows[] = {
      {"Fat12", 12, 1440, "2/18", "fat12", "IO.SYS"},
      {"Fat16", 16, 2880, "2/36", "fat16", "IO.SYS"},
      {"Fat16FreeDos", 16, 2880, "2/36", "fat16_freedos", "KERNEL.SYS"},
      {"Fat16FreeLdr", 16, 2880, "2/36", "fat16_freeldr", "FREELDR.SYS"},
  };
  std::vector<Case> cases;
  for (const Row& row : rows) {
    auto img = std::make_shared<ImageFile>(row.kib * 1024, "stick.img");
    int rc = -1;
    const std::string out = RunTool({"mkfs.fat", "-F", std::to_string(row.fatBits), "-s", "1", "-g", row.geometry,
                                     "-h", "0", img->Path().string(), std::to_string(row.kib)},
                                    {}, &rc);
    ASSERT_EQ(rc, 0) << out;
    WritePbr(*img, 0, row.pbr);
    img->Write(0x24, {0x00});  // the drive byte
    CopyIn(*img, 0, TestBinary("loader.bin").string(), row.loader);
    BootRun run;
    run.floppy = img->Path();
    cases.push_back({row.name, {img}, run, [](const BootResult& r) {
                       EXPECT_NE(r.serial.find("BOOT-OK DL=00"), std::string::npos) << describe(r);
                       EXPECT_TRUE(r.exited && r.exitStatus == kGuestExit) << describe(r);
                     }});
  }
  bootAll(cases);
}

// ---- The other master-boot-record kinds ----

struct MbrCase {
  const char* name;
  MbrWriter write;
  bool chsOnly;
  const char* expect;  // nullptr: the loader
};

const MbrCase kMbrs[] = {
    {"Dos", write_mbr_dos, false, nullptr},
    {"Win95b", write_mbr_win95b, false, nullptr},
    {"Win2000", write_mbr_win2000, false, nullptr},
    {"Vista", write_mbr_vista, false, nullptr},
    {"Win7", write_mbr_win7, false, nullptr},
    {"KolibriOS", write_mbr_kolibrios, false, nullptr},
    {"Rufus", write_mbr_rufus, false, nullptr},
    {"Syslinux", write_mbr_syslinux, false, nullptr},
    {"ReactOS", write_mbr_reactos, false, nullptr},
    {"DosChs", write_mbr_dos, true, nullptr},
    {"Win95bChs", write_mbr_win95b, true, nullptr},
    {"Win2000Chs", write_mbr_win2000, true, nullptr},
    {"VistaChs", write_mbr_vista, true, nullptr},
    {"Win7Chs", write_mbr_win7, true, nullptr},
    {"SyslinuxChs", write_mbr_syslinux, true, nullptr},
    {"ReactOSChs", write_mbr_reactos, true, nullptr},
    // The KolibriOS kind reads by packet only.
    {"KolibriOSChs", write_mbr_kolibrios, true, "Error loading operating system"},
};
// On the layout with an active data partition; the "Grub 2.0" kind starts the sector after it,
// the GUID-table kind the partition marked legacy-BIOS bootable.
TEST_F(BootTest, MbrKindsStartTheirPartition) {
  std::vector<Case> cases;
  for (const MbrCase& c : kMbrs) {
    DiskSpec spec;
    spec.layout = Layout::EspAndData;
    spec.pbr = "fat32_bootmgr";
    spec.loader = "BOOTMGR";
    spec.mbr = c.write;
    spec.sbr = false;
    cases.push_back(c.expect ? messageCase(c.name, MakeDisk(spec), c.chsOnly, c.expect)
                             : loaderCase(c.name, MakeDisk(spec), c.chsOnly));
  }
  const std::string loader = ReadFileBytes(TestBinary("loader.bin"));
  for (bool chsOnly : {false, true}) {
    auto img = std::make_shared<ImageFile>(8ull << 30);
    Partition(*img, "label: dos\nstart=2048, size=131072, type=83\n");
    img->Write(512, std::vector<std::uint8_t>(loader.begin(), loader.end()));
    BootRecordHandle fp{img->Open(), 0};
    ASSERT_EQ(write_mbr_grub2(fp), 1);
    cases.push_back({chsOnly ? "Grub2Chs" : "Grub2", {img}, runOf(*img, chsOnly), expectLoader});
  }
  DiskSpec gpt;
  gpt.layout = Layout::Gpt;
  gpt.pbr = "fat32_bootmgr";
  gpt.loader = "BOOTMGR";
  gpt.mbr = write_mbr_syslinux_gpt;
  gpt.sbr = false;
  cases.push_back(loaderCase("SyslinuxGpt", MakeDisk(gpt), false));
  // The hand-over: the partition's own first sector reports what it was given.
  gpt.pbr = "";
  gpt.loader = "";
  BootDisk handover = MakeDisk(gpt);
  const std::string sector = ReadFileBytes(TestBinary("handover.bin"));
  handover.image->Write(handover.dataStart * 512, std::vector<std::uint8_t>(sector.begin(), sector.end()));
  Case c = loaderCase("SyslinuxGptHandOver", std::move(handover), false);
  c.check = [](const BootResult& r) {
    EXPECT_NE(r.serial.find("BOOT-OK DL=80 LBA=00000800"), std::string::npos) << describe(r);
  };
  cases.push_back(std::move(c));
  bootAll(cases);
}

// ---- What each step shows when it cannot go on ----

using Change = void (*)(BootDisk&);

struct MessageCase {
  const char* name;
  Layout layout;
  int fatBits;
  const char* pbr;
  const char* loader;
  MbrWriter mbr;  // nullptr: "Tidewell" with our secondary boot record
  Change change;
  const char* expect;
};

void wipeData(BootDisk& d) { WipeBootSector(*d.image, d.dataStart); }
void noHelper(BootDisk& d) { d.image->Write(512, std::vector<std::uint8_t>(7680, 0)); }
void activeEsp(BootDisk& d) { SetPartitionFlag(*d.image, 0, 0x80); }
void badFlag(BootDisk& d) { SetPartitionFlag(*d.image, 0, 0x12); }
void protectiveSbr(BootDisk& d) {
  if (WriteSecondaryBootRecord(d.image->Open(), 512, d.firstPartition, 1, VtmbrDat()) != 0)
    throw std::runtime_error("secondary boot record, mode 1");
}
void gptNoneBootable(BootDisk& d) {
  int rc = -1;
  RunTool({"sfdisk", "--quiet", "--part-attrs", d.image->Path().string(), "1", ""}, {}, &rc);
  if (rc != 0) throw std::runtime_error("sfdisk --part-attrs");
}
void gptTwoBootable(BootDisk& d) {
  int rc = -1;
  RunTool({"sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", "--append", d.image->Path().string()},
          "size=65536, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, attrs=\"LegacyBIOSBootable\"\n", &rc);
  if (rc != 0) throw std::runtime_error("sfdisk --append");
}

const MessageCase kMessages[] = {
    // Partition boot records without their loader file.
    {"Fat32WithoutIoSys", Layout::Single, 32, "fat32", "", nullptr, nullptr, "Invalid system disk"},
    {"Fat16WithoutIoSys", Layout::EspAndData, 16, "fat16", "", nullptr, nullptr, "Invalid system disk"},
    {"Fat32WithoutBootmgr", Layout::Single, 32, "fat32_bootmgr", "", nullptr, nullptr, "BOOTMGR is missing"},
    {"NtfsHasNoReader", Layout::EspAndData, 0, "ntfs", "", nullptr, nullptr, "NTFS boot loader missing"},
    // The "Tidewell" block and our secondary boot record.
    {"HelperMissing", Layout::Single, 32, "fat32", "IO.SYS", nullptr, noHelper, "Missing helper."},
    {"NothingToStart", Layout::Single, 32, "fat32", "IO.SYS", nullptr, wipeData,
     "No bootable partition was found on this disk."},
    {"ActiveWithoutBootRecord", Layout::EspAndData, 32, "fat32", "IO.SYS", nullptr, wipeData,
     "The partition to start holds no boot record."},
    // The protective-message block with the secondary boot record where that mode puts it.
    {"Protective", Layout::Single, 32, "fat32", "IO.SYS", write_mbr_protective_msg, protectiveSbr,
     "*** ERROR: THIS MEDIA CANNOT BOOT IN LEGACY MODE ***"},
    // The other kinds' own texts.
    {"DosTwoActive", Layout::EspAndData, 32, "fat32", "IO.SYS", write_mbr_dos, activeEsp, "Invalid partition table"},
    {"Win95bMissingOs", Layout::EspAndData, 32, "fat32", "IO.SYS", write_mbr_win95b, wipeData,
     "Missing operating system"},
    {"Win2000MissingOs", Layout::EspAndData, 32, "fat32", "IO.SYS", write_mbr_win2000, wipeData,
     "Missing operating system"},
    {"Win7BadFlag", Layout::EspAndData, 32, "fat32", "IO.SYS", write_mbr_win7, badFlag, "Invalid partition table"},
    {"SyslinuxTwoActive", Layout::EspAndData, 32, "fat32", "IO.SYS", write_mbr_syslinux, activeEsp,
     "Multiple active partitions."},
    {"SyslinuxNoActive", Layout::Single, 32, "fat32", "IO.SYS", write_mbr_syslinux, nullptr,
     "Missing operating system."},
    {"ReactOSNoActive", Layout::Single, 32, "fat32", "IO.SYS", write_mbr_reactos, nullptr,
     "no active partition found"},
    {"ReactOSNoMarker", Layout::EspAndData, 32, "fat32", "IO.SYS", write_mbr_reactos, wipeData,
     "partition signature != 55AA"},
    {"GptNoneBootable", Layout::Gpt, 32, "fat32_bootmgr", "BOOTMGR", write_mbr_syslinux_gpt, gptNoneBootable,
     "Missing OS"},
    {"GptTwoBootable", Layout::Gpt, 32, "fat32_bootmgr", "BOOTMGR", write_mbr_syslinux_gpt, gptTwoBootable,
     "Multiple active partitions"},
};
TEST_F(BootTest, MessagesAreShown) {
  std::vector<Case> cases;
  for (const MessageCase& c : kMessages) {
    DiskSpec spec;
    spec.layout = c.layout;
    spec.fatBits = c.fatBits;
    spec.pbr = c.pbr;
    spec.loader = c.loader;
    spec.mbr = c.mbr;
    spec.sbr = c.mbr == nullptr;
    BootDisk disk = MakeDisk(spec);
    if (c.change) c.change(disk);
    cases.push_back(messageCase(c.name, std::move(disk), false, c.expect));
  }
  bootAll(cases);
}

// ---- The "Rufus" kind with a second hard disk (empty here), which makes it ask ----

TEST_F(BootTest, RufusAsksWhenThereIsASecondDisk) {
  const std::string prompt = "Press any key to boot from USB";
  std::vector<Case> cases;
  for (bool key : {true, false}) {
    DiskSpec spec;
    spec.layout = Layout::EspAndData;
    spec.mbr = write_mbr_rufus;
    spec.sbr = false;
    auto disk = std::make_shared<BootDisk>(MakeDisk(spec));
    auto other = std::make_shared<ImageFile>(1 << 20);
    BootRun run;
    run.disks = {disk->image->Path(), other->Path()};
    run.floppy = TestBinary("next_device.img");
    if (key) run.keyWhen = prompt;
    auto check = [prompt, key](const BootResult& r) {
      EXPECT_NE(r.serial.find(prompt), std::string::npos) << describe(r);
      if (key) {
        expectLoader(r);  // this disk
      } else {  // about five seconds later the BIOS's next boot device, the floppy disk
        EXPECT_NE(r.serial.find("NEXT-DEVICE"), std::string::npos) << describe(r);
        EXPECT_EQ(r.serial.find("BOOT-OK"), std::string::npos) << describe(r);
      }
    };
    cases.push_back({key ? "KeyPressed" : "NoKey", {disk, other}, run, check});
  }
  bootAll(cases);
}

// ---- The UD boot area: "vtmbr.dat"'s own master boot record ----

struct UdDisk {
  BootDisk disk;
  std::uint64_t udStart = 0;  // byte
};

// A disk with one data partition (its loader reports FROM-PARTITION) and a UD area of 100 MiB
// behind it, whose FAT16 file system holds the test loader as IO.SYS.
UdDisk makeUdDisk() {
  DiskSpec spec;
  spec.layout = Layout::Single;
  spec.loader = "";
  spec.sbr = false;
  UdDisk ud;
  ud.disk = MakeDisk(spec);
  CopyIn(*ud.disk.image, ud.disk.dataStart * 512, TestBinary("partition_loader.bin").string(), "IO.SYS");
  const std::uint64_t mib = 1ull << 20;
  ud.udStart = ((ud.disk.dataStart + ud.disk.dataSectors) * 512 + mib - 1) / mib * mib;
  const std::uint64_t udSize = 100 * mib;
  // The disk layer makes the area and its FAT16 file system, boot code included.
  if (!WriteUdArea(ud.disk.image->Open(), ud.udStart, udSize, VtmbrDat())) throw std::runtime_error("UD area");
  CopyIn(*ud.disk.image, ud.udStart + 0x3000, TestBinary("loader.bin").string(), "IO.SYS");
  return ud;
}

TEST_F(BootTest, UdAreaIsStarted) {
  std::vector<Case> cases;
  for (bool chsOnly : {false, true}) {
    auto ud = std::make_shared<UdDisk>(makeUdDisk());
    cases.push_back({chsOnly ? "Chs" : "Packets", {ud}, runOf(*ud->disk.image, chsOnly), expectLoader});
  }
  // A damaged header: the secondary boot record starts the partition instead.
  auto ud = std::make_shared<UdDisk>(makeUdDisk());
  std::vector<std::uint8_t> header = ud->disk.image->Read(ud->udStart, 48);
  header[16] ^= 1;  // the size changes; the check value no longer fits
  ud->disk.image->Write(ud->udStart, header);
  cases.push_back({"DamagedHeader", {ud}, runOf(*ud->disk.image, false), [](const BootResult& r) {
                     EXPECT_NE(r.serial.find("FROM-PARTITION DL=80"), std::string::npos) << describe(r);
                   }});
  bootAll(cases);
}

}  // namespace

// ---- Without QEMU ----

// The file the program ships: the layout the disk layer reads, and code where it looks for it.
TEST(VtmbrDat, LayoutAsTheDiskLayerReadsIt) {
  std::string f = ReadFileBytes(VtmbrDat());
  ASSERT_EQ(f.size(), 8704u);
  // The master-boot-record image: a jump first, "UD-MBR" in it, the boot marker; nothing in the
  // UD start slot, the disk signature or the partition table.
  EXPECT_EQ(static_cast<std::uint8_t>(f[0]), 0xEB);
  EXPECT_NE(f.substr(0, 512).find("UD-MBR"), std::string::npos);
  EXPECT_EQ(f.substr(510, 2), "\x55\xAA");
  EXPECT_EQ(f.substr(0x1B0, 510 - 0x1B0), std::string(510 - 0x1B0, '\0'));
  // The secondary boot record: the tag the "Tidewell" block checks, code in its first sector,
  // and nothing past the 7680 bytes a standard disk gets.
  const std::string sbr = f.substr(512);
  EXPECT_EQ(sbr.substr(2, 8), "TIDEWELL");
  EXPECT_EQ(static_cast<std::uint8_t>(sbr[0]), 0xEB);
  int zeros = 0, ffs = 0;
  for (int i = 0; i < 512; ++i) {
    zeros += sbr[i] == '\0';
    ffs += static_cast<std::uint8_t>(sbr[i]) == 0xFF;
  }
  EXPECT_LE(zeros, 460);
  EXPECT_GE(512 - zeros - ffs, 50);
  EXPECT_EQ(sbr.substr(7680), std::string(8192 - 7680, '\0'));
}

// A disk with 4096-byte logical sectors: the FAT32 boot-record writers refuse it and leave the
// volume as the formatter made it.
TEST(FourKSectors, Fat32WritersRefuseTheDisk) {
  ImageFile img(1ull << 30);
  // One FAT32 partition at sector 256 (1 MiB) of 131072 sectors of 4096 bytes (at least 65525
  // clusters of one sector each). sfdisk here cannot write a table in 4096-byte units, so the
  // entry is written directly; the boot marker comes from the MBR writer.
  img.Write(446, {0x00, 0xFE, 0xFF, 0xFF, 0x0C, 0xFE, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00});
  set_sector_size(4096);
  BootRecordHandle disk{img.Open(), 0};
  ASSERT_EQ(write_mbr_grub4dos(disk), 1);
  FormatFat(img, 256, 131072, 32, 4096);
  const std::vector<std::uint8_t> before = img.Read(1ull << 20, 64 * 1024);
  ASSERT_EQ(std::string(before.begin() + 0x52, before.begin() + 0x5A), "FAT32   ");
  ASSERT_EQ(before[0x0B] | before[0x0C] << 8, 4096);
  for (const char* variant : {"fat32", "fat32_bootmgr", "fat32_ntldr", "fat32_freedos", "fat32_freeldr",
                              "fat32_kolibrios"}) {
    EXPECT_THROW(WritePbr(img, 1ull << 20, variant, 4096), std::runtime_error) << variant;
    EXPECT_EQ(img.Read(1ull << 20, 64 * 1024), before) << variant;
  }
  set_sector_size(512);
}
