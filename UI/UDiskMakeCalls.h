#pragma once
// How the USB make task and its PE step (UDiskRenewStartRenewHandler::MakeTask, PrepareUDiskPe)
// reach the make page from the task's thread: every page change on the UI thread and only while
// the task is not cancelled, and the device-loss rule after a failed step.
#include <functional>
#include <string>

#include "Share/MainThreadDispatcher.h"
#include "Share/TaskScheduler.h"
#include "UI/UDiskMakeTypes.h"

namespace udisk_make {

inline bool IsCancelled(const task_scheduler::Context& context) {
  return context.GetState() == task_scheduler::Context::kCancel;
}

// What a failed step does when the USB disk is still there and the task was not cancelled.
enum class StepClass { kGoesOn, kEnds };

class MakePageCalls {
 public:
  MakePageCalls(IUDiskMakePage& page, const task_scheduler::Context& context) : page_(page), context_(context) {}

  void OnUi(const std::function<void(IUDiskMakePage&)>& call) {
    if (IsCancelled(context_)) return;
    RunOnUiThread(page_.UiWindow(), [&] { call(page_); });
  }
  void Status(const std::wstring& text) {
    OnUi([&](IUDiskMakePage& p) { p.SetStatusText(text); });
  }
  void Error(const std::wstring& text) {
    OnUi([&](IUDiskMakePage& p) { p.ShowError(text); });
  }
  void DeviceMissing() {
    OnUi([](IUDiskMakePage& p) { p.ShowDeviceMissing(); });
  }

  // After a failed step: whether the task goes on. A cancelled task goes on only past a step
  // of class kGoesOn and never touches the page; a USB disk that has gone ends the task in
  // state 1 whatever the step; otherwise a kEnds step writes its log line and shows its text.
  bool AfterFailure(StepClass stepClass, const std::function<void()>& logEnd = {},
                    const std::wstring& errorText = {}) {
    if (IsCancelled(context_)) return stepClass == StepClass::kGoesOn;
    if (!page_.IsSelectedDevicePresent()) {
      DeviceMissing();
      return false;
    }
    if (stepClass == StepClass::kGoesOn) return true;
    if (logEnd) logEnd();
    Error(errorText);
    return false;
  }

 private:
  IUDiskMakePage& page_;
  const task_scheduler::Context& context_;
};

}  // namespace udisk_make
