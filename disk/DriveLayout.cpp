/*
 * Reads what a physical disk holds: geometry, partition layout, boot record kind and file system
 * signatures. It also lists the machine's drive letters. ReadDriveLayoutInfo opens the disk
 * read-only and shares writes, then fills a DriveLayoutInfo from the geometry and layout ioctls
 * while logging each partition. The layout helpers copy fixed-size records out of one 4096-byte
 * buffer. The small queries each open, ask once and close. Whatever sets the boot-record sector
 * size runs under LockDiskOperations.
 */
#include "disk/DriveLayout.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bootrecord/diag.h"
#include "bootrecord/file.h"
#include "bootrecord/mbr.h"
#include "disk/DeviceHandles.h"
#include "disk/DiskIo.h"
#include "disk/DiskOperationLock.h"
#include "disk/Utf8Wrappers.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/Volume.h"

using platform::CloseHandle;
using platform::DeviceIoControl;

namespace {

constexpr const GUID& kBasicDataType = PARTITION_BASIC_DATA_GUID;
constexpr const GUID& kMsrType = PARTITION_MSFT_RESERVED_GUID;
constexpr const GUID& kEfiSystemType = PARTITION_SYSTEM_GUID;
constexpr DWORD kUefiMarker = 0x49464555;  // "UEFI"
// Compared with the disk size in bytes (16 MiB); a super floppy larger than this stops listing at
// its first type 0x04 entry.
constexpr std::int64_t kSuperFloppyFat16Limit = 0x1000000;
// A Dev Drive's data partition must be strictly longer than this many bytes (one less than 20
// GiB).
constexpr std::uint64_t kDevDriveMinimum = 0x4FFFFFFFF;
// Layouts with more entries than fit are cut to what the buffer holds, by entryCount.
constexpr DWORD kLayoutBufferSize = 4096;
constexpr const char kUnrecognized[] = "(Unrecognized)";

// MBR type bytes whose presence makes ReadDriveLayoutInfo return TRUE.
bool isDataType(BYTE type) {
  switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: case 0xEF:
      return true;
    default:
      return false;
  }
}

// Read-only, unlocked, sharing write, so the disk still opens while another holder writes to it.
HANDLE openDisk(DWORD driveIndex) { return OpenPhysicalDrive(driveIndex, FALSE, FALSE, TRUE); }

// The disk's layout record (4096 bytes); empty when the call fails or answers nothing.
std::vector<unsigned char> readLayout(HANDLE disk) {
  std::vector<unsigned char> buffer(kLayoutBufferSize);
  DWORD returned = 0;
  if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), kLayoutBufferSize, &returned,
                       nullptr) ||
      returned == 0)
    return {};
  return buffer;
}

DRIVE_LAYOUT_INFORMATION_EX layoutHeader(const std::vector<unsigned char>& buffer) {
  DRIVE_LAYOUT_INFORMATION_EX header;
  // Copied out rather than cast, so the buffer's alignment does not matter; callers check for an
  // empty buffer first.
  std::memcpy(&header, buffer.data(), sizeof header);
  return header;
}

PARTITION_INFORMATION_EX layoutEntry(const std::vector<unsigned char>& buffer, DWORD i) {
  PARTITION_INFORMATION_EX entry{};
  const std::size_t at = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) + i * sizeof(PARTITION_INFORMATION_EX);
  // An index past the buffer yields a zeroed entry: type 0, offset 0.
  if (at + sizeof entry <= buffer.size()) std::memcpy(&entry, buffer.data() + at, sizeof entry);
  return entry;
}

// Entries the record holds (the count the call reports, bounded by what the buffer can hold).
DWORD entryCount(const std::vector<unsigned char>& buffer) {
  // Example: a reported count larger than room is cut to room, so later layoutEntry calls stay
  // inside the buffer.
  const DWORD room = static_cast<DWORD>((buffer.size() - offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry)) /
                                        sizeof(PARTITION_INFORMATION_EX));
  const DWORD count = layoutHeader(buffer).PartitionCount;
  return count < room ? count : room;
}

