#include "platform/fs/FileApi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/fs/FileApiDetail.h"
#include "platform/fs/PathMap.h"

// The file calls live in one file per section of FileApi.h: this one holds what they share,
// attributes and folders, and the C runtime; FileHandles.cpp the handles, FileFind.cpp the
// listing, FileCopy.cpp copy and move, FileNames.cpp the names.

namespace platform {

namespace fileapi {

// Walks a path to the folder of its last component; false with the last error when the path
// names no drive or the walk fails (a folder on the way is missing, a link leads out).
bool walkTo(const wchar_t* path, unsigned flags, Target& t) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  auto loc = fs::Locate(path);
  if (!loc) {
    SetLastError(fs::LocateError(path));
    return false;
  }
  t.loc = std::move(*loc);
  if (int e = fs::Resolve(t.loc, flags, t.at)) {
    SetLastError(fs::WalkError(e));
    return false;
  }
  return true;
}

bool walkInTree(const wchar_t* tree, const wchar_t* relative, unsigned flags, fs::Resolved& out) {
  std::vector<std::string> names;
  std::wstring name;
  const std::wstring text = relative ? relative : L"";
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != L'\\' && text[i] != L'/') {
      name += text[i];
      continue;
    }
    if (name.empty()) continue;
    if (name == L"." || name == L".." || name.find(L':') != std::wstring::npos) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    names.push_back(fs::WideToHostName(name));
    name.clear();
  }
  if (names.empty() || (!text.empty() && (text[0] == L'\\' || text[0] == L'/'))) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  Target t;
  if (!walkTo(tree, fs::kFollowLast, t)) return false;
  if (const int e = fs::ResolveNoLinks(t.at, names, flags, out)) {
    SetLastError(e == ELOOP ? ERROR_STOPPED_ON_SYMLINK : fs::WalkError(e));
    return false;
  }
  return true;
}

// The status of what a walk ended at (a link itself, not its target); errno set on failure.
bool statAt(const fs::Resolved& at, struct stat& st) {
  if (at.name.empty()) return ::fstat(at.folder.get(), &st) == 0;
  return ::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The location of an entry of a walked folder (or of the walked entry itself).
fs::Location entryLocation(const fs::Location& loc, const fs::Resolved& at, const std::string& child) {
  fs::Location l;
  l.drive = loc.drive;
  l.base = loc.base;
  l.names = at.names;
  if (!at.name.empty()) l.names.push_back(at.name);
  if (!child.empty()) l.names.push_back(child);
  return l;
}

// The walk ended in an existing folder, so a missing last component is a missing file.
DWORD openError(int err) {
  if (err == ENOENT) return ERROR_FILE_NOT_FOUND;
  if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  if (err == ELOOP) return ERROR_ACCESS_DENIED;  // a link put in its place after the walk
  return ErrnoToWin32(err);
}

// Attributes of an entry from its own status; a link shows where it leads when that lies on
// its drive. `loc` is the entry's location.
namespace {

constexpr DWORD kStoredBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr const char kNtfsAttributes[] = "system.ntfs_attrib_be";  // ntfs-3g, big-endian
constexpr const char kOwnAttributes[] = "user.sandpiper.attributes";  // little-endian

// The host path of an entry of a walked folder: through the folder's descriptor, so a rename on
// the way cannot redirect it; the last component is not followed (l*xattr calls).
std::string entryHostPath(int folder, const std::string& name) {
  std::string path = fs::FdPath(folder);
  if (!name.empty()) path += "/" + name;
  return path;
}

bool readWord(const std::string& path, const char* key, bool bigEndian, DWORD& out) {
  unsigned char b[4] = {};
  if (::lgetxattr(path.c_str(), key, b, sizeof b) != static_cast<ssize_t>(sizeof b)) return false;
  out = bigEndian ? (DWORD{b[0]} << 24 | DWORD{b[1]} << 16 | DWORD{b[2]} << 8 | b[3])
                  : (DWORD{b[3]} << 24 | DWORD{b[2]} << 16 | DWORD{b[1]} << 8 | b[0]);
  return true;
}

int writeWord(const std::string& path, const char* key, bool bigEndian, DWORD value) {
  const unsigned char b[4] = {
      static_cast<unsigned char>(bigEndian ? value >> 24 : value),
      static_cast<unsigned char>(bigEndian ? value >> 16 : value >> 8),
      static_cast<unsigned char>(bigEndian ? value >> 8 : value >> 16),
      static_cast<unsigned char>(bigEndian ? value : value >> 24)};
  return ::lsetxattr(path.c_str(), key, b, sizeof b, 0) == 0 ? 0 : errno;
}

}  // namespace

DWORD storedAttributes(int folder, const std::string& name) {
  const std::string path = entryHostPath(folder, name);
  DWORD value = 0;
  if (readWord(path, kNtfsAttributes, true, value)) return value & kStoredBits;
  if (readWord(path, kOwnAttributes, false, value)) return value & kStoredBits;
  return 0;
}

int storeAttributes(int folder, const std::string& name, DWORD attributes) {
  const std::string path = entryHostPath(folder, name);
  DWORD ntfs = 0;
  if (readWord(path, kNtfsAttributes, true, ntfs))  // the volume keeps DOS attributes itself
    return writeWord(path, kNtfsAttributes, true, (ntfs & ~kStoredBits) | (attributes & kStoredBits));
  const int e = writeWord(path, kOwnAttributes, false, attributes & kStoredBits);
  return e == ENOTSUP ? EOPNOTSUPP : e;
}

DWORD attributesOf(const fs::Location& loc, int folder, const std::string& name, const struct stat& lst) {
  DWORD attrs = storedAttributes(folder, name);
  struct stat st = lst;
  if (S_ISLNK(lst.st_mode)) {
    attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
    fs::Resolved target;
    struct stat tst {};
    if (fs::Resolve(loc, fs::kFollowLast, target) == 0 && statAt(target, tst)) st = tst;
  }
  if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR) && !S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_READONLY;
  if (name.size() > 1 && name[0] == '.' && name != "..") attrs |= FILE_ATTRIBUTE_HIDDEN;
  if (attrs == 0) attrs = FILE_ATTRIBUTE_ARCHIVE;
  return attrs;
}

