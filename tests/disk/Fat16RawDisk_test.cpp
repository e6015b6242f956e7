// The FAT16 file system of the boot area, written and read through a handle and an offset inside a
// disk image: the layout arithmetic, the boot sector's fields, copying a folder tree and listing
// it back, short names, and the failures that must not lose data silently. Every file system is
// checked with fsck.fat and read with mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "disk/Fat16RawDisk.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"
#include "platform/core/Clock.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {

// The file system starts 1 MiB into each image, a multiple of both 512 and 4096, as the offset
// arithmetic below needs.
constexpr std::uint64_t kFsOffset = 1 * kMiB;


// The file system's bytes as a file of their own, for fsck.fat.
std::filesystem::path Extract(const std::filesystem::path& image, std::uint64_t offset, std::uint64_t size) {
  // dd copies in 4096-byte blocks, so the offset and the size must be multiples of 4096; otherwise
  // the tail is cut. Each call overwrites the same "<image>.fs" file.
  const auto out = image.string() + ".fs";
  MustRun({"dd", "if=" + image.string(), "of=" + out, "bs=4096", "skip=" + std::to_string(offset / 4096),
           "count=" + std::to_string(size / 4096), "conv=sparse", "status=none"});
  return out;
}

// A fresh machine with one image and a read-write handle to it. The machine is declared first
// because the constructor uses it. The handle may be INVALID_HANDLE_VALUE, which the tests check.
struct Image {
  TempMachine machine;
  std::filesystem::path path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  explicit Image(std::uint64_t bytes) {
    path = MakeImage(machine, "ud.img", bytes);
    handle = platform::CreateFileW(platform::fs::HostPathText(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~Image() {
    if (handle != INVALID_HANDLE_VALUE) platform::CloseHandle(handle);
  }
  std::string Mtools(const std::string& tool, const std::vector<std::string>& args) {
    // The "@@offset" suffix makes mtools read the image from kFsOffset on, where the file system
    // begins.
    std::vector<std::string> argv{tool, "-i", path.string() + "@@" + std::to_string(kFsOffset)};
    argv.insert(argv.end(), args.begin(), args.end());
    return MustRun(argv);
  }
};

std::filesystem::path WriteHostFile(const std::filesystem::path& path, const std::string& bytes) {
  // Creates missing parent folders, so nested source trees can be built in one call.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string Pattern(std::size_t size, char seed) {
  std::string s(size, '\0');
  // A repeatable, non-constant byte pattern. Bytes 4096 apart differ by 16 or 17, from the i / 251
  // term, so two clusters never hold the same bytes and a misplaced cluster shows up in a
  // comparison.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 251);
  return s;
}

TEST(Fat16RawDisk, ExampleLayoutIsCleanFat16) {
  platform::debug_output::Clear();
  // 100 MiB less 12 KiB is 204776 sectors. That is too many for the 16-bit total field at 19, so
  // the 32-bit field at 32 holds it.
  const std::uint64_t size = 100 * kMiB - 12 * 1024;
  Image img(kFsOffset + size + kMiB);
  ASSERT_NE(img.handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CreateFAT16InRawDisk(img.handle, kFsOffset, size, 512, "VeltrimPE"));
  const std::string b = ReadFileRange(img.path, kFsOffset, 512);
  EXPECT_EQ(b.substr(0, 11), std::string("\xEB\x3C\x90MSDOS5.0"));
  EXPECT_EQ(LittleEndianAt(b, 11, 2), 512u);
  EXPECT_EQ(LittleEndianAt(b, 13, 1), 8u);
  EXPECT_EQ(LittleEndianAt(b, 14, 2), 1u);
  EXPECT_EQ(LittleEndianAt(b, 16, 1), 2u);
  EXPECT_EQ(LittleEndianAt(b, 17, 2), 512u);
  EXPECT_EQ(LittleEndianAt(b, 19, 2), 0u);
  EXPECT_EQ(LittleEndianAt(b, 32, 4), 204776u);
  EXPECT_EQ(LittleEndianAt(b, 21, 1), 0xF8u);
  EXPECT_EQ(LittleEndianAt(b, 22, 2), 100u);
  EXPECT_EQ(LittleEndianAt(b, 28, 4), kFsOffset / 512);
  EXPECT_EQ(LittleEndianAt(b, 36, 1), 0x80u);
  EXPECT_EQ(LittleEndianAt(b, 38, 1), 0x29u);
  EXPECT_EQ(b.substr(43, 11), "VeltrimPE  ");
  EXPECT_EQ(b.substr(54, 8), "FAT16   ");
  EXPECT_EQ(LittleEndianAt(b, 510, 2), 0xAA55u);
  EXPECT_NE(b.substr(62, 448), std::string(448, '\0'));  // boot code present
  // 25567 clusters: (204776 − 1 reserved − 2 × 100 FAT − 32 root sectors) / 8 = 25567.9, rounded
  // down. A 100-sector FAT holds 25600 two-byte entries, which is enough for 25567 + 2.
  EXPECT_TRUE(DebugLogHasLine("    Cluster count: 25567"));
  EXPECT_TRUE(DebugLogHasLine("    Root entries: 512 (32 sectors)"));
  EXPECT_TRUE(DebugLogHasLine("    FAT size: 100 sectors (51200 bytes)"));
  EXPECT_FALSE(DebugLogHasLine("  WARNING: Cluster count 25567 < 4085, should use FAT12 instead"));
  // Both FATs: media entry and end of chain, the rest free.
  for (std::uint64_t fat : {kFsOffset + 512, kFsOffset + 512 * 101}) {
    const std::string f = ReadFileRange(img.path, fat, 51200);
    EXPECT_EQ(f.substr(0, 4), std::string("\xF8\xFF\xFF\xFF"));
    EXPECT_EQ(f.substr(4), std::string(51200 - 4, '\0'));
  }
  MustRun({"fsck.fat", "-n", Extract(img.path, kFsOffset, size).string()});
  const std::string info = img.Mtools("minfo", {});
  EXPECT_NE(info.find("FAT16"), std::string::npos) << info;
}

// Over generated sizes: the FAT holds an entry for every cluster and the two reserved entries
// before them, and fsck.fat finds the file system clean. Sizes from 16 384 sectors (below the
// FAT16 cluster count too) to 400 000, a fixed sequence so a failure names its size again.
TEST(Fat16RawDisk, FatHoldsEveryClusterAndTheTwoReservedEntries) {
  // Three fixed sizes near edges, then 60 values from a linear congruential generator with a fixed
  // seed. The sequence is the same in every run, each value in [16384, 400000).
  std::vector<std::uint32_t> counts = {16427, 33000, 65536};
  std::uint32_t x = 12345;
  for (int i = 0; i < 60; ++i) {
    x = x * 1103515245u + 12345u;
    counts.push_back(16384 + (x >> 8) % (400000 - 16384));
  }
  // One image big enough for the largest size; each iteration reformats over the same handle.
  Image img(kFsOffset + 400000ull * 512 + kMiB);
  ASSERT_NE(img.handle, INVALID_HANDLE_VALUE);
  for (std::uint32_t sectors : counts) {
    SCOPED_TRACE(sectors);
    ASSERT_TRUE(CreateFAT16InRawDisk(img.handle, kFsOffset, std::uint64_t(sectors) * 512, 512, "PROP"));
    const std::string b = ReadFileRange(img.path, kFsOffset, 512);
    // The 16-bit total field is used when non-zero, otherwise the 32-bit one.
    const std::uint32_t total = LittleEndianAt(b, 19, 2) ? LittleEndianAt(b, 19, 2) : LittleEndianAt(b, 32, 4), fat = LittleEndianAt(b, 22, 2), spc = LittleEndianAt(b, 13, 1);
    ASSERT_EQ(total, sectors);
    // Assumes one reserved sector and a 32-sector root, as the example layout shows.
    const std::uint32_t clusters = (total - 1 - 2 * fat - 32) / spc;
    EXPECT_GE(fat * 512 / 2, clusters + 2) << "FAT of " << fat << " sectors for " << clusters << " clusters";
    // Not more than one sector to spare either.
    EXPECT_LT((fat - 1) * 512 / 2, clusters + 2 + 256);
    if (clusters >= 4085) {  // fewer clusters make FAT12 for every reader, whatever the type field says
      // Sector counts here need not be multiples of 4096 bytes, so the copy uses 512-byte blocks
      // instead of Extract.
      const std::string fs = img.path.string() + ".fs";
      MustRun({"dd", "if=" + img.path.string(), "of=" + fs, "bs=512", "skip=" + std::to_string(kFsOffset / 512),
               "count=" + std::to_string(sectors), "conv=sparse", "status=none"});
      int code = -1;
      // RunTool with an exit code, so a dirty file system fails only this size and the loop goes
      // on.
      const std::string out = RunTool({"fsck.fat", "-n", fs}, {}, &code);
      EXPECT_EQ(code, 0) << out;
    }
  }
}

TEST(Fat16RawDisk, SmallFileSystemWarnsAndIsStillFat16) {
  platform::debug_output::Clear();
  Image img(kFsOffset + 10 * kMiB);
  // Sector size 0 and a null label. 10 MiB less 12 KiB is 20456 sectors, and 2550 matches (20456 −
  // 1 − 2 × 10 − 32) / 8 with a 10-sector FAT.
  ASSERT_TRUE(CreateFAT16InRawDisk(img.handle, kFsOffset, 10 * kMiB - 12 * 1024, 0, nullptr));
  EXPECT_TRUE(DebugLogHasLine("  WARNING: Cluster count 2550 < 4085, should use FAT12 instead"));
  const std::string b = ReadFileRange(img.path, kFsOffset, 512);
  EXPECT_EQ(b.substr(54, 8), "FAT16   ");
  EXPECT_EQ(b.substr(43, 11), "NO NAME    ");
}

TEST(Fat16RawDisk, LabelIsCutAndPadded) {
  const struct {
    const char* label;
    std::string stored;
  } cases[] = {{"ABCDEFGHIJKLMN", "ABCDEFGHIJK"}, {"PE", "PE         "}, {"", "NO NAME    "},
               {nullptr, "NO NAME    "}, {"lower", "lower      "}};
  // Labels longer than 11 are cut and shorter ones are padded with spaces. Case is kept as given.
  // Empty and null both give "NO NAME".
  for (const auto& c : cases) {
    Image img(kFsOffset + 20 * kMiB);
    ASSERT_TRUE(CreateFAT16InRawDisk(img.handle, kFsOffset, 16 * kMiB, 512, c.label));
    EXPECT_EQ(ReadFileRange(img.path, kFsOffset + 43, 11), c.stored) << (c.label ? c.label : "(null)");
  }
}

TEST(Fat16RawDisk, ShortNames) {
  const struct {
    std::wstring name;
    std::string shortName;
  } cases[] = {
      {L"readme.txt", "README  TXT"}, {L"archive.tar.gz", "ARCHIVE.GZ "}, {L"noext.", "NOEXT      "},
      {L"caf\u00e9.bin", "CAF__   BIN"} /* two bytes in code page 936 */, {L".profile", ".PROFILEPRO"}, {L"a<b>c.t?t", "A_B_C   T_T"},
      {L"verylongname.html", "VERYLONGHTM"}, {L"bootmgr", "BOOTMGR    "},
  };
  // Each result is 11 characters: base and extension padded with spaces and upper-cased.
  // Characters a FAT name cannot hold become '_'. For "archive.tar.gz" only the part after the
  // last dot is the extension.
  for (const auto& c : cases) EXPECT_EQ(MakeFAT16ShortName(c.name), c.shortName);
}

TEST(Fat16RawDisk, CopiedTreeReadsBackWithMtoolsAndList) {
  Image img(kFsOffset + 40 * kMiB);
  ASSERT_TRUE(CreateFAT16InRawDisk(img.handle, kFsOffset, 32 * kMiB, 512, "PE"));
  TempMachine src;
  const auto root = src.Root() / "src";
  const std::string big = Pattern(3 * 4096 + 100, 'a'), small = "hello fat16\n", sub = Pattern(4096, 'x');
  WriteHostFile(root / "boot.ini", small);
  WriteHostFile(root / "bootmgr", big);
  WriteHostFile(root / "empty.txt", "");
  WriteHostFile(root / "sub" / "file.txt", sub);
  WriteHostFile(root / "sub" / "deeper" / "x.bin", small + small);
  std::vector<int> seen;
  // The progress callback returns true to go on. The five files produce five calls, ending at 100.
  ASSERT_TRUE(CopyDirectoryToFAT16(img.handle, kFsOffset, 512, platform::fs::HostPathText(root), [&](int p) {
    seen.push_back(p);
    return true;
  }));
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.back(), 100);
  MustRun({"fsck.fat", "-n", Extract(img.path, kFsOffset, 32 * kMiB).string()});
  // mdir -/ lists recursively, and -b prints bare full paths, so each file is found by its "::/"
  // path.
  const std::string listing = img.Mtools("mdir", {"-/", "-b", "::"});
  for (const char* f : {"::/BOOT.INI", "::/BOOTMGR", "::/EMPTY.TXT", "::/SUB/FILE.TXT", "::/SUB/DEEPER/X.BIN"})
    EXPECT_NE(listing.find(f), std::string::npos) << f << "\n" << listing;
  EXPECT_EQ(img.Mtools("mtype", {"::/BOOTMGR"}), big);
  EXPECT_EQ(img.Mtools("mtype", {"::/BOOT.INI"}), small);
  EXPECT_EQ(img.Mtools("mtype", {"::/SUB/FILE.TXT"}), sub);
  EXPECT_EQ(img.Mtools("mtype", {"::/SUB/DEEPER/X.BIN"}), small + small);

  // Seeded with a stale entry: the expected list lacks it, so listing must replace the vector's
  // contents, not append.
  std::vector<std::pair<std::wstring, std::uint32_t>> files{{L"stale", 1}};
  ASSERT_TRUE(ListFAT16Files(img.handle, kFsOffset, 512, files));
  // Sorted, because the listing order is not checked, only its contents.
  std::sort(files.begin(), files.end());
  // Paths are upper-case short names joined with backslashes, each with its size in bytes.
  const std::vector<std::pair<std::wstring, std::uint32_t>> expected{
      {L"BOOT.INI", 12}, {L"BOOTMGR", static_cast<std::uint32_t>(big.size())}, {L"EMPTY.TXT", 0},
      {L"SUB\\DEEPER\\X.BIN", 24}, {L"SUB\\FILE.TXT", 4096}};
  EXPECT_EQ(files, expected);
  // The empty file takes no cluster.
  const std::string rootDir = ReadFileRange(img.path, kFsOffset + 512 * (1 + 2 * LittleEndianAt(ReadFileRange(img.path, kFsOffset, 512), 22, 2)), 512 * 32);
  const auto at = rootDir.find("EMPTY   TXT");
  ASSERT_NE(at, std::string::npos);
  // In a directory entry, offset 26 is the first cluster, 28 the size and 11 the attribute. A zero
  // cluster and zero size mean no chain was allocated.
  EXPECT_EQ(LittleEndianAt(rootDir, at + 26, 2), 0u);
  EXPECT_EQ(LittleEndianAt(rootDir, at + 28, 4), 0u);
  EXPECT_EQ(LittleEndianAt(rootDir, at + 11, 1), 0x20u);
}

TEST(Fat16RawDisk, ShortNameCollisionFailsAndKeepsTheFirst) {
  Image img(kFsOffset + 20 * kMiB);
  ASSERT_TRUE(CreateFAT16InRawDisk(img.handle, kFsOffset, 16 * kMiB, 512, nullptr));
  TempMachine src;
  const auto root = src.Root() / "src";
  WriteHostFile(root / "readme.txt", "one");
  WriteHostFile(root / "README.TXT", "two!");
  // Both names make the same short name "README  TXT", so the copy fails. Only one entry must be
  // left, and the file system must stay consistent.
  EXPECT_FALSE(CopyDirectoryToFAT16(img.handle, kFsOffset, 512, platform::fs::HostPathText(root)));
  std::vector<std::pair<std::wstring, std::uint32_t>> files;
  ASSERT_TRUE(ListFAT16Files(img.handle, kFsOffset, 512, files));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].first, L"README.TXT");
  MustRun({"fsck.fat", "-n", Extract(img.path, kFsOffset, 16 * kMiB).string()});
}

