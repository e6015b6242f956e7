#include "toolkit/window/SControls.h"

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
