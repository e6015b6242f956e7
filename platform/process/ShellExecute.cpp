/*
 * Carries out the shell's "execute" calls for this program. ShellExecuteW packs its arguments into
 * a SHELLEXECUTEINFOW and hands it to ShellExecuteExW, which checks the record and the verb, sends
 * an http or https address opened with "open" (or no verb) to an append-only log, and otherwise
 * starts the file with CreateProcessW. Every outcome is reported twice: as a code in hInstApp and
 * as the thread's last error.
 */
#include "platform/process/ShellExecute.h"

#include <fstream>
#include <mutex>
#include <string>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/core/Handles.h"
#include "platform/fs/PathMap.h"
#include "platform/process/CommandLine.h"
#include "platform/process/Process.h"

namespace platform {

namespace {
// The shell API returns its codes inside an HINSTANCE, so callers compare the value as a plain
// integer against 32.
HINSTANCE result(INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); }

// An http:// or https:// address (any case) without blanks or control characters.
bool isWebAddress(const std::wstring& file) {
  const bool web = (file.size() > 7 && fs::EqualNoCase(file.substr(0, 7), L"http://")) ||
                   (file.size() > 8 && fs::EqualNoCase(file.substr(0, 8), L"https://"));
  if (!web) return false;
  for (wchar_t c : file)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

// The browser's part: the address is recorded in <root>/shell-open.log, one line each.
bool recordWebOpen(const std::wstring& address) {
  // The static mutex makes appends from different threads of this process write whole lines, never
  // interleaved ones.
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::ofstream out(Machine::Root() / "shell-open.log", std::ios::app | std::ios::binary);
  out << codepage::WideToUtf8Bytes(address) << '\n';
  // If the flush fails (for example, the root cannot be written), the caller reports
  // SE_ERR_ACCESSDENIED.
  return static_cast<bool>(out.flush());
}
}  // namespace

HINSTANCE ShellExecuteW(HWND window, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                        const wchar_t* directory, int show) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = window;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = show;
  // The BOOL result is not needed, because every path after the size check sets hInstApp.
  ShellExecuteExW(&info);
  return info.hInstApp;
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // hProcess is cleared first so that every failing path leaves it null.
  info->hProcess = nullptr;
  const wchar_t* verb = info->lpVerb;
  const wchar_t* file = info->lpFile;
  if (!file || !*file) {
    info->hInstApp = result(SE_ERR_FNF);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (verb && *verb && !fs::EqualNoCase(verb, L"open") && !fs::EqualNoCase(verb, L"runas")) {
    info->hInstApp = result(SE_ERR_NOASSOC);
    SetLastError(ERROR_NO_ASSOCIATION);
    return FALSE;
  }
  // "runas" with a web address does not take this branch; it falls through and is started as a
  // program.
  if ((!verb || !*verb || fs::EqualNoCase(verb, L"open")) && isWebAddress(file)) {
    if (!recordWebOpen(file)) {
      info->hInstApp = result(SE_ERR_ACCESSDENIED);
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Any value above 32 reads as success to callers of ShellExecuteW.
    info->hInstApp = result(42);
    return TRUE;
  }
  std::wstring commandLine = process::QuoteArgument(file);
  // The parameters follow the quoted file after one space, exactly as given, without being quoted.
  if (info->lpParameters && *info->lpParameters) commandLine += L" " + std::wstring(info->lpParameters);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(info->nShow);
  PROCESS_INFORMATION created{};
  const wchar_t* directory = info->lpDirectory;
  if (!CreateProcessW(file, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory && *directory ? directory : nullptr, &startup, &created)) {
    // Any failure other than access denied is reported as file not found.
    const DWORD error = GetLastError() == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    info->hInstApp = result(error == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : SE_ERR_FNF);
    SetLastError(error);
    return FALSE;
  }
  // Without the flag, the process handle is closed here and the new process is never waited for.
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = created.hProcess;
  else
    CloseHandle(created.hProcess);
  if (created.hThread) CloseHandle(created.hThread);
  info->hInstApp = result(42);
  return TRUE;
}

}  // namespace platform
