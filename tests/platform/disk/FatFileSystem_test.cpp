// The in-place FAT engine on images made by mkfs.fat (FAT12/16/32, 512-byte and 4096-byte
// sectors, a file system inside a larger image), checked with tools we did not write: fsck.fat
// finds the volume clean after every scenario, mtools (mdir, mtype, mshowfat) sees the names,
// sizes and bytes the engine wrote, and the engine reads what mcopy and mmd wrote.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/LittleEndian.h"
#include "platform/disk/FatBootSector.h"
#include "platform/disk/FatFileSystem.h"
#include "tests/platform/disk/DiskTestSupport.h"

namespace sandpiper::test {
namespace {

using platform::disk::FatEntryInfo;
using platform::disk::FatFileSystem;

constexpr std::uint64_t kMiB = 1ull << 20;

// Bytes that differ from one position to the next, so a misplaced cluster shows.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

struct Layout {
  const char* name;
  int bits;
  int sectorBytes;
  std::uint64_t imageBytes;
  std::uint64_t offset;  // where the file system starts in the image
  std::uint64_t fsBytes;
  std::size_t bigFile;
};

// A FAT volume in a sparse image, opened by the engine.
class Volume {
 public:
  explicit Volume(const Layout& l, std::vector<std::string> mkfsExtra = {}) : layout_(l) {
    image_ = MakeImage(machine_, "fat.img", l.imageBytes);
    std::vector<std::string> mkfs = {"mkfs.fat", "-F", std::to_string(l.bits), "-S", std::to_string(l.sectorBytes)};
    if (l.sectorBytes == 4096) mkfs.insert(mkfs.end(), {"-s", "1"});
    mkfs.insert(mkfs.end(), mkfsExtra.begin(), mkfsExtra.end());
    if (l.offset) mkfs.insert(mkfs.end(), {"--offset", std::to_string(l.offset / 512)});
    mkfs.push_back(image_.string());
    if (l.offset) mkfs.push_back(std::to_string(l.fsBytes / 1024));
    MustRun(mkfs);
  }
  ~Volume() { Close(); }

