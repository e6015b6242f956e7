#include "platform/fs/PathMap.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/FoldCase.h"
#include "platform/core/Machine.h"
#include "platform/fs/MountTableDetail.h"
#include "platform/host/MountInfo.h"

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
  return detail::Slot(l).folder;
}

std::vector<wchar_t> MappedDrives() {
  const detail::DriveSnapshot drives = detail::Snapshot();
  std::vector<wchar_t> out;
  for (wchar_t l = L'A'; l <= L'Z'; ++l) {
    const auto& d = drives[l];
    std::error_code ec;
    // A volume is a drive even while its files cannot be reached; a folder while it exists.
    if ((d.defined && d.isVolume) || (!d.folder.empty() && std::filesystem::is_directory(d.folder, ec)))
      out.push_back(l);
  }
  return out;
}

namespace {
// The drive whose folder is the longest prefix of `abs`, with the rest of the path. Drive
// folders are compared as written first, then as the host resolves them (a host path that came
// from the host, such as its current folder, has its links resolved).
wchar_t driveOf(const std::filesystem::path& abs, std::filesystem::path* rest) {
  const detail::DriveSnapshot drives = detail::Snapshot();
  for (int pass = 0; pass < 2; ++pass) {
    wchar_t best = 0;
    std::size_t bestLen = 0;
    for (wchar_t l = L'A'; l <= L'Z'; ++l) {
      std::filesystem::path folder = drives[l].folder;
      if (folder.empty()) continue;
      if (pass == 1) {  // only folders that exist resolve
        char* real = ::realpath(folder.c_str(), nullptr);
        if (!real) continue;
        folder = real;
        std::free(real);
      }
      auto rel = abs.lexically_relative(folder);
      if (rel.empty() || *rel.begin() == "..") continue;
      std::size_t len = folder.native().size();
      if (!best || len > bestLen) {
        best = l;
        bestLen = len;
        if (rest) *rest = rel;
      }
    }
    if (best) return best;
  }
  return 0;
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
  if (f.letter < L'A' || f.letter > L'Z') return std::nullopt;
  const detail::DriveSlot drive = detail::Slot(f.letter);
  if (drive.isVolume) {  // what the volume tells (asked now), else what it told when defined
    std::optional<DriveFacts> facts = drive.volume ? std::optional<DriveFacts>(drive.volume->Facts()) : drive.facts;
    if (facts) {
      facts->letter = f.letter;
      facts->folder = drive.folder;
    }
    return facts;
  }
  f.folder = drive.folder;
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

// ---- Current folder -----------------------------------------------------------------------

namespace {

std::vector<std::string> namesOf(const std::filesystem::path& rel) {
  std::vector<std::string> names;
  for (const auto& part : rel)
    if (!part.empty() && part != "." && part != ".." && part != "/") names.push_back(part.string());
  return names;
}

// The current folder as a drive and the names below its folder.
std::pair<wchar_t, std::vector<std::string>> currentPlace() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (!ec) {
    std::filesystem::path rest;
    if (wchar_t l = driveOf(cwd.lexically_normal(), &rest)) return {l, namesOf(rest)};
  }
  return {SystemDriveLetter(), {}};
}

}  // namespace

std::wstring CurrentFolder() {
  auto [drive, names] = currentPlace();
  std::wstring out(1, drive);
  out += L":\\";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += L'\\';
    out += HostNameToWide(names[i]);
  }
  return out;
}

// ---- Mapping ------------------------------------------------------------------------------

bool TakeHostPathText(std::wstring& text) {
  if (text.size() > 4 && text.compare(0, 4, L"\\\\?\\") == 0 && text[4] == L'/') {
    text.erase(0, 4);
    std::replace(text.begin(), text.end(), L'\\', L'/');  // Windows separators appended by callers too
    return true;
  }
  return false;
}

