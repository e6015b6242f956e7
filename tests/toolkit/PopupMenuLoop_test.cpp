// The pop-up loop's rules and the options a drop-down list (SDropDownWnd) changes them with:
// Alt, presses outside a menu window's client area, presses elsewhere (the toggle rectangle),
// and the mouse leaving a menu window. Messages are posted to plain windows before the loop
// runs; a last message ends the loop when nothing else did.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fixtures/TestWindow.h"
#include "toolkit/controls/SDropDownWnd.h"
#include "toolkit/controls/SPopupMenuLoop.h"

using namespace SOUI;
using sandpiper::test::TestWindow;

namespace {

// Posted last to the menu window in every case. When Note sees it, it sets `stopped`, so
// IsMenuEnded turns true and the loop returns even if no rule ended the menu. The Watchdog posts
// it too, and the drain after the loop skips it, because it is still queued whenever the loop
// ended before reaching it.
constexpr UINT kStop = WM_APP + 1;
// Names the window a message was posted to or dispatched to; the drain maps any window handle
// other than the menu's to kOther.
enum Role { kMenu, kOther };
using Seen = std::vector<std::pair<Role, UINT>>;

struct Posted {
  Role to;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// One row of the table. `options` gets the other window's handle so a row can name it as the
// toggle window. `endedByLoop` says whether the loop itself must call EndMenuWith.
struct LoopCase {
  const char* what;
  std::function<void(PopupLoopOptions&, HWND other)> options;
  std::vector<Posted> posted;
  bool endedByLoop;
  Seen dispatched;  // the messages the windows got, in order
  Seen leftQueued;  // what is still queued afterwards
};

// The tracker the loop asks about the menu. Only `menu` counts as a menu window, and it is always
// the front one; `other` stands for any window outside the menu.
struct Rig : IPopupMenuTracker {
  Seen seen;
  bool endedByLoop = false, stopped = false;
  TestWindow menu{[this](HWND, UINT m, WPARAM, LPARAM) { return Note(kMenu, m); }};
  TestWindow other{[this](HWND, UINT m, WPARAM, LPARAM) { return Note(kOther, m); }};

  std::optional<LRESULT> Note(Role role, UINT m) {
    if (m == kStop) stopped = true;
    // Only these four messages are recorded, so the expected lists hold just the traffic the
    // loop's rules act on. The stop message shows up only through `stopped`.
    if (m == WM_KEYDOWN || m == WM_LBUTTONDOWN || m == WM_MOUSEMOVE || m == WM_MOUSELEAVE) seen.emplace_back(role, m);
    return std::nullopt;
  }
  HWND Of(Role role) const { return role == kMenu ? menu.hwnd() : other.hwnd(); }

  // True once the loop called EndMenuWith or the stop message was dispatched. Because that message
  // is queued after every posted one, a case where nothing ends the menu still returns once all
  // its messages have been handled.
  bool IsMenuEnded() const override { return endedByLoop || stopped; }
  // The result code is ignored; the rows only check that the loop ended the menu.
  void EndMenuWith(int) override { endedByLoop = true; }
  bool IsMenuWindow(HWND hwnd) const override { return hwnd == menu.hwnd(); }
  HWND FrontMenuWindow() const override { return menu.hwnd(); }
};

// Posts the stop message to `hwnd` if the loop has not returned within ten seconds, so that a
// broken loop fails the test instead of hanging it.
class Watchdog {
 public:
  // The thread waits on `done_` for up to ten seconds. The predicate also covers a destructor that
  // sets `finished_` before the wait starts, because the flag is written under the same mutex.
  explicit Watchdog(HWND hwnd)
      : thread_([this, hwnd] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::seconds(10), [this] { return finished_; }))
            platform::PostMessageW(hwnd, kStop, 0, 0);
        }) {}
  // Sets the flag under the lock before notifying, so the waiting thread sees it whether or not it
  // is already waiting. The join keeps the thread from outliving the members its lambda uses.
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  // Declared last, so the thread starts only after the mutex, condition variable and flag it reads
  // are constructed.
  std::thread thread_;
};

}  // namespace

