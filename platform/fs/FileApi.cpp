#include "platform/fs/FileApi.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/PathMap.h"

namespace platform {

namespace {

constexpr DWORD kErrorNegativeSeek = 131;

// A path walked for a call: where it lies and where the walk ended.
struct Target {
  fs::Location loc;
  fs::Resolved at;
};

// Walks a path to the folder of its last component; false with the last error when the path
// names no drive or the walk fails (a folder on the way is missing, a link leads out).
bool walkTo(const wchar_t* path, unsigned flags, Target& t) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  auto loc = fs::Locate(path);
  if (!loc) {
    SetLastError(ERROR_BAD_NETPATH);
    return false;
  }
  t.loc = std::move(*loc);
  if (int e = fs::Resolve(t.loc, flags, t.at)) {
    SetLastError(fs::WalkError(e));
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
fs::Location entryLocation(const fs::Location& loc, const fs::Resolved& at, const std::string& child = {}) {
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
DWORD attributesOf(const fs::Location& loc, const std::string& name, const struct stat& lst) {
  DWORD attrs = 0;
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

// ---- Sharing between the handles of this process ------------------------------------------
constexpr DWORD kReadBits = GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA;
constexpr DWORD kWriteBits = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD kDeleteBits = DELETE | GENERIC_ALL;

struct ShareEntry {
  std::uint64_t id;
  DWORD access;
  DWORD share;
};
using FileKey = std::pair<dev_t, ino_t>;

std::mutex& shareMutex() {
  static std::mutex m;
  return m;
}
std::map<FileKey, std::vector<ShareEntry>>& shareTable() {
  static std::map<FileKey, std::vector<ShareEntry>> t;
  return t;
}

bool compatible(DWORD access, DWORD share, const ShareEntry& other) {
  if ((access & kReadBits) && !(other.share & FILE_SHARE_READ)) return false;
  if ((access & kWriteBits) && !(other.share & FILE_SHARE_WRITE)) return false;
  if ((access & kDeleteBits) && !(other.share & FILE_SHARE_DELETE)) return false;
  if ((other.access & kReadBits) && !(share & FILE_SHARE_READ)) return false;
  if ((other.access & kWriteBits) && !(share & FILE_SHARE_WRITE)) return false;
  if ((other.access & kDeleteBits) && !(share & FILE_SHARE_DELETE)) return false;
  return true;
}

// Whether an open handle forbids deleting or renaming the file.
bool deleteBlocked(const fs::Resolved& at) {
  struct stat st {};
  if (!statAt(at, st)) return false;
  std::lock_guard lock(shareMutex());
  auto it = shareTable().find({st.st_dev, st.st_ino});
  if (it == shareTable().end()) return false;
  for (const auto& e : it->second)
    if (!(e.share & FILE_SHARE_DELETE)) return true;
  return false;
}

std::atomic<std::uint64_t> g_nextShareId{1};

class FileObject : public KernelObject {
 public:
  ~FileObject() override { Close(); }
  void OnLastHandleClosed() override { Close(); }
  void Close() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    {
      std::lock_guard slock(shareMutex());
      auto it = shareTable().find(key_);
      if (it != shareTable().end()) {
        auto& v = it->second;
        v.erase(std::remove_if(v.begin(), v.end(), [&](const ShareEntry& e) { return e.id == shareId_; }), v.end());
        if (v.empty()) shareTable().erase(it);
      }
    }
    ::close(fd_);
    fd_ = -1;
    if (deleteOnClose_ && folder_ && !name_.empty())
      ::unlinkat(folder_.get(), name_.c_str(), isDirectory_ ? AT_REMOVEDIR : 0);
    folder_.reset();
  }

  int fd_ = -1;
  DWORD access_ = 0;
  bool isDirectory_ = false;
  bool deleteOnClose_ = false;
  fs::UniqueFd folder_;  // where the file was opened, for FILE_FLAG_DELETE_ON_CLOSE
  std::string name_;
  FileKey key_{};
  std::uint64_t shareId_ = 0;
  std::mutex mutex_;
};

std::shared_ptr<FileObject> fileOf(HANDLE h) {
  auto f = LookupHandleAs<FileObject>(h);
  if (!f || f->fd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return f;
}

// ---- Listing ------------------------------------------------------------------------------
class FindObject : public KernelObject {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;
};

void fillName(wchar_t (&dst)[MAX_PATH], const std::wstring& name) {
  std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
  std::copy_n(name.begin(), n, dst);
  dst[n] = 0;
}

// An entry of a listed folder: `lst` is its own status, `loc` its location.
void entryData(const fs::Location& loc, const std::string& hostName, const std::wstring& name, const struct stat& lst,
               WIN32_FIND_DATAW& d) {
  std::memset(&d, 0, sizeof d);
  d.dwFileAttributes = attributesOf(loc, hostName, lst);
  if (name == L"." || name == L"..") d.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  const bool plainFile = !S_ISDIR(lst.st_mode) && !S_ISLNK(lst.st_mode);
  const std::uint64_t size = plainFile ? static_cast<std::uint64_t>(lst.st_size) : 0;
  d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  d.ftCreationTime = FileTimeFromUnix(lst.st_ctim.tv_sec, lst.st_ctim.tv_nsec);
  d.ftLastAccessTime = FileTimeFromUnix(lst.st_atim.tv_sec, lst.st_atim.tv_nsec);
  d.ftLastWriteTime = FileTimeFromUnix(lst.st_mtim.tv_sec, lst.st_mtim.tv_nsec);
  fillName(d.cFileName, name);
}

// Whether two walked places lie on one volume: the same drive, or for host paths the same
// host device.
bool sameVolume(const Target& a, const Target& b) {
  if (a.loc.drive || b.loc.drive) return a.loc.drive == b.loc.drive;
  struct stat sa {}, sb {};
  return ::fstat(a.at.folder.get(), &sa) == 0 && ::fstat(b.at.folder.get(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

}  // namespace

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
  return attributesOf(t.loc, t.at.name, st);
}

BOOL SetFileAttributesW(const wchar_t* path, DWORD attributes) {
  Target t;
  if (!walkTo(path, fs::kFollowLast, t)) return FALSE;
  struct stat st {};
  if (!statAt(t.at, st)) {
    SetLastError(openError(errno));
    return FALSE;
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

// ---- Handles ------------------------------------------------------------------------------

HANDLE CreateFileW(const wchar_t* path, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES*,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  Target t;
  if (!walkTo(path, fs::kFollowLast, t)) return INVALID_HANDLE_VALUE;
  if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool wantRead = desiredAccess & kReadBits;
  const bool wantWrite = desiredAccess & kWriteBits;
  if (creationDisposition == TRUNCATE_EXISTING && !wantWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  std::unique_lock slock(shareMutex());
  struct stat st {};
  const bool exists = statAt(t.at, st);
  if (!exists && errno != ENOENT) {
    SetLastError(openError(errno));
    return INVALID_HANDLE_VALUE;
  }
  if (exists) {
    if (creationDisposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    if (S_ISDIR(st.st_mode) && !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (S_ISDIR(st.st_mode) && wantWrite) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (wantWrite && !(st.st_mode & S_IWUSR)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    auto it = shareTable().find({st.st_dev, st.st_ino});
    if (it != shareTable().end())
      for (const auto& e : it->second)
        if (!compatible(desiredAccess, shareMode, e)) {
          SetLastError(ERROR_SHARING_VIOLATION);
          return INVALID_HANDLE_VALUE;
        }
  } else if (creationDisposition == OPEN_EXISTING || creationDisposition == TRUNCATE_EXISTING) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  int flags = O_CLOEXEC;
  if (exists && S_ISDIR(st.st_mode))
    flags |= O_RDONLY | O_DIRECTORY;
  else if (wantRead && wantWrite)
    flags |= O_RDWR;
  else if (wantWrite)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  if (wantWrite && !(desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA))) flags |= O_APPEND;
  if (!exists) flags |= O_CREAT | O_EXCL;
  // A file created without write access still has to be created; open it read-only then.
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = fs::OpenResolved(t.at, flags, mode);
  if (fd < 0 && !exists && errno == EEXIST) {
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  if (fd < 0) {
    SetLastError(openError(errno));
    return INVALID_HANDLE_VALUE;
  }
  if (exists && (creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING) &&
      ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    SetLastErrorFromErrno(e);
    return INVALID_HANDLE_VALUE;
  }
  struct stat now {};
  ::fstat(fd, &now);
  auto obj = std::make_shared<FileObject>();
  obj->fd_ = fd;
  obj->access_ = desiredAccess;
  obj->isDirectory_ = S_ISDIR(now.st_mode);
  obj->deleteOnClose_ = flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
  if (obj->deleteOnClose_) {
    obj->folder_ = std::move(t.at.folder);
    obj->name_ = t.at.name;
  }
  obj->key_ = {now.st_dev, now.st_ino};
  obj->shareId_ = g_nextShareId++;
  shareTable()[obj->key_].push_back({obj->shareId_, desiredAccess, shareMode});
  slock.unlock();
  HANDLE h = RegisterHandle(obj);
  const bool existed = exists && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
  if (read) *read = 0;
  auto f = fileOf(file);
  if (!f) return FALSE;
  if (overlapped || (!buffer && toRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(f->access_ & kReadBits) || f->isDirectory_) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard lock(f->mutex_);
  DWORD done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < toRead) {
    ssize_t n = ::read(f->fd_, out + done, toRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      if (read) *read = done;
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) {
  if (written) *written = 0;
  auto f = fileOf(file);
  if (!f) return FALSE;
  if (overlapped || (!buffer && toWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(f->access_ & kWriteBits)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard lock(f->mutex_);
  DWORD done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < toWrite) {
    ssize_t n = ::write(f->fd_, in + done, toWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(errno == ENOSPC ? ERROR_DISK_FULL : ErrnoToWin32(errno));
      if (written) *written = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
  auto f = fileOf(file);
  if (!f) return FALSE;
  int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : moveMethod == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(f->mutex_);
  off_t base = 0;
  if (whence == SEEK_CUR) base = ::lseek(f->fd_, 0, SEEK_CUR);
  if (whence == SEEK_END) {
    struct stat st {};
    ::fstat(f->fd_, &st);
    base = st.st_size;
  }
  if (base + distance.QuadPart < 0) {
    SetLastError(kErrorNegativeSeek);
    return FALSE;
  }
  off_t pos = ::lseek(f->fd_, base + distance.QuadPart, SEEK_SET);
  if (pos < 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (newPosition) newPosition->QuadPart = pos;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  LARGE_INTEGER d;
  d.QuadPart = distanceHigh ? (static_cast<LONGLONG>(*distanceHigh) << 32) | static_cast<DWORD>(distance)
                            : static_cast<LONGLONG>(distance);
  LARGE_INTEGER pos;
  if (!SetFilePointerEx(file, d, &pos, moveMethod)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = pos.u.HighPart;
  SetLastError(ERROR_SUCCESS);
  return pos.u.LowPart;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto f = fileOf(file);
  if (!f) return FALSE;
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st {};
  if (::fstat(f->fd_, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  size->QuadPart = f->isDirectory_ ? 0 : st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s)) return INVALID_FILE_SIZE;
  if (high) *high = static_cast<DWORD>(s.u.HighPart);
  SetLastError(ERROR_SUCCESS);
  return s.u.LowPart;
}

BOOL SetEndOfFile(HANDLE file) {
  auto f = fileOf(file);
  if (!f) return FALSE;
  if (!(f->access_ & kWriteBits)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard lock(f->mutex_);
  off_t pos = ::lseek(f->fd_, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd_, pos) != 0) {
    SetLastError(errno == ENOSPC || errno == EFBIG ? ERROR_DISK_FULL : ErrnoToWin32(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = fileOf(file);
  if (!f) return FALSE;
  if (::fsync(f->fd_) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

// ---- Listing ------------------------------------------------------------------------------

HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
  if (!pattern || !*pattern || !data) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::wstring raw(pattern);
  std::wstring text = raw;
  std::replace(text.begin(), text.end(), L'/', L'\\');
  std::size_t cut = text.find_last_of(L'\\');
  std::wstring folderText = cut == std::wstring::npos ? L"." : raw.substr(0, cut + 1);
  std::wstring spec = cut == std::wstring::npos ? text : text.substr(cut + 1);
  if (cut == std::wstring::npos && text.size() >= 2 && text[1] == L':') {
    folderText = text.substr(0, 2);
    spec = text.substr(2);
  }
  if (spec.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (fs::HasWildcard(folderText)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  Target t;
  if (!walkTo(folderText.c_str(), fs::kFollowLast, t)) return INVALID_HANDLE_VALUE;
  const int fd = fs::OpenResolved(t.at, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    SetLastError(errno == ELOOP ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  const fs::Location folderLoc = entryLocation(t.loc, t.at);
  struct Entry {
    std::wstring name;
    std::string hostName;
  };
  std::vector<Entry> children;
  while (const dirent* e = ::readdir(dir)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    children.push_back({fs::HostNameToWide(n), n});
  }
  std::sort(children.begin(), children.end(), [](const Entry& a, const Entry& b) {
    auto fa = fs::FoldCase(a.name), fb = fs::FoldCase(b.name);
    return fa != fb ? fa < fb : a.name < b.name;
  });
  auto obj = std::make_shared<FindObject>();
  const bool root = folderLoc.names.empty();  // a drive's root (or the host's) lists no dots
  struct stat st {};
  if (!root) {
    if (fs::MatchWildcard(spec, L".") && ::fstat(::dirfd(dir), &st) == 0) {
      obj->entries.emplace_back();
      entryData(folderLoc, ".", L".", st, obj->entries.back());
    }
    if (fs::MatchWildcard(spec, L"..") && ::fstatat(::dirfd(dir), "..", &st, 0) == 0) {
      obj->entries.emplace_back();
      entryData(folderLoc, "..", L"..", st, obj->entries.back());
    }
  }
  for (const auto& c : children) {
    if (!fs::MatchWildcard(spec, c.name)) continue;
    if (::fstatat(::dirfd(dir), c.hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    obj->entries.emplace_back();
    entryData(folderLoc.Child(c.hostName), c.hostName, c.name, st, obj->entries.back());
  }
  ::closedir(dir);
  if (obj->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = obj->entries[0];
  obj->next = 1;
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(obj);
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  auto obj = LookupHandleAs<FindObject>(find);
  if (!obj || !data) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (obj->next >= obj->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = obj->entries[obj->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  if (!LookupHandleAs<FindObject>(find)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(find);
}

// ---- Copy and move ------------------------------------------------------------------------

namespace {

// Copies an open file into a new or emptied file at a walked place.
bool copyInto(int from, const fs::Resolved& to, bool mustBeNew) {
  const int out = fs::OpenResolved(to, O_WRONLY | O_CREAT | O_TRUNC | (mustBeNew ? O_EXCL : 0), 0600);
  if (out < 0) {
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : openError(errno));
    return false;
  }
  const int e = fs::CopyOpenFile(from, out);
  ::close(out);
  if (e) {
    SetLastError(e == ENOSPC || e == EFBIG ? ERROR_DISK_FULL : ErrnoToWin32(e));
    return false;
  }
  return true;
}

}  // namespace

BOOL CopyFileW(const wchar_t* existing, const wchar_t* newName, BOOL failIfExists) {
  Target from, to;
  if (!walkTo(existing, fs::kFollowLast, from) || !walkTo(newName, fs::kFollowLast, to)) return FALSE;
  fs::UniqueFd in(fs::OpenResolved(from.at, O_RDONLY));
  if (!in) {
    SetLastError(openError(errno));
    return FALSE;
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct stat dst {};
  if (statAt(to.at, dst)) {
    if (failIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    if (S_ISDIR(dst.st_mode) || !(dst.st_mode & S_IWUSR)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  return copyInto(in.get(), to.at, false);
}

BOOL MoveFileExW(const wchar_t* existing, const wchar_t* newName, DWORD flags) {
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  Target from, to;
  if (!walkTo(existing, 0, from) || !walkTo(newName, 0, to)) return FALSE;
  struct stat st {};
  if (!statAt(from.at, st)) {
    SetLastError(openError(errno));
    return FALSE;
  }
  if (from.at.name.empty() || to.at.name.empty()) {  // a drive's root
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (deleteBlocked(from.at)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  struct stat dst {};
  const bool targetExists = statAt(to.at, dst);
  const bool sameObject = targetExists && dst.st_dev == st.st_dev && dst.st_ino == st.st_ino;
  if (targetExists && !sameObject) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    if (S_ISDIR(dst.st_mode) || S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  const int fromFolder = from.at.folder.get(), toFolder = to.at.folder.get();
  if (sameVolume(from, to)) {
    if (::renameat(fromFolder, from.at.name.c_str(), toFolder, to.at.name.c_str()) == 0) return TRUE;
    if (errno != EXDEV) {
      SetLastError(errno == ENOTEMPTY || errno == EEXIST ? ERROR_ALREADY_EXISTS : openError(errno));
      return FALSE;
    }
  }
  if (S_ISDIR(st.st_mode) || !(flags & MOVEFILE_COPY_ALLOWED)) {
    SetLastError(ERROR_NOT_SAME_DEVICE);
    return FALSE;
  }
  // A link goes to another drive only as a link, and a copy never plants one: refused.
  if (S_ISLNK(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  fs::UniqueFd in(fs::OpenResolved(from.at, O_RDONLY));
  if (!in) {
    SetLastError(openError(errno));
    return FALSE;
  }
  // The newcomer replaces the old entry (a link there included); it is never written through.
  if (targetExists && !sameObject && ::unlinkat(toFolder, to.at.name.c_str(), 0) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (!copyInto(in.get(), to.at, true)) return FALSE;
  if (::unlinkat(fromFolder, from.at.name.c_str(), 0) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileW(const wchar_t* existing, const wchar_t* newName) {
  return MoveFileExW(existing, newName, MOVEFILE_COPY_ALLOWED);
}

// ---- Names --------------------------------------------------------------------------------

namespace {
DWORD copyOut(const std::wstring& text, DWORD bufferLength, wchar_t* buffer) {
  if (!buffer || bufferLength < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// Joins and resolves "." and ".." by text; the root part is never climbed above.
std::wstring fullPathText(const std::wstring& path) {
  std::wstring p = path;
  std::replace(p.begin(), p.end(), L'/', L'\\');
  if (p.rfind(L"\\\\?\\", 0) == 0) return path;
  fs::WindowsPathParts parts = fs::ParseWindowsPath(p);
  std::wstring root;
  std::vector<std::wstring> comps;
  // The current folder is always on a drive.
  const fs::WindowsPathParts cwd = fs::ParseWindowsPath(fs::CurrentFolder());
  auto appendCurrent = [&] {
    root = std::wstring(1, cwd.drive) + L":\\";
    comps = cwd.components;
  };
  switch (parts.kind) {
    case fs::PathKind::DriveAbsolute:
      root = std::wstring(1, parts.drive) + L":\\";
      break;
    case fs::PathKind::DriveRelative:
      if (cwd.drive == parts.drive)
        appendCurrent();
      else
        root = std::wstring(1, parts.drive) + L":\\";
      break;
    case fs::PathKind::Rooted:
      root = std::wstring(1, cwd.drive) + L":\\";
      break;
    case fs::PathKind::Unc:
      root = L"\\\\" + parts.server + L"\\" + parts.share + L"\\";
      break;
    case fs::PathKind::Device:
      root = L"\\\\.\\" + parts.device + L"\\";
      break;
    case fs::PathKind::Relative:
      appendCurrent();
      break;
  }
  for (const auto& c : parts.components) {
    if (c == L".") continue;
    if (c == L"..") {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    comps.push_back(c);
  }
  std::wstring out = root;
  const wchar_t sep = L'\\';
  for (std::size_t i = 0; i < comps.size(); ++i) {
    if (i) out += sep;
    out += comps[i];
  }
  if (parts.trailingSeparator && !comps.empty()) out += sep;
  if (parts.kind == fs::PathKind::Unc && comps.empty() && !parts.trailingSeparator) out.pop_back();
  return out;
}
}  // namespace

DWORD GetCurrentDirectoryW(DWORD bufferLength, wchar_t* buffer) {
  return copyOut(fs::CurrentFolder(), bufferLength, buffer);
}

BOOL SetCurrentDirectoryW(const wchar_t* path) {
  Target t;
  if (!walkTo(path, fs::kFollowLast, t)) return FALSE;
  if (!t.loc.drive) {  // the current folder is always on a drive
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  fs::UniqueFd folder(fs::OpenResolved(t.at, O_RDONLY | O_DIRECTORY));
  if (!folder) {
    SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : openError(errno));
    return FALSE;
  }
  if (::fchdir(folder.get()) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFullPathNameW(const wchar_t* path, DWORD bufferLength, wchar_t* buffer, wchar_t** filePart) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::wstring full = fullPathText(path);
  DWORD n = copyOut(full, bufferLength, buffer);
  if (filePart && n == full.size()) {
    std::size_t cut = full.find_last_of(L"\\/");
    *filePart = (cut == std::wstring::npos || cut + 1 == full.size()) ? nullptr : buffer + cut + 1;
  }
  return n;
}

DWORD GetLongPathNameW(const wchar_t* shortPath, wchar_t* longPath, DWORD bufferLength) {
  if (!shortPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (GetFileAttributesW(shortPath) == INVALID_FILE_ATTRIBUTES) return 0;
  return copyOut(shortPath, bufferLength, longPath);
}

UINT GetTempFileNameW(const wchar_t* path, const wchar_t* prefix, UINT unique, wchar_t* tempFileName) {
  if (!path || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring folder(path);
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  std::wstring pre = prefix ? std::wstring(prefix).substr(0, 3) : std::wstring();
  if (folder.size() + pre.size() + 8 + 1 > static_cast<std::size_t>(MAX_PATH) - 1) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  auto nameFor = [&](UINT n) {
    wchar_t hex[16];
    std::swprintf(hex, 16, L"%X", n & 0xFFFFu);
    return folder + pre + hex + L".TMP";
  };
  auto store = [&](const std::wstring& name) {
    std::copy(name.begin(), name.end(), tempFileName);
    tempFileName[name.size()] = 0;
  };
  if (unique != 0) {
    store(nameFor(unique));
    return unique & 0xFFFFu;
  }
  if (!PathIsDirectoryW(folder.c_str())) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  static std::atomic<UINT> counter{0};
  UINT start = (static_cast<UINT>(GetTickCount()) + static_cast<UINT>(::getpid()) + counter++) & 0xFFFFu;
  for (UINT i = 0; i < 0x10000u; ++i) {
    UINT n = (start + i) & 0xFFFFu;
    if (n == 0) continue;
    std::wstring name = nameFor(n);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      store(name);
      SetLastError(ERROR_SUCCESS);
      return n;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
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