bool readGeometry(HANDLE disk, DWORD size, DISK_GEOMETRY_EX* geometry) {
  // `size` is the output size handed to the ioctl (256 or 128 here); only the DISK_GEOMETRY_EX
  // head is copied out.
  alignas(8) unsigned char buffer[256] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, buffer, size, &returned, nullptr) ||
      returned == 0)
    return false;
  std::memcpy(geometry, buffer, sizeof(DISK_GEOMETRY_EX));
  return true;
}

bool readAt(HANDLE disk, std::uint64_t offset, void* buffer, DWORD size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD read = 0;
  // True only when the whole `size` bytes were read.
  return platform::SetFilePointerEx(disk, at, nullptr, FILE_BEGIN) &&
         platform::ReadFile(disk, buffer, size, &read, nullptr) && read == size;
}

std::string nameText(const WCHAR16* name) {
  std::wstring wide;
  // Stops at 36 units, the length of a GPT name, or at the first NUL.
  for (int i = 0; i < 36 && name[i]; ++i) wide += static_cast<wchar_t>(name[i]);
  return platform::codepage::WideToUtf8Bytes(wide);
}

bool isUefiNtfsName(const WCHAR16* name) {
  static constexpr char16_t kName[] = u"UEFI:NTFS";
  // Ten units include the terminator, so only an exact name matches, not one that merely starts
  // with it.
  for (int i = 0; i < 10; ++i)
    if (name[i] != kName[i]) return false;
  return true;
}

}  // namespace

