/*
 * Implements the shortcut, autostart, privilege, shutdown and drive-list helpers as free functions
 * over the platform wrappers. CreateShellLink relies on StripFileSpec and CreateDirectoryTree to
 * make the shortcut's folder before it writes the file. SetRunKeyValue and HasRunKeyValue share
 * the per-user Run key path. ExitWindowsWithPrivilege turns on the shutdown privilege through
 * EnableProcessPrivilege first. Handles, keys and COM objects are closed by scope guards or
 * explicit calls before each function returns.
 */
#include "Share/ShortcutPrivilege.h"

#include <cstring>

#include "Utility/ScopeGuard.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Com.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/ThreadId.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/ShellLink.h"
#include "platform/fs/ShellPath.h"
#include "platform/fs/Volume.h"
#include "platform/process/Token.h"
#include "platform/registry/Registry.h"
#include "platform/window/Window.h"

namespace {

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Byte size of HasRunKeyValue's read buffer; a value longer than this makes the query return
// ERROR_MORE_DATA, so it counts as absent.
constexpr DWORD kRunValueBuffer = 1024;

}  // namespace

bool BringWindowToFront(HWND window) {
  // A handle that is not a window returns true without doing anything.
  if (!platform::IsWindow(window)) return true;
  // The restore is sent synchronously, so a minimised window is back to normal size before it is
  // shown.
  if (platform::IsIconic(window)) platform::SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  platform::ShowWindow(window, SW_SHOW);
  // 0 when there is no foreground window; in that case the window is raised directly.
  const DWORD foregroundThread = platform::GetWindowThreadProcessId(platform::GetForegroundWindow(), nullptr);
  const DWORD current = platform::GetCurrentThreadId();
  if (foregroundThread == 0 || foregroundThread == current) {
    platform::SetForegroundWindow(window);
  } else {
    // Sharing input state with the foreground window's thread lets the foreground change be
    // accepted from this thread; the thread is detached only when the attach succeeded.
    const BOOL attached = platform::AttachThreadInput(foregroundThread, current, TRUE);
    platform::SetForegroundWindow(window);
    if (attached) platform::AttachThreadInput(foregroundThread, current, FALSE);
  }
  return true;
}

bool CreateShellLink(const std::wstring& linkPath, const std::wstring& targetPath, const std::wstring& arguments,
                     const std::wstring& description, const std::wstring& iconPath, int iconIndex) {
  // For example, "C:\a\b.lnk" gives "C:\a"; the second existence check returns false when the
  // folder could not be made.
  const std::wstring folder = StripFileSpec(linkPath);
  if (!platform::PathFileExistsW(folder.c_str())) CreateDirectoryTree(folder);
  if (!platform::PathFileExistsW(folder.c_str())) return false;

  IShellLinkW* link = nullptr;
  if (FAILED(platform::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                        reinterpret_cast<void**>(&link))))
    return false;
  // Releases the link object on every return after it was created, including a failed
  // QueryInterface.
  ScopeGuard releaseLink([link] { link->Release(); });
  link->SetPath(targetPath.c_str());
  // The working directory is the shortcut's own folder, not the target's.
  link->SetWorkingDirectory(folder.c_str());
  link->SetArguments(arguments.c_str());
  link->SetDescription(description.c_str());
  link->SetIconLocation(iconPath.c_str(), iconIndex);
  IPersistFile* file = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) return false;
  // TRUE makes linkPath the object's current file; the save result alone decides the return value.
  const HRESULT saved = file->Save(linkPath.c_str(), TRUE);
  file->Release();
  return SUCCEEDED(saved);
}

// Creates each prefix that ends in a separator, then the whole path. For example, "C:\a\b" tries
// "C:\", then "C:\a\", then "C:\a\b". Failures on the way are ignored; only the final existence
// check counts.
bool CreateDirectoryTree(const std::wstring& path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != L'\\' && path[i] != L'/') continue;
    const std::wstring prefix = path.substr(0, i + 1);
    if (!platform::PathFileExistsW(prefix.c_str())) platform::CreateDirectoryW(prefix.c_str(), nullptr);
  }
  if (!platform::PathFileExistsW(path.c_str())) platform::CreateDirectoryW(path.c_str(), nullptr);
  return platform::PathFileExistsW(path.c_str()) != FALSE;
}

