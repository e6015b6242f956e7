#include "platform/fs/FileApi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/fs/FileApiDetail.h"
#include "platform/fs/MountTable.h"
#include "platform/fs/PathMap.h"
#include "platform/fs/Volume.h"

namespace platform {

using namespace fileapi;

// ---- Copy and move ------------------------------------------------------------------------

namespace {

// Copies an open file into a new or emptied file at a walked place. A copy that fails under way
// leaves no partial target behind (as on Windows).
bool copyInto(int from, const fs::Resolved& to, bool mustBeNew) {
  const int out = fs::OpenResolved(to, O_WRONLY | O_CREAT | O_TRUNC | (mustBeNew ? O_EXCL : 0), 0600);
  if (out < 0) {
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : openError(errno));
    return false;
  }
  const int e = fs::CopyOpenFile(from, out);
  ::close(out);
  if (e) {
    ::unlinkat(to.folder.get(), to.name.c_str(), 0);
    SetLastError(WriteErrnoToWin32(e));
    return false;
  }
  return true;
}

// The checks CopyFileW and CopyFileExW share: the source opened, the target walked and allowed.
struct CopyEnds {
  Target from, to;
  fs::UniqueFd in;
  struct stat source {};
  ULONGLONG oldTargetSize = 0;
};

bool prepareCopy(const wchar_t* existing, const wchar_t* newName, BOOL failIfExists, CopyEnds& ends) {
  if (!walkTo(existing, fs::kFollowLast, ends.from) || !walkTo(newName, fs::kFollowLast, ends.to)) return false;
  ends.in = fs::UniqueFd(fs::OpenResolved(ends.from.at, O_RDONLY));
  if (!ends.in) {
    SetLastError(openError(errno));
    return false;
  }
  if (::fstat(ends.in.get(), &ends.source) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (S_ISDIR(ends.source.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  struct stat dst {};
  // A target the walk found missing is not looked up again (a request to a FUSE server each).
  if (!ends.to.at.missing && statAt(ends.to.at, dst)) {
    if (failIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
    if (S_ISDIR(dst.st_mode) || !(dst.st_mode & S_IWUSR)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (dst.st_dev == ends.source.st_dev && dst.st_ino == ends.source.st_ino) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return false;
    }
    if (S_ISREG(dst.st_mode)) ends.oldTargetSize = static_cast<ULONGLONG>(dst.st_size);
  }
  return true;
}

// The folder part of a Windows path ("E:\a\b.iso" -> "E:\a\"), for the free-space question.
std::wstring folderOf(const wchar_t* path) {
  const std::wstring text(path);
  const std::size_t cut = text.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : text.substr(0, cut + 1);
}

LARGE_INTEGER large(ULONGLONG value) {
  LARGE_INTEGER v{};
  v.QuadPart = static_cast<LONGLONG>(value);
  return v;
}

}  // namespace

BOOL CopyFileW(const wchar_t* existing, const wchar_t* newName, BOOL failIfExists) {
  CopyEnds ends;
  if (!prepareCopy(existing, newName, failIfExists, ends)) return FALSE;
  return copyInto(ends.in.get(), ends.to.at, false);
}

BOOL CopyFileExW(const wchar_t* existing, const wchar_t* newName, LPPROGRESS_ROUTINE progress, void* data,
                 BOOL* cancel, DWORD flags) {
  if (!existing || !newName ||
      (flags & ~(COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_RESTARTABLE | COPY_FILE_NO_BUFFERING)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CopyEnds ends;
  if (!prepareCopy(existing, newName, (flags & COPY_FILE_FAIL_IF_EXISTS) ? TRUE : FALSE, ends)) return FALSE;
  const ULONGLONG total = static_cast<ULONGLONG>(ends.source.st_size);
  // Windows sets the target's size before it copies: a volume without room fails at once.
  ULARGE_INTEGER free{};
  const std::wstring folder = folderOf(newName);
  if (!folder.empty() && GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr) &&
      free.QuadPart + ends.oldTargetSize < total) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  const fs::Resolved& to = ends.to.at;
  fs::UniqueFd out(fs::OpenResolved(to, O_WRONLY | O_CREAT | O_TRUNC, 0600));
  if (!out) {
    SetLastError(openError(errno));
    return FALSE;
  }
  // Unbuffered: the flush of the chunk written last, running while the next one is read and
  // written; 0 or the flush's errno.
  std::future<int> flushing;
  ULONGLONG written = 0;  // bytes written so far
  ULONGLONG done = 0;     // bytes the routine has heard of (unbuffered: on the volume)
  // Every way out but success and PROGRESS_STOP leaves no partial target behind; the target
  // PROGRESS_STOP keeps holds what the routine heard of.
  const auto fail = [&](DWORD error, bool keep) {
    if (flushing.valid()) flushing.wait();
    if (keep && written > done) (void)::ftruncate(out.get(), static_cast<off_t>(done));
    out.reset();
    if (!keep) ::unlinkat(to.folder.get(), to.name.c_str(), 0);
    SetLastError(error);
    return FALSE;
  };
  bool quiet = progress == nullptr;
  // The routine's answer; nullopt to go on.
  const auto report = [&](DWORD reason) -> std::optional<BOOL> {
    if (!quiet) {
      const DWORD answer = progress(large(total), large(done), large(total), large(done), 1, reason, nullptr,
                                    nullptr, data);
      if (answer == PROGRESS_CANCEL) return fail(ERROR_REQUEST_ABORTED, false);
      if (answer == PROGRESS_STOP) return fail(ERROR_REQUEST_ABORTED, true);
      if (answer == PROGRESS_QUIET) quiet = true;
    }
    if (cancel && *cancel) return fail(ERROR_REQUEST_ABORTED, false);
    return std::nullopt;
  };
  if (auto stop = report(CALLBACK_STREAM_SWITCH)) return *stop;
  const bool unbuffered = (flags & COPY_FILE_NO_BUFFERING) != 0;
  // A staged volume (its files reach it when it is flushed, and a file only whole) takes the copy
  // at the end: until then each chunk is reported with nothing done (the routine can still stop
  // the copy), and the bytes count once they are on the volume.
  const bool staged = unbuffered && fs::OnStagedVolume(to.host);
  std::vector<char> chunk(unbuffered ? kCopyFileExUnbufferedChunk : kCopyFileExChunk);
  const bool pastCache = fs::OnFuse(out.get());
  for (;;) {
    // A whole chunk (or the rest of the file) before it is written.
    std::size_t got = 0;
    while (got < chunk.size()) {
      const ssize_t r = ::read(ends.in.get(), chunk.data() + got, chunk.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(ErrnoToWin32(errno), false);
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (const int e = fs::WriteAll(out.get(), chunk.data(), got, pastCache))
      return fail(WriteErrnoToWin32(e), false);
    written += got;
    if (staged) {
      if (got == 0) break;
      if (auto stop = report(CALLBACK_CHUNK_FINISHED)) return *stop;
      continue;
    }
    if (unbuffered && flushing.valid()) {
      // The chunk before (everything but the one just written) is on the volume once its flush
      // has ended, and leaves no copy in the cache.
      if (const int e = flushing.get())
        return fail(e == ENOSPC ? ERROR_DISK_FULL : WriteErrnoToWin32(e), false);
      const ULONGLONG flushed = written - got;
      ::posix_fadvise(out.get(), static_cast<off_t>(done), static_cast<off_t>(flushed - done),
                      POSIX_FADV_DONTNEED);
      done = flushed;
      if (auto stop = report(CALLBACK_CHUNK_FINISHED)) return *stop;
    }
    if (got == 0) break;
    if (unbuffered) {
      // This chunk goes to the volume while the next is read and written (a flush of the whole
      // file: it takes this chunk and any before it).
      const auto flush = [fd = out.get()] { return ::fdatasync(fd) == 0 ? 0 : errno; };
      try {
        flushing = std::async(std::launch::async, flush);
      } catch (const std::system_error&) {  // no thread to spare: the flush runs here
        std::promise<int> now;
        now.set_value(flush());
        flushing = now.get_future();
      }
    } else {
      done = written;
      if (auto stop = report(CALLBACK_CHUNK_FINISHED)) return *stop;
    }
  }
  if (::fsync(out.get()) != 0 && (errno == ENOSPC || errno == EIO))
    return fail(errno == ENOSPC ? ERROR_DISK_FULL : ErrnoToWin32(errno), false);
  if (const int e = fs::CopyModeAndTimes(out.get(), ends.source)) return fail(ErrnoToWin32(e), false);
  if (staged) {
    const auto writeThrough = fs::CurrentStagedVolumeFiles().writeThrough;
    if (const DWORD e = writeThrough ? writeThrough(to.host) : ERROR_SUCCESS) return fail(e, false);
    done = written;
    if (auto stop = report(CALLBACK_CHUNK_FINISHED)) return *stop;
  }
  return TRUE;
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