// TRUE means a data partition was found, not merely that the read worked. The lock is held because
// ReportMbrKind sets the process-wide sector size.
BOOL ReadDriveLayoutInfo(DWORD driveIndex, DriveLayoutInfo* layout) {
  const auto diskLock = LockDiskOperations();
  layout->PartitionCount = 0;
  std::memset(layout->Partition, 0, sizeof layout->Partition);
  HANDLE disk = openDisk(driveIndex);
  if (disk == INVALID_HANDLE_VALUE) return FALSE;
  layout->DriveIndex = driveIndex;
  BOOL result = FALSE;

  DISK_GEOMETRY_EX geometry{};
  if (!readGeometry(disk, 256, &geometry)) {
    LogPrintf("Could not get geometry for drive 0x%02x: %s", static_cast<unsigned>(driveIndex), GetLastErrorText());
    CloseHandle(disk);
    return FALSE;
  }
  layout->DiskSize = geometry.DiskSize;
  layout->SectorSize = geometry.Geometry.BytesPerSector;
  layout->SectorsPerTrack = geometry.Geometry.SectorsPerTrack;
  layout->MediaType = geometry.Geometry.MediaType;
  // Sentinel lowered to the smallest start sector seen; it stays 0xFFFFFFFF when no partition is
  // listed.
  layout->FirstDataSector = 0xFFFFFFFF;
  if (layout->SectorSize < 512) {
    LogPrintf("Warning: Drive 0x%02x reports a sector size of %d - Correcting to 512 bytes.",
              static_cast<unsigned>(driveIndex), static_cast<int>(layout->SectorSize));
    layout->SectorSize = 512;
  }
  LogPrintf("Disk type: %s, Disk size: %s, Sector size: %d bytes", layout->MediaType == FixedMedia ? "FIXED" : "Removable",
            disk_io::SizeText(static_cast<std::uint64_t>(layout->DiskSize)).c_str(), static_cast<int>(layout->SectorSize));
  LogPrintf("Cylinders: %lli, Tracks per cylinder: %d, Sectors per track: %d",
            static_cast<long long>(geometry.Geometry.Cylinders), static_cast<int>(geometry.Geometry.TracksPerCylinder),
            static_cast<int>(geometry.Geometry.SectorsPerTrack));

  const std::vector<unsigned char> buffer = readLayout(disk);
  if (buffer.empty()) {
    LogPrintf("Could not get layout for drive 0x%02x: %s", static_cast<unsigned>(driveIndex), GetLastErrorText());
    CloseHandle(disk);
    return FALSE;
  }
  const DRIVE_LAYOUT_INFORMATION_EX header = layoutHeader(buffer);
  const DWORD count = entryCount(buffer);

  if (header.PartitionStyle == PARTITION_STYLE_MBR) {
    layout->PartitionStyle = 0;
    for (DWORD i = 0; i < count; ++i)
      if (layoutEntry(buffer, i).Mbr.PartitionType != 0) ++layout->PartitionCount;
    const PARTITION_INFORMATION_EX first = layoutEntry(buffer, 0);
    // A used first entry starting at byte 0 means the whole disk is one volume with no partition
    // table.
    const bool superFloppy = count > 0 && first.Mbr.PartitionType != 0 && first.StartingOffset == 0;
    if (superFloppy) {
      LogPrintf("Partition type: SFD (%s) or unpartitioned", "Super Floppy Disk");
    } else {
      LogPrintf("Partition type: MBR, NB Partitions: %d", static_cast<int>(layout->PartitionCount));
      // Set only outside the super-floppy case.
      layout->HasUefiMarker = header.Mbr.Signature == kUefiMarker;
      LogPrintf("Disk ID: 0x%08X %s", static_cast<unsigned>(header.Mbr.Signature),
                layout->HasUefiMarker ? "(UEFI target)" : "");
      ReportMbrKind(disk, layout, "Drive");
    }
    std::vector<unsigned char> sector(layout->SectorSize);
    for (DWORD i = 0; i < count; ++i) {
      const PARTITION_INFORMATION_EX entry = layoutEntry(buffer, i);
      // Slots are positional: LayoutOffset is kept even for empty entries, but Offset and Size
      // only for used ones. Entries past kMaxLayoutPartitions are not stored yet still counted.
      if (i < kMaxLayoutPartitions) layout->Partition[i].LayoutOffset = static_cast<std::uint64_t>(entry.StartingOffset);
      const BYTE type = entry.Mbr.PartitionType;
      if (type == 0) continue;
      if (superFloppy && layout->DiskSize > kSuperFloppyFat16Limit && type == 0x04) break;
      bool uefiNtfs = false;
      // For type 0xEF the partition's first sector is read, and "UEFI_NTFS" at byte 43 marks it.
      if (type == 0xEF && readAt(disk, static_cast<std::uint64_t>(entry.StartingOffset), sector.data(), layout->SectorSize))
        uefiNtfs = std::memcmp(sector.data() + 43, "UEFI_NTFS", 9) == 0;
      // Super-floppy partitions are numbered from 0, others from 1.
      LogPrintf("Partition %d%s:", static_cast<int>(superFloppy ? i : i + 1), uefiNtfs ? " (UEFI:NTFS)" : "");
      if (isDataType(type)) result = TRUE;
      if (i < kMaxLayoutPartitions) {
        layout->Partition[i].Offset = static_cast<std::uint64_t>(entry.StartingOffset);
        layout->Partition[i].Size = static_cast<std::uint64_t>(entry.PartitionLength);
      }
      // Truncated to 32 bits. For example, offset 1048576 with 512-byte sectors gives sector 2048.
      const DWORD startSector = static_cast<DWORD>(static_cast<std::uint64_t>(entry.StartingOffset) / layout->SectorSize);
      if (startSector < layout->FirstDataSector) layout->FirstDataSector = startSector;
      // These entries are listed but removed from PartitionCount.
      if (type == 0xEA || uefiNtfs) --layout->PartitionCount;
      if (type == PARTITION_GPT_PROTECTIVE) layout->HasProtectiveMbr = 1;
    }
  } else if (header.PartitionStyle == PARTITION_STYLE_GPT) {
    layout->PartitionStyle = 1;
    LogPrintf("Partition type: GPT, NB Partitions: %d", static_cast<int>(header.PartitionCount));
    LogPrintf("Disk GUID: %s", GuidToText(&header.Gpt.DiskId, TRUE));
    LogPrintf("Max parts: %d, Start Offset: %lli, Usable = %lli bytes", static_cast<int>(header.Gpt.MaxPartitionCount),
              static_cast<long long>(header.Gpt.StartingUsableOffset), static_cast<long long>(header.Gpt.UsableLength));
    for (DWORD i = 0; i < count; ++i) {
      const PARTITION_INFORMATION_EX entry = layoutEntry(buffer, i);
      if (i < kMaxLayoutPartitions) {
        DriveLayoutPartition& p = layout->Partition[i];
        p.LayoutOffset = static_cast<std::uint64_t>(entry.StartingOffset);
        p.Offset = static_cast<std::uint64_t>(entry.StartingOffset);
        p.Size = static_cast<std::uint64_t>(entry.PartitionLength);
        // The name is copied raw, then its last unit is forced to NUL, so it is always terminated.
        std::memcpy(p.Name, entry.Gpt.Name, sizeof p.Name);
        p.Name[35] = 0;
      }
      // Every GPT entry is counted, then MSR, ESP and UEFI:NTFS entries are taken back off below.
      ++layout->PartitionCount;
      const bool uefiNtfs = isUefiNtfsName(entry.Gpt.Name);
      LogPrintf("Partition %d%s:\r\n  Type: %s", static_cast<int>(i + 1), uefiNtfs ? " (UEFI:NTFS)" : "",
                GptTypeName(&entry.Gpt.PartitionType));
      if (entry.Gpt.Name[0]) LogPrintf("  Name: '%s'", nameText(entry.Gpt.Name).c_str());
      LogPrintf("  Detected File System: %s", DetectFileSystemName(disk, static_cast<std::uint64_t>(entry.StartingOffset)));
      // Copied because GuidToText's buffer is shared and would be overwritten by later calls,
      // including GptTypeName's fallback.
      const std::string id = GuidToText(&entry.Gpt.PartitionId, TRUE);
      LogPrintf("  ID: %s\r\n  Size: %s (%lli bytes)\r\n  Start Sector: %lli, Attributes: 0x%016llX", id.c_str(),
                disk_io::SizeText(static_cast<std::uint64_t>(entry.PartitionLength)).c_str(),
                static_cast<long long>(entry.PartitionLength),
                static_cast<long long>(entry.StartingOffset / layout->SectorSize),
                static_cast<unsigned long long>(entry.Gpt.Attributes));
      const DWORD startSector = static_cast<DWORD>(static_cast<std::uint64_t>(entry.StartingOffset) / layout->SectorSize);
      if (startSector < layout->FirstDataSector) layout->FirstDataSector = startSector;
      if (uefiNtfs || CompareGuid(&entry.Gpt.PartitionType, &kMsrType) ||
          CompareGuid(&entry.Gpt.PartitionType, &kEfiSystemType))
        --layout->PartitionCount;
      else if (CompareGuid(&entry.Gpt.PartitionType, &kBasicDataType))
        result = TRUE;
    }
  } else {
    // A RAW disk keeps result FALSE and PartitionCount 0.
    layout->PartitionStyle = 0;
    LogPrintf("Partition type: RAW");
  }
  CloseHandle(disk);
  return result;
}

