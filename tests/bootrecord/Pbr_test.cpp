/*
 * Unit tests of the boot-record writers, verifiers and probes, run against small image files. Most
 * tests fill the image with a pattern, write one variant, and compare bytes with the PbrVariants
 * table. They check the stated runs, that nothing changes outside the blocks and label, single-bit
 * rejection, cross-variant rejection, and marker and type probes. Further cases cover short images
 * and null handles, sector-size rules, nonzero backup areas, and the small field patches.
 * set_sector_size is process-wide state, so the fixture resets it to 512 on both ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bootrecord/pbr_blocks.h"
#include "tests/bootrecord/BootRecordTestSupport.h"
#include "tests/bootrecord/PbrVariants.h"

using bootrecord_test::ImageFile;
using bootrecord_test::TakeLog;
using pbr_test::Family;
using pbr_test::Variant;
using pbr_test::Variants;

namespace {

// Large enough for the farthest stated run (fat32_freeldr's marker at 0x1DFE) and for a record
// placed at the 6*512 backup area.
constexpr std::uint64_t kImageSize = 64 * 1024;

using Bytes = std::vector<std::uint8_t>;

// Copies every char, embedded zero bytes included, so stated strings compare byte for byte.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Pbr : public ::testing::Test {
 protected:
  void SetUp() override {
    set_sector_size(512);
    // Drains earlier log lines so that a later TakeLog sees only this test's messages.
    TakeLog();
  }
  void TearDown() override { set_sector_size(512); }
};

// Half-open test: for fat1x, 0x1FF lies inside {0x3E, 450} but 0x200 does not.
bool inBlocks(const Variant& v, std::uint64_t offset) {
  for (auto [o, n] : v.blocks)
    if (offset >= o && offset < o + n) return true;
  return false;
}

// Offsets (below `len`) where `after` differs from `before` outside the variant's blocks and,
// when `labelWritten`, outside its label.
std::vector<std::uint64_t> changedOutside(const Variant& v, const Bytes& before, const Bytes& after,
                                          bool labelWritten, std::uint64_t base = 0) {
  std::vector<std::uint64_t> out;
  // Walks before's length, so after must be at least as long; every caller here passes two
  // full-image reads.
  for (std::uint64_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    // This wraps around when i < base; the i >= base guards keep such bytes reported rather than
    // excused.
    std::uint64_t off = i - base;
    if (i >= base && inBlocks(v, off)) continue;
    // Excuses the 11 bytes from v.label only when the label was written and the variant has one.
    if (i >= base && labelWritten && v.label != 0 && off >= v.label && off < v.label + 11) continue;
    out.push_back(i);
  }
  return out;
}

}  // namespace

TEST_F(Pbr, BlocksHaveTheirStatedPlacesAndLengths) {
  const pbr_blocks::Layout* layouts[] = {
      &pbr_blocks::Fat12(),        &pbr_blocks::Fat16(),       &pbr_blocks::Fat16FreeDos(),
      &pbr_blocks::Fat16FreeLdr(), &pbr_blocks::Fat16Bootmgr(), &pbr_blocks::Fat32(), &pbr_blocks::Fat32Ntldr(),
      &pbr_blocks::Fat32Bootmgr(), &pbr_blocks::Fat32FreeDos(), &pbr_blocks::Fat32FreeLdr(),
      &pbr_blocks::Fat32Kolibri(), &pbr_blocks::Ntfs()};
  // Pairing is by index, so this list and the Variants table must keep the same order.
  ASSERT_EQ(std::size(layouts), Variants().size());
  for (std::size_t i = 0; i < Variants().size(); ++i) {
    const Variant& v = Variants()[i];
    ASSERT_EQ(layouts[i]->size(), v.blocks.size()) << v.name;
    for (std::size_t b = 0; b < v.blocks.size(); ++b) {
      EXPECT_EQ((*layouts[i])[b].offset, v.blocks[b].first) << v.name << " block " << b;
      EXPECT_EQ((*layouts[i])[b].size, v.blocks[b].second) << v.name << " block " << b;
    }
  }
}

TEST_F(Pbr, WritersPutTheStatedBytesAndTouchNothingElse) {
  for (const Variant& v : Variants()) {
    for (int keep : {0, 1}) {
      ImageFile img(kImageSize);
      img.FillPattern();
      Bytes before = img.Read(0, kImageSize);
      BootRecordHandle fp{img.Open(), 0};
      ASSERT_EQ(v.write(fp, keep), 1) << v.name;
      Bytes after = img.Read(0, kImageSize);
      for (const auto& s : v.stated)
        EXPECT_EQ(img.Read(s.offset, s.bytes.size()), bytesOf(s.bytes))
            << v.name << " at 0x" << std::hex << s.offset;
      // With keep 1 the label is not excused, so any change there shows up as a stray offset.
      bool labelWritten = keep == 0 && v.label != 0;
      EXPECT_EQ(changedOutside(v, before, after, labelWritten), std::vector<std::uint64_t>{}) << v.name;
      if (v.label != 0) {
        Bytes label = img.Read(v.label, 11);
        if (keep == 0)
          EXPECT_EQ(label, bytesOf("NO NAME    ")) << v.name;
        else
          EXPECT_EQ(label, Bytes(before.begin() + v.label, before.begin() + v.label + 11)) << v.name;
      }
    }
  }
}

TEST_F(Pbr, EachVerifierAcceptsItsOwnRecordAndNoChangedBlockByte) {
  for (const Variant& v : Variants()) {
    ImageFile img(kImageSize);
    img.FillPattern();
    BootRecordHandle fp{img.Open(), 0};
    ASSERT_EQ(v.write(fp, 0), 1) << v.name;
    EXPECT_EQ(v.matches(fp), 1) << v.name;
    for (auto [o, n] : v.blocks) {
      // First, middle and last byte of each range. For fat1x's {0x3E, 450} these are 0x3E, 0x11F
      // and 0x1FF.
      for (std::uint64_t off : {o, o + n / 2, o + n - 1}) {
        Bytes was = img.Read(off, 1);
        img.Write(off, {static_cast<std::uint8_t>(was[0] ^ 0x01)});
        EXPECT_EQ(v.matches(fp), 0) << v.name << " byte 0x" << std::hex << off;
        // Restores the byte before the next flip, so each rejection comes from one flipped bit
        // only.
        img.Write(off, was);
      }
    }
    // Confirms the restores brought the record back exactly.
    ASSERT_EQ(v.matches(fp), 1) << v.name;
    // What the verifiers leave alone: the label, the parameter block, the FSInfo counters.
    std::vector<std::uint64_t> free = {0x0B, 0x1C, 0x24};
    if (v.label != 0) free.push_back(v.label + 3);
    // 0x40 is the FAT32 drive byte; 0x3E8 and 0x3EC fall in the gap between the 918-byte block and
    // the one at 0x3F0.
    if (v.family == Family::Fat32) free.insert(free.end(), {0x40, 0x43, 0x3E8, 0x3EC});
    // 0x53 is the last byte before the NTFS block at 0x54.
    if (v.family == Family::Ntfs) free.insert(free.end(), {0x30, 0x53});
    for (std::uint64_t off : free) {
      img.Write(off, {0xA5});
      EXPECT_EQ(v.matches(fp), 1) << v.name << " byte 0x" << std::hex << off;
    }
  }
}

TEST_F(Pbr, VerifiersRejectEachOthersRecords) {
  for (const Variant& written : Variants()) {
    ImageFile img(kImageSize);
    img.FillPattern();
    BootRecordHandle fp{img.Open(), 0};
    ASSERT_EQ(written.write(fp, 0), 1) << written.name;
    for (const Variant& other : Variants())
      EXPECT_EQ(other.matches(fp), &other == &written ? 1 : 0) << written.name << " read as " << other.name;
  }
}

TEST_F(Pbr, VariantsThatShareCodeShareExactlyWhatTheyShould) {
  // A Piece is viewed as size bytes from data, with no offset of its own.
  auto bytes = [](const pbr_blocks::Piece& p) { return Bytes(p.data, p.data + p.size); };
  const auto& nt = pbr_blocks::Fat32Ntldr();
  const auto& mgr = pbr_blocks::Fat32Bootmgr();
  // Index 1 is the main block at 0x52, so offset 0x6F lands at index 0x6F - 0x52 = 29.
  Bytes ntMain = bytes(nt[1]), mgrMain = bytes(mgr[1]);
  // Main blocks start at 0x52: alike through 0x6E, different at 0x6F.
  EXPECT_TRUE(std::equal(ntMain.begin(), ntMain.begin() + (0x6F - 0x52), mgrMain.begin()));
  EXPECT_NE(ntMain[0x6F - 0x52], mgrMain[0x6F - 0x52]);
  // Index 3 is the block at 0x1800.
  EXPECT_NE(bytes(nt[3]), bytes(mgr[3]));
  // The standard, NTLDR and BOOTMGR variants write one and the same block at 0x3F0.
  EXPECT_EQ(bytes(pbr_blocks::Fat32()[2]), bytes(nt[2]));
  EXPECT_EQ(bytes(pbr_blocks::Fat32()[2]), bytes(mgr[2]));
  // The FSInfo front after the sector-0 marker is the same in the five 918-byte main blocks.
  for (const auto* l : {&pbr_blocks::Fat32(), &pbr_blocks::Fat32Ntldr(), &pbr_blocks::Fat32Bootmgr(),
                        &pbr_blocks::Fat32FreeDos(), &pbr_blocks::Fat32FreeLdr()})
    EXPECT_EQ(Bytes((*l)[1].data + (0x200 - 0x52), (*l)[1].data + 918),
              Bytes(pbr_blocks::Fat32()[1].data + (0x200 - 0x52), pbr_blocks::Fat32()[1].data + 918));
  // FAT12 and FAT16 carry the same texts around different code.
  EXPECT_NE(bytes(pbr_blocks::Fat12()[1]), bytes(pbr_blocks::Fat16()[1]));
}

// Only the kinds that load BOOTMGR carry our boot-code mark, which our secondary boot record
// looks for.
TEST_F(Pbr, OnlyTheBootmgrKindsCarryOurMark) {
  // No fill pattern here: the image stays zero except where the writer puts bytes.
  for (const Variant& v : Variants()) {
    ImageFile img(kImageSize);
    BootRecordHandle fp{img.Open(), 0};
    ASSERT_EQ(v.write(fp, 0), 1) << v.name;
    const bool bootmgr = std::string(v.name).find("bootmgr") != std::string::npos;
    EXPECT_EQ(pbr_blocks::HasOurBootMark(fp), bootmgr ? 1 : 0) << v.name;
  }
}

// fat16_freeldr gives 0 even for the FAT16 probe, and every FAT32 row also passes the FAT16 probe.
// fat32_freeldr and fat32_kolibrios have no row.
TEST_F(Pbr, TypeAndBootRecordTests) {
  struct {
    const char* variant;
    int fat16BootRecord, fat32BootRecord, ntfsBootRecord, ntfsOemId;
  } rows[] = {
      {"fat12", 1, 0, 0, 0},         {"fat16", 1, 0, 0, 0},         {"fat16_freedos", 1, 0, 0, 0},
      {"fat16_freeldr", 0, 0, 0, 0}, {"fat16_bootmgr", 1, 0, 0, 0}, {"fat32", 1, 1, 0, 0},
      {"fat32_ntldr", 1, 1, 0, 0},
      {"fat32_bootmgr", 1, 1, 0, 0}, {"fat32_freedos", 1, 1, 0, 0}, {"ntfs", 0, 0, 1, 1},
  };
  for (auto& r : rows) {
    const Variant* v = nullptr;
    for (const Variant& x : Variants())
      if (std::string(x.name) == r.variant) v = &x;
    // Catches a row name that no variant carries.
    ASSERT_NE(v, nullptr);
    ImageFile img(kImageSize);  // zeros: no marker at 0x3FE or 0x5FE unless a writer puts one
    BootRecordHandle fp{img.Open(), 0};
    ASSERT_EQ(v->write(fp, 0), 1) << r.variant;
    EXPECT_EQ(has_fat16_boot_record(fp), r.fat16BootRecord) << r.variant;
    EXPECT_EQ(has_fat32_boot_record(&fp), r.fat32BootRecord) << r.variant;
    EXPECT_EQ(has_ntfs_boot_record(fp), r.ntfsBootRecord) << r.variant;
    EXPECT_EQ(has_ntfs_oem_id(fp), r.ntfsOemId) << r.variant;
  }
  // The OEM name decides even when all three markers stand.
  ImageFile img(kImageSize);
  BootRecordHandle fp{img.Open(), 0};
  ASSERT_EQ(write_fat32_pbr(&fp, 0), 1);
  img.Write(3, bytesOf("MSDOS5.0"));
  EXPECT_EQ(has_fat32_boot_record(&fp), 0);
  EXPECT_EQ(has_fat16_boot_record(fp), 0);
  // The NTFS OEM id without the marker.
  ImageFile bare(kImageSize);
  // Only the OEM id is present; the rest of the image is zeros.
  bare.Write(3, bytesOf("NTFS    "));
  BootRecordHandle b{bare.Open(), 0};
  EXPECT_EQ(has_ntfs_oem_id(b), 1);
  EXPECT_EQ(has_ntfs_boot_record(b), 0);
  // Type fields.
  struct {
    std::uint64_t offset;
    const char* text;
    int fat12, fat16, fat32;
  } types[] = {{0x36, "FAT12   ", 1, 0, 0}, {0x36, "FAT16   ", 0, 1, 0}, {0x52, "FAT32   ", 0, 0, 1},
               {0x36, "FAT16", 0, 0, 0}};
  for (auto& t : types) {
    ImageFile i(4096);
    i.Write(t.offset, bytesOf(t.text));
    BootRecordHandle h{i.Open(), 0};
    EXPECT_EQ(has_fat12_type(h), t.fat12) << t.text;
    EXPECT_EQ(has_fat16_type(h), t.fat16) << t.text;
    EXPECT_EQ(has_fat32_type(&h), t.fat32) << t.text;
  }
}

TEST_F(Pbr, NullHandleAndUnreadableAreaGiveZero) {
  for (const Variant& v : Variants()) {
    if (v.family != Family::Fat32) continue;
    // 256 bytes is less than one 512-byte sector.
    ImageFile img(256);  // shorter than a sector: nothing can be read or written
    BootRecordHandle fp{img.Open(), 0};
    EXPECT_EQ(v.write(fp, 0), 0) << v.name;
    EXPECT_EQ(v.matches(fp), 0) << v.name;
  }
  // Only the FAT32 functions take a pointer, so only they get a null case.
  EXPECT_EQ(write_fat32_pbr(nullptr, 0), 0);
  EXPECT_EQ(matches_fat32_pbr(nullptr), 0);
  EXPECT_EQ(has_fat32_type(nullptr), 0);
  EXPECT_EQ(has_fat32_boot_record(nullptr), 0);
  ImageFile img(256);
  BootRecordHandle fp{img.Open(), 0};
  EXPECT_EQ(write_fat16_pbr(fp, 0), 0);
  EXPECT_EQ(write_ntfs_pbr(fp), 0);
  EXPECT_EQ(has_fat16_type(fp), 0);
  // The failed calls must have left the zero image untouched.
  EXPECT_EQ(img.Read(0, 256), Bytes(256, 0));
}

TEST_F(Pbr, Fat32WritersRefuseSectorsOtherThan512) {
  for (std::uint32_t size : {1024u, 4096u}) {
    // TearDown puts the size back to 512 for the following tests.
    set_sector_size(size);
    for (const Variant& v : Variants()) {
      if (v.family != Family::Fat32) continue;
      ImageFile img(kImageSize);
      img.FillPattern();
      Bytes before = img.Read(0, kImageSize);
      BootRecordHandle fp{img.Open(), 0};
      // Clears anything logged while opening, so exactly one refusal message is expected.
      TakeLog();
      EXPECT_EQ(v.write(fp, 0), 0) << v.name << " " << size;
      EXPECT_EQ(img.Read(0, kImageSize), before) << v.name << " wrote with sector size " << size;
      auto log = TakeLog();
      ASSERT_EQ(log.size(), 1u) << v.name;
      EXPECT_NE(log[0].find("need 512-byte sectors"), std::string::npos) << log[0];
    }
  }
}

// Non-FAT32 writers with 4096-byte sectors must keep bytes 512..4095 of the sector as they were.
TEST_F(Pbr, LargeSectorsKeepTheRestOfTheSectors) {
  set_sector_size(4096);
  for (const Variant& v : Variants()) {
    if (v.family == Family::Fat32) continue;
    ImageFile img(kImageSize);
    img.FillPattern();
    Bytes before = img.Read(0, kImageSize);
    BootRecordHandle fp{img.Open(), 0};
    // keep is 1, so the label is not excused either.
    ASSERT_EQ(v.write(fp, 1), 1) << v.name;
    EXPECT_EQ(changedOutside(v, before, img.Read(0, kImageSize), false), std::vector<std::uint64_t>{}) << v.name;
    EXPECT_EQ(v.matches(fp), 1) << v.name;
  }
}

TEST_F(Pbr, BackupHandleChangesOnlyTheBackupCopy) {
  ImageFile img(kImageSize);
  img.FillPattern();
  Bytes before = img.Read(0, kImageSize);
  // The area starts at 0xC00; FAT32's ranges reach 0x600 into it, so changes must stay within
  // 0xC00..0x11FF.
  BootRecordHandle backup{img.Open(), 6 * 512};
  ASSERT_EQ(write_fat32_pbr(&backup, 0), 1);
  ASSERT_EQ(set_fat32_drive_number(backup), 1);
  Bytes after = img.Read(0, kImageSize);
  for (std::uint64_t i = 0; i < kImageSize; ++i)
    if (before[i] != after[i]) {
      EXPECT_GE(i, 6u * 512) << i;
      EXPECT_LT(i, 9u * 512) << i;
    }
  // The drive patch also goes through the area offset: 0xC00 + 0x40.
  EXPECT_EQ(after[6 * 512 + 0x40], 0x80);
  EXPECT_EQ(matches_fat32_pbr(&backup), 1);
  BootRecordHandle primary{img.Open(), 0};
  // Sector 0 still holds the fill pattern, so the primary does not match.
  EXPECT_EQ(matches_fat32_pbr(&primary), 0);
}

// Multibyte fields are little-endian; 2048 is 0x800, which gives {0, 8, 0, 0}.
TEST_F(Pbr, Patches) {
  struct {
    const char* name;
    int (*patch)(const BootRecordHandle&);
    std::uint64_t offset;
    Bytes want;
  } rows[] = {
      {"fat16 drive", set_fat16_drive_number, 0x24, {0x80}},
      {"fat32 drive", set_fat32_drive_number, 0x40, {0x80}},
      {"hidden 2048", [](const BootRecordHandle& h) { return set_pbr_hidden_sectors(h, 2048); }, 0x1C, {0, 8, 0, 0}},
      {"hidden 0x12345678", [](const BootRecordHandle& h) { return set_pbr_hidden_sectors(h, 0x12345678); }, 0x1C,
       {0x78, 0x56, 0x34, 0x12}},
      {"heads 255", [](const BootRecordHandle& h) { return set_pbr_heads(h, 255); }, 0x1A, {0xFF, 0}},
      {"heads 0x1234", [](const BootRecordHandle& h) { return set_pbr_heads(h, 0x1234); }, 0x1A, {0x34, 0x12}},
  };
  for (auto& r : rows) {
    for (std::uint64_t area : {0ull, 6ull * 512}) {
      ImageFile img(kImageSize);
      img.FillPattern();
      Bytes before = img.Read(0, kImageSize);
      BootRecordHandle fp{img.Open(), area};
      ASSERT_EQ(r.patch(fp), 1) << r.name;
      Bytes after = img.Read(0, kImageSize);
      EXPECT_EQ(Bytes(after.begin() + area + r.offset, after.begin() + area + r.offset + r.want.size()), r.want)
          << r.name;
      std::size_t changed = 0;
      for (std::uint64_t i = 0; i < kImageSize; ++i)
        if (before[i] != after[i]) {
          ++changed;
          EXPECT_TRUE(i >= area + r.offset && i < area + r.offset + r.want.size()) << r.name << " changed " << i;
        }
      // At least one byte must differ, so a patch that wrote nothing cannot pass by leaving the
      // pattern.
      EXPECT_GE(changed, 1u) << r.name;
    }
  }
  // A count of 0 is refused and writes nothing.
  ImageFile img(kImageSize);
  img.FillPattern();
  Bytes before = img.Read(0, kImageSize);
  BootRecordHandle fp{img.Open(), 0};
  // A zero count is refused for both hidden sectors and heads.
  EXPECT_EQ(set_pbr_hidden_sectors(fp, 0), 0);
  EXPECT_EQ(set_pbr_heads(fp, 0), 0);
  EXPECT_EQ(img.Read(0, kImageSize), before);
}