std::wstring StripFileSpec(const std::wstring& path) {
  // Short roots such as "C:\" come back unchanged.
  if (path.size() <= 3) return path;
  // Paths longer than the shell's buffer are cut there, as the fixed buffer would.
  wchar_t buffer[MAX_PATH] = {};
  // At most MAX_PATH - 1 characters are copied, so the zeroed last element stays as the
  // terminator.
  const std::size_t n = std::min<std::size_t>(path.size(), MAX_PATH - 1);
  std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  platform::PathRemoveFileSpecW(buffer);
  return buffer;
}

bool SetRunKeyValue(bool add, const std::wstring& valueName, const std::wstring& command) {
  // Both texts must be non-empty, even for a removal, which does not use the command.
  if (valueName.empty() || command.empty()) return false;
  HKEY key = nullptr;
  // The key is only opened, never created, so a missing Run key gives false.
  if (platform::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  if (add) {
    // The command's characters, two bytes each, without a terminating zero.
    const std::string bytes = platform::codepage::ToUtf16LEBytes(command);
    // The results of the set and the delete are ignored; once the key opened, the function returns
    // true.
    platform::RegSetValueExW(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size()));
  } else {
    platform::RegDeleteValueW(key, valueName.c_str());
  }
  platform::RegCloseKey(key);
  return true;
}

bool HasRunKeyValue(const std::wstring& valueName) {
  HKEY key = nullptr;
  if (platform::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  BYTE buffer[kRunValueBuffer] = {};
  DWORD size = kRunValueBuffer;
  // Success means only that the value exists; its type and contents are not checked.
  const LSTATUS status = platform::RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr, buffer, &size);
  platform::RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

bool EnableProcessPrivilege(const wchar_t* privilegeName) {
  HANDLE token = nullptr;
  if (!platform::OpenProcessToken(platform::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return false;
  ScopeGuard close([token] { platform::CloseHandle(token); });
  TOKEN_PRIVILEGES privileges{};
  if (!platform::LookupPrivilegeValueW(nullptr, privilegeName, &privileges.Privileges[0].Luid)) return false;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // AdjustTokenPrivileges also succeeds when the token does not hold the privilege, so true means
  // the call went through, not that the privilege is on.
  return platform::AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr) != FALSE;
}

BOOL ExitWindowsWithPrivilege(int mode, bool force) {
  // Modes 0, 1 and 2 equal EWX_LOGOFF, EWX_SHUTDOWN and EWX_REBOOT, so the mode is OR-ed straight
  // into the flags.
  if (mode < 0 || mode > 2) return 0;
  // The result is ignored; ExitWindowsEx reports its own failure when the privilege is missing.
  EnableProcessPrivilege(SE_SHUTDOWN_NAME);
  return platform::ExitWindowsEx(static_cast<UINT>(mode) | (force ? EWX_FORCE : EWX_FORCEIFHUNG), 0);
}

DWORD GetLogicalDriveStringsAsUser(DWORD bufferLength, wchar_t* buffer) {
  // The buffer is cleared first, so a failing step leaves an empty list behind.
  if (buffer && bufferLength) std::memset(buffer, 0, bufferLength * sizeof(wchar_t));
  HANDLE token = nullptr;
  if (!platform::OpenProcessToken(platform::GetCurrentProcess(), TOKEN_QUERY, &token)) return platform::GetLastError();
  ScopeGuard close([token] { platform::CloseHandle(token); });
  DWORD type = 0, size = 0;
  if (!platform::GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size))
    return platform::GetLastError();
  // A fully elevated token has a linked limited token; impersonating that token on this thread
  // makes the drive query answer for the non-elevated user.
  if (type == TokenElevationTypeFull) {
    TOKEN_LINKED_TOKEN linked{};
    if (!platform::GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size))
      return platform::GetLastError();
    ScopeGuard closeLinked([&linked] { platform::CloseHandle(linked.LinkedToken); });
    if (!platform::SetThreadToken(nullptr, linked.LinkedToken)) return platform::GetLastError();
    const DWORD n = platform::GetLogicalDriveStringsW(bufferLength, buffer);
    // The error is read before SetThreadToken can overwrite it.
    const DWORD error = platform::GetLastError();
    // Impersonation ends before returning; the closeLinked guard then closes the linked token.
    platform::SetThreadToken(nullptr, nullptr);
    return n != 0 ? 0 : error;
  }
  const DWORD n = platform::GetLogicalDriveStringsW(bufferLength, buffer);
  return n != 0 ? 0 : platform::GetLastError();
}
