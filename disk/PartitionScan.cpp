/*
 * Answers questions about disks and volumes through device I/O control calls on volume paths and
 * physical drives. Volume-path queries cut the path to its "\\?\X:" head, open it for reading, and
 * ask for disk number, partition style or partition data. Drive-letter queries open "\\?\X:"
 * without access rights. The OEM and scan routines read a drive's layout into a 64 KiB buffer and
 * copy out the header and each entry with bounds checks. ScanPhysicalDrives lists each numbered
 * partition of every drive with size, file system, kind, letter, primary flag and BitLocker state,
 * plus free bytes for disks whose listed partitions are all fixed.
 */
#include "disk/PartitionScan.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "bootrecord/diag.h"
#include "disk/DeviceHandles.h"
#include "disk/DriveLayout.h"
#include "platform/core/Com.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/Volume.h"
#include "platform/module/Module.h"

using platform::CloseHandle;
using platform::DeviceIoControl;

namespace {

// Two GPT partition types and, below, five MBR type bytes; HasOemPartition reports an OEM
// partition when any entry carries one of them.
constexpr GUID kLenovoBootType = {0xBFBFAFE7, 0xA34F, 0x448A, {0x9A, 0x5B, 0x62, 0x13, 0xEB, 0x73, 0x6C, 0x22}};
constexpr GUID kSonyBootType = {0xF4019732, 0x066E, 0x4E12, {0x82, 0x73, 0x34, 0x6C, 0x56, 0x41, 0x49, 0x4F}};
constexpr BYTE kOemMbrTypes[] = {0x12, 0x84, 0xDE, 0xFE, 0xA0};
// Room for the layout reply; entryCount clamps the reported count to what fits here.
constexpr DWORD kLayoutBufferBytes = 64 * 1024;
constexpr std::size_t kVolumePathLength = 6;  // "\\?\X:"
// Written into the first DWORD of the status block handed to FveGetStatusW.
constexpr DWORD kFveStatusSize = 120;
// Compared with the 8 bytes at offset 3 of a partition's first sector.
constexpr char kFveSignature[] = "-FVE-FS-";

// The volume of a path cut to its first 6 characters ("\\?\C:").
HANDLE openVolume(const wchar_t* path) {
  // A path shorter than six characters is kept whole by substr; reads are shared with readers and
  // writers so other open handles do not block the open.
  const std::wstring cut = std::wstring(path).substr(0, kVolumePathLength);
  return platform::CreateFileW(cut.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
}

HANDLE openDrive(DWORD number) {
  const std::wstring path = L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
  return platform::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
}

// Refills a 64 KiB buffer with zeros before each query, so any bytes the reply leaves unset read
// as zero.
bool readLayout(HANDLE drive, std::vector<unsigned char>& buffer) {
  buffer.assign(kLayoutBufferBytes, 0);
  DWORD returned = 0;
  return DeviceIoControl(drive, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), kLayoutBufferBytes, &returned,
                         nullptr) != 0;
}

DRIVE_LAYOUT_INFORMATION_EX headerOf(const std::vector<unsigned char>& buffer) {
  DRIVE_LAYOUT_INFORMATION_EX h;
  std::memcpy(&h, buffer.data(), sizeof h);
  return h;
}

PARTITION_INFORMATION_EX entryOf(const std::vector<unsigned char>& buffer, DWORD i) {
  PARTITION_INFORMATION_EX e{};
  // Entries follow one another from PartitionEntry; an index whose entry would reach past the
  // buffer comes back all zero.
  const std::size_t at = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) + i * sizeof e;
  if (at + sizeof e <= buffer.size()) std::memcpy(&e, buffer.data() + at, sizeof e);
  return e;
}

DWORD entryCount(const std::vector<unsigned char>& buffer) {
  // Clamps PartitionCount to the entries the buffer can hold, so a larger count never indexes past
  // it.
  const DWORD room = static_cast<DWORD>((buffer.size() - offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry)) /
                                        sizeof(PARTITION_INFORMATION_EX));
  const DWORD count = headerOf(buffer).PartitionCount;
  return count < room ? count : room;
}

