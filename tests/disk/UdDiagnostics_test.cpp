// The UD area's diagnostics report over a table of areas: one made whole by the disk layer's own
// writers, and the same area with one link of its boot chain damaged.
#include <gtest/gtest.h>

#include <algorithm>

#include "disk/DriveLayout.h"
#include "disk/UdBootArea.h"
#include "disk/UdDiagnostics.h"
#include "tests/disk/UdTestSupport.h"
#include "tests/fixtures/DebugLog.h"

using namespace sandpiper::test;

namespace {

// The area starts 64 MiB into the disk, so in 512-byte sectors its start sector is 67108864 / 512
// = 131072 (0x00020000), the value the whole-area report shows at 0x1B0; on 4096-byte sectors the
// same start is sector 16384.
constexpr std::uint64_t kUdStart = 64 * kMiB;
constexpr std::uint64_t kUdSize = 100 * kMiB;
// The FAT16 boot sector lies 0x3000 (12288) bytes into the area, the report's FsOffset; in
// 512-byte sectors that is 131072 + 24 = 131096, the hidden-sector count the report expects.
constexpr std::uint64_t kFsBoot = kUdStart + 0x3000;

// Little-endian, low byte first: 2048 gives the bytes 00 08 00 00. The damage cases use it to
// overwrite 32-bit fields in place.
std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A whole area: a table (sfdisk), then FormatUDPartition, WriteSBRToUD and WriteMBRWithUDInfo
// with a plausible boot data file.
void MakeArea(UdDisk& d, bool withSbr = true) {
  // One bootable type-c partition from 1 MiB to 51 MiB, so it ends before the area's start at 64
  // MiB and the area lies in free space past it.
  MustRun({"sfdisk", "-q", d.image.string()}, "label: dos\n1MiB,50MiB,c,*\n");
  d.WriteBootData(NewBootData());
  DriveLayoutInfo layout{};
  // The table sfdisk just wrote is read back for drive 0x80 and handed to WriteMBRWithUDInfo.
  ASSERT_TRUE(ReadDriveLayoutInfo(0x80, &layout));
  HANDLE disk = d.Open();
  ASSERT_TRUE(FormatUDPartition(disk, kUdStart, kUdSize, 512));
  if (withSbr) {
    // With withSbr false this step is skipped, which the "empty SBR" case relies on for an SBR
    // region holding only zeros.
    ASSERT_EQ(WriteSBRToUD(disk, kUdStart, 512, 0), 0u);
  }
  // The last argument is the start sector, 131072 here, which the report later reads back at
  // 0x1B0.
  ASSERT_TRUE(WriteMBRWithUDInfo(disk, &layout, 0, 0, kUdStart / 512));
  // The handle is closed before a case pokes damage straight into the image file, so the writers'
  // output and the damage never overlap through an open handle.
  d.Close();
}

TEST(UdDiagnostics, ReportTable) {
  // Besides the 0x1B0 and hidden-sector values, the whole area reports its SBR at sector 131080,
  // eight 512-byte sectors past the area's start.
  struct Case {
    const char* name;
    std::uint64_t diskSize;
    bool sbr;                     // the SBR is written
    void (*damage)(UdDisk&);      // after the area is made
    // The expected result of VerifyUDPartition. The hidden-sector and FAT16 boot-code cases stay
    // true, while a zeroed FAT16 boot marker makes it false.
    bool passed;
    // Lines that must appear exactly in the log, and lines that must not. In "header size
    // changed", setting the byte at offset 16 to 0x01 turns the size 104857600 (0x06400000) into
    // 104857601, which still rounds to 100.00MB.
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"whole area", 256 * kMiB, true, [](UdDisk&) {}, true,
       {"  MBR Boot Signature (0x1FE): 0xAA55 [OK]", "  UD LBA at 0x1B0: 131072 (0x00020000)",
        "  Expected UD LBA: 131072 (0x00020000)", "  UD LBA verification: [PASSED]",
        "  MBR Boot code validation: [OK]", "  Signature: 0x44555456 (expected 0x44555456) [OK]",
        "  Version: 1 (expected 1) [OK]", "  UdSize: 104857600 (100.00MB)", "  FsOffset: 12288 (0x3000)",
        "  UD Header validation: [PASSED]", "  SBR LBA: 131080", "  SBR content validation: [PASSED]",
        "  FAT16 Boot Signature (0x1FE): 0xAA55 [OK]", "    FS Type: FAT16", "    Bytes per sector: 512",
        "    Hidden sectors: 131096 (0x00020018)", "    Hidden sectors verification: [OK]",
        "    FAT16 boot code (0x3E-0x1FD): [PRESENT]", "  Overall Result: [ALL CHECKS PASSED]",
        "  The UD partition appears to be correctly configured."},
       {"  Overall Result: [SOME CHECKS FAILED]"}},
      {"start sector zero in the MBR", 256 * kMiB, true, [](UdDisk& d) { d.Poke(0x1B0, Le32(0)); }, false,
       {"  UD LBA verification: [FAILED] - UD LBA is ZERO!", "    MBR boot code will not be able to locate UD area.",
        "  Overall Result: [SOME CHECKS FAILED]", "  2. UD LBA is 0 -> MBR needs UD LBA written at offset 0x1B0"},
       {"  UD LBA verification: [PASSED]"}},
      {"another start sector", 256 * kMiB, true, [](UdDisk& d) { d.Poke(0x1B0, Le32(2048)); }, false,
       {"  UD LBA verification: [FAILED] - Mismatch!"}, {"  UD LBA verification: [PASSED]"}},
      {"no boot marker, no jump", 256 * kMiB, true,
       [](UdDisk& d) {
         // Clears the MBR's boot marker at 510-511, so the report reads the signature as 0x0000.
         d.Poke(510, std::string(2, '\0'));
         // Only the first byte changes, to 0x90; the expected "90 0B 12" shows it followed by the
         // two bytes the writers left after it.
         d.Poke(0, "\x90");
       },
       false,
       {"  MBR Boot Signature (0x1FE): 0x0000 [INVALID]", "  MBR Boot code first bytes: 90 0B 12",
        "  MBR Boot code validation: [WARNING] - May be invalid"},
       {}},
      {"header size changed", 256 * kMiB, true, [](UdDisk& d) { d.Poke(kUdStart + 16, "\x01"); }, false,
       {"  UdSize: 104857601 (100.00MB)", "  UD Header validation: [FAILED]"}, {"  UD Header validation: [PASSED]"}},
      {"header signature", 256 * kMiB, true, [](UdDisk& d) { d.Poke(kUdStart, "XTUD"); }, false,
       {"  Signature: 0x44555458 (expected 0x44555456) [INVALID]"}, {}},
      {"empty SBR", 256 * kMiB, false, [](UdDisk&) {}, false,
       {"  SBR content validation: [FAILED] - SBR appears empty or invalid",
        "    The SBR region does not contain valid boot code.", "    This is the ROOT CAUSE of boot failure!",
        "  SBR first instruction: 00 00 00", "    [WARNING] SBR starts with 0x00 - likely no valid code!",
        "  1. SBR empty/invalid -> vtmbr.dat needs valid SBR code at offset 0x200+"},
       {}},
      // Hidden sectors and boot code are reported, not failed.
      {"hidden sectors 0", 256 * kMiB, true, [](UdDisk& d) { d.Poke(kFsBoot + 28, Le32(0)); }, true,
       {"    Hidden sectors verification: [WARNING] - Value is 0",
        "      Expected: 131096. This may cause issues with some boot loaders.",
        "  Overall Result: [ALL CHECKS PASSED]"},
       {}},
      {"hidden sectors wrong", 256 * kMiB, true, [](UdDisk& d) { d.Poke(kFsBoot + 28, Le32(63)); }, true,
       {"    Hidden sectors verification: [MISMATCH]", "      Expected: 131096, Actual: 63"}, {}},
      {"no FAT16 boot code", 256 * kMiB, true, [](UdDisk& d) { d.Poke(kFsBoot + 62, std::string(448, '\0')); }, true,
       {"    FAT16 boot code (0x3E-0x1FD): [EMPTY] - FAT16 not directly bootable"}, {}},
      {"FAT16 boot marker", 256 * kMiB, true, [](UdDisk& d) { d.Poke(kFsBoot + 510, std::string(2, '\0')); }, false,
       {"  FAT16 Boot Signature (0x1FE): 0x0000 [INVALID]"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh image, so damage from one case never reaches the next.
    UdDisk d(c.diskSize);
    // The ASSERTs inside MakeArea return only from MakeArea, so a failed step is reported while
    // the loop still goes on to damage and verify.
    MakeArea(d, c.sbr);
    c.damage(d);
    // Opened without write access: the report only reads.
    HANDLE disk = d.Open(false);
    // The log is cleared so that the line checks and fixed indices below see only this one report.
    platform::debug_output::Clear();
    // Sector size 0 is passed here. The report prints it as given (checked at index 4), yet the
    // expected LBA and hidden-sector values are still those of 512-byte sectors.
    EXPECT_EQ(VerifyUDPartition(disk, kUdStart, 0), c.passed);
    for (const auto& line : c.present) EXPECT_TRUE(LogHasLine(line)) << line;
    for (const auto& line : c.absent) EXPECT_FALSE(LogHasLine(line)) << line;
    const auto lines = LogLines();
    // At least eight lines, so that indices 0, 1 and 4 exist before they are compared.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "========================================================");
    EXPECT_EQ(lines[1], "=== VerifyUDPartition: UD Boot Diagnostics Report ===");
    EXPECT_EQ(lines[4], "  Sector Size: 0 bytes");  // as given
    EXPECT_EQ(lines.back(), "========================================================");
  }
}

// The area as the report sees it, whole: every step in order, with an empty line between them.
TEST(UdDiagnostics, StepsInOrder) {
  UdDisk d(256 * kMiB);
  MakeArea(d);
  HANDLE disk = d.Open(false);
  platform::debug_output::Clear();
  // This time the real sector size, 512, is passed, and the whole area must pass.
  ASSERT_TRUE(VerifyUDPartition(disk, kUdStart, 512));
  const auto lines = LogLines();
  std::vector<std::string> heads;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("--- Step", 0) == 0) {
      heads.push_back(lines[i]);
      EXPECT_EQ(lines[i - 1], "") << lines[i];
    }
  EXPECT_EQ(heads, (std::vector<std::string>{"--- Step 1: Verifying MBR UD LBA at offset 0x1B0 ---",
                                             "--- Step 2: Verifying UD Header ---",
                                             "--- Step 3: Verifying SBR (Secondary Boot Record) ---",
                                             "--- Step 4: Verifying FAT16 Boot Sector ---"}));
  EXPECT_TRUE(LogHasLine("  MBR 0x1B0-0x1BF region Hex dump (16 bytes):"));
  EXPECT_TRUE(LogHasLine("  UD Header (first 64 bytes) Hex dump (64 bytes):"));
}

// A disk of 4096-byte sectors: the area's start sector, the hidden sectors and every read count in
// those sectors; fsck.fat reads the file system.
TEST(UdDiagnostics, WholeAreaOnA4KnDisk) {
  UdDisk d(256 * kMiB, 4096);
  // No partition table here, only the MBR boot marker written by hand.
  d.Poke(510, "\x55\xAA");
  d.WriteBootData(NewBootData());
  DriveLayoutInfo layout{};
  // The layout is built by hand with only the sector size set, instead of being read back with
  // ReadDriveLayoutInfo.
  layout.SectorSize = 4096;
  HANDLE disk = d.Open();
  ASSERT_TRUE(FormatUDPartition(disk, kUdStart, kUdSize, 4096));
  ASSERT_EQ(WriteSBRToUD(disk, kUdStart, 4096, 0), 0u);
  // 67108864 / 4096 = 16384 is passed as the start sector; the hidden sectors are then expected as
  // 16384 + 0x3000 / 4096 = 16387.
  ASSERT_TRUE(WriteMBRWithUDInfo(disk, &layout, 0, 0, kUdStart / 4096));
  d.Close();
  // Reads the raw image to check that the 32-bit value at 0x1B0 counts 4096-byte sectors.
  EXPECT_EQ(d.Read(0x1B0, 4), Le32(kUdStart / 4096));
  // Copies the file system, from its boot sector to the area's end, into a file of its own;
  // fsck.fat -n checks it without changing anything.
  MustRun({"fsck.fat", "-n", ExtractRange(d.image, kFsBoot, kUdSize - 0x3000).string()});
  disk = d.Open(false);
  platform::debug_output::Clear();
  EXPECT_TRUE(VerifyUDPartition(disk, kUdStart, 4096));
  EXPECT_TRUE(LogHasLine("  UD LBA at 0x1B0: 16384 (0x00004000)"));
  EXPECT_TRUE(LogHasLine("  SectorSize: 4096"));
  EXPECT_TRUE(LogHasLine("    Bytes per sector: 4096"));
  EXPECT_TRUE(LogHasLine("    Hidden sectors verification: [OK]"));
  EXPECT_TRUE(LogHasLine("  Overall Result: [ALL CHECKS PASSED]"));
}

// A read that fails is a failed check inside its step; the steps after it still run.
TEST(UdDiagnostics, UnreadableSbrStillRunsStepFour) {
  // The disk ends 4 KiB after the header: the header reads, the SBR and the boot sector do not.
  UdDisk d(kUdStart + 8192);
  MustRun({"sfdisk", "-q", d.image.string()}, "label: dos\n1MiB,50MiB,c,*\n");
  // The MBR gets the area's start sector, 131072, by hand, so Step 1 has a value to check.
  d.Poke(0x1B0, Le32(kUdStart / 512));
  auto header = std::make_unique<UD_HEADER>();
  // Builds the header in memory with the same start, size and sector size the writers use, so Step
  // 2 passes.
  InitUDHeader(header.get(), kUdStart / 512, kUdSize, 512);
  // The header struct's raw bytes are written at the area's start; nothing follows them on the
  // disk.
  d.Poke(kUdStart, std::string(reinterpret_cast<const char*>(header.get()), sizeof *header));
  HANDLE disk = d.Open(false);
  platform::debug_output::Clear();
  // The unreadable SBR and boot sector make the overall result false, though Steps 1 and 2 pass.
  EXPECT_FALSE(VerifyUDPartition(disk, kUdStart, 512));
  EXPECT_TRUE(LogHasLine("  UD Header validation: [PASSED]"));
  EXPECT_TRUE(LogHasLine("  ERROR: Failed to read SBR"));
  EXPECT_TRUE(LogHasLine("--- Step 4: Verifying FAT16 Boot Sector ---"));
  // Either error counts. The seek offset is 67108864 + 12288 = 67121152, the FAT16 boot sector
  // past the disk's end.
  EXPECT_TRUE(LogHasLine("  ERROR: Failed to read FAT16 boot sector") ||
              LogHasLine("  ERROR: Failed to seek to FAT16 boot sector at offset 67121152"));
  EXPECT_TRUE(LogHasLine("  Overall Result: [SOME CHECKS FAILED]"));
}

// A start sector beyond 32 bits cannot be held at 0x1B0: its low 32 bits there are a mismatch,
// not a pass.
TEST(UdDiagnostics, StartSectorBeyond32BitsIsAMismatch) {
  // Start sector 2^32 + 5 = 4294967301 (0x100000005), which does not fit the 32-bit field at
  // 0x1B0.
  const std::uint64_t udStart = ((1ull << 32) + 5) * 512;
  UdDisk d(udStart + 64 * 1024);
  MustRun({"sfdisk", "-q", d.image.string()}, "label: dos\n1MiB,50MiB,c,*\n");
  // Le32(5) is the low 32 bits of 0x100000005, the value a 32-bit write of that start sector would
  // leave.
  d.Poke(0x1B0, Le32(5));
  HANDLE disk = d.Open(false);
  platform::debug_output::Clear();
  // Even though the low 32 bits agree, the report compares against the full 64-bit start sector
  // and fails.
  EXPECT_FALSE(VerifyUDPartition(disk, udStart, 512));
  EXPECT_TRUE(LogHasLine("  UD LBA at 0x1B0: 5 (0x00000005)"));
  EXPECT_TRUE(LogHasLine("  Expected UD LBA: 4294967301 (0x100000005)"));
  EXPECT_TRUE(LogHasLine("  UD LBA verification: [FAILED] - Mismatch!"));
}

}  // namespace
