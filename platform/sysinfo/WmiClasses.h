#pragma once
// The classes the WMI service knows and the rows the machine gives for them (see Wbem.h).
#include <optional>
#include <string>
#include <vector>

#include "platform/sysinfo/Wbem.h"

namespace platform::wmi {

struct PropertySpec {
  const wchar_t* name;
  CIMTYPE type;
};

struct ClassSpec {
  const wchar_t* name;
  std::vector<PropertySpec> properties;
  std::vector<Row> (*rows)();
};

// Null for a class the machine does not describe (name without regard to case).
const ClassSpec* FindMachineClass(const std::wstring& name);

// "PCI\VEN_1AF4&DEV_1041&SUBSYS_11001AF4&REV_01\3&0&0&18" for the device at a host path such as
// "/sys/devices/pci0000:00/0000:00:03.0/virtio2/net/eth0": the nearest PCI or USB device on the
// way up decides; nothing when there is none.
std::optional<std::wstring> PnpDeviceIdOf(const std::string& devicePath);

}  // namespace platform::wmi
