/*
 * Formats the partitions of a freshly laid-out disk and prepares its volumes to boot.
 * FormatDataPartition checks its arguments and sends FAT32 to the large-FAT32 formatter and every
 * other file system to FormatVolumeIfs. FormatVolumeIfs calls the system format engine, whose
 * FormatExCallback records in two process-wide flags whether the latest callback failed and
 * whether the media was lost; the retry loop reads these flags after each attempt, so only one
 * format may run at a time. EraseDiskEdges zeroes the start and end of a disk.
 * writeBootRecordOfKind, under the disk-operation lock, puts standard or BOOTMGR boot code into a
 * new volume's boot sector.
 */
#include "disk/VolumeFormat.h"

#include <clocale>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bootrecord/diag.h"
#include "bootrecord/fat16.h"
#include "bootrecord/fat32.h"
#include "bootrecord/file.h"
#include "bootrecord/ntfs.h"
#include "disk/DeviceHandles.h"
#include "disk/DiskOperationLock.h"
#include "disk/LargeFat32Format.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/disk/FormatEngine.h"
#include "platform/fs/FileApi.h"

namespace {

// Set by every callback; read after each attempt. One format runs at a time.
bool lastCallbackFailed = false;
// Cleared before each engine attempt, so it only describes the current one.
bool lastCallbackLostMedia = false;

// Zero also passes this test; FormatDataPartition checks for a zero cluster size separately.
bool powerOfTwo(DWORD v) { return (v & (v - 1)) == 0; }

// The OEM text of a text-output packet, without its trailing line ends and blanks.
std::wstring outputText(const void* data) {
  const auto* packet = static_cast<const platform::disk::TEXTOUTPUT*>(data);
  if (!packet || !packet->Output) return {};
  std::string text = packet->Output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  return platform::codepage::Decode(CP_OEMCP, text);
}

// NTFS keeps a copy of its boot sector in the volume's last sector (the sector after the
// volume's declared length); a boot sector changed without it reads as damage to NTFS checkers.
bool copyNtfsBootSector(const BootRecordHandle& fp) {
  // Only the geometry fields are needed here: bytes per sector at 0x0B (little-endian word) and
  // the 64-bit sector count at 0x28.
  std::uint8_t head[0x30];
  if (!read_data(fp, 0, head, sizeof head)) return false;
  const std::uint32_t bytesPerSector = head[0x0B] | head[0x0C] << 8;
  std::uint64_t sectors = 0;
  // Builds the count little-endian, from the most significant byte at 0x2F down to 0x28.
  for (int i = 7; i >= 0; --i) sectors = sectors << 8 | head[0x28 + i];
  if (bytesPerSector < 512 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1)) != 0 || sectors == 0) {
    LogPrintf("The NTFS boot sector's geometry is not valid - the backup boot sector is not written");
    return false;
  }
  std::vector<std::uint8_t> sector(bytesPerSector);
  // For example, 512-byte sectors with a count of 0x1000 put the copy at byte offset 0x1000 * 512
  // = 2 MiB.
  return read_data(fp, 0, sector.data(), sector.size()) &&
         write_data(fp, sectors * bytesPerSector, sector.data(), sector.size());
}

}  // namespace

