#include "platform/fs/PathMap.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "platform/codepage/CodePage.h"
#include "platform/core/FoldCase.h"
#include "platform/core/Machine.h"

namespace platform::fs {

// ---- Case ---------------------------------------------------------------------------------

wchar_t FoldCase(wchar_t c) { return platform::FoldCase(c); }
std::wstring FoldCase(std::wstring_view text) { return platform::FoldCase(text); }
bool EqualNoCase(std::wstring_view a, std::wstring_view b) { return platform::EqualNoCase(a, b); }

std::wstring HostNameToWide(const std::string& bytes) { return codepage::Utf8ToWideBytes(bytes); }
std::string WideToHostName(std::wstring_view text) { return codepage::WideToUtf8Bytes(text); }

// ---- Grammar ------------------------------------------------------------------------------

namespace {
bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

std::vector<std::wstring> splitComponents(std::wstring_view rest) {
  std::vector<std::wstring> out;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t j = rest.find(L'\\', i);
    if (j == std::wstring_view::npos) j = rest.size();
    if (j > i) out.emplace_back(rest.substr(i, j - i));
    i = j + 1;
  }
  return out;
}
}  // namespace

WindowsPathParts ParseWindowsPath(std::wstring_view path) {
  WindowsPathParts parts;
  std::wstring p(path);
  std::replace(p.begin(), p.end(), L'/', L'\\');
  parts.trailingSeparator = !p.empty() && p.back() == L'\\';
  std::wstring_view rest = p;
  auto startsDrive = [](std::wstring_view s) { return s.size() >= 2 && s[1] == L':' && isLetter(s[0]); };

  if (rest.substr(0, 4) == L"\\\\?\\" || rest.substr(0, 4) == L"\\\\.\\") {
    parts.longPrefix = rest[2] == L'?';
    parts.devicePrefix = !parts.longPrefix;
    rest.remove_prefix(4);
    if (parts.longPrefix && rest.size() >= 4 && EqualNoCase(rest.substr(0, 4), L"UNC\\")) {
      rest.remove_prefix(4);
      auto comps = splitComponents(rest);
      parts.kind = PathKind::Unc;
      if (!comps.empty()) parts.server = comps[0];
      if (comps.size() > 1) parts.share = comps[1];
      if (comps.size() > 2) parts.components.assign(comps.begin() + 2, comps.end());
      return parts;
    }
    if (startsDrive(rest) && !(parts.devicePrefix && rest.size() == 2)) {
      parts.kind = PathKind::DriveAbsolute;
      parts.drive = FoldCase(rest[0]);
      parts.components = splitComponents(rest.substr(2));
      return parts;
    }
    parts.kind = PathKind::Device;
    std::size_t cut = rest.find(L'\\');
    parts.device = std::wstring(rest.substr(0, cut));
    if (cut != std::wstring_view::npos) parts.components = splitComponents(rest.substr(cut + 1));
    return parts;
  }
  if (rest.substr(0, 2) == L"\\\\") {
    auto comps = splitComponents(rest.substr(2));
    parts.kind = PathKind::Unc;
    if (!comps.empty()) parts.server = comps[0];
    if (comps.size() > 1) parts.share = comps[1];
    if (comps.size() > 2) parts.components.assign(comps.begin() + 2, comps.end());
    return parts;
  }
  if (startsDrive(rest)) {
    parts.drive = FoldCase(rest[0]);
    parts.kind = rest.size() > 2 && rest[2] == L'\\' ? PathKind::DriveAbsolute : PathKind::DriveRelative;
    parts.components = splitComponents(rest.substr(2));
    return parts;
  }
  parts.kind = !rest.empty() && rest[0] == L'\\' ? PathKind::Rooted : PathKind::Relative;
  parts.components = splitComponents(rest);
  return parts;
}

bool HasWildcard(std::wstring_view text) {
  if (text.size() >= 4 && (text[0] == L'\\' || text[0] == L'/') && (text[1] == L'\\' || text[1] == L'/') &&
      text[2] == L'?' && (text[3] == L'\\' || text[3] == L'/'))
    text.remove_prefix(4);
  return text.find_first_of(L"*?") != std::wstring_view::npos;
}

