/*
 * Drives the master-boot-record writers and identifiers against sparse image files: each writer
 * must leave the partition table, the disk signature and the bytes after its block as they were,
 * and must set the boot marker. Each identifier must compare exactly its stated byte ranges.
 * kindOf walks mbr_kind_table the way the disk layer does, so a test can name the kind that the
 * disk layer would report. sfdisk and file(1) check the results independently of this code.
 */
#include <gtest/gtest.h>

#include <functional>

#include "bootrecord/mbr.h"
#include "bootrecord/mbr_blocks.h"
#include "tests/bootrecord/BootRecordTestSupport.h"
#include "tests/fixtures/RunTool.h"

using bootrecord_test::ImageFile;
using sandpiper::test::RunTool;
using bootrecord_test::TakeLog;

namespace {

// 64 MiB holds both partitions that partition() makes: the second starts at sector 43008, which is
// 21 MiB at 512-byte sectors.
constexpr std::uint64_t kDiskSize = 64ull << 20;

// The sector size is global, so it is reset both before and after each test. Otherwise a test that
// sets 4096 would leak into the next one. TakeLog drops debug output left by earlier tests.
class Mbr : public ::testing::Test {
 protected:
  void SetUp() override {
    set_sector_size(512);
    TakeLog();
  }
  void TearDown() override { set_sector_size(512); }
};

// What the disk layer does: no marker, no kind; otherwise the first entry that matches.
std::string kindOf(const BootRecordHandle& fp) {
  if (!has_boot_marker(fp)) return "(no marker)";
  // The first entry that matches wins, so the order of the table decides when a sector would match
  // more than one entry.
  for (const auto& k : mbr_kind_table)
    if (k.matches(fp)) return k.name;
  return "(unknown)";
}

// The sfdisk script gives a DOS label with signature 0x1234abcd. Partition 1 starts at sector
// 2048, runs for 40960 sectors (20 MiB), has type c and is bootable. Partition 2 runs from sector
// 43008 to the end with type 83.
void partition(const ImageFile& img) {
  int rc = -1;
  RunTool({"sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", img.Path().string()},
          "label: dos\nlabel-id: 0x1234abcd\nstart=2048, size=40960, type=c, bootable\nstart=43008, type=83\n", &rc);
  // ASSERT inside a helper only returns from the helper; the caller's later checks on the table
  // are what fail if sfdisk did not run.
  ASSERT_EQ(rc, 0);
}

}  // namespace

