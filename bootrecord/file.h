#pragma once
// Sector I/O of the boot-record library: the handle record every boot-record function takes,
// the one process-wide sector size, whole-sector reads and writes, and byte-range reads,
// compares and writes through a sector-aligned scratch buffer.
//
// Results are int, non-zero for success (the two sector functions return a byte count or -1);
// failures are reported only through LogPrintf.
#include <cstdint>

#include "bootrecord/diag.h"
#include "platform/core/WinTypes.h"

// The largest span of covering sectors one byte-range operation handles (and its buffer size).
constexpr std::uint64_t MAX_DATA_LEN = 0x10000;

struct BootRecordHandle {
  HANDLE handle = nullptr;           // an open disk, volume or disk-image file
  std::uint64_t area_offset = 0;     // byte offset on the handle where the area starts
};

// Below 512 or above 65536 becomes 512; anything else is kept as given.
void set_sector_size(std::uint32_t sector_size);
std::uint32_t get_sector_size();

std::int64_t read_sectors(HANDLE handle, std::uint64_t sector_size, std::uint64_t start_sector,
                          std::uint64_t n_sectors, void* buf);
std::int64_t write_sectors(HANDLE handle, std::uint64_t sector_size, std::uint64_t start_sector,
                           std::uint64_t n_sectors, const void* buf);

int read_data(const BootRecordHandle& fp, std::uint64_t position, void* buf, std::uint64_t len);
int matches_data(const BootRecordHandle& fp, std::uint64_t position, const void* data, std::uint64_t len);
int write_data(const BootRecordHandle& fp, std::uint64_t position, const void* buf, std::uint64_t len);
