/*
 * Checks the progress counters of MultiFileProgress and how ResourceFileInfo and ResourceMap hold,
 * copy and order their entries. The progress tests set a file count, advance with NextFile and
 * read GetTotalPercent. The expected values fit a sum that is then truncated: the shares of 100 /
 * count for the files already passed, plus the current file's share scaled by its percent. The
 * resource tests copy, move and iterate map entries and look up a key that is absent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "UI/MultiFileProgress.h"
#include "UI/ResourceFileInfo.h"

namespace {

// One row of the percent table: the file count, how far NextFile has moved, the current file's own
// percent and the total expected.
struct PercentCaseRsType {
  std::uint32_t files;
  int file_number;  // NextFile calls made
  std::uint64_t file_percent;
  std::uint64_t total;
};

}  // namespace

// Each row uses a fresh MultiFileProgress. For example, {7, 3, 33}: 100/7 is about 14.29, two
// passed files give 28.57, and 33 % of the third adds 4.71, which makes 33.28 and truncates to 33.
// Likewise {4, 1, 50} gives 12.5 and reads 12.
TEST(MultiFileProgress, PercentTable) {
  const std::vector<PercentCaseRsType> cases = {
      {4, 1, 50, 12},   {4, 1, 100, 25},  {4, 2, 0, 25},   {4, 4, 100, 100}, {3, 3, 100, 100},
      {23, 23, 100, 99},  // the double sum is 99.99999999999999
      {36, 27, 100, 74},  // 100/36 + (100/36)*26 falls just below 75
      {1, 1, 0, 0},     {1, 1, 100, 100}, {7, 3, 33, 33},
  };
  for (const auto& c : cases) {
    MultiFileProgress progress;
    progress.SetFileCount(c.files);
    for (int i = 0; i < c.file_number; ++i) progress.NextFile();
    EXPECT_EQ(progress.GetTotalPercent(c.file_percent), c.total)
        << c.files << " files, file " << c.file_number << " at " << c.file_percent << " %";
  }
}

TEST(MultiFileProgress, StartsAtZeroAndCounts) {
  MultiFileProgress progress;
  EXPECT_EQ(progress.FileCount(), 0u);
  EXPECT_EQ(progress.CurrentFile(), 0u);
  progress.SetFileCount(5);
  progress.NextFile();
  progress.NextFile();
  EXPECT_EQ(progress.FileCount(), 5u);
  EXPECT_EQ(progress.CurrentFile(), 2u);
  // The count can be set again; the file number stays.
  progress.SetFileCount(10);
  // After two NextFile calls with ten files, each share is 10, so the total is 10 for the first
  // file plus half of the second's 10, which gives 15.
  EXPECT_EQ(progress.GetTotalPercent(50), 15u);
}

TEST(ResourceFileInfo, DefaultsAndIndependentCopies) {
  ResourceFileInfo empty;
  EXPECT_TRUE(empty.key.empty());
  EXPECT_TRUE(empty.url.empty());
  EXPECT_TRUE(empty.file_name.empty());
  EXPECT_TRUE(empty.file_md5.empty());
  EXPECT_EQ(empty.file_size, 0u);

  ResourceMap map;
  ResourceFileInfo boot;
  boot.key = "boot";
  boot.url = "https://dl.example.invalid/boot.7z";
  boot.file_name = "boot.7z";
  boot.file_size = 1234;
  boot.file_md5 = "0123456789abcdef0123456789ABCDEF";
  map[boot.key] = boot;

  // Taking the entry by value must leave the stored one untouched, and later changes to the map
  // must not reach the copy.
  ResourceFileInfo copy = map.at("boot");  // as a download callback takes it
  copy.file_name = "other";
  copy.file_size = 1;
  EXPECT_EQ(map.at("boot").file_name, "boot.7z");
  EXPECT_EQ(map.at("boot").file_size, 1234u);
  map.at("boot").url = "changed";
  EXPECT_EQ(copy.url, "https://dl.example.invalid/boot.7z");

  ResourceFileInfo moved(std::move(copy));
  EXPECT_EQ(moved.file_name, "other");
  EXPECT_EQ(moved.file_md5, "0123456789abcdef0123456789ABCDEF");
}

TEST(ResourceFileInfo, MapIsInByteOrderAndMissingKeysThrow) {
  ResourceMap map;
  for (const char* key : {"boot", "RERivOD_v2.3_online", "Devices_Win10x64_db", "DaemonX86_v1.1",
                          "Devices_Win10x64_7z", "DaemonX64_v1.1"}) {
    map[key].key = key;
  }
  std::vector<std::string> order;
  for (const auto& [key, info] : map) {
    EXPECT_EQ(info.key, key);
    order.push_back(key);
  }
  // The expected order is plain byte order: upper-case letters sort before lower-case ones, so
  // "boot" comes last and "RERivOD..." comes just before it.
  const std::vector<std::string> expected = {"DaemonX64_v1.1",      "DaemonX86_v1.1",      "Devices_Win10x64_7z",
                                             "Devices_Win10x64_db", "RERivOD_v2.3_online", "boot"};
  EXPECT_EQ(order, expected);
  EXPECT_THROW(map.at("Devices_Win7x64_db"), std::out_of_range);
}
