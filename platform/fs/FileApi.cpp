#include "platform/fs/FileApi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/Errors.h"
#include "platform/fs/PathMap.h"

namespace platform {

namespace {
bool host(const wchar_t* path, std::filesystem::path& out) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  auto p = fs::ToHostPath(path);
  if (!p) {
    SetLastError(ERROR_BAD_NETPATH);
    return false;
  }
  out = *p;
  return true;
}
}  // namespace

DWORD GetFileAttributesW(const wchar_t* path) {
  std::filesystem::path p;
  if (!host(path, p)) return INVALID_FILE_ATTRIBUTES;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attrs = 0;
  if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
  if (p.filename().string().rfind('.', 0) == 0) attrs |= FILE_ATTRIBUTE_HIDDEN;
  if (attrs == 0) attrs = FILE_ATTRIBUTE_ARCHIVE;
  return attrs;
}

BOOL PathFileExistsW(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

BOOL PathIsDirectoryW(const wchar_t* path) {
  DWORD a = GetFileAttributesW(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL CreateDirectoryW(const wchar_t* path, void*) {
  std::filesystem::path p;
  if (!host(path, p)) return FALSE;
  if (::mkdir(p.c_str(), 0777) != 0) {
    int e = errno;
    SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(e));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(const wchar_t* path) {
  std::filesystem::path p;
  if (!host(path, p)) return FALSE;
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(p.c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(const wchar_t* path) {
  std::filesystem::path p;
  if (!host(path, p)) return FALSE;
  if (::rmdir(p.c_str()) != 0) {
    int e = errno;
    SetLastError(e == ENOTDIR ? ERROR_DIRECTORY : ErrnoToWin32(e));
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