// Geometry only: no layout read and no logging; FirstDataSector is fixed at 2048 and the style at
// MBR.
BOOL ReadDriveGeometryInfo(DWORD driveIndex, DriveLayoutInfo* layout) {
  const auto diskLock = LockDiskOperations();
  layout->PartitionCount = 0;
  layout->FirstDataSector = 2048;
  std::memset(layout->Partition, 0, sizeof layout->Partition);
  HANDLE disk = openDisk(driveIndex);
  if (disk == INVALID_HANDLE_VALUE) return FALSE;
  DISK_GEOMETRY_EX geometry{};
  const bool ok = readGeometry(disk, 256, &geometry);
  CloseHandle(disk);
  if (!ok) return FALSE;
  layout->DriveIndex = driveIndex;
  layout->DiskSize = geometry.DiskSize;
  layout->SectorSize = geometry.Geometry.BytesPerSector < 512 ? 512 : geometry.Geometry.BytesPerSector;
  layout->SectorsPerTrack = geometry.Geometry.SectorsPerTrack;
  layout->MediaType = geometry.Geometry.MediaType;
  layout->PartitionStyle = 0;
  return TRUE;
}

// Sets the process-wide sector size, so the caller must hold the disk lock. FALSE only without a
// boot marker; an unknown record still returns TRUE.
BOOL ReportMbrKind(HANDLE disk, const DriveLayoutInfo* layout, const char* name) {
  set_sector_size(layout->SectorSize);
  const BootRecordHandle fp{disk, 0};
  if (!has_boot_marker(fp)) {
    LogPrintf("%s does not have a Boot Marker", name);
    return FALSE;
  }
  // The first matching table entry wins, so table order decides between kinds that both match.
  for (const MbrKind& kind : mbr_kind_table)
    if (kind.matches(fp)) {
      LogPrintf("%s has a %s Master Boot Record", name, kind.name);
      return TRUE;
    }
  LogPrintf("%s has an unknown Master Boot Record", name);
  return TRUE;
}

