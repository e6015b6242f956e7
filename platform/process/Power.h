#pragma once
// The machine's power state, read from the kernel's power-supply class: the host's
// /sys/class/power_supply (platform/host; tests put a fixture tree in its place).
//
// Each entry folder there has a "type" file: "Battery" entries give the battery ("present" 0
// hides one; "capacity" in percent; "status" Charging, Discharging, Full, Not charging, Unknown),
// "Mains" and "USB" entries give the mains line ("online" 1 or 0).
#include "platform/core/WinTypes.h"

struct SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;         // 0 offline, 1 online, 255 unknown
  BYTE BatteryFlag;          // 1 high, 2 low, 4 critical, 8 charging, 128 no system battery, 255 unknown
  BYTE BatteryLifePercent;   // 0..100, 255 unknown
  BYTE SystemStatusFlag;     // 0 (battery saver off)
  DWORD BatteryLifeTime;     // seconds, 0xFFFFFFFF unknown
  DWORD BatteryFullLifeTime; // seconds, 0xFFFFFFFF unknown
};

namespace platform {

// Fills the record. Without any battery: BatteryFlag 128 and the mains line online unless a
// mains entry says otherwise. A battery without a readable capacity: BatteryFlag 255. Fails with
// ERROR_PATH_NOT_FOUND when the power-supply folder does not exist.
BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status);

}  // namespace platform
