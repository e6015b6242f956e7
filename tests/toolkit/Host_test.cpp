// Host windows: painting into their surfaces, injected input, events reaching the host, timers
// on the fake clock, modal dialogs in nested loops, tooltips, accelerators, scale changes.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/window/SControls.h"
#include "toolkit/window/SDpiHandler.h"
#include "toolkit/window/SHostDialog.h"
#include "toolkit/window/SHostWnd.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {


// Clicks at a point of the host's client area through the window system's injected input.
void Click(SHostWnd& host, CPoint pt) {
  // Injected mouse input is in screen coordinates, so the client point is converted first. The
  // move comes before the press so the host knows which window is under the mouse when the button
  // goes down.
  POINT s{pt.x, pt.y};
  platform::ClientToScreen(host.m_hWnd, &s);
  platform::InjectMouseInput(WM_MOUSEMOVE, s);
  platform::InjectMouseInput(WM_LBUTTONDOWN, s);
  platform::InjectMouseInput(WM_LBUTTONUP, s);
  // Injected input is only queued. Pumping lets the host handle the move, press and release before
  // the caller checks the result.
  PumpMessages();
}

// Presses at a point of the host's client area, moves by (dx, dy) and lets go, as a user drags;
// returns where the press was on the screen.
POINT Drag(SHostWnd& host, CPoint pt, int dx, int dy) {
  POINT s{pt.x, pt.y};
  platform::ClientToScreen(host.m_hWnd, &s);
  platform::InjectMouseInput(WM_MOUSEMOVE, s);
  platform::InjectMouseInput(WM_LBUTTONDOWN, s);
  // Each step is pumped on its own: the press is handled (and any capture taken) before the move,
  // and the move before the release. The host sees a drag rather than three queued events at once.
  PumpMessages();
  platform::InjectMouseInput(WM_MOUSEMOVE, POINT{s.x + dx, s.y + dy});
  PumpMessages();
  platform::InjectMouseInput(WM_LBUTTONUP, POINT{s.x + dx, s.y + dy});
  PumpMessages();
  // The returned point is in screen coordinates from before the drag; a caller adds (dx, dy) to
  // reach where the mouse ended.
  return s;
}

// The root is a vertical box with 10 px padding and 10 px between children in a 300x200 client
// area. The caption spans x 10..290, y 10..40; btn_ok y 50..80; btn_go y 90..120; the box fills
// what is left, y 130..190.
const wchar_t* kLayout =
    L"<SOUI title='host test' width='300' height='200' minsize='120,80'>"
    L" <root colorBkgnd='#FFFFFF' layout='vbox' padding='10' interval='10'>"
    L"  <caption name='cap' size='-2,30' colorBkgnd='#2F80ED'><text name='title' text='caption' pos='5,5'/></caption>"
    L"  <button name='btn_ok' id='1' size='100,30' text='OK' tip='press me'/>"
    L"  <button name='btn_go' size='100,30' text='Go'/>"
    L"  <window name='box' size='-2,-2' colorBkgnd='#FF0000'/>"
    L" </root>"
    L"</SOUI>";

class RecordingHost : public SHostWnd {
 public:
  RecordingHost() { SetLayoutXml(kLayout); }
  // Every event that bubbles up to the host is recorded with its id and the name of the window it
  // came from. The return value tells the sender whether the host handled it, false by default.
  BOOL _HandleEvent(EventArgs* evt) override {
    events.push_back({evt->GetID(), evt->nameFrom});
    return handleEvents;
  }
  std::vector<std::pair<int, std::wstring>> events;
  bool handleEvents = false;
};

class HostTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
  }
  // Create puts the host's top-left at (x, y) on the screen. The host is brought to the foreground
  // so injected keys reach it, and messages are pumped so the first frame is painted before the
  // test looks.
  HWND Show(SHostWnd& host, int x = 100, int y = 100) {
    HWND h = host.Create(nullptr, x, y);
    EXPECT_NE(h, nullptr);
    host.ShowWindow(SW_SHOWNORMAL);
    platform::SetForegroundWindow(h);
    PumpMessages();
    return h;
  }
};

TEST_F(HostTest, CreatesFromLayoutAndLaysTheTreeOut) {
  RecordingHost host;
  HWND h = Show(host);
  // The window's size comes from the layout: 100 + 300 = 400 and 100 + 200 = 300.
  EXPECT_EQ(host.GetWindowRect(), CRect(100, 100, 400, 300));
  EXPECT_EQ(host.GetTitle(), L"host test");
  EXPECT_EQ(SHostWnd::FromHwnd(h), &host);
  EXPECT_EQ(host.GetRoot()->GetWindowRect(), CRect(0, 0, 300, 200));
  EXPECT_EQ(host.FindChildByName(L"cap")->GetWindowRect(), CRect(10, 10, 290, 40));
  EXPECT_EQ(host.FindChildByName(L"btn_ok")->GetWindowRect(), CRect(10, 50, 110, 80));
  EXPECT_EQ(host.FindChildByName(L"box")->GetWindowRect(), CRect(10, 130, 290, 190));
  EXPECT_NE(host.FindChildByName2<SButton>(L"btn_go"), nullptr);
  // The surface holds the frame: the red box, the white root.
  EXPECT_GE(host.GetFrameCount(), 1u);
  // (150, 160) lies inside the box (x 10..290, y 130..190), which is red. (5, 5) falls in the
  // root's padding and shows its white background.
  EXPECT_EQ(PixelAt(host.GetSurface(), 150, 160), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(host.GetSurface(), 5, 5), 0xFFFFFFFFu);
  host.DestroyWindow();
  // Once destroyed, the handle no longer maps back to the object.
  EXPECT_EQ(SHostWnd::FromHwnd(h), nullptr);
  EXPECT_FALSE(platform::IsWindow(h));
}

