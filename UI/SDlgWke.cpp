/*
 * Hosts one embedded web page per dialog type. BindScriptFunctions picks the page address from the
 * account module by type, registers the script functions and hands the address to the web control.
 * Load results arrive as UM_WKE_PAGE_LOAD_RESULT: success sizes the window to the page's content,
 * and failure shows the error page. Page commands arrive as UM_WKE_PAGE_COMMAND and either end the
 * run or switch the type. Process-wide state lives in function-local statics: the hot-plug
 * notifier, the register path, the feedback guard and the set of dialogs in a modal run, which
 * FindQQLoginUrl searches.
 */
#include "UI/SDlgWke.h"

#include <cwctype>
#include <set>

#include "Share/AppTheme.h"
#include "Share/DlgRecallManager.h"
#include "Share/Log.h"
#include "Utility/TextConvert.h"
#include "net/AccountModuleBridge.h"
#include "net/EventReporter.h"
#include "platform/core/Clock.h"
#include "platform/core/ShowCommands.h"
#include "platform/fs/FileApi.h"
#include "platform/window/Window.h"
#include "uikit/HostBlend.h"
#include "uikit/WkeApi.h"
#include "uikit/WkeBridge.h"

namespace SOUI {
namespace {

// Function-local statics are built on first use, so they exist before any dialog does.
SDlgWke::HotPlugNotifier& Notifier() {
  static SDlgWke::HotPlugNotifier notifier;
  return notifier;
}

std::wstring& RegisterPath() {
  static std::wstring path = L"Index/UserLogin/DoRegister?";
  return path;
}

// Whether a feedback dialog opened by a page's call is showing: a page that asks again (its own
// page on load, say) gets none, so pages cannot stack dialogs without end.
bool& PageFeedbackShowing() {
  static bool showing = false;
  return showing;
}

// The dialogs whose modal run is going on (what message 1168 may name).
std::set<SDlgWke*>& LiveDialogs() {
  static std::set<SDlgWke*> dialogs;
  return dialogs;
}

struct RefreshSize {
  int type, width, height;
};
// Sizes at 100 % used by the refresh button, keyed by dialog type. Types not listed get 400 x 400.
constexpr RefreshSize kRefreshSizes[] = {{1, 400, 480}, {4, 460, 560}, {5, 750, 470}, {7, 400, 400},
                                         {8, 400, 400}, {9, 400, 400}, {10, 568, 622}};

}  // namespace

void SDlgWke::SetHotPlugNotifier(HotPlugNotifier notifier) { Notifier() = std::move(notifier); }

void SDlgWke::NotifyHotPlug(int code, const std::wstring& text) {
  if (Notifier()) Notifier()(code, text);
}

std::wstring SDlgWke::GetRegisterPath() { return RegisterPath(); }
void SDlgWke::SetRegisterPath(const std::wstring& path) { RegisterPath() = path; }

// Examples: "Index/User_Login.do" passes, while "/Index", "a/../b", "a//b", "http:x" and any text
// over 256 characters fail.
bool SDlgWke::IsAcceptableRegisterPath(const std::wstring& path) {
  if (path.empty() || path.size() > 256) return false;
  for (wchar_t c : path) {
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'/' ||
                    c == L'_' || c == L'.' || c == L'-';
    if (!ok) return false;  // ':' (a scheme), '?', '%', blanks ...
  }
  if (path.front() == L'/') return false;
  return path.find(L"..") == std::wstring::npos && path.find(L"//") == std::wstring::npos;
}

std::optional<std::wstring> SDlgWke::FindQQLoginUrl(HWND dialog) {
  if (!dialog) return std::nullopt;
  for (SDlgWke* d : LiveDialogs())
    if (d->m_hWnd == dialog && d->IsInModal() && platform::IsWindow(dialog)) return d->qqLoginUrl_;
  return std::nullopt;
}

SDlgWke::SDlgWke() : SDlgBase(L"LAYOUTGLOBAL:XML_WKEDLG") {
  serviceBaseUrl_ = AccountModuleBridge::Instance().GetWebBaseUrl();
}

// Erased here as well as on WM_DESTROY, so a dialog never stays in the set after it is gone.
SDlgWke::~SDlgWke() { LiveDialogs().erase(this); }

void SDlgWke::SetDlgType(HWND owner, int type) {
  (void)owner;
  type_ = type;
}

wkeWebView SDlgWke::GetWebView() const { return web_ ? web_->GetWebView() : nullptr; }

bool SDlgWke::IsErrorShown() const { return error_ && error_->IsVisible(); }

// Rounds halves up. Example: 400 at 125 gives 500, and 145 at 125 gives 181.25 + 0.5, which
// truncates to 181.
int SDlgWke::Scaled(int size) const { return static_cast<int>(size * GetScale() / 100.0 + 0.5); }

// Turns the root padding from pixels back to 100 % so SizeWindow can add it to a 100 % size and
// scale the sum once. Example: 15 px at 150 gives 10, and a 400-wide page then becomes Scaled(420)
// = 630.
CRect SDlgWke::Padding100() const {
  const CRect px = GetRoot()->GetPaddingRect();
  const int scale = GetScale() > 0 ? GetScale() : 100;
  auto back = [scale](int v) { return static_cast<int>(v * 100.0 / scale + 0.5); };
  return CRect(back(px.left), back(px.top), back(px.right), back(px.bottom));
}

void SDlgWke::SizeWindow(int width100, int height100) {
  const CRect pad = Padding100();
  const CRect now = GetWindowRect();
  SetWindowPos(nullptr, now.left, now.top, Scaled(width100 + pad.left + pad.right),
               Scaled(height100 + pad.top + pad.bottom), SWP_NOZORDER | SWP_NOACTIVATE);
}

void SDlgWke::CenterOnParent() {
  HWND parent = platform::GetParent(m_hWnd);
  CenterWindow(parent && platform::IsWindow(parent) ? parent : nullptr);
}

void SDlgWke::ShowWithBlend() {
  uikit::ShowHostWithBlend(*this, kBlendMs, kBlendStepMs);
  ++blends_;
}

void SDlgWke::ShowLoading(bool show) {
  // Without both the loading page and the web control nothing changes, loadingShown_ included.
  if (!loading_ || !web_) return;
  loading_->SetVisible(show);
  if (show) {
    SizeWindow(kLoadingSize, kLoadingSize);
    // While loading, the web control is collapsed to a zero size; afterwards it gets "-2,-2" back.
    web_->SetAttribute(L"size", L"0,0");
  } else {
    web_->SetAttribute(L"size", L"-2,-2");
  }
  loadingShown_ = show;
}

void SDlgWke::ShowError(bool show) {
  if (!error_ || !web_) return;
  error_->SetVisible(show);
  if (show) {
    const CRect now = GetWindowRect();
    // The error size is scaled without padding, unlike in SizeWindow.
    SetWindowPos(nullptr, now.left, now.top, Scaled(kErrorSize), Scaled(kErrorSize), SWP_NOZORDER | SWP_NOACTIVATE);
    CenterOnParent();
    ApplyCorner(4);
    web_->SetVisible(false);
  } else {
    web_->SetVisible(true);
  }
}

void SDlgWke::HideCaption() {
  if (caption_) caption_->SetAttribute(L"pos", L"0,0,0,0");
}

void SDlgWke::ApplyCorner(int corner) {
  corner_ = corner;
  if (web_) {
    web_->SetAttribute(L"corner", std::to_wstring(corner));
    web_->SetAttribute(L"class", L"gts_wke_bkgnd_page");
  }
  if (root_) root_->SetAttribute(L"class", corner == 0 ? L"gts_wke_bkgnd_normal" : L"gts_wke_bkgnd_round");
  GetRoot()->SetAttribute(L"skin", corner == 0 ? L"gs_bg_border_shadow" : L"gs_bg_round_shadow");
}

BOOL SDlgWke::OnInitDialog(HWND focus, LPARAM param) {
  error_ = FindChildByName(L"wnd_error");
  root_ = FindChildByName(L"wnd_root");
  caption_ = FindChildByName(L"caption_wke");
  loading_ = FindChildByName(L"wnd_loading");
  web_ = FindChildByName2<uikit::SWkeWebkit>(L"wke_test");
  title_ = FindChildByName(L"title_name");
  LRESULT ignored = 0;
  SDlgBase::ProcessWindowMessage(m_hWnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param, ignored);
  // Registered only once WM_INITDIALOG runs, which is when FindQQLoginUrl can start finding the
  // dialog.
  LiveDialogs().insert(this);
  if (error_) error_->SetVisible(false);
  HideCaption();
  ApplyCorner(4);
  ShowLoading(true);
  BindScriptFunctions(type_);
  initialised_ = true;
  IAccountSettings* settings = AccountModuleBridge::Instance().GetSettings();
  const wchar_t* devTools = settings ? settings->GetValue(L"DevToolPath") : nullptr;
  // The developer tools open only when the DevToolPath setting names an existing path and the web
  // library is ready.
  if (devTools && *devTools && platform::PathFileExistsW(devTools) && GetWebView() && uikit::wke::Ready())
    uikit::wke::Get().wkeSetDebugConfig(GetWebView(), "showDevTools", WideToUtf8(devTools).c_str());
  return TRUE;
}

void SDlgWke::BindScriptFunctions(int type) {
  type_ = type;
  // Reset to the failed state, so a DPI change before the first result replays a failure.
  loadState_ = uikit::kWkeLoadFailed;
  AccountModuleBridge& bridge = AccountModuleBridge::Instance();
  pageUrl_.clear();
  switch (type) {
    case 1: pageUrl_ = bridge.BuildMergeLoginUrl(loginFlag_); break;
    case 4:
    case 9: pageUrl_ = bridge.BuildUserCenterUrl(); break;
    case 5: pageUrl_ = bridge.BuildAboutUrl(); break;
    case 7: pageUrl_ = bridge.BuildMergeLoginUrl(0); break;
    case 8: {
      const std::wstring params = L"{\"u_id\":\"\",\"theme\":\"" + GetAppTheme() + L"\",\"dev\":\"soui\"}";
      pageUrl_ = bridge.BuildPageUrl(params, RegisterPath(), bridge.GetWebBaseUrl());
      break;
    }
    case 10: pageUrl_ = bridge.BuildQuestionAdviceUrl(); break;
    default: break;
  }
  RegisterWkeScriptFunctions(GetWebView(), type);
  if (type == 4 || type == 9) NotifyHotPlug(2);
  if (type == 10 && web_) {
    web_->AttachHostWnd();
    web_->DetachHostWnd();
  }
  if (web_) web_->SetAttribute(L"url", pageUrl_);
  // With no address for the type, the loading page is dropped and the error page is shown at once.
  if (pageUrl_.empty()) {
    if (loading_) loading_->SetVisible(false);
    loadingShown_ = false;
    HideCaption();
    ShowError(true);
  }
}

void SDlgWke::OnPageLoadResult(int result) {
  if (!IsWindow()) return;
  if (result == 0) {
    loadState_ = 0;
    ShowError(false);
    // The view gives the content in its own pixels (CSS pixels times its scale): back to 100 %.
    CSize content = web_ ? web_->GetContentSize() : CSize();
    const int scale = GetScale() > 0 ? GetScale() : 100;
    // Example: 690 x 840 at scale 150 becomes 460 x 560.
    content.cx = static_cast<int>(content.cx * 100.0 / scale + 0.5);
    content.cy = static_cast<int>(content.cy * 100.0 / scale + 0.5);
    // Types 7, 8 and 9 get corner 17; all other types get 0.
    ApplyCorner(type_ == 7 || type_ == 8 || type_ == 9 ? 17 : 0);
    HideCaption();
    // Read before ShowLoading(false) clears the flag. So the window fades in only when it comes
    // from the loading state, not on a DPI replay of a loaded page.
    const bool wasLoading = loadingShown_;
    SizeWindow(content.cx, content.cy);
    CenterOnParent();
    ShowLoading(false);
    if (wasLoading) ShowWithBlend();
    CenterOnParent();
    if (web_) web_->SetFocus();
  } else if (result == uikit::kWkeLoadFailed || result == uikit::kWkeLoadTimedOut) {
    loadState_ = uikit::kWkeLoadFailed;
    HideCaption();
    ShowError(true);
    ShowWithBlend();
    // Failures report the page address; any other result is ignored.
    EventReporter::Instance().ReportWebPageLoadFailure(pageUrl_);
  }
}

void SDlgWke::OnBtnClose() { EndDialog(2); }

void SDlgWke::OnBtnFlush() {
  int width = 400, height = 400;
  for (const RefreshSize& s : kRefreshSizes)
    if (s.type == type_) width = s.width, height = s.height;
  const CRect pad = GetRoot()->GetPaddingRect();
  const CRect now = GetWindowRect();
  // Here the padding is added in pixels after scaling, unlike SizeWindow. On success,
  // OnPageLoadResult sizes the window to the content again.
  SetWindowPos(nullptr, now.left, now.top, pad.left + pad.right + Scaled(width), pad.top + pad.bottom + Scaled(height),
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (web_) web_->EnableLoadWatchdog(false);
  ShowError(false);
  HideCaption();
  ShowLoading(false);
  CenterOnParent();
  BindScriptFunctions(type_);
}

void SDlgWke::OnBtnFailCustomer() {
  AccountModuleBridge::Instance().OpenCustomerService(serviceProduct_, L"pc_button", 0, serviceBaseUrl_);
}

void SDlgWke::SwitchPage(int type) {
  type_ = type;
  ShowError(false);
  HideCaption();
  ShowLoading(true);
  CenterOnParent();
  BindScriptFunctions(type);
}

void SDlgWke::OnPageCommand(int command) {
  if (!IsWindow()) return;
  switch (command) {
    case -7: {
      if (PageFeedbackShowing()) {
        LOG_WARN(L"SDlgWke,feedback dialog already showing,page call ignored");
        break;
      }
      // The destructor clears the flag when this case's scope ends after DoModal returns.
      struct Showing {
        Showing() { PageFeedbackShowing() = true; }
        ~Showing() { PageFeedbackShowing() = false; }
      } showing;
      SDlgWke feedback;
      feedback.SetType(10);
      feedback.DoModal(DlgRecallManager::Instance().GetTopWindow());
      break;
    }
    // These commands become the end code unchanged; -3 maps to 1 and -1 to 8.
    case -6: case -5: case -4: case -2: case 0: case 1: EndDialog(command); break;
    case -3: EndDialog(1); break;
    case -1: EndDialog(8); break;
    // Commands 12 and 14 switch this dialog to types 8 and 7 without closing it.
    case 12: SwitchPage(8); break;
    case 14: SwitchPage(7); break;
    default: break;
  }
}

void SDlgWke::OnDpiChanged(WPARAM wParam, LPARAM lParam) {
  ApplyDpiChange(wParam, lParam);
  // loadState_ is only ever 0 or the failed code, so the replay resizes either the loaded page or
  // the error page at the new scale.
  if (initialised_) SendMessage(UM_WKE_PAGE_LOAD_RESULT, static_cast<WPARAM>(static_cast<INT_PTR>(loadState_)), 0);
}

BOOL SDlgWke::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                   DWORD msgMapId) {
  result = 0;
  switch (msg) {
    case WM_INITDIALOG: result = OnInitDialog(reinterpret_cast<HWND>(wParam), lParam); return TRUE;
    case UM_WKE_PAGE_COMMAND: OnPageCommand(static_cast<int>(static_cast<INT_PTR>(wParam))); return TRUE;
    case UM_WKE_PAGE_LOAD_RESULT: OnPageLoadResult(static_cast<int>(static_cast<INT_PTR>(wParam))); return TRUE;
    case WM_CLOSE: OnBtnClose(); return TRUE;
    case WM_DPICHANGED: OnDpiChanged(wParam, lParam); return TRUE;
    // Removed from the set, then passed on to the base.
    case WM_DESTROY: LiveDialogs().erase(this); break;
    default: break;
  }
  return SDlgBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}

BOOL SDlgWke::_HandleEvent(EventArgs* evt) {
  if (evt && evt->GetID() == EVT_CMD) {
    const std::wstring& name = evt->nameFrom;
    // The close button and WM_CLOSE both end the run with 2.
    if (name == L"btn_close") return OnBtnClose(), TRUE;
    if (name == L"btn_flush") return OnBtnFlush(), TRUE;
    if (name == L"btn_fail_cutomer") return OnBtnFailCustomer(), TRUE;
  }
  return SDlgBase::_HandleEvent(evt);
}

}  // namespace SOUI
