/*
 * Reads the running Windows version in several ways and caches the costly parts. A single
 * process-wide VersionCache, guarded by its own mutex, holds the RtlGetVersion record and the
 * kernel32 file-version numbers. GetRtlVersion fills the record and CopyRtlVersion hands out
 * copies of it. GetWindowsVersionNumbers fills the numbers once and raises the revision from the
 * registry, and ResetVersionCaches empties both. The name and build queries read the
 * CurrentVersion registry key on every call and fall back to the cached record, and each IsWin*
 * test compares GetOSName's text.
 */
#include "Share/CSysInfo.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "Share/WindowsVersion.h"
#include "Utility/CRegistryEx.h"
#include "Utility/UtilityProcess.h"
#include "Utility/WideNumber.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/module/Module.h"
#include "platform/registry/Registry.h"
#include "platform/sysinfo/FileVersion.h"

namespace {

constexpr const wchar_t* kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// entryKnown records that a query was made and succeeded records its result. numbers stays null
// until the first GetWindowsVersionNumbers call.
struct VersionCache {
  std::mutex mutex;
  OSVERSIONINFOEXW record{};
  bool entryKnown = false;
  bool succeeded = false;
  std::unique_ptr<WindowsVersionNumbers> numbers;
};

VersionCache& cache() {
  // The cache is never deleted, so it stays valid for calls made during static destruction.
  static VersionCache* c = new VersionCache;
  return *c;
}

}  // namespace

// ---- the version record and the architecture ----

bool CSysInfo::GetRtlVersion() {
  VersionCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  // Only a success is cached; a failed query is made again on the next call.
  if (c.entryKnown && c.succeeded) return true;
  // The size field is set before every query because RtlGetVersion reads it, and a reset zeroes
  // it.
  c.record.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
  c.entryKnown = true;
  c.succeeded = platform::RtlGetVersion(&c.record) == STATUS_SUCCESS;
  return c.succeeded;
}

bool CSysInfo::CopyRtlVersion(OSVERSIONINFOEXW& info) {
  // The output is zero-filled first, so on failure dwBuildNumber reads 0. GetCurrentBuild's
  // fallback depends on this.
  std::memset(&info, 0, sizeof info);
  if (!GetRtlVersion()) return false;
  VersionCache& c = cache();
  // This is a second lock, taken after GetRtlVersion has released its own. std::mutex is not
  // recursive, so holding one lock across both would deadlock.
  std::lock_guard<std::mutex> lock(c.mutex);
  std::memcpy(&info, &c.record, sizeof info);
  return true;
}

void CSysInfo::GetNativeSystemInfo(SYSTEM_INFO& info) { platform::GetNativeSystemInfo(&info); }

int CSysInfo::GetSystemBits() { return Utility::GetNativeBitness(); }

bool CSysInfo::Is64BitOS() { return GetSystemBits() == 64; }

int CSysInfo::GetScreenSize(int& width, int& height) {
  width = platform::GetSystemMetrics(SM_CXSCREEN);
  height = platform::GetSystemMetrics(SM_CYSCREEN);
  return height;
}

int GetNativeArchitectureCode() {
  SYSTEM_INFO info{};
  platform::GetNativeSystemInfo(&info);
  // IA64, 32-bit ARM and any other architecture all map to 4.
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: return 0;
    case PROCESSOR_ARCHITECTURE_AMD64: return 1;
    case PROCESSOR_ARCHITECTURE_ARM64: return 3;
    default: return 4;
  }
}

WindowsVersionNumbers GetFileVersionNumbers(const std::wstring& moduleOrFile) {
  WindowsVersionNumbers v;
  DWORD handle = 0;
  DWORD size = platform::GetFileVersionInfoSizeW(moduleOrFile.c_str(), &handle);
  // A size of 0 means no version resource could be read, and v is returned as default-constructed.
  if (!size) return v;
  std::vector<BYTE> block(size);
  if (!platform::GetFileVersionInfoW(moduleOrFile.c_str(), handle, size, block.data())) return v;
  void* value = nullptr;
  UINT length = 0;
  if (platform::VerQueryValueW(block.data(), L"\\", &value, &length) && value && length) {
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, value, sizeof info);
    // Each DWORD holds two 16-bit fields: MS 0x000A0000 and LS 0x4A610001 give 10.0.19041.1.
    v.major = static_cast<std::int32_t>(info.dwFileVersionMS >> 16);
    v.minor = static_cast<std::int32_t>(info.dwFileVersionMS & 0xFFFF);
    v.build = static_cast<std::int32_t>(info.dwFileVersionLS >> 16);
    v.revision = static_cast<std::int32_t>(info.dwFileVersionLS & 0xFFFF);
  }
  return v;
}

