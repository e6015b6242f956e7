/*
 * Binds the page's windows, keeps root page 1 on show whenever the user comes back to this page,
 * and passes each error entry point unchanged to the flow handler. Events and messages go to the
 * flow handler before the dashboard.
 */
#include "UI/OnlineRenewHandler.h"

#include "Share/Log.h"
#include "UI/PageRouting.h"

OnlineRenewHandler::OnlineRenewHandler() : main_(this), dashboard_(this) {
  // The dashboard reaches root page 1 only through this callback into ShowMainPage.
  dashboard_.SetShowMainPage([this] { ShowMainPage(); });
}

void OnlineRenewHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  host_ = root->GetHostHwnd();
  page_ = root->FindChildByName(L"page_online_renew");
  mainTab_ = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_main");
  rootTab_ = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_root");
  // A missing window is only logged. The steps below still run, and ShowMainPage and _HandleEvent
  // test their pointers before use.
  if (!page_ || !mainTab_ || !rootTab_) LOG_ERROR(L"在线重装页: 页面或页签缺失");
  mainTabSelChanged_.Subscribe(mainTab_, SOUI::EVT_TAB_SELCHANGED,
                               SOUI::Subscriber(&OnlineRenewHandler::OnMainTabSelChanged, this));
  // Must come after page_ is bound, because the flow handler's OnInit copies the page pointer from
  // GetPage().
  main_.OnInit(root);
  ShowMainPage();
}

bool OnlineRenewHandler::OnMainTabSelChanged(SOUI::EventArgs* e) {
  auto* change = static_cast<SOUI::EventTabSelChanged*>(e);
  // Page 0 of tabctrl_main is this page; any other selection changes nothing here.
  if (change && change->uNewSel == 0) ShowMainPage();
  return false;
}

void OnlineRenewHandler::ShowMainPage() {
  if (rootTab_) rootTab_->SetCurSel(kMainPage);
}

void OnlineRenewHandler::ShowError(int code) { main_.ShowErrorByType(code); }

void OnlineRenewHandler::ShowEnvError(const std::wstring& text) { main_.ShowEnvError(text); }

void OnlineRenewHandler::ShowEnvSpaceError(const std::wstring& current, const std::wstring& need) {
  main_.ShowEnvSpaceError(current, need);
}

void OnlineRenewHandler::ShowDownloadError(const std::wstring& text) { main_.ShowDownloadError(text); }

void OnlineRenewHandler::ShowDownloadSpaceError(const std::wstring& drive, const std::wstring& need) {
  main_.ShowDownloadSpaceError(drive, need);
}

int OnlineRenewHandler::_HandleEvent(SOUI::EventArgs* e) {
  if (!e || !page_ || !page_routing::IsFromPage(e, page_)) return 0;
  return page_routing::OfferEvent(e, main_, dashboard_);
}

BOOL OnlineRenewHandler::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                              DWORD mapId) {
  const int saved = msgHandled_;
  BOOL handled = FALSE;
  // Any other map id gives FALSE without the message being offered.
  if (mapId == 0)
    handled = page_routing::OfferMessage(hwnd, message, wParam, lParam, result, mapId, main_, dashboard_);
  // Restores the flag read on entry, so this call leaves msgHandled_ as it found it.
  msgHandled_ = saved;
  return handled;
}