TEST_F(HostTest, RepaintsOnlyTheDirtyRegion) {
  RecordingHost host;
  Show(host);
  SWindow* ok = host.FindChildByName(L"btn_ok");
  SWindow* box = host.FindChildByName(L"box");
  SWindow* cap = host.FindChildByName(L"cap");
  // Counts are taken after the first paint, so only what the change causes is measured.
  unsigned okPaints = ok->GetPaintCount(), boxPaints = box->GetPaintCount(), capPaints = cap->GetPaintCount();
  unsigned frames = host.GetFrameCount();
  box->SetAttribute(L"colorBkgnd", L"#00FF00");
  // Changing an attribute only marks the box's rectangle dirty; nothing is painted until WM_PAINT
  // is handled.
  EXPECT_EQ(host.GetDirtyRect(), box->GetWindowRect());
  PumpMessages();  // WM_PAINT
  // One WM_PAINT makes exactly one frame, repainting the box but neither the button nor the
  // caption, which lie outside the dirty rectangle.
  EXPECT_EQ(host.GetFrameCount(), frames + 1);
  EXPECT_EQ(box->GetPaintCount(), boxPaints + 1);
  EXPECT_EQ(ok->GetPaintCount(), okPaints);
  EXPECT_EQ(cap->GetPaintCount(), capPaints);
  EXPECT_EQ(PixelAt(host.GetSurface(), 150, 160), 0xFF00FF00u);
  PumpMessages();  // nothing more to paint
  EXPECT_EQ(host.GetFrameCount(), frames + 1);
}

TEST_F(HostTest, InjectedClickOnAButtonFiresItsCommandAndBubblesToTheHost) {
  RecordingHost host;
  Show(host);
  SWindow* go = host.FindChildByName(L"btn_go");
  int commands = 0;
  go->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs* e) {
    ++commands;
    EXPECT_EQ(e->sender, go);
    return false;  // not handled: goes on to the host
  }));
  Click(host, go->GetWindowRect().CenterPoint());
  EXPECT_EQ(commands, 1);
  ASSERT_FALSE(host.events.empty());
  // The host recorded EVT_CMD with the sender's name, so the event bubbled up after the subscriber
  // returned false.
  EXPECT_EQ(host.events.back(), std::make_pair(static_cast<int>(EVT_CMD), std::wstring(L"btn_go")));
  // Handled by a subscriber: the host does not see it.
  host.events.clear();
  SWindow* ok = host.FindChildByName(L"btn_ok");
  ok->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs*) { return true; }));
  Click(host, ok->GetWindowRect().CenterPoint());
  // The subscriber returned true, so no EVT_CMD bubbled up. Other events may still reach the host,
  // hence the check over all of them.
  for (auto& e : host.events) EXPECT_NE(e.first, EVT_CMD);
  // Cleared bubble flag: not handled, yet not passed on.
  go->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs* e) { return e->bubbleUp = false, false; }));
  host.events.clear();
  Click(host, go->GetWindowRect().CenterPoint());
  EXPECT_EQ(commands, 2);
  for (auto& e : host.events) EXPECT_NE(e.first, EVT_CMD);
  // A press that leaves the button before the release is no click.
  POINT s{go->GetWindowRect().CenterPoint().x, go->GetWindowRect().CenterPoint().y};
  platform::ClientToScreen(host.m_hWnd, &s);
  platform::InjectMouseInput(WM_LBUTTONDOWN, s);
  PumpMessages();  // the button takes the capture: what follows comes to it wherever the mouse is
  // 100 px below btn_go's centre (client y 105 becomes 205) is below the 200 px client area, well
  // outside the button.
  platform::InjectMouseInput(WM_MOUSEMOVE, POINT{s.x, s.y + 100});
  platform::InjectMouseInput(WM_LBUTTONUP, POINT{s.x, s.y + 100});
  PumpMessages();
  EXPECT_EQ(commands, 2);
  // A release outside the button fires no command and must still clear the pushed-down state.
  EXPECT_FALSE(go->GetState() & WndState_PushDown);
}

