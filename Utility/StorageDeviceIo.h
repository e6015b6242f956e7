#pragma once
// Storage devices opened by name ("\\.\PhysicalDrive0", "\\.\C:", "\\?\C:") and asked with
// device I/O control: the storage descriptor, the device number, a volume's partition and a
// disk's layout. The codes and records are those of platform/disk/DiskIoctl.h.
//
// The calls go through one seam (storage_io::SetDeviceIo). The default opens names with the
// platform's CreateFileW and asks them with its DeviceIoControl: a device name opens the device
// registered for it (platform/fs/Devices.h; disks and volumes come from platform/disk), and a
// file or pipe answers a control code with ERROR_INVALID_FUNCTION. Tests put fixture devices behind the seam.
#include <cstddef>
#include <string>

#include "platform/core/WinTypes.h"
#include "platform/disk/DiskIoctl.h"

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
