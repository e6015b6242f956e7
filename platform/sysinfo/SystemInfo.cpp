/*
 * Answers Windows version, system-information and screen-metric queries by filling Windows-layout
 * records from machine.ini settings read through Machine. Only the page size and the processor
 * count come from the host, through sysconf. architecture() turns the [windows] Architecture text
 * into a processor-architecture code, and setting() reads a [windows] integer as a DWORD.
 * GetSystemInfo forwards to GetNativeSystemInfo.
 */
#include "platform/sysinfo/SystemInfo.h"

#include <unistd.h>

#include <cstring>
#include <cwctype>
#include <string>

#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"

namespace platform {

namespace {

// The text is lowercased first, so "X64" or "AMD64" also match; text that matches no name gives
// PROCESSOR_ARCHITECTURE_UNKNOWN.
WORD architecture() {
  std::wstring arch = Machine::GetString(L"windows", L"Architecture", L"x64");
  for (auto& c : arch) c = static_cast<wchar_t>(std::towlower(c));
  if (arch == L"x64" || arch == L"amd64") return PROCESSOR_ARCHITECTURE_AMD64;
  if (arch == L"x86" || arch == L"i386") return PROCESSOR_ARCHITECTURE_INTEL;
  if (arch == L"arm64") return PROCESSOR_ARCHITECTURE_ARM64;
  if (arch == L"arm") return PROCESSOR_ARCHITECTURE_ARM;
  if (arch == L"ia64") return PROCESSOR_ARCHITECTURE_IA64;
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

// The cast keeps only the low 32 bits of the configured value, and callers that narrow again to
// WORD or BYTE keep fewer still.
DWORD setting(const wchar_t* key, std::int64_t defaultValue) {
  return static_cast<DWORD>(Machine::GetInt(L"windows", key, defaultValue));
}

}  // namespace

NTSTATUS RtlGetVersion(OSVERSIONINFOEXW* info) {
  // This offset is 276, the size of OSVERSIONINFOW, so a caller with that shorter layout gets only
  // the fields before wServicePackMajor written.
  constexpr DWORD kShortSize = offsetof(OSVERSIONINFOEXW, wServicePackMajor);
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW) && info->dwOSVersionInfoSize != kShortSize))
    return STATUS_INVALID_PARAMETER;
  // The default of -1 marks a missing key, and a negative configured value fails in the same way.
  std::int64_t major = Machine::GetInt(L"windows", L"CurrentMajorVersionNumber", -1);
  if (major < 0) return STATUS_UNSUCCESSFUL;
  info->dwMajorVersion = static_cast<DWORD>(major);
  info->dwMinorVersion = setting(L"CurrentMinorVersionNumber", 0);
  info->dwBuildNumber = setting(L"CurrentBuild", 0);
  info->dwPlatformId = setting(L"PlatformId", VER_PLATFORM_WIN32_NT);
  // Zeroing the buffer and then copying at most 127 UTF-16 units keeps the last unit zero, so the
  // text stays terminated; a CSDVersion of 200 units is cut to 127.
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  std::u16string csd = codepage::ToUtf16(Machine::GetString(L"windows", L"CSDVersion"));
  std::memcpy(info->szCSDVersion, csd.data(), std::min<std::size_t>(csd.size(), 127) * sizeof(char16_t));
  // Only the full 284-byte record has room for these fields.
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    info->wServicePackMajor = static_cast<WORD>(setting(L"ServicePackMajor", 0));
    info->wServicePackMinor = static_cast<WORD>(setting(L"ServicePackMinor", 0));
    info->wSuiteMask = static_cast<WORD>(setting(L"SuiteMask", 0x100));
    info->wProductType = static_cast<BYTE>(setting(L"ProductType", VER_NT_WORKSTATION));
    info->wReserved = 0;
  }
  return STATUS_SUCCESS;
}

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  // Zeroing first leaves wReserved, dwProcessorType, wProcessorLevel and wProcessorRevision at 0,
  // since nothing below sets them.
  std::memset(info, 0, sizeof *info);
  info->wProcessorArchitecture = architecture();
  long page = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when it cannot tell, and 4096 is used then.
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x10000));
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x7FFFFFFEFFFFull));
  long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = cpus > 0 ? static_cast<DWORD>(cpus) : 1;
  // One bit is set per processor, so 4 processors give 0xF; from 64 processors on, every bit is
  // set, because shifting by the full width of the type is undefined.
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR{0} : ((DWORD_PTR{1} << info->dwNumberOfProcessors) - 1);
  info->dwAllocationGranularity = 0x10000;
}

void GetSystemInfo(SYSTEM_INFO* info) { GetNativeSystemInfo(info); }

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return static_cast<int>(Machine::GetInt(L"display", L"Width", 1920));
    case SM_CYSCREEN: return static_cast<int>(Machine::GetInt(L"display", L"Height", 1080));
    case SM_SERVERR2: return static_cast<int>(Machine::GetInt(L"windows", L"ServerR2", 0));
    default: return 0;
  }
}

}  // namespace platform
