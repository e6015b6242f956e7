/*
 * Plans, writes and deletes partition tables on a disk, either through disk IOCTLs or through the
 * Virtual Disk Service. Each writer follows the same path. It applies the defaults and clears the
 * caller's DriveLayoutInfo slots. It plans Planned entries from the geometry (Frame and dataSize),
 * zeroes the first sectors of each partition and records the plan into the layout. writeTable then
 * recreates the disk in the chosen style and sets the new layout. CheckUsbFormatPlan runs the same
 * planners on freshly read geometry and writes nothing. The VDS half loads the service on the
 * calling thread, walks providers, packs and disks to find one by its PhysicalDrive name, and
 * deletes its partitions through that disk.
 */
#include "disk/PartitionTables.h"

#include <wchar.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bootrecord/diag.h"
#include "disk/DeviceHandles.h"
#include "disk/DiskIo.h"
#include "disk/LargeFat32Format.h"
#include "disk/UsbBootRecords.h"
#include "platform/core/Clock.h"
#include "platform/core/Com.h"
#include "platform/core/ComSecurity.h"
#include "platform/core/Errors.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/disk/Vds.h"
#include "platform/fs/FileApi.h"

using platform::DeviceIoControl;

namespace {

// The bullet that opens some log lines, kept as its two GBK bytes.
constexpr const char kBullet[] = "\xA1\xF1";

// Besides naming the partition, the name selects its types: typeByName has no entry for it, so it
// gets the basic data GUID and whatever MBR type the caller passes.
constexpr char16_t kMainDataName[] = u"Main Data Partition";
// typeByName gives this name the EFI system GUID and MBR type 0xEF; logCreating adds no "
// Partition" suffix because the name already contains the word.
constexpr char16_t kEspName[] = u"EFI System Partition";

constexpr const GUID& kBasicDataType = PARTITION_BASIC_DATA_GUID;
constexpr const GUID& kEfiSystemType = PARTITION_SYSTEM_GUID;
// GPT type given to a partition named "Linux Persistence"; its MBR counterpart in typeByName is
// 0x83.
constexpr GUID kLinuxDataType = {0x0FC63DAF, 0x8483, 0x4772, {0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4}};
constexpr const GUID& kMsrType = PARTITION_MSFT_RESERVED_GUID;
// GPT attributes with bits 63 and 60 set; typeByName gives them only to the "UEFI:NTFS" partition.
constexpr DWORD64 kNoLetterReadOnly = 0x9000000000000000ull;

constexpr std::uint64_t kOneMiB = 0x100000;
// Both the number of entries the layout buffer holds and the MaxPartitionCount written for a GPT
// disk.
constexpr DWORD kMaxLayoutEntries = 16;
// Retry count handed to WriteFileRetry when zeroing.
constexpr std::uint32_t kZeroAttempts = 4;
// Sectors frameOf keeps free at the end of a GPT disk for the backup table; with 512-byte sectors
// that is 16896 bytes.
constexpr std::uint64_t kGptBackupSectors = 33;
// Multiplied by the sector size to give the StartingUsableOffset of a GPT layout, e.g. 17408 bytes
// with 512-byte sectors.
constexpr std::uint64_t kGptFirstUsableSectors = 34;
constexpr std::uint64_t kGptReservedSectors = 67;  // both copies of the table and the protective MBR
// An MBR entry stores its start and length as 32-bit sector counts; with 512-byte sectors this
// limit is just under 2 TiB.
constexpr std::uint64_t kMbrFieldLimit = 0xFFFFFFFFull;

// Used only for log text: characters at or above 0x80 become '?', so "Main Data Partition" passes
// unchanged.
std::string narrow(std::u16string_view name) {
  std::string out;
  for (char16_t c : name) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Rounds up to a multiple of unit, e.g. roundUp(64512, 1048576) = 1048576. A unit of 0 returns the
// value unchanged instead of dividing by zero.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t unit) { return unit ? (value + unit - 1) / unit * unit : value; }

// What a partition of the given name becomes in each table style.
struct PartitionType {
  GUID gptType;
  DWORD64 gptAttributes;
  BYTE mbrType;
};

// Names without a fixed MBR type pass mbrType through, so the data partition keeps the type from
// its file system, and so does the reserved partition; every unknown name becomes basic data with
// no attributes.
PartitionType typeByName(std::u16string_view name, BYTE mbrType) {
  if (name == u"UEFI:NTFS") return {kBasicDataType, kNoLetterReadOnly, 0xEF};
  if (name == kEspName) return {kEfiSystemType, 0, 0xEF};
  if (name == u"Linux Persistence") return {kLinuxDataType, 0, 0x83};
  if (name == u"Microsoft Reserved Partition") return {kMsrType, 0, mbrType};
  if (name == u"BIOS Compatibility") return {kBasicDataType, 0, 0xEA};
  return {kBasicDataType, 0, mbrType};
}

// One partition the writer lays out.
struct Planned {
  std::u16string name;
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  BYTE mbrType = 0;
  bool active = false;
  GUID gptType{};
  DWORD64 attributes = 0;
};

// Zeroes every slot rather than just the used ones, so record, which writes only the planned
// count, leaves no stale entries from the disk's earlier layout.
void clearPartitions(DriveLayoutInfo* layout) {
  std::memset(layout->Partition, 0, sizeof layout->Partition);
}

// ((end - start) / track) x track, then down to whole alignment units when the alignment is a
// multiple of the sector size; 0 when the end lies at or before the start.
std::uint64_t dataSize(std::int64_t usableEnd, std::uint64_t start, std::uint64_t track, std::int64_t alignment,
                       DWORD sectorSize) {
  // Also guards the division: a track size of 0 (no geometry) gives size 0, which the callers turn
  // into an "Invalid size" refusal.
  if (usableEnd <= 0 || static_cast<std::uint64_t>(usableEnd) <= start || track == 0) return 0;
  // Example: usableEnd 1,000,000,000, start 1 MiB and 63-sector tracks of 512 bytes (32256):
  // 998951424 / 32256 = 30969 tracks, which is 998936064 bytes.
  std::uint64_t size = (static_cast<std::uint64_t>(usableEnd) - start) / track * track;
  // Continuing the example with a 1 MiB alignment: 998936064 % 1048576 = 691712, which leaves
  // 998244352. A span shorter than one alignment unit drops to 0.
  if (sectorSize && alignment % sectorSize == 0) size -= size % static_cast<std::uint64_t>(alignment);
  return size;
}

void logCreating(const Planned& p, bool addPartitionWord) {
  const std::string name = narrow(p.name);
  // CreatePartitionLayout passes false and logs the bare name; the other writers add " Partition"
  // unless the name already has it.
  const char* suffix = addPartitionWord && p.name.find(u"Partition") == std::u16string::npos ? " Partition" : "";
  LogPrintf("%s Creating %s%s (offset: %lld, size: %s)", kBullet, name.c_str(), suffix,
            static_cast<long long>(p.start), disk_io::SizeText(p.size).c_str());
}

// Clears at most 128 sectors (64 KiB with 512-byte sectors) at the partition start, or the whole
// partition when it is smaller. A failure is only logged; the table is still written.
void zeroStart(HANDLE disk, const DriveLayoutInfo* layout, const Planned& p) {
  const std::uint64_t limit = static_cast<std::uint64_t>(layout->SectorSize) * 128;
  if (!ZeroDiskRange(disk, p.start, p.size < limit ? p.size : limit))
    LogPrintf("Could not zero %s: %s", narrow(p.name).c_str(), GetLastErrorText());
}

// An MBR entry holds its start and length as 32-bit sector counts: a partition beyond them is
// refused rather than written with truncated numbers.
bool fitsMbrEntry(const Planned& p, DWORD sectorSize) {
  // Compares sector counts, so a start of exactly 0xFFFFFFFF sectors still passes; only larger
  // values are refused.
  if (p.start / sectorSize > kMbrFieldLimit || p.size / sectorSize > kMbrFieldLimit) {
    LogPrintf("Error: %s does not fit in an MBR partition entry (offset: %lld, size: %s)", narrow(p.name).c_str(),
              static_cast<long long>(p.start), disk_io::SizeText(p.size).c_str());
    return false;
  }
  return true;
}

// Creates the disk in the style and sets its layout to the planned partitions.
BOOL writeTable(HANDLE disk, DriveLayoutInfo* layout, DWORD style, DWORD signature, std::uint64_t usableLength,
                const std::vector<Planned>& planned) {
  CREATE_DISK create{};
  create.PartitionStyle = style;
  // The GPT disk GUID is made once and used in both the create request and the layout header, so
  // the two requests agree.
  GUID diskGuid{};
  if (style == kPartitionStyleGpt) {
    platform::CoCreateGuid(&diskGuid);
    create.Gpt.DiskId = diskGuid;
    create.Gpt.MaxPartitionCount = kMaxLayoutEntries;
  } else {
    create.Mbr.Signature = signature;
  }

  // Bytes before the entry array; the buffer has room for kMaxLayoutEntries zeroed entries after
  // them.
  constexpr std::size_t header = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
  std::vector<unsigned char> buffer(header + kMaxLayoutEntries * sizeof(PARTITION_INFORMATION_EX), 0);
  // Only the first header bytes of h are zeroed and copied; its own entry member is never used.
  DRIVE_LAYOUT_INFORMATION_EX h;
  std::memset(&h, 0, header);
  h.PartitionStyle = style;
  if (style == kPartitionStyleGpt) {
    h.PartitionCount = static_cast<DWORD>(planned.size());
    h.Gpt.DiskId = diskGuid;
    h.Gpt.StartingUsableOffset = static_cast<LONGLONG>(kGptFirstUsableSectors * layout->SectorSize);
    h.Gpt.UsableLength = static_cast<LONGLONG>(usableLength);
    h.Gpt.MaxPartitionCount = kMaxLayoutEntries;
  } else {
    // An MBR layout always declares four entries; slots the plan does not fill stay zero in the
    // buffer.
    h.PartitionCount = 4;
    h.Mbr.Signature = signature;
  }
  std::memcpy(buffer.data(), &h, header);
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const Planned& p = planned[i];
    PARTITION_INFORMATION_EX e{};
    e.PartitionStyle = style;
    e.StartingOffset = static_cast<LONGLONG>(p.start);
    e.PartitionLength = static_cast<LONGLONG>(p.size);
    // Partitions are numbered 1, 2, … in plan order, so the first planned partition is partition
    // 1.
    e.PartitionNumber = static_cast<DWORD>(i + 1);
    e.RewritePartition = 1;
    if (style == kPartitionStyleGpt) {
      e.Gpt.PartitionType = p.gptType;
      platform::CoCreateGuid(&e.Gpt.PartitionId);
      e.Gpt.Attributes = p.attributes;
      // The GPT name takes at most 36 UTF-16 units; shorter names end in the zeros already in e.
      for (std::size_t k = 0; k < p.name.size() && k < 36; ++k) e.Gpt.Name[k] = p.name[k];
    } else {
      e.Mbr.PartitionType = p.mbrType;
      e.Mbr.BootIndicator = p.active ? 1 : 0;
    }
    std::memcpy(buffer.data() + header + i * sizeof e, &e, sizeof e);
  }
  // A GPT request passes only the header and the planned entries; an MBR request passes the whole
  // zeroed buffer.
  const DWORD size = style == kPartitionStyleGpt
                         ? static_cast<DWORD>(header + planned.size() * sizeof(PARTITION_INFORMATION_EX))
                         : static_cast<DWORD>(buffer.size());

  DWORD returned = 0;
  // Order matters: CREATE_DISK replaces the table, the refresh lets the driver see the empty disk,
  // and only then is the layout set and refreshed again. If setting the layout fails, the disk
  // keeps the empty table of the new style.
  if (!DeviceIoControl(disk, IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &returned, nullptr)) {
    LogPrintf("Could not reset disk: %s", GetLastErrorText());
    return FALSE;
  }
  UpdateDiskProperties(disk);
  if (!DeviceIoControl(disk, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(), size, nullptr, 0, &returned, nullptr)) {
    LogPrintf("Could not set drive layout: %s", GetLastErrorText());
    return FALSE;
  }
  return UpdateDiskProperties(disk);
}

// Mirrors the plan into the caller's layout so later steps see the new offsets and sizes; a name
// is cut to 35 units plus a terminating zero.
void record(DriveLayoutInfo* layout, const std::vector<Planned>& planned) {
  for (std::size_t i = 0; i < planned.size() && i < kMaxLayoutPartitions; ++i) {
    DriveLayoutPartition& slot = layout->Partition[i];
    for (std::size_t k = 0; k < 36; ++k) slot.Name[k] = k < planned[i].name.size() ? planned[i].name[k] : u'\0';
    slot.Name[35] = u'\0';
    slot.Offset = planned[i].start;
    slot.Size = planned[i].size;
    // LayoutOffset is set equal to Offset, since each partition is written exactly where it was
    // planned.
    slot.LayoutOffset = planned[i].start;
  }
  layout->PartitionCount = static_cast<DWORD>(planned.size());
}

// The low 32 bits of the tick count serve as the MBR disk signature when no fixed UEFI signature
// is requested.
DWORD tickSignature() { return static_cast<DWORD>(platform::GetTickCount64()); }

// What the three writers share before they lay anything out.
struct Frame {
  // Bytes per track (sectors per track × sector size); used both as a rounding unit and to place
  // the ESP.
  std::uint64_t track = 0;
  // Signed so that subtracting the GPT backup or a reserved area can go below zero; dataSize then
  // returns 0.
  std::int64_t usableEnd = 0;
};

Frame frameOf(const DriveLayoutInfo* layout, DWORD style) {
  Frame f;
  f.track = static_cast<std::uint64_t>(layout->SectorsPerTrack) * layout->SectorSize;
  f.usableEnd = layout->DiskSize;
  if (style == kPartitionStyleGpt) f.usableEnd -= static_cast<std::int64_t>(kGptBackupSectors * layout->SectorSize);
  return f;
}

// Logs and returns FALSE so that each planner can refuse in one statement; FALSE becomes false in
// the bool planners.
BOOL invalidSize(const Planned& p) {
  LogPrintf("Error: Invalid %s size", narrow(p.name).c_str());
  return FALSE;
}

}  // namespace

