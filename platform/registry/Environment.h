#pragma once
// Environment strings of the Windows machine. A variable is looked up first in machine.ini
// [environment] (the machine's own variables, such as SystemRoot or ProgramData), then in the
// process environment; names are matched without regard to case.
#include <optional>
#include <string>

#include "platform/core/WinTypes.h"

namespace platform {

// Replaces each %name% whose variable is set; unknown names and a lone % stay as written.
// Returns the characters needed with the terminating NUL; when that exceeds size the buffer
// is not written. 0 (with ERROR_INVALID_PARAMETER) for a null source.
DWORD ExpandEnvironmentStringsW(const wchar_t* source, wchar_t* destination, DWORD size);

namespace environment {

std::optional<std::wstring> Lookup(const std::wstring& name);
// The whole expansion of a text by the rules above.
std::wstring Expand(const std::wstring& text);

}  // namespace environment
}  // namespace platform
