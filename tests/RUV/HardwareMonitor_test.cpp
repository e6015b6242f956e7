// The hardware usage monitor over a fixture tree of /proc and /sys: rates from two samples on the
// fake clock, whole physical disks only, PCI and USB network adapters only, GPU usage clamped,
// temperatures from the card's sensor, and the zeros of a monitor that was never initialised.
#include "RUV/HardwareMonitor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Machine.h"
#include "platform/module/Module.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/HostFixture.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace sandpiper::test;

namespace {

void ExpectAllZero(const HardwareUsageSnapshot& s) {
  EXPECT_EQ(s.CpuUsage, 0);
  EXPECT_EQ(s.CpuClockGHz, 0);
  EXPECT_EQ(s.TotalMemory, 0u);
  EXPECT_EQ(s.UsedMemory, 0u);
  EXPECT_EQ(s.MemoryUsage, 0);
  EXPECT_EQ(s.DiskReadBytesPerSec, 0);
  EXPECT_EQ(s.DiskWriteBytesPerSec, 0);
  EXPECT_EQ(s.NetReceivedBytesPerSec, 0);
  EXPECT_EQ(s.NetSentBytesPerSec, 0);
  EXPECT_EQ(s.GpuUsage, 0);
  EXPECT_EQ(s.GpuTemperature, 0);
}

// A diskstats line: reads and writes in 512-byte sectors.
std::string DiskLine(int major, int minor, const std::string& name, std::uint64_t sectorsRead,
                     std::uint64_t sectorsWritten) {
  return std::to_string(major) + " " + std::to_string(minor) + " " + name + " 10 0 " + std::to_string(sectorsRead) +
         " 5 20 0 " + std::to_string(sectorsWritten) + " 7 0 12 19 0 0 0 0\n";
}

class Monitor : public ::testing::Test {
 protected:
  Monitor() : machine_(HostFixture::HostIni()), host_(machine_), scoped_(clock_) {
    host_.BuildPebblePc();
    // One SATA disk with a partition, a USB stick, a loop device and a device-mapper volume.
    host_.Link("../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sys/block/sda");
    host_.Write("sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/vendor", "ATA\n");
    host_.Link("../../../0:0:0:0", "sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/device");
    host_.Link("../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host1/target1:0:0/1:0:0:0/block/sdb",
               "sys/block/sdb");
    host_.Write("sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host1/target1:0:0/1:0:0:0/vendor", "USB\n");
    host_.Link("../../../1:0:0:0",
               "sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host1/target1:0:0/1:0:0:0/block/sdb/device");
    host_.Write("sys/devices/virtual/block/loop0/size", "0\n");
    host_.Link("../devices/virtual/block/loop0", "sys/block/loop0");
    host_.Write("sys/devices/virtual/block/dm-0/size", "0\n");
    host_.Link("../devices/virtual/block/dm-0", "sys/block/dm-0");
    Sample("cpu  100 0 100 700 100 0 0 0 0 0\n", 1000, 2000, 1000, 10, 1000, 500, 70000);
  }

  // /proc/stat, /proc/diskstats and the adapters' counters. The partition, loop and dm devices
  // move by the same amounts as their disks would, so counting them would show.
  void Sample(const std::string& cpuLine, std::uint64_t sdaRead, std::uint64_t sdaWritten, std::uint64_t sdbRead,
              std::uint64_t eth0Rx, std::uint64_t eth0Tx, std::uint64_t wlanRx, std::uint64_t dockerRx) {
    host_.Write("proc/stat", cpuLine + "cpu0 1 1 1 1 1 0 0 0 0 0\nintr 0\n");
    host_.Write("proc/diskstats", DiskLine(8, 0, "sda", sdaRead, sdaWritten) +
                                      DiskLine(8, 1, "sda1", sdaRead, sdaWritten) +
                                      DiskLine(8, 16, "sdb", sdbRead, 0) + DiskLine(7, 0, "loop0", sdaRead, 0) +
                                      DiskLine(253, 0, "dm-0", sdaRead, sdaWritten));
    const auto counters = [&](const std::string& name, std::uint64_t rx, std::uint64_t tx) {
      host_.Write("sys/class/net/" + name + "/statistics/rx_bytes", std::to_string(rx) + "\n");
      host_.Write("sys/class/net/" + name + "/statistics/tx_bytes", std::to_string(tx) + "\n");
    };
    counters("eth0", eth0Rx, eth0Tx);
    counters("wlan0", wlanRx, 0);
    counters("docker0", dockerRx, dockerRx);
    counters("lo", dockerRx, dockerRx);
  }