// The MBR partition type for a file-system index; an unknown index logs and returns 0, which every
// caller treats as a refusal.
BYTE MbrTypeOfFileSystem(DWORD index) {
  switch (index) {
    case 0: return 0x0E;
    case 1: return 0x0C;
    case 2: case 3: case 4: case 5: return 0x07;
    case 6: case 7: case 8: return 0x83;
    default:
      LogPrintf("Unsupported file system");
      return 0;
  }
}

// Asks the driver to re-read the partition table, so the system sees a layout just written.
BOOL UpdateDiskProperties(HANDLE disk) {
  DWORD returned = 0;
  if (!DeviceIoControl(disk, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr)) {
    LogPrintf("Could not refresh drive layout: %s", GetLastErrorText());
    return FALSE;
  }
  return TRUE;
}

// Setting the RAW style removes any partition table, then the driver is refreshed; either failure
// is logged and returns FALSE.
BOOL ResetDriveLayout(HANDLE disk) {
  LogPrintf("Initializing disk...");
  CREATE_DISK create{};
  create.PartitionStyle = PARTITION_STYLE_RAW;
  DWORD returned = 0;
  if (!DeviceIoControl(disk, IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &returned, nullptr)) {
    LogPrintf("Could not delete drive layout: %s", GetLastErrorText());
    return FALSE;
  }
  if (!DeviceIoControl(disk, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr)) {
    LogPrintf("Could not refresh drive layout: %s", GetLastErrorText());
    return FALSE;
  }
  return TRUE;
}

