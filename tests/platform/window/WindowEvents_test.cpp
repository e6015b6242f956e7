// What a window hears when its state changes (WM_SHOWWINDOW, WM_SIZE, WM_MOVE, WM_ENABLE, focus,
// activation and capture messages), and what an installed display back end hears.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

using namespace platform;
using sandpiper::test::TempMachine;
using sandpiper::test::TestWindow;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// One thing a window or the back end heard, in the order heard.
struct Heard {
  // The window that heard it, or the window the back end was told about.
  HWND window;
  std::string what;  // a message name, or "created", "changed", "invalidated", "destroyed"
  // Message parameters or packed coordinates; 0 where they are not compared.
  std::uintptr_t a = 0;
  std::uintptr_t b = 0;
  // Equality over all four fields is what ElementsAre compares.
  bool operator==(const Heard&) const = default;
};

// Found by gtest through argument lookup to print a Heard in failure messages.
void PrintTo(const Heard& h, std::ostream* os) {
  *os << "{" << h.window << " " << h.what << " " << h.a << " " << h.b << "}";
}

std::string NameOf(UINT m) {
  switch (m) {
    case WM_CREATE: return "WM_CREATE";
    case WM_DESTROY: return "WM_DESTROY";
    case WM_NCDESTROY: return "WM_NCDESTROY";
    case WM_SHOWWINDOW: return "WM_SHOWWINDOW";
    case WM_SIZE: return "WM_SIZE";
    case WM_MOVE: return "WM_MOVE";
    case WM_ENABLE: return "WM_ENABLE";
    case WM_SETFOCUS: return "WM_SETFOCUS";
    case WM_KILLFOCUS: return "WM_KILLFOCUS";
    case WM_ACTIVATE: return "WM_ACTIVATE";
    case WM_CAPTURECHANGED: return "WM_CAPTURECHANGED";
    // An empty name makes Recorder skip the message.
    default: return "";
  }
}

// A log shared by window procedures and the back end (both may run on other threads).
class Log {
 public:
  void Add(Heard h) {
    std::lock_guard lock(mutex_);
    heard_.push_back(std::move(h));
  }
  std::vector<Heard> Take() {
    std::lock_guard lock(mutex_);
    // Returns what was heard and leaves the log empty under one lock, so an entry added meanwhile
    // lands in either this take or the next, never lost.
    return std::exchange(heard_, {});
  }
  // A procedure handler that records the messages NameOf knows (wParam and lParam as they are,
  // nothing for WM_CREATE, WM_DESTROY and WM_NCDESTROY).
  TestWindow::Handler Recorder() {
    return [this](HWND h, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
      // The handler never supplies a result, even for the messages it records.
      const std::string name = NameOf(m);
      if (name.empty()) return std::nullopt;
      // The parameters of these three are not compared, so they are kept as zero.
      const bool plain = m == WM_CREATE || m == WM_DESTROY || m == WM_NCDESTROY;
      Add(Heard{h, name, plain ? 0 : static_cast<std::uintptr_t>(wp), plain ? 0 : static_cast<std::uintptr_t>(lp)});
      return std::nullopt;
    };
  }

 private:
  std::mutex mutex_;
  std::vector<Heard> heard_;
};

Heard Msg(HWND h, UINT m, WPARAM wp = 0, LPARAM lp = 0) {
  // Built the same way Recorder builds an entry, so expected and heard entries compare field by
  // field.
  return Heard{h, NameOf(m), static_cast<std::uintptr_t>(wp), static_cast<std::uintptr_t>(lp)};
}
// MAKELPARAM puts cx in the low word and cy in the high word: 200 x 100 gives 100 * 65536 + 200.
Heard Size(HWND h, WPARAM kind, int cx, int cy) { return Msg(h, WM_SIZE, kind, MAKELPARAM(cx, cy)); }
Heard Move(HWND h, int x, int y) { return Msg(h, WM_MOVE, 0, MAKELPARAM(x, y)); }

class WindowEventsTest : public ::testing::Test {
 protected:
  TempMachine machine_;  // a 1920 x 1080 screen with a 40-pixel task bar
  // Filled by window procedures and back ends; each check takes the log, emptying it for the next.
  Log log_;
};

