#pragma once
// Waiting without blocking the UI. A thread that owns windows must keep serving messages sent
// to it by other threads while it waits, or a worker blocked in SendMessage to the UI thread
// and a UI thread waiting for that worker deadlock each other.
//
// WaitSignal is the one way to block on "something finished": a manual-reset flag backed by an
// eventfd. Its Wait serves sent messages when the calling thread has a message pump installed
// (the window system installs one per thread that has a queue); otherwise it is a plain wait.
#include <functional>
#include <mutex>

#include "platform/core/WinTypes.h"

namespace platform {

// What the window system offers a waiting thread: an fd that becomes readable when something
// arrives in the thread's queue, and a call that serves the sent messages waiting there.
struct ThreadPump {
  int wakeFd = -1;
  std::function<void()> serveSentMessages;
};

// Installs (or with null removes) the pump of the calling thread.
void SetThreadPump(const ThreadPump* pump);
const ThreadPump* CurrentThreadPump();

class WaitSignal {
 public:
  WaitSignal();
  ~WaitSignal();
  WaitSignal(const WaitSignal&) = delete;
  WaitSignal& operator=(const WaitSignal&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until set or until the timeout (INFINITE waits for ever); true when set.
  bool Wait(DWORD timeoutMs = INFINITE);

 private:
  mutable std::mutex mutex_;
  bool set_ = false;
  int fd_ = -1;
};

}  // namespace platform