BOOL ZeroDiskRange(HANDLE disk, std::uint64_t offset, std::uint64_t count) {
  // WriteFileRetry takes a 32-bit length, so ranges of 4 GiB or more are refused before anything
  // is allocated.
  if (count > 0xFFFFFFFFull) return FALSE;
  std::vector<unsigned char> zeros;
  try {
    // The zero buffer is as large as the range, so a failed allocation returns FALSE instead of
    // throwing.
    zeros.assign(static_cast<std::size_t>(count), 0);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!platform::SetFilePointerEx(disk, at, nullptr, FILE_BEGIN)) return FALSE;
  return WriteFileRetry(disk, zeros.data(), static_cast<std::uint32_t>(count), nullptr, kZeroAttempts) ? TRUE : FALSE;
}

namespace {

// The partitions of the two USB layouts, laid out and typed without writing anything; false
// (logged) when the disk cannot take them.
bool planSingle(const DriveLayoutInfo* layout, std::int64_t alignment, DWORD style, DWORD fileSystemIndex,
                std::vector<Planned>* out) {
  const Frame f = frameOf(layout, style);
  Planned data;
  data.name = kMainDataName;
  data.start = kFirstPartitionOffset;
  data.size = dataSize(f.usableEnd, data.start, f.track, alignment, layout->SectorSize);
  if (data.size == 0) return invalidSize(data);
  // The file-system index is checked before the MBR fit test; typeByName passes the index's type
  // through because the data name has no fixed MBR type.
  if (style != kPartitionStyleGpt) {
    const BYTE byIndex = MbrTypeOfFileSystem(fileSystemIndex);
    if (byIndex == 0) return false;
    if (!fitsMbrEntry(data, layout->SectorSize)) return false;
    data.mbrType = typeByName(data.name, byIndex).mbrType;
  } else {
    // On GPT the data partition becomes basic data with no attributes.
    const PartitionType t = typeByName(data.name, 0);
    data.gptType = t.gptType;
    data.attributes = t.gptAttributes;
  }
  *out = {data};
  return true;
}

bool planEspAndData(const DriveLayoutInfo* layout, std::int64_t alignment, DWORD style, DWORD fileSystemIndex,
                    std::vector<Planned>* out) {
  const Frame f = frameOf(layout, style);
  Planned esp;
  esp.name = kEspName;
  // On MBR the ESP begins after two tracks, rounded up to the alignment: with 63-sector tracks of
  // 512 bytes and a 1 MiB alignment, 64512 becomes 1048576.
  esp.start = style == kPartitionStyleGpt ? kFirstPartitionOffset : roundUp(2 * f.track, static_cast<std::uint64_t>(alignment));
  // The ESP length is whole tracks; the data partition starts right after it and so shares its
  // track alignment.
  esp.size = roundUp(kEspSize, f.track);

  Planned data;
  data.name = kMainDataName;
  data.start = esp.start + esp.size;
  data.size = dataSize(f.usableEnd, data.start, f.track, alignment, layout->SectorSize);
  if (data.size == 0) return invalidSize(data);

  if (style != kPartitionStyleGpt) {
    const BYTE byIndex = MbrTypeOfFileSystem(fileSystemIndex);
    if (byIndex == 0) return false;
    if (!fitsMbrEntry(esp, layout->SectorSize) || !fitsMbrEntry(data, layout->SectorSize)) return false;
    esp.mbrType = typeByName(esp.name, 0).mbrType;
    data.mbrType = typeByName(data.name, byIndex).mbrType;
    // Only the MBR data partition is marked active; the ESP gets type 0xEF from its name.
    data.active = true;
  } else {
    for (Planned* p : {&esp, &data}) {
      const PartitionType t = typeByName(p->name, 0);
      p->gptType = t.gptType;
      p->attributes = t.gptAttributes;
    }
  }
  *out = {esp, data};
  return true;
}

// Logs, zeroes the start of each partition, records them in the layout and writes the table.
BOOL writePlanned(HANDLE disk, DriveLayoutInfo* layout, DWORD style, DWORD uefiMarker,
                  const std::vector<Planned>& planned) {
  // Each partition's first sectors are zeroed before the table is written.
  for (const Planned& p : planned) {
    logCreating(p, true);
    zeroStart(disk, layout, p);
  }
  record(layout, planned);
  // A non-zero uefiMarker selects the fixed kUefiDiskSignature; otherwise the tick count is used.
  const DWORD signature = uefiMarker ? kUefiDiskSignature : tickSignature();
  // The usable length leaves out 67 sectors, e.g. 34304 bytes with 512-byte sectors; writeTable
  // uses it only for GPT.
  const std::uint64_t usable = static_cast<std::uint64_t>(layout->DiskSize) - kGptReservedSectors * layout->SectorSize;
  return writeTable(disk, layout, style, signature, usable, planned);
}

using Planner = bool (*)(const DriveLayoutInfo*, std::int64_t, DWORD, DWORD, std::vector<Planned>*);

// What the two USB writers share: the defaults, the plan, then the writes.
BOOL createLayout(Planner plan, HANDLE disk, DriveLayoutInfo* layout, std::int64_t alignment, DWORD style,
                  DWORD fileSystemIndex, DWORD uefiMarker) {
  // An alignment of 0 means 512. A super-floppy disk has no table, so it succeeds with nothing
  // touched and the layout unchanged.
  if (alignment == 0) alignment = 512;
  if (style == kPartitionStyleSuperFloppy) return TRUE;
  // Cleared before planning, so a refused plan still leaves the layout's partition slots zeroed.
  clearPartitions(layout);
  std::vector<Planned> planned;
  if (!plan(layout, alignment, style, fileSystemIndex, &planned)) return FALSE;
  return writePlanned(disk, layout, style, uefiMarker, planned);
}

}  // namespace

