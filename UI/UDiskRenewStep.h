#pragma once
// What the USB-disk page's controller and its four step handlers share: the page's window names
// and indices, the sender test of the event maps and the command dispatch by the sender's name.
#include <initializer_list>
#include <utility>

#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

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

}  // namespace udisk_renew