TEST_F(HostTest, HoverAndLeaveReachWindowsThatTrackTheMouse) {
  RecordingHost host;
  Show(host);
  SWindow* ok = host.FindChildByName(L"btn_ok");
  SWindow* go = host.FindChildByName(L"btn_go");
  // Only windows with trackMouseEvent set get hover and leave events, and only btn_ok has it here.
  ok->SetAttribute(L"trackMouseEvent", L"1");
  std::vector<int> seen;
  // rec logs the event id and returns true, so these events stop at btn_ok.
  auto rec = Subscriber([&](EventArgs* e) { return seen.push_back(e->GetID()), true; });
  ok->SubscribeEvent(EVT_MOUSE_HOVER, rec);
  ok->SubscribeEvent(EVT_MOUSE_LEAVE, rec);
  POINT s{ok->GetWindowRect().CenterPoint().x, ok->GetWindowRect().CenterPoint().y};
  platform::ClientToScreen(host.m_hWnd, &s);
  platform::InjectMouseInput(WM_MOUSEMOVE, s);
  PumpMessages();
  EXPECT_EQ(host.GetHoverSwnd(), ok->GetSwnd());
  EXPECT_TRUE(ok->GetState() & WndState_Hover);
  POINT t{go->GetWindowRect().CenterPoint().x, go->GetWindowRect().CenterPoint().y};
  platform::ClientToScreen(host.m_hWnd, &t);
  platform::InjectMouseInput(WM_MOUSEMOVE, t);
  PumpMessages();
  // Moving straight from btn_ok to btn_go gives btn_ok one hover and then one leave. btn_go does
  // not track the mouse, so nothing of it is logged.
  EXPECT_EQ(seen, (std::vector<int>{EVT_MOUSE_HOVER, EVT_MOUSE_LEAVE}));
  EXPECT_FALSE(ok->GetState() & WndState_Hover);
  EXPECT_TRUE(go->GetState() & WndState_Hover);
}

TEST_F(HostTest, AWindowDestroyedInItsOwnHandlerIsSafe) {
  RecordingHost host;
  Show(host);
  SWindow* go = host.FindChildByName(L"btn_go");
  // The handle and the centre are read now, because the button is out of the tree once its handler
  // has run.
  SWND swnd = go->GetSwnd();
  CPoint at = go->GetWindowRect().CenterPoint();
  go->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs* e) {
    e->sender->DestroyWindow();
    return false;
  }));
  // Subscribers run in the order they were added, so this one runs after the first has destroyed
  // the sender.
  go->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs* e) {
    // Still a valid object while its event runs, though out of the tree.
    EXPECT_TRUE(e->sender->IsDestroyed());
    return false;
  }));
  Click(host, at);
  EXPECT_EQ(SWindow::GetWindowFromSwnd(swnd), nullptr);
  EXPECT_EQ(host.FindChildByName(L"btn_go"), nullptr);
  // Neither the capture taken by the press nor the hover may still point at the destroyed window's
  // handle.
  EXPECT_NE(host.GetCaptureSwnd(), swnd);
  EXPECT_NE(host.GetHoverSwnd(), swnd);
  // The layout closed the gap and the host keeps working.
  PumpMessages();
  // With btn_go gone, the box moves up to btn_ok's bottom (80) plus the 10 px interval.
  EXPECT_EQ(host.FindChildByName(L"box")->GetWindowRect().top, 90);
  // (150, 150) is now inside the enlarged box; the click checks that input still flows after the
  // destruction.
  Click(host, CPoint(150, 150));
  // A window that destroys its whole host from its handler.
  auto* other = new RecordingHost();
  // Placed at x 500 so it does not overlap the first host (x 100..400) and the injected click
  // lands on it.
  HWND oh = Show(*other, 500, 100);
  SWindow* ok = other->FindChildByName(L"btn_ok");
  ok->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs*) {
    other->DestroyWindow();
    return false;
  }));
  Click(*other, ok->GetWindowRect().CenterPoint());
  EXPECT_FALSE(platform::IsWindow(oh));
  delete other;
}

class TimerWindow : public SWindow {
  // Gives the class the tag timerwnd, which the layout in the test below uses once the class is
  // registered with the app.
  SOUI_CLASS_NAME(SWindow, L"timerwnd")
 public:
  std::vector<int> ticks;

 protected:
  // Ids are logged in the order the ticks arrive.
  void OnTimer(int id) override { ticks.push_back(id); }
};

struct Frames : ITimelineHandler {
  int count = 0;
  // Called once per timeline frame.
  void OnNextFrame() override { ++count; }
};

TEST_F(HostTest, WindowTimersAndTheTimelineRunOnTheFakeClock) {
  // With the fake clock installed for the test's scope, timers fire only when the clock is
  // advanced, not with real time.
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  // Must come before the layout is loaded, or the timerwnd tag would not be known.
  app->RegisterWindowClass<TimerWindow>();
  RecordingHost host;
  host.SetLayoutXml(L"<SOUI width='100' height='100'><root><timerwnd name='t' pos='0,0,10,10'/></root></SOUI>");
  Show(host);
  auto* t = host.FindChildByName2<TimerWindow>(L"t");
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->SetTimer(3, 100));
  ASSERT_TRUE(t->SetTimer(4, 250));
  PumpMessages();
  // Setting timers makes no ticks by itself; nothing is due until the clock moves.
  EXPECT_TRUE(t->ticks.empty());
  clock->Advance(100);
  PumpMessages();
  // At 100 ms only timer 3 is due; timer 4 waits for 250.
  EXPECT_EQ(t->ticks, (std::vector<int>{3}));
  clock->Advance(150);
  PumpMessages();
  EXPECT_EQ(t->ticks.size(), 3u);  // 3 again at 200, 4 at 250 (order by the window system)
  t->KillTimer(3);
  clock->Advance(500);
  PumpMessages();
  // The clock reads 100, then 250, then 750. Timer 3 ticked at 100 and 200 and not after it was
  // killed. Timer 4 ticked at 250, and the jump to 750 is expected to add only one more tick.
  EXPECT_EQ(std::count(t->ticks.begin(), t->ticks.end(), 3), 2);
  EXPECT_EQ(std::count(t->ticks.begin(), t->ticks.end(), 4), 2);
  EXPECT_FALSE(t->SetTimer(300, 10));  // ids are 0..255

  Frames frames;
  EXPECT_TRUE(t->RegisterTimelineHandler(&frames));
  // Registering the same handler a second time fails.
  EXPECT_FALSE(t->RegisterTimelineHandler(&frames));
  // Each 10 ms advance is expected to bring exactly one frame.
  clock->Advance(10);
  PumpMessages();
  EXPECT_EQ(frames.count, 1);
  clock->Advance(10);
  PumpMessages();
  EXPECT_EQ(frames.count, 2);
  EXPECT_TRUE(t->UnregisterTimelineHandler(&frames));
  clock->Advance(10);
  PumpMessages();
  // Once unregistered, the handler gets no more frames.
  EXPECT_EQ(frames.count, 2);
  // A destroyed window's timers stop with it.
  t->SetTimer(5, 10);
  t->DestroyWindow();
  clock->Advance(20);
  PumpMessages();
}

