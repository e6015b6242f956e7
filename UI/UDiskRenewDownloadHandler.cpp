#include "UI/UDiskRenewDownloadHandler.h"

#include "Share/Log.h"
#include "UI/UDiskRenewStep.h"

UDiskRenewDownloadHandler::UDiskRenewDownloadHandler(UDiskRenewHandler* owner) : owner_(owner) {}

void UDiskRenewDownloadHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  root_ = root;
  host_ = root->GetHostHwnd();
  page_ = root->FindChildByName(L"page_udisk_renew_download");
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(udisk_renew::kWorkTab);
  if (!page_ || !workTab_) {
    LOG_ERROR(L"U盘重装: 页面 page_udisk_renew_download 或工作页签缺失");
    return;
  }
  workTab_->SubscribeEvent(SOUI::EVT_TAB_SELCHANGED, SOUI::Subscriber(&UDiskRenewDownloadHandler::OnWorkTabSelChanged, this));
}

bool UDiskRenewDownloadHandler::OnWorkTabSelChanged(SOUI::EventArgs* e) {
  auto* changed = static_cast<SOUI::EventTabSelChanged*>(e);
  if (changed->uNewSel == udisk_renew::kDownloadPage) OnStart();
  return false;  // every step sees the change
}

void UDiskRenewDownloadHandler::OnStart() {
  ++starts_;
  if (auto* status = root_ ? root_->FindChildByName2<SOUI::STabCtrl>(udisk_renew::kStatusTab) : nullptr)
    status->SetCurSel(1);
  if (startHook_) startHook_();
}

void UDiskRenewDownloadHandler::OnTimer(UINT_PTR) { msgHandled_ = 0; }

int UDiskRenewDownloadHandler::_HandleEvent(SOUI::EventArgs* e) {
  using H = UDiskRenewDownloadHandler;
  return udisk_renew::DispatchCommand<H>(e, page_, this, {{L"btn_cancel_make", &H::OnBtnCancelMake}});
}

BOOL UDiskRenewDownloadHandler::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result, DWORD) {
  udisk_renew::SavedHandledFlag saved(msgHandled_);
  if (message != WM_TIMER) return FALSE;
  msgHandled_ = 1;
  OnTimer(static_cast<UINT_PTR>(wParam));
  if (!msgHandled_) return FALSE;
  result = 0;
  return TRUE;
}

void UDiskRenewDownloadHandler::OnBtnCancelMake() { LOG_INFO(L"U盘重装: 取消下载"); }