TEST(Fat16RawDisk, NotEnoughClustersFailsAndFreesTheChain) {
  // Above 4085 clusters, so that the checkers read it as FAT16 too.
  Image img(kFsOffset + 22 * kMiB);
  ASSERT_TRUE(CreateFAT16InRawDisk(img.handle, kFsOffset, 20 * kMiB, 512, nullptr));
  TempMachine src;
  const auto root = src.Root() / "src";
  WriteHostFile(root / "fits.bin", Pattern(4096, 'f'));
  // 21 MiB cannot fit in a 20 MiB file system, so the copy fails. The small file must stay, and
  // the clusters taken for the big one must be free again, which fsck checks.
  WriteHostFile(root / "huge.bin", Pattern(21 * kMiB, 'h'));
  EXPECT_FALSE(CopyDirectoryToFAT16(img.handle, kFsOffset, 512, platform::fs::HostPathText(root)));
  EXPECT_TRUE(DebugLogHasLine("CopyDirectoryToFAT16: Not enough free clusters"));
  std::vector<std::pair<std::wstring, std::uint32_t>> files;
  ASSERT_TRUE(ListFAT16Files(img.handle, kFsOffset, 512, files));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].first, L"FITS.BIN");
  // No lost chains left behind.
  MustRun({"fsck.fat", "-n", Extract(img.path, kFsOffset, 20 * kMiB).string()});
}

