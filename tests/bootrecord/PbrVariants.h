/*
 * The variant table that the boot-record tests walk. Each entry brings one writer and one verifier
 * behind a common signature, the byte ranges the writer may change, where its 11-byte label sits,
 * and runs of bytes that must be on the medium after a write. The FAT32 entries wrap
 * pointer-taking functions in captureless lambdas, and the NTFS entry drops the label flag.
 * Variants() builds the table once into a function-local static and hands out references. Its
 * order matters: Pbr_test pairs entries by index with the pbr_blocks layouts.
 */
#pragma once
// The partition-boot-record variants as the tests see them: one writer and verifier signature
// for all (the FAT32 functions take a pointer, the NTFS writer has no label argument), where
// each variant's blocks lie, where its label is, and the bytes it must put on the medium.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bootrecord/fat16.h"
#include "bootrecord/fat32.h"
#include "bootrecord/ntfs.h"

namespace pbr_test {

// Fat1x covers both the FAT12 and the FAT16 entries; the tests use the family to pick FAT32-only
// or non-FAT32 paths.
enum class Family { Fat1x, Fat32, Ntfs };

// Offsets are relative to the handle's area. bytes is a std::string so it can hold zero bytes,
// which is why such literals carry the s suffix. Without it, "\x00\x00\x55\xAA" would become an
// empty string, and a trailing "\0" would be dropped from the check.
struct Stated {
  std::uint64_t offset;
  std::string bytes;
};

struct Variant {
  const char* name;
  Family family;
  // Returns 1 on success. With keepLabel 0 the 11 label bytes get overwritten; with 1 they stay as
  // they were.
  int (*write)(const BootRecordHandle&, int keepLabel);
  int (*matches)(const BootRecordHandle&);
  // Half-open ranges. For example, fat1x's {0x3E, 450} runs from 0x3E up to 0x200, which is
  // exactly the end of the first 512-byte sector.
  std::vector<std::pair<std::uint64_t, std::size_t>> blocks;  // offset, length
  // 0x2B for FAT1x and 0x47 for FAT32; the tests skip label checks when this is 0.
  std::uint64_t label;                                        // 0: the variant writes no label
  std::vector<Stated> stated;                                 // bytes at offsets after the writer
};

// Appends a zero byte after each character, which is little-endian UTF-16 for ASCII input only;
// "$I30" becomes 8 bytes.
inline std::string Utf16(const std::string& ascii) {
  std::string s;
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s;
}

inline std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

// These locals are used only while the static below is first built; later calls return the same
// vector, so entry addresses stay stable.
inline const std::vector<Variant>& Variants() {
  using namespace std::string_literals;
  const std::string msdosHead = "\xEB\x3C\x90MSWIN4.1"s;
  const std::string fat32Head = "\xEB\x58\x90MSWIN4.1"s;
  // Stated at 0x200: 4 + 480 + 4 = 488 bytes, ending at 0x3E8, the same place the 918-byte main
  // block ends (0x52 + 918).
  const std::string fsinfo = "RRaA"s + Zeros(480) + "rrAa";
  // Stated at 0x3F0; its 16 bytes run exactly to 0x400.
  const std::string fsinfoEnd = Zeros(12) + "\x00\x00\x55\xAA"s;
  const std::string sector2 = "\xFA\x66\x0F\xB6\x46\x10\x66\x8B"s;
  const std::string ntExtra = "\x66\x0F\xB6\x46\x10\x66\x8B\x4E"s;
  const std::string marker = "\x55\xAA"s;
  const std::vector<std::pair<std::uint64_t, std::size_t>> fat1x = {{0, 11}, {0x3E, 450}};
  // The gap 0x3E8..0x3EF between the second and third ranges is left out of the blocks; the
  // verifier test writes there freely.
  const std::vector<std::pair<std::uint64_t, std::size_t>> fat32 = {{0, 11}, {0x52, 918}, {0x3F0, 528}};
  // Adds a 512-byte range at 0x1800, that is, sector 12 of the area.
  const std::vector<std::pair<std::uint64_t, std::size_t>> fat32Extra = {
      {0, 11}, {0x52, 918}, {0x3F0, 528}, {0x1800, 512}};
  // Shared by fat12 and fat16; fat32 states the same texts one byte earlier, from 0x182.
  const std::vector<Stated> msdosTexts = {{0x183, "\r\nInvalid system disk\xFF"},
                                          {0x199, "\r\nDisk I/O error\xFF"},
                                          {0x1AA, "\r\nReplace the disk, and then press any key\r\n\0"s},
                                          {0x1D8, "IO      SYSMSDOS   SYS"},
                                          {0x1FE, marker}};
  // Takes a by value, so each call returns a fresh copy with b's runs appended after a's.
  auto with = [](std::vector<Stated> a, const std::vector<Stated>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Stated> fat32Common = {
      {0, fat32Head}, {0x52, "FAT32   "}, {0x1FE, marker}, {0x200, fsinfo}, {0x3F0, fsinfoEnd}};

  // fat32_kolibrios has only two ranges and states no FSInfo bytes. fat32_freeldr narrows the
  // 0x3F0 range to 16 bytes and adds one at 0x1C00. ntfs has label 0, so no label window is
  // excluded for it.
  static const std::vector<Variant> v = {
      {"fat12", Family::Fat1x, write_fat12_pbr, matches_fat12_pbr, fat1x, 0x2B,
       with({{0, msdosHead}, {0x3E, "\x33\xC9\x8E\xD1\xBC\xFC\x7B\x16"}}, msdosTexts)},
      {"fat16", Family::Fat1x, write_fat16_pbr, matches_fat16_pbr, fat1x, 0x2B,
       with({{0, msdosHead}, {0x3E, "\xFA\x33\xC9\x8E\xD1\xBC\xFC\x7B"}}, msdosTexts)},
      {"fat16_freedos", Family::Fat1x, write_fat16_freedos_pbr, matches_fat16_freedos_pbr, fat1x, 0x2B,
       {{0, msdosHead},
        {0x3E, "\xFA\xFC\x31\xC0\x8E\xD8\xBD\x00"s},
        {0x7C, "FreeDOS\0"s},
        {0x14B, " err\0"s},
        {0x1F1, "KERNEL  SYS"},
        {0x1FE, marker}}},
      {"fat16_freeldr", Family::Fat1x, write_fat16_freeldr_pbr, matches_fat16_freeldr_pbr, fat1x, 0x2B,
       {{0, "\xEB\x71\x90" "FrLdr1.0"},
        {0x3E, "FREELDR SYS"},
        {0x49, "Load failed!\r\n\0"s},
        {0x58, "Press any key to reboot...\0"s},
        {0x73, "\x31\xC0\x8E\xD8\x8E\xD0\xBC\xE0"},
        {0x1D4, Zeros(0x1FE - 0x1D4) + marker}}},
      {"fat16_bootmgr", Family::Fat1x, write_fat16_bootmgr_pbr, matches_fat16_bootmgr_pbr, fat1x, 0x2B,
       {{0, "\xEB\x71\x90" "MSWIN4.1"},
        {0x3E, "BOOTMGR    "},
        {0x49, "Load failed!\r\n\0"s},
        {0x73, "\x31\xC0\x8E\xD8\x8E\xD0\xBC\xE0"},
        {0x1D4, Zeros(0x1F4 - 0x1D4) + "TIDEPBR1" + Zeros(2) + marker}}},
      {"fat32", Family::Fat32, [](const BootRecordHandle& h, int k) { return write_fat32_pbr(&h, k); },
       [](const BootRecordHandle& h) { return matches_fat32_pbr(&h); }, fat32, 0x47,
       with(fat32Common, {{0x5A, "\xFA\x33\xC9\x8E\xD1\xBC\xF8\x7B"},
                          {0x182, "\r\nInvalid system disk\xFF"},
                          {0x198, "\r\nDisk I/O error\xFF"},
                          {0x1A9, "\r\nReplace the disk, and then press any key\r\n\0"s},
                          {0x1D8, "IO      SYSMSDOS   SYS"},
                          {0x1F1, "WINBOOT SYS"},
                          {0x400, sector2},
                          {0x5FE, marker}})},
      {"fat32_ntldr", Family::Fat32, [](const BootRecordHandle& h, int k) { return write_fat32_ntldr_pbr(&h, k); },
       [](const BootRecordHandle& h) { return matches_fat32_ntldr_pbr(&h); }, fat32Extra, 0x47,
       with(fat32Common, {{0x5A, "\x33\xC9\x8E\xD1\xBC\xF4\x7B\x8E"},
                          {0x170, "NTLDR      "},
                          {0x1AC, "\r\nNTLDR is missing\xFF"},
                          {0x1BF, "\r\nDisk error\xFF"},
                          {0x1CC, "\r\nPress any key to restart\r\n\0"s},
                          {0x400, sector2},
                          {0x5FE, marker},
                          {0x1800, ntExtra},
                          {0x19FE, marker}})},
      {"fat32_bootmgr", Family::Fat32,
       [](const BootRecordHandle& h, int k) { return write_fat32_bootmgr_pbr(&h, k); },
       [](const BootRecordHandle& h) { return matches_fat32_bootmgr_pbr(&h); }, fat32Extra, 0x47,
       with(fat32Common, {{0x5A, "\x33\xC9\x8E\xD1\xBC\xF4\x7B\x8E"},
                          {0x169, "BOOTMGR    "},
                          {0x1AC, "\r\nBOOTMGR is missing\xFF"},
                          {0x1C1, "\r\nDisk error\xFF"},
                          {0x1CE, "\r\nPress any key to restart\r\n\0"s},
                          {0x1F4, "TIDEPBR1"},
                          {0x400, sector2},
                          {0x5FE, marker},
                          {0x1800, ntExtra},
                          {0x19FE, marker}})},
      {"fat32_freedos", Family::Fat32,
       [](const BootRecordHandle& h, int k) { return write_fat32_freedos_pbr(&h, k); },
       [](const BootRecordHandle& h) { return matches_fat32_freedos_pbr(&h); }, fat32, 0x47,
       with(fat32Common, {{0x5A, "\xFC\xFA\x29\xC0\x8E\xD8\xBD\x00"s},
                          {0x1C1, "Loading FreeDOS \0"s},
                          {0x1EE, "No KERNEL  SYS\0"s},
                          {0x400, Zeros(510) + marker}})},
      {"fat32_freeldr", Family::Fat32,
       [](const BootRecordHandle& h, int k) { return write_fat32_freeldr_pbr(&h, k); },
       [](const BootRecordHandle& h) { return matches_fat32_freeldr_pbr(&h); },
       {{0, 11}, {0x52, 918}, {0x3F0, 16}, {0x1C00, 512}}, 0x47,
       with(fat32Common, {{0x5A, "\x31\xC0\x8E\xD8\x8E\xC0\x8E\xD0"},
                          {0x1B8, "Disk error\r\n\0"s},
                          {0x1C5, "File system error\r\n\0"s},
                          {0x1D9, "Press any key to restart\r\n\0"s},
                          {0x1C00, "\x66\x8B\x86\x2C\x00\x66\x3D\xF8"s},
                          {0x1D8B, "freeldr.sys not found\r\n\0"s},
                          {0x1DA3, "FREELDR SYS"},
                          {0x1DAE, "Loading FreeLoader...\r\n\0"s},
                          {0x1DFE, marker}})},
      {"fat32_kolibrios", Family::Fat32,
       [](const BootRecordHandle& h, int k) { return write_fat32_kolibrios_pbr(&h, k); },
       [](const BootRecordHandle& h) { return matches_fat32_kolibrios_pbr(&h); }, {{0, 11}, {0x52, 430}}, 0x47,
       {{0, fat32Head},
        {0x52, "FAT32   "},
        {0x5A, "\x80\x3C\x80\x75\x09\x66\x8B\x44"},
        {0x1BA, "Cannot find file MTLD_F32   \r\n\0"s},
        {0x1D9, "Disk read error\r\n\0"s},
        {0x1EB, "Bad cluster\r\n\0"s},
        {0x1FE, marker}}},
      {"ntfs", Family::Ntfs, [](const BootRecordHandle& h, int) { return write_ntfs_pbr(h); }, matches_ntfs_pbr,
       {{0, 11}, {0x54, 4052}}, 0,
       {{0, "\xEB\x52\x90NTFS    "},
        {0x54, "\xFA\x33\xC0\x8E\xD0\xBC\x00\x7C"s},
        {0xE3, "TCPA"},
        {0x18C, "\r\nA disk read error occurred\0"s},
        {0x1A9, "\r\nBOOTMGR is missing\0"s},
        {0x1BE, "\r\nBOOTMGR is compressed\0"s},
        {0x1D6, "\r\nPress Ctrl+Alt+Del to restart\r\n\0"s},
        {0x1F8, "\x8C\xA9\xBE\xD6\x00\x00\x55\xAA"s},
        {0x200, "\x07\x00"s + Utf16("BOOTMGR")},
        {0x210, "\x04\x00"s + Utf16("$I30")},
        {0x256, "\xEB\x22\x90\x90\x05\x00"s + Utf16("NTLDR")},
        {0xF5E, "TCPA"},
        {0xFF5, "TCPA"}}},
  };
  return v;
}

}  // namespace pbr_test
