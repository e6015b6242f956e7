/*
 * Gives the running program's path: machine.ini's [program] Path when set, otherwise the host link
 * /proc/self/exe in Windows form. The path is copied into the caller's buffer under
 * GetModuleFileNameW's rules for cutting it short.
 */
#include "platform/fs/Module.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"

namespace platform {

DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size) {
  if (module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wstring path = Machine::GetString(L"program", L"Path", L"");
  if (path.empty()) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      SetLastError(ErrnoToWin32(ec.value()));
      return 0;
    }
    path = fs::ToWindowsPath(exe);
  }
  // Example of a path that does not fit: a 10-character path with size 5 copies four characters
  // and a NUL, then returns 5.
  if (path.size() + 1 > size) {
    std::copy_n(path.begin(), size - 1, buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

}  // namespace platform