TEST(Fat16RawDisk, NoClusterBeyondTheDataArea) {
  // The FAT has room for a few more entries than the data area has clusters; a file one cluster
  // longer than the data area must not spill past the end of the file system.
  Image img(kFsOffset + 22 * kMiB);
  ASSERT_TRUE(CreateFAT16InRawDisk(img.handle, kFsOffset, 20 * kMiB, 512, nullptr));
  const std::uint32_t fatSize = LittleEndianAt(ReadFileRange(img.path, kFsOffset, 512), 22, 2);
  // 20 MiB is 40960 sectors; with 8 sectors per cluster this is the data area's cluster count, as
  // in the layout test.
  const std::uint32_t clusters = (40960 - 1 - 2 * fatSize - 32) / 8;
  ASSERT_GT(fatSize * 256, clusters + 2);
  TempMachine src;
  WriteHostFile(src.Root() / "src" / "big.bin", Pattern(std::size_t(clusters + 1) * 4096, 'b'));
  // The 1 MiB just past the file system is saved so that any write beyond its end shows up.
  const std::string tail = ReadFileRange(img.path, kFsOffset + 20 * kMiB, kMiB);
  EXPECT_FALSE(CopyDirectoryToFAT16(img.handle, kFsOffset, 512, platform::fs::HostPathText(src.Root() / "src")));
  EXPECT_EQ(ReadFileRange(img.path, kFsOffset + 20 * kMiB, kMiB), tail);
  // Truncating keeps the pattern's start. The file then fills the data area exactly, which must
  // succeed, so the failed attempt must have freed its clusters.
  std::filesystem::resize_file(src.Root() / "src" / "big.bin", std::uint64_t(clusters) * 4096);
  EXPECT_TRUE(CopyDirectoryToFAT16(img.handle, kFsOffset, 512, platform::fs::HostPathText(src.Root() / "src")));
  EXPECT_EQ(ReadFileRange(img.path, kFsOffset + 20 * kMiB, kMiB), tail);
  MustRun({"fsck.fat", "-n", Extract(img.path, kFsOffset, 20 * kMiB).string()});
}