// Only MBR entries of the three extended types count as containers; GPT and raw entries never do.
bool isContainer(const PARTITION_INFORMATION_EX& e) {
  if (e.PartitionStyle != PARTITION_STYLE_MBR) return false;
  const BYTE t = e.Mbr.PartitionType;
  return t == PARTITION_EXTENDED || t == PARTITION_XINT13_EXTENDED || t == PARTITION_LINUX_EXTENDED;
}

bool sameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Braced text from StringFromCLSID, freed with CoTaskMemFree; empty when the conversion fails.
std::wstring bracedGuid(const GUID& g) {
  wchar_t* text = nullptr;
  if (platform::StringFromCLSID(g, &text) != S_OK || !text) return {};
  std::wstring out(text);
  platform::CoTaskMemFree(text);
  return out;
}

}  // namespace

// Returns ERROR_SUCCESS or the failing call's error; deviceNumber is written only on success.
DWORD GetDiskNumberOfVolumePath(const wchar_t* volumePath, DWORD* deviceNumber) {
  HANDLE volume = openVolume(volumePath);
  if (volume == INVALID_HANDLE_VALUE) return platform::GetLastError();
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  DWORD result = ERROR_SUCCESS;
  if (DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr))
    *deviceNumber = number.DeviceNumber;
  else
    result = platform::GetLastError();
  CloseHandle(volume);
  return result;
}

// Finds the volume's disk, reads its layout and sets *hasOem to 1 when any entry matches: by type
// GUID on GPT disks, by type byte on MBR disks, never on others. *hasOem is cleared first, so it
// reads 0 after any error return.
DWORD HasOemPartition(const wchar_t* volumePath, DWORD* hasOem) {
  *hasOem = 0;
  DWORD number = 0;
  if (const DWORD error = GetDiskNumberOfVolumePath(volumePath, &number)) return error;
  HANDLE drive = openDrive(number);
  if (drive == INVALID_HANDLE_VALUE) return platform::GetLastError();
  std::vector<unsigned char> buffer;
  if (!readLayout(drive, buffer)) {
    const DWORD error = platform::GetLastError();
    CloseHandle(drive);
    return error;
  }
  CloseHandle(drive);
  const DRIVE_LAYOUT_INFORMATION_EX h = headerOf(buffer);
  // The loop ends at the first match.
  for (DWORD i = 0; i < entryCount(buffer) && !*hasOem; ++i) {
    const PARTITION_INFORMATION_EX e = entryOf(buffer, i);
    if (h.PartitionStyle == PARTITION_STYLE_GPT) {
      if (sameGuid(e.Gpt.PartitionType, kLenovoBootType) || sameGuid(e.Gpt.PartitionType, kSonyBootType)) *hasOem = 1;
    } else if (h.PartitionStyle == PARTITION_STYLE_MBR) {
      for (BYTE t : kOemMbrTypes)
        if (e.Mbr.PartitionType == t) *hasOem = 1;
    }
  }
  return ERROR_SUCCESS;
}

// Reads the first 512 bytes of the partition straight from a physical drive: the disk of the
// volume's first extent, at the partition's starting byte. It returns Unknown when any query, open
// or full read fails. It returns On when the 8 bytes at offset 3 equal the FVE signature, else
// Off.
DWORD GetVolumeBitLockerState(const wchar_t* volumePath) {
  HANDLE volume = openVolume(volumePath);
  if (volume == INVALID_HANDLE_VALUE) return kBitLockerUnknown;
  PARTITION_INFORMATION_EX partition{};
  VOLUME_DISK_EXTENTS extents{};
  DWORD returned = 0;
  const bool known =
      DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition, sizeof partition, &returned,
                      nullptr) &&
      DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents, sizeof extents, &returned,
                      nullptr) &&
      extents.NumberOfDiskExtents != 0;
  CloseHandle(volume);
  if (!known) return kBitLockerUnknown;

  HANDLE drive = openDrive(extents.Extents[0].DiskNumber);
  if (drive == INVALID_HANDLE_VALUE) return kBitLockerUnknown;
  DWORD state = kBitLockerUnknown;
  unsigned char sector[512] = {};
  LARGE_INTEGER at{};
  at.QuadPart = partition.StartingOffset;
  DWORD read = 0;
  if (platform::SetFilePointerEx(drive, at, nullptr, FILE_BEGIN) &&
      platform::ReadFile(drive, sector, sizeof sector, &read, nullptr) && read == sizeof sector)
    state = std::memcmp(sector + 3, kFveSignature, 8) == 0 ? kBitLockerOn : kBitLockerOff;
  CloseHandle(drive);
  return state;
}