BOOL CreateSingleDataPartition(HANDLE disk, DriveLayoutInfo* layout, std::int64_t alignment, DWORD style,
                               DWORD fileSystemIndex, DWORD uefiMarker) {
  return createLayout(planSingle, disk, layout, alignment, style, fileSystemIndex, uefiMarker);
}

BOOL CreateEspAndDataPartitions(HANDLE disk, DriveLayoutInfo* layout, std::int64_t alignment, DWORD style,
                                DWORD fileSystemIndex, DWORD uefiMarker) {
  return createLayout(planEspAndData, disk, layout, alignment, style, fileSystemIndex, uefiMarker);
}

// A dry run of the USB writers on freshly read geometry: the same checks and planners, nothing
// written. A refusal sets the last error (ERROR_NOT_SUPPORTED or ERROR_INVALID_PARAMETER) for the
// caller to read.
BOOL CheckUsbFormatPlan(DWORD driveIndex, const UsbFormatPlan& plan) {
  DriveLayoutInfo layout{};
  if (!ReadDriveGeometryInfo(driveIndex, &layout)) {
    LogPrintf("Could not read the geometry of drive 0x%02x: %s", static_cast<unsigned>(driveIndex), GetLastErrorText());
    return FALSE;
  }
  auto refuse = [](DWORD error) {
    platform::SetLastError(error);
    return FALSE;
  };
  // The boot chain the step writes reads 512-byte sectors (a disk that gets no boot code may have
  // others).
  if (plan.bootCode && layout.SectorSize != kBootSectorSize) {
    LogPrintf("Error: this disk has %u-byte sectors; a USB boot disk needs %u-byte sectors",
              static_cast<unsigned>(layout.SectorSize), static_cast<unsigned>(kBootSectorSize));
    return refuse(ERROR_NOT_SUPPORTED);
  }
  // An image cut in the middle of a sector: its last sector can be neither erased nor written.
  if (layout.DiskSize <= 0 || layout.DiskSize % layout.SectorSize != 0) {
    LogPrintf("Error: this disk's size (%lld bytes) is not a whole number of %u-byte sectors",
              static_cast<long long>(layout.DiskSize), static_cast<unsigned>(layout.SectorSize));
    return refuse(ERROR_INVALID_PARAMETER);
  }
  // Uses the same default as createLayout, so the sizes checked match the sizes that would be
  // written.
  const std::int64_t alignment = plan.alignment == 0 ? 512 : plan.alignment;
  std::vector<Planned> planned;
  const bool fits = plan.espAndData ? planEspAndData(&layout, alignment, plan.style, plan.dataFileSystemIndex, &planned)
                                    : planSingle(&layout, alignment, plan.style, plan.dataFileSystemIndex, &planned);
  if (!fits) return refuse(ERROR_INVALID_PARAMETER);
  for (std::size_t i = 0; i < planned.size(); ++i) {
    // The ESP of the two-partition layout is FAT (the format engine's), the data partition
    // gets the plan's file system; FAT32 is made by the large-FAT32 formatter, whose limits
    // are known from the size alone.
    const bool esp = plan.espAndData && i == 0;
    if (esp || plan.dataFileSystemIndex != kFat32FileSystemIndex) continue;
    LargeFat32Layout fat32;
    // An empty refusal means the partition of that size can take FAT32 with the requested cluster
    // size.
    const std::string refusal = PlanLargeFat32(planned[i].size, layout.SectorSize, plan.clusterSize, &fat32);
    if (!refusal.empty()) {
      LogPrintf("Error: %s cannot hold FAT32: %s", narrow(planned[i].name).c_str(), refusal.c_str());
      return refuse(ERROR_INVALID_PARAMETER);
    }
  }
  return TRUE;
}