TEST_F(Mbr, WritersKeepThePartitionTableAndDiskSignature) {
  using Writer = int (*)(const BootRecordHandle&);
  struct {
    Writer write;
    const char* name;
    std::size_t blockLen;
  } rows[] = {{write_mbr_grub4dos, "grub4dos", 423}, {write_mbr_protective_msg, "protective", 432}};
  for (auto& r : rows) {
    ImageFile img(kDiskSize);
    partition(img);
    int rc = -1;
    std::string dumpBefore = RunTool({"sfdisk", "--dump", img.Path().string()}, {}, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_NE(dumpBefore.find("label-id: 0x1234abcd"), std::string::npos);
    // Everything from the end of the block up to the marker, for example bytes 423 to 509 for
    // grub4dos, which includes the disk signature at 440 and the partition table at 446.
    auto tailBefore = img.Read(r.blockLen, 510 - r.blockLen);
    BootRecordHandle fp{img.Open(), 0};
    ASSERT_EQ(r.write(fp), 1) << r.name;
    std::string dumpAfter = RunTool({"sfdisk", "--dump", img.Path().string()}, {}, &rc);
    EXPECT_EQ(rc, 0);
    // An identical sfdisk dump means that the label id and both partitions survived the write byte
    // for byte.
    EXPECT_EQ(dumpAfter, dumpBefore) << r.name;
    EXPECT_EQ(img.Read(r.blockLen, 510 - r.blockLen), tailBefore) << "bytes after the block changed: " << r.name;
    EXPECT_EQ(img.Read(510, 2), (std::vector<std::uint8_t>{0x55, 0xAA}));
    std::string file = RunTool({"file", "-s", img.Path().string()});
    EXPECT_NE(file.find("DOS/MBR boot sector"), std::string::npos) << file;
    if (r.write == write_mbr_protective_msg) {
      EXPECT_NE(file.find("partition 1 : ID=0xc, active"), std::string::npos) << file;
      EXPECT_NE(file.find("partition 2 : ID=0x83"), std::string::npos) << file;
    }
    // A block that starts with a short jump (EB xx 90) makes file(1) read the sector as a
    // volume boot record, so it lists no partitions; sfdisk above still reads the table.
    EXPECT_EQ(read_disk_signature(fp), 0x1234abcdu);
  }
}

// After the protective message is written, its own identifier matches but no table entry names it,
// so the table walk reports unknown.
TEST_F(Mbr, Grub4DosIsRecognisedByTheTableWalk) {
  ImageFile img(kDiskSize);
  partition(img);
  BootRecordHandle fp{img.Open(), 0};
  ASSERT_EQ(write_mbr_grub4dos(fp), 1);
  EXPECT_EQ(matches_mbr_grub4dos(fp), 1);
  EXPECT_EQ(kindOf(fp), "Grub4DOS");
  EXPECT_EQ(matches_mbr_protective_msg(fp), 0);
  ASSERT_EQ(write_mbr_protective_msg(fp), 1);
  EXPECT_EQ(matches_mbr_protective_msg(fp), 1);
  EXPECT_EQ(kindOf(fp), "(unknown)");
}

TEST_F(Mbr, MarkersAtEverySliceOfALargeSector) {
  // With 4096-byte sectors the writer must put 55 AA at the end of each of the eight 512-byte
  // slices, at 510, 1022 and so on up to 4094.
  set_sector_size(4096);
  ImageFile img(1 << 20);
  BootRecordHandle fp{img.Open(), 0};
  ASSERT_EQ(write_mbr_protective_msg(fp), 1);
  for (std::uint64_t off = 510; off < 4096; off += 512)
    EXPECT_EQ(img.Read(off, 2), (std::vector<std::uint8_t>{0x55, 0xAA})) << off;
  // 4606 ends the first slice of the second sector, which stays zero, so only the first sector is
  // written.
  EXPECT_EQ(img.Read(4606, 2), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(has_boot_marker(fp), 1);
  EXPECT_EQ(matches_mbr_protective_msg(fp), 1);
}

TEST_F(Mbr, EveryWriterIsNamedByItsOwnEntry) {
  struct {
    int (*write)(const BootRecordHandle&);
    const char* kind;
  } rows[] = {
      {write_mbr_dos, "DOS/NT/95A"},          {write_mbr_win95b, "Windows 95B/98/98SE/ME"},
      {write_mbr_win2000, "Windows 2000/XP/2003"}, {write_mbr_vista, "Windows Vista"},
      {write_mbr_win7, "Windows 7"},          {write_mbr_rufus, "Rufus"},
      {write_mbr_syslinux, "Syslinux"},       {write_mbr_reactos, "ReactOS"},
      {write_mbr_kolibrios, "KolibriOS"},     {write_mbr_grub4dos, "Grub4DOS"},
      {write_mbr_grub2, "Grub 2.0"},          {write_mbr_zero, "Zeroed"},
  };
  for (auto& r : rows) {
    ImageFile img(1 << 20);
    // Each writer must win the table walk for its own name, and no earlier entry may take it.
    img.FillPattern();  // boot-code bytes a shorter block leaves alone are not zero
    BootRecordHandle fp{img.Open(), 0};
    ASSERT_EQ(r.write(fp), 1) << r.kind;
    EXPECT_EQ(kindOf(fp), r.kind);
  }
  // Syslinux GPT is checked on its own: its identifier must match and the plain Syslinux
  // identifier must not claim it.
  ImageFile img(1 << 20);
  BootRecordHandle fp{img.Open(), 0};
  ASSERT_EQ(write_mbr_syslinux_gpt(fp), 1);
  EXPECT_EQ(matches_mbr_syslinux_gpt(fp), 1);
  EXPECT_EQ(matches_mbr_syslinux(fp), 0);
}

TEST_F(Mbr, DosF2AndF3) {
  ImageFile img(1 << 20);
  BootRecordHandle fp{img.Open(), 0};
  ASSERT_EQ(write_mbr_dos(fp), 1);
  EXPECT_EQ(img.Read(22, 1)[0], 0xF3);
  EXPECT_EQ(kindOf(fp), "DOS/NT/95A");
  // Byte 22 alone turns the sector into the F2 variant, and the table walk then names the F2 entry
  // instead of the F3 one.
  img.Write(22, {0xF2});
  EXPECT_EQ(kindOf(fp), "DOS/NT/95A (F2)");
}

// The Windows 7 identifier compares only the first 355 bytes, so changes at 360 and 437 leave the
// kind, while a change at 100 hides it.
TEST_F(Mbr, Windows7ComparesOnlyItsCodePrefix) {
  ImageFile img(1 << 20);
  BootRecordHandle fp{img.Open(), 0};
  ASSERT_EQ(write_mbr_win7(fp), 1);
  img.Write(360, {'x', 'y', 'z'});  // inside the texts: not compared
  img.Write(437, {0, 0, 0});
  EXPECT_EQ(kindOf(fp), "Windows 7");
  img.Write(100, {0xCC});
  EXPECT_EQ(kindOf(fp), "(unknown)");
}

TEST_F(Mbr, NoMarkerMeansNoKindAndZeroCodeIsZeroed) {
  ImageFile img(1 << 20);
  BootRecordHandle fp{img.Open(), 0};
  // A fresh image is all zeros and has no marker, so the table walk stops before any entry is
  // tried.
  EXPECT_EQ(kindOf(fp), "(no marker)");
  EXPECT_EQ(matches_mbr_zero(fp), 1);  // no marker test of its own
  EXPECT_EQ(matches_mbr_zero_with_signature(fp), 1);
  ASSERT_EQ(write_boot_marker(fp), 1);
  EXPECT_EQ(kindOf(fp), "Zeroed");
  // The value is stored little-endian at 440, so CAFEBABE reads back as BE BA FE CA.
  ASSERT_EQ(write_disk_signature(fp, 0xCAFEBABE), 1);
  EXPECT_EQ(img.Read(440, 4), (std::vector<std::uint8_t>{0xBE, 0xBA, 0xFE, 0xCA}));
  // The zero-with-signature check covers 446 bytes, which include the signature, while the plain
  // zero check covers only 440 bytes and still matches.
  EXPECT_EQ(matches_mbr_zero_with_signature(fp), 0);
  EXPECT_EQ(kindOf(fp), "Zeroed");
  ASSERT_EQ(write_mbr_zero(fp), 1);  // also clears the signature
  EXPECT_EQ(read_disk_signature(fp), 0u);
}

// The first block covers bytes 0 to 217 and the second covers bytes 224 to 439. The patterned
// bytes from 218 to 223 must stay as they were, and the pattern keeps them from being zero.
TEST_F(Mbr, Win95bWritesTwoBlocksAndKeepsTheGap) {
  ImageFile img(1 << 20);
  img.FillPattern();
  auto gap = img.Read(218, 6);
  BootRecordHandle fp{img.Open(), 0};
  ASSERT_EQ(write_mbr_win95b(fp), 1);
  EXPECT_EQ(img.Read(218, 6), gap);
  EXPECT_EQ(img.Read(224, 8), (std::vector<std::uint8_t>{0x56, 0x33, 0xF6, 0x56, 0x56, 0x52, 0x50, 0x06}));
}

TEST_F(Mbr, CopyProtectText) {
  ImageFile img(1 << 20);
  BootRecordHandle fp{img.Open(), 0};
  struct {
    std::vector<std::uint8_t> word;
    const char* text;
  } rows[] = {{{0x5A, 0x5A}, "copy protected"}, {{0, 0}, "not copy protected"}, {{0x5A, 0}, "unknown value"}};
  for (auto& r : rows) {
    img.Write(444, r.word);
    EXPECT_STREQ(copy_protect_text(fp), r.text);
  }
  // An empty file gives nothing to read, so the word comes back as FFFF, which matches neither
  // known value.
  ImageFile empty(0);  // nothing to read
  BootRecordHandle none{empty.Open(), 0};
  EXPECT_EQ(read_copy_protect_word(none), 0xFFFF);
  EXPECT_STREQ(copy_protect_text(none), "unknown value");
}

TEST_F(Mbr, LiloSignature) {
  ImageFile img(1 << 20);
  BootRecordHandle fp{img.Open(), 0};
  EXPECT_EQ(has_lilo_signature(fp), 0);
  img.Write(2, {'L', 'I', 'L', 'O', 'a', 'b', 'c', 'd'});
  EXPECT_EQ(has_lilo_signature(fp), 1);
  // Clearing the first 16 bytes removes the tag written at 2, so the check that follows shows that
  // a tag at offset 6 is found on its own.
  img.Write(0, std::vector<std::uint8_t>(16, 0));
  img.Write(6, {'L', 'I', 'L', 'O'});
  EXPECT_EQ(has_lilo_signature(fp), 1);
}

TEST_F(Mbr, BlockCatalogue) {
  using namespace mbr_blocks;
  auto text = [](const Block& b, std::size_t off, const std::string& t) {
    return std::string(b.begin() + off, b.begin() + off + t.size()) == t;
  };
  EXPECT_EQ(Dos().size(), 440u);
  EXPECT_TRUE(text(Dos(), 139, "Invalid partition table"));
  EXPECT_TRUE(text(Dos(), 163, "Error loading operating system"));
  EXPECT_TRUE(text(Dos(), 194, "Missing operating system"));
  for (std::size_t i = 218; i < 440; ++i) ASSERT_EQ(Dos()[i], 0) << i;
  EXPECT_EQ(Win2000()[437], 0x2C);
  EXPECT_EQ(Win2000()[438], 0x44);
  EXPECT_EQ(Win2000()[439], 0x63);
  EXPECT_EQ((std::vector<std::uint8_t>(Vista().begin() + 437, Vista().end())), (std::vector<std::uint8_t>{0x62, 0x7A, 0x99}));
  EXPECT_EQ((std::vector<std::uint8_t>(Win7().begin() + 437, Win7().end())), (std::vector<std::uint8_t>{0x63, 0x7B, 0x9A}));
  // KolibriOS matches Windows 2000 everywhere outside bytes 158 to 294, so only that range tells
  // them apart, and it lies inside the 300 bytes that the Windows 2000 identifier compares.
  for (std::size_t i = 0; i < 440; ++i) {
    if (i < 158 || i > 294) {
      ASSERT_EQ(KolibriOS()[i], Win2000()[i]) << i;
    }
  }
  EXPECT_TRUE(text(Rufus(), 404, "\r\nPress any key to boot from USB."));
  EXPECT_EQ(Grub4Dos().size(), 423u);
  EXPECT_TRUE(text(Grub4Dos(), 402, "\r\nMissing helper."));
  EXPECT_TRUE(text(Grub2(), 410, " Error\r\n"));
  EXPECT_TRUE(text(SyslinuxGpt(), 309, "!GPT"));
  const Block& pm = ProtectiveMsg();
  ASSERT_EQ(pm.size(), 432u);
  EXPECT_EQ((std::vector<std::uint8_t>(pm.begin() + 4, pm.begin() + 12)),
            (std::vector<std::uint8_t>{0xFC, 0x31, 0xC0, 0xFA, 0x8E, 0xD0, 0xBC, 0x00}));
  EXPECT_TRUE(text(pm, 267, "\r\n             \x04*** ERROR: THIS MEDIA CANNOT BOOT IN LEGACY MODE ***\x07\r\n"));
  EXPECT_TRUE(text(pm, 343, "\r\n\r\n             \x38Please remove this media and press any key to reboot\x07"));
  // The last 14 bytes of the protective-message block are zero.
  for (std::size_t i = 418; i < 432; ++i) ASSERT_EQ(pm[i], 0) << i;
}

// Every identifier compares exact byte ranges of its block: a changed byte just inside a range
// hides the kind, one just outside does not.
TEST_F(Mbr, IdentifiersCompareExactlyTheirRanges) {
  using namespace mbr_blocks;
  struct Range {
    std::uint64_t offset;
    const Block& block;
    // compared can be shorter than the block, for example 300 of the 440 Windows 2000 bytes.
    std::size_t compared;
  };
  struct Row {
    const char* name;
    int (*matches)(const BootRecordHandle&);
    std::vector<Range> ranges;
    // The two zero identifiers do not test the marker, so flipping byte 510 must leave them
    // matching.
    bool needsMarker;
  };
  const Row rows[] = {
      {"dos", matches_mbr_dos, {{0, Dos(), 440}}, true},
      {"dos f2", matches_mbr_dos_f2, {{0, DosF2(), 440}}, true},
      {"win95b", matches_mbr_win95b, {{0, Win95bFirst(), 218}, {224, Win95bSecond(), 216}}, true},
      {"win2000", matches_mbr_win2000, {{0, Win2000(), 300}}, true},
      {"vista", matches_mbr_vista, {{0, Vista(), 354}}, true},
      {"win7", matches_mbr_win7, {{0, Win7(), 355}}, true},
      {"rufus", matches_mbr_rufus, {{0, Rufus(), 440}}, true},
      {"syslinux", matches_mbr_syslinux, {{0, Syslinux(), 440}}, true},
      {"syslinux gpt", matches_mbr_syslinux_gpt, {{0, SyslinuxGpt(), 440}}, true},
      {"reactos", matches_mbr_reactos, {{0, ReactOS(), 267}}, true},
      {"kolibrios", matches_mbr_kolibrios, {{0, KolibriOS(), 440}}, true},
      {"grub4dos", matches_mbr_grub4dos, {{0, Grub4Dos(), 423}}, true},
      {"grub2", matches_mbr_grub2, {{0, Grub2(), 432}}, true},
      {"protective message", matches_mbr_protective_msg, {{0, ProtectiveMsg(), 432}}, true},
      {"zero", matches_mbr_zero, {{0, Zero(), 440}}, false},
      {"zero with signature", matches_mbr_zero_with_signature, {{0, Zero(), 446}}, false},
  };
  for (const Row& row : rows) {
    ImageFile img(1 << 20);
    // The pattern also makes any compared range longer than intended show up, since the bytes just
    // outside it are not zero.
    img.FillPattern();  // bytes outside the blocks are not zero
    BootRecordHandle fp{img.Open(), 0};
    for (const Range& range : row.ranges) {
      ASSERT_GE(range.block.size(), range.compared) << row.name;
      img.Write(range.offset, range.block);
    }
    // The marker is written for every row, so the identifiers that need it can match before the
    // flips begin.
    ASSERT_EQ(write_boot_marker(fp), 1);
    ASSERT_EQ(row.matches(fp), 1) << row.name;

    // Tells whether an offset falls in any compared range of the row. The win95b gap bytes at 217
    // + 1 and 224 - 1 are outside both ranges, so they count as neighbours.
    auto inside = [&](std::uint64_t offset) {
      for (const Range& range : row.ranges)
        if (offset >= range.offset && offset < range.offset + range.compared) return true;
      return false;
    };
    // The result with the byte at `offset` flipped; the byte is put back afterwards.
    auto withFlip = [&](std::uint64_t offset) {
      const std::uint8_t original = img.Read(offset, 1)[0];
      // XOR with 0xFF changes every byte, whatever its value.
      img.Write(offset, {static_cast<std::uint8_t>(original ^ 0xFF)});
      const int result = row.matches(fp);
      img.Write(offset, {original});
      return result;
    };
    for (const Range& range : row.ranges) {
      const std::uint64_t first = range.offset;
      const std::uint64_t last = range.offset + range.compared - 1;
      EXPECT_EQ(withFlip(first), 0) << row.name << " first byte " << first;
      EXPECT_EQ(withFlip(last), 0) << row.name << " last byte " << last;
      // A neighbour is flipped only when it lies outside every compared range, and there is no
      // byte before offset 0.
      if (!inside(last + 1)) {
        EXPECT_EQ(withFlip(last + 1), 1) << row.name << " byte after " << last + 1;
      }
      if (first > 0 && !inside(first - 1)) {
        EXPECT_EQ(withFlip(first - 1), 1) << row.name << " byte before " << first;
      }
    }
    // Byte 510 is the first byte of the marker.
    EXPECT_EQ(withFlip(510), row.needsMarker ? 0 : 1) << row.name << " boot marker";
    // A final match after all the flips shows that withFlip put each byte back.
    EXPECT_EQ(row.matches(fp), 1) << row.name;
  }
}
