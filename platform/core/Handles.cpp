/*
 * Keeps one process-wide table from handle values to shared kernel objects, guarded by a single
 * mutex. RegisterHandle issues a fresh value, and DuplicateObjectHandle adds a second entry for an
 * object already present. CloseHandle removes one entry and, when that entry was the object's last
 * handle, calls OnLastHandleClosed after the lock is released.
 */
#include "platform/core/Handles.h"

#include <mutex>
#include <unordered_map>

#include "platform/core/Errors.h"

namespace platform {

namespace {
struct Table {
  std::mutex mutex;
  // Values begin at 0x100 and advance by 4, so none is zero, and since next only grows, none is
  // issued twice.
  std::uintptr_t next = 0x100;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Counts open handles per object, separately from the shared_ptr use count, which outside
  // holders also raise.
  std::unordered_map<KernelObject*, int> refs;
};
Table& table() {
  static Table* t = new Table;  // outlives static destructors of other units
  return *t;
}
}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  if (!object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Table& t = table();
  std::lock_guard lock(t.mutex);
  std::uintptr_t value = t.next;
  t.next += 4;
  t.refs[object.get()]++;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

HANDLE DuplicateObjectHandle(HANDLE handle) {
  auto object = LookupHandle(handle);
  if (!object) return nullptr;
  // The duplicate is a new entry for the same object, so that object's count in refs rises by one,
  // and its callback waits until every handle to it is closed.
  return RegisterHandle(std::move(object));
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  bool last = false;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    t.objects.erase(it);
    auto r = t.refs.find(object.get());
    if (r != t.refs.end() && --r->second == 0) {
      t.refs.erase(r);
      last = true;
    }
  }
  // The callback runs outside the lock, so it may register or close handles without deadlocking.
  // The local shared_ptr keeps the object alive while the callback runs.
  if (last) object->OnLastHandleClosed();
  return TRUE;
}

std::size_t OpenHandleCount() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.objects.size();
}

}  // namespace platform