std::wstring HostPathText(const std::filesystem::path& hostPath) {
  std::error_code ec;
  const std::filesystem::path p = hostPath.is_absolute() ? hostPath : std::filesystem::absolute(hostPath, ec);
  // "\\?\/" marks the text; the rest takes Windows separators, so that callers that cut or join
  // it as a Windows path ("the program's folder") keep it whole.
  std::wstring text = HostNameToWide(p.lexically_normal().string());
  std::replace(text.begin() + 1, text.end(), L'/', L'\\');
  return L"\\\\?\\" + text;
}

std::filesystem::path Location::Lexical() const {
  std::filesystem::path p = base;
  for (const auto& n : names) p /= n;
  return p;
}

Location Location::Child(const std::string& name) const {
  Location l = *this;
  l.names.push_back(name);
  return l;
}

Location LocateHost(const std::filesystem::path& hostPath) {
  const std::filesystem::path abs = hostPath.lexically_normal();
  Location loc;
  std::filesystem::path rest;
  if (wchar_t l = driveOf(abs, &rest)) {
    loc.drive = l;
    loc.base = DriveFolder(l);
    loc.names = namesOf(rest);
  } else {
    loc.base = "/";
    loc.names = namesOf(abs.relative_path());
  }
  return loc;
}

namespace {
std::atomic<VolumeGuidFolderResolver> g_volumeGuidFolder{nullptr};

// The "{GUID}" of a device name "Volume{GUID}" (any case); empty for other names.
std::wstring volumeGuidOfDevice(const std::wstring& device) {
  constexpr std::wstring_view kVolume = L"Volume{";
  if (device.size() < kVolume.size() + 1 || !EqualNoCase(std::wstring_view(device).substr(0, kVolume.size()), kVolume) ||
      device.back() != L'}' || device.find(L'}') != device.size() - 1)
    return {};
  return device.substr(kVolume.size() - 1);
}
}  // namespace

void SetVolumeGuidFolderResolver(VolumeGuidFolderResolver resolver) { g_volumeGuidFolder = resolver; }

std::wstring VolumeGuidOfPath(std::wstring_view path) {
  std::wstring text(path);
  if (TakeHostPathText(text)) return {};
  const WindowsPathParts parts = ParseWindowsPath(path);
  // The root's separator (or a name after it) makes it a path; the bare name is the device.
  if (parts.kind != PathKind::Device || (parts.components.empty() && !parts.trailingSeparator)) return {};
  return volumeGuidOfDevice(parts.device);
}

std::optional<Location> Locate(const std::wstring& path) {
  if (path.empty()) return std::nullopt;
  std::wstring text = path;
  if (TakeHostPathText(text)) {
    return LocateHost(std::filesystem::path(WideToHostName(text)));
  }
  const WindowsPathParts parts = ParseWindowsPath(path);
  Location loc;
  switch (parts.kind) {
    case PathKind::Unc:
      return std::nullopt;
    case PathKind::Device: {
      // A volume's GUID root: the folder of its files, confined as a drive's (drive 0).
      const std::wstring guid = VolumeGuidOfPath(path);
      const VolumeGuidFolderResolver resolve = g_volumeGuidFolder;
      if (guid.empty() || !resolve) return std::nullopt;
      const DWORD error = GetLastError();
      std::filesystem::path folder = resolve(guid);
      SetLastError(error);
      if (folder.empty()) return std::nullopt;
      folder = folder.lexically_normal();
      if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
      if (folder == "/") return std::nullopt;  // never the host's root as a volume
      loc.base = std::move(folder);
      for (const auto& c : parts.components) {
        if (c == L".") continue;
        if (c == L"..") {
          if (!loc.names.empty()) loc.names.pop_back();
          continue;
        }
        loc.names.push_back(WideToHostName(c));
      }
      return loc;
    }
    case PathKind::DriveAbsolute:
      loc.drive = parts.drive;
      break;
    case PathKind::DriveRelative: {
      auto [drive, names] = currentPlace();
      loc.drive = parts.drive;
      if (drive == parts.drive) loc.names = std::move(names);
      break;
    }
    case PathKind::Rooted:
      loc.drive = currentPlace().first;
      break;
    case PathKind::Relative: {
      auto [drive, names] = currentPlace();
      loc.drive = drive;
      loc.names = std::move(names);
      break;
    }
  }
  loc.base = DriveFolder(loc.drive);
  if (loc.base.empty()) return std::nullopt;
  for (const auto& c : parts.components) {
    if (c == L".") continue;
    if (c == L"..") {  // never above the drive's root, as on Windows
      if (!loc.names.empty()) loc.names.pop_back();
      continue;
    }
    loc.names.push_back(WideToHostName(c));
  }
  return loc;
}

