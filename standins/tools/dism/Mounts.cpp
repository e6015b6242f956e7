/*
 * Reads and writes DISM's mounted-image list in the 64-bit registry view. ListMounts walks the
 * GUID subkeys and reads each one's values through TextValue and NumberValue. FindMount searches
 * that list by folder, AddMount writes a new entry under a fresh key from NewGuid, and RemoveMount
 * deletes an entry's key. The registry is the only state these functions share, so a mount exists
 * between calls only as its key.
 */
#include "standins/tools/dism/Mounts.h"

#include <cctype>
#include <filesystem>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Uuid.h"
#include "platform/fs/PathMap.h"
#include "platform/registry/Registry.h"

namespace dism_standin {

namespace {

constexpr const wchar_t* kMountedImages = L"SOFTWARE\\Microsoft\\WIMMount\\Mounted Images";

// The first query asks only for the size. A missing value or a type other than REG_SZ gives an
// empty string. The data is UTF-16LE, and any trailing NULs, including the stored terminator, are
// removed.
std::wstring TextValue(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (platform::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
    return {};
  std::string bytes(size, '\0');
  if (platform::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) !=
      ERROR_SUCCESS)
    return {};
  // Trims the buffer to the size the second query reports, which may be smaller than the first
  // answer.
  bytes.resize(size);
  std::wstring text = platform::codepage::FromUtf16LEBytes(bytes);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// Gives 0 when the value is missing or is not a REG_DWORD, so an entry without "Image Index" reads
// as index 0.
DWORD NumberValue(HKEY key, const wchar_t* name) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (platform::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return 0;
  return value;
}

// The terminator is stored with the text, so "C:\M" becomes 5 UTF-16 units, or 10 bytes.
void SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
  const std::string bytes = platform::codepage::ToUtf16LEBytes(text + L'\0');
  platform::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size()));
}

void SetNumber(HKEY key, const wchar_t* name, DWORD value) {
  platform::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Gives the UUID in braces with uppercase letters. If no text comes back, the loop is skipped and
// the result is "{}".
std::wstring NewGuid() {
  UUID uuid{};
  platform::UuidCreate(&uuid);
  RPC_CSTR text = nullptr;
  platform::UuidToStringA(&uuid, &text);
  std::wstring out = L"{";
  for (const unsigned char* c = text; c && *c; ++c) out.push_back(static_cast<wchar_t>(std::toupper(*c)));
  platform::RpcStringFreeA(&text);
  return out + L"}";
}

}  // namespace

std::vector<SMount> ListMounts() {
  std::vector<SMount> mounts;
  HKEY list = nullptr;
  if (platform::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMountedImages, 0, KEY_READ | KEY_WOW64_64KEY, &list) !=
      ERROR_SUCCESS)
    return mounts;
  // The loop ends at the first index the registry refuses, which past the last key is
  // ERROR_NO_MORE_ITEMS. A subkey that cannot be opened is skipped and does not end the list.
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    if (platform::RegEnumKeyExW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY entry = nullptr;
    if (platform::RegOpenKeyExW(list, name, 0, KEY_READ | KEY_WOW64_64KEY, &entry) != ERROR_SUCCESS) continue;
    SMount mount;
    mount.key = name;
    mount.mountPath = TextValue(entry, L"Mount Path");
    mount.imagePath = TextValue(entry, L"Image Path");
    mount.index = NumberValue(entry, L"Image Index");
    platform::RegCloseKey(entry);
    mounts.push_back(std::move(mount));
  }
  platform::RegCloseKey(list);
  return mounts;
}

// Both sides are mapped to host paths and normalised lexically, so "/m/a/../b" matches "/m/b".
// Entries whose path does not map are passed over, and the first match in enumeration order is
// returned.
std::optional<SMount> FindMount(const std::wstring& mountPath) {
  const auto wanted = platform::fs::ToHostPath(mountPath);
  if (!wanted) return std::nullopt;
  for (SMount& mount : ListMounts()) {
    const auto host = platform::fs::ToHostPath(mount.mountPath);
    if (host && std::filesystem::path(*host).lexically_normal() == std::filesystem::path(*wanted).lexically_normal())
      return mount;
  }
  return std::nullopt;
}

// Replaces mount.key with the new GUID so that the caller can later remove the entry or name files
// after it. Only a failure to create the key is reported; the value writes are not checked.
bool AddMount(SMount& mount) {
  mount.key = NewGuid();
  HKEY entry = nullptr;
  const std::wstring path = std::wstring(kMountedImages) + L"\\" + mount.key;
  if (platform::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &entry, nullptr) != ERROR_SUCCESS)
    return false;
  SetText(entry, L"Mount Path", mount.mountPath);
  SetText(entry, L"Image Path", mount.imagePath);
  SetNumber(entry, L"Image Index", mount.index);
  SetNumber(entry, L"Mount Mode", 0);
  SetNumber(entry, L"Status", 0);
  platform::RegCloseKey(entry);
  return true;
}

// Deletes the subkey together with its values. Gives false when the key cannot be deleted, for
// example when it is already gone.
bool RemoveMount(const SMount& mount) {
  const std::wstring path = std::wstring(kMountedImages) + L"\\" + mount.key;
  return platform::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS;
}

}  // namespace dism_standin
