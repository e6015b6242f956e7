#pragma once
// The shell's execution of a program: the file goes through the tool map like any child
// (Process.h) and the parameters are appended to its command line. The verbs "open" and
// "runas" (or none) start the program; on this machine "runas" asks no one and the program
// runs with the caller's rights. The new process is not waited for.
// An http:// or https:// address opened with "open" (or no verb) starts no browser: it is
// recorded as a line of <machine root>/shell-open.log (UTF-8) and answers success, without a
// process (hProcess stays null).
#include "platform/core/WinTypes.h"

constexpr INT_PTR SE_ERR_FNF = 2;
constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;
constexpr INT_PTR SE_ERR_NOASSOC = 31;

constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x40;
constexpr ULONG SEE_MASK_NOASYNC = 0x100;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  const wchar_t* lpVerb;
  const wchar_t* lpFile;
  const wchar_t* lpParameters;
  const wchar_t* lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  const wchar_t* lpClass;
  void* hkeyClass;
  DWORD dwHotKey;
  HANDLE hIconOrMonitor;
  HANDLE hProcess;
};

namespace platform {

// A value above 32 on success, else SE_ERR_FNF (no such program), SE_ERR_NOASSOC (an unknown
// verb) or SE_ERR_ACCESSDENIED.
HINSTANCE ShellExecuteW(HWND window, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                        const wchar_t* directory, int show);

// The same with the record: hInstApp gets the code ShellExecuteW returns; with
// SEE_MASK_NOCLOSEPROCESS hProcess gets the new process's handle (the caller closes it). FALSE
// with the last error ERROR_FILE_NOT_FOUND, ERROR_NO_ASSOCIATION or ERROR_ACCESS_DENIED.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

}  // namespace platform