std::optional<std::filesystem::path> ToHostPath(const std::wstring& windowsPath) {
  auto loc = Locate(windowsPath);
  if (!loc) return std::nullopt;
  if (!loc->drive && loc->base == "/") return loc->Lexical();
  Resolved r;
  const int e = Resolve(*loc, kFollowLast, r);
  if (e == 0 || e == ENOENT || e == ENOTDIR) return r.host;
  if (e == EXDEV || e == ELOOP) return std::nullopt;
  return loc->Lexical();
}

std::wstring ToWindowsPath(const std::filesystem::path& hostPath) {
  std::filesystem::path rel;
  wchar_t l = driveOf(hostPath.lexically_normal(), &rel);
  if (!l) return HostPathText(hostPath);
  std::wstring out(1, l);
  out += L":\\";
  if (rel != ".") {
    std::wstring r = HostNameToWide(rel.string());
    std::replace(r.begin(), r.end(), L'/', L'\\');
    out += r;
  }
  return out;
}

// ---- Confined access ----------------------------------------------------------------------

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

constexpr int kMaxLinks = 40;

std::vector<std::string> splitHost(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

namespace {

// The mount's id that is never reused while the system runs (Linux 6.8; older kernels leave it
// out of the answer's mask, and the verdict is then asked each time).
#ifndef STATX_MNT_ID_UNIQUE
constexpr unsigned kStatxMountIdUnique = 0x4000U;
#else
constexpr unsigned kStatxMountIdUnique = STATX_MNT_ID_UNIQUE;
#endif

// What a mount's file system is, as the file calls here need it.
struct MountFacts {
  bool ignoresCase = false;  // FolderIgnoresCase
  bool fuse = false;         // OnFuse
};

// The facts of each mount, by the mount's unique id (never reused while the system runs): asking
// the file system (statfs reaches a FUSE server) and reading the mount table once a mount, not
// once a lookup or a write.
struct MountFactsCache {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, MountFacts> byMount;
};
MountFactsCache& mountFactsCache() {
  static MountFactsCache* c = new MountFactsCache;
  return *c;
}

MountFacts mountFactsUncached(int fd) {
  MountFacts facts;
  struct statfs sf {};
  if (::fstatfs(fd, &sf) != 0) return facts;
  constexpr decltype(sf.f_type) kMsdos = 0x4d44, kExfat = 0x2011BAB0, kFuse = 0x65735546;
  if (sf.f_type == kMsdos || sf.f_type == kExfat) facts.ignoresCase = true;
  if (sf.f_type != kFuse) return facts;
  facts.fuse = true;
  // Under FUSE, our FAT driver ignores case (the mount's type tells it from ntfs-3g, which keeps
  // case, and from wimlib's image mounts).
  struct stat st {};
  if (::fstat(fd, &st) != 0) return facts;
  const std::string dev = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  for (const host::MountEntry& m : host::LiveMounts())
    if (m.devNumber == dev) {
      facts.ignoresCase = m.type == "fuse.fastfat";
      break;
    }
  return facts;
}

MountFacts mountFacts(int fd) {
  struct statx sx {};
  const bool known = ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, kStatxMountIdUnique, &sx) == 0 &&
                     (sx.stx_mask & kStatxMountIdUnique);
  if (!known) return mountFactsUncached(fd);
  MountFactsCache& c = mountFactsCache();
  {
    std::lock_guard lock(c.mutex);
    if (const auto it = c.byMount.find(sx.stx_mnt_id); it != c.byMount.end()) return it->second;
  }
  const MountFacts facts = mountFactsUncached(fd);
  std::lock_guard lock(c.mutex);
  c.byMount.emplace(sx.stx_mnt_id, facts);
  return facts;
}

}  // namespace

