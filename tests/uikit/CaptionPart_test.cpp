// The caption with drag modes and the part control: drags by injected mouse input, "src"
// loading, and the fan-out of the host's messages to the parts' handlers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/window/WindowBackEnd.h"
#include "tests/uikit/UikitFixture.h"
#include "uikit/SCaptionEx.h"
#include "uikit/SCtrlPart.h"
#include "uikit/SDlgBaseWnd.h"

namespace sandpiper::test {
namespace {

using namespace SOUI;

// Host window built from a layout string. In `seen` it records each command, copied-data or
// user-range message that its base left unhandled, plus timer 77 whether handled or not, so tests
// can tell whether a part's handler stopped a message before it reached the host.
class Host : public SDlgBaseWnd {
 public:
  explicit Host(const wchar_t* layout) { SetLayoutXml(layout); }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    // The base runs first, so a record means the base reported the message unhandled; a part
    // handler that marks it handled keeps the host's record out.
    BOOL handled = SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
    if (!handled && (msg == WM_COMMAND || msg == WM_COPYDATA || msg >= WM_USER)) seen.push_back(L"host:" + std::to_wstring(msg));
    if (msg == WM_TIMER && wParam == 77) seen.push_back(L"host:timer");
    return handled;
  }
  // Handlers in the fan-out test write into this same vector, so one list shows the order of parts
  // and host.
  std::vector<std::wstring> seen;
};

class CaptionPartTest : public UikitTest {
 protected:
  // Both control classes are registered before any layout naming them is loaded.
  void SetUp() override {
    UikitTest::SetUp();
    app->RegisterWindowClass<SCaptionEx>();
    app->RegisterWindowClass<SCtrlPart>();
  }
  // Creates the host as a popup at (100,100), 400 x 300, so its window rectangle starts as
  // (100,100,500,400), the rectangle the drag cases expect when the host does not move. It is
  // brought to the foreground so injected mouse input reaches it.
  HWND Show(SHostWnd& host) {
    HWND h = host.Create(nullptr, WS_POPUP, 0, 100, 100, 400, 300);
    EXPECT_NE(h, nullptr);
    host.ShowWindow(SW_SHOWNORMAL);
    platform::SetForegroundWindow(h);
    PumpMessages();
    return h;
  }
  // Screen points from where the host began: the mouse stays put when the host moves.
  static void Inject(UINT msg, POINT origin, POINT client) {
    platform::InjectMouseInput(msg, POINT{origin.x + client.x, origin.y + client.y});
    // Pumping after each event lets the control handle one step before the next is sent.
    PumpMessages();
  }
};

const wchar_t* kCaptionLayout =
    L"<SOUI width='400' height='300'><root>"
    L"<captionex name='cap' pos='50,50,@100,@40' colorBkgnd='#2F80ED'/></root></SOUI>";

TEST_F(CaptionPartTest, DragModesByInjectedMouseInput) {
  struct Case {
    const char* what;
    int mode;
    bool doubleClick;
    CRect host, control;
  };
  const Case cases[] = {
      {"mode 1 drags the host", 1, false, CRect(130, 120, 530, 420), CRect(50, 50, 150, 90)},
      {"mode 0 drags the control", 0, false, CRect(100, 100, 500, 400), CRect(80, 70, 180, 110)},
      {"mode 0 double click does nothing", 0, true, CRect(100, 100, 500, 400), CRect(50, 50, 150, 90)},
      {"another mode swallows the drag", 2, false, CRect(100, 100, 500, 400), CRect(50, 50, 150, 90)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(kCaptionLayout);
    Show(host);
    auto* cap = host.FindChildByName2<SCaptionEx>(L"cap");
    ASSERT_NE(cap, nullptr);
    // A freshly loaded caption starts in drag mode 1.
    EXPECT_EQ(cap->GetDragMode(), 1);
    // SetDragMode returns the caption itself, so calls can be chained.
    EXPECT_EQ(cap->SetDragMode(c.mode), cap);
    POINT p{60, 60};
    POINT o{0, 0};
    // The client origin is taken once, before any move, so every injected point stays relative to
    // where the host began.
    platform::ClientToScreen(host.m_hWnd, &o);
    // The pointer first moves onto the caption, since (60,60) lies inside 50..150 by 50..90, so
    // the press lands on it.
    Inject(WM_MOUSEMOVE, o, p);
    if (c.doubleClick) {
      // The double-click path sends no move between press and release, so nothing should shift.
      Inject(WM_LBUTTONDBLCLK, o, p);
      Inject(WM_LBUTTONUP, o, p);
    } else {
      Inject(WM_LBUTTONDOWN, o, p);
      // Two steps: the second measures from where the first left the mouse.
      Inject(WM_MOUSEMOVE, o, POINT{p.x + 10, p.y + 5});
      // Total travel is 30 right and 20 down. Mode 1 moves the host from (100,100) to (130,120).
      // Mode 0 moves the 100 x 40 caption from (50,50) to (80,70), giving (80,70,180,110). Mode 2
      // leaves both where they were.
      Inject(WM_MOUSEMOVE, o, POINT{p.x + 30, p.y + 20});
      Inject(WM_LBUTTONUP, o, POINT{p.x + 30, p.y + 20});
    }
    EXPECT_EQ(host.GetWindowRect(), c.host);
    EXPECT_EQ(cap->GetWindowRect(), c.control);
    // Whatever the mode, the release leaves no drag in progress.
    EXPECT_FALSE(cap->IsDragging());
    // Each case builds its own host, so every case starts from the same positions.
    host.DestroyWindow();
  }
}

const wchar_t* kPartLayout =
    L"<SOUI width='400' height='300'><root>"
    L"<part name='part_caption' pos='0,0,-0,@40'/>"
    L"<part name='part_bottom' pos='0,-40,-0,-0'><window name='old1'/><window name='old2'/></part>"
    L"</root></SOUI>";

TEST_F(CaptionPartTest, SrcLoadsTheIncludeChildren) {
  Host host(kPartLayout);
  Show(host);
  auto* part = host.FindChildByName2<SCtrlPart>(L"part_bottom");
  ASSERT_NE(part, nullptr);
  struct Case {
    const wchar_t* src;
    std::vector<std::wstring> children;
    std::wstring kept;
  };
  // The bottom bar's five children (the advert's frame has no name).
  const std::vector<std::wstring> kBottomBarChildren = {L"btn_web", L"btn_customer", L"", L"btn_update", L"version"};
  const Case cases[] = {
      // Both windows of the earlier content go, not only the first.
      {L"LAYOUTGLOBAL:part_main_caption", {L"part_caption_bar"}, L"LAYOUTGLOBAL:part_main_caption"},
      {L"part_main_bottom", kBottomBarChildren, L"part_main_bottom"},
      {L"", kBottomBarChildren, L"part_main_bottom"},
      {L"LAYOUTGLOBAL:no_such_part", {}, L"LAYOUTGLOBAL:no_such_part"},
      {L"LAYOUTGLOBAL:part_main_bottom", kBottomBarChildren, L"LAYOUTGLOBAL:part_main_bottom"},
      {L"LAYOUTGLOBAL:dlg_mask", {}, L"LAYOUTGLOBAL:dlg_mask"},  // no "include" element
  };
  ASSERT_EQ(part->GetChildrenCount(), 2u);
  // Cases run in order on the same part, so each expectation follows from the content the case
  // before left. The empty src keeps the bottom bar already loaded, and the stored src stays
  // "part_main_bottom".
  for (const Case& c : cases) {
    // The trace label narrows each wide character to a char, which is enough for these ASCII
    // sources.
    SCOPED_TRACE(std::string(c.src, c.src + std::wcslen(c.src)));
    // The upper-case "SRC" still reaches the src handling, as the table's expectations show. An
    // unknown resource, or one without an include element, leaves the part empty but still stores
    // the name.
    part->SetAttribute(L"SRC", c.src, false);
    std::vector<std::wstring> names;
    for (SWindow* w : part->GetChildren()) names.push_back(w->GetName());
    EXPECT_EQ(names, c.children);
    EXPECT_EQ(part->GetSrc(), c.kept);
  }
  part->SetAttribute(L"src", L"LAYOUTGLOBAL:part_main_caption", false);
  // Pumping lets the layout run before rectangles are compared.
  PumpMessages();
  // The loaded bar fills the part and is laid out inside it.
  EXPECT_EQ(part->FindChildByName(L"part_caption_bar")->GetWindowRect(), part->GetWindowRect());
  EXPECT_NE(part->FindChildByName(L"btn_close"), nullptr);
  host.DestroyWindow();
}

// Logs each callback as "<part name>:<event>" into a vector shared with the host. When `stop` is
// set, it marks the message handled on its part window, which ends the walk there.
class LogHandler : public ISCtrlPartHandler {
 public:
  // The log is held by reference, so the vector must outlive the handler.
  LogHandler(SHostWnd* host, SWindow* part, std::vector<std::wstring>& log) : ISCtrlPartHandler(host, part), log_(log) {}
  void OnInitDialog() override { Add(L"init"); }
  void OnCommand(WORD code, WORD id, HWND ctrl) override {
    // The tests send lParam 0, so the control handle logs as 0.
    Add(L"cmd " + std::to_wstring(code) + L"," + std::to_wstring(id) + L"," +
        std::to_wstring(reinterpret_cast<uintptr_t>(ctrl)));
    Stop();
  }
  LRESULT OnUserMessage(UINT msg, WPARAM, LPARAM) override {
    Add(L"user " + std::to_wstring(msg));
    Stop();
    return 42;
  }
  LRESULT OnCopyData(WPARAM, LPARAM) override {
    Add(L"copydata");
    Stop();
    return 0;
  }
  // Set per case by the test. False lets the message go on to the next part and then the host.
  bool stop = false;

 private:
  void Add(const std::wstring& s) { log_.push_back(GetPartWnd()->GetName() + L":" + s); }
  void Stop() {
    if (stop) GetPartWnd()->SetMsgHandled(TRUE);
  }
  std::vector<std::wstring>& log_;
};

// Keeps its timer records in its own `log`, apart from the shared vector, and never marks the
// timer handled.
class TimerHandler : public LogHandler {
 public:
  using LogHandler::LogHandler;
  void OnTimer(UINT_PTR id) override { log.push_back(L"timer " + std::to_wstring(id)); }
  std::vector<std::wstring> log;
};

TEST_F(CaptionPartTest, HostMessagesReachEveryPartThenTheHost) {
  Host host(kPartLayout);
  Show(host);
  auto* cap = host.FindChildByName2<SCtrlPart>(L"part_caption");
  auto* bottom = host.FindChildByName2<SCtrlPart>(L"part_bottom");
  ASSERT_TRUE(cap && bottom);
  // Receivers are added caption first, so the fan-out reaches part_caption before part_bottom.
  host.AddMsgReceiver(cap);
  host.AddMsgReceiver(bottom);
  std::vector<std::wstring>& seen = host.seen;
  LogHandler capHandler(&host, cap, seen);
  LogHandler bottomHandler(&host, bottom, seen);
  EXPECT_EQ(capHandler.GetHostWnd(), &host);
  EXPECT_EQ(capHandler.GetPartWnd(), cap);

  // Before a handler is attached the messages still reach the host.
  host.SendMessage(WM_USER + 1, 0, 0);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"host:" + std::to_wstring(WM_USER + 1)}));
  seen.clear();

  cap->SetPartHandler(&capHandler);
  // SetPartHandler calls the handler's OnInitDialog before returning, so the init record is
  // already there.
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"part_caption:init"}));  // before it returns
  bottom->SetPartHandler(&bottomHandler);
  EXPECT_EQ(cap->GetPartHandler(), &capHandler);

  const std::wstring cmd = std::to_wstring(WM_COMMAND), user = std::to_wstring(WM_USER + 9);
  struct Case {
    const char* what;
    UINT msg;
    WPARAM wParam;
    bool capStops;
    std::vector<std::wstring> expect;
  };
  const Case cases[] = {
      {"command split in words, parts in order, then the host", WM_COMMAND, MAKEWPARAM(7, 3), false,
       {L"part_caption:cmd 3,7,0", L"part_bottom:cmd 3,7,0", L"host:" + cmd}},
      {"a user message", WM_USER + 9, 0, false,
       {L"part_caption:user " + user, L"part_bottom:user " + user, L"host:" + user}},
      {"copied data", WM_COPYDATA, 0, false,
       {L"part_caption:copydata", L"part_bottom:copydata", L"host:" + std::to_wstring(WM_COPYDATA)}},
      {"a handler that marks the message handled stops the walk", WM_COMMAND, MAKEWPARAM(7, 3), true,
       {L"part_caption:cmd 3,7,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    // Only the caption's handler stops, and only in the last case. There neither the bottom part's
    // record nor the host's appears.
    capHandler.stop = c.capStops;
    host.SendMessage(c.msg, c.wParam, 0);
    // The host's own record comes after its base handled or declined the message.
    EXPECT_EQ(seen, c.expect);
  }
  capHandler.stop = false;

  // Timers: the default leaves the timer to the next part and the host.
  seen.clear();
  TimerHandler timerHandler(&host, bottom, seen);
  bottom->SetPartHandler(&timerHandler);
  // Attaching the timer handler logged "part_bottom:init" into the shared vector; clearing drops
  // it before the timer is sent.
  seen.clear();
  host.SendMessage(WM_TIMER, 77, 0);
  EXPECT_EQ(timerHandler.log, (std::vector<std::wstring>{L"timer 77"}));
  // Only the host's record lands in the shared vector, because TimerHandler logs timers into its
  // own list.
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"host:timer"}));

  // Detached handlers see nothing; a destroyed part forgets its handler.
  bottom->SetPartHandler(nullptr);
  EXPECT_EQ(bottom->GetPartHandler(), nullptr);
  // The extra reference keeps the caption object alive across DestroyWindow so its handler can
  // still be queried. Release drops it afterwards.
  cap->AddRef();
  cap->DestroyWindow();
  EXPECT_EQ(cap->GetPartHandler(), nullptr);
  cap->Release();
  seen.clear();
  host.SendMessage(WM_USER + 2, 0, 0);
  // With bottom detached and the caption destroyed, no part's handler records the user message.
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"host:" + std::to_wstring(WM_USER + 2)}));
  host.DestroyWindow();
}

