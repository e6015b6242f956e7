/*
 * Checks processor facts read from the fixture PC's sysfs topology, cpufreq files and
 * proc/cpuinfo. Covered are packages with name, family, frequencies and cores, the
 * GetLogicalProcessorInformation entries built from them, and the CPU list parser.
 * ProcessorMachine builds the four-CPU machine afresh for each test. Tests remove topology or
 * cpufreq files to walk down the fallbacks one at a time.
 */
#include "platform/sysinfo/Processor.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/core/Errors.h"
#include "tests/fixtures/HostFixture.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::HostFixture;
using sandpiper::test::TempMachine;

namespace {

class ProcessorMachine : public ::testing::Test {
 protected:
  ProcessorMachine() : machine_(HostFixture::HostIni()), host_(machine_) { host_.BuildPebblePc(); }

  // Uses the two-call protocol. A null buffer reports the needed byte length with
  // ERROR_INSUFFICIENT_BUFFER, then a buffer of that many entries is filled and the length must
  // come back as exactly those entries.
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> Entries() {
    DWORD length = 0;
    EXPECT_FALSE(GetLogicalProcessorInformation(nullptr, &length));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> entries(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    EXPECT_TRUE(GetLogicalProcessorInformation(entries.data(), &length));
    EXPECT_EQ(length, entries.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    return entries;
  }

  TempMachine machine_;
  HostFixture host_;
};

TEST_F(ProcessorMachine, PackagesFromTopologyCpuinfoAndCpufreq) {
  auto packages = sysinfo::ReadProcessorPackages();
  ASSERT_EQ(packages.size(), 1u);
  const auto& p = packages[0];
  EXPECT_EQ(p.name, L"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  EXPECT_EQ(p.vendor, L"GenuineIntel");
  EXPECT_EQ(p.family, 6u);
  EXPECT_EQ(p.model, 158u);
  EXPECT_EQ(p.stepping, 10u);
  EXPECT_EQ(p.nominalMHz, 3200u) << "the base frequency, not the highest";
  EXPECT_EQ(p.currentMHz, 2900u);
  EXPECT_EQ(p.cores, 2u);
  EXPECT_EQ(p.logical, (std::vector<unsigned>{0, 1, 2, 3}));

  host_.Remove("sys/devices/system/cpu/cpu0/cpufreq/base_frequency");
  // Without base_frequency the nominal figure comes from another cpufreq file, giving 4600.
  // Without the whole cpufreq directory, both nominal and current fall back to cpuinfo's MHz,
  // rounded to 3192.
  EXPECT_EQ(sysinfo::ReadProcessorPackages()[0].nominalMHz, 4600u);
  host_.Remove("sys/devices/system/cpu/cpu0/cpufreq");
  EXPECT_EQ(sysinfo::ReadProcessorPackages()[0].nominalMHz, 3192u) << "cpuinfo's figure, rounded";
  EXPECT_EQ(sysinfo::ReadProcessorPackages()[0].currentMHz, 3192u);
}

TEST_F(ProcessorMachine, LogicalProcessorInformationCountsCoresCachesPackagesAndNodes) {
  int cores = 0, caches = 0, packages = 0, nodes = 0;
  std::vector<ULONG_PTR> coreMasks;
  for (const auto& e : Entries()) {
    switch (e.Relationship) {
      case RelationProcessorCore:
        ++cores;
        coreMasks.push_back(e.ProcessorMask);
        // A flag of 1 marks a core shared by more than one logical processor.
        EXPECT_EQ(e.ProcessorCore.Flags, 1) << "two threads per core";
        break;
      case RelationCache:
        ++caches;
        if (e.Cache.Level == 3) {
          EXPECT_EQ(e.ProcessorMask, 0xFu);
          EXPECT_EQ(e.Cache.Size, 12288u * 1024);
          EXPECT_EQ(e.Cache.Associativity, 16);
          EXPECT_EQ(e.Cache.LineSize, 64);
          EXPECT_EQ(e.Cache.Type, CacheUnified);
        }
        break;
      case RelationProcessorPackage:
        ++packages;
        EXPECT_EQ(e.ProcessorMask, 0xFu);
        break;
      case RelationNumaNode:
        ++nodes;
        EXPECT_EQ(e.NumaNode.NodeNumber, 0u);
        break;
    }
  }
  EXPECT_EQ(cores, 2);
  // Each core's mask has one bit per logical processor: 0x5 is cpu0 and cpu2, and 0xA is cpu1 and
  // cpu3. Siblings are therefore not numbered next to each other.
  EXPECT_EQ(coreMasks, (std::vector<ULONG_PTR>{0x5, 0xA})) << "core 0 runs cpu0 and cpu2";
  EXPECT_EQ(caches, 7) << "L1 data, L1 code and L2 per core, one shared L3";
  EXPECT_EQ(packages, 1);
  EXPECT_EQ(nodes, 1);

  DWORD small = sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
  SYSTEM_LOGICAL_PROCESSOR_INFORMATION one{};
  EXPECT_FALSE(GetLogicalProcessorInformation(&one, &small));
  // A one-entry buffer fails and reports the full size: 2 cores + 7 caches + 1 package + 1 node =
  // 11 entries.
  EXPECT_EQ(small, 11 * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
}

TEST_F(ProcessorMachine, WithoutTopologyCpuinfoTellsPackagesAndCores) {
  // Removing every topology directory leaves proc/cpuinfo as the only source for placing logical
  // processors on cores.
  for (int cpu = 0; cpu < 4; ++cpu) host_.Remove("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology");
  auto logical = sysinfo::ReadLogicalProcessors();
  ASSERT_EQ(logical.size(), 4u);
  EXPECT_EQ(logical[2].core, 0u);
  EXPECT_EQ(logical[3].core, 1u);
  EXPECT_EQ(sysinfo::ReadProcessorPackages()[0].cores, 2u);

  // Neither: each logical processor is a core of package 0.
  std::string cpuinfo;
  // This cpuinfo has only processor and model name lines, so nothing groups processors into cores
  // and each of the four counts as its own core.
  for (int cpu = 0; cpu < 4; ++cpu) cpuinfo += "processor\t: " + std::to_string(cpu) + "\nmodel name\t: X\n\n";
  host_.Write("proc/cpuinfo", cpuinfo);
  EXPECT_EQ(sysinfo::ReadProcessorPackages()[0].cores, 4u);
}

TEST(CpuList, RangesAndLists) {
  EXPECT_EQ(sysinfo::ParseCpuList("0-3\n"), (std::vector<unsigned>{0, 1, 2, 3}));
  EXPECT_EQ(sysinfo::ParseCpuList("0,2-3,8"), (std::vector<unsigned>{0, 2, 3, 8}));
  EXPECT_EQ(sysinfo::ParseCpuList("5"), (std::vector<unsigned>{5}));
  EXPECT_TRUE(sysinfo::ParseCpuList("").empty());
  // A reversed range or non-numeric text gives an empty list rather than a partial one.
  EXPECT_TRUE(sysinfo::ParseCpuList("3-1").empty());
  EXPECT_TRUE(sysinfo::ParseCpuList("a-b").empty());
  // A range of absurd size is rejected whole instead of being expanded.
  EXPECT_TRUE(sysinfo::ParseCpuList("0-99999999").empty()) << "no endless list from a damaged file";
}

}  // namespace
