/*
 * Checks the memory figures: GlobalMemoryStatusEx as derived from the fixture's proc/meminfo, and
 * SMBIOS memory device structures turned into modules. HostFixture produces both the meminfo text
 * and raw SMBIOS structures. Each test rewrites a file or splices bytes, then checks what the
 * parser keeps: each whole structure up to a damaged one or the end-of-table entry.
 */
#include "platform/sysinfo/Memory.h"

#include <gtest/gtest.h>

#include "platform/core/Errors.h"
#include "platform/sysinfo/Smbios.h"
#include "tests/fixtures/HostFixture.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::HostFixture;
using sandpiper::test::TempMachine;

namespace {

TEST(MemoryStatus, FiguresFromMeminfo) {
  TempMachine machine(HostFixture::HostIni());
  HostFixture host(machine);
  host.BuildPebblePc();
  MEMORYSTATUSEX s{};
  s.dwLength = sizeof s;
  ASSERT_TRUE(GlobalMemoryStatusEx(&s));
  EXPECT_EQ(s.ullTotalPhys, 16318396ull * 1024);
  EXPECT_EQ(s.ullAvailPhys, 8159198ull * 1024);
  // The load is the used share of the total: (16318396 - 8159198) / 16318396 = 50%.
  EXPECT_EQ(s.dwMemoryLoad, 50u);
  // The page file figures add the fixture's second pair of figures to the physical ones: 2097148
  // kB to the total and 1048574 kB to the available.
  EXPECT_EQ(s.ullTotalPageFile, (16318396ull + 2097148ull) * 1024);
  EXPECT_EQ(s.ullAvailPageFile, (8159198ull + 1048574ull) * 1024);
  EXPECT_EQ(s.ullTotalVirtual, 0x7FFFFFFE0000ull);

  // Older kernels have no MemAvailable: free, buffers and cache count.
  host.Write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 250 kB\n");
  ASSERT_TRUE(GlobalMemoryStatusEx(&s));
  // Available is 100 + 50 + 250 = 400 kB, so the load is (1000 - 400) / 1000 = 60%. With no other
  // lines the page file total is MemTotal alone.
  EXPECT_EQ(s.ullAvailPhys, 400ull * 1024);
  EXPECT_EQ(s.dwMemoryLoad, 60u);
  EXPECT_EQ(s.ullTotalPageFile, 1000ull * 1024);

  s.dwLength = 63;
  // A dwLength other than the structure's size, here 63, makes the call fail.
  EXPECT_FALSE(GlobalMemoryStatusEx(&s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  s.dwLength = sizeof s;
  host.Write("proc/meminfo", "MemFree: 100 kB\n");
  // Without a MemTotal line the figures cannot be made and the call fails.
  EXPECT_FALSE(GlobalMemoryStatusEx(&s));
}

TEST(Smbios, MemoryModuleSizes) {
  using H = HostFixture;
  struct Case {
    std::uint16_t size;
    std::uint32_t extended;
    unsigned long long bytes;  // 0: no module
  };
  const Case cases[] = {
      {8192, 0, 8192ull << 20},            // megabytes
      {0x8000 | 512, 0, 512ull << 10},     // kilobytes
      {0x7FFF, 65536, 65536ull << 20},     // the extended size, megabytes
      {0, 0, 0},                           // an empty slot
      {0xFFFF, 0, 0},                      // unknown
  };
  for (const auto& c : cases) {
    // Each table is one memory device followed by an end-of-table entry, so the parse yields two
    // structures even when the size means no module.
    auto table = sysinfo::ParseSmbiosTable(H::MemoryDevice(1, c.size, c.extended, {"DIMM", "BANK", "Maker "}, 3200) +
                                           H::EndOfTable(2));
    ASSERT_EQ(table.size(), 2u);
    auto modules = sysinfo::MemoryModulesOf(table);
    // Sizes 0 and 0xFFFF still parse as a structure but give no module.
    if (c.bytes == 0) {
      EXPECT_TRUE(modules.empty()) << c.size;
      continue;
    }
    ASSERT_EQ(modules.size(), 1u) << c.size;
    EXPECT_EQ(modules[0].capacity, c.bytes);
    EXPECT_EQ(modules[0].deviceLocator, L"DIMM");
    EXPECT_EQ(modules[0].manufacturer, L"Maker") << "trailing blanks go";
    EXPECT_EQ(modules[0].partNumber, L"") << "string number 0 is no string";
    EXPECT_EQ(modules[0].speed, 3200u);
  }
}

TEST(Smbios, DamagedTablesStopAtTheLastWholeStructure) {
  using H = HostFixture;
  const std::string one = H::MemoryDevice(1, 1024, 0, {"A"}, 0);
  const std::string two = H::MemoryDevice(2, 2048, 0, {}, 0);
  // Each structure must end in its double NUL. Cutting the second one short, or dropping its final
  // byte, leaves only the first.
  EXPECT_EQ(sysinfo::ParseSmbiosTable(one + two).size(), 2u) << "a structure without strings ends in two NULs";
  EXPECT_EQ(sysinfo::ParseSmbiosTable(one + two.substr(0, 10)).size(), 1u);
  EXPECT_EQ(sysinfo::ParseSmbiosTable(one + two.substr(0, two.size() - 1)).size(), 1u) << "unended strings";
  std::string shortLength = two;
  // Byte 1 of an SMBIOS structure is its length. A length of 2 is shorter than the four-byte
  // header, so the structure is dropped.
  shortLength[1] = 2;
  EXPECT_EQ(sysinfo::ParseSmbiosTable(one + shortLength).size(), 1u);
  EXPECT_EQ(sysinfo::ParseSmbiosTable(H::EndOfTable(1) + one).size(), 1u) << "nothing after the end of the table";
  // A memory device cut before its size field holds no module.
  auto cut = sysinfo::ParseSmbiosTable(std::string("\x11\x0a\x01\x00\0\0\0\0\0\0", 10) + std::string(2, '\0'));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_TRUE(sysinfo::MemoryModulesOf(cut).empty());
}

}  // namespace
