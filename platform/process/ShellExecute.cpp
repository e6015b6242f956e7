#include "platform/process/ShellExecute.h"

#include <string>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/PathMap.h"
#include "platform/process/CommandLine.h"
#include "platform/process/Process.h"

namespace platform {

namespace {
HINSTANCE result(INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); }
}  // namespace

HINSTANCE ShellExecuteW(HWND, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                        const wchar_t* directory, int show) {
  if (!file || !*file) return result(SE_ERR_FNF);
  if (verb && *verb && !fs::EqualNoCase(verb, L"open") && !fs::EqualNoCase(verb, L"runas"))
    return result(SE_ERR_NOASSOC);
  std::wstring commandLine = process::QuoteArgument(file);
  if (parameters && *parameters) commandLine += L" " + std::wstring(parameters);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(show);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(file, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory && *directory ? directory : nullptr, &startup, &info)) {
    const DWORD error = GetLastError();
    return result(error == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : SE_ERR_FNF);
  }
  CloseHandle(info.hProcess);
  if (info.hThread) CloseHandle(info.hThread);
  return result(42);
}

}  // namespace platform
