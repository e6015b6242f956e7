// The firmware type machine.ini names; its own file because the kernel32 stand-in module is built
// with it too (standins/modules: module_platform).
#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"
#include "platform/process/Firmware.h"

namespace platform {

FIRMWARE_TYPE ConfiguredFirmwareType() {
  const std::wstring value = Machine::GetString(L"windows", L"Firmware", L"");
  if (fs::EqualNoCase(value, L"UEFI") || value == L"2") return FirmwareTypeUefi;
  if (fs::EqualNoCase(value, L"BIOS") || value == L"1") return FirmwareTypeBios;
  return FirmwareTypeUnknown;
}

}  // namespace platform