TEST_F(CaptionPartTest, MainWindowBarsDrawFromTheirLayouts) {
  Host host(L"<SOUI width='400' height='120'><root colorBkgnd='#FFFFFF'>"
            L"<part name='part_caption' pos='0,0,-0,@40' src='LAYOUTGLOBAL:part_main_caption'/>"
            L"<part name='part_bottom' pos='0,-30,-0,-0' src='LAYOUTGLOBAL:part_main_bottom'/>"
            L"</root></SOUI>");
  Show(host);
  // UpdateWindow paints now, so the surface holds the finished frame before the golden comparison.
  host.UpdateWindow();
  // Blue caption bar with its title and close box on top; the bottom bar's two text buttons
  // (its skins, advert and version come with its logic).
  EXPECT_TRUE(MatchesGolden(host.GetSurface(), "parts_main_bars"));
  host.DestroyWindow();
}

TEST_F(CaptionPartTest, HandlerHelpersLookBelowThePart) {
  Host host(kPartLayout);
  Show(host);
  auto* cap = host.FindChildByName2<SCtrlPart>(L"part_caption");
  // The caption bar is loaded so that btn_close exists below the part.
  cap->SetAttribute(L"src", L"LAYOUTGLOBAL:part_main_caption", false);
  std::vector<std::wstring> seen;
  LogHandler h(&host, cap, seen);
  EXPECT_EQ(h.FindChildByName(L"btn_close"), cap->FindChildByName(L"btn_close"));
  EXPECT_EQ(h.FindChildByName(L"old1"), nullptr);  // that one is in the other part
  // With the second argument 1 the lookup misses btn_close, which sits inside the loaded bar
  // rather than directly in the part.
  EXPECT_EQ(h.FindChildByName(L"btn_close", 1), nullptr);
  EXPECT_EQ(h.FindChildByID(12345), nullptr);
  // Only checks that invalidating the part through its handler runs.
  h.InvalidatePart();
  host.DestroyWindow();
}

}  // namespace
}  // namespace sandpiper::test