// A single data partition, with an optional UD area kept out of the table at the end of the disk.
BOOL CreatePartitionLayout(HANDLE disk, DriveLayoutInfo* layout, std::int64_t alignment, DWORD style,
                           DWORD fileSystemIndex, const UdReserveOptions* options) {
  if (alignment == 0) alignment = 512;
  if (style == kPartitionStyleSuperFloppy) return TRUE;
  clearPartitions(layout);
  Frame f = frameOf(layout, style);
  // The reserved size is rounded up to whole MiB, e.g. 100 MiB plus one byte reserves 101 MiB;
  // without options or ReserveUd it is 0.
  const std::uint64_t hidden = options && options->ReserveUd ? roundUp(options->UdSize, kOneMiB) : 0;

  Planned data;
  data.name = kMainDataName;
  if (style == kPartitionStyleGpt) {
    data.start = kFirstPartitionOffset;
  } else {
    data.start = roundUp(f.track, static_cast<std::uint64_t>(alignment));
    // The MBR data start is one track rounded to the alignment but never below 1 MiB: 63 × 512 =
    // 32256 is already a multiple of 512, so it is raised to 1048576.
    if (data.start < kOneMiB) data.start = kOneMiB;
  }
  if (hidden) {
    f.usableEnd -= static_cast<std::int64_t>(hidden);
    // After the reserve is removed, the usable end moves down to a MiB boundary, so the reserved
    // area can grow by up to a MiB less one byte.
    if (f.usableEnd > 0) f.usableEnd -= f.usableEnd % static_cast<std::int64_t>(kOneMiB);
  }
  data.size = dataSize(f.usableEnd, data.start, f.track, alignment, layout->SectorSize);
  if (data.size == 0) return invalidSize(data);
  if (style != kPartitionStyleGpt) {
    // Here the type comes straight from the index, with no typeByName, and the GPT case gets basic
    // data with no attributes.
    data.mbrType = MbrTypeOfFileSystem(fileSystemIndex);
    if (data.mbrType == 0) return FALSE;
    if (!fitsMbrEntry(data, layout->SectorSize)) return FALSE;
    data.active = true;
  } else {
    data.gptType = kBasicDataType;
  }
  logCreating(data, false);
  if (hidden)
    LogPrintf("%s Reserving UD hidden area at end of disk (offset: %lld, size: %s)", kBullet,
              static_cast<long long>(f.usableEnd), disk_io::SizeText(hidden).c_str());
  zeroStart(disk, layout, data);

  const std::vector<Planned> planned{data};
  record(layout, planned);
  const std::uint64_t usable =
      static_cast<std::uint64_t>(layout->DiskSize) - kGptReservedSectors * layout->SectorSize - hidden;
  return writeTable(disk, layout, style, tickSignature(), usable, planned);
}

