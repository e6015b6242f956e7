/*
 * Wraps host pipes as Windows-style pipe handles. CreateNamedPipePair makes a pipe2 pair, wraps
 * each descriptor in a PipeEnd registered as a handle, and records the read end under its name in
 * a process-wide PipeNames table hooked into the "\\.\pipe\" device namespace. PipeEnd serves
 * blocking reads and writes through Read and Write, and overlapped requests through TryRequest and
 * WaitFd, which report EAGAIN as "not yet" so the caller can poll the descriptor. An end made with
 * FILE_FLAG_OVERLAPPED is non-blocking, and the blocking calls still work on it by polling.
 */
#include "platform/process/Pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/fs/Devices.h"
#include "platform/fs/PathMap.h"
#include "platform/process/PipeEnd.h"

namespace platform::process {

namespace {

// SIGPIPE is ignored once per process, so a write to a pipe whose readers are gone fails with
// EPIPE (turned into ERROR_NO_DATA by pipeError) instead of ending the program.
void ignoreBrokenPipeSignal() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::shared_ptr<PipeEnd> lookupPipe(HANDLE h) {
  auto p = LookupHandleAs<PipeEnd>(h);
  if (!p) SetLastError(ERROR_INVALID_HANDLE);
  return p;
}

// EPIPE means no reader is left; every other errno goes through the shared mapping.
DWORD pipeError(int err) {
  if (err == EPIPE) return ERROR_NO_DATA;
  return ErrnoToWin32(err);
}

// Blocks until the descriptor is ready for the events or reports an error or hang-up; interrupted
// polls are retried.
void waitFd(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// The pipe names of this process, for CreateFileW on "\\.\pipe\<name>".
class PipeNames final : public fs::IDeviceNamespace {
 public:
  // The holder is allocated and never freed, so it outlives static destruction.
  static const std::shared_ptr<PipeNames>& Instance() {
    static auto* names = new std::shared_ptr<PipeNames>(std::make_shared<PipeNames>());
    return *names;
  }

  // Expired entries are dropped on each add. It is a multimap, so a name may be added again while
  // an earlier pair with that name lives.
  void Add(const std::wstring& name, const std::shared_ptr<PipeEnd>& end) {
    std::lock_guard lock(mutex_);
    std::erase_if(ends_, [](const auto& e) { return e.second.expired(); });
    ends_.emplace(fs::FoldCase(name), end);
  }

  // A live entry with the name refuses the open with ERROR_PIPE_BUSY. Names it does not hold fall
  // through to the namespace registered before it, else ERROR_FILE_NOT_FOUND. Matching is
  // case-insensitive through FoldCase.
  std::shared_ptr<IoObject> Open(const fs::DeviceOpenRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      const std::wstring key = fs::FoldCase(request.name);
      for (auto it = ends_.begin(); it != ends_.end();) {
        if (it->second.expired()) {
          it = ends_.erase(it);
          continue;
        }
        if (it->first == key) {
          SetLastError(ERROR_PIPE_BUSY);  // both ends of the pair are taken
          return nullptr;
        }
        ++it;
      }
    }
    if (previous_) return previous_->Open(request);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }

  // RegisterDevices returns the namespace that held the prefix before, kept as the fallback for
  // Open.
  void Register() {
    std::call_once(registered_, [this] { previous_ = fs::RegisterDevices(L"\\\\.\\pipe\\", Instance()); });
  }

 private:
  std::mutex mutex_;
  // Weak, so the table never keeps an end alive: once the read end's last owner goes, its name is
  // free again.
  std::multimap<std::wstring, std::weak_ptr<PipeEnd>> ends_;
  std::once_flag registered_;
  std::shared_ptr<fs::IDeviceNamespace> previous_;
};

}  // namespace

PipeEnd::~PipeEnd() {
  if (fd_ >= 0) ::close(fd_);
}

bool PipeEnd::Inherit() const {
  std::lock_guard lock(mutex_);
  return inherit_;
}

void PipeEnd::SetInherit(bool v) {
  std::lock_guard lock(mutex_);
  inherit_ = v;
}

BOOL PipeEnd::Read(void* buffer, DWORD size, DWORD* bytesRead) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) {
      if (bytesRead) *bytesRead = static_cast<DWORD>(n);
      return TRUE;
    }
    // A read of 0 bytes is end of file, meaning all writers closed, so it gives ERROR_BROKEN_PIPE;
    // only a zero-size request succeeds here.
    if (n == 0) {
      SetLastError(size ? ERROR_BROKEN_PIPE : ERROR_SUCCESS);
      return size ? FALSE : TRUE;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {  // an end opened for overlapped I/O, read without a record
      waitFd(fd_, POLLIN);
      continue;
    }
    SetLastError(pipeError(errno));
    return FALSE;
  }
}

BOOL PipeEnd::Write(const void* buffer, DWORD size, DWORD* bytesWritten) {
  const char* p = static_cast<const char*>(buffer);
  DWORD done = 0;
  // Loops until the whole buffer is written. On failure bytesWritten holds what got through, e.g.
  // 4096 of 10000 bytes and then EPIPE gives 4096 with ERROR_NO_DATA.
  while (done < size) {
    ssize_t n = ::write(fd_, p + done, size - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      waitFd(fd_, POLLOUT);
      continue;
    }
    if (bytesWritten) *bytesWritten = done;
    SetLastError(pipeError(errno));
    return FALSE;
  }
  if (bytesWritten) *bytesWritten = done;
  return TRUE;
}

