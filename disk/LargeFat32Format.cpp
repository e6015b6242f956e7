/*
 * Writes a FAT32 file system onto one partition directly through the volume handle. PlanLargeFat32
 * turns the partition length, sector size and cluster size into a layout or a refusal message
 * without touching the disk. FormatLargeFat32Volume opens and dismounts the volume and reads its
 * geometry and partition data. It then asks for the plan and builds a boot sector, an FSInfo
 * sector and a first FAT sector in memory. It zeroes the whole system area plus the root cluster,
 * then writes the built sectors and their backups. Only after closing its handle does it set the
 * label through the volume's name, and a failure there is only logged.
 */
#include "disk/LargeFat32Format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bootrecord/diag.h"
#include "bootrecord/file.h"
#include "disk/DeviceHandles.h"
#include "disk/DiskIo.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/LittleEndian.h"
#include "platform/core/LocalTime.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/disk/VolumeApi.h"
#include "platform/fs/FileApi.h"

namespace {

// Reserved sectors used in the FAT size sum only; the layout's real reserved count is larger, so
// the system area ends on a mebibyte.
constexpr DWORD kReservedSectors = 32;
constexpr DWORD kFatCount = 2;
// Backup boot sector position, written into the boot sector at offset 50; the FSInfo copy goes to
// the sector after it.
constexpr DWORD kBackupBootSector = 6;
// Zeroing burst size; the burst buffer is bytesPerSector × 128 bytes, for example 64 KiB at
// 512-byte sectors.
constexpr DWORD kClearBurstSectors = 128;
// Fixed-disk media byte, repeated in the low byte of FAT entry 0 (0x0FFFFFF8).
constexpr BYTE kMediaByte = 0xF8;

// Packs the local clock into a volume serial. The low word sums month×256+day with seconds×256
// plus hundredths of a second, and the high word sums hour×256+minute with the year. Each sum
// wraps at 65536, so two formats at different moments can still get the same id.
DWORD volumeIdFromLocalTime() {
  SYSTEMTIME t{};
  platform::GetLocalTime(&t);
  const DWORD low = ((t.wMonth * 256u + t.wDay) + (t.wMilliseconds / 10u + t.wSecond * 256u)) % 65536u;
  const DWORD high = ((t.wHour * 256u + t.wMinute) + t.wYear) % 65536u;
  return (high << 16) | low;
}

// Cluster size by partition length, each bound exclusive: 10 GiB is past 8 GiB but under 16 GiB
// and gets 8192 bytes, while exactly 32 GiB already falls to 32768.
DWORD defaultClusterSize(std::uint64_t partitionLength) {
  constexpr std::uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
  if (partitionLength < 64 * MiB) return 512;
  if (partitionLength < 128 * MiB) return 1024;
  if (partitionLength < 256 * MiB) return 2048;
  if (partitionLength < 8 * GiB) return 4096;
  if (partitionLength < 16 * GiB) return 8192;
  if (partitionLength < 32 * GiB) return 16384;
  if (partitionLength < 2048 * GiB) return 32768;
  return 65536;
}

// Closes the volume on every early return; FormatLargeFat32Volume nulls the handle after closing
// it itself, so the destructor then skips it.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle && handle != INVALID_HANDLE_VALUE) platform::CloseHandle(handle);
  }
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<BYTE, FreeDeleter>;
// Zero-filled by calloc, so every boot, FSInfo and FAT field not set below stays zero, as FAT32
// requires of the 16-bit sector count, root entry count and FAT16 size fields. A null result means
// the allocation failed.
Buffer zeroBuffer(std::size_t bytes) { return Buffer(static_cast<BYTE*>(std::calloc(1, bytes))); }

}  // namespace