TEST_F(WindowEventsTest, CreationTellsTheWindowItsVisibilitySizeAndPlace) {
  TestWindow hidden(log_.Recorder());
  // A hidden window hears no WM_SHOWWINDOW; it is created at 200 x 100 at 0,0.
  EXPECT_THAT(log_.Take(), ElementsAre(Msg(hidden.hwnd(), WM_CREATE), Size(hidden.hwnd(), SIZE_RESTORED, 200, 100),
                                       Move(hidden.hwnd(), 0, 0)));
  TestWindow shown(log_.Recorder(), WS_VISIBLE);
  // WS_VISIBLE adds WM_SHOWWINDOW TRUE between WM_CREATE and WM_SIZE.
  EXPECT_THAT(log_.Take(), ElementsAre(Msg(shown.hwnd(), WM_CREATE), Msg(shown.hwnd(), WM_SHOWWINDOW, TRUE),
                                       Size(shown.hwnd(), SIZE_RESTORED, 200, 100), Move(shown.hwnd(), 0, 0)));
}

// Each step starts where the previous one left the window (200 x 100 at 0,0, hidden).
struct StateStep {
  const char* name;
  std::function<void(HWND)> change;
  // A function of the handle, because the handle exists only once the window is made below.
  std::function<std::vector<Heard>(HWND)> expected;
};

TEST_F(WindowEventsTest, StateChangesSendTheMessagesWindowsSends) {
  // Repeated shows, hides and disables and a move to the same place hear nothing. Maximising gives
  // 1920 x 1040 (1080 less the 40-pixel task bar). Minimising hears WM_SIZE 0 x 0 without WM_MOVE,
  // and restoring from it hears only WM_SIZE.
  const std::vector<StateStep> steps = {
      {"show", [](HWND h) { ShowWindow(h, SW_SHOW); },
       [](HWND h) { return std::vector{Msg(h, WM_SHOWWINDOW, TRUE)}; }},
      {"show again", [](HWND h) { ShowWindow(h, SW_SHOW); }, [](HWND) { return std::vector<Heard>{}; }},
      {"move and size", [](HWND h) { MoveWindow(h, 10, 20, 300, 200, TRUE); },
       [](HWND h) { return std::vector{Size(h, SIZE_RESTORED, 300, 200), Move(h, 10, 20)}; }},
      {"move only", [](HWND h) { MoveWindow(h, 30, 40, 300, 200, TRUE); },
       [](HWND h) { return std::vector{Move(h, 30, 40)}; }},
      {"size only", [](HWND h) { SetWindowPos(h, nullptr, 0, 0, 320, 240, SWP_NOMOVE | SWP_NOZORDER); },
       [](HWND h) { return std::vector{Size(h, SIZE_RESTORED, 320, 240)}; }},
      {"same place", [](HWND h) { MoveWindow(h, 30, 40, 320, 240, TRUE); }, [](HWND) { return std::vector<Heard>{}; }},
      {"maximise", [](HWND h) { ShowWindow(h, SW_MAXIMIZE); },
       [](HWND h) { return std::vector{Size(h, SIZE_MAXIMIZED, 1920, 1040), Move(h, 0, 0)}; }},
      {"restore from maximised", [](HWND h) { ShowWindow(h, SW_RESTORE); },
       [](HWND h) { return std::vector{Size(h, SIZE_RESTORED, 320, 240), Move(h, 30, 40)}; }},
      {"minimise", [](HWND h) { ShowWindow(h, SW_MINIMIZE); },
       [](HWND h) { return std::vector{Size(h, SIZE_MINIMIZED, 0, 0)}; }},
      {"restore from minimised", [](HWND h) { ShowWindow(h, SW_RESTORE); },
       [](HWND h) { return std::vector{Size(h, SIZE_RESTORED, 320, 240)}; }},
      {"system command maximise", [](HWND h) { SendMessageW(h, WM_SYSCOMMAND, SC_MAXIMIZE, 0); },
       [](HWND h) { return std::vector{Size(h, SIZE_MAXIMIZED, 1920, 1040), Move(h, 0, 0)}; }},
      {"hide", [](HWND h) { ShowWindow(h, SW_HIDE); },
       [](HWND h) { return std::vector{Msg(h, WM_SHOWWINDOW, FALSE)}; }},
      {"hide again", [](HWND h) { ShowWindow(h, SW_HIDE); }, [](HWND) { return std::vector<Heard>{}; }},
      {"show normal", [](HWND h) { ShowWindow(h, SW_SHOWNORMAL); },
       [](HWND h) {
         // The window was hidden while maximised; SW_SHOWNORMAL both shows it and brings back 320
         // x 240 at 30,40, so it hears all three.
         return std::vector{Msg(h, WM_SHOWWINDOW, TRUE), Size(h, SIZE_RESTORED, 320, 240), Move(h, 30, 40)};
       }},
      {"disable", [](HWND h) { EnableWindow(h, FALSE); },
       [](HWND h) { return std::vector{Msg(h, WM_ENABLE, FALSE)}; }},
      {"disable again", [](HWND h) { EnableWindow(h, FALSE); }, [](HWND) { return std::vector<Heard>{}; }},
      {"enable", [](HWND h) { EnableWindow(h, TRUE); }, [](HWND h) { return std::vector{Msg(h, WM_ENABLE, TRUE)}; }},
  };
  TestWindow w(log_.Recorder());
  // Drops what creation sent, so the first step starts from an empty log.
  log_.Take();
  for (const auto& step : steps) {
    // Names the step in any failure, since the steps share one window and one test.
    SCOPED_TRACE(step.name);
    step.change(w.hwnd());
    EXPECT_THAT(log_.Take(), ElementsAreArray(step.expected(w.hwnd())));
  }
}