// ---- Virtual Disk Service ----------------------------------------------------------------------

namespace {

// Releases a COM object at scope exit.
template <typename T>
struct Held {
  // Holds one reference, released in the destructor or when out() hands out the slot again.
  T* p = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p) p->Release();
  }
  // Releasing first lets the same holder be passed to a second out-parameter call without keeping
  // the old object, as DeletePartitionsVds does on its retry.
  T** out() {
    if (p) p->Release();
    p = nullptr;
    return &p;
  }
  T* operator->() const { return p; }
};

// COM start-up on the calling thread and the loaded, ready service; null (logged) on failure.
bool loadVdsService(Held<IVdsService>& service) {
  // The results of both COM set-up calls are not checked, so a thread that already set them up
  // still loads the service.
  platform::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  platform::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_IMP_LEVEL_IMPERSONATE,
                                 nullptr, EOAC_NONE, nullptr);
  Held<IVdsServiceLoader> loader;
  // The loader is created in another process, through the local or remote server contexts.
  HRESULT hr = platform::CoCreateInstance(CLSID_VdsLoader, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                          IID_IVdsServiceLoader, reinterpret_cast<void**>(loader.out()));
  if (hr != S_OK) {
    LogPrintf("Could not create VDS Loader Instance: %s", HresultErrorText(static_cast<DWORD>(hr)));
    return false;
  }
  hr = loader->LoadService(nullptr, service.out());
  if (hr != S_OK) {
    LogPrintf("Could not load VDS Service: %s", HresultErrorText(static_cast<DWORD>(hr)));
    return false;
  }
  // Waits until the service is ready before any query; each failure is logged and gives false.
  hr = service->WaitForServiceReady();
  if (hr != S_OK) {
    LogPrintf("VDS Service is not ready: %s", HresultErrorText(static_cast<DWORD>(hr)));
    return false;
  }
  return true;
}