// Worked through for 64 GiB, 512-byte sectors and clusterSize 0: 134217728 sectors, 32768-byte
// clusters of 64 sectors, fatSize (134217696 + 128) / 8194 + 1 = 16381. Both FATs take 32762
// sectors, and the system area is rounded up to 34816 (17 MiB), leaving 2054 reserved sectors.
// That gives 134182912 user sectors and 2096608 clusters, whose 16380 FAT sectors fit in 16381.
std::string PlanLargeFat32(std::uint64_t partitionLength, DWORD bytesPerSector, DWORD clusterSize,
                           LargeFat32Layout* out) {
  if (bytesPerSector < 512) bytesPerSector = 512;
  const std::uint64_t totalSectors64 = partitionLength / bytesPerSector;
  // The sector count must be at least 65536 and below 0xFFFFFFFF, so it fits the boot sector's
  // 32-bit total; at 512 bytes that top is just under 2 TiB.
  if (totalSectors64 < 65536) return "This drive is too small for FAT32 - there must be at least 64K clusters";
  if (totalSectors64 >= 0xFFFFFFFFull) return "This drive is too big for FAT32 - max 2TB supported";
  const DWORD totalSectors = static_cast<DWORD>(totalSectors64);

  if (clusterSize == 0) clusterSize = defaultClusterSize(partitionLength);
  // A cluster smaller than a sector would give zero sectors per cluster (and a division by
  // zero below); one of more than 128 sectors does not fit the boot sector's byte.
  if (clusterSize < bytesPerSector || clusterSize / bytesPerSector > 128) {
    char text[128];
    std::snprintf(text, sizeof text, "Cluster size %lu bytes does not suit %lu bytes per sector",
                  static_cast<unsigned long>(clusterSize), static_cast<unsigned long>(bytesPerSector));
    return text;
  }
  const DWORD sectorsPerCluster = clusterSize / bytesPerSector;

  // The FAT size is computed with the 32 reserved sectors; the system area then ends on a
  // mebibyte and the FAT size stays as computed.
  const DWORD fatSize = static_cast<DWORD>(
      ((static_cast<std::uint64_t>(totalSectors) - kReservedSectors) + 2ull * sectorsPerCluster) /
          ((static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector) / 4 + kFatCount) +
      1);
  // sectorsPerMiB is 2048 at 512-byte sectors and 256 at 4096. The reserved sectors absorb the
  // rounding, so the first data sector starts a whole number of mebibytes into the partition.
  const std::uint64_t sectorsPerMiB = 1048576 / bytesPerSector;
  const std::uint64_t fatSectorsTotal = static_cast<std::uint64_t>(kFatCount) * fatSize;
  const std::uint64_t aligned = (fatSectorsTotal + kReservedSectors + sectorsPerMiB - 1) / sectorsPerMiB * sectorsPerMiB;
  const DWORD reservedSectors = static_cast<DWORD>(aligned - fatSectorsTotal);

  const char* tooFew =
      "FAT32 must have at least 65536 clusters, try to specify a smaller cluster size or use the default";
  // Guards the subtraction below against wrapping when the system area alone fills the partition.
  if (reservedSectors + fatSectorsTotal >= totalSectors) return tooFew;
  const std::uint64_t userArea = totalSectors - reservedSectors - fatSectorsTotal;
  const std::uint64_t clusterCount = userArea / sectorsPerCluster;
  // FAT32 entries hold 28 bits, so more than 0x0FFFFFFF clusters cannot be addressed; fewer than
  // 65536 is refused as too few.
  if (clusterCount > 0x0FFFFFFF)
    return "This drive has more than 2^28 clusters, try to specify a larger cluster size or use the default";
  if (clusterCount < 65536) return tooFew;
  // Each cluster takes 4 bytes of FAT, and the rounded-up sector count of those entries must fit
  // in the computed fatSize.
  if ((clusterCount * 4 + bytesPerSector - 1) / bytesPerSector > fatSize) return "This drive is too big for large FAT32 format";

  *out = {bytesPerSector, clusterSize, sectorsPerCluster, totalSectors, reservedSectors, fatSize, userArea, clusterCount};
  return {};
}