  TempMachine machine_;
  HostFixture host_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  platform::ScopedClock scoped_;
};

TEST_F(Monitor, UninitialisedGivesZeros) {
  CHardwareMonitor monitor;
  ExpectAllZero(monitor.GetSnapshot());
  ExpectAllZero(HardwareUsageSnapshot{});
}

TEST_F(Monitor, InitFailsWithoutProcessorDiskOrNetworkFigures) {
  const char* missing[] = {"proc/stat", "proc/diskstats", "sys/class/net"};
  for (const char* path : missing) {
    TempMachine m(HostFixture::HostIni());
    HostFixture host(m);
    host.BuildPebblePc();
    host.Write("proc/stat", "cpu  1 0 1 1 0 0 0 0 0 0\n");
    host.Write("proc/diskstats", "");
    host.Remove(path);
    if (std::string(path) == "sys/class/net") std::filesystem::create_directories(host.Tree() / path);  // empty
    CHardwareMonitor monitor;
    EXPECT_FALSE(monitor.Init()) << path;
    ExpectAllZero(monitor.GetSnapshot());
  }
}

TEST_F(Monitor, KeepsAdaptersOnPciOrUsbOnly) {
  EXPECT_EQ(CHardwareMonitor::ListNetworkInterfaceNames(), (std::vector<std::wstring>{L"eth0", L"wlan0"}));
}

TEST_F(Monitor, RatesFromTwoSamples) {
  CHardwareMonitor monitor;
  ASSERT_TRUE(monitor.Init());
  // Four seconds later: 600 of 1000 ticks busy (iowait counts as idle); sda read 8000 sectors
  // and wrote 4000, sdb read 2000; eth0 received 40000 and sent 8000 bytes, wlan0 received
  // 4000; the virtual adapters moved a lot.
  Sample("cpu  400 100 300 1000 200 0 0 0 0 0\n", 9000, 6000, 3000, 40010, 9000, 4500, 9990000);
  clock_->Advance(4000);
  const HardwareUsageSnapshot s = monitor.GetSnapshot();
  EXPECT_DOUBLE_EQ(s.CpuUsage, 60.0);
  EXPECT_DOUBLE_EQ(s.CpuClockGHz, 3.2);
  EXPECT_EQ(s.TotalMemory, 16318396ull * 1024);
  EXPECT_EQ(s.UsedMemory, (16318396ull - 8159198ull) * 1024);
  EXPECT_DOUBLE_EQ(s.MemoryUsage, 50.0);
  EXPECT_DOUBLE_EQ(s.DiskReadBytesPerSec, (8000.0 + 2000.0) * 512 / 4);
  EXPECT_DOUBLE_EQ(s.DiskWriteBytesPerSec, 4000.0 * 512 / 4);
  EXPECT_DOUBLE_EQ(s.NetReceivedBytesPerSec, (40000.0 + 4000.0) / 4);
  EXPECT_DOUBLE_EQ(s.NetSentBytesPerSec, 8000.0 / 4);
  EXPECT_EQ(s.GpuUsage, 0);  // no card reports how busy it is, and no vendor library
  EXPECT_EQ(s.GpuTemperature, 0);

  // Nothing moved in the next two seconds.
  clock_->Advance(2000);
  const HardwareUsageSnapshot idle = monitor.GetSnapshot();
  EXPECT_EQ(idle.CpuUsage, 0);
  EXPECT_EQ(idle.DiskReadBytesPerSec, 0);
  EXPECT_EQ(idle.NetReceivedBytesPerSec, 0);
  EXPECT_DOUBLE_EQ(idle.CpuClockGHz, 3.2);
}

TEST_F(Monitor, CountersThatStartAgainOrNoTimeGiveZeroNotNonsense) {
  CHardwareMonitor monitor;
  ASSERT_TRUE(monitor.Init());
  Sample("cpu  10 0 10 70 10 0 0 0 0 0\n", 10, 20, 10, 1, 1, 1, 1);  // smaller than before
  clock_->Advance(4000);
  HardwareUsageSnapshot s = monitor.GetSnapshot();
  EXPECT_EQ(s.CpuUsage, 0);
  EXPECT_EQ(s.DiskReadBytesPerSec, 0);
  EXPECT_EQ(s.DiskWriteBytesPerSec, 0);
  EXPECT_EQ(s.NetReceivedBytesPerSec, 0);
  EXPECT_EQ(s.NetSentBytesPerSec, 0);
  Sample("cpu  20 0 20 80 10 0 0 0 0 0\n", 100, 200, 10, 100, 100, 100, 100);
  s = monitor.GetSnapshot();  // no time passed
  EXPECT_EQ(s.DiskReadBytesPerSec, 0);
  EXPECT_EQ(s.NetReceivedBytesPerSec, 0);
  EXPECT_DOUBLE_EQ(s.CpuUsage, 100.0 * 20 / 30);  // ticks tell their own time
}

TEST_F(Monitor, AProcessorOrDiskFigureThatCannotBeReadIsZero) {
  CHardwareMonitor monitor;
  ASSERT_TRUE(monitor.Init());
  Sample("cpu  400 100 200 1000 200 0 0 0 0 0\n", 9000, 6000, 3000, 40010, 9000, 4500, 9990000);
  clock_->Advance(1000);
  EXPECT_GT(monitor.GetSnapshot().CpuUsage, 0);
  host_.Remove("proc/stat");
  host_.Remove("proc/diskstats");
  clock_->Advance(1000);
  const HardwareUsageSnapshot s = monitor.GetSnapshot();
  EXPECT_EQ(s.CpuUsage, 0);
  EXPECT_DOUBLE_EQ(s.CpuClockGHz, 3.2);
  EXPECT_EQ(s.DiskReadBytesPerSec, 0);
  EXPECT_EQ(s.DiskWriteBytesPerSec, 0);
  EXPECT_GT(s.TotalMemory, 0u);
}

TEST_F(Monitor, GpuUsageSummedAndClampedAndTheCardsTemperature) {
  const struct {
    std::vector<int> busy;  // gpu_busy_percent per card; -1: the card has none
    double usage;
  } cases[] = {{{37}, 37}, {{90, 47}, 100}, {{-1, 20}, 20}, {{0, 0}, 0}};
  for (const auto& c : cases) {
    TempMachine m(HostFixture::HostIni());
    HostFixture host(m);
    host.BuildPebblePc();
    host.Write("proc/stat", "cpu  1 0 1 1 0 0 0 0 0 0\n");
    host.Write("proc/diskstats", "");
    for (std::size_t i = 0; i < c.busy.size(); ++i) {
      const std::string device = "sys/devices/pci0000:00/0000:0" + std::to_string(3 + i) + ":00.0";
      if (c.busy[i] >= 0) host.Write(device + "/gpu_busy_percent", std::to_string(c.busy[i]) + "\n");
      host.Write(device + "/hwmon/hwmon" + std::to_string(i) + "/temp1_input", std::to_string(41000 + 1000 * i) + "\n");
      host.Link("../../../devices/pci0000:00/0000:0" + std::to_string(3 + i) + ":00.0",
                "sys/class/drm/card" + std::to_string(5 + i) + "/device");
    }
    host.Write("sys/class/drm/card5-DP-1/status", "connected\n");  // a connector, not a card
    CHardwareMonitor monitor;
    ASSERT_TRUE(monitor.Init());
    clock_->Advance(4000);
    const HardwareUsageSnapshot s = monitor.GetSnapshot();
    EXPECT_DOUBLE_EQ(s.GpuUsage, c.usage);
    EXPECT_DOUBLE_EQ(s.GpuTemperature, 41.0);  // the first card's sensor
  }
}

TEST_F(Monitor, AnImplausibleSensorIsNoTemperature) {
  host_.Write("sys/devices/pci0000:00/0000:05:00.0/hwmon/hwmon0/temp1_input", "300000\n");
  host_.Link("../../../devices/pci0000:00/0000:05:00.0", "sys/class/drm/card7/device");
  CHardwareMonitor monitor;
  ASSERT_TRUE(monitor.Init());
  EXPECT_EQ(monitor.GetSnapshot().GpuTemperature, 0);
}

TEST_F(Monitor, TheVendorLibrariesGiveTheTemperatureAndAdlTheUsage) {
  // No card reports how busy it is: ADL's activity is the usage; ADL's temperature wins over NVML's.
  const std::filesystem::path modules = platform::module::ModuleFolder();
  const struct {
    const char* label;
    bool nvml, adl;
    double usage, temperature;
  } cases[] = {
      {"NVML alone", true, false, 0, 63},
      {"ADL alone", false, true, 22, 47},
      {"both: ADL wins", true, true, 22, 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform::Machine::Set(L"modules", L"nvml.dll", c.nvml ? (modules / "nvml_standin.dll").wstring() : L"");
    platform::Machine::Set(L"modules", L"atiadlxx.dll", c.adl ? (modules / "atiadlxx_standin.dll").wstring() : L"");
    platform::Machine::Set(L"modules", L"libnvidia-ml.so.1", L"");
    platform::Machine::Set(L"modules", L"libatiadlxx.so", L"");
    machine_.WriteFile("nvml.json", R"({"devices": [63]})");
    machine_.WriteFile("adl.json", R"({"adapters": [{"vendor": 1002, "od5_activity": 22, "od5_temperature": 47000}]})");
    CHardwareMonitor monitor;
    ASSERT_TRUE(monitor.Init());
    clock_->Advance(4000);
    const HardwareUsageSnapshot s = monitor.GetSnapshot();
    EXPECT_DOUBLE_EQ(s.GpuUsage, c.usage);
    EXPECT_DOUBLE_EQ(s.GpuTemperature, c.temperature);
  }
}

TEST(AdlVendor, FromTheUdidText) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"PCI_VEN_1002&DEV_67DF&SUBSYS_E3531DA2&REV_E7", 0x1002},
      {"PCI_VEN_10DE&DEV_1B80", 0x10DE},
      {"PCI_VEN_1002", 0x1002},   // twelve characters from the match on
      {"PCI_VEN_100", 0},         // too short, and no five numbers
      {"PCI_VEN_ZZZZ&DEV", 0},
      {"0:1:1002:4:5", 1002},     // the third of five numbers
      {"0:1:1002:4", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const auto& [udid, vendor] : cases) EXPECT_EQ(ParseAdlVendorId(udid), vendor) << (udid ? udid : "null");
  EXPECT_TRUE(IsAmdVendorId(1002));
  EXPECT_TRUE(IsAmdVendorId(ParseAdlVendorId("PCI_VEN_1002&DEV_67DF")));
  EXPECT_FALSE(IsAmdVendorId(0x10DE));
}

