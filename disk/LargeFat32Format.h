#pragma once
// The large-FAT32 formatter: lays a FAT32 file system onto a partition by writing the boot
// sectors, the FSInfo sectors and the start of both FATs itself, so that volumes of any size up
// to 2 TB can be made, then sets the label through the system.
#include <cstdint>
#include <string>

#include "platform/core/WinTypes.h"

// Where the formatter puts things on a partition.
struct LargeFat32Layout {
  DWORD bytesPerSector = 0;
  DWORD clusterSize = 0;  // the one given, or the one chosen by size
  DWORD sectorsPerCluster = 0;
  DWORD totalSectors = 0;
  DWORD reservedSectors = 0;  // the system area (reserved sectors and both FATs) ends on a mebibyte
  DWORD fatSize = 0;          // sectors of one FAT
  std::uint64_t userArea = 0;  // sectors after the FATs
  std::uint64_t clusterCount = 0;
};

// The layout of a FAT32 file system on a partition of `partitionLength` bytes (`clusterSize` 0
// chooses by size): empty when the partition can take it, else the formatter's message that
// says why not (too small, too big, a cluster size that does not suit the sectors, too few or
// too many clusters). Nothing is read or written, so it can be asked before a disk is touched.
std::string PlanLargeFat32(std::uint64_t partitionLength, DWORD bytesPerSector, DWORD clusterSize,
                           LargeFat32Layout* out);

// Formats the partition of drive `driveIndex` (0x80 + disk number) that starts at byte
// `partitionOffset`. `clusterSize` 0 chooses by size; `fileSystemName` must begin with "FAT".
// True when the file system was written (a label that could not be set is logged only).
BOOL FormatLargeFat32Volume(DWORD driveIndex, std::uint64_t partitionOffset, DWORD clusterSize,
                            const char* fileSystemName, const char* label);