const char* DetectFileSystemName(HANDLE disk, std::uint64_t offset) {
  // One whole sector at a time, so that disks with 4096-byte sectors can be read.
  DWORD sectorSize = 512;
  DISK_GEOMETRY_EX geometry{};
  if (readGeometry(disk, 256, &geometry) && geometry.Geometry.BytesPerSector > 512 &&
      geometry.Geometry.BytesPerSector <= 65536)
    sectorSize = geometry.Geometry.BytesPerSector;
  std::vector<unsigned char> sector(sectorSize);
  // The bytes at `at` (within one sector-aligned read).
  auto readBlock = [&](std::uint64_t at) -> const unsigned char* {
    // Aligns down. For example, with 4096-byte sectors, at = 1049600 reads from 1048576 and
    // returns a pointer 1024 bytes in.
    const std::uint64_t start = at / sectorSize * sectorSize;
    // Each call refills the same buffer, so `boot` is no longer valid once `super` is read.
    if (!readAt(disk, start, sector.data(), sectorSize)) return nullptr;
    return sector.data() + (at - start);
  };
  const unsigned char* boot = readBlock(offset);
  // The boot area must start on a 512-byte boundary and lie inside the sector just read.
  if (!boot || offset % 512 != 0 || (offset % sectorSize) + 512 > sectorSize) return kUnrecognized;
  auto at = [&](const unsigned char* b, int pos, const char* text, std::size_t n) {
    return std::memcmp(b + pos, text, n) == 0;
  };
  // Signatures are tried in this order, and the first match wins.
  if (at(boot, 1, "CD001", 5)) return "ISO9660";
  if (at(boot, 3, "-FVE-FS-", 8)) return "BitLocker";
  if (at(boot, 3, "EXFAT   ", 8)) return "exFAT";
  if (at(boot, 3, "NTFS    ", 8)) return "NTFS";
  if (at(boot, 3, "ReFS\0\0\0\0", 8)) return "ReFS";
  static constexpr struct {
    const char* tag;
    const char* name;
  } kFat[] = {{"FAT     ", "FAT"}, {"FAT12   ", "FAT12"}, {"FAT16   ", "FAT16"}, {"FAT32   ", "FAT32"}};
  // Each FAT tag is tried at byte 54, then at byte 82.
  for (int pos : {54, 82})
    for (const auto& f : kFat)
      if (at(boot, pos, f.tag, 8)) return f.name;
  if (at(boot, 32, "NXSB", 4)) return "APFS";

  // Non-boot-sector systems are looked for 1024 bytes into the partition.
  const unsigned char* super = readBlock(offset + 1024);
  if (!super) return kUnrecognized;
  if (super[0] == 'H' && (super[1] == 'X' || super[1] == '+')) return "HFS/HFS+";
  // Bytes 0x53, 0xEF at 56 pick the ext family. The level is the highest column j whose mask meets
  // any of the three words at 92. For example, the first word having bit 0x4 gives j = 1, level 2,
  // "ext3"; no bit at all gives "ext".
  if (super[56] == 0x53 && super[57] == 0xEF) {
    static constexpr DWORD kFeatureMasks[3][3] = {{0x17B, 0x4, 0xE00}, {0x3, 0x0, 0x8FF8}, {0x13, 0x4C, 0x3F780}};
    int level = 0;
    for (int k = 0; k < 3; ++k) {
      DWORD word;
      std::memcpy(&word, super + 92 + 4 * k, 4);
      for (int j = 0; j < 3; ++j)
        if ((word & kFeatureMasks[k][j]) && level < j + 1) level = j + 1;
    }
    static constexpr const char* kExt[] = {"ext", "ext2", "ext3", "ext4"};
    return kExt[level];
  }
  // Then 0x8000 bytes in.
  const unsigned char* udf = readBlock(offset + 0x8000);
  if (udf && at(udf, 1, "BEA01", 5)) return "UDF";
  return kUnrecognized;
}

