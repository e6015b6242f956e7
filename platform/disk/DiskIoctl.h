/*
 * Declares the Windows control codes for disks, volumes and storage devices, the GPT
 * partition-type GUIDs, the enumeration values the answers carry, and the records those answers
 * are laid out in. Each record uses natural alignment, and static_asserts pin its size and key
 * offsets, so a buffer filled by one side reads correctly on the other. Records that end in a
 * one-element array (Data, PartitionEntry, Extents, RawDeviceProperties) are headers. Further
 * entries follow them in the same buffer, so a caller sizes the buffer as the header plus the
 * count of entries.
 */
#pragma once
// The device control codes of disks and volumes and their records, in the Windows layouts
// (DeviceIoControl of platform/fs/FileApi.h on a "\\.\PhysicalDriveN", "\\.\X:" or
// "\\?\Volume{...}" handle; see platform/disk/README.md for what each device answers).
#include <cstddef>

#include "platform/core/WinTypes.h"

// ---- Codes --------------------------------------------------------------------------------
constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000;
constexpr DWORD IOCTL_DISK_IS_WRITABLE = 0x00070024;
constexpr DWORD IOCTL_DISK_GET_PARTITION_INFO = 0x00074004;
constexpr DWORD IOCTL_DISK_GET_PARTITION_INFO_EX = 0x00070048;
constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT_EX = 0x00070050;
constexpr DWORD IOCTL_DISK_SET_DRIVE_LAYOUT_EX = 0x0007C054;
constexpr DWORD IOCTL_DISK_CREATE_DISK = 0x0007C058;
constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY_EX = 0x000700A0;
constexpr DWORD IOCTL_DISK_UPDATE_PROPERTIES = 0x00070140;
constexpr DWORD IOCTL_DISK_DELETE_DRIVE_LAYOUT = 0x0007C100;
constexpr DWORD IOCTL_STORAGE_GET_HOTPLUG_INFO = 0x002D0C14;
constexpr DWORD IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002D1080;
constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400;
constexpr DWORD IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = 0x00560000;
constexpr DWORD FSCTL_LOCK_VOLUME = 0x00090018;
constexpr DWORD FSCTL_UNLOCK_VOLUME = 0x0009001C;
constexpr DWORD FSCTL_DISMOUNT_VOLUME = 0x00090020;
constexpr DWORD FSCTL_ALLOW_EXTENDED_DASD_IO = 0x00090083;

// ---- GPT partition types ------------------------------------------------------------------
inline constexpr GUID PARTITION_BASIC_DATA_GUID = {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
inline constexpr GUID PARTITION_MSFT_RESERVED_GUID = {0xE3C9E316, 0x0B5C, 0x4DB8, {0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE}};
inline constexpr GUID PARTITION_SYSTEM_GUID = {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};

// ---- Values -------------------------------------------------------------------------------
constexpr DWORD StorageDeviceProperty = 0;
constexpr DWORD PropertyStandardQuery = 0;

// Bus types of the storage descriptor.
constexpr DWORD BusTypeUnknown = 0;
constexpr DWORD BusTypeScsi = 1;
constexpr DWORD BusTypeAta = 3;
constexpr DWORD BusTypeUsb = 7;
constexpr DWORD BusTypeSata = 11;
constexpr DWORD BusTypeSd = 12;
constexpr DWORD BusTypeVirtual = 14;
constexpr DWORD BusTypeNvme = 17;

// These values fill the PartitionStyle fields of DISK_PARTITION_INFO, PARTITION_INFORMATION_EX,
// DRIVE_LAYOUT_INFORMATION_EX and CREATE_DISK. The style decides which member of each record's
// union is meaningful. They are int here while the fields are DWORD.
constexpr int PARTITION_STYLE_MBR = 0;
constexpr int PARTITION_STYLE_GPT = 1;
constexpr int PARTITION_STYLE_RAW = 2;

// Media types of the geometry.
constexpr DWORD RemovableMedia = 11;
constexpr DWORD FixedMedia = 12;

// Device type of a disk in STORAGE_DEVICE_NUMBER.
constexpr DWORD FILE_DEVICE_DISK = 7;

// MBR partition types the platform gives meaning to.
constexpr BYTE PARTITION_ENTRY_UNUSED = 0x00;
constexpr BYTE PARTITION_EXTENDED = 0x05;
constexpr BYTE PARTITION_XINT13_EXTENDED = 0x0F;
constexpr BYTE PARTITION_LINUX_EXTENDED = 0x85;
constexpr BYTE PARTITION_GPT_PROTECTIVE = 0xEE;

// ---- Records ------------------------------------------------------------------------------
struct DISK_GEOMETRY {
  LONGLONG Cylinders;
  DWORD MediaType;
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
};
// One LONGLONG of 8 bytes plus four DWORDs of 4 bytes each gives 24 bytes, with no padding.
static_assert(sizeof(DISK_GEOMETRY) == 24);

// Followed in the answer by DISK_PARTITION_INFO and DISK_DETECTION_INFO.
struct DISK_GEOMETRY_EX {
  DISK_GEOMETRY Geometry;
  LONGLONG DiskSize;
  BYTE Data[1];
};
// The 24-byte geometry plus the 8-byte DiskSize puts the variable tail at 32, so
// DISK_PARTITION_INFO starts 32 bytes into the answer.
static_assert(offsetof(DISK_GEOMETRY_EX, Data) == 32);

struct DISK_PARTITION_INFO {
  DWORD SizeOfPartitionInfo;
  DWORD PartitionStyle;
  union {
    struct {
      DWORD Signature;
      DWORD CheckSum;
    } Mbr;
    struct {
      GUID DiskId;
    } Gpt;
  };
};
// Two DWORDs (8 bytes) plus a union sized by the 16-byte GUID gives 24. Mbr uses only the first 8
// bytes of the union.
static_assert(sizeof(DISK_PARTITION_INFO) == 24);

struct PARTITION_INFORMATION {
  LONGLONG StartingOffset;
  LONGLONG PartitionLength;
  DWORD HiddenSectors;
  DWORD PartitionNumber;
  BYTE PartitionType;
  BYTE BootIndicator;
  BYTE RecognizedPartition;
  BYTE RewritePartition;
};
// The fields add up to 28 bytes, and LONGLONG alignment pads the record to 32.
static_assert(sizeof(PARTITION_INFORMATION) == 32);

struct PARTITION_INFORMATION_MBR {
  BYTE PartitionType;
  BYTE BootIndicator;
  BYTE RecognizedPartition;
  DWORD HiddenSectors;
  GUID PartitionId;
};
// Three bytes sit at 0 to 2 and padding brings HiddenSectors to 4. The GUID follows at 8, giving
// 24.
static_assert(sizeof(PARTITION_INFORMATION_MBR) == 24);

struct PARTITION_INFORMATION_GPT {
  GUID PartitionType;
  GUID PartitionId;
  DWORD64 Attributes;
  WCHAR16 Name[36];
};
// 16 + 16 + 8 + 36 two-byte characters (72 bytes) gives 112.
static_assert(sizeof(PARTITION_INFORMATION_GPT) == 112);

struct PARTITION_INFORMATION_EX {
  DWORD PartitionStyle;
  LONGLONG StartingOffset;
  LONGLONG PartitionLength;
  DWORD PartitionNumber;
  BYTE RewritePartition;
  BYTE IsServicePartition;
  union {
    PARTITION_INFORMATION_MBR Mbr;
    PARTITION_INFORMATION_GPT Gpt;
  };
};
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144);
// The 4-byte PartitionStyle is followed by 4 bytes of padding, because StartingOffset needs 8-byte
// alignment.
static_assert(offsetof(PARTITION_INFORMATION_EX, StartingOffset) == 8);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == 24);
// The union starts at 32 after the two bytes at 28 and 29, aligned to 8 by Gpt.Attributes. Its
// 112-byte Gpt member makes the record 144.
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr) == 32);

