#pragma once
// The layout of a FAT12/16/32 volume as its boot sector (BPB) gives it: the one parser of the
// FAT boot sector that the label writer (FatLabel.h) and the in-place engine (FatFileSystem.h)
// share.
#include <cstdint>

namespace platform::disk {

struct FatBootSector {
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t reservedSectors = 0;
  std::uint32_t fatCount = 0;
  std::uint32_t rootEntries = 0;  // the fixed root's entries (0 on FAT32)
  std::uint32_t fatSectors = 0;   // sectors of one FAT copy
  std::uint32_t totalSectors = 0;
  std::uint32_t rootCluster = 0;  // FAT32's root folder
  std::uint32_t fsInfoSector = 0;  // FAT32: 0 when there is none
  std::uint32_t backupBootSector = 0;  // FAT32: 0 when there is none
  bool fat32Layout = false;   // the BPB has FAT32's shape (16-bit FAT size 0)
  std::uint32_t labelField = 0;  // offset of the 11-byte label field; 0: no extended BPB

  // The sectors before the data area (the fixed root included) and the clusters after it.
  std::uint64_t RootSectors() const { return (static_cast<std::uint64_t>(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector; }
  std::uint64_t DataStartSector() const {
    return reservedSectors + static_cast<std::uint64_t>(fatCount) * fatSectors + RootSectors();
  }
  std::uint64_t ClusterCount() const {
    const std::uint64_t data = DataStartSector();
    return totalSectors > data ? (totalSectors - data) / sectorsPerCluster : 0;
  }
  // 12, 16 or 32 by the number of clusters, the rule every FAT driver follows.
  int FatBits() const {
    const std::uint64_t clusters = ClusterCount();
    return clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  }
};

// Reads the first 512 bytes of a boot sector; false when it is not a FAT boot sector (no
// 55 AA signature, a sector size other than 512..4096, a cluster size not a power of two, no
// reserved sector or FAT, a FAT32 BPB without FAT size or root cluster, a FAT12/16 BPB without
// root entries).
bool ParseFatBootSector(const unsigned char* sector, FatBootSector* out);

}  // namespace platform::disk