TEST(Fat16RawDisk, FileOf4GiBIsRefusedNotTruncated) {
  Image img(kFsOffset + 20 * kMiB);
  ASSERT_TRUE(CreateFAT16InRawDisk(img.handle, kFsOffset, 16 * kMiB, 512, nullptr));
  TempMachine src;
  const auto root = src.Root() / "src";
  WriteHostFile(root / "small.txt", "kept");
  // Exactly 4 GiB does not fit the 32-bit size field of a FAT entry. The file is refused, but the
  // copy goes on: small.txt is still written, and the copy returns FALSE.
  std::filesystem::resize_file(WriteHostFile(root / "install.wim", ""), 4ull << 30);  // sparse
  platform::debug_output::Clear();
  EXPECT_FALSE(CopyDirectoryToFAT16(img.handle, kFsOffset, 512, platform::fs::HostPathText(root)));
  EXPECT_TRUE(DebugLogHasLine("CopyDirectoryToFAT16: File of 4 GiB or more, not copied: install.wim"));
  std::vector<std::pair<std::wstring, std::uint32_t>> files;
  ASSERT_TRUE(ListFAT16Files(img.handle, kFsOffset, 512, files));
  const std::vector<std::pair<std::wstring, std::uint32_t>> expected{{L"SMALL.TXT", 4}};
  EXPECT_EQ(files, expected);
}

