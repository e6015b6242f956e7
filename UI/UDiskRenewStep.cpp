#include "UI/UDiskRenewStep.h"

#include "Share/Log.h"

namespace udisk_renew {

void StepHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  root_ = root;
  host_ = root->GetHostHwnd();
  page_ = root->FindChildByName(pageName_);
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(kWorkTab);
  if (!page_ || !workTab_) {
    LOG_ERROR(L"U盘重装: 页面 {} 或工作页签缺失", pageName_);
    return;
  }
  workTab_->SubscribeEvent(SOUI::EVT_TAB_SELCHANGED, SOUI::Subscriber(&StepHandler::OnWorkTabSelChanged, this));
}

bool StepHandler::OnWorkTabSelChanged(SOUI::EventArgs* e) {
  if (static_cast<SOUI::EventTabSelChanged*>(e)->uNewSel == workPage_) OnStart();
  return false;  // every step sees the change
}

void StepHandler::OnStart() {
  ++starts_;
  if (auto* status = root_ ? root_->FindChildByName2<SOUI::STabCtrl>(kStatusTab) : nullptr) status->SetCurSel(workPage_);
  if (startHook_) startHook_();
}

BOOL StepHandler::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result, DWORD) {
  SavedHandledFlag saved(msgHandled_);
  if (message != WM_TIMER) return FALSE;
  msgHandled_ = OnStepTimer(static_cast<UINT_PTR>(wParam)) ? 1 : 0;
  if (!msgHandled_) return FALSE;
  result = 0;
  return TRUE;
}

}  // namespace udisk_renew