TEST(GpuLibraries, NeitherVendorLibraryIsAvailableHere) {
  NvmlReader nvml;
  AdlReader adl;
  EXPECT_FALSE(nvml.Load());
  EXPECT_FALSE(nvml.Read());
  EXPECT_FALSE(adl.Load());
  EXPECT_FALSE(adl.Read());
}

}  // namespace

namespace {

// The host's own /proc and /sys: the monitor starts, its memory total is what free(1) reports,
// and every figure is in range. (Rates depend on what the host does meanwhile: only their signs
// are checked.)
TEST(MonitorOnThisHost, StartsAndAgreesWithFree) {
  TempMachine machine;  // no [host] root: the real host
  CHardwareMonitor monitor;
  ASSERT_TRUE(monitor.Init());
  const HardwareUsageSnapshot s = monitor.GetSnapshot();
  const std::string free = RunTool({"free", "-b"});
  const auto at = free.find("Mem:");
  ASSERT_NE(at, std::string::npos) << free;
  EXPECT_EQ(s.TotalMemory, std::stoull(free.substr(at + 4))) << free;
  EXPECT_GT(s.UsedMemory, 0u);
  EXPECT_LE(s.UsedMemory, s.TotalMemory);
  EXPECT_GE(s.CpuUsage, 0);
  EXPECT_LE(s.CpuUsage, 100);
  EXPECT_GE(s.DiskReadBytesPerSec, 0);
  EXPECT_GE(s.NetReceivedBytesPerSec, 0);
  EXPECT_GE(s.GpuUsage, 0);
  EXPECT_LE(s.GpuUsage, 100);
  for (const std::wstring& name : CHardwareMonitor::ListNetworkInterfaceNames()) EXPECT_NE(name, L"lo");
}

}  // namespace