bool FolderIgnoresCase(int folder) { return mountFacts(folder).ignoresCase; }

bool OnFuse(int fd) { return mountFacts(fd).fuse; }

namespace {
// One read or write (`once`) with O_DIRECT set for it when `pastCache` (a write: when it spans
// several pages); the file's flags as they were afterwards. Where the kernel refuses the flag
// (tmpfs) or a direct read (a misaligned one on a disk file system), the call goes through the
// cache.
template <typename Once>
ssize_t PastCacheOnce(int fd, std::size_t size, bool pastCache, bool read, Once once) {
  constexpr std::size_t kSeveralPages = 8192;
  const int flags = pastCache && (read || size >= kSeveralPages) ? ::fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || (flags & O_DIRECT) || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return once();
  ssize_t n = once();
  int error = errno;
  ::fcntl(fd, F_SETFL, flags);
  if (read && n < 0 && error == EINVAL) {
    n = once();
    error = errno;
  }
  errno = error;
  return n;
}
}  // namespace

ssize_t WriteSome(int fd, const void* data, std::size_t size, off_t offset, bool pastCache) {
  return PastCacheOnce(fd, size, pastCache, false, [&] {
    return offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
  });
}

ssize_t ReadSome(int fd, void* buffer, std::size_t size, off_t offset, bool pastCache) {
  return PastCacheOnce(fd, size, pastCache, true, [&] {
    return offset < 0 ? ::read(fd, buffer, size) : ::pread(fd, buffer, size, offset);
  });
}