TEST(Fat16RawDisk, PositionedWriteRetriesFiveSecondsApart) {
  Image img(kFsOffset + kMiB);
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  const std::string bytes = "written at an offset";
  DWORD written = 0;
  // The last argument is the number of attempts. A first-try success sleeps never.
  ASSERT_TRUE(WriteFileAtOffset(img.handle, 4096, bytes.data(), static_cast<DWORD>(bytes.size()), &written, 4));
  EXPECT_EQ(written, bytes.size());
  EXPECT_EQ(ReadFileRange(img.path, 4096, bytes.size()), bytes);
  EXPECT_TRUE(clock->Sleeps().empty());
  // A handle opened for reading only: every attempt fails, with a 5 s pause before each retry.
  HANDLE readOnly = platform::CreateFileW(platform::fs::HostPathText(img.path).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFileAtOffset(readOnly, 0, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, 4));
  // Four attempts on a handle that cannot write: three 5000 ms sleeps, one before each retry. The
  // null written pointer is accepted.
  EXPECT_EQ(clock->Sleeps(), (std::vector<std::uint64_t>{5000, 5000, 5000}));
  EXPECT_FALSE(WriteFileAtOffset(readOnly, 0, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, 0));
  // Zero attempts still makes one, with no sleep added.
  EXPECT_EQ(clock->Sleeps().size(), 3u);  // 0 attempts means one
  platform::CloseHandle(readOnly);
}

