// System facts: the build and its fallbacks, the display version, the WMI facts with their
// retries on the fake clock and their caches, the partition style of the system disk over image
// disks, the short processor name from CPUID and the too-old table; and the facts reaching the
// choice of the best image.
#include "RUV/SystemFacts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RUV/SystemImageCatalog.h"
#include "Share/CCPUID.h"
#include "Utility/CRegistryEx.h"
#include "disk/DeviceHandles.h"
#include "disk/DriveLayout.h"
#include "platform/core/Clock.h"
#include "platform/core/Com.h"
#include "platform/fs/FileApi.h"
#include "platform/sysinfo/Wbem.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;
using namespace platform;

namespace {

constexpr wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

class Facts : public ::testing::Test {
 protected:
  Facts() : scoped_(clock_) { SystemFacts::detail::ForgetCaches(); }
  ~Facts() override { SystemFacts::detail::ForgetCaches(); }

  // Sets (a text) or removes (nothing) a value of the CurrentVersion key.
  static void SetValue(const wchar_t* name, const wchar_t* text) {
    CRegistryEx key(HKEY_LOCAL_MACHINE, L"", L"", TRUE);
    key.Key(kCurrentVersion).SetValueName(name);
    if (text)
      key.SetSz(text);
    else
      key.DeleteValue();
  }

