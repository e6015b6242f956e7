/*
 * Implements the error page's behaviour: OnInit binds the host window, the page and the work tab,
 * and each Show call goes through ShowPanel, which switches to the error work page, records the
 * state and swaps the visible panel. Retry reads that recorded state to choose the page to return
 * to, and back-home always returns to the select page. _HandleEvent maps the four command names to
 * these handlers through DispatchCommand.
 */
#include "UI/UDiskRenewErrorHandler.h"

#include "Share/Log.h"
#include "UI/UDiskRenewStep.h"
#include "net/AccountModuleBridge.h"
#include "uikit/WkeBridge.h"

UDiskRenewErrorHandler::UDiskRenewErrorHandler(UDiskRenewHandler* owner) : owner_(owner) {}

void UDiskRenewErrorHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  host_ = root->GetHostHwnd();
  page_ = root->FindChildByName(L"page_udisk_renew_error");
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(udisk_renew::kWorkTab);
  if (!page_ || !workTab_) LOG_ERROR(L"U盘重装错误页: 页面或工作页签缺失");
}

void UDiskRenewErrorHandler::ShowPanel(int state, const wchar_t* panelName, std::initializer_list<PanelText> texts) {
  // Without the page or the tab nothing changes, not even state_, so Retry keeps following the
  // panel shown before.
  if (!page_ || !workTab_) return;
  workTab_->SetCurSel(udisk_renew::kErrorPage);
  // state_ is set before the panel lookup, so if the panel is missing, Retry still follows the new
  // state while no panel is visible.
  state_ = state;
  // Hiding the previous panel first keeps at most one panel visible; shownPanel_ becomes null when
  // the lookup fails, so the next call has nothing to hide.
  if (shownPanel_) shownPanel_->SetVisible(false);
  shownPanel_ = page_->FindChildByName(panelName);
  if (!shownPanel_) {
    LOG_ERROR(L"U盘重装错误页: 缺少面板 {}", panelName);
    return;
  }
  // Named fields missing from the panel are skipped; for example, state 2 fills "text_drive" and
  // "text_need_space".
  for (const PanelText& t : texts)
    if (SOUI::SWindow* field = shownPanel_->FindChildByName(t.name)) field->SetWindowText(t.text);
  shownPanel_->SetVisible(true);
  LOG_INFO(L"U盘重装错误页: 显示面板 {}", panelName);
}

void UDiskRenewErrorHandler::ShowWorkspaceError() { ShowPanel(1, L"wnd_download_error_workspace", {}); }

void UDiskRenewErrorHandler::ShowNeedSpaceError(const std::wstring& drive, const std::wstring& need) {
  ShowPanel(2, L"wnd_download_error_need_space", {{L"text_drive", drive}, {L"text_need_space", need}});
}

void UDiskRenewErrorHandler::ShowNetworkError() { ShowPanel(3, L"wnd_download_error_network", {}); }

void UDiskRenewErrorHandler::ShowCommonError(const std::wstring& text) {
  ShowPanel(4, L"wnd_download_error_common", {{L"text_common_error", text}});
}

void UDiskRenewErrorHandler::OnBtnErrorBackHome() {
  if (workTab_) workTab_->SetCurSel(udisk_renew::kSelectPage);
}

void UDiskRenewErrorHandler::OnBtnErrorRetry() {
  if (!workTab_) return;
  // Example: after ShowNeedSpaceError (state 2), retry goes to the select page; state 4, or 0 when
  // no panel was shown yet, leaves the tab unchanged.
  switch (state_) {
    case 1:
    case 3:
      workTab_->SetCurSel(udisk_renew::kDownloadPage);
      break;
    case 2:
      workTab_->SetCurSel(udisk_renew::kSelectPage);
      break;
    default:
      break;
  }
}

void UDiskRenewErrorHandler::OnLinkTutorial() {
  IAccountServerConfig* config = AccountModuleBridge::Instance().GetServerConfig();
  // A null config and an empty or unset setting both end in a log line and no shell call.
  const wchar_t* url = config ? config->GetSetting(L"jcurl") : nullptr;
  if (!url || !*url) {
    LOG_ERROR(L"U盘重装错误页: 未设置教程地址");
    return;
  }
  uikit::OpenInShell(url);
}

int UDiskRenewErrorHandler::_HandleEvent(SOUI::EventArgs* e) {
  using H = UDiskRenewErrorHandler;
  return udisk_renew::DispatchCommand<H>(e, page_, this,
                                         {{L"btn_error_back_home", &H::OnBtnErrorBackHome},
                                          {L"btn_error_retry", &H::OnBtnErrorRetry},
                                          {L"link_tutorial_partition", &H::OnLinkTutorial},
                                          {L"link_tutorial_bitlocker", &H::OnLinkTutorial}});
}

// Returns FALSE for every message, so the controller's chain goes on to the make step's map.
BOOL UDiskRenewErrorHandler::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) { return FALSE; }
