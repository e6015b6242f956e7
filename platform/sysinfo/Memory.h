#pragma once
// Memory figures of the machine from the host's /proc/meminfo (platform/host, so a fixture tree
// can stand in): MemTotal is the physical memory, MemAvailable (MemFree + Buffers + Cached on
// kernels without it) what is free, and the swap space stands in for the page file (page-file
// figures are memory plus swap, as Windows counts its commit limit). The address space is that
// of a 64-bit Windows process.
#include <optional>

#include "platform/core/WinTypes.h"

struct MEMORYSTATUSEX {
  DWORD dwLength;  // sizeof(MEMORYSTATUSEX)
  DWORD dwMemoryLoad;
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
  ULONGLONG ullTotalPageFile;
  ULONGLONG ullAvailPageFile;
  ULONGLONG ullTotalVirtual;
  ULONGLONG ullAvailVirtual;
  ULONGLONG ullAvailExtendedVirtual;
};
static_assert(sizeof(MEMORYSTATUSEX) == 64, "the Windows layout");

namespace platform {

// FALSE with ERROR_INVALID_PARAMETER unless dwLength is 64; FALSE with ERROR_NOT_SUPPORTED when
// the host tells no total.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

namespace sysinfo {
struct MemoryFigures {
  ULONGLONG total = 0, available = 0, swapTotal = 0, swapFree = 0;  // bytes
};
// Nothing when /proc/meminfo has no MemTotal.
std::optional<MemoryFigures> ReadMemoryFigures();
}  // namespace sysinfo

}  // namespace platform
