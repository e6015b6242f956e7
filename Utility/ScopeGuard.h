#pragma once
// Runs a clean-up action exactly once when the scope ends, also while an exception unwinds.
// No operation disarms it. The action must not throw.
#include <functional>
#include <utility>

class ScopeGuard {
 public:
  explicit ScopeGuard(std::function<void()> action) : action_(std::move(action)), armed_(true) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ScopeGuard(ScopeGuard&&) = delete;
  ScopeGuard& operator=(ScopeGuard&&) = delete;
  ~ScopeGuard() noexcept {
    if (armed_ && action_) action_();
    action_ = nullptr;
  }

 private:
  std::function<void()> action_;
  bool armed_;
};