TEST(PopupMenuLoop, OptionsTable) {
  // The rows treat `inMenu` as inside the menu window's client area and `beyondMenu` (x = 250) as
  // past its right side.
  const LPARAM inMenu = MAKELPARAM(5, 5), beyondMenu = MAKELPARAM(250, 5);
  auto list = [](PopupLoopOptions& o, HWND) { o = SDropDownWnd::LoopOptions(nullptr, CRect()); };
  // Leaves the options at their defaults, which is how the rows get plain menu rules.
  auto menuRules = [](PopupLoopOptions&, HWND) {};
  // The other window with the rectangle (0,0)-(10,10). A press at (5,5) falls inside it, while
  // (20,5) has x = 20 past the right edge of 10, so it lands beside it; the last two rows rely on
  // this.
  auto toggle = [](PopupLoopOptions& o, HWND other) { o = SDropDownWnd::LoopOptions(other, CRect(0, 0, 10, 10)); };
  const LoopCase cases[] = {
      {"Alt ends a menu and stays queued", menuRules, {{kMenu, WM_KEYDOWN, VK_MENU, 0}}, true, {}, {{kMenu, WM_KEYDOWN}}},
      {"Alt is a list's own", list, {{kMenu, WM_KEYDOWN, VK_MENU, 0}}, false, {{kMenu, WM_KEYDOWN}}, {}},
      {"a press beyond a menu's client area ends it and is removed", menuRules,
       {{kMenu, WM_LBUTTONDOWN, 0, beyondMenu}}, true, {}, {}},
      {"a press beyond a list's client area goes to the list", list, {{kMenu, WM_LBUTTONDOWN, 0, beyondMenu}}, false,
       {{kMenu, WM_LBUTTONDOWN}}, {}},
      {"a press in the menu goes to it", menuRules, {{kMenu, WM_LBUTTONDOWN, 0, inMenu}}, false,
       {{kMenu, WM_LBUTTONDOWN}}, {}},
      {"a press elsewhere ends the menu and stays for its window", menuRules,
       {{kOther, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5)}}, true, {}, {{kOther, WM_LBUTTONDOWN}}},
      {"a press in the toggle rectangle ends it and goes no further", toggle,
       {{kOther, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5)}}, true, {}, {}},
      {"a press beside the toggle rectangle stays for its window", toggle,
       {{kOther, WM_LBUTTONDOWN, 0, MAKELPARAM(20, 5)}}, true, {}, {{kOther, WM_LBUTTONDOWN}}},
      {"the menu hears the mouse leave it", menuRules,
       {{kMenu, WM_MOUSEMOVE, 0, inMenu}, {kOther, WM_MOUSEMOVE, 0, inMenu}}, false,
       {{kMenu, WM_MOUSEMOVE}, {kMenu, WM_MOUSELEAVE}, {kOther, WM_MOUSEMOVE}}, {}},
      {"a list does not", list, {{kMenu, WM_MOUSEMOVE, 0, inMenu}, {kOther, WM_MOUSEMOVE, 0, inMenu}}, false,
       {{kMenu, WM_MOUSEMOVE}, {kOther, WM_MOUSEMOVE}}, {}},
  };
  // Each case gets a fresh Rig, so windows, recorded messages and flags never carry over between
  // rows.
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ASSERT_NE(rig.menu.hwnd(), nullptr);
    PopupLoopOptions options;
    c.options(options, rig.other.hwnd());
    // Everything is queued before the loop starts, in table order, so the loop meets the messages
    // in that order with the stop message behind them.
    for (const Posted& p : c.posted) platform::PostMessageW(rig.Of(p.to), p.message, p.wParam, p.lParam);
    platform::PostMessageW(rig.menu.hwnd(), kStop, 0, 0);
    {
      // The watchdog covers only the loop call. Its destructor joins before the queue is drained,
      // so a late stop message from it cannot slip in after the drain.
      Watchdog watchdog(rig.menu.hwnd());
      RunPopupMenuLoop(nullptr, rig, options);
    }
    EXPECT_EQ(rig.endedByLoop, c.endedByLoop);
    EXPECT_EQ(rig.seen, c.dispatched);
    Seen queued;
    MSG m{};
    // Empties this thread's queue so the next case starts clean, and records what the loop left
    // behind. Any handle that is not the menu's is counted as the other window.
    while (platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
      if (m.message != kStop) queued.emplace_back(m.hwnd == rig.menu.hwnd() ? kMenu : kOther, m.message);
    EXPECT_EQ(queued, c.leftQueued);
  }
}
