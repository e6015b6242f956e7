/*
 * Checks how SizeInUnits, a count of units of a given byte size, becomes a DataSize with a display
 * unit, and how that prints with a chosen number of decimals and a B, KB, MB, GB or TB suffix. The
 * automatic form moves up one 1024 step only while the whole count in the current display unit is
 * above 1024. TB is the highest step.
 */
#include "Utility/DataSize.h"

#include <gtest/gtest.h>

using Utility::DataSize;
using Utility::SizeInUnits;

// 1048577 bytes is 1024 whole KB, which is not above 1024, so it stays in KB; 1049600 is 1025 KB
// and moves to MB.
TEST(DataSize, AutoUnitTable) {
  struct Row {
    SizeInUnits size;
    std::string want;
  } rows[] = {
      {SizeInUnits(0), "0.00B"},
      {SizeInUnits(1), "1.00B"},
      {SizeInUnits(1024), "1024.00B"},
      {SizeInUnits(1025), "1.00KB"},
      {SizeInUnits(1536), "1.50KB"},
      {SizeInUnits(1048576), "1024.00KB"},
      {SizeInUnits(1048577), "1024.00KB"},
      {SizeInUnits(1049600), "1.00MB"},
      {SizeInUnits(1610612736ull), "1.50GB"},
      {SizeInUnits(1ull << 40), "1024.00GB"},
      {SizeInUnits((1ull << 40) + (1ull << 30)), "1.00TB"},
      {SizeInUnits(1ull << 50), "1024.00TB"},
      {SizeInUnits(1ull << 60), "1048576.00TB"},
      {SizeInUnits(1048576, 2048), "2.00GB"},
      {SizeInUnits(1048576, 1024), "1024.00MB"},
      {SizeInUnits(1024, 1536), "1.50MB"},
      {SizeInUnits(512, 4096), "4096.00"},  // an unlisted unit never changes and has no suffix
  };
  // The single-argument form counts bytes. The two-argument form takes the unit first, so (1024,
  // 1536) is 1536 KB, printed as 1.50MB.
  for (const Row& r : rows) EXPECT_EQ(r.size.ToAutoDataSize().ToString(2), r.want) << r.size.count;
}

TEST(DataSize, AutoKeepsCountAndUnit) {
  DataSize d = SizeInUnits(1048576, 2048).ToAutoDataSize();
  EXPECT_EQ(d.count, 2048u);
  EXPECT_EQ(d.unit, 1048576u);
  EXPECT_EQ(d.displayUnit, 1073741824u);
}

TEST(DataSize, FromGigabytes) {
  EXPECT_EQ(SizeInUnits::FromGigabytes(47).ToAutoDataSize().ToString(2), "47.00GB");
  EXPECT_EQ(SizeInUnits::FromGigabytes(1024).ToAutoDataSize().ToString(2), "1024.00GB");
  EXPECT_EQ(SizeInUnits::FromGigabytes(2048).ToAutoDataSize().ToString(2), "2.00TB");
  // Zero gigabytes still prints in GB, the unit it starts from.
  EXPECT_EQ(SizeInUnits::FromGigabytes(0).ToAutoDataSize().ToString(2), "0.00GB");
}

TEST(DataSize, Megabytes) {
  // 512 bytes is about 0.0005 MB and rounds to 0.00.
  EXPECT_EQ(SizeInUnits(512).ToMegabytes().ToString(2), "0.00MB");
  EXPECT_EQ(SizeInUnits(3 * 1048576 + 524288).ToMegabytes().ToString(2), "3.50MB");
  EXPECT_EQ(SizeInUnits(1ull << 40).ToMegabytes().ToString(0), "1048576MB");
}

TEST(DataSize, PrecisionAndWideForm) {
  DataSize d = SizeInUnits(1536).ToAutoDataSize();
  EXPECT_EQ(d.ToString(0), "2KB");
  EXPECT_EQ(d.ToString(1), "1.5KB");
  EXPECT_EQ(d.ToString(3), "1.500KB");
  EXPECT_EQ(d.ToStringW(2), L"1.50KB");
  EXPECT_EQ(SizeInUnits(1ull << 50).ToAutoDataSize().ToStringW(2), L"1024.00TB");
}

TEST(DataSize, Suffixes) {
  EXPECT_EQ(DataSize::UnitSuffix(1), "B");
  EXPECT_EQ(DataSize::UnitSuffix(1024), "KB");
  EXPECT_EQ(DataSize::UnitSuffix(1048576), "MB");
  EXPECT_EQ(DataSize::UnitSuffix(1073741824), "GB");
  EXPECT_EQ(DataSize::UnitSuffix(1099511627776ull), "TB");
  EXPECT_EQ(DataSize::UnitSuffix(1000), "");
  EXPECT_EQ(DataSize::UnitSuffix(0), "");
  // 1500 units of 1 byte, shown in an unlisted display unit of 1000, print as 1500/1000 with no
  // suffix.
  EXPECT_EQ((DataSize{1500, 1, 1000}).ToString(2), "1.50");
}