TEST_F(WindowEventsTest, ChildWindowsHearTheirPlaceRelativeToTheParent) {
  TestWindow parent({}, WS_VISIBLE);
  MoveWindow(parent.hwnd(), 100, 100, 400, 300, TRUE);
  TestWindow child(log_.Recorder(), WS_CHILD | WS_VISIBLE, parent.hwnd());
  log_.Take();
  MoveWindow(child.hwnd(), 5, 6, 50, 60, TRUE);
  // 5,6 is relative to the parent's client area, not to the screen, where the parent sits at
  // 100,100.
  EXPECT_THAT(log_.Take(), ElementsAre(Size(child.hwnd(), SIZE_RESTORED, 50, 60), Move(child.hwnd(), 5, 6)));
  ShowWindow(child.hwnd(), SW_MAXIMIZE);  // fills the parent's client area
  // Maximised, the child fills the parent's client area, which here is the parent's full 400 x
  // 300.
  EXPECT_THAT(log_.Take(), ElementsAre(Size(child.hwnd(), SIZE_MAXIMIZED, 400, 300), Move(child.hwnd(), 0, 0)));
}

TEST_F(WindowEventsTest, FocusMovesWithKillFocusThenSetFocus) {
  TestWindow a(log_.Recorder()), b(log_.Recorder());
  // Clears any focus left from earlier, so the first WM_SETFOCUS has 0 as the window that lost it.
  SetFocus(nullptr);
  log_.Take();
  SetFocus(a.hwnd());
  EXPECT_THAT(log_.Take(), ElementsAre(Msg(a.hwnd(), WM_SETFOCUS, 0)));
  SetFocus(a.hwnd());
  EXPECT_THAT(log_.Take(), IsEmpty());
  SetFocus(b.hwnd());
  // WM_KILLFOCUS carries the window gaining focus and WM_SETFOCUS the one losing it, with the
  // loser told first.
  EXPECT_THAT(log_.Take(), ElementsAre(Msg(a.hwnd(), WM_KILLFOCUS, reinterpret_cast<WPARAM>(b.hwnd())),
                                       Msg(b.hwnd(), WM_SETFOCUS, reinterpret_cast<WPARAM>(a.hwnd()))));
  SetFocus(nullptr);
  EXPECT_THAT(log_.Take(), ElementsAre(Msg(b.hwnd(), WM_KILLFOCUS, 0)));
}

