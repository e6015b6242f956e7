/*
 * Tests CWmiHardwareInfo: Init connects with retries, and then nine readers each fill a caller's
 * record or append to a caller's list from WMI rows. The fixture builds a TempMachine from the
 * host ini plus a C: drive section, lets HostFixture fill in the hardware, and routes waits to a
 * FakeClock so the retry delays can be read back. The tests check the retry schedule, that readers
 * do nothing before a successful Init, the values read from the fixture machine, the chassis
 * mapping, and which rows the list readers keep or drop. The last test runs every reader on the
 * real host and replays each query it recorded.
 */
#include "RUV/WmiHardwareInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Com.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/HostFixture.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::FakeClock;
using sandpiper::test::HostFixture;
using sandpiper::test::TempMachine;

namespace {

class HardwareInfo : public ::testing::Test {
 protected:
  // Members are built in declaration order: machine_ before host_, which is given machine_, and
  // clock_ before scoped_, which is given clock_; reordering the declarations would hand them
  // unbuilt objects.
  HardwareInfo()
      : machine_(HostFixture::HostIni() +
                 "[drive.C]\nLabel=System\nFileSystem=NTFS\nTotalBytes=512105787392\nFreeBytes=1000\n"),
        host_(machine_),
        scoped_(clock_) {
    // Adds the hardware whose values ReadersFillTheRecordsFromTheMachine checks.
    host_.BuildPebblePc();
  }