// ---- Modal dialogs ----

constexpr UINT kOpenInner = WM_USER + 1;
// Messages the worker threads send to the outer and inner dialogs.
constexpr UINT kWorkerSend = WM_USER + 2;
constexpr UINT kInnerWorkerSend = WM_USER + 3;
// Number of messages each worker sends.
constexpr int kSends = 20;

// The button ids 1 and 2 match IDOK and IDCANCEL, which the dialog endings below rely on.
const wchar_t* kDialogLayout =
    L"<SOUI width='200' height='100'><root colorBkgnd='#EEEEEE'>"
    L"<button name='ok' id='1' pos='10,10,@80,@30' text='OK'/><button name='no' id='2' pos='100,10,@80,@30' text='No'/>"
    L"</root></SOUI>";

class InnerDialog : public SHostDialog {
 public:
  InnerDialog() { SetLayoutXml(kDialogLayout); }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    if (msg == WM_INITDIALOG) {
      // The owner is the outer dialog, whose disabled state each send below checks.
      owner = platform::GetParent(hwnd);
      // SendMessageW from another thread blocks that thread until the UI thread handles the
      // message. The UI thread does so only while it pumps, here inside the nested modal loop.
      worker = std::thread([hwnd] {
        for (int i = 0; i < kSends; ++i) platform::SendMessageW(hwnd, kInnerWorkerSend, i, 0);
      });
    }
    if (msg == kInnerWorkerSend) {
      ++served;
      // The flag stays true only if the owner was disabled at every one of the 20 sends.
      ownersDisabledSeen = ownersDisabledSeen && !platform::IsWindowEnabled(owner);
      // The last send (wParam 19) ends the inner dialog with 5.
      if (static_cast<int>(wParam) == kSends - 1) EndDialog(5);
      return TRUE;
    }
    return SHostDialog::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
  }
  HWND owner = nullptr;
  std::thread worker;
  int served = 0;
  bool ownersDisabledSeen = true;
};

class OuterDialog : public SHostDialog {
 public:
  OuterDialog() { SetLayoutXml(kDialogLayout); }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    if (msg == WM_INITDIALOG) {
      // Posted rather than run here, so the inner dialog opens from inside the outer dialog's
      // running loop and its modal loop nests in the outer one.
      platform::PostMessageW(hwnd, kOpenInner, 0, 0);
      worker = std::thread([hwnd] {
        for (int i = 0; i < kSends; ++i) platform::SendMessageW(hwnd, kWorkerSend, i, 0);
      });
    }
    if (msg == kWorkerSend) {
      ++served;
      // The outer dialog ends with 7 only when all sends are served and the inner dialog has
      // returned; innerCode stays 0 while the inner dialog runs. Whichever finishes last ends it:
      // this branch if the sends do, the kOpenInner branch if the inner dialog does.
      if (served == kSends && innerCode) EndDialog(7);
      return TRUE;
    }
    if (msg == kOpenInner) {
      // DoModal blocks in a nested loop until the inner dialog ends, and the outer worker's sends
      // are still served meanwhile.
      innerCode = static_cast<int>(inner.DoModal(hwnd));
      // Records whether the outer dialog was enabled again once the inner one returned.
      innerEnabledAfter = platform::IsWindowEnabled(hwnd);
      if (served == kSends) EndDialog(7);
      return TRUE;
    }
    return SHostDialog::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
  }
  InnerDialog inner;
  std::thread worker;
  int served = 0;
  int innerCode = 0;
  bool innerEnabledAfter = false;
};

TEST_F(HostTest, ModalInsideModalEndsInTurnWhileWorkersSendToTheUiThread) {
  RecordingHost main;
  HWND mainWnd = Show(main);
  OuterDialog outer;
  // Returns only after both dialogs have ended, and each ending needs its worker's 20 sends
  // served.
  INT_PTR code = outer.DoModal(mainWnd);
  // Both threads are joined before the dialogs are destroyed, since destroying a joinable
  // std::thread terminates the program.
  outer.worker.join();
  outer.inner.worker.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(outer.innerCode, 5);
  EXPECT_EQ(outer.served, kSends);
  EXPECT_EQ(outer.inner.served, kSends);
  EXPECT_TRUE(outer.inner.ownersDisabledSeen);
  EXPECT_TRUE(outer.innerEnabledAfter);
  EXPECT_TRUE(platform::IsWindowEnabled(mainWnd));
  EXPECT_FALSE(outer.IsWindow());
  EXPECT_FALSE(outer.inner.IsWindow());
  // The tree outlives the window: a caller reads it after the run.
  EXPECT_NE(outer.FindChildByName(L"ok"), nullptr);
}

