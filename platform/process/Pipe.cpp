#include "platform/process/Pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <functional>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/process/PipeEnd.h"

namespace platform::process {

// One overlapped operation in flight, owned by the thread that started it.
struct PendingIo {
  std::shared_ptr<PipeEnd> pipe;
  bool write = false;
  char* buffer = nullptr;
  DWORD size = 0;
  DWORD done = 0;
  OVERLAPPED* overlapped = nullptr;
  LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
  bool cancelled = false;  // under the owning ThreadIo's mutex
};

// The asynchronous-call state of one thread: its queued procedures and its operations in flight.
class ThreadIo final : public KernelObject {
 public:
  ThreadIo() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ThreadIo() override {
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }
  void Wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
  }
  void DrainWake() {
    std::uint64_t v;
    while (::read(wakeFd_, &v, sizeof v) > 0) {
    }
  }

  std::mutex mutex;
  std::deque<std::function<void()>> procedures;
  std::vector<std::shared_ptr<PendingIo>> pending;
  bool alive = true;
  int WakeFd() const { return wakeFd_; }

 private:
  int wakeFd_;
};

namespace {

struct ThreadSlot {
  std::shared_ptr<ThreadIo> io;
  ~ThreadSlot() {
    if (!io) return;
    std::vector<std::shared_ptr<PendingIo>> dropped;
    std::deque<std::function<void()>> procs;
    {
      std::lock_guard lock(io->mutex);
      io->alive = false;
      dropped.swap(io->pending);
      procs.swap(io->procedures);
    }
    for (auto& op : dropped) op->pipe->RemoveOperation(op.get());
  }
};

std::shared_ptr<ThreadIo> currentThreadIo() {
  thread_local ThreadSlot slot;
  if (!slot.io) slot.io = std::make_shared<ThreadIo>();
  return slot.io;
}

void ignoreBrokenPipeSignal() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::shared_ptr<PipeEnd> lookupPipe(HANDLE h) {
  auto p = LookupHandleAs<PipeEnd>(h);
  if (!p) SetLastError(ERROR_INVALID_HANDLE);
  return p;
}

DWORD pipeError(int err) {
  if (err == EPIPE) return ERROR_NO_DATA;
  return ErrnoToWin32(err);
}

void waitFd(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// Tries the transfer of an operation once; true when it has finished (status and count set).
bool attempt(PendingIo& op, DWORD& status) {
  if (op.write) {
    while (op.done < op.size) {
      ssize_t n = ::write(op.pipe->Fd(), op.buffer + op.done, op.size - op.done);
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
  for (;;) {
    ssize_t n = ::read(op.pipe->Fd(), op.buffer, op.size);
    if (n > 0) {
      op.done = static_cast<DWORD>(n);
      status = ERROR_SUCCESS;
      return true;
    }
    if (n == 0) {
      status = ERROR_BROKEN_PIPE;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return false;
    status = pipeError(errno);
    return true;
  }
}

std::function<void()> completion(const std::shared_ptr<PendingIo>& op, DWORD status) {
  DWORD bytes = op->done;
  if (op->overlapped) {
    op->overlapped->Internal = status;
    op->overlapped->InternalHigh = bytes;
  }
  return [routine = op->routine, status, bytes, ov = op->overlapped] {
    if (routine) routine(status, bytes, ov);
  };
}

BOOL startOperation(HANDLE h, bool write, void* buffer, DWORD size, OVERLAPPED* ov,
                    LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  auto pipe = lookupPipe(h);
  if (!pipe) return FALSE;
  if (!pipe->Overlapped() || !ov || (!buffer && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto op = std::make_shared<PendingIo>();
  op->pipe = pipe;
  op->write = write;
  op->buffer = static_cast<char*>(buffer);
  op->size = size;
  op->overlapped = ov;
  op->routine = routine;
  auto io = currentThreadIo();
  {
    std::lock_guard lock(io->mutex);
    io->pending.push_back(op);
  }
  pipe->AddOperation(io, op);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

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

void PipeEnd::AddOperation(const std::shared_ptr<ThreadIo>& thread, const std::shared_ptr<PendingIo>& op) {
  std::lock_guard lock(mutex_);
  operations_.emplace_back(thread, op);
}

void PipeEnd::RemoveOperation(const PendingIo* op) {
  std::lock_guard lock(mutex_);
  operations_.erase(std::remove_if(operations_.begin(), operations_.end(),
                                   [op](const auto& e) {
                                     auto p = e.second.lock();
                                     return !p || p.get() == op;
                                   }),
                    operations_.end());
}

void PipeEnd::OnLastHandleClosed() {
  std::vector<std::pair<std::weak_ptr<ThreadIo>, std::weak_ptr<PendingIo>>> ops;
  {
    std::lock_guard lock(mutex_);
    ops.swap(operations_);
  }
  for (auto& [weakThread, weakOp] : ops) {
    auto thread = weakThread.lock();
    auto op = weakOp.lock();
    if (!thread || !op) continue;
    {
      std::lock_guard lock(thread->mutex);
      op->cancelled = true;
    }
    thread->Wake();
  }
}

}  // namespace platform::process

namespace platform {

using process::PendingIo;
using process::PipeEnd;
using process::ThreadIo;

BOOL CreateNamedPipePair(const std::wstring& name, DWORD bufferSize, DWORD readEndFlags, DWORD writeEndFlags,
                         HANDLE* readEnd, HANDLE* writeEnd) {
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
  if (bufferSize) ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(bufferSize));
  if (readEndFlags & FILE_FLAG_OVERLAPPED) ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  if (writeEndFlags & FILE_FLAG_OVERLAPPED) ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  *readEnd = RegisterHandle(std::make_shared<PipeEnd>(fds[0], (readEndFlags & FILE_FLAG_OVERLAPPED) != 0, name));
  *writeEnd = RegisterHandle(std::make_shared<PipeEnd>(fds[1], (writeEndFlags & FILE_FLAG_OVERLAPPED) != 0, name));
  return TRUE;
}

std::wstring GetPipeName(HANDLE pipeEnd) {
  auto p = process::lookupPipe(pipeEnd);
  return p ? p->Name() : std::wstring();
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
  auto object = LookupHandle(handle);
  if (!object) return FALSE;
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

BOOL ReadPipe(HANDLE pipeEnd, void* buffer, DWORD size, DWORD* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  auto pipe = process::lookupPipe(pipeEnd);
  if (!pipe) return FALSE;
  if (!buffer && size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (;;) {
    ssize_t n = ::read(pipe->Fd(), buffer, size);
    if (n > 0) {
      if (bytesRead) *bytesRead = static_cast<DWORD>(n);
      return TRUE;
    }
    if (n == 0) {
      SetLastError(size ? ERROR_BROKEN_PIPE : ERROR_SUCCESS);
      return size ? FALSE : TRUE;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      process::waitFd(pipe->Fd(), POLLIN);
      continue;
    }
    SetLastError(process::pipeError(errno));
    return FALSE;
  }
}

BOOL WritePipe(HANDLE pipeEnd, const void* buffer, DWORD size, DWORD* bytesWritten) {
  if (bytesWritten) *bytesWritten = 0;
  auto pipe = process::lookupPipe(pipeEnd);
  if (!pipe) return FALSE;
  const char* p = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < size) {
    ssize_t n = ::write(pipe->Fd(), p + done, size - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      process::waitFd(pipe->Fd(), POLLOUT);
      continue;
    }
    if (bytesWritten) *bytesWritten = done;
    SetLastError(process::pipeError(errno));
    return FALSE;
  }
  if (bytesWritten) *bytesWritten = done;
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE pipeEnd, void* buffer, DWORD size, DWORD* bytesRead, DWORD* totalAvailable,
                   DWORD* bytesLeftThisMessage) {
  auto pipe = process::lookupPipe(pipeEnd);
  if (!pipe) return FALSE;
  // Host pipes cannot be read without taking the bytes; only the count is offered.
  if (buffer && size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int available = 0;
  if (::ioctl(pipe->Fd(), FIONREAD, &available) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (available == 0) {
    pollfd p{pipe->Fd(), POLLIN, 0};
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

BOOL ReadFileEx(HANDLE pipeEnd, void* buffer, DWORD size, OVERLAPPED* overlapped,
                LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  return process::startOperation(pipeEnd, false, buffer, size, overlapped, routine);
}

BOOL WriteFileEx(HANDLE pipeEnd, const void* buffer, DWORD size, OVERLAPPED* overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  return process::startOperation(pipeEnd, true, const_cast<void*>(buffer), size, overlapped, routine);
}

HANDLE OpenCurrentThread() { return RegisterHandle(process::currentThreadIo()); }

DWORD QueueUserAPC(PAPCFUNC procedure, HANDLE thread, ULONG_PTR data) {
  auto io = LookupHandleAs<ThreadIo>(thread);
  if (!io || !procedure) {
    SetLastError(io ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  {
    std::lock_guard lock(io->mutex);
    if (!io->alive) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    io->procedures.emplace_back([procedure, data] { procedure(data); });
  }
  io->Wake();
  return 1;
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  if (!alertable) {
    if (milliseconds == INFINITE) {
      for (;;) Clock().SleepMs(24ull * 3600 * 1000);
    }
    Clock().SleepMs(milliseconds);
    return 0;
  }
  auto io = process::currentThreadIo();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    std::vector<std::function<void()>> ready;
    std::vector<std::shared_ptr<PendingIo>> finished;
    std::vector<std::shared_ptr<PendingIo>> polled;
    std::vector<pollfd> fds;
    {
      std::lock_guard lock(io->mutex);
      for (auto it = io->pending.begin(); it != io->pending.end();) {
        if ((*it)->cancelled) {
          ready.push_back(process::completion(*it, ERROR_OPERATION_ABORTED));
          finished.push_back(*it);
          it = io->pending.erase(it);
        } else {
          ++it;
        }
      }
      for (auto& p : io->procedures) ready.push_back(std::move(p));
      io->procedures.clear();
      if (ready.empty()) {
        fds.push_back({io->WakeFd(), POLLIN, 0});
        for (auto& op : io->pending) {
          fds.push_back({op->pipe->Fd(), static_cast<short>(op->write ? POLLOUT : POLLIN), 0});
          polled.push_back(op);
        }
      }
    }
    if (ready.empty()) {
      int timeout = -1;
      if (milliseconds != INFINITE) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
      }
      int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) return 0;
      if (n > 0) {
        if (fds[0].revents) io->DrainWake();
        for (std::size_t i = 0; i < polled.size(); ++i) {
          if (!fds[i + 1].revents) continue;
          DWORD status = ERROR_SUCCESS;
          if (!process::attempt(*polled[i], status)) continue;
          bool mine = false;
          {
            std::lock_guard lock(io->mutex);
            auto it = std::find(io->pending.begin(), io->pending.end(), polled[i]);
            if (it != io->pending.end()) {
              io->pending.erase(it);
              mine = true;
            }
          }
          if (!mine) continue;
          ready.push_back(process::completion(polled[i], status));
          finished.push_back(polled[i]);
        }
      }
      if (ready.empty()) {
        if (n == 0 && milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) return 0;
        continue;
      }
    }
    for (auto& op : finished) op->pipe->RemoveOperation(op.get());
    finished.clear();
    for (auto& r : ready) r();
    return WAIT_IO_COMPLETION;
  }
}

}  // namespace platform
