#include "UI/OnlineRenewErrorHandler.h"

#include "Share/Log.h"
#include "Utility/UtilityFileSystem.h"

OnlineRenewErrorHandler::OnlineRenewErrorHandler(OnlineRenewHandler* owner) : owner_(owner) {}

OnlineRenewErrorHandler::~OnlineRenewErrorHandler() = default;

void OnlineRenewErrorHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  page_ = root->FindChildByName(L"page_online_renew_error");
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_work");
  if (!page_ || !workTab_) LOG_ERROR(L"在线重装错误页: 页面或工作页签缺失");
}

SOUI::SWindow* OnlineRenewErrorHandler::ShowPanel(int code, const wchar_t* panelName) {
  if (!page_ || !workTab_) return nullptr;
  workTab_->SetCurSel(kErrorPage);
  errorCode_ = code;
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

void Reveal(SOUI::SWindow* panel) {
  if (panel) panel->SetVisible(true);
}

}  // namespace

void OnlineRenewErrorHandler::ShowWorkspaceError() {
  SOUI::SWindow* panel = ShowPanel(1, L"wnd_env_error_workspace");
  if (panel) SetPanelText(panel, L"text_sys_drive", SystemDriveText());
  Reveal(panel);
}

void OnlineRenewErrorHandler::ShowSysDriveSpaceError() {
  SOUI::SWindow* panel = ShowPanel(2, L"wnd_env_error_sys_drive_space");
  if (panel) SetPanelText(panel, L"text_sys_drive", SystemDriveText());
  Reveal(panel);
}

void OnlineRenewErrorHandler::ShowRemovableDeviceError() { Reveal(ShowPanel(3, L"wnd_env_error_removable_device")); }

void OnlineRenewErrorHandler::ShowNecessaryToolsError() { Reveal(ShowPanel(4, L"wnd_env_error_necessary_tools")); }

void OnlineRenewErrorHandler::ShowNoNetworkError() { Reveal(ShowPanel(5, L"wnd_env_error_no_network")); }

void OnlineRenewErrorHandler::ShowCancelError() { Reveal(ShowPanel(7, L"wnd_env_error_cancel")); }

void OnlineRenewErrorHandler::ShowSysDriveTotalSpaceError(const std::wstring& current, const std::wstring& need) {
  SOUI::SWindow* panel = ShowPanel(8, L"wnd_env_error_sys_drive_total_space");
  if (panel) {
    SetPanelText(panel, L"text_current_total_space", current);
    SetPanelText(panel, L"text_need_total_space", need);
  }
  Reveal(panel);
}

void OnlineRenewErrorHandler::ShowEnvCommonError(const std::wstring& text) {
  SOUI::SWindow* panel = ShowPanel(9, L"wnd_env_error_common");
  if (panel) SetPanelText(panel, L"text_common_error", text);
  Reveal(panel);
}

void OnlineRenewErrorHandler::ShowDownloadNeedSpaceError(const std::wstring& drive, const std::wstring& need) {
  SOUI::SWindow* panel = ShowPanel(10, L"wnd_download_error_need_space");
  if (panel) {
    SetPanelText(panel, L"text_drive", drive);
    SetPanelText(panel, L"text_need_space", need);
  }
  Reveal(panel);
}

void OnlineRenewErrorHandler::ShowDownloadNetworkError() { Reveal(ShowPanel(11, L"wnd_download_error_network")); }

void OnlineRenewErrorHandler::ShowDownloadCommonError(const std::wstring& text) {
  SOUI::SWindow* panel = ShowPanel(12, L"wnd_download_error_common");
  if (panel) SetPanelText(panel, L"text_common_error", text);
  Reveal(panel);
}

void OnlineRenewErrorHandler::OnBtnErrorBackHome() {
  if (workTab_) workTab_->SetCurSel(kSelectPage);
}

void OnlineRenewErrorHandler::OnBtnErrorRetry() {
  if (!workTab_) return;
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

int OnlineRenewErrorHandler::_HandleEvent(SOUI::EventArgs* e) {
  if (!e || e->GetID() != SOUI::EVT_CMD) return 0;
  const std::wstring& name = e->nameFrom;
  void (OnlineRenewErrorHandler::*handler)() = nullptr;
  if (name == L"btn_error_back_home")
    handler = &OnlineRenewErrorHandler::OnBtnErrorBackHome;
  else if (name == L"btn_error_retry")
    handler = &OnlineRenewErrorHandler::OnBtnErrorRetry;
  if (!handler) return 0;
  e->bubbleUp = false;
  (this->*handler)();
  return e->bubbleUp ? 0 : 1;
}

BOOL OnlineRenewErrorHandler::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) { return FALSE; }