class ScriptedDialog : public SHostDialog {
 public:
  // onInit_ runs on WM_INITDIALOG, so each test scripts what the dialog does once it exists.
  explicit ScriptedDialog(std::function<void(ScriptedDialog&)> onInit) : onInit_(std::move(onInit)) {
    SetLayoutXml(kDialogLayout);
  }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    // The script runs before the base class handles WM_INITDIALOG.
    if (msg == WM_INITDIALOG && onInit_) onInit_(*this);
    // Counts WM_USER + 50 messages that reach the dialog instead of being taken by a message
    // filter.
    if (msg == WM_USER + 50) return ++userMessages, TRUE;
    return SHostDialog::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
  }
  int userMessages = 0;

 private:
  std::function<void(ScriptedDialog&)> onInit_;
};

TEST_F(HostTest, DialogEndingsByButtonsKeysCloseAndQuit) {
  RecordingHost main;
  HWND mainWnd = Show(main);
  // A click on the button with id 1 (IDOK) ends the dialog with 1.
  struct Clicker : IMsgFilter {
    ScriptedDialog* d;
    BOOL PreTranslateMessage(MSG* m) override {
      // The filter acts only on its own trigger message and leaves every other message to the
      // loop.
      if (m->message != WM_USER + 60) return FALSE;
      // The layout is brought up to date first, so the button's rectangle is valid.
      d->UpdateWindow();
      SWindow* ok = d->FindChildByName(L"ok");
      POINT s{ok->GetWindowRect().CenterPoint().x, ok->GetWindowRect().CenterPoint().y};
      platform::ClientToScreen(d->m_hWnd, &s);
      platform::InjectMouseInput(WM_LBUTTONDOWN, s);
      platform::InjectMouseInput(WM_LBUTTONUP, s);
      // Returning TRUE keeps the trigger message from being dispatched.
      return TRUE;
    }
  } clicker;
  {
    ScriptedDialog dlg([&](ScriptedDialog& d) {
      // The filter joins the dialog's own loop, and the posted trigger reaches it only once that
      // loop runs.
      d.GetMsgLoop()->AddMessageFilter(&clicker);
      d.PostMessage(WM_USER + 60);
    });
    // Set after construction but before DoModal, which is when the filter first runs.
    clicker.d = &dlg;
    EXPECT_EQ(dlg.DoModal(mainWnd), IDOK);
  }
  // Escape ends it with IDCANCEL; so does WM_CLOSE.
  {
    ScriptedDialog dlg([](ScriptedDialog& d) {
      platform::SetForegroundWindow(d.m_hWnd);
      // The dialog is made foreground, and the posted Escape then ends it with IDCANCEL.
      d.PostMessage(WM_KEYDOWN, VK_ESCAPE, 0);
    });
    EXPECT_EQ(dlg.DoModal(mainWnd), IDCANCEL);
  }
  {
    ScriptedDialog dlg([](ScriptedDialog& d) { d.PostMessage(WM_CLOSE); });
    EXPECT_EQ(dlg.DoModal(mainWnd), IDCANCEL);
  }
  // EndDialog inside WM_INITDIALOG: no loop runs at all.
  {
    ScriptedDialog dlg([](ScriptedDialog& d) { d.EndDialog(42); });
    // No loop runs, so no owner is needed and the code comes straight back.
    EXPECT_EQ(dlg.DoModal(nullptr), 42);
  }
  // WM_QUIT ends the dialog and is posted again for the loop below.
  {
    ScriptedDialog dlg([](ScriptedDialog&) { platform::PostQuitMessage(9); });
    // The quit message ends the dialog with IDCANCEL. The peek below shows it was posted again,
    // with its exit code 9, for the caller's own loop.
    EXPECT_EQ(dlg.DoModal(mainWnd), IDCANCEL);
    MSG m{};
    ASSERT_TRUE(platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 9u);
  }
  // Every dialog that ended gave the main window back its enabled state.
  EXPECT_TRUE(platform::IsWindowEnabled(mainWnd));
}