struct DRIVE_LAYOUT_INFORMATION_MBR {
  DWORD Signature;
  DWORD CheckSum;
};

struct DRIVE_LAYOUT_INFORMATION_GPT {
  GUID DiskId;
  LONGLONG StartingUsableOffset;
  LONGLONG UsableLength;
  DWORD MaxPartitionCount;
};
// 16 + 8 + 8 + 4 is 36, padded to 40.
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_GPT) == 40);

// The 48-byte header is followed by PartitionCount partition records.
struct DRIVE_LAYOUT_INFORMATION_EX {
  DWORD PartitionStyle;
  DWORD PartitionCount;
  union {
    DRIVE_LAYOUT_INFORMATION_MBR Mbr;
    DRIVE_LAYOUT_INFORMATION_GPT Gpt;
  };
  PARTITION_INFORMATION_EX PartitionEntry[1];
};
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_EX) == 192);
// The 8 bytes of style and count plus the 40-byte union make a 48-byte header. An answer holding n
// entries needs 48 + 144·n bytes; for 4 partitions that is 48 + 576 = 624.
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == 48);

struct CREATE_DISK_MBR {
  DWORD Signature;
};
struct CREATE_DISK_GPT {
  GUID DiskId;
  DWORD MaxPartitionCount;
};
struct CREATE_DISK {
  DWORD PartitionStyle;
  union {
    CREATE_DISK_MBR Mbr;
    CREATE_DISK_GPT Gpt;
  };
};
// PartitionStyle takes 4 bytes and the union is 20 (GUID plus DWORD, aligned to 4), giving 24.
static_assert(sizeof(CREATE_DISK) == 24);

struct DISK_EXTENT {
  DWORD DiskNumber;
  LONGLONG StartingOffset;
  LONGLONG ExtentLength;
};
// DiskNumber is padded to 8 before the two LONGLONGs, giving 24.
static_assert(sizeof(DISK_EXTENT) == 24);

struct VOLUME_DISK_EXTENTS {
  DWORD NumberOfDiskExtents;
  DISK_EXTENT Extents[1];
};
// Extents start at 8, so n extents need 8 + 24·n bytes; the one built-in extent makes 32.
static_assert(sizeof(VOLUME_DISK_EXTENTS) == 32);

struct STORAGE_PROPERTY_QUERY {
  DWORD PropertyId;
  DWORD QueryType;
  BYTE AdditionalParameters[1];
};
// Nine bytes of fields are padded to 12 by DWORD alignment.
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

// Followed by the vendor, product, revision and serial texts (NUL-terminated, at the offsets;
// an offset of 0 means the device has no such text).
struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BYTE RemovableMedia;
  BYTE CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  DWORD BusType;
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
};
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == 12);
// The four text offsets occupy 12 to 27, BusType sits at 28 and the raw bytes at 36. A nonzero
// offset counts bytes from the descriptor's own start.
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);

struct STORAGE_DEVICE_NUMBER {
  DWORD DeviceType;
  DWORD DeviceNumber;
  DWORD PartitionNumber;
};
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);

struct STORAGE_HOTPLUG_INFO {
  DWORD Size;
  BYTE MediaRemovable;
  BYTE MediaHotplug;
  BYTE DeviceHotplug;
  BYTE WriteCacheEnableOverride;
};
static_assert(sizeof(STORAGE_HOTPLUG_INFO) == 8);
