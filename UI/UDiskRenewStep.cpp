/*
 * Implements the common step part and its task-id list. OnInit binds the page and the work tab and
 * subscribes to the tab's selection change. From then on, each change to the step's own work page
 * runs OnStart, which counts the start, moves the status tab to the same index and then runs the
 * start hook. ProcessWindowMessage offers only WM_TIMER to OnStepTimer. StepTaskIds drops finished
 * ids each time it hands out a new one, and WaitAll empties the list once every wait has returned.
 */
#include "UI/UDiskRenewStep.h"

#include "Share/Log.h"

namespace udisk_renew {

void StepHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  root_ = root;
  host_ = root->GetHostHwnd();
  page_ = root->FindChildByName(pageName_);
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(kWorkTab);
  // Without the page or the work tab no subscription is made, so OnStart never runs from a tab
  // change.
  if (!page_ || !workTab_) {
    LOG_ERROR(L"U盘重装: 页面 {} 或工作页签缺失", pageName_);
    return;
  }
  workTab_->SubscribeEvent(SOUI::EVT_TAB_SELCHANGED, SOUI::Subscriber(&StepHandler::OnWorkTabChanged, this));
}

bool StepHandler::OnWorkTabChanged(SOUI::EventArgs* e) {
  if (static_cast<SOUI::EventTabSelChanged*>(e)->uNewSel == workPage_) OnStart();
  return false;  // every step sees the change
}

void StepHandler::OnStart() {
  ++starts_;
  if (auto* status = root_ ? root_->FindChildByName2<SOUI::STabCtrl>(kStatusTab) : nullptr) status->SetCurSel(workPage_);
  if (startHook_) startHook_();
}

BOOL StepHandler::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result, DWORD) {
  // The guard puts the outer flag back on every return path, including the early one for non-timer
  // messages.
  SavedHandledFlag saved(msgHandled_);
  if (message != WM_TIMER) return FALSE;
  msgHandled_ = OnStepTimer(static_cast<UINT_PTR>(wParam)) ? 1 : 0;
  if (!msgHandled_) return FALSE;
  result = 0;
  return TRUE;
}

std::string StepTaskIds::Next(task_scheduler::Scheduler& scheduler) {
  // The pruning keeps the list to tasks that may still run; `finished` starts false, so an id
  // whose query fails is kept.
  std::erase_if(ids_, [&scheduler](const std::string& id) {
    bool finished = false;
    scheduler.IsTaskFinished(id, finished);
    return finished;
  });
  ids_.push_back(task_scheduler::Scheduler::NewTaskId());
  return ids_.back();
}

void StepTaskIds::CancelAll(task_scheduler::Scheduler& scheduler) const {
  for (const std::string& id : ids_) scheduler.CancelTask(id);
}

void StepTaskIds::WaitAll(task_scheduler::Scheduler& scheduler) {
  for (const std::string& id : ids_) {
    try {
      scheduler.WaitTask(id);
    } catch (...) {
      // the task has ended all the same
    }
  }
  // The list is emptied even when a wait threw.
  ids_.clear();
}

}  // namespace udisk_renew