// Loads fveapi.dll by name and calls its FveGetStatusW, if exported, with a 120-byte block whose
// first DWORD holds that size. A zero HRESULT gives On when the DWORD at byte 8 is nonzero, else
// Off; every other outcome is Unknown. The library is freed on every path once loaded.
DWORD QueryFveStatus(const wchar_t* volumePath) {
  HMODULE library = platform::LoadLibraryW(L"fveapi.dll");
  if (!library) return kBitLockerUnknown;
  using GetStatus = HRESULT (*)(const wchar_t*, void*);
  DWORD state = kBitLockerUnknown;
  if (auto get = reinterpret_cast<GetStatus>(platform::GetProcAddress(library, "FveGetStatusW"))) {
    unsigned char status[kFveStatusSize] = {};
    const DWORD size = kFveStatusSize;
    std::memcpy(status, &size, sizeof size);
    if (get(volumePath, status) == 0) {
      DWORD protection = 0;
      std::memcpy(&protection, status + 8, sizeof protection);
      state = protection ? kBitLockerOn : kBitLockerOff;
    }
  }
  platform::FreeLibrary(library);
  return state;
}

DWORD GetDeviceAndPartitionNumber(const wchar_t* drive, DWORD* deviceNumber, DWORD* partitionNumber) {
  // Takes exactly two characters such as "C:". Each query writes its output only on success, and
  // the result is the error of the last query that failed, so one number can be set while an error
  // is returned.
  if (!drive || std::wcslen(drive) != 2) return ERROR_INVALID_DATA;
  const std::wstring path = std::wstring(L"\\\\?\\") + drive;
  HANDLE volume =
      platform::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return platform::GetLastError();
  DWORD result = ERROR_SUCCESS;
  DWORD returned = 0;
  STORAGE_DEVICE_NUMBER number{};
  if (DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr))
    *deviceNumber = number.DeviceNumber;
  else
    result = platform::GetLastError();
  PARTITION_INFORMATION_EX partition{};
  if (DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition, sizeof partition, &returned,
                      nullptr))
    *partitionNumber = partition.PartitionNumber;
  else
    result = platform::GetLastError();
  CloseHandle(volume);
  return result;
}

DWORD GetDeviceAndPartitionNumber(const char* drive, DWORD* deviceNumber, DWORD* partitionNumber) {
  if (!drive || std::strlen(drive) != 2) return ERROR_INVALID_DATA;
  // Each byte is widened through unsigned char, so bytes above 0x7F become code points 0x80 to
  // 0xFF rather than negative values.
  const wchar_t wide[3] = {static_cast<unsigned char>(drive[0]), static_cast<unsigned char>(drive[1]), 0};
  return GetDeviceAndPartitionNumber(wide, deviceNumber, partitionNumber);
}

// Tries letters A to Z and stops at the first whose volume reports both numbers without error.
// drive receives "X:" and its terminator, so it needs room for three chars. A call opens up to 26
// volumes.
BOOL FindLetterOfPartition(DWORD deviceNumber, DWORD partitionNumber, char* drive) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char text[3] = {letter, ':', 0};
    DWORD device = 0xFFFFFFFF, partition = 0xFFFFFFFF;
    if (GetDeviceAndPartitionNumber(text, &device, &partition) == ERROR_SUCCESS && device == deviceNumber &&
        partition == partitionNumber) {
      std::memcpy(drive, text, sizeof text);
      return TRUE;
    }
  }
  return FALSE;
}

