/*
 * Keeps the stack of open modal dialogs. BeginModal pushes a dialog and disables every registered
 * top window. EndModal removes a dialog and, in end mode 0, recalls the dialogs opened above it.
 * Top windows are enabled again only once the stack is empty. GetTopWindow looks for a showing
 * window among the dialogs, then the top windows, then the main window.
 */
#include "Share/DlgRecallManager.h"

#include <algorithm>

#include "platform/window/Window.h"

namespace {

// A window counts only while it is visible and not minimised.
bool Showing(HWND window) { return platform::IsWindowVisible(window) && !platform::IsIconic(window); }

}  // namespace

DlgRecallManager& DlgRecallManager::Instance() {
  static DlgRecallManager* manager = new DlgRecallManager;  // lives until the process ends
  return *manager;
}

std::int32_t DlgRecallManager::BeginModal(IDlgRecall* dialog) {
  // A null dialog is not pushed, but the top windows are still disabled while the stack already
  // holds one.
  if (dialog) modalStack_.push_back(dialog);
  if (!modalStack_.empty()) EnableTopWindows(false);
  return kOpened;
}

std::int32_t DlgRecallManager::EndModal(IDlgRecall* dialog) {
  if (!dialog) return kRecalled;
  auto it = std::find(modalStack_.begin(), modalStack_.end(), dialog);
  if (it == modalStack_.end()) return kRecalled;
  // Copied before the erase so that the dialogs above can still be recalled, newest first, after
  // the stack has been cut below them.
  std::vector<IDlgRecall*> above(it + 1, modalStack_.end());
  if (endMode_ == 0) {
    modalStack_.erase(it, modalStack_.end());
    for (auto r = above.rbegin(); r != above.rend(); ++r) {
      // A dialog whose window no longer exists is not recalled.
      if (platform::IsWindow((*r)->GetRecallHwnd())) (*r)->Recall();
    }
  } else {
    // In mode 1 only this dialog leaves the stack; the dialogs above it stay open.
    modalStack_.erase(it);
  }
  if (modalStack_.empty()) EnableTopWindows(true);
  return kRecalled;
}

std::int32_t DlgRecallManager::EndModalWithMode(IDlgRecall* dialog, std::int32_t mode) {
  // The mode holds for this one call only; the earlier mode is restored afterwards.
  const std::int32_t previous = endMode_;
  endMode_ = mode;
  std::int32_t result = EndModal(dialog);
  endMode_ = previous;
  return result;
}

std::int32_t DlgRecallManager::CloseAll() {
  if (modalStack_.empty()) return kRecalled;
  // Each recall ends a dialog, which takes it (and what is above it) off the stack.
  std::vector<IDlgRecall*> dialogs = modalStack_;
  for (auto r = dialogs.rbegin(); r != dialogs.rend(); ++r) (*r)->Recall();
  return kOpened;
}

HWND DlgRecallManager::GetTopWindow() {
  for (auto r = modalStack_.rbegin(); r != modalStack_.rend(); ++r) {
    HWND window = (*r)->GetRecallHwnd();
    if (Showing(window)) return window;
  }
  for (auto r = topWindows_.rbegin(); r != topWindows_.rend(); ++r) {
    if (Showing(*r)) return *r;
  }
  if (mainWindow_ && Showing(mainWindow_)) return mainWindow_;
  return platform::GetDesktopWindow();
}

void DlgRecallManager::AddTopWindow(HWND window, bool append) {
  // A window already registered is ignored. With append false it goes first, so GetTopWindow,
  // which searches from the end, tries it last.
  if (std::find(topWindows_.begin(), topWindows_.end(), window) != topWindows_.end()) return;
  if (append)
    topWindows_.push_back(window);
  else
    topWindows_.insert(topWindows_.begin(), window);
  if (!modalStack_.empty()) platform::EnableWindow(window, FALSE);
}

void DlgRecallManager::RemoveTopWindow(HWND window) {
  auto it = std::find(topWindows_.rbegin(), topWindows_.rend(), window);
  if (it == topWindows_.rend()) return;
  platform::EnableWindow(window, TRUE);
  topWindows_.erase(std::next(it).base());
}

void DlgRecallManager::RaiseAllTopmost() {
  // A copy: a window procedure may open or end dialogs while it is moved.
  const std::vector<IDlgRecall*> stack = modalStack_;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    HWND window = (*it)->GetRecallHwnd();
    if (window) platform::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
}

void DlgRecallManager::EnableTopWindows(bool enable) {
  for (HWND window : topWindows_) platform::EnableWindow(window, enable ? TRUE : FALSE);
}
