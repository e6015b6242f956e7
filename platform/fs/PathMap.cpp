#include "platform/fs/PathMap.h"

#include <cwctype>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"

namespace platform::fs {

namespace {
std::wstring upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

std::string toUtf8(const std::wstring& s) { return codepage::WideToUtf8Bytes(s); }

// Finds an entry of `folder` whose name equals `name` without regard to case.
std::filesystem::path resolveComponent(const std::filesystem::path& folder, const std::wstring& name) {
  std::filesystem::path exact = folder / toUtf8(name);
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(exact, ec))) return exact;
  std::wstring want = upper(name);
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::wstring have = codepage::Utf8ToWideBytes(it->path().filename().string());
    if (upper(have) == want) return it->path();
  }
  return exact;
}
}  // namespace

std::filesystem::path DriveFolder(wchar_t letter) {
  wchar_t l = static_cast<wchar_t>(std::towupper(letter));
  if (l < L'A' || l > L'Z') return {};
  std::wstring key(1, l);
  if (auto v = Machine::Find(L"drives", key)) {
    if (v->empty()) return {};
    std::filesystem::path p(toUtf8(*v));
    return p.is_absolute() ? p : Machine::Root() / p;
  }
  return Machine::Root() / "drives" / toUtf8(key);
}

std::optional<std::filesystem::path> ToHostPath(const std::wstring& windowsPath) {
  std::wstring p = windowsPath;
  if (p.empty()) return std::nullopt;
  if (p[0] == L'/' && !(p.size() > 1 && p[1] == L'/')) {
    // A host path given as it is; Windows separators appended by callers become '/'.
    for (auto& c : p)
      if (c == L'\\') c = L'/';
    return std::filesystem::path(toUtf8(p));
  }
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\\\.\\", 0) == 0) {
    p.erase(0, 4);
    if (upper(p.substr(0, 4)) == L"UNC\\") return std::nullopt;
  }
  if (p.rfind(L"\\\\", 0) == 0) return std::nullopt;  // UNC
  std::filesystem::path base;
  std::size_t start = 0;
  if (p.size() >= 2 && p[1] == L':') {
    base = DriveFolder(p[0]);
    if (base.empty()) return std::nullopt;
    start = 2;
  } else if (!p.empty() && p[0] == L'\\') {
    base = DriveFolder(L'C');  // rooted path on the current drive
  } else {
    std::error_code ec;
    base = std::filesystem::current_path(ec);
  }
  std::filesystem::path out = base;
  std::size_t i = start;
  while (i <= p.size()) {
    std::size_t j = p.find(L'\\', i);
    if (j == std::wstring::npos) j = p.size();
    std::wstring part = p.substr(i, j - i);
    if (part == L"..") {
      if (out != base) out = out.parent_path();
    } else if (!part.empty() && part != L".") {
      out = resolveComponent(out, part);
    }
    i = j + 1;
  }
  return out;
}

std::wstring ToWindowsPath(const std::filesystem::path& hostPath) {
  std::filesystem::path abs = hostPath.lexically_normal();
  for (wchar_t l = L'A'; l <= L'Z'; ++l) {
    std::filesystem::path folder = DriveFolder(l).lexically_normal();
    if (folder.empty()) continue;
    auto rel = abs.lexically_relative(folder);
    if (rel.empty() || *rel.begin() == "..") continue;
    std::wstring out(1, l);
    out += L":\\";
    if (rel != ".") {
      std::wstring r = codepage::Utf8ToWideBytes(rel.string());
      for (auto& c : r)
        if (c == L'/') c = L'\\';
      out += r;
    }
    return out;
  }
  return codepage::Utf8ToWideBytes(hostPath.string());
}

}  // namespace platform::fs