// PARTITION_STYLE_RAW stands both for a raw partition and for any failure to open or query.
DWORD GetPartitionStyleOfVolume(const wchar_t* volumePath) {
  HANDLE volume = openVolume(volumePath);
  if (volume == INVALID_HANDLE_VALUE) return PARTITION_STYLE_RAW;
  PARTITION_INFORMATION_EX partition{};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition, sizeof partition,
                                  &returned, nullptr);
  CloseHandle(volume);
  return ok ? partition.PartitionStyle : PARTITION_STYLE_RAW;
}

// On any failure the message is logged and the zero-filled buffer yields an empty string.
std::string GetPartitionFileSystem(DWORD driveIndex, std::uint64_t offset) {
  const std::string name = GetPartitionVolumeName(driveIndex, offset, TRUE);
  char fileSystem[32] = {};
  if (name.empty() ||
      !platform::GetVolumeInformationA(name.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem))
    LogPrintf("No volume information for drive 0x%02x", driveIndex);
  return fileSystem;
}

// Only an MBR entry that is not itself a container and lies wholly inside the given container is
// non-primary; everything else counts as primary. With a container from 10 GiB to 30 GiB, an entry
// at 12 GiB of 1 GiB ends at 13 GiB, lies inside and gives false.
bool IsPrimaryPartitionEntry(const PARTITION_INFORMATION_EX& entry, const PARTITION_INFORMATION_EX* container) {
  if (entry.PartitionStyle != PARTITION_STYLE_MBR) return true;
  if (isContainer(entry)) return true;
  if (!container) return true;
  const std::uint64_t start = static_cast<std::uint64_t>(entry.StartingOffset);
  const std::uint64_t end = start + static_cast<std::uint64_t>(entry.PartitionLength);
  const std::uint64_t outerStart = static_cast<std::uint64_t>(container->StartingOffset);
  const std::uint64_t outerEnd = outerStart + static_cast<std::uint64_t>(container->PartitionLength);
  return !(start >= outerStart && end <= outerEnd);
}

