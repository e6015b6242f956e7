/*
 * Keeps a process-wide record of message-filter calls and drag-drop registrations, with one mutex
 * guarding all of it. ChangeWindowMessageFilter logs every call with a valid flag, duplicates
 * included. RegisterDragDrop keeps at most one target per window, unless a forced result makes it
 * fail first. The readers return copies, and ResetWindowRegistrations empties everything and
 * clears the forced result.
 */
#include "platform/window/WindowRegistrations.h"

#include <algorithm>
#include <mutex>

#include "platform/core/Errors.h"
#include "platform/window/Window.h"

namespace platform {
namespace {

struct Registrations {
  std::mutex lock;
  std::vector<MessageFilterCall> filterCalls;
  std::vector<DragDropRegistration> dropTargets;
  HRESULT forcedDropResult = S_OK;
};

// Function-local static, built on the first call and shared by all threads.
Registrations& State() {
  static Registrations state;
  return state;
}

}  // namespace

BOOL ChangeWindowMessageFilter(UINT message, DWORD flag) {
  if (flag != MSGFLT_ADD && flag != MSGFLT_REMOVE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(State().lock);
  State().filterCalls.push_back({message, flag});
  return TRUE;
}

HRESULT RegisterDragDrop(HWND window, void* dropTarget) {
  // The window is checked before the target, so an invalid window with a null target gives
  // DRAGDROP_E_INVALIDHWND.
  if (!IsWindow(window)) return DRAGDROP_E_INVALIDHWND;
  if (!dropTarget) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(State().lock);
  auto& s = State();
  // A forced failure is returned before the duplicate check and records nothing.
  if (s.forcedDropResult != S_OK) return s.forcedDropResult;
  if (std::any_of(s.dropTargets.begin(), s.dropTargets.end(), [&](const auto& r) { return r.window == window; }))
    return DRAGDROP_E_ALREADYREGISTERED;
  s.dropTargets.push_back({window, dropTarget});
  return S_OK;
}

HRESULT RevokeDragDrop(HWND window) {
  std::lock_guard<std::mutex> guard(State().lock);
  auto& targets = State().dropTargets;
  const auto at = std::find_if(targets.begin(), targets.end(), [&](const auto& r) { return r.window == window; });
  // Any window without a registration, live or not, gives DRAGDROP_E_INVALIDHWND.
  if (at == targets.end()) return DRAGDROP_E_INVALIDHWND;
  targets.erase(at);
  return S_OK;
}

std::vector<MessageFilterCall> MessageFilterCalls() {
  std::lock_guard<std::mutex> guard(State().lock);
  // The copy is taken under the lock, so callers read it without holding the lock.
  return State().filterCalls;
}

std::vector<DragDropRegistration> DragDropRegistrations() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().dropTargets;
}

void SetRegisterDragDropResult(HRESULT result) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().forcedDropResult = result;
}

void ResetWindowRegistrations() {
  std::lock_guard<std::mutex> guard(State().lock);
  State().filterCalls.clear();
  State().dropTargets.clear();
  State().forcedDropResult = S_OK;
}

}  // namespace platform