// False means the request cannot progress now (EAGAIN) and is to be retried once WaitFd's
// descriptor is ready; true means it finished with status. A write keeps op.done across calls, so
// a partial write resumes where it stopped, while a read completes on the first bytes it gets.
bool PipeEnd::TryRequest(IoRequest& op, DWORD& status) {
  if (op.kind == IoRequest::Kind::Write) {
    while (op.done < op.size) {
      ssize_t n = ::write(fd_, op.buffer + op.done, op.size - op.done);
      if (n > 0) {
        op.done += static_cast<DWORD>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return false;
      status = pipeError(errno);
      return true;
    }
    status = ERROR_SUCCESS;
    return true;
  }
  if (op.kind != IoRequest::Kind::Read) return IoObject::TryRequest(op, status);
  for (;;) {
    ssize_t n = ::read(fd_, op.buffer, op.size);
    if (n > 0) {
      op.done = static_cast<DWORD>(n);
      status = ERROR_SUCCESS;
      return true;
    }
    if (n == 0) {
      status = op.size ? ERROR_BROKEN_PIPE : ERROR_SUCCESS;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return false;
    status = pipeError(errno);
    return true;
  }
}

int PipeEnd::WaitFd(const IoRequest& request, short& events) const {
  events = request.kind == IoRequest::Kind::Write ? POLLOUT : POLLIN;
  return fd_;
}

BOOL PipeEnd::Peek(void* buffer, DWORD size, DWORD* bytesRead, DWORD* totalAvailable, DWORD* bytesLeftThisMessage) {
  // Host pipes cannot be read without taking the bytes; only the count is offered.
  if (buffer && size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int available = 0;
  if (::ioctl(fd_, FIONREAD, &available) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // With nothing buffered, a hang-up means every writer is gone, reported as ERROR_BROKEN_PIPE
  // rather than as an empty pipe.
  if (available == 0) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) {
      SetLastError(ERROR_BROKEN_PIPE);
      return FALSE;
    }
  }
  if (bytesRead) *bytesRead = 0;
  if (totalAvailable) *totalAvailable = static_cast<DWORD>(available);
  if (bytesLeftThisMessage) *bytesLeftThisMessage = 0;
  return TRUE;
}

}  // namespace platform::process

namespace platform {

using process::PipeEnd;

BOOL CreateNamedPipePair(const std::wstring& name, DWORD bufferSize, DWORD readEndFlags, DWORD writeEndFlags,
                         HANDLE* readEnd, HANDLE* writeEnd) {
  // Only FILE_FLAG_OVERLAPPED is accepted in either flag set.
  if ((readEndFlags & ~FILE_FLAG_OVERLAPPED) || (writeEndFlags & ~FILE_FLAG_OVERLAPPED) || !readEnd || !writeEnd) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  process::ignoreBrokenPipeSignal();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // A nonzero bufferSize asks the kernel for that pipe capacity, which it rounds up.
  if (bufferSize) ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(bufferSize));
  if (readEndFlags & FILE_FLAG_OVERLAPPED) ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  if (writeEndFlags & FILE_FLAG_OVERLAPPED) ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  auto reader = std::make_shared<PipeEnd>(fds[0], (readEndFlags & FILE_FLAG_OVERLAPPED) != 0, name);
  auto writer = std::make_shared<PipeEnd>(fds[1], (writeEndFlags & FILE_FLAG_OVERLAPPED) != 0, name);
  auto& names = process::PipeNames::Instance();
  names->Register();
  // Only the reader is named. While it lives, Open finds the pair busy.
  names->Add(name, reader);
  *readEnd = RegisterHandle(std::move(reader));
  *writeEnd = RegisterHandle(std::move(writer));
  return TRUE;
}

std::wstring GetPipeName(HANDLE pipeEnd) {
  auto p = process::lookupPipe(pipeEnd);
  return p ? p->Name() : std::wstring();
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
  auto object = LookupHandle(handle);
  if (!object) return FALSE;
  // Inheritance is kept only for pipe ends; any other live handle accepts the call and ignores it.
  if (auto pipe = std::dynamic_pointer_cast<PipeEnd>(object); pipe && (mask & HANDLE_FLAG_INHERIT))
    pipe->SetInherit((flags & HANDLE_FLAG_INHERIT) != 0);
  return TRUE;
}

BOOL GetHandleInformation(HANDLE handle, DWORD* flags) {
  auto object = LookupHandle(handle);
  if (!object || !flags) return FALSE;
  auto pipe = std::dynamic_pointer_cast<PipeEnd>(object);
  *flags = (pipe && pipe->Inherit()) ? HANDLE_FLAG_INHERIT : 0;
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE pipeEnd, void* buffer, DWORD size, DWORD* bytesRead, DWORD* totalAvailable,
                   DWORD* bytesLeftThisMessage) {
  auto object = LookupHandle(pipeEnd);
  // Any object offering IPeekablePipe can be peeked, not only a PipeEnd.
  auto* pipe = dynamic_cast<process::IPeekablePipe*>(object.get());
  if (!pipe) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return pipe->Peek(buffer, size, bytesRead, totalAvailable, bytesLeftThisMessage);
}

}  // namespace platform
