#pragma once
// Kernel-object handles. Every object a stand-in service hands out by HANDLE (processes,
// events, pipes, files, mutexes, jobs, ...) derives from KernelObject and lives in one
// process-wide table. Handle values are never reused within a process.
#include <memory>
#include <type_traits>
#include "platform/core/WinTypes.h"

namespace platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Called when the last handle to the object is closed; the object may still be referenced
  // by code that holds a shared_ptr to it.
  virtual void OnLastHandleClosed() {}
};

// Adds an object and returns a new handle to it.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null (with ERROR_INVALID_HANDLE) when the handle is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  static_assert(std::is_base_of_v<KernelObject, T>);
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// A second handle to the same object (DuplicateHandle within the process).
HANDLE DuplicateObjectHandle(HANDLE handle);

// Closes a handle; FALSE with ERROR_INVALID_HANDLE when it was not open.
BOOL CloseHandle(HANDLE handle);

// Number of open handles (for leak checks in tests).
std::size_t OpenHandleCount();

// Closes a handle at scope exit.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace platform