template <typename T>
HRESULT nextOf(IEnumVdsObject* enumeration, Held<T>& object, const IID& iid) {
  Held<IUnknown> unknown;
  ULONG fetched = 0;
  const HRESULT hr = enumeration->Next(1, unknown.out(), &fetched);
  if (hr != S_OK || fetched == 0) return S_FALSE;
  return unknown->QueryInterface(iid, reinterpret_cast<void**>(object.out()));
}

// Widens byte by byte, which is enough for the ASCII device name built here.
std::wstring wideOf(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

// Drive indices are 0x80-based: 0x81 looks for "\\?\PhysicalDrive1", compared without regard to
// case. The result comes from the last HRESULT, so a walk that finds no match and hits no error
// returns TRUE with *result still null.
BOOL GetVdsAdvancedDisk(DWORD driveIndex, IVdsAdvancedDisk** result) {
  *result = nullptr;
  if (driveIndex < kDriveIndexFirst || driveIndex > kDriveIndexLast) return FALSE;
  char wanted[24];
  std::snprintf(wanted, sizeof wanted, "\\\\?\\PhysicalDrive%lu", static_cast<unsigned long>(driveIndex - 0x80));
  const std::wstring wantedName = wideOf(wanted);

  Held<IVdsService> service;
  if (!loadVdsService(service)) return FALSE;
  Held<IEnumVdsObject> providers;
  HRESULT hr = service->QueryProviders(VDS_QUERY_SOFTWARE_PROVIDERS, providers.out());
  if (hr != S_OK) {
    LogPrintf("Could not query VDS Service Providers: %s", HresultErrorText(static_cast<DWORD>(hr)));
    return FALSE;
  }
  for (;;) {
    Held<IVdsProvider> provider;
    const HRESULT next = nextOf(providers.p, provider, IID_IVdsProvider);
    if (next == S_FALSE) break;  // the end of the walk is no step
    hr = next;
    if (hr != S_OK) {
      LogPrintf("Could not get VDS Provider: %s", HresultErrorText(static_cast<DWORD>(hr)));
      break;
    }
    Held<IVdsSwProvider> software;
    hr = provider->QueryInterface(IID_IVdsSwProvider, reinterpret_cast<void**>(software.out()));
    if (hr != S_OK) {
      LogPrintf("Could not get VDS Software Provider: %s", HresultErrorText(static_cast<DWORD>(hr)));
      break;
    }
    Held<IEnumVdsObject> packs;
    hr = software->QueryPacks(packs.out());
    if (hr != S_OK) {
      LogPrintf("Could not get VDS Software Provider Packs: %s", HresultErrorText(static_cast<DWORD>(hr)));
      break;
    }
    for (;;) {
      Held<IVdsPack> pack;
      HRESULT step = nextOf(packs.p, pack, IID_IVdsPack);
      if (step == S_FALSE) break;
      hr = step;
      if (hr != S_OK) {
        LogPrintf("Could not query VDS Software Provider Pack: %s", HresultErrorText(static_cast<DWORD>(hr)));
        break;
      }
      Held<IEnumVdsObject> disks;
      hr = pack->QueryDisks(disks.out());
      if (hr != S_OK) {
        LogPrintf("Could not query VDS disks: %s", HresultErrorText(static_cast<DWORD>(hr)));
        break;
      }
      for (;;) {
        Held<IVdsDisk> disk;
        step = nextOf(disks.p, disk, IID_IVdsDisk);
        if (step == S_FALSE) break;
        hr = step;
        if (hr != S_OK) {
          LogPrintf("Could not query VDS Disk Interface: %s", HresultErrorText(static_cast<DWORD>(hr)));
          break;
        }
        VDS_DISK_PROP properties{};
        hr = disk->GetProperties(&properties);
        // Incomplete properties are accepted, since the name may still be filled in.
        if (hr != S_OK && hr != VDS_S_PROPERTIES_INCOMPLETE) {
          LogPrintf("Could not query VDS Disk Properties: %s", HresultErrorText(static_cast<DWORD>(hr)));
          break;
        }
        const bool match = properties.pwszName && wcscasecmp(properties.pwszName, wantedName.c_str()) == 0;
        // The name is freed whether or not it matched; freeing null does nothing.
        platform::CoTaskMemFree(properties.pwszName);
        // Resetting hr keeps an incomplete-properties code from becoming the return value.
        hr = S_OK;
        if (match) {
          hr = disk->QueryInterface(IID_IVdsAdvancedDisk, reinterpret_cast<void**>(result));
          if (hr != S_OK) LogPrintf("Could not access the requested Disk interface: %s", HresultErrorText(static_cast<DWORD>(hr)));
          break;
        }
      }
    }
  }
  return hr == S_OK ? TRUE : FALSE;
}

// Refresh and re-enumeration are tried independently, and either failure makes the result FALSE.
// The pause happens even on failure, giving the service time before the next query.
BOOL RescanVds(DWORD flags, DWORD pauseMs) {
  Held<IVdsService> service;
  if (!loadVdsService(service)) return FALSE;
  BOOL ok = TRUE;
  if (flags & kVdsRescanRefresh) {
    const HRESULT hr = service->Refresh();
    if (hr != S_OK) {
      LogPrintf("VDS Refresh failed: %s", HresultErrorText(static_cast<DWORD>(hr)));
      ok = FALSE;
    }
  }
  if (flags & kVdsRescanReenumerate) {
    const HRESULT hr = service->Reenumerate();
    if (hr != S_OK) {
      LogPrintf("VDS Re-enumeration failed: %s", HresultErrorText(static_cast<DWORD>(hr)));
      ok = FALSE;
    }
  }
  platform::Sleep(pauseMs);
  return ok;
}

BOOL DeletePartitionsVds(DWORD driveIndex, std::uint64_t offset) {
  Held<IVdsAdvancedDisk> disk;
  if (!GetVdsAdvancedDisk(driveIndex, disk.out())) return FALSE;
  // TRUE with a null disk means the walk found no match; one forced rescan is tried before giving
  // up.
  if (!disk.p) {
    LogPrintf("Looks like Windows has \"lost\" our disk - Forcing a VDS rescan...");
    RescanVds(kVdsRescanRefresh | kVdsRescanReenumerate, kVdsLostDiskPauseMs);
    // out() releases nothing here because the pointer is null, then offers the slot again for the
    // second lookup.
    if (!GetVdsAdvancedDisk(driveIndex, disk.out()) || !disk.p) {
      LogPrintf("Could not locate disk - Aborting.");
      return FALSE;
    }
  }
  VDS_PARTITION_PROP* partitions = nullptr;
  LONG count = 0;
  HRESULT hr = disk->QueryPartitions(&partitions, &count);
  // A disk whose partitions cannot be queried, or that has none, counts as success: there is
  // nothing to delete.
  if (hr != S_OK || !partitions) {
    LogPrintf("No partition to delete on disk");
    return TRUE;
  }
  LogPrintf("Deleting partition%s:", offset == 0 ? "s" : "");
  hr = S_OK;
  for (LONG i = 0; i < count; ++i) {
    const VDS_PARTITION_PROP& p = partitions[i];
    // An offset of 0 deletes every partition; any other value deletes only the partition that
    // starts exactly there.
    if (offset != 0 && p.ullOffset != offset) continue;
    LogPrintf("%s Partition %d (offset: %lld, size: %s)", kBullet, static_cast<int>(p.ulPartitionNumber),
              static_cast<long long>(p.ullOffset), disk_io::SizeText(p.ullSize).c_str());
    // Both flags are passed as TRUE. The result returned at the end is that of the last deletion
    // tried, so an earlier failure followed by a success returns TRUE.
    hr = disk->DeletePartition(p.ullOffset, TRUE, TRUE);
    if (hr != S_OK) LogPrintf("Could not delete partition: %s", HresultErrorText(static_cast<DWORD>(hr)));
  }
  platform::CoTaskMemFree(partitions);
  return hr == S_OK ? TRUE : FALSE;
}
