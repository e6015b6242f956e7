/*
 * Tests CSysInfo's OS naming, build, product name, architecture, cached version record and screen
 * size. It also tests the WindowsVersion helpers for file versions, revision, Windows 10 detection
 * and the shader compiler probe. Each case builds a Machine whose [windows] facts become registry
 * values under kVersionKey and a version record; the cached version facts are reset at both ends
 * so no case sees another's. Registry helpers then change single values. PeWithVersion writes a
 * minimal 64-bit PE whose only content is a version resource, placed as the fake machine's
 * kernel32.dll.
 */
#include "Share/CSysInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Share/WindowsVersion.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/registry/Registry.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::RunTool;
using sandpiper::test::TempMachine;

namespace {

// The key whose values the tests delete or overwrite after the Machine has written them.
constexpr const wchar_t* kVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// A machine described by machine.ini [windows] lines, with the cached version facts forgotten.
struct Machine {
  TempMachine temp;
  // more adds further ini sections, such as [display].
  explicit Machine(const std::string& windows, const std::string& more = "")
      : temp("[windows]\n" + windows + "\n" + more) {
    sysinfo_detail::ResetVersionCaches();
  }
  // Resetting again on exit keeps facts cached here from leaking into the next test.
  ~Machine() { sysinfo_detail::ResetVersionCaches(); }
};

// Writes the low bytes of v little-endian at offset at, growing the buffer with zeros if needed:
// Put(b, 0x3C, 0x40, 4) stores 40 00 00 00.
void Put(std::string& b, std::size_t at, std::uint64_t v, int bytes) {
  if (b.size() < at + static_cast<std::size_t>(bytes)) b.resize(at + static_cast<std::size_t>(bytes), '\0');
  for (int i = 0; i < bytes; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 64-bit PE library holding nothing but a version resource with the given file version.
std::string PeWithVersion(std::uint16_t major, std::uint16_t minor, std::uint16_t build, std::uint16_t revision) {
  // Headers fill the image up to 0x200, then the single .rsrc section sits at file offset 0x200
  // and is mapped at RVA 0x1000; the image is 0x400 bytes.
  std::string b(0x400, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  // The DOS header's field at 0x3C points to the PE signature at 0x40; the file header follows at
  // 0x44 and the optional header at 0x58.
  Put(b, 0x3C, 0x40, 4);
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  Put(b, 0x44, 0x8664, 2);  // x86-64
  Put(b, 0x46, 1, 2);       // one section
  Put(b, 0x54, 240, 2);     // optional header size
  Put(b, 0x56, 0x2022, 2);  // executable, large addresses, DLL
  const std::size_t opt = 0x58;
  Put(b, opt, 0x20B, 2);  // PE32+
  Put(b, opt + 24, 0x180000000ull, 8);
  Put(b, opt + 32, 0x1000, 4);
  Put(b, opt + 36, 0x200, 4);
  Put(b, opt + 40, 6, 2);
  Put(b, opt + 48, 6, 2);
  Put(b, opt + 56, 0x2000, 4);
  Put(b, opt + 60, 0x200, 4);
  Put(b, opt + 68, 2, 2);  // GUI
  Put(b, opt + 108, 16, 4);
  // The resource data is the 0x58 bytes of directories and data entry plus the 92-byte version
  // block, 180 bytes in all.
  const std::size_t rsrcSize = 0x58 + 92;
  // Data directories start 112 bytes into a PE32+ optional header and take 8 bytes each; index 2
  // is the resource directory.
  Put(b, opt + 112 + 2 * 8, 0x1000, 4);
  Put(b, opt + 112 + 2 * 8 + 4, rsrcSize, 4);
  const std::size_t sec = opt + 240;
  b.replace(sec, 5, ".rsrc");
  Put(b, sec + 8, rsrcSize, 4);
  Put(b, sec + 12, 0x1000, 4);
  Put(b, sec + 16, 0x200, 4);
  Put(b, sec + 20, 0x200, 4);
  Put(b, sec + 36, 0x40000040, 4);
  // The tree has three levels, type then name then language, each a 16-byte directory with one
  // 8-byte entry. The high bit marks an offset to a subdirectory, and the language entry points at
  // the data entry at 0x48.
  const std::size_t r = 0x200;
  Put(b, r + 14, 1, 2);  // type directory: one id entry
  Put(b, r + 16, 16, 4);
  Put(b, r + 20, 0x80000000u | 0x18, 4);
  Put(b, r + 0x18 + 14, 1, 2);  // name directory
  Put(b, r + 0x18 + 16, 1, 4);
  Put(b, r + 0x18 + 20, 0x80000000u | 0x30, 4);
  Put(b, r + 0x30 + 14, 1, 2);  // language directory
  Put(b, r + 0x30 + 16, 0x409, 4);
  Put(b, r + 0x30 + 20, 0x48, 4);
  // The data entry gives the block's RVA as 0x1000 + 0x58, which matches its file offset 0x258
  // under the section mapping.
  Put(b, r + 0x48, 0x1000 + 0x58, 4);  // data entry
  Put(b, r + 0x48 + 4, 92, 4);
  const std::size_t v = r + 0x58;
  // A block length of 92 is the 40-byte header plus the 52-byte fixed part given as its value
  // length.
  Put(b, v, 92, 2);
  Put(b, v + 2, 52, 2);
  std::string key = codepage::ToUtf16LEBytes(std::wstring(L"VS_VERSION_INFO") + L'\0');
  b.replace(v + 6, key.size(), key);
  // The header is 6 bytes plus the 32-byte UTF-16 key with its terminator, 38 bytes, rounded up to
  // 4-byte alignment: 40.
  const std::size_t f = v + 40;
  Put(b, f, 0xFEEF04BDu, 4);
  Put(b, f + 4, 0x10000, 4);
  // Each version dword packs two 16-bit parts, high part first, so 10.0 becomes 0x000A0000.
  Put(b, f + 8, (std::uint64_t{major} << 16) | minor, 4);
  Put(b, f + 12, (std::uint64_t{build} << 16) | revision, 4);
  return b;
}

void PlaceKernel32(TempMachine& m, std::uint16_t major, std::uint16_t minor, std::uint16_t build,
                   std::uint16_t revision) {
  // This path inside the temporary machine is the fake C: drive's System32.
  m.WriteFile("drives/C/Windows/System32/kernel32.dll", PeWithVersion(major, minor, build, revision));
}

void SetRegDword(const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  // An ASSERT failure here returns only from this helper; the calling test goes on.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetRegText(const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // The byte count includes the UTF-16 terminator.
  std::string bytes = codepage::ToUtf16LEBytes(text + L'\0');
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void DeleteRegValue(const wchar_t* name) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key, name), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

TEST(CSysInfoOsName, Table) {
  struct Row {
    const char* facts;
    const wchar_t* name;
  };
  const Row rows[] = {
      {"CurrentMajorVersionNumber=10\nCurrentBuild=19045", L"Microsoft Windows 10"},
      {"CurrentMajorVersionNumber=10\nCurrentBuild=22631", L"Microsoft Windows 11"},
      {"CurrentMajorVersionNumber=10\nCurrentBuild=21996", L"Microsoft Windows 11"},
      {"CurrentMajorVersionNumber=10\nCurrentBuild=21995", L"Microsoft Windows 10"},
      {"CurrentMajorVersionNumber=10\nCurrentBuild=26100\nProductType=3", L"Microsoft Windows 11"},
      {"CurrentMajorVersionNumber=10\nCurrentBuild=20348\nProductType=3",
       L"Microsoft Windows Server 2016 Technical Preview"},
      {"CurrentMajorVersionNumber=6\nCurrentMinorVersionNumber=3\nCurrentBuild=9600", L"Microsoft Windows 8.1"},
      {"CurrentMajorVersionNumber=6\nCurrentMinorVersionNumber=3\nCurrentBuild=9600\nProductType=3",
       L"Microsoft Windows Server 2012 R2"},
      {"CurrentMajorVersionNumber=6\nCurrentMinorVersionNumber=2\nCurrentBuild=9200", L"Microsoft Windows 8"},
      {"CurrentMajorVersionNumber=6\nCurrentMinorVersionNumber=2\nProductType=2", L"Microsoft Windows Server 2012"},
      {"CurrentMajorVersionNumber=6\nCurrentMinorVersionNumber=1\nCurrentBuild=7601", L"Microsoft Windows 7"},
      {"CurrentMajorVersionNumber=6\nCurrentMinorVersionNumber=1\nProductType=3", L"Microsoft Windows Server 2008 R2"},
      {"CurrentMajorVersionNumber=6\nCurrentMinorVersionNumber=0", L"Microsoft Windows Vista"},
      {"CurrentMajorVersionNumber=6\nCurrentMinorVersionNumber=0\nProductType=3", L"Microsoft Windows Server 2008"},
      {"CurrentMajorVersionNumber=5\nCurrentMinorVersionNumber=2\nArchitecture=x64",
       L"Microsoft Windows XP Professional x64 Edition"},
      {"CurrentMajorVersionNumber=5\nCurrentMinorVersionNumber=2\nArchitecture=x86", L"Microsoft Windows Server 2003"},
      {"CurrentMajorVersionNumber=5\nCurrentMinorVersionNumber=2\nProductType=3", L"Microsoft Windows Server 2003"},
      {"CurrentMajorVersionNumber=5\nCurrentMinorVersionNumber=2\nProductType=3\nServerR2=1",
       L"Microsoft Windows Server 2003 R2"},
      {"CurrentMajorVersionNumber=5\nCurrentMinorVersionNumber=1", L"Microsoft Windows XP"},
      {"CurrentMajorVersionNumber=5\nCurrentMinorVersionNumber=0", L"Microsoft Windows 2000"},
      {"CurrentMajorVersionNumber=4\nCurrentMinorVersionNumber=90", L"Microsoft Windows Me"},
      {"CurrentMajorVersionNumber=4\nCurrentMinorVersionNumber=10", L"Microsoft Windows 98"},
      {"CurrentMajorVersionNumber=4\nCurrentMinorVersionNumber=0\nPlatformId=2", L"Microsoft Windows NT 4.0"},
      {"CurrentMajorVersionNumber=4\nCurrentMinorVersionNumber=0\nPlatformId=1", L"Microsoft Windows 95"},
      {"CurrentMajorVersionNumber=4\nCurrentMinorVersionNumber=0\nPlatformId=0", L"unknown"},
      {"CurrentMajorVersionNumber=10\nCurrentMinorVersionNumber=1\nCurrentBuild=1", L"unknown"},
      {"CurrentMajorVersionNumber=", L"unknown"},  // no version record
  };
  // Rows without a build get CurrentBuild=1000 and rows without a minor version get 0, so every
  // row states both. The build rows also pin the 21995/21996 boundary between Windows 10 and 11.
  for (const auto& row : rows) {
    std::string facts = row.facts;
    if (facts.find("CurrentBuild") == std::string::npos) facts += "\nCurrentBuild=1000";
    if (facts.find("CurrentMinor") == std::string::npos) facts += "\nCurrentMinorVersionNumber=0";
    Machine m(facts);
    EXPECT_EQ(CSysInfo::GetOSName(), row.name) << row.facts;
  }
}

// Each predicate tests the full name: a Server 2003 R2 machine is not IsWinServer2003, and Windows
// 11 is not IsWin10.
TEST(CSysInfoOsName, PredicatesCompareTheWholeName) {
  {
    Machine m("CurrentMajorVersionNumber=6\nCurrentMinorVersionNumber=3\nCurrentBuild=9600");
    EXPECT_TRUE(CSysInfo::IsWin81());
    EXPECT_FALSE(CSysInfo::IsWin8());
    EXPECT_FALSE(CSysInfo::IsWin10());
  }
  {
    Machine m("CurrentMajorVersionNumber=5\nCurrentMinorVersionNumber=2\nProductType=3\nServerR2=1");
    EXPECT_TRUE(CSysInfo::IsWinServer2003R2());
    EXPECT_FALSE(CSysInfo::IsWinServer2003());
  }
  {
    Machine m("CurrentMajorVersionNumber=10\nCurrentBuild=22631");
    EXPECT_TRUE(CSysInfo::IsWin11());
    EXPECT_FALSE(CSysInfo::IsWin10());
    EXPECT_FALSE(CSysInfo::IsWinXP());
    EXPECT_FALSE(CSysInfo::IsWinXP64());
    EXPECT_FALSE(CSysInfo::IsWin7());
    EXPECT_FALSE(CSysInfo::IsWinServer2008());
    EXPECT_FALSE(CSysInfo::IsWinServer2008R2());
  }
}

// A deleted CurrentBuild reads as 0, while a non-text value or a missing key falls back to the
// version record's 22631.
TEST(CSysInfoOsName, BuildComesFromTheRegistryThenTheVersionRecord) {
  Machine m("CurrentMajorVersionNumber=10\nCurrentBuild=22631");
  EXPECT_EQ(CSysInfo::GetCurrentBuild(), 22631u);
  // A missing value reads as build 0: the system is then named Windows 10.
  DeleteRegValue(L"CurrentBuild");
  EXPECT_EQ(CSysInfo::GetCurrentBuild(), 0u);
  EXPECT_EQ(CSysInfo::GetOSName(), L"Microsoft Windows 10");
  // A value that is not text makes the registry wrapper fail: the version record's build counts.
  SetRegDword(L"CurrentBuild", 5);
  EXPECT_EQ(CSysInfo::GetCurrentBuild(), 22631u);
  // So does a key that cannot be opened.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kVersionKey), ERROR_SUCCESS);
  EXPECT_EQ(CSysInfo::GetCurrentBuild(), 22631u);
  EXPECT_EQ(CSysInfo::GetOSName(), L"Microsoft Windows 11");
}

TEST(CSysInfoOsName, ProductNames) {
  {
    Machine m("ProductName=Windows 10 Pro\nEditionID=Professional\nCurrentBuild=19045");
    EXPECT_EQ(CSysInfo::GetProductName(), L"Windows 10 Pro");
  }
  {
    // Windows 11 keeps "Windows 10 Pro" as its ProductName.
    Machine m("ProductName=Windows 10 Pro\nEditionID=Professional\nCurrentBuild=22631");
    // The result carries EditionID's Professional rather than ProductName's Pro.
    EXPECT_EQ(CSysInfo::GetProductName(), L"Windows 11 Professional");
  }
  {
    Machine m("ProductName=Windows 10 Enterprise LTSC 2021\nEditionID=EnterpriseS\nCurrentBuild=19044");
    EXPECT_EQ(CSysInfo::GetProductName(), L"Windows 10 Enterprise LTSC 2021");
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kVersionKey), ERROR_SUCCESS);
    EXPECT_EQ(CSysInfo::GetProductName(), L"unknown");
  }
}

TEST(CSysInfoFacts, ArchitectureAndBits) {
  struct Row {
    const char* arch;
    int bits;
    int code;
  };
  // arm64 reports 32 bits and code 3, while ia64 and arm share code 4; only x64 and ia64 count as
  // 64-bit.
  const Row rows[] = {{"x64", 64, 1}, {"x86", 32, 0}, {"arm64", 32, 3}, {"ia64", 64, 4}, {"arm", 32, 4}};
  for (const auto& row : rows) {
    Machine m(std::string("Architecture=") + row.arch);
    EXPECT_EQ(CSysInfo::GetSystemBits(), row.bits) << row.arch;
    EXPECT_EQ(CSysInfo::Is64BitOS(), row.bits == 64) << row.arch;
    EXPECT_EQ(GetNativeArchitectureCode(), row.code) << row.arch;
  }
  // GetProgramBits reports the test program, not the fake machine.
  EXPECT_EQ(CSysInfo::GetProgramBits(), 64);
}

// A failed query zeroes the whole structure, as the 0xAB fill shows, and is retried. Once a query
// succeeds the record is kept, so later ini changes are not seen. PlatformId 2 and ProductType 1
// are filled in when the ini does not set them.
TEST(CSysInfoFacts, VersionRecordIsCachedOnceItSucceeds) {
  Machine m("CurrentMajorVersionNumber=");
  OSVERSIONINFOEXW info;
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_FALSE(CSysInfo::CopyRtlVersion(info));
  const std::vector<unsigned char> zeros(sizeof info, 0);
  EXPECT_EQ(std::memcmp(&info, zeros.data(), sizeof info), 0);
  // A failed query is tried again.
  m.temp.WriteIni("[windows]\nCurrentMajorVersionNumber=10\nCurrentBuild=19045\n");
  ASSERT_TRUE(CSysInfo::CopyRtlVersion(info));
  // 284 is sizeof(OSVERSIONINFOEXW).
  EXPECT_EQ(info.dwOSVersionInfoSize, 284u);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwBuildNumber, 19045u);
  EXPECT_EQ(info.dwPlatformId, 2u);
  EXPECT_EQ(info.wProductType, 1);
  // A successful one is kept.
  m.temp.WriteIni("[windows]\nCurrentMajorVersionNumber=6\nCurrentBuild=7601\n");
  ASSERT_TRUE(CSysInfo::CopyRtlVersion(info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
}

TEST(CSysInfoFacts, ScreenSize) {
  Machine m("", "[display]\nWidth=2560\nHeight=1440\n");
  int w = 0, h = 0;
  // GetScreenSize returns the height and fills the width.
  EXPECT_EQ(CSysInfo::GetScreenSize(w, h), 1440);
  EXPECT_EQ(w, 2560);
  CSysInfo instance;  // constructible, with its empty initialisation hook
  instance.Init();
}

TEST(WindowsVersion, FileVersionOfAProgramFile) {
  Machine m("");
  PlaceKernel32(m.temp, 10, 0, 19041, 3636);
  auto host = m.temp.DriveC() / "Windows" / "System32" / "kernel32.dll";
  // The fixture is a real PE image to the system's file tool.
  EXPECT_NE(RunTool({"file", "-b", host.string()}).find("PE32+ executable"), std::string::npos);
  // A bare module name and a full path in any letter case both resolve to the same file; a missing
  // file or one that is not a PE gives zeros.
  WindowsVersionNumbers v = GetFileVersionNumbers(L"kernel32");
  EXPECT_EQ(v.major, 10);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(v.build, 19041);
  EXPECT_EQ(v.revision, 3636);
  EXPECT_EQ(GetFileVersionNumbers(L"C:\\Windows\\System32\\KERNEL32.DLL").build, 19041);
  EXPECT_EQ(GetFileVersionNumbers(L"missing").major, 0);
  m.temp.WriteFile("drives/C/plain.dll", "not a program");
  EXPECT_EQ(GetFileVersionNumbers(L"C:\\plain.dll").major, 0);
}

// A UBR of 3803 beats the file's 3636, and 100 loses to it. The result is one shared object, and
// without kernel32 the major version and revision are 0.
TEST(WindowsVersion, RevisionIsTheLargerOfFileAndUbr) {
  {
    Machine m("UBR=3803");
    PlaceKernel32(m.temp, 10, 0, 19041, 3636);
    const WindowsVersionNumbers& v = GetWindowsVersionNumbers();
    EXPECT_EQ(v.build, 19041);
    EXPECT_EQ(v.revision, 3803);
    // Filled once: a registry change later is not seen.
    SetRegDword(L"UBR", 5000);
    EXPECT_EQ(&GetWindowsVersionNumbers(), &v);
    EXPECT_EQ(GetWindowsVersionNumbers().revision, 3803);
  }
  {
    Machine m("UBR=100");
    PlaceKernel32(m.temp, 10, 0, 19041, 3636);
    EXPECT_EQ(GetWindowsVersionNumbers().revision, 3636);
  }
  {
    // Windows 8.1 and older: the registry is not read.
    Machine m("UBR=9999");
    PlaceKernel32(m.temp, 6, 3, 9600, 17415);
    EXPECT_EQ(GetWindowsVersionNumbers().revision, 17415);
  }
  {
    Machine m("");
    EXPECT_EQ(GetWindowsVersionNumbers().major, 0);
    EXPECT_EQ(GetWindowsVersionNumbers().revision, 0);
  }
}

// CurrentMajorVersionNumber decides first. Without it the CurrentVersion text decides, 6.3 false
// and 10.0 true; with neither value, or with no key, the answer is false.
TEST(WindowsVersion, Windows10OrLater) {
  Machine m("CurrentMajorVersionNumber=10");
  EXPECT_TRUE(IsWindows10OrLater());
  DeleteRegValue(L"CurrentMajorVersionNumber");
  SetRegText(L"CurrentVersion", L"6.3");
  EXPECT_FALSE(IsWindows10OrLater());
  SetRegText(L"CurrentVersion", L"10.0");
  EXPECT_TRUE(IsWindows10OrLater());
  DeleteRegValue(L"CurrentVersion");
  EXPECT_FALSE(IsWindows10OrLater());
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kVersionKey), ERROR_SUCCESS);
  EXPECT_FALSE(IsWindows10OrLater());
}

// A file that cannot be loaded is ignored, while the _47 and _43 copies of the stub both count.
// Usability also needs kernel32 at build 18362, as the next test shows.
TEST(WindowsVersion, ShaderCompilerProbe) {
  Machine m("");
  EXPECT_FALSE(HasD3DCompiler());
  // A file that is not a loadable library does not count; the real one further on does.
  m.temp.WriteFile("drives/C/Windows/System32/D3DCompiler_40.dll", "MZ not loadable here");
  EXPECT_FALSE(HasD3DCompiler());
  std::filesystem::copy_file(SANDPIPER_D3D_STUB, m.temp.DriveC() / "Windows" / "System32" / "D3DCompiler_47.dll");
  EXPECT_TRUE(HasD3DCompiler());
  PlaceKernel32(m.temp, 10, 0, 18362, 1);
  EXPECT_TRUE(IsD3DCompilerUsable());
}

TEST(WindowsVersion, ShaderCompilerNeedsBuild18362) {
  Machine m("");
  // copy_file does not create missing folders, so System32 is made first.
  std::filesystem::create_directories(m.temp.DriveC() / "Windows" / "System32");
  std::filesystem::copy_file(SANDPIPER_D3D_STUB, m.temp.DriveC() / "Windows" / "System32" / "D3DCompiler_43.dll");
  PlaceKernel32(m.temp, 10, 0, 17763, 1);
  EXPECT_TRUE(HasD3DCompiler());
  // Build 17763 is below 18362, so the compiler is present but not usable.
  EXPECT_FALSE(IsD3DCompilerUsable());
}
