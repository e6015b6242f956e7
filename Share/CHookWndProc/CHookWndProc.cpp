#include "Share/CHookWndProc/CHookWndProc.h"

#include <map>
#include <mutex>

#include "platform/window/Window.h"

namespace {

using HandlerMap = std::map<const void*, HookHandler>;  // ordered by the hook object's address

struct HookTables {
  std::map<HWND, LONG_PTR> previous;
  std::map<HWND, HandlerMap> before;
  std::map<HWND, HandlerMap> after;

  void Attach(HWND window, const void* owner, HookHandler pre, HookHandler post, WNDPROC hookProcedure) {
    if (!previous.count(window)) {
      previous[window] = platform::GetWindowLongPtrW(window, GWLP_WNDPROC);
      platform::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hookProcedure));
    }
    before[window][owner] = std::move(pre);
    after[window][owner] = std::move(post);
  }

  void Detach(HWND window, const void* owner) {
    auto it = before.find(window);
    if (it == before.end()) return;
    it->second.erase(owner);
    after[window].erase(owner);
    if (it->second.empty()) {
      platform::SetWindowLongPtrW(window, GWLP_WNDPROC, previous[window]);
      before.erase(it);
      after.erase(window);
      previous.erase(window);
    }
  }
};

// Process-wide tables of each variant; never destroyed, so hooks still in place at exit do not
// reach destroyed tables.
HookTables& ClassTables() {
  static HookTables* tables = new HookTables;
  return *tables;
}

HookTables& HolderTables() {
  static HookTables* tables = new HookTables;
  return *tables;
}

std::mutex& HolderMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

LRESULT ClassWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& t = ClassTables();
  // Copies, so that handlers may hook and unhook while they run.
  HandlerMap before, after;
  LONG_PTR previous = 0;
  if (auto it = t.before.find(window); it != t.before.end()) before = it->second;
  if (auto it = t.after.find(window); it != t.after.end()) after = it->second;
  if (auto it = t.previous.find(window); it != t.previous.end()) previous = it->second;

  LRESULT result = 1;
  for (auto& [owner, handler] : before) {
    if (!handler) continue;
    result = handler(window, message, wParam, lParam);
    if (result == 0) break;
  }
  if (result == 1) {
    result = previous ? platform::CallWindowProcW(reinterpret_cast<WNDPROC>(previous), window, message, wParam, lParam)
                      : platform::DefWindowProcW(window, message, wParam, lParam);
  }
  for (auto& [owner, handler] : after) {
    if (handler) handler(window, message, wParam, lParam);
  }
  return result;
}

}  // namespace

// ---- CjHookWndProc -----------------------------------------------------------------------------

CjHookWndProc::CjHookWndProc(HWND window) {
  Hook(
      window, [this](HWND h, UINT m, WPARAM w, LPARAM l) { return PreWndProc(h, m, w, l); },
      [this](HWND h, UINT m, WPARAM w, LPARAM l) { return PostWndProc(h, m, w, l); });
}

CjHookWndProc::~CjHookWndProc() { Unhook(); }

int CjHookWndProc::Hook(HWND window, HookHandler before, HookHandler after) {
  if (!platform::IsWindow(window) || window_) return -1;
  ClassTables().Attach(window, this, std::move(before), std::move(after), ClassWndProc);
  window_ = window;
  return 0;
}

void CjHookWndProc::Unhook() {
  if (!window_) return;
  ClassTables().Detach(window_, this);
  window_ = nullptr;
}

LRESULT CjHookWndProc::PreWndProc(HWND, UINT, WPARAM, LPARAM) { return 1; }
LRESULT CjHookWndProc::PostWndProc(HWND, UINT, WPARAM, LPARAM) { return 1; }

// ---- Holder variant ----------------------------------------------------------------------------

namespace holder_hooks {

int HookLocal(const void* owner, HWND window, HookHandler before, HookHandler after) {
  if (!platform::IsWindow(window)) return -1;
  std::lock_guard lock(HolderMutex());
  HolderTables().Attach(window, owner, std::move(before), std::move(after), HolderWndProc);
  return 0;
}

int UnhookLocal(const void* owner, HWND window) {
  std::lock_guard lock(HolderMutex());
  HolderTables().Detach(window, owner);
  return 0;
}

LRESULT HolderWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HandlerMap before, after;
  LONG_PTR previous = 0;
  {
    std::lock_guard lock(HolderMutex());
    auto& t = HolderTables();
    if (auto it = t.before.find(window); it != t.before.end()) before = it->second;
    if (auto it = t.after.find(window); it != t.after.end()) after = it->second;
    if (auto it = t.previous.find(window); it != t.previous.end()) previous = it->second;
  }
  for (auto& [owner, handler] : before) {
    if (handler && handler(window, message, wParam, lParam) == 0) break;
  }
  LRESULT result = previous
                       ? platform::CallWindowProcW(reinterpret_cast<WNDPROC>(previous), window, message, wParam, lParam)
                       : platform::DefWindowProcW(window, message, wParam, lParam);
  for (auto& [owner, handler] : after) {
    if (handler && handler(window, message, wParam, lParam) == 0) break;
  }
  return result;
}

}  // namespace holder_hooks
