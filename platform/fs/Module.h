#pragma once
// The running program's own file, as GetModuleFileNameW names it.
//
// The path is the program's host file (/proc/self/exe) in Windows form: "C:\..." when it lies
// below a drive folder, its host text otherwise. machine.ini can place the program on the
// machine instead:
//   [program]
//   Path=C:\Program Files\Sandpiper\Sandpiper.exe
#include "platform/core/WinTypes.h"

namespace platform {

// Module null (the program) only; any other module gives ERROR_MOD_NOT_FOUND. Copies at most
// size - 1 characters and a NUL and returns the characters copied; a path that does not fit
// is cut, size is returned and the last error is ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size);

}  // namespace platform
