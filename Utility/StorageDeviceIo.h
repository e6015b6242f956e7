#pragma once
// Storage devices opened by name ("\\.\PhysicalDrive0", "\\.\C:", "\\?\C:") and asked with
// device I/O control: the storage descriptor, the device number, a volume's partition and a
// disk's layout. The records keep the Windows layouts.
//
// The calls go through one seam (storage_io::SetDeviceIo). The default opens names with the
// platform's CreateFileW and asks them with its DeviceIoControl: a device name opens the device
// registered for it (platform/fs/Devices.h; none yet for disks), and a file or pipe answers a
// control code with ERROR_INVALID_FUNCTION. Tests put fixture devices behind the seam.
#include <cstddef>
#include <string>

#include "platform/core/WinTypes.h"

constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400;
constexpr DWORD IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002D1080;
constexpr DWORD IOCTL_DISK_GET_PARTITION_INFO_EX = 0x00070048;
constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT_EX = 0x00070050;

constexpr DWORD StorageDeviceProperty = 0;
constexpr DWORD PropertyStandardQuery = 0;

constexpr DWORD BusTypeUsb = 7;
constexpr DWORD BusTypeVirtual = 14;

constexpr int PARTITION_STYLE_MBR = 0;
constexpr int PARTITION_STYLE_GPT = 1;
constexpr int PARTITION_STYLE_RAW = 2;

struct STORAGE_PROPERTY_QUERY {
  DWORD PropertyId;
  DWORD QueryType;
  BYTE AdditionalParameters[1];
};
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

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
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);

struct STORAGE_DEVICE_NUMBER {
  DWORD DeviceType;
  DWORD DeviceNumber;
  DWORD PartitionNumber;
};
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);

// The partition record (144 bytes); the fields read here are named, the style-specific part is
// kept as bytes.
struct PARTITION_INFORMATION_EX {
  DWORD PartitionStyle;
  DWORD Reserved0;
  LONGLONG StartingOffset;
  LONGLONG PartitionLength;
  DWORD PartitionNumber;
  BYTE RewritePartition;
  BYTE IsServicePartition;
  BYTE Reserved1[2];
  BYTE StyleInformation[112];
};
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == 24);

// The layout header (48 bytes) is followed by PartitionCount partition records.
struct DRIVE_LAYOUT_INFORMATION_EX {
  DWORD PartitionStyle;
  DWORD PartitionCount;
  BYTE StyleInformation[40];
  PARTITION_INFORMATION_EX PartitionEntry[1];
};
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_EX) == 192);

namespace storage_io {

class IDeviceIo {
 public:
  virtual ~IDeviceIo() = default;
  // INVALID_HANDLE_VALUE with a last error when the name does not open.
  virtual HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) = 0;
  virtual BOOL Control(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD* returned) = 0;
  virtual BOOL Close(HANDLE device) = 0;
};

// Replaces the devices; returns the previous ones. Null restores the default.
IDeviceIo* SetDeviceIo(IDeviceIo* devices);

class ScopedDeviceIo {
 public:
  explicit ScopedDeviceIo(IDeviceIo* devices) : previous_(SetDeviceIo(devices)) {}
  ~ScopedDeviceIo() { SetDeviceIo(previous_); }
  ScopedDeviceIo(const ScopedDeviceIo&) = delete;
  ScopedDeviceIo& operator=(const ScopedDeviceIo&) = delete;

 private:
  IDeviceIo* previous_;
};

HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
// The name in the ANSI code page.
HANDLE CreateFileA(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, OVERLAPPED* overlapped);
BOOL CloseHandle(HANDLE device);

}  // namespace storage_io
