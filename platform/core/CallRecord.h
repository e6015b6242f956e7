#pragma once
// The record a stand-in service keeps of the calls that change nothing on this machine (OLE's
// initialisation, the shell's change notices): appended from any thread, read and forgotten by
// tests.
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

template <class Call>
class CallRecord {
 public:
  void Add(Call call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
  }
  // The calls so far, oldest first.
  std::vector<Call> Calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }
  void Clear() {
    std::lock_guard guard(lock_);
    calls_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<Call> calls_;
};

}  // namespace platform