TEST_F(WindowEventsTest, ActivationDeactivatesThePreviousWindowFirst) {
  TestWindow a(log_.Recorder(), WS_VISIBLE), b(log_.Recorder(), WS_VISIBLE);
  // Clears the active window so a's activation has no previous window (lParam 0).
  SetActiveWindow(nullptr);
  log_.Take();
  ASSERT_TRUE(SetForegroundWindow(a.hwnd()));
  EXPECT_THAT(log_.Take(), ElementsAre(Msg(a.hwnd(), WM_ACTIVATE, WA_ACTIVE, 0)));
  // SetActiveWindow gives back the window it replaced.
  EXPECT_EQ(SetActiveWindow(b.hwnd()), a.hwnd());
  EXPECT_THAT(log_.Take(),
              ElementsAre(Msg(a.hwnd(), WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(b.hwnd())),
                          Msg(b.hwnd(), WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(a.hwnd()))));
  EXPECT_EQ(GetForegroundWindow(), b.hwnd());
  EXPECT_EQ(GetFocus(), nullptr);  // activation leaves the focus alone
  ShowWindow(b.hwnd(), SW_MINIMIZE);
  log_.Take();
  SetForegroundWindow(a.hwnd());  // the minimised window says so in the high word
  EXPECT_THAT(log_.Take(),
              ElementsAre(Msg(b.hwnd(), WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), reinterpret_cast<LPARAM>(a.hwnd())),
                          Msg(a.hwnd(), WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(b.hwnd()))));
}

TEST_F(WindowEventsTest, CaptureChangesTellTheWindowLosingIt) {
  TestWindow a(log_.Recorder()), b(log_.Recorder());
  log_.Take();
  EXPECT_EQ(SetCapture(a.hwnd()), nullptr);
  // Nobody held the capture, so nobody is told.
  EXPECT_THAT(log_.Take(), IsEmpty());
  EXPECT_EQ(SetCapture(b.hwnd()), a.hwnd());
  EXPECT_THAT(log_.Take(), ElementsAre(Msg(a.hwnd(), WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(b.hwnd()))));
  EXPECT_EQ(GetCapture(), b.hwnd());
  EXPECT_TRUE(ReleaseCapture());
  // Released with no new holder, so lParam is 0.
  EXPECT_THAT(log_.Take(), ElementsAre(Msg(b.hwnd(), WM_CAPTURECHANGED, 0, 0)));
  EXPECT_EQ(GetCapture(), nullptr);
}

