#include "platform/fs/Devices.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/fs/PathMap.h"

namespace platform::fs {

namespace {

struct Registry {
  std::mutex mutex;
  // Prefixes as registered (folded for matching), with their namespaces.
  std::vector<std::pair<std::wstring, std::shared_ptr<IDeviceNamespace>>> entries;
};

Registry& registry() {
  static Registry* r = new Registry;  // namespaces may be asked while statics are destroyed
  return *r;
}

bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

std::wstring normalised(std::wstring prefix) {
  std::replace(prefix.begin(), prefix.end(), L'/', L'\\');
  if (prefix.size() >= 4 && prefix.compare(0, 4, L"\\\\?\\") == 0) prefix[2] = L'.';
  return prefix;
}

}  // namespace

std::shared_ptr<IDeviceNamespace> RegisterDevices(const std::wstring& prefix, std::shared_ptr<IDeviceNamespace> devices) {
  const std::wstring key = FoldCase(normalised(prefix));
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = std::find_if(r.entries.begin(), r.entries.end(), [&](const auto& e) { return e.first == key; });
  std::shared_ptr<IDeviceNamespace> previous;
  if (it != r.entries.end()) {
    previous = std::move(it->second);
    if (devices)
      it->second = std::move(devices);
    else
      r.entries.erase(it);
  } else if (devices) {
    r.entries.emplace_back(key, std::move(devices));
  }
  return previous;
}

std::wstring DeviceNameOf(std::wstring_view path) {
  std::wstring text(path);
  if (std::wstring host = text; TakeHostPathText(host)) return {};  // "\\?\/..." is a host file
  std::replace(text.begin(), text.end(), L'/', L'\\');
  if (text.size() < 5 || text.compare(0, 2, L"\\\\") != 0 || (text[2] != L'.' && text[2] != L'?') || text[3] != L'\\')
    return {};
  const std::wstring rest = text.substr(4);
  // "\\?\C:" (nothing after the colon) is the volume, like "\\.\C:"; with more it is a path.
  if (rest.size() >= 2 && isLetter(rest[0]) && rest[1] == L':') return rest.size() == 2 ? L"\\\\.\\" + rest : L"";
  if (text[2] == L'?' && rest.size() >= 4 && EqualNoCase(std::wstring_view(rest).substr(0, 4), L"UNC\\")) return {};
  // A name beneath a volume's GUID root is one of the volume's files (PathMap.h); the root itself
  // goes to the volume's namespace, which refuses it as the root folder.
  if (!VolumeGuidOfPath(text).empty() && !ParseWindowsPath(text).components.empty()) return {};
  return L"\\\\.\\" + rest;
}

std::shared_ptr<IoObject> OpenDevice(const DeviceOpenRequest& request) {
  DeviceOpenRequest r = request;
  r.name = normalised(r.name);
  const std::wstring folded = FoldCase(r.name);
  std::shared_ptr<IDeviceNamespace> devices;
  std::size_t best = 0;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (const auto& [prefix, ns] : reg.entries) {
      if (prefix.size() < best || folded.compare(0, prefix.size(), prefix) != 0) continue;
      if (devices && prefix.size() == best) continue;
      best = prefix.size();
      devices = ns;
    }
  }
  if (!devices) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  r.rest = r.name.substr(best);
  SetLastError(ERROR_SUCCESS);
  auto object = devices->Open(r);
  if (!object && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_FILE_NOT_FOUND);
  return object;
}

}  // namespace platform::fs
