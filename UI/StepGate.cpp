#include "UI/StepGate.h"

void CStepGate::Hold() {
  std::lock_guard lock(mutex_);
  ++held_;
}

void CStepGate::Release() {
  {
    std::lock_guard lock(mutex_);
    if (held_ > 0) --held_;
  }
  released_.notify_all();
}

void CStepGate::Shut() {
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
  }
  released_.notify_all();
}

bool CStepGate::IsHeld() const {
  std::lock_guard lock(mutex_);
  return held_ > 0;
}

int CStepGate::GetWaiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool CStepGate::Pass(const std::function<bool()>& stopped, const std::function<void(std::function<void()>)>& onUi,
                     const std::function<void()>& step) {
  for (;;) {
    if (stopped && stopped()) return false;
    enum { kNotRun, kHeld, kShut, kPassed } outcome = kNotRun;
    onUi([&] {
      {
        std::lock_guard lock(mutex_);
        if (shut_) {
          outcome = kShut;
          return;
        }
        if (held_ > 0) {
          outcome = kHeld;
          return;
        }
      }
      // Still on the UI thread: no confirmation can open between the look and the step.
      step();
      outcome = kPassed;
    });
    if (outcome != kHeld) return outcome == kPassed;
    // A release or a shut wakes the wait; a cancel comes with a release (or a shut) after it.
    std::unique_lock lock(mutex_);
    ++waiting_;
    released_.wait(lock, [this] { return held_ == 0 || shut_; });
    --waiting_;
  }
}