BOOLEAN FormatExCallback(DWORD command, DWORD, void* data) {
  using namespace platform::disk;
  bool goOn = false;
  // Only the progress commands, and DONE when the engine reports success, let the format continue.
  // Every other command ends with goOn false, and so marks the attempt as failed.
  switch (command) {
    case FMIFS_PROGRESS:
    case FMIFS_DONE_WITH_STRUCTURE:
    case FMIFS_STRUCTURE_PROGRESS:
      goOn = true;
      break;
    case FMIFS_DONE:
      // DONE's data points at the engine's success BOOLEAN; a null pointer counts as failure.
      goOn = data && *static_cast<const BOOLEAN*>(data);
      if (!goOn) LogPrintf("Error while formatting");
      break;
    case FMIFS_INCOMPATIBLE_FILE_SYSTEM:
      LogPrintf("Incompatible File System");
      break;
    case FMIFS_ACCESS_DENIED:
      LogPrintf("Access denied");
      break;
    case FMIFS_MEDIA_WRITE_PROTECTED:
      LogPrintf("Media is write protected");
      break;
    case FMIFS_VOLUME_IN_USE:
      LogPrintf("Volume is in use");
      break;
    case FMIFS_CANT_QUICK_FORMAT:
      LogPrintf("Cannot quick format this volume");
      break;
    case FMIFS_BAD_LABEL:
      LogPrintf("Bad label");
      break;
    case FMIFS_OUTPUT: {
      // The engine's text is a message about the attempt: logged, and the attempt stops.
      const std::wstring text = outputText(data);
      if (!text.empty()) LogPrintf("%s", platform::codepage::WideToUtf8Bytes(text).c_str());
      break;
    }
    case FMIFS_CLUSTER_SIZE_TOO_SMALL:
    case FMIFS_CLUSTER_SIZE_TOO_BIG:
      LogPrintf("Unsupported cluster size");
      break;
    case FMIFS_VOLUME_TOO_SMALL:
      LogPrintf("Volume is too %s", "small");
      break;
    case FMIFS_VOLUME_TOO_BIG:
      LogPrintf("Volume is too %s", "big");
      break;
    case FMIFS_NO_MEDIA_IN_DRIVE:
      LogPrintf("No media in drive");
      break;
    case FMIFS_DEVICE_NOT_READY:
      LogPrintf("The device is not ready");
      break;
    case FMIFS_ALIGNMENT_VIOLATION:
      LogPrintf("Partition start offset is not aligned to the cluster size");
      break;
    default:
      LogPrintf("FormatExCallback: Received unhandled command 0x%02X - aborting", static_cast<unsigned>(command));
      break;
  }
  // Only the latest call counts: a later successful call clears a failure recorded by an earlier
  // one.
  lastCallbackFailed = !goOn;
  lastCallbackLostMedia = command == FMIFS_NO_MEDIA_IN_DRIVE;
  return goOn ? 1 : 0;
}

bool FormatLastCallbackFailed() { return lastCallbackFailed; }
bool FormatLastCallbackLostMedia() { return lastCallbackLostMedia; }

