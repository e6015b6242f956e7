/*
 * Turns each byte range of a boot-record area into the whole sectors that cover it and reads them
 * into a MAX_DATA_LEN scratch buffer. It then copies bytes out, compares them, or patches the
 * buffer and writes every covering sector back. Every step uses g_sectorSize, one value for the
 * whole process, so set_sector_size must be called for the drive before any range call. The sector
 * functions seek to absolute positions; area_offset is added only in coveringSpan.
 */
#include "bootrecord/file.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"

namespace {

std::uint32_t g_sectorSize = 512;

struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};
using Scratch = std::unique_ptr<std::uint8_t, AlignedFree>;

// Returns null when allocation fails, and callers turn that into 0. MAX_DATA_LEN (0x10000) is a
// multiple of both alignments used here, as aligned_alloc requires of its size.
Scratch allocScratch(std::size_t alignment) {
  return Scratch(static_cast<std::uint8_t*>(std::aligned_alloc(alignment, MAX_DATA_LEN)));
}

struct Span {
  std::uint64_t position;
  std::uint64_t firstSector;
  std::uint64_t count;
};

// Example with 512-byte sectors, area_offset 32256, offset 0x1FE and len 2: position 32766, first
// sector 63, end (32766 + 2 + 511) / 512 = 64, so one sector. Offset 510 with len 4 at area 0
// crosses a boundary and gives two sectors.
Span coveringSpan(const BootRecordHandle& fp, std::uint64_t offset, std::uint64_t len) {
  std::uint64_t s = g_sectorSize;
  std::uint64_t position = offset + fp.area_offset;
  std::uint64_t first = position / s;
  std::uint64_t end = (position + len + s - 1) / s;
  return {position, first, end - first};
}

bool refused(const char* who, const Span& span, std::uint64_t len) {
  // With 4096-byte sectors this allows at most 16 covering sectors.
  if (span.count * g_sectorSize > MAX_DATA_LEN) {
    LogPrintf("%s: Please increase MAX_DATA_LEN in file", who);
    return true;
  }
  if (len > 0xFFFFFFFFull) {
    LogPrintf("%s: Len is too big", who);
    return true;
  }
  return false;
}

bool seekTo(HANDLE handle, std::uint64_t position) {
  LARGE_INTEGER where{};
  where.QuadPart = static_cast<LONGLONG>(position);
  return platform::SetFilePointerEx(handle, where, nullptr, FILE_BEGIN) != 0;
}

bool readSpan(const BootRecordHandle& fp, const Span& span, std::uint8_t* scratch) {
  std::int64_t want = static_cast<std::int64_t>(span.count * g_sectorSize);
  std::int64_t got = read_sectors(fp.handle, g_sectorSize, span.firstSector, span.count, scratch);
  // A short read or an error counts as failure. A span of zero sectors also fails, because
  // read_sectors then returns 0.
  return got > 0 && got == want;
}

}  // namespace

void set_sector_size(std::uint32_t sector_size) {
  // For example, 256 and 131072 both become 512, while 4096 is kept as given.
  g_sectorSize = (sector_size < 512 || sector_size > 65536) ? 512 : sector_size;
}

std::uint32_t get_sector_size() { return g_sectorSize; }

std::int64_t read_sectors(HANDLE handle, std::uint64_t sector_size, std::uint64_t start_sector,
                          std::uint64_t n_sectors, void* buf) {
  std::uint64_t size = n_sectors * sector_size;
  if (size > 0xFFFFFFFFull) {
    LogPrintf("read_sectors: nSectors x SectorSize is too big");
    return -1;
  }
  if (!seekTo(handle, start_sector * sector_size)) {
    LogPrintf("read_sectors: Could not access sector 0x%08llx - %s", static_cast<unsigned long long>(start_sector),
              GetLastErrorText());
    return -1;
  }
  DWORD got = 0;
  BOOL ok = platform::ReadFile(handle, buf, static_cast<DWORD>(size), &got, nullptr);
  // A full read returns its size. A short read that ReadFile reports as successful returns the
  // bytes read, and a failed read returns 0; callers comparing with the requested size treat both
  // as failure.
  if (ok && got == size) return static_cast<std::int64_t>(size);
  LogPrintf("read_sectors: Read error %s", platform::GetLastError() != 0 ? GetLastErrorText() : "");
  LogPrintf("  Read: %d, Expected: %llu", static_cast<int>(got), static_cast<unsigned long long>(size));
  LogPrintf("  StartSector: 0x%08llx, nSectors: 0x%llx, SectorSize: 0x%llx",
            static_cast<unsigned long long>(start_sector), static_cast<unsigned long long>(n_sectors),
            static_cast<unsigned long long>(sector_size));
  return ok ? static_cast<std::int64_t>(got) : 0;
}

std::int64_t write_sectors(HANDLE handle, std::uint64_t sector_size, std::uint64_t start_sector,
                           std::uint64_t n_sectors, const void* buf) {
  std::uint64_t size = n_sectors * sector_size;
  if (size > 0xFFFFFFFFull) {
    LogPrintf("write_sectors: nSectors x SectorSize is too big");
    return -1;
  }
  if (!seekTo(handle, start_sector * sector_size)) {
    LogPrintf("write_sectors: Could not access sector 0x%08llx - %s", static_cast<unsigned long long>(start_sector),
              GetLastErrorText());
    return -1;
  }
  // Four attempts at most; on success every byte was written, so the full size is returned.
  if (!WriteFileRetry(handle, buf, static_cast<std::uint32_t>(size), nullptr, 4)) {
    LogPrintf("write_sectors: Write error %s", GetLastErrorText());
    LogPrintf("  StartSector: 0x%08llx, nSectors: 0x%llx, SectorSize: 0x%llx",
              static_cast<unsigned long long>(start_sector), static_cast<unsigned long long>(n_sectors),
              static_cast<unsigned long long>(sector_size));
    return -1;
  }
  return static_cast<std::int64_t>(size);
}

int read_data(const BootRecordHandle& fp, std::uint64_t position, void* buf, std::uint64_t len) {
  Scratch scratch = allocScratch(16);
  if (!scratch) return 0;
  Span span = coveringSpan(fp, position, len);
  if (refused("read_data", span, len)) return 0;
  if (!readSpan(fp, span, scratch.get())) return 0;
  // The requested bytes begin at the range's distance from the first covering sector, e.g. 32766 -
  // 63 * 512 = 510.
  std::memcpy(buf, scratch.get() + (span.position - span.firstSector * g_sectorSize), len);
  return 1;
}

int matches_data(const BootRecordHandle& fp, std::uint64_t position, const void* data, std::uint64_t len) {
  Scratch buf = allocScratch(16);
  if (!buf) return 0;
  if (!read_data(fp, position, buf.get(), len)) return 0;
  return std::memcmp(buf.get(), data, len) == 0 ? 1 : 0;
}

int write_data(const BootRecordHandle& fp, std::uint64_t position, const void* buf, std::uint64_t len) {
  Scratch scratch = allocScratch(4096);
  if (!scratch) return 0;
  Span span = coveringSpan(fp, position, len);
  if (refused("write_data", span, len)) return 0;
  // Read-modify-write: the covering sectors are read first so that bytes outside the range go back
  // unchanged.
  if (!readSpan(fp, span, scratch.get())) return 0;
  std::memcpy(scratch.get() + (span.position - span.firstSector * g_sectorSize), buf, len);
  return write_sectors(fp.handle, g_sectorSize, span.firstSector, span.count, scratch.get()) > 0 ? 1 : 0;
}
