#pragma once
// Device names that CreateFileW opens: "\\.\PhysicalDrive0", "\\.\C:", "\\?\Volume{...}",
// "\\?\GLOBALROOT\Device\...", "\\.\pipe\name". "\\?\" and "\\.\" lead to the same devices,
// so names are written and registered with "\\.\" ("\\?\Volume{x}" is "\\.\Volume{x}", and
// "\\?\C:" is "\\.\C:"). Other folders of the
// platform register the kinds of device they serve by the prefix of their names; CreateFileW
// hands a device name to the namespace with the longest prefix that begins it (compared without
// regard to case) and registers the I/O object it gets as the new handle. A name that no
// namespace serves fails with ERROR_FILE_NOT_FOUND, as a device that does not exist does.
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/WinTypes.h"
#include "platform/fs/IoObject.h"

namespace platform::fs {

struct DeviceOpenRequest {
  std::wstring name;    // the device name with "\\.\" and separators '\', as the caller wrote it otherwise
  std::wstring rest;    // the part after the namespace's prefix
  DWORD access = 0;     // the CreateFileW arguments
  DWORD share = 0;
  DWORD disposition = 0;
  DWORD flags = 0;
};

class IDeviceNamespace {
 public:
  virtual ~IDeviceNamespace() = default;
  // The object for a device, or null with the last error set (ERROR_FILE_NOT_FOUND: no such
  // device; ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ... as the device decides).
  virtual std::shared_ptr<IoObject> Open(const DeviceOpenRequest& request) = 0;
};

// Serves the device names that begin with `prefix` ("\\.\PhysicalDrive", "\\.\Volume{",
// "\\.\GLOBALROOT\Device\HarddiskVolume", "\\.\pipe\");
// returns the namespace that served that prefix before (null when none), which the newcomer
// may ask for the names it does not know itself. A null namespace removes the prefix.
std::shared_ptr<IDeviceNamespace> RegisterDevices(const std::wstring& prefix, std::shared_ptr<IDeviceNamespace> devices);

// Registers a namespace for a scope and puts back what was there before (tests, fakes).
class ScopedDevices {
 public:
  ScopedDevices(std::wstring prefix, std::shared_ptr<IDeviceNamespace> devices)
      : prefix_(std::move(prefix)), previous_(RegisterDevices(prefix_, std::move(devices))) {}
  ~ScopedDevices() { RegisterDevices(prefix_, previous_); }
  ScopedDevices(const ScopedDevices&) = delete;
  ScopedDevices& operator=(const ScopedDevices&) = delete;

 private:
  std::wstring prefix_;
  std::shared_ptr<IDeviceNamespace> previous_;
};

// The device name a path stands for, in the form above ("\\.\X", "\\.\Volume{...}",
// "\\.\GLOBALROOT\..."); empty when the path names a file or folder ("\\.\C:\a", "\\?\C:\",
// "C:\a", "\\?\Volume{...}\a", UNC paths).
std::wstring DeviceNameOf(std::wstring_view path);

// Opens a device name through its namespace; null with the last error set.
std::shared_ptr<IoObject> OpenDevice(const DeviceOpenRequest& request);

}  // namespace platform::fs
