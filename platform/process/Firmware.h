#pragma once
// The firmware: its type and its variables.
//
// machine.ini [windows] Firmware= says what firmware booted the machine: "UEFI" or 2, "BIOS" or
// 1 (any case). GetFirmwareType itself is not here: the program looks it up by name in
// "kernel32.dll" (standins/modules/kernel32), as on Windows versions that lack it it is absent.
//
// Firmware variables live in "<machine root>/efivars" in the form of Linux's efivarfs: one file
// per variable named "<Name>-<namespace GUID in lower case, no braces>", holding the variable's
// 4-byte attributes (little-endian) and then its data.
#include "platform/core/WinTypes.h"

enum FIRMWARE_TYPE {
  FirmwareTypeUnknown = 0,
  FirmwareTypeBios = 1,
  FirmwareTypeUefi = 2,
  FirmwareTypeMax = 3,
};

namespace platform {

// The firmware type machine.ini names (FirmwareTypeUnknown when it names none or another).
FIRMWARE_TYPE ConfiguredFirmwareType();

// Copies the variable's data (without its attributes) into the buffer and returns its size.
// 0 on failure: ERROR_INVALID_FUNCTION when the machine has no firmware variables (BIOS firmware,
// or no efivars folder); ERROR_PRIVILEGE_NOT_HELD unless the calling thread's token (else the
// process token) has SeSystemEnvironmentPrivilege enabled; ERROR_INVALID_PARAMETER for a name
// that is empty or holds a path separator, or a namespace that is not a braced GUID;
// ERROR_ENVVAR_NOT_FOUND for a variable that does not exist (or a file shorter than its
// attributes); ERROR_INSUFFICIENT_BUFFER when the data does not fit (a null buffer counts as
// size 0).
DWORD GetFirmwareEnvironmentVariableW(const wchar_t* name, const wchar_t* guid, void* buffer, DWORD size);

}  // namespace platform