const char* GptTypeName(const GUID* type) {
  for (const GptTypeNameEntry& entry : GptTypeNameTable)
    if (CompareGuid(&entry.type, type)) return entry.name;
  // Unknown types fall back to GUID text in the shared buffer, which the next GuidToText call
  // overwrites.
  return GuidToText(type, TRUE);
}

// Zero when the disk cannot be opened or its geometry read; takes no disk lock.
std::uint64_t GetPhysicalDriveSize(DWORD driveIndex) {
  HANDLE disk = openDisk(driveIndex);
  if (disk == INVALID_HANDLE_VALUE) return 0;
  DISK_GEOMETRY_EX geometry{};
  const bool ok = readGeometry(disk, 256, &geometry);
  CloseHandle(disk);
  return ok ? static_cast<std::uint64_t>(geometry.DiskSize) : 0;
}

BOOL HasMediaInDrive(DWORD driveIndex) {
  HANDLE disk = openDisk(driveIndex);
  if (disk == INVALID_HANDLE_VALUE) return FALSE;
  DISK_GEOMETRY_EX geometry{};
  // A geometry answer is taken as media being present.
  const bool ok = readGeometry(disk, 128, &geometry);
  CloseHandle(disk);
  return ok;
}

BOOL IsDriveWritable(DWORD driveIndex) {
  HANDLE disk = openDisk(driveIndex);
  // Only ERROR_WRITE_PROTECT counts as read-only; any other failure still reports writable.
  if (disk == INVALID_HANDLE_VALUE) return TRUE;  // nothing known: the write itself will tell
  DWORD returned = 0;
  const BOOL writable = DeviceIoControl(disk, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned, nullptr);
  const DWORD error = writable ? 0 : platform::GetLastError();
  CloseHandle(disk);
  return writable || error != ERROR_WRITE_PROTECT;
}

