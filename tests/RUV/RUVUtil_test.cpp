/*
 * Tests RUVUtil's machine-level helpers against a fake machine that TempMachine describes in ini
 * text. They cover CIM date display, the catalogue-code parsers, the machine code built from the
 * CPUID signature and a disk serial, CPU and memory facts, the Apple-model check over scripted WMI
 * rows, the Arm64 check through chosen Kernel32 modules, and the UTF-8 CreateFile wrapper. The
 * MachineCode fixture installs a fixed CPUID source and forgets the cached code before and after
 * each test, so each test computes its code anew. Every expected code is checked twice: as a
 * literal, and against md5sum run on the same id text.
 */
#include "RUV/RUVUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Share/CCPUID.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Com.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/registry/Registry.h"
#include "platform/sysinfo/Wbem.h"
#include "tests/Utility/FakeStorageDevices.h"
#include "tests/fixtures/HostFixture.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::HostFixture;
using sandpiper::test::TempMachine;

namespace {

// The processor signature these tests give CPUID leaf 1: EDX BFEBFBFF, EAX 000906EA.
CpuidLeaf fixedCpuid(std::uint32_t leaf, std::uint32_t) {
  // Only leaf 1 returns data, and every other leaf reads as all zeros. Every expected id starts
  // with EDX and then EAX written as eight hex digits each, which gives the prefix
  // BFEBFBFF000906EA.
  if (leaf == 1) return {0x000906EAu, 0x00100800u, 0x7FFAFBBFu, 0xBFEBFBFFu};
  return {0, 0, 0, 0};
}

// The machine code of an id text, made by a tool we did not write.
std::wstring referenceCode(const std::string& id) {
  // Passes the id, wrapped between two fixed words, to md5sum on stdin; the first 32 characters of
  // its output are the hex digest. A short output gives a text that can never equal a real code,
  // so the comparison then fails in plain view.
  const std::string out = sandpiper::test::RunTool({"md5sum"}, "Rain" + id + "7oak");
  if (out.size() < 32) return L"md5sum failed";
  const std::wstring h = codepage::Utf8ToWideBytes(out.substr(0, 32));
  // Splits the 32 hex digits into four groups of eight joined by dashes, which gives the
  // 35-character form with dashes at 8, 17 and 26.
  return h.substr(0, 8) + L"-" + h.substr(8, 8) + L"-" + h.substr(16, 8) + L"-" + h.substr(24, 8);
}

TEST(CimDateTime, DisplayForm) {
  // The first fourteen characters are read as pieces of 4, 2, 2, 2, 2 and 2, and anything after
  // them is ignored; fewer than fourteen give an empty result, and no range is checked. In " 9 1-2
  // 3 4 5 6" the year piece " 9 1" reads as 9 and is padded to 0009, the month "-2" keeps its
  // sign, and the day " 3" becomes 03.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"20190517000000.000000+000", L"2019-05-17 00:00:00"},
      {L"20201231235958.123456-480", L"2020-12-31 23:59:58"},
      {L"20201231235958", L"2020-12-31 23:59:58"},  // fourteen characters are enough
      {L"2020123123595", L""},
      {L"2019", L""},
      {L"", L""},
      {L"2019****000000.000000+***", L"2019-00-00 00:00:00"},  // pieces without digits read as 0
      {L" 9 1-2 3 4 5 6", L"0009--2-03 04:05:06"},  // blanks and a sign, as a number is read
      {L"99999999999999999999", L"9999-99-99 99:99:99"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RUVUtil::FormatCimDateTime(in), out) << std::wstring(in).c_str();
}

TEST(CatalogueCodes, ParserTables) {
  // Each parser compares the whole text without regard to case, and a blank, a partial word or an
  // unknown word gives 0. For example "amdx64" gives 2 and "x86" gives 1, while "x64" and "amd64"
  // are unknown.
  const std::pair<const char*, int> arch[] = {{"amdx64", 2}, {"AMDX64", 2}, {"x86", 1}, {"X86", 1},
                                              {"x64", 0},    {"amd64", 0},  {"", 0},    {" x86", 0}};
  for (const auto& [t, n] : arch) EXPECT_EQ(RUVUtil::ParseArchType(t), n) << t;
  const std::pair<const char*, int> system[] = {{"win11", 3}, {"WIN10", 2}, {"Win7", 1},   {"win 10", 0},
                                                {"win10 ", 0}, {"win8", 0},  {"win1", 0},   {"", 0}};
  for (const auto& [t, n] : system) EXPECT_EQ(RUVUtil::ParseInstallSystemType(t), n) << t;
  const std::pair<const char*, int> file[] = {{"iso", 1}, {"ISO", 1}, {"esd", 2}, {"EsD", 2},
                                              {"wim", 0}, {"is", 0},  {"isos", 0}, {"", 0}};
  for (const auto& [t, n] : file) EXPECT_EQ(RUVUtil::ParseSystemFileType(t), n) << t;
}

class MachineCode : public ::testing::Test {
 protected:
  // Clearing the cache on both ends matters because GetMachineCode keeps its first result;
  // otherwise a code from one test would reach the next.
  MachineCode() : cpuid_(&fixedCpuid) { RUVUtil::detail::ForgetMachineCode(); }
  ~MachineCode() override { RUVUtil::detail::ForgetMachineCode(); }