namespace {
bool globMatch(std::wstring_view pat, std::wstring_view name) {
  // Iterative '*' matching with one back-track point.
  std::size_t p = 0, n = 0, starP = std::wstring_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == L'*') {
      starP = p++;
      starN = n;
    } else if (p < pat.size() && (pat[p] == L'?' || FoldCase(pat[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::wstring_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == L'*') ++p;
  return p == pat.size();
}
}  // namespace

bool MatchWildcard(std::wstring_view pattern, std::wstring_view name) {
  if (pattern == L"*" || pattern == L"*.*") return true;
  if (!pattern.empty() && pattern.back() == L'.' && pattern.size() > 1) {
    if (name.find(L'.') != std::wstring_view::npos) return false;
    pattern.remove_suffix(1);
  }
  return globMatch(pattern, name);
}

// ---- Drive map ----------------------------------------------------------------------------

std::filesystem::path DriveFolder(wchar_t letter) {
  wchar_t l = FoldCase(letter);
  if (l < L'A' || l > L'Z') return {};
  std::wstring key(1, l);
  if (auto v = Machine::Find(L"drives", key)) {
    if (v->empty()) return {};
    std::filesystem::path p(WideToHostName(*v));
    return (p.is_absolute() ? p : Machine::Root() / p).lexically_normal();
  }
  return Machine::Root() / "drives" / WideToHostName(key);
}

std::vector<wchar_t> MappedDrives() {
  std::vector<wchar_t> out;
  for (wchar_t l = L'A'; l <= L'Z'; ++l) {
    auto folder = DriveFolder(l);
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) out.push_back(l);
  }
  return out;
}

namespace {
// The drive whose folder is the longest prefix of `abs`, with the rest of the path.
wchar_t driveOf(const std::filesystem::path& abs, std::filesystem::path* rest) {
  wchar_t best = 0;
  std::size_t bestLen = 0;
  for (wchar_t l = L'A'; l <= L'Z'; ++l) {
    std::filesystem::path folder = DriveFolder(l);
    if (folder.empty()) continue;
    folder = folder.lexically_normal();
    auto rel = abs.lexically_relative(folder);
    if (rel.empty() || *rel.begin() == "..") continue;
    std::size_t len = folder.native().size();
    if (!best || len > bestLen) {
      best = l;
      bestLen = len;
      if (rest) *rest = rel;
    }
  }
  return best;
}
}  // namespace

wchar_t DriveOfHostPath(const std::filesystem::path& hostPath) {
  return driveOf(hostPath.lexically_normal(), nullptr);
}

wchar_t SystemDriveLetter() {
  std::wstring v = Machine::GetString(L"windows", L"SystemDrive", L"C:");
  if (v.empty() || !isLetter(v[0])) return L'C';
  return FoldCase(v[0]);
}

std::optional<DriveFacts> GetDriveFacts(wchar_t letter) {
  DriveFacts f;
  f.letter = FoldCase(letter);
  f.folder = DriveFolder(f.letter);
  std::error_code ec;
  if (f.folder.empty() || !std::filesystem::is_directory(f.folder, ec)) return std::nullopt;
  const std::wstring section = std::wstring(L"drive.") + f.letter;
  std::wstring type = FoldCase(Machine::GetString(section, L"Type", L"fixed"));
  static const std::pair<const wchar_t*, UINT> kTypes[] = {
      {L"UNKNOWN", DRIVE_UNKNOWN}, {L"REMOVABLE", DRIVE_REMOVABLE}, {L"FIXED", DRIVE_FIXED},
      {L"REMOTE", DRIVE_REMOTE},   {L"CDROM", DRIVE_CDROM},         {L"RAMDISK", DRIVE_RAMDISK}};
  f.type = DRIVE_FIXED;
  bool known = false;
  for (const auto& [name, value] : kTypes)
    if (type == name) {
      f.type = value;
      known = true;
    }
  if (!known && !type.empty() && std::all_of(type.begin(), type.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
    f.type = static_cast<UINT>(std::stoul(type));
  f.fileSystem = Machine::GetString(section, L"FileSystem", L"NTFS");
  f.label = Machine::GetString(section, L"Label", L"");
  std::wstring serial = Machine::GetString(section, L"Serial", L"");
  if (!serial.empty()) {
    try {
      f.serial = static_cast<DWORD>(std::stoul(serial, nullptr, 16));
    } catch (...) {
      f.serial = 0;
    }
  } else {
    f.serial = 0x5A000000u | static_cast<DWORD>(f.letter);
  }
  struct statvfs sv {};
  const bool haveHost = ::statvfs(f.folder.c_str(), &sv) == 0;
  auto figure = [&](const wchar_t* key, std::optional<ULONGLONG> hostValue) -> std::optional<ULONGLONG> {
    auto v = Machine::Find(section, key);
    if (v && !v->empty()) {
      try {
        return static_cast<ULONGLONG>(std::stoull(*v));
      } catch (...) {
      }
    }
    return hostValue;
  };
  std::optional<ULONGLONG> hostTotal, hostFree, hostAvail;
  if (haveHost) {
    hostTotal = static_cast<ULONGLONG>(sv.f_blocks) * sv.f_frsize;
    hostFree = static_cast<ULONGLONG>(sv.f_bfree) * sv.f_frsize;
    hostAvail = static_cast<ULONGLONG>(sv.f_bavail) * sv.f_frsize;
  }
  auto total = figure(L"TotalBytes", hostTotal);
  auto freeBytes = figure(L"FreeBytes", hostFree);
  // The caller's share follows a configured FreeBytes unless it is configured itself.
  auto configuredFree = Machine::Find(section, L"FreeBytes");
  auto avail = figure(L"AvailableBytes", configuredFree && !configuredFree->empty() ? freeBytes : hostAvail);
  if (!total || !freeBytes || !avail) return std::nullopt;
  f.totalBytes = *total;
  f.freeBytes = *freeBytes;
  f.availableBytes = *avail;
  return f;
}

// ---- Mapping ------------------------------------------------------------------------------

namespace {
// Finds an entry of `folder` whose name equals `name` without regard to case.
std::filesystem::path resolveComponent(const std::filesystem::path& folder, const std::wstring& name) {
  std::filesystem::path exact = folder / WideToHostName(name);
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(exact, ec))) return exact;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (EqualNoCase(HostNameToWide(it->path().filename().string()), name)) return it->path();
  }
  return exact;
}
}  // namespace

