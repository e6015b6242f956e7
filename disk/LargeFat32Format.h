#pragma once
// The large-FAT32 formatter: lays a FAT32 file system onto a partition by writing the boot
// sectors, the FSInfo sectors and the start of both FATs itself, so that volumes of any size up
// to 2 TB can be made, then sets the label through the system.
#include <cstdint>

#include "platform/core/WinTypes.h"

// Formats the partition of drive `driveIndex` (0x80 + disk number) that starts at byte
// `partitionOffset`. `clusterSize` 0 chooses by size; `fileSystemName` must begin with "FAT".
// True when the file system was written (a label that could not be set is logged only).
BOOL FormatLargeFat32Volume(DWORD driveIndex, std::uint64_t partitionOffset, DWORD clusterSize,
                            const char* fileSystemName, const char* label);
