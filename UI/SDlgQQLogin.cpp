/*
 * Drives the sign-in web dialog by switching between three child pages. OnInitDialog finds the
 * pages and the web control, shows the loading page and hands the address to the control. The
 * control's outcome comes back as UM_WKE_LOAD_RESULT, and OnLoadResult swaps the pages and resizes
 * the window. pageLoaded_ and lastResult_ are the shared state: the first keeps a loaded page from
 * being replaced by the error page, and the second lets a DPI change replay the last outcome
 * through the same handler.
 */
#include "UI/SDlgQQLogin.h"

#include "Share/Log.h"
#include "net/AccountModuleBridge.h"
#include "platform/window/Window.h"
#include "uikit/HostBlend.h"

namespace SOUI {

SDlgQQLogin::SDlgQQLogin() : SDlgBase(L"LAYOUTGLOBAL:XML_DLG_QQ_LOGIN") {}

SDlgQQLogin::~SDlgQQLogin() { url_.clear(); }

// Example: 140 at scale 125 gives (17500 + 50) / 100 = 175. A scale of 0 or below counts as 100.
int SDlgQQLogin::Scale(int n) const {
  const int scale = GetScale() > 0 ? GetScale() : 100;
  // Halves rounded up (the sizes are never negative).
  return (n * scale + 50) / 100;
}

bool SDlgQQLogin::IsLoadingPageShown() const { return loading_ && loading_->IsVisible(); }
bool SDlgQQLogin::IsErrorPageShown() const { return error_ && error_->IsVisible(); }
bool SDlgQQLogin::IsMainPageShown() const { return main_ && main_->IsVisible(); }

void SDlgQQLogin::Resize(int width, int height) {
  const CRect now = GetWindowRect();
  SetWindowPos(nullptr, now.left, now.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void SDlgQQLogin::CenterOnParent() {
  const HWND parent = platform::GetParent(m_hWnd);
  CenterWindow(parent && platform::IsWindow(parent) ? parent : nullptr);
}

void SDlgQQLogin::ShowLoadingPage(bool show) {
  if (main_) main_->SetVisible(!show);
  if (loading_) loading_->SetVisible(show);
  if (show) {
    const CRect pad = GetRoot()->GetPaddingRect();
    // The padding is added in pixels after scaling, so only the inner box follows the scale.
    Resize(Scale(kLoadingSize) + pad.left + pad.right, Scale(kLoadingSize) + pad.top + pad.bottom);
  }
}

void SDlgQQLogin::ShowErrorPage(bool show) {
  if (error_) error_->SetVisible(show);
  if (show) {
    // Unlike the loading page, the error size has no padding added.
    Resize(Scale(kErrorSize), Scale(kErrorSize));
    CenterOnParent();
  }
  if (main_) main_->SetVisible(!show);
}

BOOL SDlgQQLogin::OnInitDialog(HWND focus, LPARAM param) {
  LRESULT ignored = 0;
  // The base's initialisation runs first, before any child is looked up.
  SDlgBase::ProcessWindowMessage(m_hWnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param, ignored);
  if (SWindow* title = FindChildByName(L"text_title")) title->SetWindowText(kProductName);
  main_ = FindChildByName(L"dlg_main");
  loading_ = FindChildByName(L"wnd_loading");
  error_ = FindChildByName(L"wnd_error");
  web_ = FindChildByName2<uikit::SWkeWebkit>(L"wke_login");
  ShowErrorPage(false);
  ShowLoadingPage(true);
  CenterOnParent();
  // The address goes to the control last, after the pages and the size are in place.
  if (web_) web_->SetAttribute(L"url", url_);
  initialised_ = true;
  return FALSE;
}

void SDlgQQLogin::OnLoadResult(int code) {
  if (!IsWindow()) return;
  if (code == 0) {
    lastResult_ = 0;
    pageLoaded_ = true;
    ShowErrorPage(false);
    Resize(Scale(kPageWidth), Scale(kPageHeight));
    CenterOnParent();
    ShowLoadingPage(false);
    if (web_) web_->SetFocus();
    return;
  }
  // After a success pageLoaded_ stays true, so a later failure falls through to the log line and
  // the loaded page stays.
  if ((code == uikit::kWkeLoadFailed || code == uikit::kWkeLoadTimedOut) && !pageLoaded_) {
    lastResult_ = code;
    ShowErrorPage(true);
    uikit::ShowHostWithBlend(*this);
    ++blends_;
    return;
  }
  LOG_INFO(L"SDlgQQLogin,load result ignored,{},{}", code, pageLoaded_ ? 1 : 0);
}

void SDlgQQLogin::OnRefresh() {
  ShowErrorPage(false);
  ShowLoadingPage(true);
  CenterOnParent();
  if (web_) web_->SetAttribute(L"url", url_);
}

void SDlgQQLogin::OnDpiChanged(WPARAM wParam, LPARAM lParam) {
  ApplyDpiChange(wParam, lParam);
  // Replays the last outcome through the same handler so the pages are sized for the new scale.
  // Before any result arrives, lastResult_ is still -1.
  if (initialised_) SendMessage(uikit::UM_WKE_LOAD_RESULT, static_cast<WPARAM>(static_cast<INT_PTR>(lastResult_)), 0);
}

void SDlgQQLogin::OnContactService() {
  AccountModuleBridge& bridge = AccountModuleBridge::Instance();
  bridge.OpenCustomerService(kProductName, L"pc_button", 0, bridge.GetWebBaseUrl());
}

BOOL SDlgQQLogin::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                       DWORD msgMapId) {
  result = 0;
  switch (msg) {
    case WM_INITDIALOG: result = OnInitDialog(reinterpret_cast<HWND>(wParam), lParam); return TRUE;
    case uikit::UM_WKE_LOAD_RESULT: OnLoadResult(static_cast<int>(static_cast<INT_PTR>(wParam))); return TRUE;
    case WM_CLOSE: EndDialog(8); return TRUE;
    case WM_DPICHANGED: OnDpiChanged(wParam, lParam); return TRUE;
    default: break;
  }
  return SDlgBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}

BOOL SDlgQQLogin::_HandleEvent(EventArgs* evt) {
  if (evt && evt->GetID() == EVT_CMD) {
    const std::wstring& name = evt->nameFrom;
    if (name == L"btn_close") return EndDialog(8), TRUE;
    if (name == L"btn_flush") return OnRefresh(), TRUE;
    if (name == L"btn_fail_cutomer") return OnContactService(), TRUE;
  }
  return SDlgBase::_HandleEvent(evt);
}

}  // namespace SOUI