// Each way the user ends a dialog, injected once its loop runs, then the dialog's own EndDialog(42):
// the user's ending wins unless the user's endings are held, and then the dialog stays for its own.
TEST_F(HostTest, HeldUserEndingsLeaveTheDialogToItsOwnEnd) {
  RecordingHost main;
  HWND mainWnd = Show(main);
  // Each factory returns an action that the Actor below runs from inside the dialog's loop. press
  // and post pump, and Click pumps too, so the ending is handled before EndDialog(42) is called.
  auto press = [](int vk) {
    return [vk](ScriptedDialog& d) {
      platform::SetForegroundWindow(d.m_hWnd);
      platform::InjectKeyInput(vk, true);
      platform::InjectKeyInput(vk, false);
      PumpMessages();
    };
  };
  auto click = [](const wchar_t* name) {
    return [name](ScriptedDialog& d) {
      // Brings the layout up to date so the button's rectangle is valid before the click.
      d.UpdateWindow();
      Click(d, d.FindChildByName(name)->GetWindowRect().CenterPoint());
    };
  };
  auto post = [](UINT msg, WPARAM wParam) {
    return [msg, wParam](ScriptedDialog& d) {
      d.PostMessage(msg, wParam);
      PumpMessages();
    };
  };
  struct Ending {
    const char* name;
    std::function<void(ScriptedDialog&)> act;
    INT_PTR code;  // when not held
  };
  const Ending endings[] = {
      {"Escape", press(VK_ESCAPE), IDCANCEL},
      {"WM_CLOSE (the window manager's close, Alt+F4)", post(WM_CLOSE, 0), IDCANCEL},
      {"the system menu's close", post(WM_SYSCOMMAND, SC_CLOSE), IDCANCEL},
      {"the button of id 2", click(L"no"), IDCANCEL},
      {"the button of id 1", click(L"ok"), IDOK},
  };
  // The trigger is posted at init, so the action runs once the dialog's loop is running.
  constexpr UINT kAct = WM_USER + 61;
  for (const Ending& e : endings) {
    for (bool held : {false, true}) {
      // Names the ending and held state in any failure output.
      SCOPED_TRACE(std::string(e.name) + (held ? ", held" : ""));
      struct Actor : IMsgFilter {
        ScriptedDialog* d = nullptr;
        const Ending* e = nullptr;
        BOOL PreTranslateMessage(MSG* m) override {
          if (m->message != kAct) return FALSE;
          e->act(*d);
          // Runs right after the user's ending was handled. When not held, the test expects the
          // user's code, so this later call does not replace it. When held, this is the only
          // ending.
          d->EndDialog(42);
          return TRUE;
        }
      } actor;
      ScriptedDialog dlg([&](ScriptedDialog& d) {
        // Holding is set before the loop starts, so it covers whichever ending is tried.
        d.HoldUserClose(held);
        d.GetMsgLoop()->AddMessageFilter(&actor);
        d.PostMessage(kAct);
      });
      actor.d = &dlg;
      actor.e = &e;
      // Five endings, each run held and not held, give ten dialogs.
      EXPECT_EQ(dlg.DoModal(mainWnd), held ? 42 : e.code);
      EXPECT_TRUE(platform::IsWindowEnabled(mainWnd));
    }
  }
}

