#include "platform/fs/AsyncIo.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Sync.h"

namespace platform {

namespace {

// An eventfd that wakes a poll.
class Wakeup {
 public:
  Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Wakeup() {
    if (fd_ >= 0) ::close(fd_);
  }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  void Wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(fd_, &one, sizeof one);
  }
  void Drain() {
    std::uint64_t v;
    while (::read(fd_, &v, sizeof v) > 0) {
    }
  }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// The asynchronous-call state of one thread: the procedures queued to it. Its handle is what
// OpenCurrentThread gives.
class ThreadApc final : public KernelObject {
 public:
  std::mutex mutex;
  std::deque<std::function<void()>> procedures;
  bool alive = true;
  Wakeup wake;
};

// One request in flight.
struct Pending {
  std::shared_ptr<IoObject> object;
  IoRequest request;
  OVERLAPPED* overlapped = nullptr;
  LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
  std::weak_ptr<ThreadApc> thread;  // the thread that started it
  const ThreadApc* threadId = nullptr;
};

// What a completion still has to do once the engine's lock is released.
struct Delivery {
  std::shared_ptr<Pending> pending;
  DWORD status = 0;
  DWORD bytes = 0;
  // The request's hold on its object, let go before the completion is announced: a caller that
  // closes the handle once it hears of the completion closes the object itself (a pipe's reader
  // then sees the writer gone), not a copy the engine still holds.
  mutable std::shared_ptr<IoObject> object;
};

void deliver(const Delivery& d);

// The requests that wait, and the thread that waits for them.
class Engine {
 public:
  static Engine& Instance() {
    static Engine* e = new Engine;  // never destroyed: its thread outlives static destruction
    return *e;
  }

  std::mutex mutex;  // guards `pending` and every try of a request
  std::condition_variable finished;  // a record's outcome was stored

  // Tries a new request once; keeps it when it has to wait. Returns whether it finished.
  bool Start(const std::shared_ptr<Pending>& p, Delivery& out) {
    std::unique_lock lock(mutex);
    p->overlapped->Internal = STATUS_PENDING;
    p->overlapped->InternalHigh = 0;
    DWORD status = ERROR_SUCCESS;
    if (p->object->TryRequest(p->request, status)) {
      out = complete(p, status);
      return true;
    }
    pending_.push_back(p);
    startThread();
    lock.unlock();
    wake_.Wake();
    return false;
  }

