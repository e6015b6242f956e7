/*
 * Keeps one replaceable process clock behind a mutex, starting as the shared real clock. SetClock
 * swaps it and returns the old one so that a caller such as ScopedClock can put it back, and the
 * tick and sleep helpers all read through Clock().
 */
#include "platform/core/Clock.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace platform {

namespace {
class RealClockImpl final : public IClock {
 public:
  std::uint64_t NowMs() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  std::chrono::system_clock::time_point SystemNow() override { return std::chrono::system_clock::now(); }
  void SleepMs(std::uint64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

std::mutex g_mutex;
std::shared_ptr<IClock>& current() {
  // Allocated once and never destroyed, so the slot stays usable even during static destruction.
  static std::shared_ptr<IClock>* c = new std::shared_ptr<IClock>(RealClock());
  return *c;
}
}  // namespace

std::shared_ptr<IClock> RealClock() {
  static std::shared_ptr<IClock> real = std::make_shared<RealClockImpl>();
  return real;
}

IClock& Clock() {
  std::lock_guard lock(g_mutex);
  return *current();
}

std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock) {
  std::lock_guard lock(g_mutex);
  auto previous = current();
  current() = clock ? std::move(clock) : RealClock();
  return previous;
}

// Keeps only the low 32 bits, so the value wraps after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(Clock().NowMs()); }
ULONGLONG GetTickCount64() { return Clock().NowMs(); }
void Sleep(DWORD ms) { Clock().SleepMs(ms); }

}  // namespace platform
