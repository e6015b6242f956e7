/*
 * Keeps the message helpers shared by the toolkit's windows: a list of child windows that take
 * messages in turn, reflection of notifications back to the native child that sent them, growing a
 * host window after a display change, and a per-window style pool kept on the application's pool
 * stack. Receivers are stored as SWND ids and looked up on every use, so a destroyed window is
 * dropped instead of dangling.
 */
#include "uikit/SBaseWndCommon.h"

#include <algorithm>

#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "uikit/ThemeStyle.h"

namespace SOUI {

namespace {

constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_VKEYTOITEM = 0x002E;
constexpr UINT WM_CHARTOITEM = 0x002F;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;

// The header every WM_NOTIFY carries first.
struct NotifyHeader {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

}  // namespace

// A window added twice is stored twice and is asked twice in Dispatch.
void SMsgReceivers::Add(SWindow* wnd) {
  if (wnd) swnds_.push_back(wnd->GetSwnd());
}

int SMsgReceivers::Remove(SWindow* wnd) {
  if (!wnd) return 0;
  SWND id = wnd->GetSwnd();
  // Removes every copy of the id and returns how many there were.
  auto n = std::erase(swnds_, id);
  return static_cast<int>(n);
}

void SMsgReceivers::Prune() {
  // An id whose window no longer exists resolves to null and is dropped.
  std::erase_if(swnds_, [](SWND id) { return SWindow::GetWindowFromSwnd(id) == nullptr; });
}

std::size_t SMsgReceivers::Count() {
  Prune();
  return swnds_.size();
}

bool SMsgReceivers::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  Prune();
  // A copy: a receiver may register or remove receivers while it handles the message.
  std::vector<SWND> ids = swnds_;
  for (SWND id : ids) {
    SWindow* wnd = SWindow::GetWindowFromSwnd(id);
    if (!wnd) continue;
    BOOL handled = FALSE;
    wnd->SSendMessage(msg, wParam, lParam, &handled);
    // The first receiver that marks the message handled ends the dispatch with a result of 0.
    if (handled) {
      result = 0;
      return true;
    }
  }
  return false;
}

bool ReflectNotifications(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  HWND child = nullptr;
  bool colour = false;
  switch (msg) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM: child = reinterpret_cast<HWND>(lParam); break;
    case WM_NOTIFY:
      if (lParam) child = reinterpret_cast<const NotifyHeader*>(lParam)->hwndFrom;
      break;
    default:
      // The WM_CTLCOLOR* messages lie in 0x132..0x138, and for each of them lParam is the child's
      // handle.
      if (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) child = reinterpret_cast<HWND>(lParam), colour = true;
      break;
  }
  if (!child || !platform::IsWindow(child)) return false;
  result = platform::SendMessageW(child, msg + OCM_BASE, wParam, lParam);
  // For colour messages a 0 result means no brush was returned, so the message counts as
  // unhandled.
  return !(colour && result == 0);
}

void GrowToMinSizeOnDisplayChange(SHostWnd& host, LPARAM lParam) {
  CSize min = host.GetMinSize();
  if (min.cx == 0 || min.cy == 0) return;
  // The low word of lParam is the screen width and the high word the height. Example: screen
  // 1366x768, minimum 800x900 and window 1000x600 give a window of 1000x768.
  int screenW = static_cast<int>(lParam & 0xFFFF), screenH = static_cast<int>((lParam >> 16) & 0xFFFF);
  CRect rc = host.GetWindowRect();
  if (rc.Height() >= min.cy) return;
  int w = rc.Width() < min.cx ? std::min<int>(min.cx, screenW) : rc.Width();
  int h = std::min<int>(min.cy, screenH);
  host.MoveWindow(rc.left, rc.top, w, h);
}

void InitPrivateStylePool(SStylePool* pool, bool& pushed, pugi::xml_node layoutRoot, const std::wstring& themeName) {
  SApplication* app = SApplication::getSingletonPtr();
  // A second call first clears the old styles and pops the pool, so it is never on the stack
  // twice.
  if (pool->GetCount() > 0) {
    pool->RemoveAll();
    if (pushed && app) app->GetStylePoolMgr().PopStylePool(pool);
    pushed = false;
  }
  ApplyThemeStyle(layoutRoot.child("themeStyle"), themeName, pool);
  // The pool is pushed only when the theme added styles, and pushed records this for
  // ReleasePrivateStylePool.
  if (pool->GetCount() > 0 && app && !pushed) {
    app->GetStylePoolMgr().PushStylePool(pool);
    pushed = true;
  }
}

void ReleasePrivateStylePool(SStylePool* pool, bool& pushed) {
  if (!pushed) return;
  // By identity: windows go in any order, so the pool need not be the newest one.
  if (SApplication* app = SApplication::getSingletonPtr()) app->GetStylePoolMgr().PopStylePool(pool);
  pushed = false;
}

}  // namespace SOUI