// TRUE only for a GPT disk with an EFI system partition entry.
BOOL HasEspPartition(DWORD driveIndex) {
  HANDLE disk = openDisk(driveIndex);
  if (disk == INVALID_HANDLE_VALUE) return FALSE;
  const std::vector<unsigned char> buffer = readLayout(disk);
  CloseHandle(disk);
  if (buffer.empty() || layoutHeader(buffer).PartitionStyle != PARTITION_STYLE_GPT) return FALSE;
  for (DWORD i = 0; i < entryCount(buffer); ++i) {
    const PARTITION_INFORMATION_EX entry = layoutEntry(buffer, i);
    if (entry.PartitionStyle == PARTITION_STYLE_GPT && CompareGuid(&entry.Gpt.PartitionType, &kEfiSystemType))
      return TRUE;
  }
  return FALSE;
}

BOOL IsDevDriveDisk(DWORD driveIndex) {
  HANDLE disk = openDisk(driveIndex);
  if (disk == INVALID_HANDLE_VALUE) return FALSE;
  const std::vector<unsigned char> buffer = readLayout(disk);
  BOOL result = FALSE;
  // Exactly two entries: MSR first, then basic data longer than kDevDriveMinimum and carrying
  // ReFS.
  if (!buffer.empty() && layoutHeader(buffer).PartitionStyle == PARTITION_STYLE_GPT && entryCount(buffer) == 2) {
    const PARTITION_INFORMATION_EX msr = layoutEntry(buffer, 0), data = layoutEntry(buffer, 1);
    result = CompareGuid(&msr.Gpt.PartitionType, &kMsrType) && CompareGuid(&data.Gpt.PartitionType, &kBasicDataType) &&
             static_cast<std::uint64_t>(data.PartitionLength) > kDevDriveMinimum &&
             std::strcmp(DetectFileSystemName(disk, static_cast<std::uint64_t>(data.StartingOffset)), "ReFS") == 0;
  }
  CloseHandle(disk);
  return result;
}

namespace {

// Bit i of the mask is letter 'A' + i. Appends without clearing. The file system is read only for
// the fixed-only listing, and the sizes stay at their defaults when the free-space query fails.
void listDrives(std::vector<FixedDriveInfo>& drives, bool withRemovable) {
  const DWORD mask = platform::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    FixedDriveInfo info;
    info.Letter = static_cast<char>('A' + i);
    info.RootPath = std::string(1, info.Letter) + ":\\";
    const UINT type = platform::GetDriveTypeA(info.RootPath.c_str());
    if (type != DRIVE_FIXED && !(withRemovable && type == DRIVE_REMOVABLE)) continue;
    info.DriveType = type;
    if (!withRemovable) {
      char label[261] = "", fileSystem[261] = "";
      DWORD serial = 0, component = 0, flags = 0;
      if (platform::GetVolumeInformationA(info.RootPath.c_str(), label, sizeof label, &serial, &component, &flags,
                                          fileSystem, sizeof fileSystem))
        info.FileSystem = fileSystem;
    }
    ULARGE_INTEGER total{}, free{};
    if (platform::GetDiskFreeSpaceExA(info.RootPath.c_str(), nullptr, &total, &free)) {
      info.TotalBytes = total.QuadPart;
      info.FreeBytes = free.QuadPart;
    }
    drives.push_back(std::move(info));
  }
}

}  // namespace

BOOL ListFixedDrives(std::vector<FixedDriveInfo>& drives) {
  listDrives(drives, false);
  // Always TRUE; an empty list means no matching drive.
  return TRUE;
}

BOOL ListFixedAndRemovableDrives(std::vector<FixedDriveInfo>& drives) {
  listDrives(drives, true);
  return TRUE;
}

std::vector<std::string> ListDriveRootPaths() {
  std::vector<std::string> roots;
  const DWORD mask = platform::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    const std::string root = std::string(1, static_cast<char>('A' + i)) + ":\\";
    const UINT type = platform::GetDriveTypeA(root.c_str());
    // Unknown types and letters without a root directory are left out.
    if (type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR) roots.push_back(root);
  }
  return roots;
}
