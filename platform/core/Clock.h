#pragma once
// Time seen by the program. Every fixed wait (retries, pauses, polling, time-outs) goes through
// the process clock so that tests can replace it and never sleep for real.
#include <chrono>
#include <cstdint>
#include <memory>
#include "platform/core/WinTypes.h"

namespace platform {

class IClock {
 public:
  virtual ~IClock() = default;
  // Milliseconds on a monotonic clock (the tick count).
  virtual std::uint64_t NowMs() = 0;
  // Wall-clock time.
  virtual std::chrono::system_clock::time_point SystemNow() = 0;
  // Blocks the calling thread for the given milliseconds (a fake clock advances instead).
  virtual void SleepMs(std::uint64_t ms) = 0;
};

// The real clock.
std::shared_ptr<IClock> RealClock();

// The clock in force; SetClock(nullptr) restores the real one.
IClock& Clock();
std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock);

// Windows-shaped helpers over Clock().
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);

// Replaces the process clock while in scope.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<IClock> clock) : previous_(SetClock(std::move(clock))) {}
  ~ScopedClock() { SetClock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<IClock> previous_;
};

}  // namespace platform
