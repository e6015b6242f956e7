#pragma once
// The UD boot area's diagnostics report: reads back the master boot record, the header, the
// secondary boot record and the FAT16 boot sector of an area (UdBootArea.h), checks the four links
// of its boot chain and logs a step-by-step report with a summary. Nothing is written to the disk.
#include <cstdint>

#include "platform/core/WinTypes.h"

// `disk` is a physical drive open for reading; `sectorSize` 0 means 512. True when every check
// passed. A read that fails is a failed check of its step; the other steps still run.
bool VerifyUDPartition(HANDLE disk, std::uint64_t udStart, std::uint32_t sectorSize);
