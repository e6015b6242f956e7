// The UD boot area: the header's validity and check value, where the search looks, the area made
// by FormatUDPartition (fsck.fat and mtools read its file system), the master boot record that
// points at it (sfdisk still reads the table) and the secondary boot record from "vtmbr.dat".
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "disk/DriveLayout.h"
#include "disk/UdBootArea.h"
#include "platform/core/Errors.h"
#include "tests/disk/UdTestSupport.h"
#include "tests/fixtures/DebugLog.h"

using namespace sandpiper::test;

namespace {

// Reads `size` bytes starting at `at` as a little-endian unsigned number, taking the highest byte
// first and shifting it up; "VTUD" at offset 0 with size 4 gives 0x44555456. `at + size` must lie
// inside `b`, and `size` must be at most 8.
std::uint64_t Le(const std::string& b, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The inverse of Le for four bytes: 2 becomes "\x02\x00\x00\x00". This lets a test poke one 32-bit
// field straight into the image.
std::string Le32Bytes(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The check value computed here on its own: h = h * 33 + byte over bytes 0-43, 32-bit.
std::uint32_t ReferenceCheckValue(const UD_HEADER& h) {
  const auto* b = reinterpret_cast<const unsigned char*>(&h);
  std::uint32_t v = 0;
  // The arithmetic is unsigned, so it wraps modulo 2^32. Example: a first byte 0x56 gives 86, and
  // a second byte 0x54 gives 86*33+84 = 2922. The check value itself sits at offset 44, just past
  // the covered range.
  for (int i = 0; i < 44; ++i) v = static_cast<std::uint32_t>(v * 33u + b[i]);
  return v;
}

// Filling with 0xCC first means any byte InitUDHeader leaves alone shows up as 0xCC rather than
// passing as zero. The expected layout is signature, version 1, start sector, size, file system
// offset 0x3000, file system size (size - 0x3000), sector size, check value, and then 4048 zero
// bytes, 4096 in all.
TEST(UdHeader, InitFillsEveryField) {
  auto h = std::make_unique<UD_HEADER>();
  std::memset(h.get(), 0xCC, sizeof *h);
  InitUDHeader(h.get(), 2048, 200 * kMiB, 0);
  const std::string b(reinterpret_cast<const char*>(h.get()), sizeof *h);
  EXPECT_EQ(b.substr(0, 4), "VTUD");
  EXPECT_EQ(Le(b, 4, 4), 1u);
  EXPECT_EQ(Le(b, 8, 8), 2048u);
  EXPECT_EQ(Le(b, 16, 8), 200 * kMiB);
  EXPECT_EQ(Le(b, 24, 8), 0x3000u);
  EXPECT_EQ(Le(b, 32, 8), 200 * kMiB - 0x3000);
  EXPECT_EQ(Le(b, 40, 4), 512u);  // 0 given
  EXPECT_EQ(Le(b, 44, 4), ReferenceCheckValue(*h));
  EXPECT_EQ(ComputeUDHeaderChecksum(h.get()), ReferenceCheckValue(*h));
  EXPECT_EQ(b.substr(48), std::string(4048, '\0'));
  EXPECT_TRUE(IsValidUDHeader(h.get()));
  InitUDHeader(nullptr, 1, 1, 1);  // nothing to fill: no crash
}

// `resum` separates the rules. With it, a bad field must fail on its content alone, because the
// check value matches again. Without it, only a stale check value can fail. Bytes from 48 on lie
// outside the checked range, so changing them keeps the header valid. 0x6400000 is 100 MiB, the
// smallest size accepted.
TEST(UdHeader, ValidityTable) {
  struct Case {
    const char* name;
    void (*change)(UD_HEADER&);
    bool resum;  // recompute the check value after the change
    bool valid;
  } cases[] = {
      {"as made", [](UD_HEADER&) {}, false, true},
      {"size one byte below 100 MiB", [](UD_HEADER& h) { h.UdSize = 0x6400000 - 1; }, true, false},
      {"size exactly 100 MiB", [](UD_HEADER& h) { h.UdSize = 0x6400000; }, true, true},
      {"version 2", [](UD_HEADER& h) { h.Version = 2; }, true, false},
      {"signature VTUE", [](UD_HEADER& h) { h.Signature[3] = 'E'; }, true, false},
      {"check value off by one", [](UD_HEADER& h) { h.Checksum += 1; }, false, false},
      {"byte 48 changed", [](UD_HEADER& h) { h.Reserved[0] = 0x5A; }, false, true},
      {"last byte changed", [](UD_HEADER& h) { h.Reserved[4047] = 0x5A; }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = std::make_unique<UD_HEADER>();
    InitUDHeader(h.get(), 100, 1 * kGiB, 512);
    c.change(*h);
    // Recomputing after the change leaves the content rule as the only reason a header can be
    // refused.
    if (c.resum) h->Checksum = ComputeUDHeaderChecksum(h.get());
    EXPECT_EQ(IsValidUDHeader(h.get()), c.valid);
  }
  // Any one of the covered bytes changed makes the header invalid.
  for (int i = 0; i < 44; ++i) {
    auto h = std::make_unique<UD_HEADER>();
    InitUDHeader(h.get(), 100, 1 * kGiB, 512);
    // Flipping the lowest bit of each of bytes 0-43 without recomputing must always break
    // validity. Among them, a flip inside the check value breaks the match from the other side.
    reinterpret_cast<unsigned char*>(h.get())[i] ^= 0x01;
    EXPECT_FALSE(IsValidUDHeader(h.get())) << "byte " << i;
  }
  // A null header reads as invalid rather than crashing.
  EXPECT_FALSE(IsValidUDHeader(nullptr));
}

// The expected lists show the search order. First comes the end of partition 0, rounded up to a
// whole MiB (15 GiB + 3 becomes 15 GiB + 1 MiB; 50 MiB stays). Then come disk size less 500, 256,
// 128 and 100 MiB. On a 1 GiB disk these are 524, 768, 896 and 924 MiB. Offsets below zero are
// dropped, as is a partition end at the disk's end. A disk of 1 GiB + 5 gives the same four end
// candidates as 1 GiB.
TEST(UdHeader, SearchCandidatesTable) {
  struct Case {
    const char* name;
    std::uint64_t disk;
    int partitions;
    std::uint64_t end;  // end of partition 0
    std::vector<std::uint64_t> expected;
  } cases[] = {
      {"16 GiB, partition 0 ends at 15 GiB + 3", 16 * kGiB, 1, 15 * kGiB + 3,
       {15 * kGiB + kMiB, 16 * kGiB - 500 * kMiB, 16 * kGiB - 256 * kMiB, 16 * kGiB - 128 * kMiB, 16 * kGiB - 100 * kMiB}},
      {"200 MiB: the two far ones are skipped", 200 * kMiB, 1, 50 * kMiB, {50 * kMiB, 72 * kMiB, 100 * kMiB}},
      {"no partition", 1 * kGiB, 0, 0, {524 * kMiB, 768 * kMiB, 896 * kMiB, 924 * kMiB}},
      {"partition 0 reaches the end", 1 * kGiB, 1, 1 * kGiB, {524 * kMiB, 768 * kMiB, 896 * kMiB, 924 * kMiB}},
      {"disk size not a whole MiB", 1 * kGiB + 5, 1, 2 * kMiB, {2 * kMiB, 524 * kMiB, 768 * kMiB, 896 * kMiB, 924 * kMiB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveLayoutInfo layout{};
    layout.DiskSize = static_cast<std::int64_t>(c.disk);
    layout.PartitionCount = static_cast<DWORD>(c.partitions);
    // Offset plus Size equals `end`, so each case states only where partition 0 stops.
    layout.Partition[0].Offset = kMiB;
    layout.Partition[0].Size = c.end - kMiB;
    EXPECT_EQ(UDHeaderCandidates(layout), c.expected);
  }
}

TEST(UdHelpers, BytesJumpsAndSbrContent) {
  const std::string hay = "abcUD-MBRxyz";
  EXPECT_EQ(FindBytes(hay.data(), hay.size(), "UD-MBR", 6), std::optional<std::size_t>(3));
  // An empty needle is found at once, at offset 0. A haystack shorter than the needle (5 bytes
  // against 6) finds nothing.
  EXPECT_EQ(FindBytes(hay.data(), hay.size(), "", 0), std::optional<std::size_t>(0));
  EXPECT_EQ(FindBytes(hay.data(), hay.size(), "UD-MBX", 6), std::nullopt);
  EXPECT_EQ(FindBytes(hay.data(), 5, "UD-MBR", 6), std::nullopt);
  // All 256 byte values are tried, so exactly three first bytes count as a boot jump.
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(HasBootJump(static_cast<BYTE>(b)), b == 0xEB || b == 0xE9 || b == 0xFA) << b;

  // Every `data` starts with 512 bytes that CheckSbrContent judges. The warnings count zeros, 0xFF
  // bytes and the rest, which are called valid. The 49 and 50 rows put the limit between them: 49
  // valid bytes fail and 50 pass, whatever fills the remainder.
  struct Case {
    const char* name;
    std::string data;
    bool plausible;
    const char* warning;
  } cases[] = {
      {"code", CodeBytes(512, 1), true, nullptr},
      {"all zero", std::string(512, '\0'), false, "  WARNING: SBR appears to be empty (zeros: 512, FFs: 0, valid: 0)"},
      {"all 0xFF", std::string(512, '\xFF'), false, "  WARNING: SBR appears to be empty (zeros: 0, FFs: 512, valid: 0)"},
      {"49 code bytes", CodeBytes(49, 1) + std::string(463 - 20, '\0') + std::string(20, '\xFF'), false,
       "  WARNING: SBR has very few valid bytes (49)"},
      {"50 code bytes", CodeBytes(50, 1) + std::string(231, '\0') + std::string(231, '\xFF'), true, nullptr},
      // Only the first 512 bytes count: zeros there hide the code behind them.
      {"512 zeros then code", std::string(512, '\0') + CodeBytes(7680, 2), false,
       "  WARNING: SBR appears to be empty (zeros: 512, FFs: 0, valid: 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the log per row keeps a warning from an earlier row from satisfying LogHasLine.
    // Plausible rows check no line.
    platform::debug_output::Clear();
    EXPECT_EQ(CheckSbrContent(c.data.data(), c.data.size()), c.plausible);
    if (c.warning) {
      EXPECT_TRUE(LogHasLine(c.warning));
    }
  }
}

TEST(UdHelpers, HexDumpLines) {
  platform::debug_output::Clear();
  const std::string data = "ABCDEFGHIJKLMNOP\x01\x7F zq" + std::string(30, '\0');
  // The last argument caps the dump at two 16-byte rows. The 51 bytes (16 + 5 + 30) then show 32
  // and report the other 19. Bytes outside printable text appear as '.', but the blank (0x20) is
  // kept.
  LogHexDump("  T", data.data(), data.size(), 2);
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "  T Hex dump (51 bytes):");
  EXPECT_EQ(lines[1], "  0000: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  |ABCDEFGHIJKLMNOP|");
  EXPECT_EQ(lines[2], "  0010: 01 7F 20 7A 71 00 00 00 00 00 00 00 00 00 00 00  |.. zq...........|");
  EXPECT_EQ(lines[3], "  ... (19 more bytes)");
  platform::debug_output::Clear();
  // Three bytes fit in one row, so no "more bytes" line follows, and the short row is not padded
  // to 16 columns.
  LogHexDump("  U", "xyz", 3, 4);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"  U Hex dump (3 bytes):", "  0000: 78 79 7A  |xyz|"}));
}

// The area is a 4096-byte header at its start, an SBR slot at +0x1000 running up to +0x3000, and a
// FAT16 file system from +0x3000. With a 64 MiB start, the log shows 67108864 and 67121152 (64 MiB
// + 12288). The file system size, 104845312 bytes, prints as 99.99MB.
TEST(UdArea, FormatWritesHeaderAndACleanFileSystem) {
  const std::uint64_t udStart = 64 * kMiB, udSize = 100 * kMiB;
  UdDisk d(udStart + udSize + kMiB);
  const std::string sbrBefore = CodeBytes(8192, 5);
  // The slot is filled before formatting and compared afterwards, which proves the formatter
  // writes around it.
  d.Poke(udStart + 0x1000, sbrBefore);  // the SBR slot is not the formatter's
  HANDLE disk = d.Open();
  platform::debug_output::Clear();
  ASSERT_TRUE(FormatUDPartition(disk, udStart, udSize, 0));
  EXPECT_TRUE(LogHasLine("Formatting UD partition at offset 67108864, size 100.00MB"));
  EXPECT_TRUE(LogHasLine("  FAT16 FS: offset 67121152 (0x4003000), size 99.99MB"));
  EXPECT_TRUE(LogHasLine("WriteUDHeader: UD header written at offset 67108864"));
  EXPECT_TRUE(LogHasLine("UD partition formatted successfully"));

  const std::string h = d.Read(udStart, 4096);
  EXPECT_EQ(h.substr(0, 4), "VTUD");
  // Sector size 0 was passed, and the stored start is udStart / 512 = 131072, so 512-byte sectors
  // are assumed.
  EXPECT_EQ(Le(h, 8, 8), udStart / 512);
  EXPECT_EQ(Le(h, 16, 8), udSize);
  EXPECT_EQ(Le(h, 32, 8), udSize - 0x3000);
  auto header = std::make_unique<UD_HEADER>();
  std::memcpy(header.get(), h.data(), 4096);
  EXPECT_TRUE(IsValidUDHeader(header.get()));
  EXPECT_EQ(d.Read(udStart + 0x1000, 8192), sbrBefore);

  const std::string boot = d.Read(udStart + 0x3000, 512);
  EXPECT_EQ(boot.substr(54, 8), "FAT16   ");
  EXPECT_EQ(Le(boot, 28, 4), (udStart + 0x3000) / 512);  // hidden sectors: its own start
  EXPECT_EQ(boot.substr(43, 11), "VeltrimPE  ");
  // fsck.fat -n only checks, on a copy of just the file system bytes, so any damage it finds fails
  // MustRun.
  MustRun({"fsck.fat", "-n", ExtractRange(d.image, udStart + 0x3000, udSize - 0x3000).string()});
  // "@@offset" makes mtools open the image at that byte offset, so the file system is read in
  // place without a copy.
  const std::string at = d.image.string() + "@@" + std::to_string(udStart + 0x3000);
  const std::string label = MustRun({"mlabel", "-i", at, "-s", "::"});
  EXPECT_NE(label.find("VeltrimPE"), std::string::npos) << label;
  // The file system takes files: mtools writes one and reads it back.
  const auto file = d.machine.WriteFile("x.bin", CodeBytes(10000, 9));
  MustRun({"mcopy", "-i", at, file.string(), "::/X.BIN"});
  EXPECT_EQ(MustRun({"mtype", "-i", at, "::/X.BIN"}), CodeBytes(10000, 9));
}

TEST(UdArea, HeaderWriteAndRead) {
  UdDisk d(16 * kMiB);
  HANDLE disk = d.Open();
  auto h = std::make_unique<UD_HEADER>();
  InitUDHeader(h.get(), 4096, 200 * kMiB, 512);
  // Changing UdSize after InitUDHeader leaves the check value stale. The write must recompute it,
  // or the read below would find an invalid header.
  h->UdSize = 300 * kMiB;  // changed after the check value was made
  platform::debug_output::Clear();
  ASSERT_TRUE(WriteUDHeader(disk, 2 * kMiB, h.get()));
  EXPECT_EQ(h->Checksum, ReferenceCheckValue(*h));  // recomputed into the caller's record
  EXPECT_TRUE(LogHasLine("WriteUDHeader: UD header written at offset 2097152"));
  auto back = std::make_unique<UD_HEADER>();
  ASSERT_TRUE(ReadUDHeader(disk, 2 * kMiB, back.get()));
  EXPECT_EQ(back->UdSize, 300 * kMiB);
  EXPECT_TRUE(LogHasLine("ReadUDHeader: Valid UD header found at offset 2097152"));
  EXPECT_TRUE(LogHasLine("  - UD Size: 300.00MB"));
  // The file system size still comes from InitUDHeader's 200 MiB less 0x3000; only UdSize was
  // changed.
  EXPECT_TRUE(LogHasLine("  - FS Offset: 12288, Size: 199.99MB"));
  // An invalid header is still copied out.
  d.Close();
  // The handle is closed so the raw poke of version 2 at offset 4 goes straight into the image,
  // then the disk is reopened to see it.
  d.Poke(2 * kMiB + 4, Le32Bytes(2));
  disk = d.Open();
  EXPECT_FALSE(ReadUDHeader(disk, 2 * kMiB, back.get()));
  EXPECT_EQ(back->Version, 2u);
  EXPECT_EQ(back->UdSize, 300 * kMiB);
  EXPECT_TRUE(LogHasLine("ReadUDHeader: Invalid UD header (signature=0x44555456, version=2)"));
  // Beyond the end of the disk: a failed read, not a header.
  EXPECT_FALSE(ReadUDHeader(disk, 16 * kMiB, back.get()));
}

TEST(UdArea, FormatRefusesAnAreaWithoutRoomForAFileSystem) {
  UdDisk d(8 * kMiB);
  HANDLE disk = d.Open();
  // 0x2000 bytes cannot hold the header and SBR slot, which end at 0x3000, so nothing is left for
  // a file system. The first 4096 bytes stay zero, showing that no header was written before the
  // refusal.
  EXPECT_FALSE(FormatUDPartition(disk, kMiB, 0x2000, 512));
  EXPECT_EQ(d.Read(kMiB, 4096), std::string(4096, '\0'));
}

TEST(UdArea, MasterBootRecordTable) {
  struct Case {
    const char* name;
    std::uint64_t lba;
    bool ok;
    std::string stored;  // bytes 0x1B0-0x1B3
  } cases[] = {
      {"start sector 131072", 131072, true, std::string("\x00\x00\x02\x00", 4)},
      {"largest 32-bit sector", 0xFFFFFFFFull, true, "\xFF\xFF\xFF\xFF"},
      // The boot code reads 32 bits: 2^32 + 5 would be sector 5. Refused, nothing written.
      {"2^32 + 5", (1ull << 32) + 5, false, ""},
      {"2^32", 1ull << 32, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdDisk d(256 * kMiB);
    // The fixed label-id lets the comparison below start at "partitions": the label-id is the disk
    // signature, which the boot data replaces.
    MustRun({"sfdisk", "-q", d.image.string()}, "label: dos\nlabel-id: 0x12345678\n1MiB,60MiB,c,*\n");
    const std::string tableBefore = MustRun({"sfdisk", "-J", d.image.string()});
    const std::string sectorBefore = d.Read(0, 512);
    const std::string data = NewBootData();
    d.WriteBootData(data);
    DriveLayoutInfo layout{};
    ASSERT_TRUE(ReadDriveLayoutInfo(0x80, &layout));
    HANDLE disk = d.Open();
    platform::debug_output::Clear();
    // The LBA is stored little-endian at 0x1B0; 131072 is 0x00020000, stored as 00 00 02 00.
    // Values of 2^32 and above are refused and leave the whole sector as it was.
    EXPECT_EQ(WriteMBRWithUDInfo(disk, &layout, 0, 0, c.lba), c.ok);
    d.Close();
    const std::string s = d.Read(0, 512);
    if (!c.ok) {
      EXPECT_EQ(s, sectorBefore);
      continue;
    }
    EXPECT_EQ(s.substr(0, 0x1B0), data.substr(0, 0x1B0));
    EXPECT_EQ(s.substr(0x1B0, 4), c.stored);
    // Bytes 0x1B4 up to the table come from the boot data, not from the disk's old sector.
    EXPECT_EQ(s.substr(0x1B4, 446 - 0x1B4), data.substr(0x1B4, 446 - 0x1B4));  // the file's disk signature
    EXPECT_EQ(s.substr(446, 66), sectorBefore.substr(446, 66));                 // table and marker kept
    const std::string tableAfter = MustRun({"sfdisk", "-J", d.image.string()});
    EXPECT_EQ(tableAfter.substr(tableAfter.find("\"partitions\"")), tableBefore.substr(tableBefore.find("\"partitions\"")));
    EXPECT_TRUE(LogHasLine("  vtmbr.dat MBR boot code validation: PASSED"));
    EXPECT_TRUE(LogHasLine("=== WriteMBRWithUDInfo: MBR written successfully ==="));
  }
}

TEST(UdArea, MasterBootRecordFailures) {
  UdDisk d(64 * kMiB);
  DriveLayoutInfo layout{};
  layout.SectorSize = 512;
  HANDLE disk = d.Open();
  platform::debug_output::Clear();
  // A third argument of 1 is logged as GPT. With no vtmbr.dat written, opening fails before
  // anything touches the disk.
  EXPECT_FALSE(WriteMBRWithUDInfo(disk, &layout, 1, 0, 2048));  // no boot data file
  EXPECT_TRUE(LogHasLine("  Partition type: GPT"));
  EXPECT_TRUE(LogHasLine("WriteMBRWithUDInfo: Failed to open vtmbr.dat"));
  // 300 bytes are fewer than one 512-byte sector, so opening succeeds but reading the MBR fails.
  d.WriteBootData(std::string(300, '\xEB'));
  EXPECT_FALSE(WriteMBRWithUDInfo(disk, &layout, 0, 0, 2048));
  EXPECT_TRUE(LogHasLine("WriteMBRWithUDInfo: Failed to read MBR from vtmbr.dat"));
  // A first byte that is no jump is only warned about.
  std::string data = NewBootData();
  data[0] = '\x90';
  d.WriteBootData(data);
  EXPECT_TRUE(WriteMBRWithUDInfo(disk, &layout, 0, 0, 2048));
  EXPECT_TRUE(LogHasLine("  WARNING: vtmbr.dat MBR boot code may be invalid!"));
  EXPECT_TRUE(LogHasLine("  First instruction byte: 0x90 (expected 0xEB, 0xE9, or 0xFA)"));
  // The sector is written in spite of the warning, first byte included.
  EXPECT_EQ(d.Read(0, 1), "\x90");
}

// Going by the rows, a new-format file is `full`, whose SBR is everything past its first 512
// bytes, and all 8192 of them land in the slot. A 9000-byte file is read as 8704 bytes, so `full`
// is 8704 bytes long. An 8192-byte old-format file gives 7680 bytes plus zeros, and GPT mode
// writes only 4096 bytes. Files too small or missing write nothing and return the error code.
TEST(UdArea, SecondaryBootRecordTable) {
  const std::string full = NewBootData();
  struct Case {
    const char* name;
    std::string file;  // empty: no file
    DWORD gpt;
    DWORD code;
    std::string written;  // what the slot holds afterwards (from its start)
    const char* line;
  } cases[] = {
      {"new format", full, 0, 0, full.substr(512), "  Custom UD-MBR signature found [OK]"},
      {"new format without the marker", NewBootData(false), 0, 0, full.substr(512),
       "  WARNING: MBR in vtmbr.dat may be invalid!"},
      {"9000 bytes: read as 8704, an old-format file", full + std::string(296, 'x'), 0, 0, full.substr(512),
       "  WARNING: Unexpected vtmbr.dat size: 9000 bytes"},
      {"old format: 7680 bytes", full.substr(0, 8192), 0, 0, full.substr(512, 7680) + std::string(512, '\0'),
       "  Detected OLD vtmbr.dat format (8192 bytes, Grub4DOS compatible)"},
      {"GPT: 4096 bytes", full, 1, 0, full.substr(512, 4096) + std::string(4096, '\0'),
       "  Writing protective message SBR to UD (GPT mode)"},
      {"zeros first: written anyway", full.substr(0, 512) + std::string(512, '\0') + full.substr(1024), 0, 0,
       std::string(512, '\0') + full.substr(1024), "  ERROR: SBR content validation FAILED!"},
      {"8000 bytes", full.substr(0, 8000), 0, ERROR_MORE_DATA, std::string(8192, '\0'),
       "WriteSBRToUD: vtmbr.dat too small, got 8000 bytes"},
      {"no file", "", 0, ERROR_FILE_NOT_FOUND, std::string(8192, '\0'), "WriteSBRToUD: Failed to open vtmbr.dat"},
  };
  const std::uint64_t udStart = 32 * kMiB;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdDisk d(udStart + 16 * kMiB);
    if (!c.file.empty()) d.WriteBootData(c.file);
    HANDLE disk = d.Open();
    platform::debug_output::Clear();
    // A value that can't be a result shows the call always sets the last error, to 0 on success as
    // well.
    platform::SetLastError(12345);
    EXPECT_EQ(WriteSBRToUD(disk, udStart, 0, c.gpt), c.code);
    EXPECT_EQ(platform::GetLastError(), c.code);
    d.Close();
    EXPECT_EQ(d.Read(udStart + 0x1000, 8192), c.written);
    // Header and file system slots stay zero, so every row writes only inside 0x1000-0x3000 of the
    // area.
    EXPECT_EQ(d.Read(udStart, 4096), std::string(4096, '\0'));
    EXPECT_EQ(d.Read(udStart + 0x3000, 4096), std::string(4096, '\0'));
    EXPECT_TRUE(LogHasLine(c.line)) << c.line;
  }
}

// On a 400 MiB disk with partition 0 ending at 51 MiB, the candidates are 51, 144, 272 and 300 MiB
// (400 - 500 drops out). 200 MiB is none of them. A table with only a type 83 partition is not
// searched at all.
TEST(UdArea, FindUDHeaderSearchesOnlyDisksWithDataPartitions) {
  const std::uint64_t disk = 400 * kMiB;
  struct Case {
    const char* name;
    const char* table;  // sfdisk script
    std::uint64_t udStart;
    bool found;
  } cases[] = {
      {"behind partition 0", "label: dos\n1MiB,50MiB,c\n", 51 * kMiB, true},
      {"at the end, 100 MiB", "label: dos\n1MiB,50MiB,c\n", disk - 100 * kMiB, true},
      {"between candidates", "label: dos\n1MiB,50MiB,c\n", 200 * kMiB, false},
      {"no data partition", "label: dos\n1MiB,50MiB,83\n", 51 * kMiB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdDisk d(disk);
    MustRun({"sfdisk", "-q", d.image.string()}, c.table);
    ASSERT_TRUE(FormatUDPartition(d.Open(), c.udStart, 100 * kMiB, 512));
    d.Close();
    auto header = std::make_unique<UD_HEADER>();
    EXPECT_EQ(FindUDHeader(0x80, header.get()), c.found);
    if (c.found) {
      EXPECT_EQ(header->UdStartLBA, c.udStart / 512);
    }
  }
  // A damaged header at the only candidate: read and copied out, but not found.
  UdDisk d(disk);
  MustRun({"sfdisk", "-q", d.image.string()}, "label: dos\n1MiB,50MiB,c\n");
  ASSERT_TRUE(FormatUDPartition(d.Open(), 51 * kMiB, 100 * kMiB, 512));
  d.Close();
  // Byte 16 is the low byte of UdSize, so the stored check value no longer matches.
  d.Poke(51 * kMiB + 16, "\x01");
  auto header = std::make_unique<UD_HEADER>();
  platform::debug_output::Clear();
  // After the failed header at 51 MiB, the later candidates are read into the same record, which
  // is why it ends up holding zeros.
  EXPECT_FALSE(FindUDHeader(0x80, header.get()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header->Signature), 4), std::string(4, '\0'));  // the last candidate's bytes
  EXPECT_TRUE(LogHasLine("ReadUDHeader: Invalid UD header (signature=0x44555456, version=1)"));
}

}  // namespace
