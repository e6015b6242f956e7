/*
 * Shows the numbered error panels on the online-renew error page. Each Show method selects the
 * error tab, swaps the visible panel, fills its text fields and keeps the code, which the retry
 * button later maps back to the environment-test or download tab. The system-drive space panel
 * also loads an advert web view once, and its load result toggles between the view and a fallback
 * button. Button clicks arrive by name through _HandleEvent, and no window messages are handled.
 */
#include "UI/OnlineRenewErrorHandler.h"

#include "Share/AppTheme.h"
#include "Share/Log.h"
#include "UI/CBLLWkeWebAd.h"
#include "UI/PageRouting.h"
#include "Utility/Format.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "net/MakerSettings.h"
#include "net/RequestSign.h"
#include "uikit/SWkeWebkit.h"

OnlineRenewErrorHandler::OnlineRenewErrorHandler(OnlineRenewHandler* owner) : owner_(owner) {}

// The advert panel stops its pool before the page goes.
OnlineRenewErrorHandler::~OnlineRenewErrorHandler() { adPanel_.reset(); }

void OnlineRenewErrorHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  page_ = root->FindChildByName(L"page_online_renew_error");
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_work");
  if (!page_ || !workTab_) LOG_ERROR(L"在线重装错误页: 页面或工作页签缺失");
}

SOUI::SWindow* OnlineRenewErrorHandler::ShowPanel(int code, const wchar_t* panelName) {
  // Without the page or the work tab nothing changes, not even the stored code.
  if (!page_ || !workTab_) return nullptr;
  workTab_->SetCurSel(kErrorPage);
  // Kept even when the panel turns out to be missing, so retry follows the last requested code.
  errorCode_ = code;
  // The previous panel is hidden before the lookup, so a missing new panel leaves none visible.
  if (shownPanel_) shownPanel_->SetVisible(false);
  shownPanel_ = page_->FindChildByName(panelName);
  if (!shownPanel_) {
    LOG_ERROR(L"在线重装错误页: 缺少面板 {}", panelName);
    return nullptr;
  }
  return shownPanel_;
}

void OnlineRenewErrorHandler::SetPanelText(SOUI::SWindow* panel, const wchar_t* name, const std::wstring& text) {
  if (SOUI::SWindow* field = panel->FindChildByName(name)) field->SetWindowText(text);
}

namespace {

std::wstring SystemDriveText() { return std::wstring(1, Utility::GetSystemDriveLetterW()); }

}  // namespace

bool OnlineRenewErrorHandler::ShowPanelWith(int code, const wchar_t* panelName, std::initializer_list<PanelText> texts) {
  SOUI::SWindow* panel = ShowPanel(code, panelName);
  if (!panel) return false;
  // SetPanelText skips any field the panel lacks.
  for (const auto& [name, text] : texts) SetPanelText(panel, name, text);
  panel->SetVisible(true);
  return true;
}

void OnlineRenewErrorHandler::ShowWorkspaceError() {
  ShowPanelWith(1, L"wnd_env_error_workspace", {{L"text_sys_drive", SystemDriveText()}});
}

void OnlineRenewErrorHandler::ShowSysDriveSpaceError() {
  // The advert is loaded only when the panel was found and shown.
  if (ShowPanelWith(2, L"wnd_env_error_sys_drive_space", {{L"text_sys_drive", SystemDriveText()}})) ShowAdPanel();
}

void OnlineRenewErrorHandler::ShowRemovableDeviceError() { ShowPanelWith(3, L"wnd_env_error_removable_device", {}); }

void OnlineRenewErrorHandler::ShowNecessaryToolsError() { ShowPanelWith(4, L"wnd_env_error_necessary_tools", {}); }

void OnlineRenewErrorHandler::ShowNoNetworkError() { ShowPanelWith(5, L"wnd_env_error_no_network", {}); }

void OnlineRenewErrorHandler::ShowCancelError() { ShowPanelWith(7, L"wnd_env_error_cancel", {}); }

void OnlineRenewErrorHandler::ShowSysDriveTotalSpaceError(const std::wstring& current, const std::wstring& need) {
  ShowPanelWith(8, L"wnd_env_error_sys_drive_total_space",
                {{L"text_current_total_space", current}, {L"text_need_total_space", need}});
}

void OnlineRenewErrorHandler::ShowEnvCommonError(const std::wstring& text) {
  ShowPanelWith(9, L"wnd_env_error_common", {{L"text_common_error", text}});
}

void OnlineRenewErrorHandler::ShowDownloadNeedSpaceError(const std::wstring& drive, const std::wstring& need) {
  ShowPanelWith(10, L"wnd_download_error_need_space", {{L"text_drive", drive}, {L"text_need_space", need}});
}