TEST(Fat16RawDisk, EmptyTreeAndStoppedCopyLeaveFatAndRootUnchanged) {
  Image img(kFsOffset + 20 * kMiB);
  ASSERT_TRUE(CreateFAT16InRawDisk(img.handle, kFsOffset, 16 * kMiB, 512, nullptr));
  // Boot sector, both FATs and the root: everything before the data area.
  const std::size_t metadata = 512 * (1 + 2 * LittleEndianAt(ReadFileRange(img.path, kFsOffset, 512), 22, 2) + 32);
  const std::string before = ReadFileRange(img.path, kFsOffset, metadata);
  TempMachine src;
  const auto root = src.Root() / "src";
  std::filesystem::create_directories(root / "a" / "b");
  // A tree of empty folders copies successfully without touching the metadata, so folders holding
  // no files add no entries.
  EXPECT_TRUE(CopyDirectoryToFAT16(img.handle, kFsOffset, 512, platform::fs::HostPathText(root)));
  EXPECT_EQ(ReadFileRange(img.path, kFsOffset, metadata), before);
  WriteHostFile(root / "one.txt", "1");
  WriteHostFile(root / "two.txt", "2");
  // A callback that returns false stops the copy with FALSE, and the FATs and the root must be
  // exactly as before.
  EXPECT_FALSE(CopyDirectoryToFAT16(img.handle, kFsOffset, 512, platform::fs::HostPathText(root),
                                    [](int) { return false; }));
  EXPECT_EQ(ReadFileRange(img.path, kFsOffset, metadata), before);
}

TEST(Fat16RawDisk, MissingSignatureOrSourceIsRefused) {
  Image img(kFsOffset + 20 * kMiB);
  std::vector<std::pair<std::wstring, std::uint32_t>> files;
  // A blank image has no 0xAA55 signature, so listing fails and logs the zero value it found.
  EXPECT_FALSE(ListFAT16Files(img.handle, kFsOffset, 512, files));
  EXPECT_TRUE(DebugLogHasLine("ListFAT16Files: Invalid FAT16 boot signature: 0x0000"));
  TempMachine src;
  WriteHostFile(src.Root() / "src" / "f", "x");
  // Copying into the unformatted area is refused as well.
  EXPECT_FALSE(CopyDirectoryToFAT16(img.handle, kFsOffset, 512, platform::fs::HostPathText(src.Root() / "src")));
  ASSERT_TRUE(CreateFAT16InRawDisk(img.handle, kFsOffset, 16 * kMiB, 512, nullptr));
  // Once the image is formatted, a source folder that does not exist makes the copy fail.
  EXPECT_FALSE(CopyDirectoryToFAT16(img.handle, kFsOffset, 512, platform::fs::HostPathText(src.Root() / "nothere")));
}

}  // namespace
