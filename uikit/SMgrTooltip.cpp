/*
 * Fans the toolkit's tooltip calls out over a map from window key to tooltip. UpdateTip goes to
 * the route keyed by the tip's window, or to key 0 when that window has none. ClearTip, RelayEvent
 * and PreTranslateMessage go to every non-null route in ascending key order. The constructor makes
 * the shared popup under key 0, and the destructor tears down only that route's popup; other
 * routes are not deleted here. A thread-local counter raised around the popup's creation makes
 * WantsToolTip refuse any window born during it.
 */
#include "uikit/SMgrTooltip.h"

#include "platform/window/Window.h"
#include "toolkit/window/SHostWnd.h"
#include "toolkit/window/SWindow.h"
#include "uikit/STooltipCmn.h"

namespace SOUI {

namespace {

// Set while a manager makes its popup: nothing made meanwhile gets a tooltip, so a factory that
// asks WantsToolTip can never start manager -> popup -> manager.
thread_local int t_makingPopup = 0;

}  // namespace

// Refuses three kinds of window: any window made while a popup is being made, a host that is
// itself a popup, and a window whose title equals the popup title, which the popup sets on
// WM_CREATE.
bool SMgrTooltip::WantsToolTip(HWND host) {
  if (t_makingPopup > 0) return false;
  if (dynamic_cast<STooltipCmn*>(SHostWnd::FromHwnd(host))) return false;
  wchar_t title[64] = {};
  platform::GetWindowTextW(host, title, 64);
  return std::wstring_view(title) != kTooltipPopupTitle;
}

SMgrTooltip::SMgrTooltip() {
  auto* popup = new STooltipCmn();
  ++t_makingPopup;
  HWND hwnd = popup->Create(nullptr, kTooltipPopupStyle, kTooltipPopupExStyle, 0, 0, 0, 0);
  --t_makingPopup;
  if (!hwnd) {
    delete popup;
    return;
  }
  // Create has sent WM_INITDIALOG already.
  popup->ShowWindow(SW_HIDE);
  // Stored only on success, so a failed Create leaves no key 0 and GetDefaultTip returns null.
  routes_[0] = popup;
}

SMgrTooltip::~SMgrTooltip() {
  auto it = routes_.find(0);
  if (it != routes_.end())
    if (auto* popup = dynamic_cast<STooltipCmn*>(it->second)) {
      if (popup->IsWindow())
        popup->DestroyWindow();  // the popup deletes itself
      else
        delete popup;
    }
  routes_.clear();
}

BOOL SMgrTooltip::PreTranslateMessage(MSG* msg) {
  // A copy: a route may change the routes.
  auto routes = routes_;
  for (auto& [key, tip] : routes)
    if (tip && tip->PreTranslateMessage(msg)) return TRUE;
  return FALSE;
}

void SMgrTooltip::UpdateTip(const TIPID& id, const CRect& rc, const std::wstring& tip, int scale) {
  IToolTip* route = GetTip(static_cast<std::int32_t>(id.swnd));
  if (!route) route = GetTip(0);
  if (route) route->UpdateTip(id, rc, tip, scale);
}

void SMgrTooltip::ClearTip() {
  auto routes = routes_;
  for (auto& [key, tip] : routes)
    if (tip) tip->ClearTip();
}

void SMgrTooltip::RelayEvent(const MSG* msg) {
  auto routes = routes_;
  for (auto& [key, tip] : routes)
    if (tip) tip->RelayEvent(msg);
}

void SMgrTooltip::SetWindowTip(SWindow* wnd, IToolTip* tip, bool recursive) {
  if (!wnd) return;
  if (recursive) {
    for (SWindow* child : wnd->GetChildren()) {
      if (child->GetChildrenCount() > 0)
        SetWindowTip(child, tip, true);
      else
        SetTip(static_cast<std::int32_t>(child->GetSwnd()), tip);
    }
  }
  SetTip(static_cast<std::int32_t>(wnd->GetSwnd()), tip);
}

IToolTip* SMgrTooltip::SetTip(std::int32_t swnd, IToolTip* tip) {
  // operator[] inserts a null slot for a new key, so the first SetTip for a key returns null.
  IToolTip*& slot = routes_[swnd];
  IToolTip* old = slot;
  slot = tip;
  return old;
}

int SMgrTooltip::RemoveWindowTip(std::int32_t swnd) { return static_cast<int>(routes_.erase(swnd)); }

IToolTip* SMgrTooltip::GetTip(std::int32_t swnd) const {
  auto it = routes_.find(swnd);
  return it == routes_.end() ? nullptr : it->second;
}

}  // namespace SOUI