  FatFileSystem& Open(bool readOnly = false) {
    Close();
    fd_ = ::open(image_.c_str(), readOnly ? O_RDONLY : O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
    int error = 1;
    fs_ = FatFileSystem::Open(fd_, layout_.offset, layout_.fsBytes, readOnly, &error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(fs_);
    return *fs_;
  }
  int OpenError() {
    Close();
    fd_ = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    int error = 0;
    fs_ = FatFileSystem::Open(fd_, layout_.offset, layout_.fsBytes, false, &error);
    return fs_ ? 0 : error;
  }
  void Close() {
    fs_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  FatFileSystem& Fs() { return *fs_; }
  const std::filesystem::path& Image() const { return image_; }

  std::string Spec() const { return image_.string() + (layout_.offset ? "@@" + std::to_string(layout_.offset) : ""); }
  // An mtools command on the volume ("mdir", "-/", ...; the "::" paths last); its output and code.
  std::string Mtools(std::vector<std::string> argv, int* code = nullptr) {
    const std::string tool = argv.front();
    argv.erase(argv.begin());
    std::vector<std::string> full = {"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1", tool, "-i", Spec()};
    full.insert(full.end(), argv.begin(), argv.end());
    int c = -1;
    std::string out = RunTool(full, {}, &c);
    if (code)
      *code = c;
    else
      EXPECT_EQ(c, 0) << tool << " failed: " << out;
    return out;
  }
  // What fsck.fat says of the volume (flushed first); the test fails unless it is clean.
  void ExpectClean() {
    if (fs_) {
      ASSERT_EQ(fs_->Flush(), 0);
    }
    const auto path = layout_.offset ? ExtractRange(image_, layout_.offset, layout_.fsBytes) : image_;
    int code = -1;
    const std::string out = RunTool({"fsck.fat", "-n", path.string()}, {}, &code);
    EXPECT_EQ(code, 0) << out;
    // Clean: the banner and the summary line, nothing else.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  }
  // The volume's boot sector as our parser reads it, and raw access for broken fixtures.
  platform::disk::FatBootSector Boot() {
    std::string sector = ReadFileRange(image_, layout_.offset, 512);
    platform::disk::FatBootSector b;
    EXPECT_TRUE(platform::disk::ParseFatBootSector(reinterpret_cast<const unsigned char*>(sector.data()), &b));
    return b;
  }
  void Poke(std::uint64_t at, const std::string& bytes) {
    const int fd = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(layout_.offset + at)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  std::filesystem::path HostFile(const std::string& name, const std::string& bytes) {
    return machine_.WriteFile("host/" + name, bytes);
  }

 private:
  Layout layout_;
  TempMachine machine_;
  std::filesystem::path image_;
  int fd_ = -1;
  std::unique_ptr<FatFileSystem> fs_;
};

int Put(FatFileSystem& fs, const std::string& path, const std::string& bytes, std::size_t piece = 1 << 20) {
  std::uint64_t h = 0;
  if (const int e = fs.OpenFile(path, true, false, &h)) return e;
  int result = 0;
  for (std::size_t at = 0; at < bytes.size() && result == 0; at += piece)
    result = fs.Write(h, at, bytes.data() + at, std::min(piece, bytes.size() - at));
  const int c = fs.Close(h);
  return result ? result : c;
}

std::string Get(FatFileSystem& fs, const std::string& path) {
  std::uint64_t h = 0;
  EXPECT_EQ(fs.OpenFile(path, false, false, &h), 0) << path;
  std::string out;
  std::vector<char> buffer(300000);
  for (;;) {
    std::size_t done = 0;
    EXPECT_EQ(fs.Read(h, out.size(), buffer.data(), buffer.size(), &done), 0);
    if (done == 0) break;
    out.append(buffer.data(), done);
  }
  fs.Close(h);
  return out;
}

std::vector<std::string> Names(FatFileSystem& fs, const std::string& path) {
  std::vector<FatEntryInfo> entries;
  EXPECT_EQ(fs.List(path, &entries), 0) << path;
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class FatEngine : public ::testing::TestWithParam<Layout> {};

// One volume through the whole life of a tree: names of every kind, a large file, a sparse one,
// truncation both ways, renames and moves, replacement, removal of an open file, folders.
TEST_P(FatEngine, TreeSeenByMtoolsAndFsck) {
  const Layout l = GetParam();
  Volume v(l);
  FatFileSystem& fs = v.Open();
  EXPECT_EQ(fs.Type(), "FAT" + std::to_string(l.bits));
  const auto before = fs.Space();
  EXPECT_EQ(before.clusterBytes % l.sectorBytes, 0u);

  const std::string big = Pattern(l.bigFile + 1000, 1);
  struct Named {
    std::string path, bytes;
  };
  const std::vector<Named> files = {
      {"readme.txt", "hello"},
      {"PLAIN.TXT", "plain"},
      {"A long file name.text", Pattern(5000, 2)},
      {"中文文件名.txt", "中文内容"},
      {"Mixed.Case", Pattern(70000, 3)},
      {"a+b;c.tar.gz", "odd"},
  };
  for (const auto& f : files) ASSERT_EQ(Put(fs, f.path, f.bytes), 0) << f.path;
  ASSERT_EQ(fs.MakeFolder("Docs"), 0);
  ASSERT_EQ(fs.MakeFolder("Docs/Sub Folder"), 0);
  ASSERT_EQ(Put(fs, "Docs/Sub Folder/deep.bin", Pattern(9000, 4)), 0);
  EXPECT_EQ(fs.MakeFolder("docs"), -EEXIST);
  EXPECT_EQ(fs.MakeFolder("Nowhere/x"), -ENOENT);
  EXPECT_EQ(fs.MakeFolder("readme.txt/x"), -ENOTDIR);
  // A large file in 1 MiB writes, the last one not on a cluster boundary.
  ASSERT_EQ(Put(fs, "big.bin", big), 0);
  // Sparse: one byte far past the end, the gap reads as zeros.
  std::uint64_t h = 0;
  ASSERT_EQ(fs.OpenFile("sparse.bin", true, true, &h), 0);
  ASSERT_EQ(fs.Write(h, 0, "ab", 2), 0);
  ASSERT_EQ(fs.Write(h, 100000, "X", 1), 0);
  ASSERT_EQ(fs.Close(h), 0);
  // Truncation: down through an open handle, then up by path.
  ASSERT_EQ(Put(fs, "trunc.bin", Pattern(50000, 5)), 0);
  ASSERT_EQ(fs.OpenFile("trunc.bin", false, false, &h), 0);
  ASSERT_EQ(fs.ResizeOpen(h, 7000), 0);
  ASSERT_EQ(fs.Close(h), 0);
  ASSERT_EQ(fs.Resize("trunc.bin", 20000), 0);
  // Renames: case only, into a folder, a folder up to the root, over an existing file.
  ASSERT_EQ(fs.Rename("Mixed.Case", "mixed.case"), 0);
  ASSERT_EQ(fs.Rename("readme.txt", "Docs/readme moved.txt"), 0);
  ASSERT_EQ(fs.Rename("Docs/Sub Folder", "Moved Sub"), 0);
  EXPECT_EQ(fs.Rename("Docs", "Docs/inside"), -EINVAL);
  EXPECT_EQ(fs.Rename("Moved Sub", "PLAIN.TXT"), -ENOTDIR);
  ASSERT_EQ(Put(fs, "old.txt", "old contents"), 0);
  ASSERT_EQ(Put(fs, "new.txt", "new"), 0);
  ASSERT_EQ(fs.Rename("new.txt", "OLD.TXT"), 0);
  // A file removed while open keeps its bytes for the handle; the volume is clean meanwhile.
  const std::string temp = Pattern(100000, 6);
  ASSERT_EQ(Put(fs, "temp.bin", temp), 0);
  ASSERT_EQ(fs.OpenFile("temp.bin", false, false, &h), 0);
  ASSERT_EQ(fs.Remove("temp.bin"), 0);
  FatEntryInfo info;
  EXPECT_EQ(fs.Stat("temp.bin", &info), -ENOENT);
  v.ExpectClean();
  std::vector<char> back(temp.size());
  std::size_t done = 0;
  ASSERT_EQ(fs.Read(h, 0, back.data(), back.size(), &done), 0);
  EXPECT_EQ(std::string(back.data(), done), temp);
  const auto holding = fs.Space().freeClusters;
  ASSERT_EQ(fs.Close(h), 0);
  EXPECT_GT(fs.Space().freeClusters, holding);
  // Folders: not empty, then empty.
  EXPECT_EQ(fs.RemoveFolder("Docs"), -ENOTEMPTY);
  EXPECT_EQ(fs.Remove("Docs"), -EISDIR);
  ASSERT_EQ(fs.MakeFolder("Empty"), 0);
  ASSERT_EQ(fs.RemoveFolder("empty"), 0);

  const std::string trunc = Pattern(50000, 5).substr(0, 7000) + std::string(13000, '\0');
  const std::string sparse = "ab" + std::string(100000 - 2, '\0') + "X";
  const std::vector<Named> expected = {
      {"PLAIN.TXT", "plain"},
      {"A long file name.text", Pattern(5000, 2)},
      {"中文文件名.txt", "中文内容"},
      {"mixed.case", Pattern(70000, 3)},
      {"a+b;c.tar.gz", "odd"},
      {"Docs/readme moved.txt", "hello"},
      {"Moved Sub/deep.bin", Pattern(9000, 4)},
      {"big.bin", big},
      {"sparse.bin", sparse},
      {"trunc.bin", trunc},
      {"OLD.TXT", "new"},
  };
  // Lookup ignores case and knows the short names.
  ASSERT_EQ(fs.Stat("A LONG FILE NAME.TEXT", &info), 0);
  EXPECT_EQ(info.name, "A long file name.text");
  EXPECT_EQ(info.size, 5000u);
  ASSERT_EQ(fs.Stat("ALONGF~1.TEX", &info), 0);
  EXPECT_EQ(info.name, "A long file name.text");
  ASSERT_EQ(fs.Stat("docs", &info), 0);
  EXPECT_TRUE(info.folder);
  EXPECT_EQ(Names(fs, ""), (std::vector<std::string>{"A long file name.text", "Docs", "Moved Sub", "OLD.TXT",
                                                     "PLAIN.TXT", "a+b;c.tar.gz", "big.bin", "mixed.case",
                                                     "sparse.bin", "trunc.bin", "中文文件名.txt"}));
  v.ExpectClean();

  // mtools sees the same tree: long names, the Windows short names, sizes and bytes.
  const std::string listing = v.Mtools({"mdir", "-/", "-a", "::/"});
  for (const std::string line :
       {"ALONGF~1 TEX      5000", "PLAIN    TXT         5", "MIXED~1  CAS     70000",
        "A_B_CT~1 GZ          3", "OLD      TXT         3", "README~1 TXT         5", "DEEP     BIN      9000",
        "MOVEDS~1     <DIR>", "TRUNC    BIN     20000"})
    EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  EXPECT_NE(listing.find("中文文件名.txt"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("temp.bin"), std::string::npos) << listing;
  for (const auto& f : expected) EXPECT_EQ(v.Mtools({"mtype", "::/" + f.path}), f.bytes) << f.path;
  // The large file is one run of clusters.
  const std::string fat = v.Mtools({"mshowfat", "::/big.bin"});
  EXPECT_EQ(std::count(fat.begin(), fat.end(), '<'), 1) << fat;

  // A fresh open reads it all back, sizes from the entries.
  FatFileSystem& again = v.Open();
  for (const auto& f : expected) EXPECT_EQ(Get(again, f.path), f.bytes) << f.path;
  ASSERT_EQ(again.Stat("big.bin", &info), 0);
  EXPECT_EQ(info.size, big.size());

  // And the other way: what mtools writes, the engine reads.
  const std::string from = Pattern(123457, 7);
  v.Close();
  v.Mtools({"mmd", "::/MtoolsDir"});
  v.Mtools({"mcopy", v.HostFile("x", from).string(), "::/MtoolsDir/Written by mcopy.dat"});
  v.Mtools({"mcopy", v.HostFile("y", "短").string(), "::/MtoolsDir/汉字.txt"});
  v.Mtools({"mcopy", v.HostFile("z", "lower").string(), "::/lower.txt"});
  FatFileSystem& third = v.Open();
  EXPECT_EQ(Get(third, "mtoolsdir/written BY MCOPY.dat"), from);
  EXPECT_EQ(Get(third, "MtoolsDir/汉字.txt"), "短");
  EXPECT_EQ(Names(third, "MtoolsDir"), (std::vector<std::string>{"Written by mcopy.dat", "汉字.txt"}));
  ASSERT_EQ(third.Stat("LOWER.TXT", &info), 0);
  EXPECT_EQ(info.name, "lower.txt");
  v.ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FatEngine,
    ::testing::Values(Layout{"Fat12", 12, 512, 8 * kMiB, 0, 8 * kMiB, 3 * kMiB},
                      Layout{"Fat16InPartition", 16, 512, 40 * kMiB, kMiB, 32 * kMiB, 5 * kMiB},
                      Layout{"Fat32", 32, 512, 64 * kMiB, 0, 64 * kMiB, 5 * kMiB},
                      Layout{"Fat16Sector4K", 16, 4096, 32 * kMiB, 0, 32 * kMiB, 5 * kMiB},
                      Layout{"Fat32Sector4K", 32, 4096, 300 * kMiB, 0, 300 * kMiB, 5 * kMiB}),
    [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

const Layout kSmallFat12{"Fat12", 12, 512, 2 * kMiB, 0, 2 * kMiB, 0};

// A full volume refuses the write that does not fit and stays consistent; the file keeps what
// it had.
TEST(FatEngineLimits, DiskFullLeavesVolumeClean) {
  Volume v(kSmallFat12);
  FatFileSystem& fs = v.Open();
  std::uint64_t h = 0;
  ASSERT_EQ(fs.OpenFile("fill.bin", true, true, &h), 0);
  const std::string chunk = Pattern(64 * 1024, 8);
  std::string written;
  int e = 0;
  while ((e = fs.Write(h, written.size(), chunk.data(), chunk.size())) == 0) written += chunk;
  EXPECT_EQ(e, -ENOSPC);
  EXPECT_GT(written.size(), kMiB);
  // A write past the end that needs more than is left fails whole as well.
  EXPECT_EQ(fs.Write(h, written.size() + 4 * kMiB, "x", 1), -ENOSPC);
  ASSERT_EQ(fs.Close(h), 0);
  EXPECT_EQ(fs.MakeFolder("more"), fs.Space().freeClusters ? 0 : -ENOSPC);
  v.ExpectClean();
  EXPECT_EQ(v.Mtools({"mtype", "::/fill.bin"}), written);
  ASSERT_EQ(fs.Remove("fill.bin"), 0);
  EXPECT_EQ(Put(fs, "after.bin", chunk), 0);
  // Every free cluster now holds old bytes: a gap and a grown file still read as zeros.
  ASSERT_EQ(fs.OpenFile("gap.bin", true, true, &h), 0);
  ASSERT_EQ(fs.Write(h, 0, "ab", 2), 0);
  ASSERT_EQ(fs.Write(h, 300000, "Z", 1), 0);
  ASSERT_EQ(fs.Close(h), 0);
  ASSERT_EQ(Put(fs, "grown.bin", "cd"), 0);
  ASSERT_EQ(fs.Resize("grown.bin", 200000), 0);
  v.ExpectClean();
  EXPECT_EQ(v.Mtools({"mtype", "::/gap.bin"}), "ab" + std::string(300000 - 2, '\0') + "Z");
  EXPECT_EQ(v.Mtools({"mtype", "::/grown.bin"}), "cd" + std::string(200000 - 2, '\0'));
}

// The fixed root of FAT12 cannot grow; a folder can.
TEST(FatEngineLimits, Fat12RootFull) {
  Volume v(kSmallFat12, {"-r", "16"});
  FatFileSystem& fs = v.Open();
  ASSERT_EQ(Put(fs, "R.TXT", "keep"), 0);
  int e = 0, made = 0;
  for (; made < 100 && (e = Put(fs, "long file name " + std::to_string(made) + ".txt", "x")) == 0; ++made) {
  }
  EXPECT_EQ(e, -ENOSPC);
  EXPECT_GT(made, 2);
  EXPECT_LT(made, 16);
  ASSERT_EQ(fs.Remove("long file name 0.txt"), 0);
  ASSERT_EQ(fs.MakeFolder("D"), 0);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(Put(fs, "D/another long name " + std::to_string(i), "y"), 0) << i;
  EXPECT_EQ(Names(fs, "D").size(), 60u);
  for (int i = 0; i < 16 && (e = Put(fs, "F" + std::to_string(i) + ".TXT", "f")) == 0; ++i) {
  }
  EXPECT_EQ(e, -ENOSPC);
  // Replacing R.TXT by a name that needs long entries finds no room: nothing changes.
  EXPECT_EQ(fs.Rename("D/another long name 0", "r.txt"), -ENOSPC);
  EXPECT_EQ(Get(fs, "R.TXT"), "keep");
  EXPECT_EQ(Get(fs, "D/another long name 0"), "y");
  // A plain name fits where the replaced one was.
  ASSERT_EQ(fs.Rename("D/another long name 1", "R.TXT"), 0);
  EXPECT_EQ(Get(fs, "R.TXT"), "y");
  v.ExpectClean();
  const std::string listing = v.Mtools({"mdir", "-/", "-a", "::/D"});
  EXPECT_NE(listing.find("another long name 59"), std::string::npos) << listing;
  // Four numbered short names, then Windows's hashed form ("AN" + four hex digits + "~N").
  EXPECT_NE(listing.find("ANOTHE~4"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("ANOTHE~5"), std::string::npos) << listing;
}

// Bytes after a folder's end mark are not entries; a name put there keeps the end after it.
TEST(FatEngineLimits, EndMarkFollowsNewEntries) {
  Volume v(kSmallFat12);
  const auto boot = v.Boot();
  const std::uint64_t root =
      (boot.reservedSectors + static_cast<std::uint64_t>(boot.fatCount) * boot.fatSectors) * boot.bytesPerSector;
  std::string stale(32, '\0');
  std::memcpy(stale.data(), "STALE   BIN", 11);
  v.Poke(root + 96, stale);  // entry 3, after the end mark in entry 0
  FatFileSystem& fs = v.Open();
  EXPECT_EQ(Names(fs, ""), std::vector<std::string>{});
  ASSERT_EQ(Put(fs, "a long name.txt", "x"), 0);  // two long entries and the short one: 0..2
  EXPECT_EQ(Names(fs, ""), (std::vector<std::string>{"a long name.txt"}));
  v.ExpectClean();
  EXPECT_EQ(v.Mtools({"mdir", "-b", "::/"}), "::/a long name.txt\n");
}

TEST(FatEngineLimits, SizesNamesAndTimes) {
  Volume v(kSmallFat12);
  FatFileSystem& fs = v.Open();
  std::uint64_t h = 0;
  const auto free = fs.Space().freeClusters;
  ASSERT_EQ(fs.OpenFile("f", true, true, &h), 0);
  EXPECT_EQ(fs.Write(h, 0xFFFFFFFFull, "x", 1), -EFBIG);
  EXPECT_EQ(fs.ResizeOpen(h, 1ull << 32), -EFBIG);
  EXPECT_EQ(fs.Space().freeClusters, free);
  ASSERT_EQ(fs.Close(h), 0);
  EXPECT_EQ(fs.OpenFile("f", true, true, &h), -EEXIST);
  EXPECT_EQ(fs.OpenFile("", false, false, &h), -EISDIR);
  EXPECT_EQ(Put(fs, std::string(256, 'n'), "x"), -ENAMETOOLONG);
  EXPECT_EQ(Put(fs, std::string(255, 'n'), "x"), 0);
  for (const char* bad : {"a*b", "a?b", "a:b", "a<b", "a|b", "a\"b"}) EXPECT_EQ(Put(fs, bad, "x"), -EINVAL) << bad;
  // Times: modification to two seconds, access to the day.
  const std::int64_t when = 1700000001;  // an odd second
  ASSERT_EQ(fs.SetTimes("f", when, when), 0);
  FatEntryInfo info;
  ASSERT_EQ(fs.Stat("f", &info), 0);
  EXPECT_EQ(info.modified, when - 1);
  EXPECT_LE(info.accessed, when);
  EXPECT_GT(info.accessed, when - 86400);
  EXPECT_GT(info.created, 0);
  ASSERT_EQ(fs.SetAttributes("f", platform::disk::kFatHidden | platform::disk::kFatReadOnly), 0);
  ASSERT_EQ(fs.Stat("f", &info), 0);
  EXPECT_EQ(info.attributes & 0x3F, platform::disk::kFatHidden | platform::disk::kFatReadOnly);
  v.ExpectClean();
}

TEST(FatEngineLimits, ReadOnlyRefusesChanges) {
  Volume v(kSmallFat12);
  ASSERT_EQ(Put(v.Open(), "keep.txt", "kept"), 0);
  ASSERT_EQ(v.Fs().Flush(), 0);
  FatFileSystem& fs = v.Open(true);
  std::uint64_t h = 0;
  EXPECT_EQ(fs.OpenFile("new.txt", true, false, &h), -EROFS);
  EXPECT_EQ(fs.MakeFolder("d"), -EROFS);
  EXPECT_EQ(fs.Remove("keep.txt"), -EROFS);
  EXPECT_EQ(fs.Rename("keep.txt", "k.txt"), -EROFS);
  EXPECT_EQ(fs.Resize("keep.txt", 0), -EROFS);
  EXPECT_EQ(fs.SetAttributes("keep.txt", 0), -EROFS);
  EXPECT_EQ(fs.SetTimes("keep.txt", 0, 0), -EROFS);
  ASSERT_EQ(fs.OpenFile("keep.txt", false, false, &h), 0);
  EXPECT_EQ(fs.Write(h, 0, "x", 1), -EROFS);
  EXPECT_EQ(fs.ResizeOpen(h, 0), -EROFS);
  EXPECT_EQ(fs.Close(h), 0);
  EXPECT_EQ(Get(fs, "keep.txt"), "kept");
}

// Read system calls this thread has made so far (a folder read again shows here).
std::uint64_t ReadCalls() {
  std::ifstream in("/proc/thread-self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "syscr:") return value;
  return 0;
}

std::string Numbered(const char* stem, int i, const char* ext) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %05d.%s", stem, i, ext);
  return text;
}

// One folder of 10 000 names made, renamed, partly removed and read again: each change finds
// the folder as it stands without reading it again (the read calls stay flat), and mtools and
// fsck.fat see exactly the names the engine holds.
TEST(FatEngineLimits, TenThousandNamesInOneFolder) {
  constexpr int kNames = 10000;
  const Layout l{"Fat32", 32, 512, 128 * kMiB, 0, 128 * kMiB, 0};
  Volume v(l);
  FatFileSystem& fs = v.Open();
  ASSERT_EQ(fs.MakeFolder("System32"), 0);
  const std::uint64_t readsBefore = ReadCalls();
  for (int i = 0; i < kNames; ++i) {
    // Long names that share their first characters, and plain short ones.
    const std::string name = i % 10 == 0 ? "F" + std::to_string(i) + ".DLL" : Numbered("driver file", i, "sys");
    ASSERT_EQ(Put(fs, "System32/" + name, std::to_string(i)), 0) << name;
  }
  FatEntryInfo info;
  for (int i = 1; i < kNames; i += 97) {
    if (i % 10 == 0) continue;
    ASSERT_EQ(fs.Stat("system32/" + Numbered("DRIVER FILE", i, "SYS"), &info), 0) << i;
    EXPECT_EQ(info.size, std::to_string(i).size());
  }
  // Renamed in place (odd ones to a new name, every tenth by case alone), then every third gone.
  for (int i = 0; i < kNames; ++i) {
    if (i % 10 == 0) {
      ASSERT_EQ(fs.Rename("System32/F" + std::to_string(i) + ".DLL", "System32/f" + std::to_string(i) + ".dll"), 0);
    } else if (i % 2) {
      ASSERT_EQ(fs.Rename("System32/" + Numbered("driver file", i, "sys"), "System32/" + Numbered("renamed", i, "bin")),
                0);
    }
  }
  auto nameOf = [](int i) {
    return i % 10 == 0 ? "f" + std::to_string(i) + ".dll"
                       : i % 2 ? Numbered("renamed", i, "bin") : Numbered("driver file", i, "sys");
  };
  for (int i = 0; i < kNames; i += 3) ASSERT_EQ(fs.Remove("System32/" + nameOf(i)), 0) << i;
  // New names fill the holes the removed ones left.
  for (int i = 0; i < kNames; i += 9) ASSERT_EQ(Put(fs, "System32/" + Numbered("late", i, "txt"), "late"), 0);
  const std::uint64_t reads = ReadCalls() - readsBefore;
  EXPECT_LT(reads, 100u) << "the folder was read again";

  std::vector<std::string> want;
  for (int i = 0; i < kNames; ++i) {
    if (i % 3) want.push_back(nameOf(i));
    if (i % 9 == 0) want.push_back(Numbered("late", i, "txt"));
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(fs, "System32"), want);
  v.ExpectClean();
  // Read again from the volume: by a fresh open, and by mtools.
  EXPECT_EQ(Names(v.Open(), "System32"), want);
  v.Close();
  const std::string listing = v.Mtools({"mdir", "-/", "-b", "::/System32"});
  std::vector<std::string> seen;
  for (std::size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1)
    seen.push_back(listing.substr(at + std::string("::/System32/").size(), end - at - std::string("::/System32/").size()));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, want);
  EXPECT_EQ(v.Mtools({"mtype", "::/System32/" + Numbered("renamed", 9997, "bin")}), "9997");
}

// Small files written one after another lie together: each begins where the last allocation
// ended (the next-free hint), also after a writer that sized its file large first and cut it
// down at the end, and after a fresh open of the volume (FSInfo keeps the hint).
TEST(FatEngineLimits, SmallFilesLieTogether) {
  const Layout l{"Fat32", 32, 512, 256 * kMiB, 0, 256 * kMiB, 0};
  Volume v(l);
  FatFileSystem& fs = v.Open();
  ASSERT_EQ(Put(fs, "first.txt", Pattern(1000, 1)), 0);
  ASSERT_EQ(Put(fs, "hole.txt", Pattern(1000, 1)), 0);
  for (const char* name : {"one.txt", "two.txt"}) {
    std::uint64_t h = 0;
    ASSERT_EQ(fs.OpenFile(name, true, true, &h), 0);
    ASSERT_EQ(fs.ResizeOpen(h, 111 * 512), 0);  // room made for more than came
    ASSERT_EQ(fs.Write(h, 0, Pattern(1000, 2).data(), 1000), 0);
    ASSERT_EQ(fs.ResizeOpen(h, 1000), 0);
    ASSERT_EQ(fs.Close(h), 0);
  }
  ASSERT_EQ(Put(fs, "three.txt", Pattern(1000, 3)), 0);
  ASSERT_EQ(fs.Remove("hole.txt"), 0);
  v.ExpectClean();
  FatFileSystem& again = v.Open();
  ASSERT_EQ(Put(again, "four.txt", Pattern(3000, 4)), 0);  // not into the hole before it
  v.ExpectClean();
  v.Close();
  const std::string fat =
      v.Mtools({"mshowfat", "::/first.txt", "::/one.txt", "::/two.txt", "::/three.txt", "::/four.txt"});
  EXPECT_EQ(fat, "::/first.txt <3-4>\n::/one.txt <7-8>\n::/two.txt <9-10>\n::/three.txt <11-12>\n::/four.txt <13-18>\n")
      << fat;
}

// A read in two halves (where the bytes lie, then the bytes): the runs are where mtools finds the
// file's clusters, in a file system that starts 1 MiB into its image, cut at the file's end.
TEST(FatEngineLimits, MapReadGivesWhereTheBytesLieInTheSource) {
  const Layout l{"Fat16InPartition", 16, 512, 40 * kMiB, kMiB, 32 * kMiB, 0};
  Volume v(l);
  FatFileSystem& fs = v.Open();
  const std::size_t cluster = fs.Space().clusterBytes;
  // a.bin in two stretches: three clusters, then (after b.bin's one) three more.
  const std::string bytes = Pattern(6 * cluster - 10, 7);
  ASSERT_EQ(Put(fs, "a.bin", bytes.substr(0, 3 * cluster)), 0);
  ASSERT_EQ(Put(fs, "b.bin", Pattern(10, 8)), 0);
  std::uint64_t h = 0;
  ASSERT_EQ(fs.OpenFile("a.bin", false, false, &h), 0);
  ASSERT_EQ(fs.Write(h, 3 * cluster, bytes.data() + 3 * cluster, bytes.size() - 3 * cluster), 0);
  ASSERT_EQ(fs.Flush(), 0);

  // Where the file's bytes lie by mtools' reading of the FAT, one entry per byte of the file.
  const std::string fat = v.Mtools({"mshowfat", "::/a.bin"});
  std::vector<std::uint64_t> place;
  const auto boot = v.Boot();
  const std::uint64_t data = l.offset + boot.DataStartSector() * boot.bytesPerSector;
  for (std::size_t at = fat.find('<'); at != std::string::npos; at = fat.find('<', at + 1)) {
    unsigned long first = 0, last = 0;
    const int n = std::sscanf(fat.c_str() + at, "<%lu-%lu>", &first, &last);
    ASSERT_GE(n, 1) << fat;
    for (unsigned long c = first; c <= (n == 2 ? last : first); ++c)
      for (std::size_t b = 0; b < cluster; ++b) place.push_back(data + (c - 2) * cluster + b);
  }
  ASSERT_EQ(place.size(), 6 * cluster) << fat;
  ASSERT_NE(place[3 * cluster], place[3 * cluster - 1] + 1) << "a.bin is not in two stretches: " << fat;

  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t size;
    std::size_t runs;  // expected count
    std::size_t bytes;
  };
  const Case cases[] = {
      {"whole file", 0, bytes.size(), 2, bytes.size()},
      {"across the break", cluster + 100, 3 * cluster, 2, 3 * cluster},
      {"within one stretch", 3 * cluster + 1, 50, 1, 50},
      {"past the end is cut", 5 * cluster, 4 * cluster, 1, bytes.size() - 5 * cluster},
      {"at the end", bytes.size(), 10, 0, 0},
      {"beyond the end", bytes.size() + cluster, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<platform::disk::FatRun> runs{{1, 1}};
    ASSERT_EQ(fs.MapRead(h, c.offset, c.size, &runs), 0);
    EXPECT_EQ(runs.size(), c.runs);
    std::size_t total = 0;
    for (const auto& run : runs) {
      EXPECT_EQ(run.at, place[c.offset + total]);
      total += run.bytes;
    }
    ASSERT_EQ(total, c.bytes);
    std::string got(total, '\0');
    ASSERT_EQ(fs.ReadRuns(runs, got.data()), 0);
    EXPECT_TRUE(got == bytes.substr(c.offset < bytes.size() ? c.offset : 0, total));
  }
  std::vector<platform::disk::FatRun> runs;
  EXPECT_EQ(fs.MapRead(h + 100, 0, 10, &runs), -EINVAL);
  EXPECT_TRUE(runs.empty());
  ASSERT_EQ(fs.Close(h), 0);
  v.ExpectClean();
}

// A broken volume gives -EIO: never a hang, a crash, or a write outside its range.
TEST(FatEngineLimits, CorruptVolumesGiveEio) {
  const Layout l{"Fat16", 16, 512, 40 * kMiB, kMiB, 32 * kMiB, 0};
  const std::string file = Pattern(20000, 9);
  for (int which = 0; which < 5; ++which) {
    SCOPED_TRACE(which);
    Volume v(l);
    const auto boot = v.Boot();
    v.Mtools({"mmd", "::/DIR"});
    v.Mtools({"mcopy", v.HostFile("f", file).string(), "::/DIR/FILE.BIN"});
    v.Mtools({"mcopy", v.HostFile("g", file).string(), "::/ROOT.BIN"});
    const std::uint64_t fat = static_cast<std::uint64_t>(boot.reservedSectors) * boot.bytesPerSector;
    const std::uint64_t root = fat + static_cast<std::uint64_t>(boot.fatCount) * boot.fatSectors * boot.bytesPerSector;
    // The root's entries: DIR then ROOT.BIN (mtools puts them in order, no long names).
    const std::string entries = ReadFileRange(v.Image(), l.offset + root, 64);
    const std::uint16_t rootFile = platform::GetLe16(reinterpret_cast<const unsigned char*>(entries.data()) + 32 + 26);
    std::string two(2, '\0');
    switch (which) {
      case 0:  // the file's second cluster points back to its first
        platform::PutLe16(reinterpret_cast<unsigned char*>(two.data()), rootFile);
        v.Poke(fat + (rootFile + 1) * 2ull, two);
        break;
      case 1:  // a link past the last cluster
        platform::PutLe16(reinterpret_cast<unsigned char*>(two.data()), 0xFFF0);
        v.Poke(fat + (rootFile + 1) * 2ull, two);
        break;
      case 2:  // the folder's entry names a cluster outside the volume
        platform::PutLe16(reinterpret_cast<unsigned char*>(two.data()), 0xFFF0);
        v.Poke(root + 26, two);
        break;
      case 3:  // a size the chain cannot hold
        v.Poke(root + 32 + 28, std::string("\x00\x00\x10\x00", 4));
        break;
      case 4:  // a FAT too small for the clusters
        platform::PutLe16(reinterpret_cast<unsigned char*>(two.data()), 1);
        v.Poke(22, two);
        break;
    }
    if (which == 4) {
      EXPECT_EQ(v.OpenError(), -EIO);
      continue;
    }
    FatFileSystem& fs = v.Open();
    std::uint64_t h = 0;
    if (which == 2) {
      std::vector<FatEntryInfo> list;
      EXPECT_EQ(fs.List("DIR", &list), -EIO);
      EXPECT_EQ(fs.OpenFile("DIR/FILE.BIN", false, false, &h), -EIO);
      EXPECT_EQ(fs.RemoveFolder("DIR"), -EIO);
      EXPECT_EQ(fs.Rename("DIR", "D2"), -EIO);
    } else {
      EXPECT_EQ(fs.OpenFile("ROOT.BIN", false, false, &h), -EIO);
      if (which != 3) {
        EXPECT_EQ(fs.Remove("ROOT.BIN"), -EIO);
      }
      EXPECT_EQ(fs.Resize("ROOT.BIN", 1), -EIO);
    }
    // The rest of the volume still works.
    EXPECT_EQ(Put(fs, "NEW.TXT", "fine"), 0);
    EXPECT_EQ(Get(fs, "NEW.TXT"), "fine");
    EXPECT_EQ(fs.Flush(), 0);
  }
}

// A range that runs past the end of its source is refused: a volume never writes past the end of
// an image, whatever range it is given (the image would grow).
TEST(FatEngineLimits, ARangePastTheEndOfTheSourceIsRefused) {
  const Layout l{"Fat16", 16, 512, 17 * kMiB, kMiB, 16 * kMiB, 0};
  Volume v(l);
  std::filesystem::resize_file(v.Image(), 8 * kMiB);  // the stick is smaller than its table says
  const int fd = ::open(v.Image().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Row {
    std::uint64_t offset, length;
    int error;
  } rows[] = {{kMiB, 16 * kMiB, -ERANGE}, {kMiB, 7 * kMiB + 1, -ERANGE}, {9 * kMiB, 512 * 4, -ERANGE},
              {~0ull - 4096, 8192, -ERANGE}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.offset) + "+" + std::to_string(row.length));
    int error = 0;
    auto fs = FatFileSystem::Open(fd, row.offset, row.length, false, &error);
    EXPECT_FALSE(fs);
    EXPECT_EQ(error, row.error);
    if (fs) {
      Put(*fs, "BIG.BIN", Pattern(6 * kMiB, 1));
      fs->Flush();
    }
  }
  ::close(fd);
  EXPECT_EQ(std::filesystem::file_size(v.Image()), 8 * kMiB);
}

// A stick cut short or deleted while its volume is served: every write the range no longer holds
// fails at once as a lost device (-ENXIO), nothing is written, and the image never grows back.
TEST(FatEngineLimits, AnImageCutOrDeletedMidSessionFailsTheWriteAndNeverGrows) {
  struct Case {
    const char* what;
    bool deleted;
  } cases[] = {{"cut short", false}, {"deleted", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Layout l{"Fat16", 16, 512, 17 * kMiB, kMiB, 16 * kMiB, 0};
    Volume v(l);
    FatFileSystem& fs = v.Open();
    ASSERT_EQ(Put(fs, "FIRST.BIN", Pattern(2 * kMiB, 1)), 0);
    std::uint64_t h = 0;
    ASSERT_EQ(fs.OpenFile("SECOND.BIN", true, false, &h), 0);
    const std::string piece = Pattern(256 * 1024, 2);
    ASSERT_EQ(fs.Write(h, 0, piece.data(), piece.size()), 0);
    ASSERT_EQ(fs.Flush(), 0);
    // The cut leaves the boot sector, the FATs and the root folder, not the files' clusters.
    const std::uint64_t cut = 2 * kMiB;
    if (c.deleted)
      std::filesystem::remove(v.Image());
    else
      std::filesystem::resize_file(v.Image(), cut);
    EXPECT_EQ(fs.Write(h, piece.size(), piece.data(), piece.size()), -ENXIO);
    EXPECT_EQ(fs.Write(h, 0, piece.data(), piece.size()), -ENXIO);  // in place, past the cut too
    EXPECT_EQ(Put(fs, "THIRD.BIN", Pattern(kMiB, 3)), -ENXIO);
    if (c.deleted) {
      EXPECT_EQ(fs.Flush(), -ENXIO);  // not even the FAT has a place to go
      EXPECT_FALSE(std::filesystem::exists(v.Image()));
    } else {
      EXPECT_EQ(std::filesystem::file_size(v.Image()), cut);
    }
    fs.Close(h);
    fs.Flush();
    v.Close();
    if (!c.deleted) {
      EXPECT_EQ(std::filesystem::file_size(v.Image()), cut);
    }
  }
}

}  // namespace
}  // namespace sandpiper::test
