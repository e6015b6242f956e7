/*
 * Fills GlobalMemoryStatusEx from /proc/meminfo. ReadMemoryFigures parses each "Key: number kB"
 * line into a map of kilobyte counts, then derives byte figures, clamping each free figure to its
 * total. GlobalMemoryStatusEx copies those figures into the Windows structure and adds a fixed
 * address-space size.
 */
#include "platform/sysinfo/Memory.h"

#include <charconv>
#include <map>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"
#include "platform/host/HostFiles.h"

namespace platform {

namespace sysinfo {

std::optional<MemoryFigures> ReadMemoryFigures() {
  auto text = host::ReadText("/proc/meminfo");
  if (!text) return std::nullopt;
  // "MemTotal:       16318396 kB"
  std::map<std::string, ULONGLONG> kb;
  std::string_view rest(*text);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    ULONGLONG n = 0;
    auto [stop, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Values above 2^54-1 are skipped, so the later shift by 10 into bytes cannot overflow.
    if (ec != std::errc() || n > (~0ULL >> 10)) continue;
    std::string_view unit(stop, static_cast<std::size_t>(value.data() + value.size() - stop));
    // Only a " kB" suffix or no unit at all is accepted; other suffixes drop the line.
    if (unit != " kB" && !unit.empty()) continue;
    kb[std::string(line.substr(0, colon))] = n;
  }
  auto get = [&](const char* key) -> std::optional<ULONGLONG> {
    auto it = kb.find(key);
    if (it == kb.end()) return std::nullopt;
    // Converts kB to bytes: 16318396 kB becomes 16710037504.
    return it->second << 10;
  };
  auto total = get("MemTotal");
  if (!total) return std::nullopt;
  MemoryFigures f;
  f.total = *total;
  if (auto available = get("MemAvailable"))
    f.available = *available;
  else
    f.available = get("MemFree").value_or(0) + get("Buffers").value_or(0) + get("Cached").value_or(0);
  // Clamping keeps total - available from wrapping below zero in the load computation.
  if (f.available > f.total) f.available = f.total;
  f.swapTotal = get("SwapTotal").value_or(0);
  f.swapFree = get("SwapFree").value_or(0);
  if (f.swapFree > f.swapTotal) f.swapFree = f.swapTotal;
  return f;
}

}  // namespace sysinfo

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto f = sysinfo::ReadMemoryFigures();
  if (!f) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The user-mode address space of a 64-bit process: 64 KiB up to 128 TiB less 64 KiB.
  constexpr ULONGLONG kVirtual = 0x7FFFFFFE0000ull;
  status->ullTotalPhys = f->total;
  status->ullAvailPhys = f->available;
  status->ullTotalPageFile = f->total + f->swapTotal;
  status->ullAvailPageFile = f->available + f->swapFree;
  status->ullTotalVirtual = kVirtual;
  status->ullAvailVirtual = kVirtual;
  status->ullAvailExtendedVirtual = 0;
  const ULONGLONG used = f->total - f->available;
  // Load is used/total in percent, rounded to nearest, and the 128-bit product cannot overflow.
  // With 16 GiB total and 4 GiB available, (12*100 + 8)/16 gives 75.
  status->dwMemoryLoad =
      f->total ? static_cast<DWORD>((static_cast<unsigned __int128>(used) * 100 + f->total / 2) / f->total) : 0;
  return TRUE;
}

}  // namespace platform