  wmi::ScopedScript script_;
  TempMachine machine_;
  HostFixture host_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  ScopedClock scoped_;
};

TEST_F(HardwareInfo, InitGivesUpAfterElevenAttemptsOnTheClock) {
  // Twenty failures are scripted, more than Init will try, so every attempt fails.
  wmi::ScriptResults(wmi::Step::ConnectServer, std::vector<HRESULT>(20, WBEM_E_TRANSPORT_FAILURE));
  CWmiHardwareInfo info;
  EXPECT_FALSE(info.Init());
  // Init tries eleven times and sleeps 100 times the attempt number after each failure but the
  // last: 100 up to 1000, 5500 in total.
  EXPECT_EQ(wmi::Calls(wmi::Step::ConnectServer), 11);
  EXPECT_EQ(clock_->Sleeps(), (std::vector<std::uint64_t>{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
  EXPECT_FALSE(com::IsInitialized()) << "every failed attempt gave COM back";

  // Outputs start with sentinels, to show that the readers leave them untouched after a failed
  // Init.
  BaseBoardInfo board{L"keep", L"keep"};
  std::vector<std::uint64_t> memory{1};
  EXPECT_FALSE(info.GetBaseBoard(board));
  EXPECT_FALSE(info.GetPhysicalMemory(memory));
  EXPECT_EQ(board.Manufacturer, L"keep");
  EXPECT_EQ(memory, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(wmi::Queries().empty()) << "no reader runs a query before Init succeeded";
}

TEST_F(HardwareInfo, InitSucceedsAfterFailuresAndOnlyOnce) {
  // Three failures, then success on the fourth attempt after sleeps of 100, 200 and 300.
  wmi::ScriptResults(wmi::Step::ConnectServer, {WBEM_E_FAILED, WBEM_E_FAILED, WBEM_E_FAILED});
  CWmiHardwareInfo info;
  EXPECT_TRUE(info.Init());
  EXPECT_EQ(clock_->Sleeps(), (std::vector<std::uint64_t>{100, 200, 300}));
  // A second Init after success does not connect again, so the count stays at 4.
  EXPECT_TRUE(info.Init());
  EXPECT_EQ(wmi::Calls(wmi::Step::ConnectServer), 4);
}

// The hardware window's nine readers, in its order, over the fixture machine.
TEST_F(HardwareInfo, ReadersFillTheRecordsFromTheMachine) {
  CWmiHardwareInfo info;
  ASSERT_TRUE(info.Init());
  // With no failure scripted, Init connects on its first attempt and never sleeps.
  EXPECT_TRUE(clock_->Sleeps().empty());

  BaseBoardInfo board;
  ASSERT_TRUE(info.GetBaseBoard(board));
  EXPECT_EQ(board.Manufacturer, L"Pebble Boards Ltd.");
  EXPECT_EQ(board.Product, L"PB-Z390");

  ComputerSystemInfo system;
  ASSERT_TRUE(info.GetComputerSystem(system));
  EXPECT_EQ(system.Manufacturer, L"Pebble Computers");
  EXPECT_EQ(system.Model, L"Pebble Book 14");
  EXPECT_EQ(system.ChassisKind, L"笔记本") << "chassis type 10 is a notebook";

  BiosInfo bios;
  ASSERT_TRUE(info.GetBios(bios));
  EXPECT_EQ(bios.SMBIOSBIOSVersion, L"F.21");
  // The release date comes back as a 19-character date and time.
  EXPECT_EQ(bios.ReleaseDate, L"2019-05-17 00:00:00");

  ProcessorInfo cpu;
  ASSERT_TRUE(info.GetProcessor(cpu));
  EXPECT_EQ(cpu.Name, L"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  EXPECT_EQ(cpu.MaxClockSpeed, 3200u);
  EXPECT_EQ(cpu.NumberOfCores, 2u);

  std::vector<std::uint64_t> memory;
  ASSERT_TRUE(info.GetPhysicalMemory(memory));
  // Two modules, 8 GiB and 32 GiB, one entry each, in bytes.
  EXPECT_EQ(memory, (std::vector<std::uint64_t>{8ull << 30, 32ull << 30}));

  OperatingSystemInfo os;
  ASSERT_TRUE(info.GetOperatingSystem(os));
  EXPECT_EQ(os.Caption, L"Microsoft Windows 10 Pro");
  EXPECT_EQ(os.BuildNumber, L"19045");
  EXPECT_EQ(os.OSArchitecture, L"64 位");

  std::vector<VideoControllerInfo> video;
  ASSERT_TRUE(info.GetVideoControllers(video));
  ASSERT_EQ(video.size(), 2u) << "only devices on PCI";
  EXPECT_EQ(video[0].Name, L"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]");
  EXPECT_EQ(video[0].AdapterRAM, 256ull << 20);
  // 0xFFF00000 is 4293918720 bytes, because the 32-bit value is read as unsigned rather than
  // sign-extended.
  EXPECT_EQ(video[1].AdapterRAM, 0xFFF00000ull) << "4 GB less 1 MB, not a negative number";

  std::vector<NetworkAdapterInfo> net;
  ASSERT_TRUE(info.GetNetworkAdapters(net));
  ASSERT_EQ(net.size(), 1u) << "the USB and the virtual adapter are not on PCI";
  EXPECT_EQ(net[0].NetConnectionID, L"eth0");
  EXPECT_EQ(net[0].MACAddress, L"04:D4:C4:AA:BB:CC");
  EXPECT_EQ(net[0].Speed, 1000000000ull);

  std::vector<LogicalDiskInfo> disks;
  ASSERT_TRUE(info.GetLogicalDisks(disks));
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].Name, L"C:");
  EXPECT_EQ(disks[0].VolumeName, L"System");
  // The size comes from TotalBytes in the drive.C section added in the fixture.
  EXPECT_EQ(disks[0].Size, 512105787392ull);
  EXPECT_EQ(disks[0].FileSystem, L"NTFS");

  // Lists append to what the caller holds.
  ASSERT_TRUE(info.GetPhysicalMemory(memory));
  EXPECT_EQ(memory.size(), 4u);
}

// Builds a Win32_SystemEnclosure row whose ChassisTypes holds the given values.
wmi::Row chassis(const std::vector<std::uint16_t>& types) {
  wmi::Row r;
  r.SetUInt16Array(L"ChassisTypes", types);
  return r;
}

TEST_F(HardwareInfo, ChassisTable) {
  struct Case {
    std::vector<std::uint16_t> types;
    const wchar_t* kind;
  };
  // Each recognised value overwrites the kind, so the last recognised one wins: {3, 10} ends on
  // 10, a notebook, and {10, 3} ends on 3, a desktop. 8, 9, 10 and 14 map to the notebook text and
  // 3 to 7 to the desktop text; any other value, and an empty list, leave the caller's text.
  const Case cases[] = {
      {{3, 10}, L"笔记本"},       {{10, 3}, L"台式电脑"},  {{1, 2}, L"caller's"},  {{}, L"caller's"},
      {{8}, L"笔记本"},           {{9}, L"笔记本"},        {{14}, L"笔记本"},      {{3}, L"台式电脑"},
      {{4}, L"台式电脑"},         {{5}, L"台式电脑"},      {{6}, L"台式电脑"},     {{7}, L"台式电脑"},
      {{8, 1, 99}, L"笔记本"},    {{11, 12, 13}, L"caller's"},
  };
  CWmiHardwareInfo info;
  ASSERT_TRUE(info.Init());
  for (const auto& c : cases) {
    wmi::ScriptRows(L"Win32_SystemEnclosure", {chassis(c.types)});
    // ChassisKind starts as "caller's", so a list that maps to nothing can be seen to leave it
    // alone.
    ComputerSystemInfo system{L"", L"", L"caller's"};
    EXPECT_TRUE(info.GetComputerSystem(system));
    EXPECT_EQ(system.ChassisKind, c.kind) << c.types.size();
  }

  // The enclosure query runs even when the computer-system query gives no row; the result is
  // that of the first query alone.
  wmi::ScriptRows(L"Win32_ComputerSystem", {});
  wmi::ScriptRows(L"Win32_SystemEnclosure", {chassis({7})});
  ComputerSystemInfo system{L"m", L"n", L""};
  EXPECT_FALSE(info.GetComputerSystem(system));
  // The enclosure row {7} still sets the desktop kind, while Manufacturer keeps its old value.
  EXPECT_EQ(system.ChassisKind, L"台式电脑");
  EXPECT_EQ(system.Manufacturer, L"m");
}

TEST_F(HardwareInfo, RowRulesOfTheListReaders) {
  CWmiHardwareInfo info;
  ASSERT_TRUE(info.Init());

  // Builds a disk row with DriveType 3; a nullopt text becomes a NULL property.
  auto disk = [](std::optional<std::wstring> volume, std::optional<std::wstring> fs) {
    wmi::Row r;
    r.SetText(L"Name", std::wstring(L"C:")).SetText(L"VolumeName", volume).SetText(L"FileSystem", fs);
    r.SetUInt32(L"DriveType", 3);
    return r;
  };
  wmi::Row nullVolume = disk(std::nullopt, L"NTFS");
  wmi::Row textSize = disk(L"Data", L"NTFS");
  // The size text "  +500107862016 bytes" is parsed by skipping the leading spaces and the plus
  // sign and stopping at the first non-digit, which gives 500107862016.
  textSize.SetText(L"Size", std::wstring(L"  +500107862016 bytes"));
  wmi::Row noDigits = disk(L"Empty", L"FAT32");
  noDigits.SetText(L"Size", std::wstring(L"unknown"));
  wmi::Row numberSize = disk(L"Big", L"NTFS");
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI8;
  v.ullVal = 1ull << 42;
  numberSize.Set(L"Size", v, CIM_UINT64);
  wmi::Row overflow = disk(L"Huge", L"NTFS");
  // Twenty digits exceed the largest 64-bit value, 18446744073709551615, so the size becomes 0.
  overflow.SetText(L"Size", std::wstring(L"99999999999999999999"));
  wmi::Row noFs = disk(L"X", std::nullopt);
  // Of these six rows, nullVolume and noFs are dropped; the other four keep their order.
  wmi::ScriptRows(L"Win32_LogicalDisk", {nullVolume, textSize, noDigits, numberSize, overflow, noFs});
  std::vector<LogicalDiskInfo> disks;
  ASSERT_TRUE(info.GetLogicalDisks(disks));
  ASSERT_EQ(disks.size(), 4u) << "rows without a volume name or file system are left out";
  EXPECT_EQ(disks[0].VolumeName, L"Data");
  EXPECT_EQ(disks[0].Size, 500107862016ull);
  EXPECT_EQ(disks[1].Size, 0u) << "a size without digits is 0 and the row stays";
  EXPECT_EQ(disks[2].Size, 1ull << 42);
  EXPECT_EQ(disks[3].Size, 0u) << "out of range";

  wmi::Row unreadable;
  unreadable.SetNull(L"Capacity", CIM_UINT64);
  wmi::Row capacity;
  capacity.SetUInt64(L"Capacity", 4ull << 30);
  // Rows with a NULL Capacity are skipped, so only the readable module's 4 GiB is appended.
  wmi::ScriptRows(L"Win32_PhysicalMemory", {unreadable, capacity, unreadable});
  std::vector<std::uint64_t> memory;
  ASSERT_TRUE(info.GetPhysicalMemory(memory));
  EXPECT_EQ(memory, std::vector<std::uint64_t>{4ull << 30});
  // With only unreadable rows the reader returns false and appends nothing, so memory still holds
  // the earlier 4 GiB.
  wmi::ScriptRows(L"Win32_PhysicalMemory", {unreadable});
  EXPECT_FALSE(info.GetPhysicalMemory(memory)) << "no readable module";
  EXPECT_EQ(memory.size(), 1u);

  // AdapterRAM is stored in the given variant type but always declared CIM_UINT32; every row has a
  // PCI device ID, so only the name decides whether it is kept.
  auto video = [](std::optional<std::wstring> name, VARTYPE vt, long long value) {
    wmi::Row r;
    r.SetText(L"Name", name).SetText(L"PNPDeviceID", std::wstring(L"PCI\\VEN_1002&DEV_73BF"));
    VARIANT ram;
    VariantInit(&ram);
    ram.vt = vt;
    if (vt == VT_I4) ram.lVal = static_cast<LONG>(value);
    if (vt == VT_UI8) ram.ullVal = static_cast<ULONGLONG>(value);
    if (vt == VT_BSTR) ram.bstrVal = SysAllocString(std::to_wstring(value).c_str());
    r.Set(L"AdapterRAM", ram, CIM_UINT32);
    VariantClear(&ram);
    return r;
  };
  // VT_I4 0xFFF00000 reads as 4293918720; VT_UI8 keeps 17179869184 (16 GiB), which is beyond 32
  // bits; the text "2147483648" is parsed; VT_NULL gives 0; the row without a name is dropped.
  wmi::ScriptRows(L"Win32_VideoController",
                  {video(L"a", VT_I4, static_cast<LONG>(0xFFF00000u)), video(L"b", VT_UI8, 17179869184ll),
                   video(L"c", VT_BSTR, 2147483648ll), video(L"d", VT_NULL, 0), video(std::nullopt, VT_I4, 1)});
  std::vector<VideoControllerInfo> controllers;
  ASSERT_TRUE(info.GetVideoControllers(controllers));
  ASSERT_EQ(controllers.size(), 4u) << "a controller without a name is left out";
  EXPECT_EQ(controllers[0].AdapterRAM, 4293918720ull);
  EXPECT_EQ(controllers[1].AdapterRAM, 17179869184ull);
  EXPECT_EQ(controllers[2].AdapterRAM, 2147483648ull);
  EXPECT_EQ(controllers[3].AdapterRAM, 0u);

  wmi::Row adapter;
  adapter.SetText(L"NetConnectionID", std::wstring(L"以太网"))
      .SetText(L"MACAddress", std::wstring(L"00:11:22:33:44:55"))
      .SetText(L"PNPDeviceID", std::wstring(L"PCI\\VEN_8086"));
  // noMac is a copy of adapter with a NULL MACAddress, and the reader drops it.
  wmi::Row noMac = adapter;
  noMac.SetText(L"MACAddress", std::nullopt);
  wmi::ScriptRows(L"Win32_NetworkAdapter", {adapter, noMac});
  std::vector<NetworkAdapterInfo> adapters;
  ASSERT_TRUE(info.GetNetworkAdapters(adapters));
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].NetConnectionID, L"以太网");
  EXPECT_EQ(adapters[0].Speed, 0u) << "a NULL speed is 0";
}

TEST_F(HardwareInfo, SingleRowReadersKeepWhatTheyCannotRead) {
  CWmiHardwareInfo info;
  ASSERT_TRUE(info.Init());
  wmi::Row board;
  board.SetText(L"Manufacturer", std::wstring(L"Maker")).SetText(L"Product", std::nullopt);
  wmi::ScriptRows(L"Win32_BaseBoard", {board});
  // The row's Product is NULL, so Product keeps its old value while Manufacturer is overwritten.
  BaseBoardInfo b{L"old", L"old product"};
  EXPECT_TRUE(info.GetBaseBoard(b));
  EXPECT_EQ(b.Manufacturer, L"Maker");
  EXPECT_EQ(b.Product, L"old product");

  wmi::Row bios;
  bios.SetText(L"SMBIOSBIOSVersion", std::wstring(L"1.0")).SetText(L"ReleaseDate", std::wstring(L"2019"));
  wmi::ScriptRows(L"Win32_BIOS", {bios});
  // ReleaseDate starts non-empty, to show that the too-short "2019" overwrites it with an empty
  // text.
  BiosInfo b2{L"", L"old"};
  EXPECT_TRUE(info.GetBios(b2));
  EXPECT_EQ(b2.ReleaseDate, L"") << "a date too short for its pieces is empty";

  // An empty result makes the reader return false and leaves every field as it was.
  wmi::ScriptRows(L"Win32_OperatingSystem", {});
  OperatingSystemInfo os{L"c", L"b", L"a"};
  EXPECT_FALSE(info.GetOperatingSystem(os)) << "no row";
  EXPECT_EQ(os.Caption, L"c");

  // Only the next query fails; the record keeps all its values.
  wmi::ScriptResults(wmi::Step::ExecQuery, {WBEM_E_FAILED});
  ProcessorInfo cpu{L"n", 1, 2};
  EXPECT_FALSE(info.GetProcessor(cpu)) << "the query failed";
  EXPECT_EQ(cpu.Name, L"n");
  EXPECT_EQ(cpu.MaxClockSpeed, 1u);
}

}  // namespace

// The hardware window's run over this very host (no fixture tree): every query is one WMI
// accepts and the readers that every machine can answer do answer.
TEST(HardwareInfoOnThisHost, EveryReaderRunsItsQuery) {
  // No rows or results are scripted here; every reader asks this host's own WMI service.
  wmi::ScopedScript script;
  TempMachine machine;
  CWmiHardwareInfo info;
  ASSERT_TRUE(info.Init());

  BaseBoardInfo board;
  ComputerSystemInfo system;
  BiosInfo bios;
  ProcessorInfo cpu;
  std::vector<std::uint64_t> memory;
  OperatingSystemInfo os;
  std::vector<VideoControllerInfo> video;
  std::vector<NetworkAdapterInfo> net;
  std::vector<LogicalDiskInfo> disks;
  // Board, system, BIOS, video, network and disk data may be missing on some machines, so only
  // their queries are checked, not their results.
  info.GetBaseBoard(board);
  info.GetComputerSystem(system);
  info.GetBios(bios);
  EXPECT_TRUE(info.GetProcessor(cpu));
  EXPECT_TRUE(info.GetPhysicalMemory(memory));
  EXPECT_TRUE(info.GetOperatingSystem(os));
  info.GetVideoControllers(video);
  info.GetNetworkAdapters(net);
  info.GetLogicalDisks(disks);

  EXPECT_FALSE(cpu.Name.empty());
  EXPECT_GT(cpu.NumberOfCores, 0u);
  ASSERT_FALSE(memory.empty());
  EXPECT_GT(memory[0], 0u);
  EXPECT_FALSE(os.Caption.empty());
  // A date is either empty or the full 19-character form.
  EXPECT_TRUE(bios.ReleaseDate.empty() || bios.ReleaseDate.size() == 19) << bios.ReleaseDate.size();
  EXPECT_EQ(wmi::Queries().size(), 10u) << "nine readers, two queries for the computer system";

  // Each stored query text, run again by hand, gives an enumerator.
  CWmiClient client;
  ASSERT_TRUE(client.Connect());
  for (const auto& query : wmi::Queries()) {
    // Queries() holds what reached the service, backslashes already doubled: undo that first.
    std::wstring stored;
    // Each pair of backslashes is collapsed to one by keeping the first and skipping the second;
    // two before % become one again, which ExecQuery doubles once more on the way out.
    for (std::size_t i = 0; i < query.size(); ++i) {
      stored.push_back(query[i]);
      if (query[i] == L'\\' && i + 1 < query.size() && query[i + 1] == L'\\') ++i;
    }
    EXPECT_TRUE(client.ExecQuery(stored)) << std::string(stored.begin(), stored.end());
  }
}
