// USB disks made with the system's own boot code, started in QEMU with SeaBIOS: the boot chain
// must reach our test loader, which reports "BOOT-OK" on the serial port, or show the message
// of the step that cannot go on. Each case is one short boot (no KVM, a bounded time-out).
#include <gtest/gtest.h>

#include "bootrecord/mbr.h"
#include "tests/bootrecord/qemu/BootDisks.h"
#include "tests/bootrecord/qemu/BootWriters.h"
#include "tests/bootrecord/qemu/Qemu.h"
#include "tests/fixtures/RunTool.h"

using namespace boot_test;
using bootrecord_test::ImageFile;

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

// Boots the disk, directly or behind the helper disk that hides the BIOS's packet calls (so
// every read of the chain goes by cylinder/head/sector), until `until` shows (empty: until the
// guest ends the run, which the loader does).
BootResult bootDisk(const ImageFile& disk, bool chsOnly, const std::string& until = {}) {
  BootRun run;
  if (chsOnly) run.disks.push_back(TestBinary("nolba_shim.img"));
  run.disks.push_back(disk.Path());
  run.until = until;
  return Boot(run);
}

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
  EXPECT_TRUE(r.exited && r.exitStatus == 1) << describe(r);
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

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class Chain : public BootTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(Chain, ReachesTheLoader) {
  const ChainCase& c = GetParam();
  DiskSpec spec;
  spec.layout = c.layout;
  spec.fatBits = c.fatBits;
  spec.pbr = c.pbr;
  spec.loader = c.loader;
  if (c.fatBits == 12) spec.dataBytes = 8ull << 20;
  BootDisk disk = MakeDisk(spec);
  expectLoader(bootDisk(*disk.image, c.chsOnly));
}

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
    {"Fat32Ntldr", Layout::Single, 32, "fat32_ntldr", "NTLDR", false},
    {"Fat32FreeDos", Layout::Single, 32, "fat32_freedos", "KERNEL.SYS", false},
    {"Fat32FreeLdr", Layout::Single, 32, "fat32_freeldr", "FREELDR.SYS", false},
    {"Fat32KolibriOS", Layout::Single, 32, "fat32_kolibrios", "MTLD_F32", false},
};
INSTANTIATE_TEST_SUITE_P(Boot, Chain, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The other master-boot-record kinds, on the layout with an active data partition ----

struct MbrCase {
  const char* name;
  MbrWriter write;
  bool chsOnly;
  const char* expect;  // nullptr: the loader
};

void PrintTo(const MbrCase& c, std::ostream* os) { *os << c.name; }

class MbrKind : public BootTest, public ::testing::WithParamInterface<MbrCase> {};

TEST_P(MbrKind, StartsTheActivePartition) {
  const MbrCase& c = GetParam();
  DiskSpec spec;
  spec.layout = Layout::EspAndData;
  spec.pbr = "fat32_bootmgr";
  spec.loader = "BOOTMGR";
  spec.mbr = c.write;
  spec.sbr = false;
  BootDisk disk = MakeDisk(spec);
  BootResult r = bootDisk(*disk.image, c.chsOnly, c.expect ? shown(c.expect) : "");
  if (c.expect)
    EXPECT_NE(r.serial.find(shown(c.expect)), std::string::npos) << describe(r);
  else
    expectLoader(r);
}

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
INSTANTIATE_TEST_SUITE_P(Boot, MbrKind, ::testing::ValuesIn(kMbrs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
