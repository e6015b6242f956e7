// The partition boot records on volumes made by the real formatters, checked with tools we did
// not write: fsck.fat and mtools for FAT, the ntfs-3g tools for NTFS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/bootrecord/BootRecordTestSupport.h"
#include "tests/bootrecord/PbrVariants.h"
#include "tests/fixtures/RunTool.h"

using bootrecord_test::ImageFile;
using pbr_test::Family;
using pbr_test::Variant;
using pbr_test::Variants;
using sandpiper::test::RunTool;

namespace {

constexpr std::uint64_t kVolumeSize = 64ull << 20;
constexpr std::uint32_t kHidden = 2048;
constexpr std::uint16_t kHeads = 255;
const std::string kFileText = "hello from the root folder\n";

class PbrTools : public ::testing::Test {
 protected:
  void SetUp() override {
    set_sector_size(512);
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    dir_ = std::filesystem::temp_directory_path() / ("sandpiper-pbr-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "hello.txt";
    std::ofstream(file_) << kFileText;
  }
  void TearDown() override {
    set_sector_size(512);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_, file_;
};

std::string run(const std::vector<std::string>& argv, int* rc) { return RunTool(argv, {}, rc); }

// fsck.fat -n found nothing to report: only its version line and the summary line.
std::vector<std::string> fsckComplaints(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l.rfind("fsck.fat ", 0) != 0 && l.find(" files, ") == std::string::npos) lines.push_back(l);
  return lines;
}

int fatBits(const Variant& v) {
  std::string n = v.name;
  if (n == "fat12") return 12;
  return v.family == Family::Fat32 ? 32 : 16;
}

}  // namespace

TEST_F(PbrTools, FatVolumesStayCleanAndShowTheirFields) {
  for (const Variant& v : Variants()) {
    if (v.family == Family::Ntfs) continue;
    for (int keep : {0, 1}) {
      SCOPED_TRACE(std::string(v.name) + (keep ? " keeping the label" : " with NO NAME"));
      const int bits = fatBits(v);
      ImageFile img(kVolumeSize, "vol.img");
      const std::string path = img.Path().string();
      int rc = -1;
      // A removable-style volume: drive 0, no hidden sectors, a small geometry. Kept, the label
      // must stay the formatter's; written, it must become "NO NAME    ". fsck.fat wants the
      // boot sector's label to agree with the root folder's, so the volume that is to get
      // "NO NAME    " has no label in its root folder and a stale one in its boot sector.
      std::vector<std::string> mkfs = {"mkfs.fat", "-F", std::to_string(bits), "-D", "0", "-h", "0", "-g", "16/32"};
      if (keep) mkfs.insert(mkfs.end(), {"-n", "SANDLBL"});
      mkfs.push_back(path);
      run(mkfs, &rc);
      ASSERT_EQ(rc, 0);
      run({"mcopy", "-i", path, file_.string(), "::HELLO.TXT"}, &rc);
      ASSERT_EQ(rc, 0);
      if (!keep) {
        img.Write(v.label, {'S', 'T', 'A', 'L', 'E', ' ', ' ', ' ', ' ', ' ', ' '});
        if (bits == 32) img.Write(6 * 512 + v.label, {'S', 'T', 'A', 'L', 'E', ' ', ' ', ' ', ' ', ' ', ' '});
        EXPECT_FALSE(fsckComplaints(run({"fsck.fat", "-n", path}, &rc)).empty()) << "the stale label went unnoticed";
      }

      BootRecordHandle fp{img.Open(), 0};
      EXPECT_EQ(has_fat12_type(fp), bits == 12 ? 1 : 0);
      EXPECT_EQ(has_fat16_type(fp), bits == 16 ? 1 : 0);
      EXPECT_EQ(has_fat32_type(&fp), bits == 32 ? 1 : 0);
      // What the disk layer does, plus the hidden-sector and head patches; FAT32 twice, for the
      // primary boot record and for its backup six sectors on.
      for (std::uint64_t area : bits == 32 ? std::vector<std::uint64_t>{0, 6 * 512} : std::vector<std::uint64_t>{0}) {
        BootRecordHandle h{fp.handle, area};
        ASSERT_EQ(v.write(h, keep), 1);
        ASSERT_EQ(bits == 32 ? set_fat32_drive_number(h) : set_fat16_drive_number(h), 1);
        ASSERT_EQ(set_pbr_hidden_sectors(h, kHidden), 1);
        ASSERT_EQ(set_pbr_heads(h, kHeads), 1);
        EXPECT_EQ(v.matches(h), 1);
      }

      std::string fsck = run({"fsck.fat", "-n", path}, &rc);
      EXPECT_EQ(rc, 0) << fsck;
      EXPECT_EQ(fsckComplaints(fsck), std::vector<std::string>{}) << fsck;
      if (bits == 32) {
        EXPECT_EQ(img.Read(0, 512), img.Read(6 * 512, 512)) << "backup boot sector differs";
      }

      std::string info = run({"minfo", "-i", path, "::"}, &rc);
      EXPECT_EQ(rc, 0) << info;
      EXPECT_NE(info.find("physical drive id: 0x80"), std::string::npos) << info;
      EXPECT_NE(info.find("hidden sectors: 2048"), std::string::npos) << info;
      EXPECT_NE(info.find("heads: 255"), std::string::npos) << info;
      EXPECT_NE(info.find(keep ? "disk label=\"SANDLBL    \"" : "disk label=\"NO NAME    \""), std::string::npos)
          << info;
      EXPECT_NE(info.find(std::string(v.name) == "fat16_freeldr" ? "banner:\"FrLdr1.0\"" : "banner:\"MSWIN4.1\""),
                std::string::npos)
          << info;
      EXPECT_EQ(run({"mtype", "-i", path, "::HELLO.TXT"}, &rc), kFileText);
    }
  }
}

// The label field written over (keep_label 0) on volumes with and without a label in their root
// folder: without one the field says "NO NAME    "; with one it repeats that label, so fsck.fat
// finds the two in agreement. FAT32 also in the backup boot record.
TEST_F(PbrTools, WrittenLabelFieldAgreesWithTheRootFolder) {
  for (const Variant& v : Variants()) {
    if (v.family == Family::Ntfs) continue;
    for (const std::string label : {"", "SANDLBL", "A B"}) {
      SCOPED_TRACE(std::string(v.name) + " label \"" + label + "\"");
      const int bits = fatBits(v);
      ImageFile img(kVolumeSize, "vol.img");
      const std::string path = img.Path().string();
      int rc = -1;
      std::vector<std::string> mkfs = {"mkfs.fat", "-F", std::to_string(bits), "-h", "0"};
      if (!label.empty()) mkfs.insert(mkfs.end(), {"-n", label});
      mkfs.push_back(path);
      run(mkfs, &rc);
      ASSERT_EQ(rc, 0);
      run({"mcopy", "-i", path, file_.string(), "::HELLO.TXT"}, &rc);
      ASSERT_EQ(rc, 0);
      for (std::uint64_t area : bits == 32 ? std::vector<std::uint64_t>{0, 6 * 512} : std::vector<std::uint64_t>{0}) {
        BootRecordHandle h{img.Open(), area};
        ASSERT_EQ(v.write(h, 0), 1);
      }
      std::string padded = label.empty() ? "NO NAME" : label;
      padded.resize(11, ' ');
      const std::vector<std::uint8_t> field = img.Read(v.label, 11);
      EXPECT_EQ(std::string(field.begin(), field.end()), padded);
      if (bits == 32) {
        EXPECT_EQ(img.Read(0, 512), img.Read(6 * 512, 512)) << "backup boot sector differs";
      }
      std::string fsck = run({"fsck.fat", "-n", path}, &rc);
      EXPECT_EQ(rc, 0) << fsck;
      EXPECT_EQ(fsckComplaints(fsck), std::vector<std::string>{}) << fsck;
      EXPECT_EQ(run({"mtype", "-i", path, "::HELLO.TXT"}, &rc), kFileText);
    }
  }
}

TEST_F(PbrTools, Fat32BackupLeftBehindIsWhatFsckReports) {
  // The check above can fail: writing only the primary boot record leaves the backup different.
  ImageFile img(kVolumeSize, "vol.img");
  const std::string path = img.Path().string();
  int rc = -1;
  run({"mkfs.fat", "-F", "32", "-n", "SANDLBL", path}, &rc);
  ASSERT_EQ(rc, 0);
  BootRecordHandle fp{img.Open(), 0};
  ASSERT_EQ(write_fat32_pbr(&fp, 0), 1);
  std::string fsck = run({"fsck.fat", "-n", path}, &rc);
  EXPECT_NE(fsck.find("differences between boot sector and its backup"), std::string::npos) << fsck;
  EXPECT_NE(fsckComplaints(fsck), std::vector<std::string>{});
}

TEST_F(PbrTools, NtfsVolumeStillWorks) {
  ImageFile img(kVolumeSize, "ntfs.img");
  const std::string path = img.Path().string();
  int rc = -1;
  run({"mkntfs", "-Q", "-F", "-q", "-L", "SANDNTFS", "-p", "0", "-H", "16", "-S", "32", path}, &rc);
  ASSERT_EQ(rc, 0);
  run({"ntfscp", path, file_.string(), "HELLO.TXT"}, &rc);
  ASSERT_EQ(rc, 0);
  std::string infoBefore = run({"ntfsinfo", "-m", path}, &rc);
  ASSERT_EQ(rc, 0);
  auto bpbBefore = img.Read(0x0B, 0x54 - 0x0B);

  BootRecordHandle fp{img.Open(), 0};
  ASSERT_EQ(has_ntfs_oem_id(fp), 1);
  EXPECT_EQ(has_fat16_type(fp), 0);
  EXPECT_EQ(has_fat32_type(&fp), 0);
  ASSERT_EQ(write_ntfs_pbr(fp), 1);
  EXPECT_EQ(matches_ntfs_pbr(fp), 1);
  EXPECT_EQ(has_ntfs_boot_record(fp), 1);
  EXPECT_EQ(img.Read(0x0B, 0x54 - 0x0B), bpbBefore);
  ASSERT_EQ(set_pbr_hidden_sectors(fp, kHidden), 1);
  ASSERT_EQ(set_pbr_heads(fp, kHeads), 1);
  EXPECT_EQ(matches_ntfs_pbr(fp), 1);

  std::string info = run({"ntfsinfo", "-m", path}, &rc);
  EXPECT_EQ(rc, 0) << info;
  EXPECT_NE(info.find("Volume Name: SANDNTFS"), std::string::npos) << info;
  EXPECT_NE(infoBefore.find("Volume Name: SANDNTFS"), std::string::npos);
  std::string list = run({"ntfsls", path}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(list.find("HELLO.TXT"), std::string::npos) << list;
  EXPECT_EQ(run({"ntfscat", path, "HELLO.TXT"}, &rc), kFileText);
  EXPECT_EQ(rc, 0);
}