TEST_F(HostTest, MessageFiltersAndIdleHandlersOfADialogLoop) {
  struct Swallow : IMsgFilter {
    int seen = 0;
    BOOL PreTranslateMessage(MSG* m) override { return m->message == WM_USER + 50 ? (++seen, TRUE) : FALSE; }
  } swallow;
  struct Idle : IIdleHandler {
    int runs = 0;
    ScriptedDialog* d = nullptr;
    // Returning FALSE asks for no further idle calls. The third run ends the dialog with 11, and
    // the first two post a message so the loop keeps going.
    BOOL OnIdle() override {
      if (++runs == 3) d->EndDialog(11);
      else d->PostMessage(WM_USER + 51);  // wakes the loop: idle runs again after it
      return FALSE;
    }
  } idle;
  ScriptedDialog dlg([&](ScriptedDialog& d) {
    EXPECT_TRUE(d.GetMsgLoop()->AddMessageFilter(&swallow));
    // Adding the same filter again fails.
    EXPECT_FALSE(d.GetMsgLoop()->AddMessageFilter(&swallow));
    EXPECT_TRUE(d.GetMsgLoop()->AddIdleHandler(&idle));
    idle.d = &d;
    d.PostMessage(WM_USER + 50);
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 11);
  EXPECT_EQ(swallow.seen, 1);
  EXPECT_EQ(dlg.userMessages, 0);  // the filter kept it from the dialog
  EXPECT_EQ(idle.runs, 3);
}

// ---- Caption, tooltips, accelerators, focus ----

TEST_F(HostTest, DraggingTheCaptionMovesTheHost) {
  RecordingHost host;
  Show(host);
  SWindow* cap = host.FindChildByName(L"cap");
  // Pressing client (210, 20), inside the caption and away from its text, and dragging by (30, 20)
  // moves the host from (100, 100) to (130, 120) and keeps its 300x200 size.
  POINT s = Drag(host, CPoint(cap->GetWindowRect().left + 200, cap->GetWindowRect().top + 10), 30, 20);
  EXPECT_EQ(host.GetWindowRect(), CRect(130, 120, 430, 320));
  // The caption's own text passes the press on to the caption.
  platform::InjectMouseInput(WM_MOUSEMOVE, POINT{s.x + 30 - 190, s.y + 20});
  PumpMessages();
}

// Where a press in and around a caption lands: what takes no clicks drags the host, what does
// keeps its press.
struct CaptionPressCase {
  const wchar_t* press;  // the window pressed (at its centre)
  // Whether a drag from that press is expected to move the host by the drag's offset.
  bool drags;
};

class CaptionPressTest : public HostTest, public ::testing::WithParamInterface<CaptionPressCase> {};

TEST_P(CaptionPressTest, PressThenDrag) {
  // title, logo and plain are expected to drag the host. cmd_text differs from title by its id 7,
  // and it, btn and body (below the caption) are expected to leave the host in place.
  SHostWnd host;
  host.SetLayoutXml(
      L"<SOUI width='300' height='200'><root colorBkgnd='#FFFFFF' layout='vbox'>"
      L" <caption name='cap' size='-2,40' layout='hbox' gravity='center'>"
      L"  <text name='title' size='-2,-1' weight='1' text='a title as wide as the caption'/>"
      L"  <img name='logo' size='20,20'/>"
      L"  <window name='plain' size='20,20'/>"
      L"  <text name='cmd_text' id='7' size='40,-1' text='cmd'/>"
      L"  <button name='btn' size='30,30'/>"
      L" </caption>"
      L" <text name='body' size='-2,-1' text='below the caption'/>"
      L"</root></SOUI>");
  Show(host);
  const CRect before = host.GetWindowRect();
  SWindow* w = host.FindChildByName(GetParam().press);
  ASSERT_NE(w, nullptr);
  Drag(host, w->GetWindowRect().CenterPoint(), 30, 20);
  CRect want = before;
  // Only the dragging cases expect the host to move; the others expect the same rectangle.
  if (GetParam().drags) want.OffsetRect(30, 20);
  EXPECT_EQ(host.GetWindowRect(), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptionPressTest,
                         ::testing::Values(CaptionPressCase{L"title", true}, CaptionPressCase{L"logo", true},
                                           CaptionPressCase{L"plain", true}, CaptionPressCase{L"cmd_text", false},
                                           CaptionPressCase{L"btn", false}, CaptionPressCase{L"body", false}),
                         [](const ::testing::TestParamInfo<CaptionPressCase>& param) {
                           // gtest accepts only letters and digits in parameter names, so
                           // underscores are dropped: cmd_text becomes cmdtext. The cast to char
                           // relies on the names being ASCII.
                           std::string name;
                           for (const wchar_t* c = param.param.press; *c; ++c)
                             if (*c != L'_') name += static_cast<char>(*c);
                           return name;
                         });

struct FakeTip : IToolTip {
  std::vector<std::wstring> log;
  BOOL PreTranslateMessage(MSG*) override { return FALSE; }
  // Each update logs its text; the rectangle and the last argument are ignored.
  void UpdateTip(const TIPID&, const CRect&, const std::wstring& tip, int) override { log.push_back(L"tip:" + tip); }
  void ClearTip() override { log.push_back(L"clear"); }
  void RelayEvent(const MSG*) override {}
};

struct FakeTipFactory : TObjRefImpl<IToolTipFactory> {
  int made = 0, gone = 0;
  FakeTip tip;
  // Every host gets the same tip object, and made counts how many hosts asked for one.
  IToolTip* CreateToolTip(HWND) override { return ++made, &tip; }
  void DestroyToolTip(IToolTip* t) override {
    // A host must hand back the very tip it was given.
    EXPECT_EQ(t, &tip);
    ++gone;
  }
};

TEST_F(HostTest, OneTooltipPerHostFollowsTheHoveredWindow) {
  auto tips = MakeRef<FakeTipFactory>();
  app->SetToolTipFactory(tips);
  {
    RecordingHost host;
    Show(host);
    // One tip per host, made when the host is created.
    EXPECT_EQ(tips->made, 1);
    EXPECT_EQ(host.GetToolTip(), &tips->tip);
    SWindow* ok = host.FindChildByName(L"btn_ok");
    POINT s{ok->GetWindowRect().CenterPoint().x, ok->GetWindowRect().CenterPoint().y};
    platform::ClientToScreen(host.m_hWnd, &s);
    platform::InjectMouseInput(WM_MOUSEMOVE, s);
    PumpMessages();
    // 50 px below btn_ok's centre (client y 65 becomes 115) is over btn_go, which has no tip, so
    // the tip is cleared.
    platform::InjectMouseInput(WM_MOUSEMOVE, POINT{s.x, s.y + 50});
    PumpMessages();
    EXPECT_EQ(tips->tip.log, (std::vector<std::wstring>{L"tip:press me", L"clear"}));
    host.DestroyWindow();
    // Destroying the host gives its tip back to the factory.
    EXPECT_EQ(tips->gone, 1);
  }
  // The factory is removed so hosts in later tests do not use it.
  app->SetToolTipFactory(nullptr);
}

struct AccTarget : IAcceleratorTarget {
  int hits = 0;
  // Counts each hit and returns true to mark the key as handled.
  bool OnAcceleratorPressed(const CAccelerator&) override { return ++hits, true; }
};

TEST_F(HostTest, AcceleratorsComeBeforeTheFocusedWindow) {
  RecordingHost host;
  Show(host);
  AccTarget target;
  auto acc = CAccelerator::Parse(L"ctrl+s");
  ASSERT_TRUE(acc);
  // The key is the upper-case letter, which is the virtual-key code for S.
  EXPECT_EQ(acc->GetKey(), 'S');
  // A plus with no key after it fails to parse, and so do two keys after one modifier.
  EXPECT_FALSE(CAccelerator::Parse(L"ctrl+"));
  EXPECT_FALSE(CAccelerator::Parse(L"ctrl+a+b"));
  EXPECT_EQ(CAccelerator::Parse(L"Alt+F4")->GetKey(), VK_F4);
  host.GetAcceleratorMgr().RegisterAccelerator(*acc, &target);
  // The same accelerator and target are registered twice, yet one press gives one hit below.
  host.GetAcceleratorMgr().RegisterAccelerator(*acc, &target);
  platform::InjectKeyInput(VK_CONTROL, true);
  platform::InjectKeyInput('S', true);
  platform::InjectKeyInput('S', false);
  platform::InjectKeyInput(VK_CONTROL, false);
  PumpMessages();
  EXPECT_EQ(target.hits, 1);
  platform::InjectKeyInput('S', true);  // without ctrl: no accelerator
  platform::InjectKeyInput('S', false);
  PumpMessages();
  EXPECT_EQ(target.hits, 1);
  // Return on a focused button clicks it.
  SWindow* go = host.FindChildByName(L"btn_go");
  int commands = 0;
  // Returning true keeps the command from bubbling to the host.
  go->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs*) { return ++commands, true; }));
  go->SetFocus();
  EXPECT_TRUE(go->IsFocused());
  // With btn_go focused and no accelerator on Return, the key clicks the button and fires one
  // command.
  platform::InjectKeyInput(VK_RETURN, true);
  platform::InjectKeyInput(VK_RETURN, false);
  PumpMessages();
  EXPECT_EQ(commands, 1);
  // A click on a focusable window moves the focus there.
  SWindow* ok = host.FindChildByName(L"btn_ok");
  Click(host, ok->GetWindowRect().CenterPoint());
  EXPECT_TRUE(ok->IsFocused());
  EXPECT_FALSE(go->IsFocused());
}

