/*
 * Opens files and devices as handles and runs the read, write, seek, size and control calls on any
 * IoObject. CreateFileW walks the path. openWalked then decides, under one process-wide sharing
 * lock, whether the file exists, may be created, and whether its access agrees with every handle
 * already open on the same device and inode. If so, it opens the descriptor and records a share
 * entry before the FileObject is registered. Each FileObject removes its share entry when its last
 * handle closes, and deleteBlocked reads the same table before a delete or rename. Calls with an
 * OVERLAPPED record go either to io::StartRequest or to runRequest, which does the work at once
 * and fills the record as a completed request.
 */
#include "platform/fs/FileApi.h"

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/fs/AsyncIo.h"
#include "platform/fs/Devices.h"
#include "platform/fs/FileApiDetail.h"
#include "platform/fs/IoObject.h"
#include "platform/fs/MountTable.h"
#include "platform/fs/PathMap.h"

// Handles: opening files and devices, the file object, and the calls that act on any I/O
// object (IoObject.h).

namespace platform {

using namespace fileapi;

namespace {

// Set when a seek would land before offset 0.
constexpr DWORD kErrorNegativeSeek = 131;

// A name ending in ".exe" or ".com" (any case): a file Windows would run.
bool isProgramName(const std::string& name) {
  // Anything shorter than four characters cannot hold the extension; "a.EXE" lowers to ".exe" and
  // counts.
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".exe" || ext == ".com";
}

// ---- Sharing between the handles of this process ------------------------------------------

struct ShareEntry {
  // The id tells apart several opens of one file, so Close removes only its own entry; access and
  // share are the values given to CreateFileW.
  std::uint64_t id;
  DWORD access;
  DWORD share;
};
using FileKey = std::pair<dev_t, ino_t>;

// Function-local statics, built on first use. The mutex guards the table, and openWalked holds it
// from its first look at the file until its entry is in, so two opens cannot both pass the check.
std::mutex& shareMutex() {
  static std::mutex m;
  return m;
}
std::map<FileKey, std::vector<ShareEntry>>& shareTable() {
  static std::map<FileKey, std::vector<ShareEntry>> t;
  return t;
}

// The check runs both ways: the new access must be allowed by the other handle's share mode, and
// the other handle's access by the new share mode. With an open for GENERIC_READ sharing only
// FILE_SHARE_READ, a new GENERIC_WRITE open fails the second test.
bool compatible(DWORD access, DWORD share, const ShareEntry& other) {
  if ((access & kReadBits) && !(other.share & FILE_SHARE_READ)) return false;
  if ((access & kWriteBits) && !(other.share & FILE_SHARE_WRITE)) return false;
  if ((access & kDeleteBits) && !(other.share & FILE_SHARE_DELETE)) return false;
  if ((other.access & kReadBits) && !(share & FILE_SHARE_READ)) return false;
  if ((other.access & kWriteBits) && !(share & FILE_SHARE_WRITE)) return false;
  if ((other.access & kDeleteBits) && !(share & FILE_SHARE_DELETE)) return false;
  return true;
}

// Ids start at 1, so no registered entry carries the 0 of an object whose shareId_ was never set.
std::atomic<std::uint64_t> g_nextShareId{1};

// ---- The file object ----------------------------------------------------------------------

BOOL closedHandle() {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

class FileObject final : public IoObject {
 public:
  // Close returns at once once fd_ is -1, so the destructor after OnLastHandleClosed does nothing
  // more.
  ~FileObject() override { Close(); }
  // The descriptor and the share entry go when the last handle closes, even if something still
  // holds the object, so a new open is not refused by a handle that is already closed.
  void OnLastHandleClosed() override {
    IoObject::OnLastHandleClosed();
    Close();
  }
  // Lock order is mutex_, then shareMutex. The share entry leaves before the descriptor closes,
  // and a delete-on-close removes the name from the folder kept at open, not by walking the path
  // again.
  void Close() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    {
      std::lock_guard slock(shareMutex());
      auto it = shareTable().find(key_);
      if (it != shareTable().end()) {
        auto& v = it->second;
        v.erase(std::remove_if(v.begin(), v.end(), [&](const ShareEntry& e) { return e.id == shareId_; }), v.end());
        // An emptied list is erased, so finding a key means at least one handle is open on the
        // file.
        if (v.empty()) shareTable().erase(it);
      }
    }
    ::close(fd_);
    fd_ = -1;
    // Folders need AT_REMOVEDIR, or unlinkat refuses them.
    if (deleteOnClose_ && folder_ && !name_.empty())
      ::unlinkat(folder_.get(), name_.c_str(), isDirectory_ ? AT_REMOVEDIR : 0);
    folder_.reset();
  }

  // Positional objects make runRequest use ReadAt and WriteAt with the record's offset.
  bool Positional() const override { return true; }
  bool Overlapped() const override { return overlapped_; }

  // The offset -1 means the file pointer, which the read then moves.
  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override { return readAt(-1, buffer, toRead, read); }
  BOOL ReadAt(ULONGLONG offset, void* buffer, DWORD toRead, DWORD* read) override {
    return readAt(static_cast<off_t>(offset), buffer, toRead, read);
  }
  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override { return writeAt(-1, buffer, toWrite, written); }
  BOOL WriteAt(ULONGLONG offset, const void* buffer, DWORD toWrite, DWORD* written) override {
    return writeAt(static_cast<off_t>(offset), buffer, toWrite, written);
  }

  BOOL Seek(LONGLONG distance, DWORD moveMethod, LONGLONG* newPosition) override {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return closedHandle();
    off_t base = 0;
    // FILE_BEGIN keeps base 0; FILE_CURRENT takes the descriptor's position; FILE_END takes the
    // current size.
    if (moveMethod == FILE_CURRENT) base = ::lseek(fd_, 0, SEEK_CUR);
    if (moveMethod == FILE_END) {
      struct stat st {};
      ::fstat(fd_, &st);
      base = st.st_size;
    }
    // With size 100, FILE_END and distance -150, the target is -50 and the call fails with the
    // position left alone. Seeking past the end is allowed.
    if (base + distance < 0) {
      SetLastError(kErrorNegativeSeek);
      return FALSE;
    }
    off_t pos = ::lseek(fd_, base + distance, SEEK_SET);
    if (pos < 0) {
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    if (newPosition) *newPosition = pos;
    return TRUE;
  }

  BOOL GetSize(LONGLONG* size) override {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return closedHandle();
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    *size = isDirectory_ ? 0 : st.st_size;
    return TRUE;
  }

  // The file is cut, or extended with zeros, to the current pointer. access_ is only set at open,
  // so it is read before the lock.
  BOOL SetEnd() override {
    if (!(access_ & kWriteBits)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return closedHandle();
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(fd_, pos) != 0) {
      SetLastError(WriteErrnoToWin32(errno));
      return FALSE;
    }
    return TRUE;
  }

  BOOL Flush() override {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return closedHandle();
    if (::fsync(fd_) != 0) {
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    return TRUE;
  }

  int fd_ = -1;
  DWORD access_ = 0;
  bool overlapped_ = false;
  bool isDirectory_ = false;
  bool deleteOnClose_ = false;
  bool largeWritesPastCache_ = false;  // under FUSE: see fs::WriteSome
  bool readsPastCache_ = false;        // FILE_FLAG_NO_BUFFERING: see fs::ReadSome
  // An unbuffered reader of a staged volume's file: the bytes come from the volume (the
  // descriptor still holds the position, the size and the sharing).
  std::unique_ptr<fs::IVolumeFileReader> volumeReader_;
  fs::UniqueFd folder_;  // where the file was opened, for FILE_FLAG_DELETE_ON_CLOSE
  std::string name_;
  // Device and inode taken from the opened descriptor; the same key as this handle's share entry.
  FileKey key_{};
  std::uint64_t shareId_ = 0;
  // Serializes every operation on the descriptor, the file pointer included.
  std::mutex mutex_;

 private:
  // At the file pointer when `offset` is negative.
  BOOL readAt(off_t offset, void* buffer, DWORD toRead, DWORD* read) {
    // Folders are never read, even with read access.
    if (!(access_ & kReadBits) || isDirectory_) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return closedHandle();
    if (volumeReader_) return readFromVolume(offset, buffer, toRead, read);
    DWORD done = 0;
    auto* out = static_cast<char*>(buffer);
    // Reads until the request is full or the end of the file. With an offset, each pass reads at
    // offset plus what is done; with -1 the descriptor's own position advances. A failure part-way
    // still reports the bytes already read.
    while (done < toRead) {
      const ssize_t n = fs::ReadSome(fd_, out + done, toRead - done,
                                     offset < 0 ? -1 : offset + static_cast<off_t>(done), readsPastCache_);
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

  // readAt's part for a staged volume's file (mutex_ held).
  BOOL readFromVolume(off_t offset, void* buffer, DWORD toRead, DWORD* read) {
    // The reader has no position of its own: the descriptor's pointer gives the start and is moved
    // past what was read, so position 4096 plus 512 bytes leaves 4608. A failure reports 0 bytes.
    const off_t at = offset < 0 ? ::lseek(fd_, 0, SEEK_CUR) : offset;
    DWORD done = 0;
    const DWORD error = at < 0 ? ERROR_INVALID_PARAMETER
                               : volumeReader_->ReadAt(static_cast<ULONGLONG>(at), buffer, toRead, &done);
    if (read) *read = error ? 0 : done;
    if (error) {
      SetLastError(error);
      return FALSE;
    }
    if (offset < 0) ::lseek(fd_, at + static_cast<off_t>(done), SEEK_SET);
    return TRUE;
  }

  BOOL writeAt(off_t offset, const void* buffer, DWORD toWrite, DWORD* written) {
    if (!(access_ & kWriteBits)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return closedHandle();
    DWORD done = 0;
    const auto* in = static_cast<const char*>(buffer);
    // Writes go on until every byte is out; a failure part-way reports the bytes already written.
    while (done < toWrite) {
      const off_t at = offset < 0 ? -1 : offset + static_cast<off_t>(done);
      const ssize_t n = fs::WriteSome(fd_, in + done, toWrite - done, at, largeWritesPastCache_);
      if (n < 0) {
        if (errno == EINTR) continue;
        SetLastError(WriteErrnoToWin32(errno));
        if (written) *written = done;
        return FALSE;
      }
      done += static_cast<DWORD>(n);
    }
    if (written) *written = done;
    return TRUE;
  }
};

// ---- Dispatch -----------------------------------------------------------------------------

std::shared_ptr<IoObject> ioObjectOf(HANDLE h) {
  // Unknown handles and handles of other object types both fail with ERROR_INVALID_HANDLE.
  auto object = LookupHandleAs<IoObject>(h);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// OffsetHigh 1 with Offset 0x10 gives 0x100000010.
ULONGLONG offsetOf(const OVERLAPPED* o) { return (static_cast<ULONGLONG>(o->OffsetHigh) << 32) | o->Offset; }

// A request with an OVERLAPPED record: started as overlapped I/O on an object opened for it,
// done at once otherwise (at the record's offset, moving the position past it, as a handle
// opened for synchronous I/O does); the record tells the outcome either way.
BOOL runRequest(const std::shared_ptr<IoObject>& object, IoRequest request, OVERLAPPED* overlapped, DWORD* count) {
  // While the request is pending the count is left alone; otherwise it is taken from the record.
  // The error is saved and set again so reading the record cannot change it.
  if (object->Overlapped()) {
    const BOOL ok = io::StartRequest(object, request, overlapped, nullptr);
    const DWORD error = GetLastError();
    if (count && error != ERROR_IO_PENDING) *count = static_cast<DWORD>(overlapped->InternalHigh);
    SetLastError(error);
    return ok;
  }
  DWORD n = 0;
  BOOL ok = FALSE;
  const bool positional = object->Positional();
  switch (request.kind) {
    case IoRequest::Kind::Read:
      ok = positional ? object->ReadAt(request.offset, request.buffer, request.size, &n)
                      : object->Read(request.buffer, request.size, &n);
      break;
    case IoRequest::Kind::Write:
      ok = positional ? object->WriteAt(request.offset, request.buffer, request.size, &n)
                      : object->Write(request.buffer, request.size, &n);
      break;
    case IoRequest::Kind::Control:
      ok = object->Control(request.code, request.input, request.inputSize, request.buffer, request.size, &n);
      break;
    case IoRequest::Kind::Other:
      SetLastError(ERROR_INVALID_FUNCTION);
      break;
  }
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  // Like a synchronous handle, the pointer moves to the record's offset plus the bytes moved;
  // control requests leave it alone.
  if (ok && positional && request.kind != IoRequest::Kind::Control)
    object->Seek(static_cast<LONGLONG>(request.offset + n), FILE_BEGIN, nullptr);
  // The record is filled as a finished request and its event is set, so code waiting on either
  // sees the completion.
  overlapped->Internal = io::StatusOf(error);
  overlapped->InternalHigh = n;
  if (overlapped->hEvent) SetEvent(overlapped->hEvent);
  if (count) *count = n;
  SetLastError(error);
  return ok;
}

HANDLE openDevice(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  fs::DeviceOpenRequest request;
  request.name = name;
  request.access = access;
  request.share = share;
  request.disposition = disposition;
  request.flags = flags;
  auto object = fs::OpenDevice(request);
  // A null object means the device open failed, and no handle is made.
  if (!object) return INVALID_HANDLE_VALUE;
  HANDLE h = RegisterHandle(std::move(object));
  SetLastError(ERROR_SUCCESS);
  return h;
}

}  // namespace

namespace fileapi {

// Only handles of this process count. A file whose status fails is not blocked, and the delete or
// rename then reports its own error. One open handle without FILE_SHARE_DELETE is enough to block.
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

}  // namespace fileapi

// ---- Handles ------------------------------------------------------------------------------

namespace {

// CreateFileW once its path is walked: `at` names the file (its last component not followed).
HANDLE openWalked(fs::Resolved& at, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                  DWORD flagsAndAttributes) {
  // Valid dispositions are the range CREATE_NEW through TRUNCATE_EXISTING.
  if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool wantRead = desiredAccess & kReadBits;
  const bool wantWrite = desiredAccess & kWriteBits;
  // Truncating needs write access.
  if (creationDisposition == TRUNCATE_EXISTING && !wantWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  // The open(2) flags for the file as it stands: a folder, a file, or a new file (created
  // exclusively: a file made since anyone looked fails the create).
  auto openFlags = [&](bool exists, bool folder) {
    // An existing folder is always opened read-only as a directory, whatever access was asked.
    int flags = O_CLOEXEC;
    if (exists && folder)
      flags |= O_RDONLY | O_DIRECTORY;
    else if (wantRead && wantWrite)
      flags |= O_RDWR;
    else if (wantWrite)
      flags |= O_WRONLY;
    else
      flags |= O_RDONLY;
    // Append-only access, such as FILE_APPEND_DATA alone, opens O_WRONLY with O_APPEND, so every
    // write goes to the end.
    if (wantWrite && !(desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA))) flags |= O_APPEND;
    // New files are created with O_EXCL, so a file made by someone else since the look fails the
    // open.
    if (!exists) flags |= O_CREAT | O_EXCL;
    return flags;
  };
  // A file created without write access still has to be created; open it read-only then.
  mode_t newMode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  // Windows runs a file by its extension: a new program file is made executable (less umask).
  if (isProgramName(at.name)) newMode |= 0111;

  // Held until the share entry is in the table; it is released before the handle is registered.
  std::unique_lock slock(shareMutex());
  struct stat st {};
  int fd = -1;
  bool exists = false;
  // CreateFileW asks for an unlooked last name only when the disposition may create.
  if (at.unlooked && creationDisposition != OPEN_EXISTING && creationDisposition != TRUNCATE_EXISTING) {
    // The walk left the name to the create: made here when it is new (one request to a FUSE
    // server, where a look first would be two), looked at only when it was there.
    fd = fs::OpenResolved(at, openFlags(false, false), newMode);
    if (fd < 0 && errno != EEXIST) {
      SetLastError(openError(errno));
      return INVALID_HANDLE_VALUE;
    }
    // EEXIST here means the file is there: CREATE_NEW fails, and the other dispositions look at it
    // and carry on below.
    if (fd < 0) {
      if (creationDisposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      exists = statAt(at, st);
      if (!exists) {
        SetLastError(openError(errno));
        return INVALID_HANDLE_VALUE;
      }
    }
  } else {
    // A path the walk found missing a moment ago is not looked up again (on a FUSE volume each
    // look is a request to its server); a file made in between fails the exclusive create below.
    if (at.missing) errno = ENOENT;
    // errno is ENOENT when the file is missing, so only a real lookup failure is reported.
    exists = !at.missing && statAt(at, st);
    if (!exists && errno != ENOENT) {
      SetLastError(openError(errno));
      return INVALID_HANDLE_VALUE;
    }
  }
  // The checks run in this order: existing file against CREATE_NEW, a folder without
  // FILE_FLAG_BACKUP_SEMANTICS, write to a folder, write to a file without the owner write bit,
  // then sharing.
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
    // Compared against every handle open on the same device and inode.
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

  // Opens unless the create above already did: an existing file as it stands, a missing one as an
  // exclusive create.
  if (fd < 0) fd = fs::OpenResolved(at, openFlags(exists, S_ISDIR(st.st_mode)), newMode);
  // The file appeared after the look: reported as existing, as CREATE_NEW would see it.
  if (fd < 0 && !exists && errno == EEXIST) {
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  if (fd < 0) {
    SetLastError(openError(errno));
    return INVALID_HANDLE_VALUE;
  }
  // Only an existing file is truncated; a new one is already empty.
  if (exists && (creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING) &&
      ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    SetLastErrorFromErrno(e);
    return INVALID_HANDLE_VALUE;
  }
  // The key and the folder flag come from what was actually opened, which may differ from the
  // earlier look.
  struct stat now {};
  ::fstat(fd, &now);
  auto obj = std::make_shared<FileObject>();
  obj->fd_ = fd;
  obj->access_ = desiredAccess;
  obj->overlapped_ = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
  obj->isDirectory_ = S_ISDIR(now.st_mode);
  // Large writes bypass the cache only for files opened for writing on FUSE.
  obj->largeWritesPastCache_ = (desiredAccess & kWriteBits) && !obj->isDirectory_ && fs::OnFuse(fd);
  obj->readsPastCache_ = (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) != 0 && !obj->isDirectory_;
  obj->deleteOnClose_ = flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
  if (obj->deleteOnClose_) {
    // The folder descriptor is taken out of `at`, which the caller must not use for it afterwards.
    obj->folder_ = std::move(at.folder);
    obj->name_ = at.name;
  }
  obj->key_ = {now.st_dev, now.st_ino};
  obj->shareId_ = g_nextShareId++;
  // The entry is added while the lock is still held, so the check above and the registration are
  // one step for other opens.
  shareTable()[obj->key_].push_back({obj->shareId_, desiredAccess, shareMode});
  slock.unlock();
  HANDLE h = RegisterHandle(obj);
  // An unbuffered reader of a staged volume's file reads the volume (the staged changes go in
  // first); outside the sharing lock, as that may take a while.
  if (obj->readsPastCache_ && wantRead && !wantWrite && S_ISREG(now.st_mode) && fs::OnStagedVolume(at.host)) {
    DWORD error = ERROR_NOT_READY;
    const auto open = fs::CurrentStagedVolumeFiles().openOnVolume;
    auto reader = open ? open(at.host, &error) : nullptr;
    if (!reader) {
      CloseHandle(h);
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    obj->volumeReader_ = std::move(reader);
  }
  // CREATE_ALWAYS and OPEN_ALWAYS on a file that was there succeed with ERROR_ALREADY_EXISTS;
  // every other success clears the error.
  const bool existed = exists && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// The open of a walk that followed no link in its last name adds O_NOFOLLOW: a link there (or
// one put in the file's place after the walk) ends it with ELOOP, told as
// ERROR_STOPPED_ON_SYMLINK.
HANDLE stoppedOnLink(HANDLE h, const fs::Resolved& at) {
  // Only an access-denied failure is looked at again; it becomes ERROR_STOPPED_ON_SYMLINK when the
  // entry is now a link.
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    struct stat st {};
    if (statAt(at, st) && S_ISLNK(st.st_mode)) SetLastError(ERROR_STOPPED_ON_SYMLINK);
  }
  return h;
}

}  // namespace

HANDLE CreateFileW(const wchar_t* path, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES*,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (path) {
    // Device names skip the path walk altogether.
    const std::wstring device = fs::DeviceNameOf(path);
    if (!device.empty()) return openDevice(device, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
  }
  Target t;
  const bool mayCreate = creationDisposition == CREATE_NEW || creationDisposition == CREATE_ALWAYS ||
                         creationDisposition == OPEN_ALWAYS;
  const bool linkItself = flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT;
  // FILE_FLAG_OPEN_REPARSE_POINT stops the walk from following the last name; a disposition that
  // may create leaves that name unlooked for openWalked.
  const unsigned walk = (linkItself ? 0 : fs::kFollowLast) | (mayCreate ? fs::kLastUnlooked : 0);
  if (!walkTo(path, walk, t)) return INVALID_HANDLE_VALUE;
  const HANDLE h = openWalked(t.at, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
  return linkItself ? stoppedOnLink(h, t.at) : h;
}

HANDLE CreateFileInTreeW(const wchar_t* tree, const wchar_t* relative, DWORD desiredAccess, DWORD shareMode,
                         DWORD creationDisposition, DWORD flagsAndAttributes) {
  fs::Resolved at;
  // Flags 0: the last name is never followed here, so every failure goes through stoppedOnLink.
  if (!walkInTree(tree, relative, 0, at)) return INVALID_HANDLE_VALUE;
  return stoppedOnLink(openWalked(at, desiredAccess, shareMode, creationDisposition, flagsAndAttributes), at);
}


BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
  // The count is zeroed first, so every failure leaves 0.
  if (read) *read = 0;
  auto object = ioObjectOf(file);
  if (!object) return FALSE;
  if (!buffer && toRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Without a record the read is plain, at the file pointer.
  if (!overlapped) return object->Read(buffer, toRead, read);
  IoRequest r;
  r.kind = IoRequest::Kind::Read;
  r.buffer = static_cast<char*>(buffer);
  r.size = toRead;
  r.offset = offsetOf(overlapped);
  return runRequest(object, r, overlapped, read);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) {
  if (written) *written = 0;
  auto object = ioObjectOf(file);
  if (!object) return FALSE;
  if (!buffer && toWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!overlapped) return object->Write(buffer, toWrite, written);
  IoRequest r;
  r.kind = IoRequest::Kind::Write;
  r.buffer = static_cast<char*>(const_cast<void*>(buffer));
  r.size = toWrite;
  r.offset = offsetOf(overlapped);
  return runRequest(object, r, overlapped, written);
}

namespace {
BOOL startWithRoutine(HANDLE file, IoRequest::Kind kind, void* buffer, DWORD size, OVERLAPPED* overlapped,
                      LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  auto object = ioObjectOf(file);
  if (!object) return FALSE;
  // The Ex calls need an object opened for overlapped I/O and a record.
  if (!object->Overlapped() || !overlapped || (!buffer && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  IoRequest r;
  r.kind = kind;
  r.buffer = static_cast<char*>(buffer);
  r.size = size;
  r.offset = offsetOf(overlapped);
  return io::StartRequest(object, r, overlapped, routine);
}
}  // namespace

BOOL ReadFileEx(HANDLE file, void* buffer, DWORD toRead, OVERLAPPED* overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  return startWithRoutine(file, IoRequest::Kind::Read, buffer, toRead, overlapped, routine);
}

BOOL WriteFileEx(HANDLE file, const void* buffer, DWORD toWrite, OVERLAPPED* overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  return startWithRoutine(file, IoRequest::Kind::Write, const_cast<void*>(buffer), toWrite, overlapped, routine);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, OVERLAPPED* overlapped) {
  if (returned) *returned = 0;
  auto object = ioObjectOf(device);
  if (!object) return FALSE;
  if ((!in && inSize) || (!out && outSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Without a record the control runs at once and returns its own result.
  if (!overlapped) return object->Control(code, in, inSize, out, outSize, returned);
  IoRequest r;
  r.kind = IoRequest::Kind::Control;
  r.code = code;
  r.input = in;
  r.inputSize = inSize;
  r.buffer = static_cast<char*>(out);
  r.size = outSize;
  return runRequest(object, r, overlapped, returned);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
  auto object = ioObjectOf(file);
  if (!object) return FALSE;
  // Any other move method is refused before the object sees it.
  if (moveMethod != FILE_BEGIN && moveMethod != FILE_CURRENT && moveMethod != FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONGLONG pos = 0;
  if (!object->Seek(distance.QuadPart, moveMethod, &pos)) return FALSE;
  if (newPosition) newPosition->QuadPart = pos;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  LARGE_INTEGER d;
  // The low part is taken unsigned, so its sign does not spread into the high part: high 1 with
  // low -1 gives 0x1FFFFFFFF. Without a high part the distance is sign-extended.
  d.QuadPart = distanceHigh ? (static_cast<LONGLONG>(*distanceHigh) << 32) | static_cast<DWORD>(distance)
                            : static_cast<LONGLONG>(distance);
  LARGE_INTEGER pos;
  if (!SetFilePointerEx(file, d, &pos, moveMethod)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = pos.u.HighPart;
  // A low part can equal INVALID_SET_FILE_POINTER on success, so the error is cleared for callers
  // who check it.
  SetLastError(ERROR_SUCCESS);
  return pos.u.LowPart;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto object = ioObjectOf(file);
  if (!object) return FALSE;
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONGLONG s = 0;
  if (!object->GetSize(&s)) return FALSE;
  size->QuadPart = s;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s)) return INVALID_FILE_SIZE;
  if (high) *high = static_cast<DWORD>(s.u.HighPart);
  // A low part can equal INVALID_FILE_SIZE, so success clears the error for callers who check it.
  SetLastError(ERROR_SUCCESS);
  return s.u.LowPart;
}

BOOL SetEndOfFile(HANDLE file) {
  auto object = ioObjectOf(file);
  // The object does its own access and closed-handle checks.
  return object ? object->SetEnd() : FALSE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto object = ioObjectOf(file);
  return object ? object->Flush() : FALSE;
}

}  // namespace platform
