// Every master-boot-record block against the stated bytes of its kind: length, first bytes,
// texts at their offsets, fixed bytes and the ranges that must stay zero.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "bootrecord/mbr_blocks.h"

namespace {

using mbr_blocks::Block;
using namespace std::string_literals;

// One expected run of bytes at a given offset in a block.
struct At {
  std::size_t offset;
  std::string bytes;
};

// What one block must look like. block refers to the catalogue's own storage, and size is its
// exact expected length.
struct BlockCase {
  const char* name;
  const Block& block;
  std::size_t size;
  std::vector<At> stated;
  std::vector<std::pair<std::size_t, std::size_t>> zero;  // [from, to)
  std::string inside;                                      // must occur somewhere, "" none
};

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

TEST(MbrBlocks, StatedBytesOfEveryKind) {
  using namespace mbr_blocks;
  // The DOS block keeps these three messages at 139, 163 and 194; the Windows 2000 and KolibriOS
  // blocks keep them at 300, 324 and 355.
  const std::string invalid = "Invalid partition table", loading = "Error loading operating system",
                    missing = "Missing operating system";
  // The s suffix keeps the embedded zero byte; a plain literal would end the string at \x00 and
  // shorten the expected prefix.
  const std::string ntStart = "\x33\xC0\x8E\xD0\xBC\x00\x7C"s;
  const BlockCase cases[] = {
      {"dos", Dos(), 440,
       {{0, "\xFA\x33\xC0\x8E\xD0\xBC\x00\x7C"s}, {22, "\xF3"}, {139, invalid}, {163, loading}, {194, missing}},
       {{218, 440}}, ""},
      {"dos f2", DosF2(), 440, {{22, "\xF2"}}, {{218, 440}}, ""},
      {"win95b first", Win95bFirst(), 218, {{0, ntStart + "\xFB"}}, {}, ""},
      {"win95b second", Win95bSecond(), 216, {{0, "\x56\x33\xF6\x56\x56\x52\x50\x06"s}}, {}, invalid},
      {"win2000", Win2000(), 440,
       {{0, ntStart + "\xFB"}, {300, invalid}, {324, loading}, {355, missing}, {437, "\x2C\x44\x63"}}, {}, ""},
      {"kolibrios", KolibriOS(), 440,
       {{0, ntStart + "\xFB"}, {300, invalid}, {324, loading}, {355, missing}, {437, "\x2C\x44\x63"}}, {}, ""},
      {"vista", Vista(), 440,
       {{0, ntStart + "\x8E"}, {354, invalid}, {378, loading}, {409, missing}, {437, "\x62\x7A\x99"}}, {}, "TCPA"},
      {"win7", Win7(), 440,
       {{0, ntStart + "\x8E"}, {355, invalid}, {379, loading}, {410, missing}, {437, "\x63\x7B\x9A"}}, {}, "TCPA"},
      {"rufus", Rufus(), 440, {{4, "\xFC\x31\xC0\xFA"}, {404, "\r\nPress any key to boot from USB."}}, {}, ""},
      {"syslinux", Syslinux(), 440,
       {{0, "\x33\xC0\xFA\x8E\xD8\x8E\xD0\xBC"s},
        {94, "Missing operating system.\r\n"},
        {285, "Multiple active partitions.\r\n"},
        {373, "Operating system load error.\r\n"}},
       {{424, 440}}, ""},
      {"syslinux gpt", SyslinuxGpt(), 440,
       {{0, "\x33\xC0\xFA\x8E\xD8\x8E\xD0\xBC"s},
        {182, "Missing OS\r\n"},
        {197, "Multiple active partitions\r\n"},
        {309, "!GPT"},
        {395, "Disk error\r\n"}},
       {{428, 440}}, ""},
      {"reactos", ReactOS(), 267,
       {{0, "\xFA\xFC\x31\xC0\x8E\xD0\x8E\xD8"s},
        {63, "no active partition found"},
        {94, "read error while reading drive"},
        {130, "partition signature != 55AA"}},
       {}, ""},
      {"grub4dos", Grub4Dos(), 423, {{0, "\xEB\x5E\x90"}, {402, "\r\nMissing helper."}}, {{3, 90}}, ""},
      {"grub2", Grub2(), 432,
       {{0, "\xEB\x63\x90"}, {384, "GRUB "}, {390, "Geom"}, {395, "Hard Disk"}, {405, "Read"}, {410, " Error\r\n"}},
       {{3, 91}}, ""},
      {"zero", Zero(), 446, {}, {{0, 446}}, ""},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The block is copied into a string so that substr and find can be used on it.
    const std::string b(c.block.begin(), c.block.end());
    // A wrong length ends the test here, before substr could run past the end of the block and
    // throw.
    ASSERT_EQ(b.size(), c.size);
    for (const At& at : c.stated) EXPECT_EQ(b.substr(at.offset, at.bytes.size()), at.bytes) << "at " << at.offset;
    // Each half-open range is compared against as many zero bytes as it spans.
    for (auto [from, to] : c.zero) EXPECT_EQ(b.substr(from, to - from), zeros(to - from)) << from << "-" << to;
    if (!c.inside.empty()) {
      // The text only has to occur somewhere in the block, not at a fixed offset.
      EXPECT_NE(b.find(c.inside), std::string::npos) << c.inside;
    }
  }
  // The Rufus tag is four letters; the kinds the table tells apart differ where they are compared.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isupper(Rufus()[i])) << i;
  // These lengths match what the identifiers compare (Vista 354 bytes, Windows 2000 300 bytes), so
  // the paired blocks must already differ within them.
  EXPECT_NE(std::string(Vista().begin(), Vista().begin() + 354), std::string(Win7().begin(), Win7().begin() + 354));
  EXPECT_NE(std::string(Win2000().begin(), Win2000().begin() + 300),
            std::string(KolibriOS().begin(), KolibriOS().begin() + 300));
}

}  // namespace