  // Skips the cache: it builds the id text and hashes it on every call, so it follows the current
  // machine description.
  std::wstring Compute() { return RUVUtil::detail::MachineCodeOf(RUVUtil::detail::MachineIdText()); }

  cpuid::ScopedSource cpuid_;
};

TEST_F(MachineCode, GoldenFromTheSignatureAndTheSystemDiskSerial) {
  // Disk 1's serial must not appear, because the serial comes from the disk that drive C names.
  TempMachine machine("[disk.0]\nSerial=PB2024000123\n[disk.1]\nSerial=OTHER\n[drive.C]\nDisk=0\n");
  EXPECT_EQ(RUVUtil::detail::MachineIdText(), L"BFEBFBFF000906EAPB2024000123");
  const std::wstring code = RUVUtil::GetMachineCode();
  EXPECT_EQ(code, L"ee84dec8-e6ba63db-19d98fe3-0d97de6c");
  EXPECT_EQ(code, referenceCode("BFEBFBFF000906EAPB2024000123")) << "md5sum agrees";
  ASSERT_EQ(code.size(), 35u);
  EXPECT_EQ(code[8], L'-');
  EXPECT_EQ(code[17], L'-');
  EXPECT_EQ(code[26], L'-');

  // Computed once: the same text for the rest of the process, whatever changes.
  machine.WriteIni("[disk.0]\nSerial=REPLACED\n[drive.C]\nDisk=0\n");
  // The fresh computation now differs, yet the cached first result is still returned.
  EXPECT_NE(Compute(), code);
  EXPECT_EQ(RUVUtil::GetMachineCode(), code);
}

TEST_F(MachineCode, FallsBackToTheNextDiskThatAnswers) {
  // The system drive names no disk; disks 0 to 2 do not exist; disk 3 answers.
  TempMachine machine("[disk.3]\nSerial=DISK3-SERIAL\n[disk.4]\nSerial=DISK4\n");
  // Drive C names no disk, so disks are tried in increasing number; 0 to 2 are absent, so disk 3
  // supplies the serial and disk 4 is never reached.
  EXPECT_EQ(RUVUtil::detail::MachineIdText(), L"BFEBFBFF000906EADISK3-SERIAL");
  EXPECT_EQ(RUVUtil::GetMachineCode(), L"2f32a121-769b78a1-06e0b7de-76603d71");
  EXPECT_EQ(RUVUtil::GetMachineCode(), referenceCode("BFEBFBFF000906EADISK3-SERIAL"));

  // A system disk the machine does not describe counts as failed too.
  machine.WriteIni("[drive.C]\nDisk=7\n[disk.3]\nSerial=DISK3-SERIAL\n");
  EXPECT_EQ(RUVUtil::detail::MachineIdText(), L"BFEBFBFF000906EADISK3-SERIAL");

  // The first disk that answers ends the search, even without a serial number.
  machine.WriteIni("[disk.1]\nProduct=No serial\n[disk.3]\nSerial=DISK3-SERIAL\n");
  // Disk 1 exists without a serial and still ends the search, so the id is the CPUID part alone.
  EXPECT_EQ(RUVUtil::detail::MachineIdText(), L"BFEBFBFF000906EA");
}

TEST_F(MachineCode, WithoutAnyDiskTheSignatureAlone) {
  TempMachine machine;
  EXPECT_EQ(RUVUtil::detail::MachineIdText(), L"BFEBFBFF000906EA");
  EXPECT_EQ(RUVUtil::GetMachineCode(), L"d03a7312-fd2105e0-50989d50-02ee8938");
  EXPECT_EQ(RUVUtil::GetMachineCode(), referenceCode("BFEBFBFF000906EA"));
}

TEST_F(MachineCode, TheDiskLayerAnswersFirst) {
  TempMachine machine("[disk.0]\nSerial=FROM-MACHINE-INI\n[drive.C]\nDisk=0\n");
  sandpiper::test::FakeStorageDevices devices;
  // The second field, the device number, is 2, so PhysicalDrive2's descriptor answers for drive C
  // ahead of the ini's disk 0; PhysicalDrive5 is never asked.
  devices.devices[L"\\\\.\\C:"].number = STORAGE_DEVICE_NUMBER{7, 2, 1};
  devices.devices[L"\\\\.\\PhysicalDrive2"].descriptor = sandpiper::test::BuildDescriptor({"ATA", "Disk", "1", " FAKE-SERIAL "});
  devices.devices[L"\\\\.\\PhysicalDrive5"].descriptor = sandpiper::test::BuildDescriptor({"ATA", "Disk", "1", "FIVE"});
  storage_io::ScopedDeviceIo scoped(&devices);
  // The blanks around the descriptor's serial are trimmed.
  EXPECT_EQ(RUVUtil::detail::MachineIdText(), L"BFEBFBFF000906EAFAKE-SERIAL");

  // The system volume is not a device the layer knows: the machine's description of the
  // system disk comes next, then the disks in order, each asked of the layer first.
  devices.devices.erase(L"\\\\.\\C:");
  EXPECT_EQ(RUVUtil::detail::MachineIdText(), L"BFEBFBFF000906EAFROM-MACHINE-INI");
  machine.WriteIni("[disk.0]\nSerial=FROM-MACHINE-INI\n");
  EXPECT_EQ(RUVUtil::detail::MachineIdText(), L"BFEBFBFF000906EAFROM-MACHINE-INI");
  machine.WriteIni("[disk.3]\nSerial=THREE\n");
  // With no disk named for drive C, the layer is asked for each disk number in turn before the
  // ini, so PhysicalDrive2 wins over disk 3.
  EXPECT_EQ(RUVUtil::detail::MachineIdText(), L"BFEBFBFF000906EAFAKE-SERIAL") << "disk 2 answers before disk 3";
}

// Both threads start with an empty cache and must agree on the code for serial PB2024000123, found
// through the disk search.
TEST_F(MachineCode, TwoThreadsAskingFirstGetOneValue) {
  TempMachine machine("[disk.0]\nSerial=PB2024000123\n");
  std::wstring a, b;
  std::thread t1([&] { a = RUVUtil::GetMachineCode(); });
  std::thread t2([&] { b = RUVUtil::GetMachineCode(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, L"ee84dec8-e6ba63db-19d98fe3-0d97de6c");
  EXPECT_EQ(a, b);
}

TEST(MachineFacts, CpuInfoFromTheMachine) {
  TempMachine machine(HostFixture::HostIni());
  HostFixture host(machine);
  host.BuildPebblePc();  // before the registry is first opened: its processor keys come from here
  bool x64 = false;
  std::int32_t cores = 0;
  // Starts at 1, so the later check shows the clock is overwritten with the registry value.
  std::uint32_t clock = 1;
  RUVUtil::GetCpuInfo(x64, cores, clock);
  EXPECT_TRUE(x64);
  EXPECT_EQ(cores, 2);
  EXPECT_EQ(clock, 3200u) << "the registry's ~MHz, seeded from the nominal clock";

  cores = 10;
  RUVUtil::GetCpuInfo(x64, cores, clock);
  EXPECT_EQ(cores, 12) << "the count is added to what the caller passes";

  // Removing the processor key drops the clock to 0; the core count is not checked here.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor"), ERROR_SUCCESS);
  RUVUtil::GetCpuInfo(x64, cores, clock);
  EXPECT_EQ(clock, 0u) << "no key, no clock";

  // Architecture arm64 in the machine ini turns x64 off.
  machine.WriteIni(HostFixture::HostIni() + "[windows]\nArchitecture=arm64\n");
  RUVUtil::GetCpuInfo(x64, cores, clock);
  EXPECT_FALSE(x64);
}

TEST(MachineFacts, TotalMemory) {
  TempMachine machine(HostFixture::HostIni());
  HostFixture host(machine);
  host.BuildPebblePc();
  // Meminfo reports KiB: 16318396 KiB times 1024 divided by 2^30 is about 15.56 GiB. Without the
  // file the result is 0.
  EXPECT_DOUBLE_EQ(RUVUtil::GetTotalMemoryGB(), 16318396.0 * 1024 / 1073741824.0);
  host.Remove("proc/meminfo");
  EXPECT_EQ(RUVUtil::GetTotalMemoryGB(), 0.0);
}

TEST(MachineFacts, AppleComputers) {
  wmi::ScopedScript script;
  TempMachine machine;
  auto row = [](std::optional<std::wstring> maker, std::optional<std::wstring> model) {
    wmi::Row r;
    r.SetText(L"Manufacturer", maker).SetText(L"Model", model);
    return r;
  };
  struct Case {
    std::vector<wmi::Row> rows;
    bool apple;
  };
  // True for the exact maker "Apple Inc." or for a Model such as MacBookPro14,1 or Mac mini, even
  // when the maker is missing. Case matters, "Apple" or "iBook" alone is not enough, one matching
  // row among several is enough, and no rows gives false.
  const Case cases[] = {
      {{row(L"Apple Inc.", L"Pebble")}, true},
      {{row(L"Pebble Computers", L"MacBookPro14,1")}, true},
      {{row(std::nullopt, L"Mac mini")}, true},
      {{row(L"Pebble Computers", L"Pebble Book 14")}, false},
      {{row(L"apple inc.", L"Book")}, false},  // case counts
      {{row(L"Apple", L"iBook")}, false},
      {{row(L"Pebble", L"Book"), row(L"Apple Inc.", std::nullopt)}, true},
      {{}, false},
  };
  for (const auto& c : cases) {
    wmi::ScriptRows(L"Win32_ComputerSystem", c.rows);
    EXPECT_EQ(RUVUtil::IsAppleMac(), c.apple) << c.rows.size();
    // Each call must leave COM uninitialized on the test thread.
    EXPECT_FALSE(com::IsInitialized()) << "COM given back";
  }
  EXPECT_EQ(wmi::Queries().back(), L"SELECT Manufacturer, Model FROM Win32_ComputerSystem");

  wmi::ScriptRows(L"Win32_ComputerSystem", {row(L"Apple Inc.", L"Mac")});
  // A failed connect gives false even though the row says Apple.
  wmi::ScriptResults(wmi::Step::ConnectServer, {WBEM_E_FAILED});
  EXPECT_FALSE(RUVUtil::IsAppleMac());
  EXPECT_FALSE(com::IsInitialized());
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // A thread already in a single-threaded apartment gets false; once CoUninitialize has run, the
  // same row gives true.
  EXPECT_FALSE(RUVUtil::IsAppleMac()) << "a single-threaded apartment gets false";
  CoUninitialize();
  EXPECT_TRUE(RUVUtil::IsAppleMac());
}

TEST(MachineFacts, Arm64FromKernel32) {
  const std::string folder = SANDPIPER_TEST_KERNEL32_DIR;
  const std::pair<const char*, bool> cases[] = {
      {"", false},  // no Kernel32 on this machine at all
      {"kernel32-plain", false},  // a Kernel32 without IsWow64Process2
      {"kernel32-amd64", false},
      {"kernel32-arm64", true},
  };
  // Each case points the machine's Kernel32 at one build. Only the build that reports Arm64 gives
  // true, and a missing Kernel32 or a missing IsWow64Process2 gives false instead of failing.
  for (const auto& [variant, arm64] : cases) {
    TempMachine machine(std::string("[modules]\nfolder=mods\n") +
                        (*variant ? "Kernel32.dll=" + folder + "/" + variant + "/Kernel32.dll\n" : ""));
    EXPECT_EQ(RUVUtil::IsArm64Machine(), arm64) << variant;
  }
}

TEST(CreateFileUtf8, ConvertsThePathAndKeepsTheError) {
  TempMachine machine;
  // The UTF-8 path is converted to wide characters, and the file appears under drive C's host
  // folder.
  HANDLE h = CreateFileUtf8("C:\\文件.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(std::filesystem::exists(machine.DriveC() / "文件.txt"));
  EXPECT_EQ(CreateFileUtf8("C:\\文件.txt", GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  // A second CREATE_NEW on the same name fails, and the last error from the underlying call is
  // kept.
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // A null path gives INVALID_HANDLE_VALUE instead of a handle.
  EXPECT_EQ(CreateFileUtf8(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileUtf8("C:\\\xff\xfe", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE)
      << "a path that is not UTF-8";
}

}  // namespace