const WindowsVersionNumbers& GetWindowsVersionNumbers() {
  VersionCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  // Every later call returns the same object. ResetVersionCaches destroys it, which leaves any
  // reference held from before dangling.
  if (c.numbers) return *c.numbers;
  c.numbers = std::make_unique<WindowsVersionNumbers>(GetFileVersionNumbers(L"kernel32"));
  WindowsVersionNumbers& v = *c.numbers;
  // The UBR registry value is consulted only from major version 10 on.
  if (v.major < 10) return v;
  HKEY key = nullptr;
  if (platform::RegOpenKeyW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, &key) != ERROR_SUCCESS) return v;
  DWORD ubr = 0, size = sizeof ubr;
  if (platform::RegQueryValueExW(key, L"UBR", nullptr, nullptr, reinterpret_cast<BYTE*>(&ubr), &size) ==
      ERROR_SUCCESS)
    v.revision = std::max(v.revision, static_cast<std::int32_t>(ubr));
  platform::RegCloseKey(key);
  return v;
}

bool IsWindows10OrLater() {
  HKEY key = nullptr;
  if (platform::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  // The DWORD CurrentMajorVersionNumber is tried first. When it is absent, the CurrentVersion
  // string is parsed as a number, so "6.3" gives 6.3 and the result is false.
  DWORD major = 0, size = sizeof major;
  if (platform::RegQueryValueExW(key, L"CurrentMajorVersionNumber", nullptr, nullptr, reinterpret_cast<BYTE*>(&major),
                                 &size) == ERROR_SUCCESS) {
    platform::RegCloseKey(key);
    return major >= 10;
  }
  char16_t text[32] = {};
  // The size is given in bytes (64), not in characters.
  size = sizeof text;
  LSTATUS rc =
      platform::RegQueryValueExW(key, L"CurrentVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  platform::RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return false;
  // A registry string may be stored without a terminator, so the last element is forced to zero
  // before parsing.
  text[31] = u'\0';
  return WideToDouble(platform::codepage::FromUtf16(text)) >= 10.0;
}

bool HasD3DCompiler() {
  // Tries D3DCompiler_30.dll through D3DCompiler_99.dll in order, stopping at the first one that
  // loads. That module is freed at once, so only presence is reported.
  for (int n = 30; n <= 99; ++n) {
    std::wstring name = L"D3DCompiler_" + std::to_wstring(n) + L".dll";
    if (HMODULE module = platform::LoadLibraryW(name.c_str())) {
      platform::FreeLibrary(module);
      return true;
    }
  }
  return false;
}

bool IsD3DCompilerUsable() {
  bool present = HasD3DCompiler();
  const WindowsVersionNumbers& v = GetWindowsVersionNumbers();
  // HasD3DCompiler always runs first. The version must also be 10 with build 18362 or above, so
  // 10.0.17763 gives false even when a compiler is present.
  return present && v.major >= 10 && v.build >= 18362;
}

namespace sysinfo_detail {
// Clears both cached parts, so the next GetRtlVersion and GetWindowsVersionNumbers calls query
// again.
void ResetVersionCaches() {
  VersionCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.record = OSVERSIONINFOEXW{};
  c.entryKnown = false;
  c.succeeded = false;
  c.numbers.reset();
}
}  // namespace sysinfo_detail

// ---- the display name, edition and build ----

namespace {
constexpr std::uint32_t kFirstWindows11Build = 21996;
}

std::uint32_t CSysInfo::GetCurrentBuild() {
  try {
    CRegistryEx reg(HKEY_LOCAL_MACHINE, L"", L"", TRUE);
    reg.Key(kCurrentVersionKey).SetValueName(L"CurrentBuild");
    // Only a std::exception thrown by the registry read is caught below, where the build comes
    // from the RtlGetVersion record.
    return static_cast<std::uint32_t>(WideToInt32(reg.GetSz(L"")));
  } catch (const std::exception&) {
    OSVERSIONINFOEXW info;
    CopyRtlVersion(info);
    // This is 0 when RtlGetVersion also fails, because CopyRtlVersion zero-filled info.
    return info.dwBuildNumber;
  }
}

std::wstring CSysInfo::GetOSName() {
  SYSTEM_INFO system{};
  platform::GetNativeSystemInfo(&system);
  OSVERSIONINFOEXW v;
  if (!GetRtlVersion() || !CopyRtlVersion(v)) return L"unknown";
  // The build is tested before the version numbers because the code below has no case for Windows
  // 11: 22631 gives Windows 11, while 19045 falls through to the 10.0 case.
  if (GetCurrentBuild() >= kFirstWindows11Build) return L"Microsoft Windows 11";
  bool workstation = v.wProductType == VER_NT_WORKSTATION;
  auto is = [&](DWORD major, DWORD minor) { return v.dwMajorVersion == major && v.dwMinorVersion == minor; };
  if (is(4, 0)) {
    if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) return L"Microsoft Windows NT 4.0";
    if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return L"Microsoft Windows 95";
    return L"unknown";
  }
  if (is(4, 10)) return L"Microsoft Windows 98";
  if (is(4, 90)) return L"Microsoft Windows Me";
  if (is(5, 0)) return L"Microsoft Windows 2000";
  if (is(5, 1)) return L"Microsoft Windows XP";
  if (is(5, 2)) {
    if (workstation && system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
      return L"Microsoft Windows XP Professional x64 Edition";
    // A nonzero SM_SERVERR2 selects the R2 name.
    return platform::GetSystemMetrics(SM_SERVERR2) == 0 ? L"Microsoft Windows Server 2003"
                                                         : L"Microsoft Windows Server 2003 R2";
  }
  if (is(6, 0)) return workstation ? L"Microsoft Windows Vista" : L"Microsoft Windows Server 2008";
  if (is(6, 1)) return workstation ? L"Microsoft Windows 7" : L"Microsoft Windows Server 2008 R2";
  if (is(6, 2)) return workstation ? L"Microsoft Windows 8" : L"Microsoft Windows Server 2012";
  if (is(6, 3)) return workstation ? L"Microsoft Windows 8.1" : L"Microsoft Windows Server 2012 R2";
  if (is(10, 0)) return workstation ? L"Microsoft Windows 10" : L"Microsoft Windows Server 2016 Technical Preview";
  return L"unknown";
}

std::wstring CSysInfo::GetProductName() {
  try {
    CRegistryEx reg(HKEY_LOCAL_MACHINE, L"", L"", TRUE);
    reg.Key(kCurrentVersionKey).SetValueName(L"CurrentBuild");
    auto build = static_cast<std::uint32_t>(WideToInt32(reg.GetSz(L"")));
    if (build < kFirstWindows11Build) return reg.SetValueName(L"ProductName").GetSz(L"");
    // From build 21996 on, the name is built from EditionID: "Professional" gives "Windows 11
    // Professional".
    return L"Windows 11 " + reg.SetValueName(L"EditionID").GetSz(L"");
  } catch (const std::exception&) {
    return L"unknown";
  }
}

// Each IsWin* test runs GetOSName in full, including a registry read of the build.
bool CSysInfo::IsWinXP64() { return GetOSName() == L"Microsoft Windows XP Professional x64 Edition"; }
bool CSysInfo::IsWinXP() { return GetOSName() == L"Microsoft Windows XP"; }
bool CSysInfo::IsWinServer2008R2() { return GetOSName() == L"Microsoft Windows Server 2008 R2"; }
bool CSysInfo::IsWinServer2008() { return GetOSName() == L"Microsoft Windows Server 2008"; }
bool CSysInfo::IsWinServer2003R2() { return GetOSName() == L"Microsoft Windows Server 2003 R2"; }
bool CSysInfo::IsWinServer2003() { return GetOSName() == L"Microsoft Windows Server 2003"; }
bool CSysInfo::IsWin7() { return GetOSName() == L"Microsoft Windows 7"; }
bool CSysInfo::IsWin81() { return GetOSName() == L"Microsoft Windows 8.1"; }
bool CSysInfo::IsWin8() { return GetOSName() == L"Microsoft Windows 8"; }
bool CSysInfo::IsWin10() { return GetOSName() == L"Microsoft Windows 10"; }
bool CSysInfo::IsWin11() { return GetOSName() == L"Microsoft Windows 11"; }