// Whether two walked places lie on one volume: the same drive, or for host paths the same
// host device.
bool sameVolume(const Target& a, const Target& b) {
  if (a.loc.drive || b.loc.drive) return a.loc.drive == b.loc.drive;
  struct stat sa {}, sb {};
  return ::fstat(a.at.folder.get(), &sa) == 0 && ::fstat(b.at.folder.get(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

}  // namespace fileapi

using namespace fileapi;

FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ull +
                              static_cast<std::uint64_t>(nanoseconds / 100);
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// ---- Attributes and folders ---------------------------------------------------------------

DWORD GetFileAttributesW(const wchar_t* path) {
  Target t;
  if (!walkTo(path, 0, t)) return INVALID_FILE_ATTRIBUTES;
  struct stat st {};
  if (!statAt(t.at, st)) {
    SetLastError(openError(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributesOf(t.loc, t.at.folder.get(), t.at.name, st);
}

BOOL SetFileAttributesW(const wchar_t* path, DWORD attributes) {
  Target t;
  if (!walkTo(path, fs::kFollowLast, t)) return FALSE;
  struct stat st {};
  if (!statAt(t.at, st)) {
    SetLastError(openError(errno));
    return FALSE;
  }
  // Hidden and system are kept beside the entry (storedAttributes); a request that changes
  // neither never needs the record, so volumes that keep none still take the read-only bit.
  if ((storedAttributes(t.at.folder.get(), t.at.name) & kStoredBits) != (attributes & kStoredBits)) {
    if (int e = storeAttributes(t.at.folder.get(), t.at.name, attributes)) {
      SetLastError(e == EOPNOTSUPP ? ERROR_NOT_SUPPORTED : openError(e));
      return FALSE;
    }
  }
  if (S_ISDIR(st.st_mode)) return TRUE;
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  if (::fchmodat(t.at.folder.get(), t.at.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    SetLastError(openError(errno == EOPNOTSUPP ? ELOOP : errno));
    return FALSE;
  }
  return TRUE;
}

BOOL PathFileExistsW(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

BOOL PathIsDirectoryW(const wchar_t* path) {
  DWORD a = GetFileAttributesW(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL CreateDirectoryW(const wchar_t* path, SECURITY_ATTRIBUTES*) {
  // A drive's own folder is never created: "Q:\" of a letter with no folder is a drive that does
  // not exist (the walk cannot open its folder), not a folder to make.
  Target t;
  if (!walkTo(path, 0, t)) return FALSE;
  if (t.at.name.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::mkdirat(t.at.folder.get(), t.at.name.c_str(), 0777) != 0) {
    int e = errno;
    SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(e));
    return FALSE;
  }
  return TRUE;
}

DWORD CreateFoldersInTreeW(const wchar_t* tree, const wchar_t* relative) {
  fs::Resolved at;
  if (!walkInTree(tree, relative, fs::kCreateFolders, at)) return GetLastError();
  if (::mkdirat(at.folder.get(), at.name.c_str(), 0777) == 0) return ERROR_SUCCESS;
  const int e = errno;
  struct stat st {};
  if (e == EEXIST && ::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return ERROR_SUCCESS;
    return S_ISLNK(st.st_mode) ? ERROR_STOPPED_ON_SYMLINK : ERROR_FILE_EXISTS;
  }
  return e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(e);
}

BOOL DeleteFileW(const wchar_t* path) {
  Target t;
  if (!walkTo(path, 0, t)) return FALSE;
  struct stat st {};
  if (!statAt(t.at, st)) {
    SetLastError(openError(errno));
    return FALSE;
  }
  if (S_ISDIR(st.st_mode) || t.at.name.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (deleteBlocked(t.at)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (::unlinkat(t.at.folder.get(), t.at.name.c_str(), 0) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(const wchar_t* path) {
  Target t;
  if (!walkTo(path, 0, t)) return FALSE;
  if (t.at.name.empty()) {  // a drive's own folder stays
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlinkat(t.at.folder.get(), t.at.name.c_str(), AT_REMOVEDIR) != 0) {
    int e = errno;
    SetLastError(e == ENOTDIR ? ERROR_DIRECTORY : e == ENOTEMPTY || e == EEXIST ? ERROR_DIR_NOT_EMPTY : openError(e));
    return FALSE;
  }
  return TRUE;
}

// ---- C runtime ----------------------------------------------------------------------------

std::FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
  if (!path || !*path || !mode || !*mode) {
    errno = EINVAL;
    return nullptr;
  }
  int flags = 0;
  const bool plus = std::wcschr(mode, L'+') != nullptr;
  std::string m;
  switch (mode[0]) {
    case L'r': flags = plus ? O_RDWR : O_RDONLY; m = plus ? "r+" : "r"; break;
    case L'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; m = plus ? "w+" : "w"; break;
    case L'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; m = plus ? "a+" : "a"; break;
    default: errno = EINVAL; return nullptr;
  }
  if (std::wcschr(mode, L'x')) flags |= O_EXCL;
  auto loc = fs::Locate(path);
  if (!loc) {
    errno = ENOENT;
    return nullptr;
  }
  fs::Resolved at;
  if (int e = fs::Resolve(*loc, fs::kFollowLast, at)) {
    errno = e == EXDEV ? EACCES : e;
    return nullptr;
  }
  const int fd = fs::OpenResolved(at, flags, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, m.c_str());
  if (!f) ::close(fd);
  return f;
}

int _wstat64(const wchar_t* path, struct _stat64* status) {
  if (!path || !*path || !status) {
    errno = EINVAL;
    return -1;
  }
  auto loc = fs::Locate(path);
  if (!loc) {
    errno = ENOENT;
    return -1;
  }
  fs::Resolved at;
  if (int e = fs::Resolve(*loc, fs::kFollowLast, at)) {
    errno = e == EXDEV ? EACCES : e;
    return -1;
  }
  struct stat st {};
  if (!statAt(at, st)) return -1;
  status->st_mode = st.st_mode;
  status->st_size = st.st_size;
  return 0;
}

// ---- WOW64 ------------------------------------------------------------------------------

BOOL Wow64DisableWow64FsRedirection(void** oldValue) {
  if (oldValue) *oldValue = nullptr;
  return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(void*) { return TRUE; }

}  // namespace platform
