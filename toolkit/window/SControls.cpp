#include "toolkit/window/SControls.h"

#include "Share/Log.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/window/SHostWnd.h"

namespace SOUI {

void SCaption::OnLButtonDown(UINT, CPoint) {
  HWND host = GetHostHwnd();
  if (!host || platform::IsZoomed(host)) return;
  SetCapture();
  platform::GetCursorPos(&start_);
  platform::GetWindowRect(host, &startRect_);
  dragging_ = true;
}

void SCaption::OnMouseMove(UINT, CPoint) {
  if (!dragging_ || !IsCapturing()) return;
  POINT now{};
  platform::GetCursorPos(&now);
  platform::SetWindowPos(GetHostHwnd(), nullptr, startRect_.left + now.x - start_.x, startRect_.top + now.y - start_.y, 0,
                         0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SCaption::OnLButtonUp(UINT, CPoint) {
  dragging_ = false;
  ReleaseCapture();
}

SButton::SButton() {
  SetAttribute(L"focusable", L"1", true);
  SetAttribute(L"align", L"center", true);
  SetAttribute(L"valign", L"middle", true);
  SetAttribute(L"skin", L"_skin.sys.btn.normal", true);
}

SButton::~SButton() { UnregisterAccel(); }

HRESULT SButton::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (!EqualsNoCase(name, L"accel")) return SWindow::SetAttribute(name, value, loading);
  CAccelerator acc;
  if (!Trim(value).empty()) {
    auto parsed = CAccelerator::Parse(Trim(value));
    if (!parsed) {
      LOG_WARN(L"SButton::SetAttribute,bad accelerator,{}", value);
      return E_INVALIDARG;
    }
    acc = *parsed;
  }
  UnregisterAccel();
  accel_ = acc;
  RegisterAccel();
  return S_FALSE;
}

void SButton::RegisterAccel() {
  if (accelHost_ || accel_.GetKey() == 0) return;
  SHostWnd* host = GetContainer();
  if (!host || !host->m_hWnd) return;
  host->GetAcceleratorMgr().RegisterAccelerator(accel_, this);
  accelHost_ = host->m_hWnd;
}

void SButton::UnregisterAccel() {
  if (!accelHost_) return;
  if (SHostWnd* host = SHostWnd::FromHwnd(accelHost_)) host->GetAcceleratorMgr().UnregisterAccelerators(this);
  accelHost_ = nullptr;
}

void SButton::OnSize(CSize) { RegisterAccel(); }

bool SButton::OnAcceleratorPressed(const CAccelerator&) {
  if (IsDestroyed() || !IsVisible(true) || IsDisabled(true)) return false;
  FireCommand();
  return true;
}

void SButton::OnKeyDown(UINT vk, UINT, UINT) {
  if (vk == static_cast<UINT>(VK_RETURN) || vk == static_cast<UINT>(VK_SPACE)) {
    if (!IsDisabled(true)) FireCommand();
    return;
  }
  SetMsgHandled(FALSE);
}

HRESULT SImageWnd::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"iconIndex")) {
    auto v = ParseInt(Trim(value));
    if (!v || *v < 0) return E_INVALIDARG;
    iconIndex_ = static_cast<int>(*v);
    if (!loading) Invalidate();
    return S_OK;
  }
  return SWindow::SetAttribute(name, value, loading);
}

void SImageWnd::OnPaint(IRenderTarget* rt) {
  if (ISkinObj* skin = GetSkin()) {
    skin->DrawByState(rt, GetClientRect(), iconIndex_ < skin->GetStates() ? iconIndex_ : 0, GetAlpha());
    return;
  }
  SWindow::OnPaint(rt);
}

void RegisterBuiltinWindows() {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return;
  app->RegisterWindowClass<SWindow>();
  app->RegisterWindowClass<SRootWindow>();
  app->RegisterWindowClass<SCaption>();
  app->RegisterWindowClass<SStatic>();
  app->RegisterWindowClass<SButton>();
  app->RegisterWindowClass<SImageWnd>();
}

}  // namespace SOUI