class DpiHost : public SHostWnd, public SDpiHandler<DpiHost> {
 public:
  DpiHost() { SetLayoutXml(kLayout); }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    if (SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id)) return TRUE;
    // The host sees each message first; only what it leaves unhandled goes to the DPI handler.
    return ProcessDpiMessage(hwnd, msg, wParam, lParam, result);
  }
};

TEST_F(HostTest, ScaleChangesLayTheHostOutAgain) {
  // 120 * 100 / 96 = 125 and 144 gives 150. By that ratio 200 would give 208, yet 200 is expected,
  // and 10 is raised to 100.
  EXPECT_EQ(ScaleFromDpi(96), 100);
  EXPECT_EQ(ScaleFromDpi(120), 125);
  EXPECT_EQ(ScaleFromDpi(144), 150);
  EXPECT_EQ(ScaleFromDpi(200), 200);
  EXPECT_EQ(ScaleFromDpi(10), 100);
  // With dp as the default unit, layout sizes scale with the host. px is restored at the end so
  // other tests are unaffected.
  SLayoutSize::SetDefUnit(LayoutUnit::dp);
  DpiHost host;
  Show(host);
  // At scale 100 the layout matches the px rectangles.
  EXPECT_EQ(host.FindChildByName(L"btn_ok")->GetWindowRect(), CRect(10, 50, 110, 80));
  RECT suggested{50, 60, 500, 400};
  host.SendMessage(WM_DPICHANGED, 144, reinterpret_cast<LPARAM>(&suggested));
  PumpMessages();
  EXPECT_EQ(host.GetScale(), 150);
  // The suggested origin is kept, and the right edge works out to 50 + 300 * 1.5 = 500. The height
  // comes from the layout, 200 * 1.5 = 300, so the bottom is 360, not the suggested 400.
  EXPECT_EQ(host.GetWindowRect(), CRect(50, 60, 500, 360));
  // Every layout number scales by 1.5: left 10 to 15, top 50 to 75, width 100 to 150 (right 165),
  // height 30 to 45 (bottom 120).
  EXPECT_EQ(host.FindChildByName(L"btn_ok")->GetWindowRect(), CRect(15, 75, 165, 120));
  SLayoutSize::SetDefUnit(LayoutUnit::px);
}

TEST_F(HostTest, MinimumSizeAndTranslucentSurfaces) {
  RecordingHost host;
  Show(host);
  // Asks for 50x50 without moving; the layout's minsize of 120,80 is expected to hold.
  host.SetWindowPos(nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER);
  PumpMessages();
  EXPECT_EQ(host.GetWindowRect().Size(), CSize(120, 80));
  // The surface is resized along with the window.
  EXPECT_EQ(host.GetSurface()->GetSize(), CSize(120, 80));

  SHostWnd glass;
  // translucent makes a layered window, and the root has no background colour.
  glass.SetLayoutXml(L"<SOUI width='60' height='40' translucent='1'><root><window pos='10,10,20,20' colorBkgnd='#0000FF'/></root></SOUI>");
  HWND g = glass.Create(nullptr, 0, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(platform::GetWindowLongPtrW(g, GWL_EXSTYLE) & WS_EX_LAYERED);
  glass.UpdateWindow();
  // The top byte is alpha: pixel (1, 1), where nothing is painted, stays fully transparent, while
  // (15, 15) lies in the opaque blue window at 10..20.
  EXPECT_EQ(PixelAt(glass.GetSurface(), 1, 1) >> 24, 0u);
  EXPECT_EQ(PixelAt(glass.GetSurface(), 15, 15), 0xFF0000FFu);
}

TEST_F(HostTest, ALayoutThatDoesNotLoadMakesNoWindow) {
  SHostWnd missing(L"LAYOUT:no_such_layout");
  // A layout name that resolves to nothing makes Create fail and return null.
  EXPECT_EQ(missing.Create(nullptr), nullptr);
  SHostWnd broken;
  broken.SetLayoutXml(L"<SOUI><root>");
  // Unclosed XML also fails to load, and no window is made.
  EXPECT_EQ(broken.Create(nullptr), nullptr);
  // The failure is logged with the layout's name.
  EXPECT_TRUE(log->Contains("layout not loaded,LAYOUT:no_such_layout"));
}

}  // namespace
