// The machine-fact helpers of UtilityProcess.h: native system information, the Windows version
// and the compatibility layer.
#include <cwchar>
#include <string>

#include "Utility/UtilityProcess.h"
#include "platform/core/Errors.h"
#include "platform/registry/Registry.h"

namespace Utility {

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  // A null pointer is ignored.
  if (info) platform::GetNativeSystemInfo(info);
}

int GetNativeBitness() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  // Only AMD64 and IA64 count as 64-bit; every other architecture value gives 32.
  return (info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
          info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64)
             ? 64
             : 32;
}

bool IsNative64Bit() { return GetNativeBitness() == 64; }

DWORD GetOsMajorVersion() {
  OSVERSIONINFOEXW info{};
  // The size field must be set before the call. RtlGetVersion returns an NTSTATUS, and any failure
  // gives 0.
  info.dwOSVersionInfoSize = sizeof(info);
  if (platform::RtlGetVersion(&info) != STATUS_SUCCESS) return 0;
  return info.dwMajorVersion;
}

bool IsCompatLayerSet(const std::wstring& executablePath) {
  static const wchar_t* kLayers = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
  // Both hives are tried in the 64-bit registry view first, then in the 32-bit view. The first one
  // holding a value named by the full executable path wins.
  const struct {
    HKEY root;
    REGSAM view;
  } attempts[] = {
      {HKEY_CURRENT_USER, KEY_WOW64_64KEY},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
      {HKEY_CURRENT_USER, KEY_WOW64_32KEY},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
  };
  for (const auto& a : attempts) {
    HKEY key = nullptr;
    if (platform::RegOpenKeyExW(a.root, kLayers, 0, KEY_QUERY_VALUE | a.view, &key) != ERROR_SUCCESS) continue;
    DWORD size = 0;
    // Only existence matters: no type or data buffer is passed, so the call just reports the
    // value's size.
    LSTATUS rc = platform::RegQueryValueExW(key, executablePath.c_str(), nullptr, nullptr, nullptr, &size);
    // The key is closed before the result is checked, so every path releases it.
    platform::RegCloseKey(key);
    if (rc == ERROR_SUCCESS) return true;
  }
  return false;
}

bool GetWindowsVersionFromRegistry(OSVERSIONINFOW* info) {
  if (!info) return false;
  *info = OSVERSIONINFOW{};
  info->dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  HKEY key = nullptr;
  if (platform::RegOpenKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", &key) !=
      ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  // This first query only learns the type and the byte size; a value that is not a string ends
  // with false.
  LSTATUS rc = platform::RegQueryValueExW(key, L"CurrentBuild", nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    platform::RegCloseKey(key);
    return false;
  }
  // The stored bytes are UTF-16 units; read them into 16-bit units, then take the digits.
  std::u16string units(size / 2, u'\0');
  DWORD bytes = static_cast<DWORD>(units.size() * 2);
  if (platform::RegQueryValueExW(key, L"CurrentBuild", nullptr, &type, reinterpret_cast<BYTE*>(units.data()),
                                 &bytes) == ERROR_SUCCESS) {
    DWORD build = 0;
    for (char16_t c : units) {
      // Digits are read up to the first non-digit, such as the stored terminating null, so "22631"
      // gives 22631.
      if (c < u'0' || c > u'9') break;
      build = build * 10 + static_cast<DWORD>(c - u'0');
    }
    // The build number is stored even when the version numbers below fail and the call returns
    // false.
    info->dwBuildNumber = build;
  }
  DWORD major = 0, minor = 0, n = sizeof(DWORD);
  bool ok = platform::RegQueryValueExW(key, L"CurrentMajorVersionNumber", nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(&major), &n) == ERROR_SUCCESS;
  n = sizeof(DWORD);
  // ok comes last in the expression so the minor query runs even when the major one failed; both
  // queries must succeed.
  ok = platform::RegQueryValueExW(key, L"CurrentMinorVersionNumber", nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(&minor), &n) == ERROR_SUCCESS &&
       ok;
  platform::RegCloseKey(key);
  if (!ok) return false;
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  return true;
}

}  // namespace Utility