// The owner thread of a window, parked on a condition (not in a message loop) until told to
// pump its queue once or to end.
class OwnerThread {
 public:
  explicit OwnerThread(Log& log) {
    // The window is made on this thread, so this thread owns it; it is destroyed when the lambda
    // ends after the loop.
    thread_ = std::thread([this, &log] {
      TestWindow w(log.Recorder());
      // hwnd_ and threadId_ are written under the lock that the constructor's wait below uses, so
      // both are set when it returns.
      std::unique_lock lock(mutex_);
      hwnd_ = w.hwnd();
      threadId_ = GetCurrentThreadId();
      cv_.notify_all();
      for (;;) {
        // Sleeps until PumpOnce asks for a pass that has not run yet or the destructor sets end_.
        cv_.wait(lock, [&] { return pumps_ > pumped_ || end_; });
        if (end_) break;
        // The lock is dropped while messages are dispatched, so the destructor and PumpOnce can
        // still take it.
        lock.unlock();
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        lock.lock();
        ++pumped_;
        cv_.notify_all();
      }
    });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return hwnd_ != nullptr; });
  }
  ~OwnerThread() {
    {
      std::lock_guard lock(mutex_);
      end_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }
  DWORD threadId() const { return threadId_; }
  // Lets the owner serve what waits in its queue, and waits until it has.
  void PumpOnce() {
    std::unique_lock lock(mutex_);
    ++pumps_;
    cv_.notify_all();
    // Each request raises pumps_ by one and each finished pass raises pumped_, so equality means
    // this request's pass has run.
    cv_.wait(lock, [&] { return pumped_ == pumps_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  HWND hwnd_ = nullptr;
  DWORD threadId_ = 0;
  int pumps_ = 0, pumped_ = 0;
  bool end_ = false;
  std::thread thread_;
};

TEST_F(WindowEventsTest, ChangingAnotherThreadsWindowQueuesTheMessagesForItsOwner) {
  OwnerThread owner(log_);
  log_.Take();
  // The owner is not in a message loop: these would block for ever if they waited for it.
  MoveWindow(owner.hwnd(), 10, 20, 300, 200, TRUE);
  EnableWindow(owner.hwnd(), FALSE);
  EXPECT_THAT(log_.Take(), IsEmpty());
  owner.PumpOnce();
  // One pass delivers what the two calls queued, in call order: size, move, then enable.
  EXPECT_THAT(log_.Take(), ElementsAre(Size(owner.hwnd(), SIZE_RESTORED, 300, 200), Move(owner.hwnd(), 10, 20),
                                       Msg(owner.hwnd(), WM_ENABLE, FALSE)));
}

// ---- The back end ----------------------------------------------------------------------------

std::string ChangeNames(DWORD changes) {
  // The order of this table fixes the order of names in the result; bits not in it are dropped.
  static const std::pair<DWORD, const char*> names[] = {
      {WindowChange::Visible, "visible"}, {WindowChange::Enabled, "enabled"}, {WindowChange::Position, "position"},
      {WindowChange::Placement, "placement"}, {WindowChange::ZOrder, "zorder"}, {WindowChange::Focus, "focus"},
      {WindowChange::Active, "active"}, {WindowChange::Capture, "capture"}, {WindowChange::Owner, "owner"},
      {WindowChange::Text, "text"}, {WindowChange::Style, "style"}};
  std::string out;
  for (const auto& [bit, name] : names) {
    // For Position | Placement this yields "position|placement"; no bits give an empty string.
    if (!(changes & bit)) continue;
    if (!out.empty()) out += "|";
    out += name;
  }
  return out;
}

// Records what it hears into the shared log (changes by name: Heard::what is "changed:<names>")
// and keeps the facts of each call.
class RecordingBackEnd : public IWindowBackEnd {
 public:
  explicit RecordingBackEnd(Log& log) : log_(log) {}
  void OnCreated(const WindowFacts& facts) override {
    Keep(facts);
    log_.Add(Heard{facts.window, "created"});
  }
  void OnChanged(const WindowFacts& facts, DWORD changes) override {
    Keep(facts);
    // The hook runs before the change is logged, while the back end is still inside its call.
    if (onChanged) onChanged(facts);
    log_.Add(Heard{facts.window, "changed:" + ChangeNames(changes)});
  }
  void OnInvalidated(HWND window, const RECT& rect) override {
    // Packs the rectangle like Invalidated below, left,top in one word and right,bottom in the
    // other.
    log_.Add(Heard{window, "invalidated", static_cast<std::uintptr_t>(MAKELPARAM(rect.left, rect.top)),
                   static_cast<std::uintptr_t>(MAKELPARAM(rect.right, rect.bottom))});
  }
  void OnDestroyed(HWND window) override {
    // Latches: once any destruction call sees the handle still valid, it stays true.
    stillAWindow = stillAWindow || IsWindow(window);
    log_.Add(Heard{window, "destroyed"});
  }
  WindowFacts Last() {
    std::lock_guard lock(mutex_);
    // A copy taken under the lock, since calls may arrive from other threads.
    return last_;
  }
  // Set before installation; left empty, OnChanged skips it.
  std::function<void(const WindowFacts&)> onChanged;
  bool stillAWindow = false;

 private:
  void Keep(const WindowFacts& facts) {
    std::lock_guard lock(mutex_);
    last_ = facts;
  }
  Log& log_;
  std::mutex mutex_;
  WindowFacts last_;
};

// Installs a back end for one test.
class ScopedBackEnd {
 public:
  // SetWindowBackEnd gives back what it replaced, and the destructor puts that back.
  explicit ScopedBackEnd(std::shared_ptr<IWindowBackEnd> backEnd) : previous_(SetWindowBackEnd(std::move(backEnd))) {}
  ~ScopedBackEnd() { SetWindowBackEnd(previous_); }
  ScopedBackEnd(const ScopedBackEnd&) = delete;
  ScopedBackEnd& operator=(const ScopedBackEnd&) = delete;

 private:
  std::shared_ptr<IWindowBackEnd> previous_;
};

Heard Changed(HWND h, const char* names) { return Heard{h, std::string("changed:") + names}; }
Heard Invalidated(HWND h, int left, int top, int right, int bottom) {
  return Heard{h, "invalidated", static_cast<std::uintptr_t>(MAKELPARAM(left, top)),
               static_cast<std::uintptr_t>(MAKELPARAM(right, bottom))};
}

TEST_F(WindowEventsTest, BackEndHearsCreationChangesInvalidationAndDestructionBeforeTheWindowsMessages) {
  auto backEnd = std::make_shared<RecordingBackEnd>(log_);
  ScopedBackEnd scoped(backEnd);
  auto w = std::make_unique<TestWindow>(log_.Recorder(), WS_VISIBLE, nullptr, L"first");
  const HWND h = w->hwnd();
  // The back end hears of creation before WM_CREATE, and the invalidation of the new 200 x 100
  // area before WM_SIZE.
  EXPECT_THAT(log_.Take(), ElementsAre(Heard{h, "created"}, Msg(h, WM_CREATE), Msg(h, WM_SHOWWINDOW, TRUE),
                                       Invalidated(h, 0, 0, 200, 100), Size(h, SIZE_RESTORED, 200, 100),
                                       Move(h, 0, 0)));
  WindowFacts facts = backEnd->Last();
  EXPECT_EQ(facts.window, h);
  EXPECT_EQ(facts.threadId, GetCurrentThreadId());
  EXPECT_EQ(facts.className, TestWindow::kClass);
  EXPECT_EQ(facts.title, L"first");
  EXPECT_TRUE(facts.topLevel);
  EXPECT_TRUE(facts.visible);
  EXPECT_TRUE(facts.style & WS_VISIBLE);

  MoveWindow(h, 10, 20, 300, 200, TRUE);
  EXPECT_THAT(log_.Take(), ElementsAre(Changed(h, "position"), Invalidated(h, 0, 0, 300, 200),
                                       Size(h, SIZE_RESTORED, 300, 200), Move(h, 10, 20)));
  EXPECT_EQ(backEnd->Last().rect.left, 10);
  // 20 + 200: the facts give the rectangle's edges, not its size.
  EXPECT_EQ(backEnd->Last().rect.bottom, 220);

  ShowWindow(h, SW_MAXIMIZE);
  EXPECT_THAT(log_.Take(), ElementsAre(Changed(h, "position|placement"), Invalidated(h, 0, 0, 1920, 1040),
                                       Size(h, SIZE_MAXIMIZED, 1920, 1040), Move(h, 0, 0)));
  EXPECT_TRUE(backEnd->Last().zoomed);
  ShowWindow(h, SW_RESTORE);
  // Discards the restore, so the hide below starts from an empty log.
  log_.Take();

  ShowWindow(h, SW_HIDE);
  // Hiding is the one change here told to the window before the back end.
  EXPECT_THAT(log_.Take(), ElementsAre(Msg(h, WM_SHOWWINDOW, FALSE), Changed(h, "visible")));
  EXPECT_FALSE(backEnd->Last().visible);

  EnableWindow(h, FALSE);
  EXPECT_THAT(log_.Take(), ElementsAre(Changed(h, "enabled"), Msg(h, WM_ENABLE, FALSE)));
  EXPECT_FALSE(backEnd->Last().enabled);

  SetWindowTextW(h, L"second");
  // Only the back end hears a title change; the recorder has no name for any message it causes.
  EXPECT_THAT(log_.Take(), ElementsAre(Changed(h, "text")));
  EXPECT_EQ(backEnd->Last().title, L"second");

  SetFocus(nullptr);
  log_.Take();
  SetFocus(h);
  EXPECT_THAT(log_.Take(), ElementsAre(Changed(h, "focus"), Msg(h, WM_SETFOCUS, 0)));
  EXPECT_TRUE(backEnd->Last().focused);

  SetCapture(h);
  EXPECT_THAT(log_.Take(), ElementsAre(Changed(h, "capture")));
  EXPECT_TRUE(backEnd->Last().captured);
  ReleaseCapture();
  log_.Take();

  RECT part{5, 6, 50, 60};
  InvalidateRect(h, &part, TRUE);
  EXPECT_THAT(log_.Take(), ElementsAre(Invalidated(h, 5, 6, 50, 60)));

  w.reset();
  // The back end hears destruction after WM_NCDESTROY, and by then the handle is no longer a
  // window.
  EXPECT_THAT(log_.Take(), ElementsAre(Msg(h, WM_DESTROY), Msg(h, WM_NCDESTROY), Heard{h, "destroyed"}));
  EXPECT_FALSE(backEnd->stillAWindow);
}

TEST_F(WindowEventsTest, BackEndHearsActivationAndZOrderAndSeesChildRectanglesOnTheScreen) {
  auto backEnd = std::make_shared<RecordingBackEnd>(log_);
  ScopedBackEnd scoped(backEnd);
  TestWindow a({}, WS_VISIBLE), b({}, WS_VISIBLE);
  SetActiveWindow(nullptr);
  SetForegroundWindow(b.hwnd());
  log_.Take();
  SetForegroundWindow(a.hwnd());
  // The window losing activation is told first; a is also raised, so it hears zorder with active.
  EXPECT_THAT(log_.Take(), ElementsAre(Changed(b.hwnd(), "active"), Changed(a.hwnd(), "zorder|active")));
  EXPECT_TRUE(backEnd->Last().active);

  MoveWindow(a.hwnd(), 100, 50, 400, 300, TRUE);
  TestWindow child({}, WS_CHILD, a.hwnd());
  WindowFacts facts;
  ASSERT_TRUE(GetWindowFacts(child.hwnd(), &facts));
  EXPECT_EQ(facts.parent, a.hwnd());
  EXPECT_FALSE(facts.topLevel);
  // A child's facts hold screen coordinates: its default 200 x 100 at 0,0 inside a parent at
  // 100,50 ends at right 300.
  EXPECT_EQ(facts.rect.left, 100);
  EXPECT_EQ(facts.rect.top, 50);
  EXPECT_EQ(facts.rect.right, 300);
  SetLastError(0);
  // An unknown handle fails and sets the last error.
  EXPECT_FALSE(GetWindowFacts(reinterpret_cast<HWND>(0x7777), &facts));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowEventsTest, BackEndMayCallTheWindowSystemFromItsCalls) {
  auto backEnd = std::make_shared<RecordingBackEnd>(log_);
  std::wstring seenTitle;
  RECT seenRect{};
  backEnd->onChanged = [&](const WindowFacts& facts) {
    wchar_t title[32];
    GetWindowTextW(facts.window, title, 32);
    seenTitle = title;
    // Runs inside OnChanged; the asserts show the window already holds its new title and rectangle
    // (bottom 8 + 80 = 88).
    GetWindowRect(facts.window, &seenRect);
  };
  ScopedBackEnd scoped(backEnd);
  TestWindow w({}, 0, nullptr, L"asked");
  MoveWindow(w.hwnd(), 7, 8, 90, 80, TRUE);
  EXPECT_EQ(seenTitle, L"asked");
  EXPECT_EQ(seenRect.left, 7);
  EXPECT_EQ(seenRect.bottom, 88);
}

TEST_F(WindowEventsTest, BackEndHearsWindowsOfAThreadThatEndsAndCanBeReplaced) {
  // The raw CreateWindowExW on the other thread needs the class already registered.
  TestWindow::RegisterClass(TestWindow::kClass);
  auto first = std::make_shared<RecordingBackEnd>(log_);
  ScopedBackEnd scoped(first);
  HWND gone = nullptr;
  std::thread([&] {  // the thread ends with its window still there
    gone = CreateWindowExW(0, TestWindow::kClass, L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }).join();
  ASSERT_NE(gone, nullptr);
  // The ending thread took its window with it, and the back end heard that last.
  EXPECT_FALSE(IsWindow(gone));
  auto heard = log_.Take();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), (Heard{gone, "destroyed"}));

  auto second = std::make_shared<RecordingBackEnd>(log_);
  EXPECT_EQ(SetWindowBackEnd(second), first);
  // With no back end installed, the window below is heard by nothing, not even for its creation.
  EXPECT_EQ(SetWindowBackEnd(nullptr), second);
  TestWindow unheard;
  MoveWindow(unheard.hwnd(), 1, 2, 3, 4, TRUE);
  EXPECT_THAT(log_.Take(), IsEmpty());
  SetWindowBackEnd(first);  // the scope puts back what was there before
}

}  // namespace
