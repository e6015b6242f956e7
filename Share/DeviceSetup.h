#pragma once
// The device-setup calls the device probes use, shaped as Windows offers them (device
// information lists, instance ids, registry properties, devnode status), over a device source.
//
// The default source reads the host's devices from sysfs below the host root (machine.ini
// [host] root=, "/" by default; tests point it at a fixture tree):
//   network adapters   <root>/sys/class/net/<name>, with the device behind its "device" link
//   all devices        <root>/sys/bus/pci/devices/* and <root>/sys/bus/usb/devices/* (USB
//                      interfaces, whose names hold ':', are parts of their device)
// A PCI device is "PCI\VEN_v&DEV_d&SUBSYS_ss&REV_r\<slot>" (from its vendor, device,
// subsystem_device, subsystem_vendor, revision and class files); a USB device is
// "USB\VID_v&PID_p\<serial or port>" (from idVendor, idProduct, bcdDevice, serial); a network
// adapter with no device behind it is "ROOT\NET\<nnnn>". The description is the device's
// product or label text, else its driver's name; the friendly name is the adapter's interface
// name. A device with a driver bound is started (DN_DRIVER_LOADED | DN_STARTED); one without is
// a problem device (DN_HAS_PROBLEM, CM_PROB_FAILED_INSTALL). A device whose uevent file cannot
// be read has no readable devnode state.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

using HDEVINFO = void*;
using DEVINST = DWORD;
using CONFIGRET = DWORD;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DEVINST DevInst;
  ULONG_PTR Reserved;
};

constexpr DWORD DIGCF_DEFAULT = 0x1;
constexpr DWORD DIGCF_PRESENT = 0x2;
constexpr DWORD DIGCF_ALLCLASSES = 0x4;

constexpr DWORD SPDRP_DEVICEDESC = 0x00;
constexpr DWORD SPDRP_HARDWAREID = 0x01;
constexpr DWORD SPDRP_COMPATIBLEIDS = 0x02;
constexpr DWORD SPDRP_CLASS = 0x07;
constexpr DWORD SPDRP_CLASSGUID = 0x08;
constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;

constexpr DWORD REG_SZ_TYPE = 1;
constexpr DWORD REG_MULTI_SZ_TYPE = 7;

constexpr ULONG DN_DRIVER_LOADED = 0x00000002;
constexpr ULONG DN_STARTED = 0x00000008;
constexpr ULONG DN_HAS_PROBLEM = 0x00000400;
constexpr ULONG CM_PROB_FAILED_INSTALL = 28;

constexpr CONFIGRET CR_SUCCESS = 0;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;

constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;

inline constexpr GUID GUID_DEVCLASS_NET = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_SYSTEM = {0x4D36E97D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_UNKNOWN = {0x4D36E97E, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

namespace device_setup {

// One device as a source knows it. Properties hold their bytes as the registry would (UTF-16
// text with its NUL; a multi-string ends with an empty string); a property that is absent
// cannot be read.
struct DeviceRecord {
  GUID classGuid{};
  std::wstring instanceId;
  bool statusReadable = true;
  ULONG status = 0;
  ULONG problem = 0;
  std::map<DWORD, std::vector<BYTE>> properties;
  std::map<DWORD, DWORD> propertyTypes;

  void SetText(DWORD property, const std::wstring& text);
  void SetMultiText(DWORD property, const std::vector<std::wstring>& texts);
};

class IDeviceSource {
 public:
  virtual ~IDeviceSource() = default;
  // The present devices of a class (classGuid), or of every class with DIGCF_ALLCLASSES.
  // A Windows error code when the list cannot be had.
  virtual DWORD ListDevices(const GUID* classGuid, DWORD flags, std::vector<DeviceRecord>& devices) = 0;
  // SetupDiGetDeviceRegistryPropertyW of one listed device.
  virtual BOOL GetProperty(const DeviceRecord& device, DWORD property, DWORD* type, BYTE* buffer, DWORD size,
                           DWORD* required);
};

// Reads the host's devices from sysfs (see above).
class SysfsDeviceSource : public IDeviceSource {
 public:
  DWORD ListDevices(const GUID* classGuid, DWORD flags, std::vector<DeviceRecord>& devices) override;
};

// Replaces the source; returns the previous one. Null restores the sysfs source.
IDeviceSource* SetDeviceSource(IDeviceSource* source);

class ScopedDeviceSource {
 public:
  explicit ScopedDeviceSource(IDeviceSource* source) : previous_(SetDeviceSource(source)) {}
  ~ScopedDeviceSource() { SetDeviceSource(previous_); }
  ScopedDeviceSource(const ScopedDeviceSource&) = delete;
  ScopedDeviceSource& operator=(const ScopedDeviceSource&) = delete;

 private:
  IDeviceSource* previous_;
};

// The calls. Lists are kernel-less objects released with SetupDiDestroyDeviceInfoList.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const wchar_t* enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index, SP_DEVINFO_DATA* data);
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO list, SP_DEVINFO_DATA* data, wchar_t* buffer, DWORD size, DWORD* required);
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO list, SP_DEVINFO_DATA* data, DWORD property, DWORD* type,
                                       BYTE* buffer, DWORD size, DWORD* required);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO list);
CONFIGRET CM_Get_DevNode_Status(ULONG* status, ULONG* problem, DEVINST device, ULONG flags);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with its NUL into a buffer of `size` characters;
// the characters written with the NUL, or 0 when the buffer is too small.
int StringFromGUID2(const GUID& guid, wchar_t* buffer, int size);

}  // namespace device_setup