bool TakeHostPathText(std::wstring& text) {
  if (text.size() > 4 && text.compare(0, 4, L"\\\\?\\") == 0 && text[4] == L'/') text.erase(0, 4);
  return !text.empty() && text[0] == L'/' && !(text.size() > 1 && (text[1] == L'/' || text[1] == L'\\'));
}

std::optional<std::filesystem::path> ToHostPath(const std::wstring& windowsPath) {
  if (windowsPath.empty()) return std::nullopt;
  if (windowsPath[0] == L'/' && !(windowsPath.size() > 1 && (windowsPath[1] == L'/' || windowsPath[1] == L'\\'))) {
    // A host path given as it is; Windows separators appended by callers become '/'.
    std::wstring p = windowsPath;
    std::replace(p.begin(), p.end(), L'\\', L'/');
    return std::filesystem::path(WideToHostName(p));
  }
  if (windowsPath.size() > 4 && windowsPath.compare(0, 4, L"\\\\?\\") == 0 && windowsPath[4] == L'/')
    return ToHostPath(windowsPath.substr(4));  // a host path behind the long-path prefix
  WindowsPathParts parts = ParseWindowsPath(windowsPath);
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  std::filesystem::path clamp;  // ".." never climbs above this folder
  std::filesystem::path out;
  switch (parts.kind) {
    case PathKind::Unc:
    case PathKind::Device:
      return std::nullopt;
    case PathKind::DriveAbsolute:
    case PathKind::DriveRelative: {
      clamp = DriveFolder(parts.drive);
      if (clamp.empty()) return std::nullopt;
      out = clamp;
      if (parts.kind == PathKind::DriveRelative && driveOf(cwd, nullptr) == parts.drive) out = cwd;
      break;
    }
    case PathKind::Rooted: {
      wchar_t d = driveOf(cwd, nullptr);
      clamp = DriveFolder(d ? d : SystemDriveLetter());
      if (clamp.empty()) return std::nullopt;
      out = clamp;
      break;
    }
    case PathKind::Relative: {
      wchar_t d = driveOf(cwd, nullptr);
      clamp = d ? DriveFolder(d) : cwd.root_path();
      out = cwd;
      break;
    }
  }
  for (const auto& part : parts.components) {
    if (part == L"..") {
      if (out.lexically_normal() != clamp.lexically_normal()) out = out.parent_path();
    } else if (part != L".") {
      out = resolveComponent(out, part);
    }
  }
  return out;
}

std::wstring ToWindowsPath(const std::filesystem::path& hostPath) {
  std::filesystem::path rel;
  wchar_t l = driveOf(hostPath.lexically_normal(), &rel);
  if (!l) return HostNameToWide(hostPath.string());
  std::wstring out(1, l);
  out += L":\\";
  if (rel != ".") {
    std::wstring r = HostNameToWide(rel.string());
    std::replace(r.begin(), r.end(), L'/', L'\\');
    out += r;
  }
  return out;
}

}  // namespace platform::fs