BOOL FormatLargeFat32Volume(DWORD driveIndex, std::uint64_t partitionOffset, DWORD clusterSize,
                            const char* fileSystemName, const char* label) {
  // A null name is compared as the text "<NULL>", so it fails the FAT prefix test and nothing is
  // opened.
  const char* fsName = fileSystemName ? fileSystemName : "<NULL>";
  if (std::strncmp(fsName, "FAT", 3) != 0) return FALSE;

  const DWORD volumeId = volumeIdFromLocalTime();

  HandleCloser volume{OpenPartitionVolume(driveIndex, partitionOffset, TRUE, TRUE, FALSE)};
  if (volume.handle == nullptr || volume.handle == INVALID_HANDLE_VALUE) {
    LogPrintf("Invalid logical volume handle");
    return FALSE;
  }
  // The dismount is asked for before any sector is written; its result is not checked.
  DismountVolumeHandle(volume.handle);

  // Geometry, from the plain request or the geometry part of the extended one.
  DISK_GEOMETRY geometry{};
  DWORD returned = 0;
  // When the plain geometry query fails, the extended reply is read instead; DISK_GEOMETRY_EX
  // begins with a DISK_GEOMETRY, so its first bytes are copied over.
  if (!platform::DeviceIoControl(volume.handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                                 sizeof(geometry), &returned, nullptr)) {
    BYTE ex[256] = {};
    if (!platform::DeviceIoControl(volume.handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, ex, sizeof(ex),
                                   &returned, nullptr)) {
      LogPrintf("IOCTL_DISK_GET_DRIVE_GEOMETRY error: %s", GetLastErrorText());
      LogPrintf("Failed to get device geometry (both regular and _ex)");
      return FALSE;
    }
    std::memcpy(&geometry, ex, sizeof(geometry));
  }
  const DWORD bytesPerSector = geometry.BytesPerSector < 512 ? 512 : geometry.BytesPerSector;

  // Partition information, from the plain request or the extended one.
  std::uint64_t partitionLength = 0;
  DWORD hiddenSectors = 0;
  PARTITION_INFORMATION info{};
  // The older reply gives hidden sectors directly. The extended one gives only the starting byte,
  // which is divided by the sector size: offset 1048576 at 512 bytes gives 2048.
  if (platform::DeviceIoControl(volume.handle, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &info, sizeof(info),
                                &returned, nullptr)) {
    partitionLength = static_cast<std::uint64_t>(info.PartitionLength);
    hiddenSectors = info.HiddenSectors;
  } else {
    PARTITION_INFORMATION_EX infoEx{};
    if (!platform::DeviceIoControl(volume.handle, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &infoEx,
                                   sizeof(infoEx), &returned, nullptr)) {
      LogPrintf("IOCTL_DISK_GET_PARTITION_INFO error: %s", GetLastErrorText());
      LogPrintf("Failed to get partition info (both regular and _ex)");
      return FALSE;
    }
    partitionLength = static_cast<std::uint64_t>(infoEx.PartitionLength);
    hiddenSectors = static_cast<DWORD>(static_cast<std::uint64_t>(infoEx.StartingOffset) / bytesPerSector);
  }

  LargeFat32Layout plan;
  const std::string refusal = PlanLargeFat32(partitionLength, bytesPerSector, clusterSize, &plan);
  if (!refusal.empty()) {
    LogPrintf("%s", refusal.c_str());
    return FALSE;
  }
  const DWORD totalSectors = plan.totalSectors, sectorsPerCluster = plan.sectorsPerCluster,
              reservedSectors = plan.reservedSectors, fatSize = plan.fatSize;
  const std::uint64_t userArea = plan.userArea, clusterCount = plan.clusterCount;
  const std::uint64_t fatSectorsTotal = static_cast<std::uint64_t>(kFatCount) * fatSize;
  clusterSize = plan.clusterSize;

  Buffer boot = zeroBuffer(bytesPerSector), fsInfo = zeroBuffer(bytesPerSector),
         firstFat = zeroBuffer(bytesPerSector);
  if (!boot || !fsInfo || !firstFat) {
    LogPrintf("Failed to allocate memory");
    return FALSE;
  }

  BYTE* b = boot.get();
  // Boot sector fields sit at their fixed FAT32 offsets. These are the jump and OEM name, then the
  // parameter block with geometry, hidden and total sectors and FAT size. After it come root
  // directory cluster 2, FSInfo sector 1, backup sector 6, drive number 0x80, and extended
  // signature 0x29 with the id, label and type texts.
  b[0] = 0xEB, b[1] = 0x58, b[2] = 0x90;
  std::memcpy(b + 3, "MSWIN4.1", 8);
  platform::PutLe16(b + 11, bytesPerSector);
  b[13] = static_cast<BYTE>(sectorsPerCluster);
  platform::PutLe16(b + 14, reservedSectors);
  b[16] = kFatCount;
  b[21] = kMediaByte;
  platform::PutLe16(b + 24, geometry.SectorsPerTrack);
  platform::PutLe16(b + 26, geometry.TracksPerCylinder);
  platform::PutLe32(b + 28, hiddenSectors);
  platform::PutLe32(b + 32, totalSectors);
  platform::PutLe32(b + 36, fatSize);
  platform::PutLe32(b + 44, 2);
  platform::PutLe16(b + 48, 1);
  platform::PutLe16(b + 50, kBackupBootSector);
  b[64] = 0x80;
  b[66] = 0x29;
  platform::PutLe32(b + 67, volumeId);
  std::memcpy(b + 71, "NO NAME    ", 11);
  std::memcpy(b + 82, "FAT32   ", 8);
  b[510] = 0x55, b[511] = 0xAA;
  // The 0x55 0xAA pair is written at 510 and again at the sector's end, so sectors larger than 512
  // bytes carry it in both places.
  if (bytesPerSector != 512) b[bytesPerSector - 2] = 0x55, b[bytesPerSector - 1] = 0xAA;

  BYTE* f = fsInfo.get();
  // The FSInfo sector's three signature words, at the offsets FAT32 fixes: 0, 484 and 508.
  platform::PutLe32(f + 0, 0x41615252);
  platform::PutLe32(f + 484, 0x61417272);
  platform::PutLe32(f + 508, 0xAA550000);
  BYTE* fat = firstFat.get();
  // FAT entries 0 and 1 are reserved, and entry 2, the root directory's single cluster, is marked
  // end of chain.
  platform::PutLe32(fat + 0, 0x0FFFFFF8);
  platform::PutLe32(fat + 4, 0x0FFFFFFF);
  platform::PutLe32(fat + 8, 0x0FFFFFFF);

  const std::string sizeText = disk_io::SizeText(partitionLength);
  LogPrintf("Size : %s %lu sectors", sizeText.c_str(), static_cast<unsigned long>(totalSectors));
  LogPrintf("Cluster size %lu bytes, %lu bytes per sector", static_cast<unsigned long>(clusterSize),
            static_cast<unsigned long>(bytesPerSector));
  LogPrintf("Volume ID is %x:%x", static_cast<unsigned>(volumeId >> 16), static_cast<unsigned>(volumeId & 0xFFFF));
  LogPrintf("%lu Reserved sectors, %lu sectors per FAT, %lu FATs", static_cast<unsigned long>(reservedSectors),
            static_cast<unsigned long>(fatSize), static_cast<unsigned long>(kFatCount));
  LogPrintf("%llu Total clusters", static_cast<unsigned long long>(clusterCount));

  // The free count is every cluster but the root one, with cluster 3 as the next-free hint; in the
  // 64 GiB case 2096608 clusters give 2096607 free.
  const DWORD freeClusters = static_cast<DWORD>(userArea / sectorsPerCluster - 1);
  platform::PutLe32(f + 488, freeClusters);
  platform::PutLe32(f + 492, 3);
  LogPrintf("%lu Free clusters", static_cast<unsigned long>(freeClusters));

  // Zeroes the reserved sectors, both FATs and the first cluster after them (the root directory),
  // so the new file system starts with an empty root and free FATs.
  const std::uint64_t toClear = fatSectorsTotal + reservedSectors + sectorsPerCluster;
  LogPrintf("Clearing out %d sectors for reserved sectors, FATs and root cluster...", static_cast<int>(toClear));
  Buffer zeros = zeroBuffer(static_cast<std::size_t>(bytesPerSector) * kClearBurstSectors);
  if (!zeros) {
    LogPrintf("Failed to allocate memory");
    return FALSE;
  }
  const std::int64_t burstBytes = static_cast<std::int64_t>(bytesPerSector) * kClearBurstSectors;
  // Writes bursts of 128 sectors from sector 0; the bound lets the last burst run past toClear, so
  // no sector of the area is left out. Any short write stops the format.
  for (std::uint64_t sector = 0; sector < toClear + kClearBurstSectors - 1; sector += kClearBurstSectors) {
    if (write_sectors(volume.handle, bytesPerSector, sector, kClearBurstSectors, zeros.get()) != burstBytes) {
      LogPrintf("Error clearing reserved sectors");
      return FALSE;
    }
  }

  LogPrintf("Initializing reserved sectors and FATs...");
  // A sector that did not reach the disk (a stick pulled or cut short) is no format.
  auto writeOne = [&](std::uint64_t sector, const BYTE* bytes) {
    if (write_sectors(volume.handle, bytesPerSector, sector, 1, bytes) == bytesPerSector) return true;
    LogPrintf("Error initializing reserved sectors and FATs");
    return false;
  };
  // Boot sector and FSInfo go to sectors 0 and 1 and again to 6 and 7, matching the backup
  // position and FSInfo sector written into the boot sector.
  if (!writeOne(0, boot.get()) || !writeOne(1, fsInfo.get()) || !writeOne(kBackupBootSector, boot.get()) ||
      !writeOne(kBackupBootSector + 1, fsInfo.get()))
    return FALSE;
  for (DWORD i = 0; i < kFatCount; ++i) {
    // Each FAT starts after the reserved sectors, at 2054 and 18435 in the 64 GiB case. Only its
    // first sector is written, since the rest was zeroed.
    const DWORD at = reservedSectors + i * fatSize;
    LogPrintf("FAT #%d sector at address: %d", static_cast<int>(i), static_cast<int>(at));
    if (!writeOne(at, firstFat.get())) return FALSE;
  }

  LogPrintf("Setting label...");
  // The handle is closed before the label is set and then nulled, so HandleCloser does not close
  // it a second time.
  platform::CloseHandle(volume.handle);
  volume.handle = nullptr;

  const std::string volumeName = GetPartitionVolumeName(driveIndex, partitionOffset, TRUE);
  // Both texts are converted from UTF-8 to wide for SetVolumeLabelW; a null label is passed as an
  // empty text.
  const std::wstring wideName = platform::codepage::Utf8ToWideBytes(volumeName);
  const std::wstring wideLabel = platform::codepage::Utf8ToWideBytes(label ? label : "");
  // An empty volume name or a refused label is only logged; the format still returns TRUE.
  if (volumeName.empty() || !platform::SetVolumeLabelW(wideName.c_str(), wideLabel.c_str()))
    LogPrintf("Could not set label: %s", GetLastErrorText());

  LogPrintf("Format completed.");
  return TRUE;
}