void OnlineRenewErrorHandler::ShowDownloadNetworkError() { ShowPanelWith(11, L"wnd_download_error_network", {}); }

void OnlineRenewErrorHandler::ShowDownloadCommonError(const std::wstring& text) {
  ShowPanelWith(12, L"wnd_download_error_common", {{L"text_common_error", text}});
}

void OnlineRenewErrorHandler::OnBtnErrorBackHome() {
  if (workTab_) workTab_->SetCurSel(kSelectPage);
}

void OnlineRenewErrorHandler::OnBtnErrorRetry() {
  if (!workTab_) return;
  // Codes 1, 2, 3 and 5 retry the environment test and 10 and 11 retry the download; 4, 7, 8, 9
  // and 12 leave the tab as it is.
  switch (errorCode_) {
    case 1:
    case 2:
    case 3:
    case 5:
      workTab_->SetCurSel(kEnvTestPage);
      break;
    case 10:
    case 11:
      workTab_->SetCurSel(kDownloadPage);
      break;
    default:
      break;
  }
}

void OnlineRenewErrorHandler::OnBtnAd() {
  if (adPanel_) OpenAdLinkAndReport(adPanel_.get(), maker_settings::ProductPageUrl());
}

void OnlineRenewErrorHandler::ShowAdPanel() {
  // Runs once: a second space error finds adView_ already set and keeps the panel loaded before.
  if (adView_ || !page_) return;
  adView_ = page_->FindChildByName2<uikit::SWkeWebkit>(L"ui_ad");
  if (!adView_) {
    LOG_ERROR(L"在线重装错误页: 缺少广告视图 ui_ad");
    return;
  }
  adPanel_ = std::make_unique<CBLLWkeWebAd>(adView_);
  adPanel_->SetAdIndex(L"2");
  // The query is signed before it is joined and appended to the app server's advert path.
  ApiParams params{{"dev", "soui"}, {"theme", WideToUtf8(GetAppTheme())}};
  const std::wstring url =
      maker_settings::AppServerUrl() + L"Index/Ad/videoAd?" + Utf8ToWide(JoinQueryParams(MakeSignedParams(params)));
  adPanel_->SetInfoCallback([this] { return GetAdPanelInfo(); });
  adPanel_->SetShowCallback([this](int code) {
    SOUI::SWindow* button = page_->FindChildByName(L"btn_ad");
    // Loaded shows the view and hides btn_ad, LoadFailed does the reverse, and other codes change
    // nothing.
    if (code == uikit::EventWkeNotify::Loaded) {
      adView_->SetVisible(true);
      if (button) button->SetVisible(false);
    } else if (code == uikit::EventWkeNotify::LoadFailed) {
      adView_->SetVisible(false);
      if (button) button->SetVisible(true);
    }
  });
  // Status reports are ignored.
  adPanel_->SetStatusCallback([](int) {});
  adPanel_->SetUrl(url);
}

SOUI::CRect OnlineRenewErrorHandler::GetAdPanelRect() const {
  constexpr int kWidth = 790;
  constexpr int kHeight = 180;
  if (!adView_) return SOUI::CRect(0, 0, kWidth, kHeight);
  SOUI::CRect rc = adView_->GetWindowRect();
  // A view not yet laid out gets the default size; a zero-width rect at left 10 becomes 10 to 800.
  if (rc.Width() == 0) rc.right = rc.left + kWidth;
  if (rc.Height() == 0) rc.bottom = rc.top + kHeight;
  return rc;
}

std::wstring OnlineRenewErrorHandler::GetAdPanelInfo() const {
  const SOUI::CRect rc = GetAdPanelRect();
  // Index 2 matches the SetAdIndex value used when the panel was created.
  return FormatWString(L"{\"width\": %d, \"height\": %d, \"index\": %d }", rc.Width(), rc.Height(), 2);
}

int OnlineRenewErrorHandler::_HandleEvent(SOUI::EventArgs* e) {
  // Maps the three button names to their handlers.
  return page_routing::RunCommand<OnlineRenewErrorHandler>(
      e, this,
      {{L"btn_error_back_home", &OnlineRenewErrorHandler::OnBtnErrorBackHome},
       {L"btn_error_retry", &OnlineRenewErrorHandler::OnBtnErrorRetry},
       {L"btn_ad", &OnlineRenewErrorHandler::OnBtnAd}});
}

// Returns FALSE for every message.
BOOL OnlineRenewErrorHandler::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) { return FALSE; }
