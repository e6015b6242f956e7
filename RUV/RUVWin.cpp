/*
 * Moves a machine id between the [App] section of a config.ini and the default value of an HKCU
 * key in the 64-bit registry view. SyncMachineId either copies registry to file (mode 1) or blanks
 * both id entries (mode 2). SaveMachineIdToRegistry copies the other way, file to registry. Both
 * first require the path to be an existing file that is not a directory, using the no-redirect
 * helpers.
 */
#include "RUV/RUVWin.h"

#include "Utility/UtilityFileSystem.h"
#include "platform/core/Errors.h"
#include "platform/profile/Profile.h"
#include "platform/registry/Registry.h"

namespace RUVWin {

namespace {

// Size in characters of both text buffers: 259 characters plus a terminator.
constexpr DWORD kMachineIdChars = 260;

// The key's default value when it is a text; false when the key or the value is missing or the
// value is of another type.
bool ReadMachineIdFromRegistry(std::wstring& machineId) {
  HKEY key = nullptr;
  if (platform::RegOpenKeyExW(HKEY_CURRENT_USER, kMachineIdKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return false;
  wchar_t buffer[kMachineIdChars] = {};
  DWORD type = 0;
  // The size is given in bytes, as RegQueryValueExW expects.
  DWORD size = sizeof(buffer);
  const LSTATUS status =
      platform::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  platform::RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  const std::size_t chars = size / sizeof(wchar_t);
  // The byte count is turned into characters and capped at 259, so a value that filled the buffer
  // still leaves a terminator. For example, "abc" stored with its terminator is 8 bytes, or 4
  // characters, which the NUL search then cuts to "abc".
  machineId.assign(buffer, chars < kMachineIdChars ? chars : kMachineIdChars - 1);
  const std::size_t nul = machineId.find(L'\0');
  if (nul != std::wstring::npos) machineId.resize(nul);
  return true;
}

}  // namespace

bool SyncMachineId(const std::wstring& configIniPath, int mode) {
  if (configIniPath.empty() || (mode != 1 && mode != 2)) return false;
  if (!Utility::PathFileExistsNoRedirect(configIniPath) || Utility::PathIsDirectoryNoRedirect(configIniPath))
    return false;
  const wchar_t* file = configIniPath.c_str();
  if (mode == 2) {
    // Both writes are attempted even when the first fails.
    const bool user = platform::WritePrivateProfileStringW(L"App", L"userid", L"", file) != FALSE;
    const bool machine = platform::WritePrivateProfileStringW(L"App", L"qdmid", L"", file) != FALSE;
    return user && machine;
  }
  std::wstring machineId;
  if (ReadMachineIdFromRegistry(machineId))
    platform::WritePrivateProfileStringW(L"App", L"qdmid", machineId.c_str(), file);
  return true;
}

void SaveMachineIdToRegistry(const std::wstring& configIniPath) {
  if (configIniPath.empty() || !Utility::PathFileExistsNoRedirect(configIniPath) ||
      Utility::PathIsDirectoryNoRedirect(configIniPath))
    return;
  wchar_t buffer[kMachineIdChars] = {};
  // At most 259 characters are read; a missing entry yields the default "" and stops at the check
  // below.
  platform::GetPrivateProfileStringW(L"App", L"qdmid", L"", buffer, kMachineIdChars, configIniPath.c_str());
  const std::wstring machineId = buffer;
  if (machineId.empty()) return;
  HKEY key = nullptr;
  if (platform::RegCreateKeyExW(HKEY_CURRENT_USER, kMachineIdKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  platform::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(machineId.c_str()),
                           static_cast<DWORD>((machineId.size() + 1) * sizeof(wchar_t)));
  platform::RegCloseKey(key);
}

}  // namespace RUVWin
