/*
 * Treats focus as an editing state: gaining the focus adds this edit as a filter on the host's
 * message loop and registers the "accel" key with the host, while losing the focus, OnDestroying
 * and the destructor undo both. filterLoop_ and accelHost_ record where each was registered, so
 * undoing goes to that same loop and host. The cue colour is kept in cueBase_ and applied again,
 * dimmed or not, whenever the disabled state flips.
 */
#include "uikit/SCtrlEditEx.h"

#include "Share/Log.h"
#include "platform/window/Window.h"
#include "toolkit/controls/SControlAttr.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/window/SHostWnd.h"

namespace SOUI {

SCtrlEditEx::SCtrlEditEx() : cueBase_(GetCueColor()) { GetEventSet()->AddEvent(EVT_EDIT_STATE_CHANGED); }

SCtrlEditEx::~SCtrlEditEx() {
  DropFilter();
  DisarmAccel();
}

HRESULT SCtrlEditEx::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"accel")) {
    // The old key is unregistered before the new one is parsed and registered, so a replacement
    // while editing never leaves the old key behind; a bad value leaves no key armed.
    if (editing_) DisarmAccel();
    accel_ = CAccelerator::Parse(value);
    if (!accel_) LOG_WARN(L"SCtrlEditEx::SetAttribute,bad accel,{}", value);
    if (editing_) ArmAccel();
    return S_FALSE;
  }
  if (EqualsNoCase(name, L"colorTextDisable")) {
    auto c = ResolveColorAttr(value);
    if (!c) return E_INVALIDARG;
    colorTextDisable_ = *c;
    if (!loading) Invalidate();
    return S_OK;
  }
  HRESULT hr = SEdit::SetAttribute(name, value, loading);
  // Only a colour the edit accepted is stored, and it is applied at once, so a disabled edit dims
  // the new colour.
  if (EqualsNoCase(name, L"cueColor") && (hr == S_OK || hr == S_FALSE)) {
    cueBase_ = GetCueColor();
    ApplyCueColor();
  }
  return hr;
}

void SCtrlEditEx::OnSetFocus() {
  SEdit::OnSetFocus();
  SetEditing(true);
}

void SCtrlEditEx::OnKillFocus() {
  SEdit::OnKillFocus();
  SetEditing(false);
}

void SCtrlEditEx::SetEditing(bool on) {
  editing_ = on;
  SetCheck(on);
  if (on) {
    SHostWnd* host = GetContainer();
    SMessageLoop* loop = host ? host->GetMsgLoop() : nullptr;
    // Getting the focus again on the same loop skips this, so the filter is never added twice.
    if (loop && loop != filterLoop_) {
      DropFilter();
      if (loop->AddMessageFilter(this)) filterLoop_ = loop;
    }
  } else {
    DropFilter();
  }
  SEvtEditStateChanged evt(this);
  evt.state = on ? 1 : 0;
  FireEvent(evt);
  if (on)
    ArmAccel();
  else
    DisarmAccel();
}

void SCtrlEditEx::ArmAccel() {
  // This does nothing if a key is already armed, so the host gets one registration.
  if (!accel_ || accelHost_) return;
  accelHost_ = GetContainer();
  if (accelHost_) accelHost_->GetAcceleratorMgr().RegisterAccelerator(*accel_, this);
}

void SCtrlEditEx::DisarmAccel() {
  if (!accelHost_) return;
  accelHost_->GetAcceleratorMgr().UnregisterAccelerators(this);
  accelHost_ = nullptr;
}

void SCtrlEditEx::DropFilter() {
  if (filterLoop_) filterLoop_->RemoveMessageFilter(this);
  filterLoop_ = nullptr;
}

void SCtrlEditEx::OnDestroying() {
  DropFilter();
  DisarmAccel();
  SEdit::OnDestroying();
}

BOOL SCtrlEditEx::PreTranslateMessage(MSG* msg) {
  if (!msg || msg->message != WM_LBUTTONDOWN) return FALSE;
  SHostWnd* host = GetContainer();
  if (!host || !host->IsWindow()) return FALSE;
  POINT pt{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)};
  // The click point and the edit's rectangle are both turned into screen coordinates, because the
  // click may belong to a different window in the loop.
  if (!platform::ClientToScreen(msg->hwnd, &pt)) return FALSE;
  CRect rc = GetWindowRect();
  POINT tl{rc.left, rc.top};
  platform::ClientToScreen(host->m_hWnd, &tl);
  CRect screen(tl.x, tl.y, tl.x + rc.Width(), tl.y + rc.Height());
  if (!screen.PtInRect(CPoint(pt.x, pt.y)) && IsFocused()) KillFocus();
  return FALSE;
}

bool SCtrlEditEx::OnAcceleratorPressed(const CAccelerator& acc) {
  (void)acc;
  if (IsFocused()) KillFocus();
  return true;
}

COLORREF SCtrlEditEx::DimmedCue(COLORREF cue) {
  // Only the alpha byte changes: an alpha of 255 becomes 255*7/10 = 178, and the colour bytes are
  // kept.
  return (cue & 0x00FFFFFFu) | (static_cast<COLORREF>(((cue >> 24) & 0xFF) * 7 / 10) << 24);
}

void SCtrlEditEx::ApplyCueColor() { SetCueColor(IsDisabled(false) ? DimmedCue(cueBase_) : cueBase_); }

void SCtrlEditEx::OnStateChanged(DWORD oldState, DWORD newState) {
  SEdit::OnStateChanged(oldState, newState);
  // The cue colour is applied again only when the disabled bit changes.
  if ((oldState ^ newState) & WndState_Disable) ApplyCueColor();
}

}  // namespace SOUI
