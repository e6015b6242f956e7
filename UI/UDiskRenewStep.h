#pragma once
// What the USB-disk page's controller and its four step handlers share: the page's window names
// and indices, the sender test of the event maps and the command dispatch by the sender's name.
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Share/TaskScheduler.h"

#include "platform/core/WinTypes.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

class UDiskRenewHandler;

namespace udisk_renew {

// Work-tab pages.
inline constexpr int kSelectPage = 0;
inline constexpr int kDownloadPage = 1;
inline constexpr int kMakePage = 2;
inline constexpr int kErrorPage = 3;

inline constexpr wchar_t kPageRoot[] = L"page_udisk_renew";
inline constexpr wchar_t kStatusTab[] = L"tabctrl_page_udisk_renew_status";
inline constexpr wchar_t kWorkTab[] = L"tabctrl_page_udisk_renew_work";

// True when the event's sender is `page` or inside it; a sender that is not a window passes.
inline bool SenderInside(const SOUI::EventArgs* e, const SOUI::SWindow* page) {
  const SOUI::SWindow* sender = e ? e->Sender() : nullptr;
  return !sender || sender == page || sender->IsDescendantOf(page);
}

// A step's command map: for a command event (10000) from inside `page` whose sender name is in
// the table, consumes it (bubbling off) and runs its handler; 1 then, else 0.
template <class Step>
int DispatchCommand(SOUI::EventArgs* e, const SOUI::SWindow* page, Step* step,
                    std::initializer_list<std::pair<const wchar_t*, void (Step::*)()>> table) {
  if (!e || !page || !SenderInside(e, page) || e->GetID() != SOUI::EVT_CMD) return 0;
  for (const auto& [name, handler] : table) {
    if (e->nameFrom != name) continue;
    e->bubbleUp = false;
    (step->*handler)();
    return 1;
  }
  return 0;
}

// The ids of the tasks a step posted on its scheduler, so that a cancel can end them and wait for
// them. UI thread only.
class StepTaskIds {
 public:
  // Forgets the finished ones and returns a new id, kept, to post under.
  std::string Next(task_scheduler::Scheduler& scheduler);
  void CancelAll(task_scheduler::Scheduler& scheduler) const;
  // Waits for each (serving sent messages; what a body threw is dropped), then forgets them.
  void WaitAll(task_scheduler::Scheduler& scheduler);
  const std::vector<std::string>& Ids() const { return ids_; }

 private:
  std::vector<std::string> ids_;
};

// Runs a step's message map with its message-handled flag saved and restored around it, so that
// a nested dispatch (a send from inside a handler) does not disturb an outer one.
class SavedHandledFlag {
 public:
  explicit SavedHandledFlag(int& flag) : flag_(flag), saved_(flag) {}
  ~SavedHandledFlag() { flag_ = saved_; }
  SavedHandledFlag(const SavedHandledFlag&) = delete;
  SavedHandledFlag& operator=(const SavedHandledFlag&) = delete;

 private:
  int& flag_;
  int saved_;
};

// The download and make steps' common part: it binds its page and the work tab, starts when the
// work tab really changes to its page (the status tab follows to the same index; then the start
// hook, which the step's own work sets), offers every WM_TIMER to the step's OnStepTimer (which
// says whether the timer ends there; by default every timer goes on), and leaves its commands to
// the derived step. UI thread only.
class StepHandler {
 public:
  StepHandler(UDiskRenewHandler* owner, const wchar_t* pageName, int workPage)
      : owner_(owner), pageName_(pageName), workPage_(workPage) {}
  virtual ~StepHandler() = default;
  StepHandler(const StepHandler&) = delete;
  StepHandler& operator=(const StepHandler&) = delete;

  // Binds the page and the work tab and subscribes to the work tab's selection change (11001).
  void OnInit(SOUI::SWindow* root);
  // Selects the status page of the step's index and runs the start hook.
  void OnStart();
  void SetStartHook(std::function<void()> hook) { startHook_ = std::move(hook); }
  // How often the step started.
  int GetStartCount() const { return starts_; }

  virtual int _HandleEvent(SOUI::EventArgs* e) = 0;
  // WM_TIMER to OnStepTimer: TRUE (result 0) only when the step keeps the timer.
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);
  SOUI::SWindow* GetPage() const { return page_; }

 protected:
  // A timer of the main window: true when it ends here, false to let the other maps see it.
  virtual bool OnStepTimer(UINT_PTR) { return false; }

  UDiskRenewHandler* owner_ = nullptr;
  HWND host_ = nullptr;
  SOUI::SWindow* root_ = nullptr;
  SOUI::SWindow* page_ = nullptr;
  SOUI::STabCtrl* workTab_ = nullptr;

 private:
  bool OnWorkTabChanged(SOUI::EventArgs* e);

  const wchar_t* pageName_;
  int workPage_;
  int msgHandled_ = 0;
  std::function<void()> startHook_;
  int starts_ = 0;
};

}  // namespace udisk_renew
