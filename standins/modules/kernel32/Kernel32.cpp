// kernel32.dll: the functions the program looks up by name at run time instead of linking them,
// because older Windows versions lack them. Today: GetFirmwareType, from machine.ini
// [windows] Firmware (platform/process/Firmware.h).
#include "platform/core/Machine.h"
#include "platform/process/Firmware.h"

#define KERNEL32_EXPORT extern "C" __attribute__((visibility("default")))

// Fails (FALSE) for a null argument and when machine.ini names no firmware type.
KERNEL32_EXPORT BOOL GetFirmwareType(FIRMWARE_TYPE* type) {
  if (!type) return FALSE;
  // The module keeps a machine.ini of its own: read it afresh, as the program's may have changed.
  platform::Machine::Reload();
  const FIRMWARE_TYPE configured = platform::ConfiguredFirmwareType();
  if (configured == FirmwareTypeUnknown) return FALSE;
  *type = configured;
  return TRUE;
}
