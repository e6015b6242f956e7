#include "platform/fs/FileApi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/Errors.h"
#include "platform/fs/FileApiDetail.h"
#include "platform/fs/PathMap.h"

namespace platform {

using namespace fileapi;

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

}  // namespace platform
