#pragma once
// Helpers for tests of threads: real-time bounds for things that should happen at once.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace sandpiper::test {

// Reaching this bound means a hang.
constexpr auto kHang = std::chrono::seconds(20);

// Polls the condition until it holds; false when kHang passes first.
template <typename Pred>
bool Eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + kHang;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Aborts the test program with a message when its scope is still running after a minute: a
// deadlock cannot be unwound, so a stress run that hangs must end the process.
class Watchdog {
 public:
  explicit Watchdog(const char* what)
      : thread_([this, what] {
          auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (!done_.load()) {
            if (std::chrono::steady_clock::now() > deadline) {
              std::fprintf(stderr, "%s hung\n", what);
              std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace sandpiper::test
