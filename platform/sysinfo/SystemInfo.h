#pragma once
// What Windows the machine runs, from machine.ini [windows]:
//   CurrentMajorVersionNumber, CurrentMinorVersionNumber, CurrentBuild  the version numbers
//   PlatformId (2), ProductType (1 workstation, 2 domain controller, 3 server), CSDVersion,
//   ServicePackMajor, ServicePackMinor, SuiteMask
//   Architecture  x64 (default), x86, arm64, arm or ia64
//   ServerR2      SM_SERVERR2 (0)
// and the primary screen from [display] Width and Height (1920 x 1080). The page size and the
// processor count are the host's.
#include <cstdint>

#include "platform/core/WinTypes.h"

using NTSTATUS = LONG;
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
constexpr BYTE VER_NT_SERVER = 3;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char16_t szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276, "the Windows layout");

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char16_t szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "the Windows layout");

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_SERVERR2 = 89;

namespace platform {

// Fills a record whose size field is 284 (or 276, the record without the service-pack and
// product fields). STATUS_UNSUCCESSFUL when machine.ini names no major version.
NTSTATUS RtlGetVersion(OSVERSIONINFOEXW* info);
void GetNativeSystemInfo(SYSTEM_INFO* info);
// The same for this 64-bit program.
void GetSystemInfo(SYSTEM_INFO* info);
// SM_CXSCREEN, SM_CYSCREEN and SM_SERVERR2; 0 for any other index.
int GetSystemMetrics(int index);

}  // namespace platform