  // Cancels matching requests; the deliveries are made by the caller outside the lock.
  std::vector<Delivery> Cancel(const std::function<bool(const Pending&)>& match) {
    std::vector<Delivery> out;
    {
      std::lock_guard lock(mutex);
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (match(**it)) {
          out.push_back(complete(*it, ERROR_OPERATION_ABORTED));
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (!out.empty()) wake_.Wake();
    return out;
  }

 private:
  Engine() = default;

  // Stores the outcome in the record (under the lock).
  Delivery complete(const std::shared_ptr<Pending>& p, DWORD status) {
    p->overlapped->InternalHigh = p->request.done;
    p->overlapped->Internal = io::StatusOf(status);
    finished.notify_all();
    return Delivery{p, status, p->request.done, std::move(p->object)};
  }

  void startThread() {
    if (started_) return;
    started_ = true;
    std::thread([this] { run(); }).detach();
  }

  // The loop's lists are members of the engine, which is never destroyed, rather than locals of
  // a detached thread: what they hold stays reachable from the program's own data while the
  // thread waits, also for a leak check at the process's end.
  void run() {
    auto& fds = pollSet_;
    auto& watched = watched_;
    auto& done = done_;
    for (;;) {
      fds.assign(1, pollfd{wake_.Fd(), POLLIN, 0});
      watched.clear();
      done.clear();
      {
        std::lock_guard lock(mutex);
        for (auto it = pending_.begin(); it != pending_.end();) {
          short events = 0;
          const int fd = (*it)->object->WaitFd((*it)->request, events);
          if (fd < 0) {  // nothing to wait on: try again now
            DWORD status = ERROR_SUCCESS;
            if (!(*it)->object->TryRequest((*it)->request, status)) status = ERROR_IO_DEVICE;
            done.push_back(complete(*it, status));
            it = pending_.erase(it);
            continue;
          }
          fds.push_back({fd, events, 0});
          watched.push_back(*it);
          ++it;
        }
      }
      for (const auto& d : done) deliver(d);
      done.clear();
      int n;
      do {
        n = ::poll(fds.data(), fds.size(), -1);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) continue;
      if (fds[0].revents) wake_.Drain();
      {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < watched.size(); ++i) {
          if (!fds[i + 1].revents) continue;
          auto it = std::find(pending_.begin(), pending_.end(), watched[i]);
          if (it == pending_.end()) continue;  // cancelled meanwhile
          DWORD status = ERROR_SUCCESS;
          if (!watched[i]->object->TryRequest(watched[i]->request, status)) continue;
          done.push_back(complete(watched[i], status));
          pending_.erase(it);
        }
      }
      for (const auto& d : done) deliver(d);
      done.clear();
      watched.clear();
    }
  }

  std::vector<std::shared_ptr<Pending>> pending_;
  // Used by the engine's thread only.
  std::vector<pollfd> pollSet_;
  std::vector<std::shared_ptr<Pending>> watched_;
  std::vector<Delivery> done_;
  Wakeup wake_;
  bool started_ = false;
};

// The calling thread's state; its requests are cancelled when it ends.
struct ThreadSlot {
  std::shared_ptr<ThreadApc> apc;
  ~ThreadSlot() {
    if (!apc) return;
    {
      std::lock_guard lock(apc->mutex);
      apc->alive = false;
    }
    const ThreadApc* self = apc.get();
    for (const auto& d : Engine::Instance().Cancel([self](const Pending& p) { return p.threadId == self; })) deliver(d);
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(apc->mutex);
    dropped.swap(apc->procedures);
  }
};

std::shared_ptr<ThreadApc> currentThread() {
  thread_local ThreadSlot slot;
  if (!slot.apc) slot.apc = std::make_shared<ThreadApc>();
  return slot.apc;
}

void deliver(const Delivery& d) {
  d.object.reset();  // outside the engine's lock: the object may end here
  const auto& p = *d.pending;
  if (p.routine) {
    auto thread = p.thread.lock();
    if (!thread) return;
    {
      std::lock_guard lock(thread->mutex);
      if (!thread->alive) return;
      thread->procedures.emplace_back(
          [routine = p.routine, status = d.status, bytes = d.bytes, ov = p.overlapped] { routine(status, bytes, ov); });
    }
    thread->wake.Wake();
    return;
  }
  if (p.overlapped->hEvent) SetEvent(p.overlapped->hEvent);
}

std::shared_ptr<IoObject> ioObjectOf(HANDLE h) {
  auto object = LookupHandleAs<IoObject>(h);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

namespace io {

ULONG_PTR StatusOf(DWORD error) { return error == ERROR_SUCCESS ? 0 : (0xC0070000u | (error & 0xFFFFu)); }

DWORD ErrorOf(ULONG_PTR status) {
  if (status == 0) return ERROR_SUCCESS;
  if ((status & 0xFFFF0000u) == 0xC0070000u) return static_cast<DWORD>(status & 0xFFFFu);
  return ERROR_GEN_FAILURE;
}

BOOL StartRequest(const std::shared_ptr<IoObject>& object, const IoRequest& request, OVERLAPPED* overlapped,
                  LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (!object || !overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto p = std::make_shared<Pending>();
  p->object = object;
  p->request = request;
  p->request.done = 0;
  p->overlapped = overlapped;
  p->routine = routine;
  auto thread = currentThread();
  p->thread = thread;
  p->threadId = thread.get();
  Delivery d;
  const bool finished = Engine::Instance().Start(p, d);
  if (finished) deliver(d);
  if (routine) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (!finished) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  SetLastError(d.status);
  return d.status == ERROR_SUCCESS ? TRUE : FALSE;
}

int CancelRequests(const IoObject* object, const OVERLAPPED* overlapped, bool callingThreadOnly) {
  const ThreadApc* self = callingThreadOnly ? currentThread().get() : nullptr;
  auto done = Engine::Instance().Cancel([&](const Pending& p) {
    return p.object.get() == object && (!overlapped || p.overlapped == overlapped) && (!self || p.threadId == self);
  });
  for (const auto& d : done) deliver(d);
  return static_cast<int>(done.size());
}

}  // namespace io

HANDLE OpenCurrentThread() { return RegisterHandle(currentThread()); }

DWORD QueueUserAPC(PAPCFUNC procedure, HANDLE thread, ULONG_PTR data) {
  auto apc = LookupHandleAs<ThreadApc>(thread);
  if (!apc || !procedure) {
    SetLastError(apc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  {
    std::lock_guard lock(apc->mutex);
    if (!apc->alive) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    apc->procedures.emplace_back([procedure, data] { procedure(data); });
  }
  apc->wake.Wake();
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
  auto apc = currentThread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    std::deque<std::function<void()>> ready;
    {
      std::lock_guard lock(apc->mutex);
      ready.swap(apc->procedures);
    }
    if (!ready.empty()) {
      for (auto& r : ready) r();
      return WAIT_IO_COMPLETION;
    }
    int timeout = -1;
    if (milliseconds != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      timeout = static_cast<int>(left.count());
    }
    pollfd p{apc->wake.Fd(), POLLIN, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno != EINTR) return 0;
    if (n > 0) apc->wake.Drain();
  }
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait) {
  if (bytesTransferred) *bytesTransferred = 0;
  if (!ioObjectOf(file)) return FALSE;
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& engine = Engine::Instance();
  std::unique_lock lock(engine.mutex);
  if (overlapped->Internal == STATUS_PENDING) {
    if (!wait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    engine.finished.wait(lock, [&] { return overlapped->Internal != STATUS_PENDING; });
  }
  if (bytesTransferred) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  const DWORD error = io::ErrorOf(overlapped->Internal);
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL CancelIo(HANDLE file) {
  auto object = ioObjectOf(file);
  if (!object) return FALSE;
  io::CancelRequests(object.get(), nullptr, true);
  return TRUE;
}

BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped) {
  auto object = ioObjectOf(file);
  if (!object) return FALSE;
  if (io::CancelRequests(object.get(), overlapped, false) == 0) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