int WriteAll(int fd, const void* data, std::size_t size, bool pastCache) {
  const auto* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = WriteSome(fd, bytes + done, size - done, -1, pastCache);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

namespace {

// The entry of an open folder whose name equals `name` without regard to case. A file system
// that ignores case has already looked: its folder is not read through (a create in a folder of
// thousands of files would read them all).
std::optional<std::string> findNoCase(int folder, const std::string& name) {
  if (FolderIgnoresCase(folder)) return std::nullopt;
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  const std::wstring wanted = HostNameToWide(name);
  std::optional<std::string> found;
  while (const dirent* e = ::readdir(dir)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (EqualNoCase(HostNameToWide(n), wanted)) {
      found = n;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool readLinkAt(int folder, const std::string& name, std::string& target) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlinkat(folder, name.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      target.assign(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// The folder a walk starts from.
struct WalkBase {
  int fd = -1;
  std::filesystem::path path;  // its host path as configured (empty: absolute link targets lead out)
  bool hostRoot = false;       // the host's "/": ".." at the bottom stays there
  bool foldCase = false;
};

// The names below the base that an absolute link target stands for; nothing when it names a
// place outside the base. ".." in the rest is left to the walk.
std::optional<std::vector<std::string>> beneath(const WalkBase& b, const std::string& target) {
  if (b.path.empty()) return std::nullopt;
  const std::vector<std::string> t = splitHost(target);
  auto strip = [&](const std::filesystem::path& base) -> std::optional<std::vector<std::string>> {
    const std::vector<std::string> prefix = splitHost(base.string());
    if (prefix.size() > t.size() || !std::equal(prefix.begin(), prefix.end(), t.begin())) return std::nullopt;
    return std::vector<std::string>(t.begin() + static_cast<std::ptrdiff_t>(prefix.size()), t.end());
  };
  if (auto rest = strip(b.path)) return rest;
  // The base as the host resolves it (its own path may hold links).
  std::string real;
  if (readLinkAt(AT_FDCWD, "/proc/self/fd/" + std::to_string(b.fd), real))
    if (auto rest = strip(real)) return rest;
  return std::nullopt;
}

// Whether `name` exists in an open folder, and its type (st_mode's type bits only; the rest of
// `st` is left as it was): the walk needs no more, so a file system that serves its attributes
// from a server (FUSE) is not asked for fresh ones: a type never changes while the entry lives.
bool typeAt(int folder, const std::string& name, struct stat& st) {
  struct statx sx {};
  if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE, &sx) != 0) return false;
  st.st_mode = sx.stx_mode & S_IFMT;
  return true;
}

int walk(const WalkBase& b, std::deque<std::string> todo, unsigned flags, Resolved& out) {
  std::vector<UniqueFd> stack;
  std::vector<std::string> names;
  auto hostOf = [&](const std::string& last) {
    std::filesystem::path h = b.path;
    for (const auto& n : names) h /= n;
    if (!last.empty()) h /= last;
    for (const auto& n : todo) h /= n;
    return h;
  };
  const int first = ::fcntl(b.fd, F_DUPFD_CLOEXEC, 0);
  if (first < 0) return errno;
  stack.emplace_back(first);
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (stack.size() == 1) {
        if (b.hostRoot) continue;
        return EXDEV;
      }
      stack.pop_back();
      names.pop_back();
      continue;
    }
    const bool last = todo.empty();
    const int top = stack.back().get();
    // The walk ends at the last component `name` of the folder on top.
    auto endAt = [&](const std::string& name) {
      out.host = hostOf(name);
      out.folder = std::move(stack.back());
      out.name = name;
      out.names = names;
      return 0;
    };
    if (last && (flags & kLastUnlooked) && FolderIgnoresCase(top)) {
      out.unlooked = true;
      return endAt(c);
    }
    struct stat st {};
    bool found = typeAt(top, c, st);
    if (!found && errno != ENOENT) return errno;
    if (!found && b.foldCase) {
      if (auto real = findNoCase(top, c)) {
        c = *real;
        found = typeAt(top, c, st);
        if (!found && errno != ENOENT) return errno;
      }
    }
    if (!found) {
      if (last) {
        out.missing = true;
        return endAt(c);
      }
      if (!(flags & kCreateFolders)) {
        out.host = hostOf(c);
        return ENOENT;
      }
      if (::mkdirat(top, c.c_str(), 0777) != 0 && errno != EEXIST) return errno;
      if (!typeAt(top, c, st)) return errno;
    }
    if (S_ISLNK(st.st_mode) && (!last || (flags & kFollowLast))) {
      if (++links > kMaxLinks) return ELOOP;
      std::string target;
      if (!readLinkAt(top, c, target)) return errno;
      std::vector<std::string> parts = splitHost(target);
      if (!target.empty() && target[0] == '/') {
        auto rest = beneath(b, target);
        if (!rest) return EXDEV;
        parts = std::move(*rest);
        stack.resize(1);
        names.clear();
      }
      todo.insert(todo.begin(), parts.begin(), parts.end());
      continue;
    }
    if (last) return endAt(c);
    if (!S_ISDIR(st.st_mode)) {
      out.host = hostOf(c);
      return ENOTDIR;
    }
    const int fd = ::openat(top, c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    stack.emplace_back(fd);
    names.push_back(c);
  }
  // The location is a folder itself (the base, or where a link ending in ".." led).
  out.host = hostOf({});
  out.folder = std::move(stack.back());
  out.name.clear();
  out.names = names;
  return 0;
}

}  // namespace

int Resolve(const Location& where, unsigned flags, Resolved& out) {
  out = Resolved{};
  UniqueFd base(::open(where.base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!base) {
    const int e = errno;
    out.host = where.Lexical();
    return e == ENOTDIR ? ENOENT : e;
  }
  WalkBase b;
  b.fd = base.get();
  b.path = where.base;
  b.hostRoot = !where.drive && where.base == "/";
  b.foldCase = !b.hostRoot;  // a drive's folder, or a volume's named by its GUID root
  return walk(b, std::deque<std::string>(where.names.begin(), where.names.end()), flags, out);
}

int ResolveNoLinks(const Resolved& tree, const std::vector<std::string>& names, unsigned flags, Resolved& out) {
  out = Resolved{};
  if (names.empty()) return EINVAL;
  for (const std::string& n : names)
    if (n.empty() || n == "." || n == "..") return EINVAL;
  UniqueFd top(::openat(tree.folder.get(), tree.name.empty() ? "." : tree.name.c_str(),
                        O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return errno;
  std::filesystem::path host = tree.host;
  std::vector<std::string> walked;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name = EntryName(top.get(), names[i]);
    const bool last = i + 1 == names.size();
    struct stat st {};
    bool found = ::fstatat(top.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT) return errno;
    if (found && S_ISLNK(st.st_mode)) return ELOOP;
    if (last) {
      out.folder = std::move(top);
      out.name = name;
      out.names = std::move(walked);
      out.host = host / name;
      return 0;
    }
    if (!found) {
      if (!(flags & kCreateFolders)) return ENOENT;
      if (::mkdirat(top.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    } else if (!S_ISDIR(st.st_mode)) {
      return ENOTDIR;
    }
    // O_NOFOLLOW: a link put in the folder's place after the look fails here with ELOOP.
    UniqueFd next(::openat(top.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return errno;
    top = std::move(next);
    walked.push_back(name);
    host /= name;
  }
  return 0;  // not reached: the last name returns above
}

int OpenResolved(const Resolved& at, int flags, mode_t mode) {
  return ::openat(at.folder.get(), at.name.empty() ? "." : at.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

DWORD LocateError(const std::wstring& path) {
  std::wstring text = path;
  if (path.empty() || TakeHostPathText(text)) return ERROR_PATH_NOT_FOUND;
  const PathKind kind = ParseWindowsPath(path).kind;
  if (!VolumeGuidOfPath(path).empty()) return ERROR_PATH_NOT_FOUND;
  return kind == PathKind::Unc || kind == PathKind::Device ? ERROR_BAD_NETPATH : ERROR_PATH_NOT_FOUND;
}

int OpenConfined(const std::wstring& path, int flags, mode_t mode) {
  auto loc = Locate(path);
  if (!loc) {
    errno = LocateError(path) == ERROR_BAD_NETPATH ? EINVAL : ENOENT;
    return -1;
  }
  Resolved r;
  if (int e = Resolve(*loc, kFollowLast, r)) {
    errno = e;
    return -1;
  }
  return OpenResolved(r, flags, mode);
}

DWORD WalkError(int err) {
  switch (err) {
    case EXDEV: return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EINVAL: return ERROR_BAD_NETPATH;
    default: return ErrnoToWin32(err);
  }
}

std::string EntryName(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  return findNoCase(folder, name).value_or(name);
}

int CopyOpenFile(int from, int to) {
  struct stat st {};
  if (::fstat(from, &st) != 0) return errno;
  // The kernel copies where it can; plain reads and writes otherwise.
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n > 0) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    std::vector<char> buf(1 << 20);
    const bool pastCache = OnFuse(to);
    for (;;) {
      ssize_t r = ::read(from, buf.data(), buf.size());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      if (r == 0) break;
      if (const int e = WriteAll(to, buf.data(), static_cast<std::size_t>(r), pastCache)) return e;
    }
    break;
  }
  return CopyModeAndTimes(to, st);
}

int CopyModeAndTimes(int to, const struct stat& source) {
  // A file system without Unix permission bits (wimlib's image mount) keeps the ones it has.
  if (::fchmod(to, source.st_mode & 07777) != 0 && errno != EOPNOTSUPP) return errno;
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(to, times) != 0) return errno;
  return 0;
}

bool LinkStaysInTree(int treeFd, const std::vector<std::string>& names) {
  WalkBase b;
  b.fd = treeFd;
  Resolved r;
  if (walk(b, std::deque<std::string>(names.begin(), names.end()), kFollowLast, r) != 0) return false;
  if (r.name.empty()) return true;
  struct stat st {};
  return ::fstatat(r.folder.get(), r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace platform::fs