BOOL FormatDataPartition(DWORD driveIndex, const DriveLayoutInfo& layout, std::uint64_t partitionOffset,
                         DWORD clusterSize, WORD fileSystemIndex, const char* label, DWORD flags) {
  if (driveIndex < kDriveIndexFirst || driveIndex > kFormatDriveIndexLast ||
      fileSystemIndex >= kFormatFileSystemCount || (clusterSize != 0 && !powerOfTwo(clusterSize))) {
    platform::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* name = kFormatFileSystemNames[fileSystemIndex];
  // Index 1 (FAT32) always goes to the large-FAT32 formatter, whatever the volume size, and the
  // layout and flags are not used on that path. Index 2 (for example) takes the engine with
  // "NTFS".
  if (fileSystemIndex == 1) return FormatLargeFat32Volume(driveIndex, partitionOffset, clusterSize, name, label);
  return FormatVolumeIfs(driveIndex, layout, partitionOffset, clusterSize, name, label, flags);
}

BOOL FormatVolumeIfs(DWORD driveIndex, const DriveLayoutInfo& layout, std::uint64_t partitionOffset,
                     DWORD clusterSize, const char* fileSystemName, const char* label, DWORD flags) {
  const std::wstring wideLabel = platform::codepage::Utf8ToWideBytes(label ? label : "");
  const std::wstring wideName = platform::codepage::Utf8ToWideBytes(fileSystemName ? fileSystemName : "");
  LogPrintf("Formatting to %s (using IFS)", fileSystemName ? fileSystemName : "");

  const std::string volumeName = GetPartitionVolumeName(driveIndex, partitionOffset, TRUE);
  std::wstring volumePath = platform::codepage::Utf8ToWideBytes(volumeName);
  if (volumePath.empty()) {
    LogPrintf("Could not read volume name (%s)", volumeName.c_str());
    platform::SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // The engine is handed the volume path without its trailing backslash; the compression step adds
  // it back to address the root.
  if (volumePath.back() == L'\\') volumePath.pop_back();

  // Resolving the engine may change the C locale; the caller's is put back.
  const char* current = std::setlocale(LC_ALL, nullptr);
  const std::string savedLocale = current ? current : "C";
  const platform::disk::FormatEngine engine = platform::disk::CurrentFormatEngine();
  std::setlocale(LC_ALL, savedLocale.c_str());
  // A missing FormatEx entry point is raised as an exception instead of returning FALSE, so
  // callers must be prepared to catch it.
  if (!engine.formatEx) {
    platform::SetLastError(ERROR_PROC_NOT_FOUND);
    char text[512];
    std::snprintf(text, sizeof(text), "Unable to locate %s() in '%s.dll': %s", "FormatEx", "fmifs",
                  GetLastErrorText());
    throw std::runtime_error(text);
  }

  DWORD engineClusterSize = 0;
  // Any value below 512, including 0, lets the engine pick its default cluster size, which it does
  // when given 0.
  if (clusterSize >= 512) {
    LogPrintf("Using cluster size: %d bytes", static_cast<int>(clusterSize));
    engineClusterSize = clusterSize;
  } else {
    LogPrintf("Using default cluster size");
  }
  const BOOL quick = (flags & kFormatQuick) ? TRUE : FALSE;
  LogPrintf("%s format was selected", quick ? "Quick" : "Slow");

  // Each failed attempt sleeps kFormatRetryPauseMs before the count check, so the pause also
  // happens after the last attempt, just before FALSE is returned.
  for (int attempt = 1;; ++attempt) {
    lastCallbackLostMedia = false;
    engine.formatEx(volumePath.c_str(), layout.MediaType, wideName.c_str(), wideLabel.c_str(), quick,
                    engineClusterSize, FormatExCallback);
    if (!lastCallbackFailed) break;
    if (lastCallbackLostMedia) {
      // The stick is gone: another attempt would only wait for it.
      platform::SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      LogPrintf("The device was removed - %s", GetLastErrorText());
      return FALSE;
    }
    LogPrintf("%s - Retrying...", GetLastErrorText());
    platform::Sleep(kFormatRetryPauseMs);
    if (attempt == kFormatAttempts) return FALSE;
  }

  if (flags & kFormatEnableCompression) {
    const std::wstring root = volumePath + L"\\";
    if (engine.enableVolumeCompression && engine.enableVolumeCompression(root.c_str(), 1))
      LogPrintf("Enabled NTFS compression");
    else
      LogPrintf("Could not enable NTFS compression: %s", GetLastErrorText());
  }
  LogPrintf("Format completed.");
  return TRUE;
}

BOOL EraseDiskEdges(HANDLE disk, DWORD firstDataSector, std::uint64_t diskSize, DWORD sectorSize,
                    BOOL addOneMebibyte) {
  // 2048 sectors is 1 MiB with 512-byte sectors.
  const std::uint64_t base = addOneMebibyte ? 2048 : 0;
  // For example, with the mebibyte added and the first data sector at 2048, min(2048, 2176) gives
  // 2048 sectors; without it the head is min(2048, 128) = 128 sectors.
  std::uint64_t head = std::min<std::uint64_t>(firstDataSector, base + 128);
  if (head < 4) head = base + 128;  // a super-floppy layout reports 0
  LogPrintf("Erasing %llu sectors", static_cast<unsigned long long>(head));

  // The buffer is at least 128 sectors so that the same zeros can also serve the 128-sector tail
  // write.
  const std::uint64_t bufferSectors = std::max<std::uint64_t>(head, 128);
  std::unique_ptr<char, decltype(&std::free)> zeros(
      static_cast<char*>(std::calloc(static_cast<std::size_t>(bufferSectors), sectorSize)), &std::free);
  if (!zeros) return FALSE;

  LARGE_INTEGER zero{}, position{};
  if (!platform::SetFilePointerEx(disk, zero, &position, FILE_BEGIN) || position.QuadPart != 0)
    LogPrintf("Warning: Could not reset disk position");
  std::uint32_t written = 0;
  if (!WriteFileRetry(disk, zeros.get(), static_cast<std::uint32_t>(head * sectorSize), &written, 4)) return FALSE;

  LARGE_INTEGER tail{};
  // Positions at the last 128 sectors. The outcome of this write does not affect the result, which
  // depends only on the head write.
  tail.QuadPart = static_cast<LONGLONG>(diskSize - 128ull * sectorSize);
  if (platform::SetFilePointerEx(disk, tail, nullptr, FILE_BEGIN))
    WriteFileRetry(disk, zeros.get(), 128u * sectorSize, &written, 4);
  return TRUE;
}

namespace {

// The standard kind (MS-DOS code, IO.SYS) or the kind that loads BOOTMGR and carries our mark.
BOOL writeBootRecordOfKind(HANDLE volume, const DriveLayoutInfo& layout, int fileSystemIndex, bool bootmgr) {
  // The lock is held for the whole write, and the sector size is set first because the boot-record
  // routines use it.
  const auto diskLock = LockDiskOperations();
  const char* kind = bootmgr ? "BOOTMGR" : "Standard";
  BootRecordHandle fp{volume, 0};
  set_sector_size(layout.SectorSize);
  switch (fileSystemIndex) {
    case 0:
      LogPrintf("Using %s %s partition boot record", kind, "FAT16");
      if (!has_fat16_type(fp)) {
        LogPrintf("New volume does not have a FAT16 boot sector - aborting");
        return FALSE;
      }
      LogPrintf("Confirmed new volume has a FAT16 boot sector");
      if (!(bootmgr ? write_fat16_bootmgr_pbr(fp, 0) : write_fat16_pbr(fp, 0))) return FALSE;
      return set_fat16_drive_number(fp) ? TRUE : FALSE;
    case 1:
      LogPrintf("Using %s %s partition boot record", kind, "FAT32");
      for (int copy = 0; copy < 2; ++copy) {
        const char* which = copy == 0 ? "primary" : "secondary";
        if (!has_fat32_type(&fp)) {
          LogPrintf("New volume does not have a %s FAT32 boot sector - aborting", which);
          return FALSE;
        }
        LogPrintf("Confirmed new volume has a %s FAT32 boot sector", which);
        LogPrintf("Setting %s FAT32 boot sector for boot...", which);
        if (!(bootmgr ? write_fat32_bootmgr_pbr(&fp, 0) : write_fat32_pbr(&fp, 0)) || !set_fat32_drive_number(fp))
          return FALSE;
        // FAT32 keeps a backup boot sector 6 sectors after the primary, so the second pass checks
        // and writes that copy.
        fp.area_offset += 6ull * layout.SectorSize;
      }
      return TRUE;
    case 2:
      if (bootmgr) {
        LogPrintf("No %s partition boot record for %s", kind, "NTFS");
        return FALSE;
      }
      LogPrintf("Using %s %s partition boot record", kind, "NTFS");
      if (!has_ntfs_oem_id(fp)) {
        LogPrintf("New volume does not have an NTFS boot sector - aborting");
        return FALSE;
      }
      LogPrintf("Confirmed new volume has an NTFS boot sector");
      return write_ntfs_pbr(fp) && copyNtfsBootSector(fp) ? TRUE : FALSE;
    // The ext family (indexes 6 to 8) needs no boot code. UDF, exFAT and ReFS (indexes 3 to 5)
    // fall to the default case and are refused.
    case 6:
    case 7:
    case 8:
      return TRUE;
    default:
      LogPrintf("Unsupported FS for FS BR processing - aborting");
      return FALSE;
  }
}

}  // namespace

BOOL WritePartitionBootRecord(HANDLE volume, const DriveLayoutInfo& layout, int fileSystemIndex) {
  return writeBootRecordOfKind(volume, layout, fileSystemIndex, false);
}

BOOL WriteBootmgrPartitionBootRecord(HANDLE volume, const DriveLayoutInfo& layout, int fileSystemIndex) {
  return writeBootRecordOfKind(volume, layout, fileSystemIndex, true);
}