  wmi::ScopedScript script_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  ScopedClock scoped_;
};

TEST_F(Facts, BuildFallsBackFromCurrentBuildToBuildNumberToBuildLab) {
  struct Case {
    const wchar_t* currentBuild;
    const wchar_t* buildNumber;
    const wchar_t* buildLab;
    std::int64_t build;
  } cases[] = {
      {L"22631", L"19045", L"1.2", 22631},
      {nullptr, L"19045", L"22621.1.x", 19045},
      {L"", L"19045", nullptr, 19045},
      {nullptr, nullptr, L"22621.1.amd64fre.ni_release.220506-1250", 22621},
      {L"", L"", L"22621.1", 22621},
      {nullptr, nullptr, L"22621", 0},  // no "." in the lab text
      {nullptr, nullptr, nullptr, 0},
      {L"abc", L"19045", nullptr, 0},  // the first text found is no number
      {L"-5", nullptr, nullptr, 0},
      {L"99999999999999999999", nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    TempMachine m;
    SystemFacts::detail::ForgetCaches();
    SetValue(L"CurrentBuild", c.currentBuild);
    SetValue(L"CurrentBuildNumber", c.buildNumber);
    SetValue(L"BuildLabEx", c.buildLab);
    EXPECT_EQ(SystemFacts::getCurrentBuild(), c.build)
        << (c.currentBuild ? "set" : "-") << (c.buildNumber ? "set" : "-") << (c.buildLab ? "set" : "-");
  }
}

TEST_F(Facts, BuildOfAValueThatIsNoTextIsZero) {
  TempMachine m;
  CRegistryEx key(HKEY_LOCAL_MACHINE, L"", L"", TRUE);
  key.Key(kCurrentVersion).SetValueName(L"CurrentBuild");
  key.SetDword(22631);
  EXPECT_EQ(SystemFacts::getCurrentBuild(), 0);
}

TEST_F(Facts, BuildIsKeptOnceReadButAFailureReadsAgain) {
  TempMachine m("[windows]\nCurrentBuild=\n");
  SetValue(L"CurrentBuild", nullptr);
  SetValue(L"CurrentBuildNumber", nullptr);
  EXPECT_EQ(SystemFacts::getCurrentBuild(), 0);
  SetValue(L"CurrentBuild", L"19045");
  EXPECT_EQ(SystemFacts::getCurrentBuild(), 19045);
  SetValue(L"CurrentBuild", L"22631");
  EXPECT_EQ(SystemFacts::getCurrentBuild(), 19045);
}

TEST_F(Facts, DisplayVersionIsReadEachTime) {
  TempMachine m("[windows]\nDisplayVersion=23H2\n");
  EXPECT_EQ(SystemFacts::getDisplayVersion(), L"23H2");
  SetValue(L"DisplayVersion", L"24H2");
  EXPECT_EQ(SystemFacts::getDisplayVersion(), L"24H2");
  SetValue(L"DisplayVersion", nullptr);
  EXPECT_EQ(SystemFacts::getDisplayVersion(), L"");
}

TEST_F(Facts, CaptionLosesItsFirstMicrosoftAndTheLastRowWins) {
  TempMachine m;
  const struct {
    std::vector<const wchar_t*> captions;
    const wchar_t* result;
  } cases[] = {
      {{L"Microsoft Windows 11 Home"}, L" Windows 11 Home"},
      {{L"Microsoft Windows Microsoft Edition"}, L" Windows Microsoft Edition"},
      {{L"Windows 10 Pro"}, L"Windows 10 Pro"},
      {{L"Microsoft Windows 7", L"Microsoft Windows 10 Pro"}, L" Windows 10 Pro"},
      {{L"Microsoft Windows 10 Pro", nullptr}, L" Windows 10 Pro"},  // a row without it changes nothing
  };
  for (const auto& c : cases) {
    SystemFacts::detail::ForgetCaches();
    std::vector<wmi::Row> rows;
    for (const wchar_t* caption : c.captions) {
      wmi::Row row;
      if (caption) row.SetText(L"Caption", std::wstring(caption));
      rows.push_back(std::move(row));
    }
    wmi::ScriptRows(L"Win32_OperatingSystem", std::move(rows));
    EXPECT_EQ(SystemFacts::getOsCaption(), c.result);
  }
  EXPECT_EQ(wmi::Queries().back(), L"SELECT Caption FROM Win32_OperatingSystem");
}

TEST_F(Facts, TheMachinesOwnCaptionArchitectureAndBoard) {
  TempMachine m("[windows]\nProductName=Windows 10 Pro\nCurrentBuild=22631\nOSArchitecture=64 位\n");
  EXPECT_EQ(SystemFacts::getOsCaption(), L" Windows 11 Pro");
  EXPECT_EQ(SystemFacts::getOsArchitecture(), L"64 位");
  const std::vector<std::wstring> queries = wmi::Queries();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[1], L"SELECT OSArchitecture FROM Win32_OperatingSystem");
  wmi::ScriptRows(L"Win32_BaseBoard", {wmi::Row(), wmi::Row().SetText(L"Manufacturer", std::wstring(L"Pebble")),
                                       wmi::Row().SetText(L"Manufacturer", std::wstring(L"Second"))});
  EXPECT_EQ(SystemFacts::getBaseBoardManufacturer(), L"Pebble");  // the first row that has one
  EXPECT_EQ(SystemFacts::getOsDisplayName(), L" Windows 11 Pro 22H2 64 位");
}

TEST_F(Facts, ElevenFailedConnectionsGiveNothingAndTheNextCallTriesAgain) {
  TempMachine m;
  wmi::ScriptResults(wmi::Step::ConnectServer, std::vector<HRESULT>(11, WBEM_E_TRANSPORT_FAILURE));
  EXPECT_EQ(SystemFacts::getOsCaption(), L"");
  EXPECT_EQ(wmi::Calls(wmi::Step::ConnectServer), 11);
  EXPECT_EQ(clock_->Sleeps(), (std::vector<std::uint64_t>{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
  EXPECT_FALSE(com::IsInitialized());
  // Nothing was kept: the next call connects (the service answers now) and reads.
  EXPECT_EQ(SystemFacts::getOsCaption(), L" Windows 10 Pro");
  EXPECT_EQ(wmi::Calls(wmi::Step::ConnectServer), 12);
  // Now it is kept: no further connection.
  wmi::ScriptRows(L"Win32_OperatingSystem", {wmi::Row().SetText(L"Caption", std::wstring(L"Microsoft Other"))});
  EXPECT_EQ(SystemFacts::getOsCaption(), L" Windows 10 Pro");
  EXPECT_EQ(wmi::Calls(wmi::Step::ConnectServer), 12);
}

TEST_F(Facts, AFailedQueryGivesNothing) {
  TempMachine m;
  wmi::ScriptResults(wmi::Step::ExecQuery, {WBEM_E_FAILED});
  EXPECT_EQ(SystemFacts::getOsArchitecture(), L"");
  EXPECT_TRUE(clock_->Sleeps().empty());
  EXPECT_FALSE(SystemFacts::getOsArchitecture().empty());
}

TEST_F(Facts, DisplayNameOfNothingIsTwoSpaces) {
  TempMachine m("[wmi]\nService=off\n");
  SetValue(L"DisplayVersion", nullptr);
  EXPECT_EQ(SystemFacts::getOsDisplayName(), L"  ");
}

TEST_F(Facts, ArchitectureNameFromTheNativeBitness) {
  const std::pair<const char*, const wchar_t*> cases[] = {{"x64", L"amdx64"}, {"x86", L"x86"}};
  for (const auto& [arch, name] : cases) {
    TempMachine m(std::string("[windows]\nArchitecture=") + arch + "\n");
    EXPECT_EQ(SystemFacts::getArchName(), name) << arch;
  }
}

// The Windows folder on a volume of an image disk: GPT, MBR, or a disk the layer does not accept.
TEST_F(Facts, PartitionStyleOfTheSystemDisk) {
  struct Case {
    const char* layout;  // sfdisk script, or "gpt" for sgdisk's ESP + MSR + data
    const wchar_t* style;
  } cases[] = {{"gpt", L"GPT"}, {"label: dos\n2048,,7\n", L"MBR"}, {"label: dos\n2048,,83\n", L"RAW"}};
  for (const Case& c : cases) {
    TempMachine m("[disk.0]\nImage=disks/sys.img\n[folders]\nWindows=S:\\Windows\n");
    const auto image = MakeImage(m, "sys.img", 32 << 20);
    if (std::string(c.layout) == "gpt")
      MustRun({"sgdisk", "-n1:0:+4M", "-t1:ef00", "-n2:0:+4M", "-t2:0c01", "-n3:0:0", "-t3:0700", image.string()});
    else
      MustRun({"sfdisk", "-q", image.string()}, c.layout);
    DriveLayoutInfo layout{};
    ReadDriveLayoutInfo(0x80, &layout);
    const std::uint64_t offset = std::string(c.layout) == "gpt" ? layout.Partition[2].Offset : 0;
    const std::string volume = GetPartitionVolumeName(0x80, offset, TRUE);
    ASSERT_TRUE(MountPartitionVolume("S:\\", volume.c_str()));
    EXPECT_EQ(SystemFacts::getSystemDiskPartitionStyle(), c.style);
    EXPECT_EQ(SystemFacts::isSystemDiskGpt(), std::wstring(c.style) == L"GPT");
  }
  TempMachine folderDrive;  // C: is a plain folder: no volume, no disk
  EXPECT_EQ(SystemFacts::getSystemDiskPartitionStyle(), L"RAW");
  EXPECT_FALSE(SystemFacts::isSystemDiskGpt());
}

// The system folder on a volume of an image disk whose first sector does or does not carry
// BitLocker's file-system id; a folder drive cannot be told and is no BitLocker drive.
TEST_F(Facts, BitLockerOfTheSystemDrive) {
  for (const bool encrypted : {true, false}) {
    SCOPED_TRACE(encrypted ? "-FVE-FS-" : "FAT");
    TempMachine m("[disk.0]\nImage=disks/sys.img\n[folders]\nSystem=S:\\Windows\\System32\n");
    const auto image = MakeImage(m, "sys.img", 64 << 20);
    MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,,c\n");
    MustRun({"mkfs.fat", "-F", "32", "--offset", "2048", image.string(), "60000"});
    if (encrypted) {
      std::FILE* file = std::fopen(image.c_str(), "r+b");
      ASSERT_NE(file, nullptr);
      std::fseek(file, 2048 * 512 + 3, SEEK_SET);
      std::fwrite("-FVE-FS-", 1, 8, file);
      std::fclose(file);
    }
    const std::string volume = GetPartitionVolumeName(0x80, 2048ull * 512, TRUE);
    ASSERT_TRUE(MountPartitionVolume("S:\\", volume.c_str()));
    EXPECT_EQ(SystemFacts::isSystemDriveBitLocker(), encrypted);
  }
  TempMachine folderDrive;  // C: is a plain folder: the state is not determined
  EXPECT_FALSE(SystemFacts::isSystemDriveBitLocker());
}

// CPUID answering with a brand string (or without the brand leaves).
cpuid::Source brandSource(std::string brand, std::uint32_t highestExtended = 0x80000008u) {
  brand.resize(48, '\0');
  return [brand, highestExtended](std::uint32_t leaf, std::uint32_t) -> CpuidLeaf {
    if (leaf == 0x80000000u) return {highestExtended, 0, 0, 0};
    if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
      CpuidLeaf r{};
      std::memcpy(r.data(), brand.data() + 16 * (leaf - 0x80000002u), 16);
      return r;
    }
    return {0, 0, 0, 0};
  };
}

TEST(CpuShortName, FromTheBrandString) {
  const std::pair<const char*, const char*> cases[] = {
      {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "Intel Core i7-8700"},
      {"AMD Ryzen 7 3700X 8-Core Processor", "AMD Ryzen 7 3700X"},
      {"Intel(R) Pentium(R) CPU G4560 @ 3.50GHz", "Intel Pentium G4560"},
      {"       Intel(R) Core(TM) i5-4590 CPU @ 3.30GHz", "Intel Core i5-4590"},
      {"AMD Ryzen Threadripper 3990X 64-Core Processor", "AMD Ryzen Threadripper 3990X"},
      {"AMD Phenom(tm) II X4 955 Processor", "AMD Phenom II X4 955 Processor"},
      {"Intel(R) Core(TM) Ultra 7 155H", "Intel Core Ultra 7 155H"},
      {"AMD FX(tm)-8350 Eight-Core Processor", "AMD FX-8350"},
      {"a@b@c", "a@b"},  // cut at the last "@"
      {"", ""},
  };
  for (const auto& [brand, name] : cases) {
    cpuid::ScopedSource source(brandSource(brand));
    EXPECT_EQ(SystemFacts::getCpuShortName(), name) << brand;
  }
  // A brand string of all 48 characters has no terminator inside the leaves.
  cpuid::ScopedSource full(brandSource(std::string(48, 'x')));
  EXPECT_EQ(SystemFacts::getCpuShortName(), std::string(48, 'x'));
}

TEST(CpuShortName, WithoutTheBrandLeavesIsUnknown) {
  for (std::uint32_t highest : {0u, 0x80000003u, 0x7FFFFFFFu}) {
    cpuid::ScopedSource source(brandSource("Intel(R) Core(TM) i7-8700 CPU", highest));
    EXPECT_EQ(SystemFacts::getCpuShortName(), "Unknown") << std::hex << highest;
  }
  EXPECT_TRUE(SystemFacts::isCpuTooOldForWin11("Unknown"));
}

TEST_F(Facts, TwoThreadsAskingFirstGetTheSameCaption) {
  TempMachine m;
  std::wstring a, b;
  std::thread first([&] { a = SystemFacts::getOsCaption(); });
  std::thread second([&] { b = SystemFacts::getOsCaption(); });
  first.join();
  second.join();
  EXPECT_EQ(a, L" Windows 10 Pro");
  EXPECT_EQ(b, a);
}

TEST(CpuTooOld, RuleTable) {
  const std::pair<const char*, bool> cases[] = {
      // No maker word, or an empty name.
      {"", true},
      {"Unknown", true},
      {"Apple M1", true},
      // Ryzen: the first generation only, read from the model number, not from the tier digit.
      {"AMD Ryzen Threadripper 1950X", true},
      {"AMD Ryzen 5 3600", false},
      {"AMD Ryzen 7 1700", true},
      {"AMD Ryzen 3 1200", true},
      {"AMD Ryzen 5 PRO 1500", true},
      {"AMD Ryzen 1", false},  // no model number
      {"AMD Ryzen 5 2600", false},
      {"AMD Ryzen 7 5800X3D", false},
      {"AMD Ryzen 9 7950X", false},
      {"AMD Ryzen Threadripper 2990WX", false},
      {"AMD Ryzen AI 9 HX 370", false},
      {"AMD Ryzen Z1 Extreme", false},
      {"amd ryzen 7 1800x", true},
      // Other AMD names.
      {"AMD A10-7850K Radeon R7", true},
      {"AMD FX-8350", true},
      {"AMD Athlon 200GE", true},
      {"AMD A4-9125", true},
      {"AMD EPYC 7302", false},
      // Intel Core i: the generation after "-".
      {"Intel Core i7-6700K", true},
      {"Intel Core i5-8400", false},
      {"Intel Core i3-10100", false},
      {"Intel Core i7-1165G7", false},
      {"Intel Core i5-750", true},
      {"Intel Core i5-12", true},  // fewer than three digits
      {"Intel Core i9-99999999999999999999", true},  // does not fit: too old, no crash
      {"Intel Core i7", true},  // no "-": rule of any other name
      // Core Ultra and the Core 3/5/7/9 names are new; Core 2 is not.
      {"Intel Core Ultra 7 155H", false},
      {"Intel Core Ultra 5 225U", false},
      {"Intel Core 7 150U", false},
      {"Intel Core 2 Duo E8400", true},
      // Xeon.
      {"Intel Xeon E3-1230 v6", false},
      {"Intel Xeon E5-2680 v4", true},
      // Pentium and Celeron.
      {"Intel Pentium G4560", false},
      {"Intel Pentium G4620", false},
      {"Intel Pentium G4400", true},
      {"Intel Pentium Gold G5400", false},
      {"Intel Celeron G3900", true},
      {"Intel Celeron G5905", false},
      {"Intel Celeron N2840", true},
      {"Intel Pentium Silver N5000", false},
      {"Intel Celeron", true},  // the first "N" (of "INTEL") has no digits after it
      {"Pentium 4", true},
  };
  for (const auto& [name, old] : cases) EXPECT_EQ(SystemFacts::isCpuTooOldForWin11(name), old) << name;
}

// The choice of the best image reads the machine's facts through the installed source.
TEST_F(Facts, TheBestImageChoiceSeesTheMachinesFacts) {
  TempMachine m("[windows]\nProductName=Windows 10 Pro\nCurrentBuild=22631\nDisplayVersion=23H2\n");
  SystemImageCatalog::SetMachineOsFacts(SystemFacts::MakeMachineOsFacts());
  const OsProfile profile = SystemImageCatalog::GetMachineOsProfile();
  SystemImageCatalog::SetMachineOsFacts(nullptr);
  EXPECT_EQ(profile.name, "win11pro");
  EXPECT_EQ(profile.version, "23h2");
  EXPECT_EQ(profile.build, 22631);
}

}  // namespace