// Clears both outputs, then walks drive numbers from 0 up to kMaxScannedDrives. The first drive
// that does not exist ends the walk. A drive that fails to open for another reason, or whose
// layout cannot be read, is skipped. The return value is always 0.
DWORD ScanPhysicalDrives(std::vector<PartitionEntryInfo>& partitions, std::map<DWORD, std::uint64_t>& unallocated) {
  partitions.clear();
  unallocated.clear();
  for (DWORD number = 0; number < kMaxScannedDrives; ++number) {
    HANDLE drive = openDrive(number);
    if (drive == INVALID_HANDLE_VALUE) {
      if (platform::GetLastError() == ERROR_FILE_NOT_FOUND) break;
      continue;
    }
    DWORD returned = 0;
    // The descriptor reply goes into an aligned 512-byte buffer; only the fixed header is copied
    // out, and it stays zero when the query fails.
    STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
    alignas(8) unsigned char descriptorBytes[512] = {};
    const bool haveDescriptor = DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                                descriptorBytes, sizeof descriptorBytes, &returned, nullptr) != 0;
    STORAGE_DEVICE_DESCRIPTOR descriptor{};
    std::memcpy(&descriptor, descriptorBytes, sizeof descriptor);
    STORAGE_HOTPLUG_INFO hotplug{};
    // A drive counts as hotplug only when the query works and reports removable media or a hotplug
    // device.
    const bool isHotplug = DeviceIoControl(drive, IOCTL_STORAGE_GET_HOTPLUG_INFO, nullptr, 0, &hotplug, sizeof hotplug,
                                           &returned, nullptr) &&
                           (hotplug.MediaRemovable || hotplug.DeviceHotplug);

    std::vector<unsigned char> buffer;
    if (!readLayout(drive, buffer)) {
      CloseHandle(drive);
      continue;
    }
    bool allFixed = true;
    std::uint64_t sum = 0;
    bool haveContainer = false;
    PARTITION_INFORMATION_EX container{};
    // The container test runs before the number test, so a container numbered 0 is still
    // remembered. Later entries are compared with the last container seen.
    for (DWORD i = 0; i < entryCount(buffer); ++i) {
      const PARTITION_INFORMATION_EX e = entryOf(buffer, i);
      if (isContainer(e)) {
        container = e;
        haveContainer = true;
      }
      // Entries numbered 0 are not listed and their size is not summed.
      if (e.PartitionNumber == 0) continue;
      PartitionEntryInfo info;
      info.DriveNumber = number;
      info.PartitionNumber = e.PartitionNumber;
      info.Size = static_cast<std::uint64_t>(e.PartitionLength);
      sum += info.Size;
      info.PartitionStyle = e.PartitionStyle;
      const std::string fs = DetectFileSystemName(drive, static_cast<std::uint64_t>(e.StartingOffset));
      // The detector's "(Unrecognized)" becomes an empty name.
      info.FileSystem = fs == "(Unrecognized)" ? std::string() : fs;
      // Kind 0 when the descriptor query failed, 2 for removable media or a hotplug drive, 3
      // otherwise; any partition not of kind 3 stops free space being recorded for its drive.
      if (!haveDescriptor)
        info.DriveKind = 0;
      else if (descriptor.RemovableMedia)
        info.DriveKind = 2;
      else
        info.DriveKind = isHotplug ? 2 : 3;
      if (info.DriveKind != 3) allFixed = false;
      char letter[3] = {};
      if (FindLetterOfPartition(number, e.PartitionNumber, letter)) {
        info.Letter = letter[0];
        info.RootPath = std::string(letter) + "\\";
      }
      // IsPrimary is assigned only for raw entries (false) and for MBR entries once a container
      // has been seen; GPT entries and MBR entries before any container keep their value as
      // constructed.
      if (e.PartitionStyle == PARTITION_STYLE_RAW)
        info.IsPrimary = false;
      else if (e.PartitionStyle == PARTITION_STYLE_MBR && haveContainer)
        info.IsPrimary = IsPrimaryPartitionEntry(e, &container);
      // Partitions up to kBitLockerProbeMinimum bytes are taken as Off without a query, and a file
      // system named "BitLocker" in any case is On. Other MBR and GPT entries ask fveapi through a
      // "\\?\Volume{...}" path built from the partition id. Raw entries are left unassigned.
      if (info.Size <= kBitLockerProbeMinimum)
        info.BitLockerState = kBitLockerOff;
      else if (strcasecmp(info.FileSystem.c_str(), "BitLocker") == 0)
        info.BitLockerState = kBitLockerOn;
      else if (e.PartitionStyle == PARTITION_STYLE_MBR || e.PartitionStyle == PARTITION_STYLE_GPT)
        info.BitLockerState = QueryFveStatus(
            (L"\\\\?\\Volume" + bracedGuid(e.PartitionStyle == PARTITION_STYLE_GPT ? e.Gpt.PartitionId : e.Mbr.PartitionId))
                .c_str());
      partitions.push_back(std::move(info));
    }
    // Free space is disk size minus the summed sizes of the listed partitions, recorded only when
    // every listed partition is of kind 3. A 500 GiB disk with partitions of 100 and 300 GiB
    // records 100 GiB; a disk with none listed records its whole size.
    if (allFixed) {
      DISK_GEOMETRY_EX geometry{};
      if (DeviceIoControl(drive, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry, &returned,
                          nullptr))
        unallocated[number] = static_cast<std::uint64_t>(geometry.DiskSize) - sum;
    }
    CloseHandle(drive);
  }
  return 0;
}
