#pragma once
// The shell's execution of a program: the file goes through the tool map like any child
// (Process.h) and the parameters are appended to its command line. The verbs "open" and
// "runas" (or none) start the program; on this machine "runas" asks no one and the program
// runs with the caller's rights. The new process is not waited for.
#include "platform/core/WinTypes.h"

constexpr INT_PTR SE_ERR_FNF = 2;
constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;
constexpr INT_PTR SE_ERR_NOASSOC = 31;

namespace platform {

// A value above 32 on success, else SE_ERR_FNF (no such program), SE_ERR_NOASSOC (an unknown
// verb) or SE_ERR_ACCESSDENIED.
HINSTANCE ShellExecuteW(HWND window, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                        const wchar_t* directory, int show);

}  // namespace platform
