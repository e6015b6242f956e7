/*
 * Binds the work and status tabs and initialises the five step handlers. The controller's error
 * entry points become the error handler's panel operations. The page's events and map-0 messages
 * are offered to the step handlers in work-tab order.
 */
#include "UI/OnlineRenewMainHandler.h"

#include "Share/Log.h"
#include "UI/OnlineRenewHandler.h"
#include "UI/PageRouting.h"

OnlineRenewMainHandler::OnlineRenewMainHandler(OnlineRenewHandler* owner)
    : owner_(owner), selectWork_(owner), envTest_(owner), download_(owner), startRenew_(owner), error_(owner) {}

void OnlineRenewMainHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  host_ = root->GetHostHwnd();
  // The controller must already have bound "page_online_renew". Without an owner or page, page_
  // stays null and _HandleEvent answers 0 to every event.
  page_ = owner_ ? owner_->GetPage() : nullptr;
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_work");
  statusTab_ = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_status");
  // Only logged: the step handlers still initialise, and GetWorkTabIndex answers -1 while workTab_
  // is null.
  if (!workTab_ || !statusTab_) LOG_ERROR(L"在线重装流程: 工作页签或步骤页签缺失");
  selectWork_.OnInit(root);
  envTest_.OnInit(root);
  download_.OnInit(root);
  startRenew_.OnInit(root);
  error_.OnInit(root);
}

int OnlineRenewMainHandler::GetWorkTabIndex() const { return workTab_ ? workTab_->GetCurSel() : -1; }

// For example, code 6 has no panel and, like the codes that carry texts, falls to default with
// nothing shown.
void OnlineRenewMainHandler::ShowErrorByType(int code) {
  switch (code) {
    case 1: error_.ShowWorkspaceError(); break;
    case 2: error_.ShowSysDriveSpaceError(); break;
    case 3: error_.ShowRemovableDeviceError(); break;
    case 4: error_.ShowNecessaryToolsError(); break;
    case 5: error_.ShowNoNetworkError(); break;
    case 7: error_.ShowCancelError(); break;
    case 11: error_.ShowDownloadNetworkError(); break;
    default: break;  // 8, 9, 10 and 12 carry texts: their own entry points
  }
}

void OnlineRenewMainHandler::ShowEnvError(const std::wstring& text) { error_.ShowEnvCommonError(text); }

void OnlineRenewMainHandler::ShowEnvSpaceError(const std::wstring& current, const std::wstring& need) {
  error_.ShowSysDriveTotalSpaceError(current, need);
}

void OnlineRenewMainHandler::ShowDownloadError(const std::wstring& text) { error_.ShowDownloadCommonError(text); }

void OnlineRenewMainHandler::ShowDownloadSpaceError(const std::wstring& drive, const std::wstring& need) {
  error_.ShowDownloadNeedSpaceError(drive, need);
}

int OnlineRenewMainHandler::_HandleEvent(SOUI::EventArgs* e) {
  if (!e || !page_ || !page_routing::IsFromPage(e, page_)) return 0;
  // Offering stops at the first non-zero answer, so an earlier step handler takes an event before
  // a later one can.
  return page_routing::OfferEvent(e, selectWork_, envTest_, download_, startRenew_, error_);
}

BOOL OnlineRenewMainHandler::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                                  LRESULT& result, DWORD mapId) {
  const int saved = msgHandled_;
  BOOL handled = FALSE;
  // Other map ids give FALSE; msgHandled_ is restored either way.
  if (mapId == 0)
      handled = page_routing::OfferMessage(hwnd, message, wParam, lParam, result, mapId, selectWork_, envTest_, download_, startRenew_,
                                         error_);
  msgHandled_ = saved;
  return handled;
}
