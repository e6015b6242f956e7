/*
 * Keeps each thread's pump pointer in thread-local storage, so a thread sees only its own pump,
 * and WaitSignal::Wait reads it again on every pass. Set and Reset change the flag under the mutex
 * and keep the eventfd counter at 1 while set and at 0 while clear, so poll can wake a waiter
 * without it holding the lock.
 */
#include "platform/core/ThreadWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace platform {

namespace {
thread_local const ThreadPump* t_pump = nullptr;
}

void SetThreadPump(const ThreadPump* pump) { t_pump = pump; }
const ThreadPump* CurrentThreadPump() { return t_pump; }

WaitSignal::WaitSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WaitSignal::~WaitSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void WaitSignal::Set() {
  std::lock_guard lock(mutex_);
  // A second Set writes nothing, so the counter never passes 1 and the single read in Reset drains
  // it.
  if (set_) return;
  set_ = true;
  std::uint64_t one = 1;
  [[maybe_unused]] auto r = ::write(fd_, &one, sizeof one);
}

void WaitSignal::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
  std::uint64_t v;
  // The descriptor is non-blocking, so resetting a flag that is already clear returns at once
  // instead of blocking.
  [[maybe_unused]] auto r = ::read(fd_, &v, sizeof v);
}

bool WaitSignal::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool WaitSignal::Wait(DWORD timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // For INFINITE the deadline is never read; waitMs stays -1, which poll takes as no timeout.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
  for (;;) {
    const ThreadPump* pump = t_pump;
    if (pump && pump->serveSentMessages) pump->serveSentMessages();
    if (IsSet()) return true;
    int waitMs = -1;
    if (timeoutMs != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // When the time is up, the flag is read one last time, so a Set that lands just before the
      // timeout still counts.
      if (left <= 0) return IsSet();
      waitMs = static_cast<int>(left);
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {pump ? pump->wakeFd : -1, POLLIN, 0}};
    ::poll(fds, pump && pump->wakeFd >= 0 ? 2 : 1, waitMs);
  }
}

}  // namespace platform
