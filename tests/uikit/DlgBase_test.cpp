// The dialog base: the mask over the parent, the modal-window stack, receivers, display
// changes, scale changes, private theme styles.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <thread>

#include "Share/MainThreadDispatcher.h"
#include "platform/core/Clock.h"
#include "platform/core/Machine.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/uikit/UikitFixture.h"
#include "toolkit/SApplication.h"
#include "toolkit/res/SLayoutSize.h"
#include "uikit/SDlgBase.h"
#include "uikit/SDlgBaseWnd.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// Main layout of 400 x 300 with a minimum of 300 x 280. The scale test expects this size
// multiplied by the scale and centred on the point the unscaled window had.
const wchar_t* kMainLayout =
    L"<SOUI title='main' width='400' height='300' minsize='300,280'><root colorBkgnd='#FFFFFF'/></SOUI>";
// Dialog layout of 200 x 100 holding one 80 x 30 button named 'ok'. The scale test measures both
// after scaling.
const wchar_t* kDlgLayout =
    L"<SOUI title='dlg' width='200' height='100'><root colorBkgnd='#EEEEEE'>"
    L"<button name='ok' id='1' pos='10,10,@80,@30' text='OK'/></root></SOUI>";

// A main window that answers the mask query as told.
class MainWnd : public SDlgBaseWnd {
 public:
  MainWnd() { SetLayoutXml(kMainLayout); }
  // When `answer` is set, UM_MASK_SHADOW_INFO is answered here and never reaches the base class.
  // The handler writes true through wParam and the whole `info` through lParam. When `answer` is
  // clear, the base class's default applies, and the mask cases expect 7 px of growth for a
  // non-layered parent.
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    if (msg == UM_MASK_SHADOW_INFO && answer) {
      *reinterpret_cast<bool*>(wParam) = true;
      *reinterpret_cast<MaskShadowInfo*>(lParam) = info;
      ++queries;
      return TRUE;
    }
    // Collects reflected notifications (OCM_BASE plus the original message) so the receiver test
    // can see a native child's WM_COMMAND arrive here.
    if (msg >= OCM_BASE && msg < OCM_BASE + 0x200) reflected.push_back(msg);
    // WM_SIZE carries the new client width and height in the low and high words of lParam. The
    // display-change test compares the first entry.
    if (msg == WM_SIZE) sizes.push_back(CSize(LOWORD(lParam), HIWORD(lParam)));
    BOOL handled = SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
    // Receivers run inside the base call, so "host" lands in `seen` after their entries, and only
    // when none of them handled the WM_COMMAND.
    if (!handled && msg == WM_COMMAND) seen.push_back(L"host");
    return handled;
  }
  std::vector<UINT> reflected;
  std::vector<CSize> sizes;
  bool answer = false;
  MaskShadowInfo info;
  int queries = 0;
  std::vector<std::wstring> seen;
};

class TestDlg : public SDlgBase {
 public:
  explicit TestDlg(const wchar_t* layout = kDlgLayout) { SetLayoutXml(layout); }
  // Runs after the base class has processed the message. Returning true forces TRUE even if the
  // base left the message unhandled.
  std::function<bool(TestDlg&, UINT, WPARAM, LPARAM)> hook;  // true: handled
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    // The derived handler applies the DPI change itself and reads the scale right away, without
    // calling the base. The DPI test expects it to already see 150 for 144 dpi.
    if (msg == WM_DPICHANGED && dpiFirst) {
      ApplyDpiChange(wParam, lParam);
      scaleSeenByHandler = GetScale();
      return TRUE;
    }
    BOOL handled = SDlgBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
    if (hook && hook(*this, msg, wParam, lParam)) return TRUE;
    return handled;
  }
  bool dpiFirst = false;
  int scaleSeenByHandler = 0;
};

class DlgBaseTest : public UikitTest {
 protected:
  // Each test starts with the parent foreground and focused, so the checks after DoModal prove
  // both are restored, not merely left alone.
  HWND ShowMain(MainWnd& wnd, DWORD exStyle = 0) {
    HWND h = wnd.Create(nullptr, WS_POPUP, exStyle, 100, 100, 400, 300);
    EXPECT_NE(h, nullptr);
    wnd.ShowWindow(SW_SHOWNORMAL);
    platform::SetForegroundWindow(h);
    platform::SetFocus(h);
    PumpMessages();
    return h;
  }
};

struct MaskCase {
  const char* what;
  DWORD exStyle;
  bool answer;
  MaskShadowInfo info;
  CRect expect;
  const wchar_t* round;
  // The round value is taken from the first two fields of the parent's answer, for example
  // "12,10". Zero or -1 gives an empty attribute.
  CRect veil;  // "bg_mask" in the mask: the parent's rectangle, whatever the mask grew by
};

// Parent rectangle is (100,100)-(500,400). Answered margins are subtracted at left/top and added
// at right/bottom: {.., 1, 2, 3, 4} gives (99,98)-(503,404), and the veil then sits at (1,2)
// inside the mask. A silent non-layered parent gets 7 on every side, so (93,93)-(507,407).
TEST_F(DlgBaseTest, MaskRectangleFollowsWhatTheParentIs) {
  const MaskCase cases[] = {
      {"layered parent: its own rectangle", WS_EX_LAYERED, false, {}, CRect(100, 100, 500, 400), L"",
       CRect(0, 0, 400, 300)},
      {"silent non-layered parent: 7 px more each side", 0, false, {}, CRect(93, 93, 507, 407), L"",
       CRect(7, 7, 407, 307)},
      {"answering parent without margins", 0, true, {}, CRect(100, 100, 500, 400), L"", CRect(0, 0, 400, 300)},
      {"margins and corners", 0, true, {12, 10, true, 1, 2, 3, 4}, CRect(99, 98, 503, 404), L"12,10",
       CRect(1, 2, 401, 302)},
      {"margins over a layered parent", WS_EX_LAYERED, true, {-1, -1, true, 5, 5, 5, 5}, CRect(95, 95, 505, 405), L"",
       CRect(5, 5, 405, 305)},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.what);
    MainWnd main;
    main.answer = c.answer;
    main.info = c.info;
    HWND mainH = ShowMain(main, c.exStyle);
    TestDlg dlg;
    CRect maskRect, veil;
    std::wstring round;
    bool parentDisabled = false, maskVisible = false;
    HWND dlgOwner = nullptr;
    // All mask checks run inside WM_INITDIALOG, while the modal loop is live. After DoModal
    // returns, the mask must already be gone.
    dlg.SetMsgCallback(WM_INITDIALOG, [&](SDlgBase* d, WPARAM, LPARAM) {
      SDlgBaseWnd* mask = d->GetMask();
      EXPECT_NE(mask, nullptr);
      if (mask) {
        maskRect = mask->GetWindowRect();
        maskVisible = mask->IsWindowVisible();
        mask->UpdateWindow();
        // The comma joins two assignments, so round and veil are both set only when the mask has a
        // bg_mask child.
        if (SWindow* bg = mask->FindChildByName(L"bg_mask")) round = bg->GetAttribute(L"round"), veil = bg->GetWindowRect();
      }
      parentDisabled = !platform::IsWindowEnabled(mainH);
      dlgOwner = platform::GetParent(d->m_hWnd);
      EXPECT_TRUE(d->IsInModal());
      // One DoModal means exactly one entry on the modal stack at this point.
      EXPECT_EQ(DlgRecallManager::Instance().GetModalCount(), 1u);
      d->EndDialog(IDOK);
      return 0;
    });
    EXPECT_EQ(dlg.DoModal(mainH), IDOK);
    EXPECT_EQ(maskRect, c.expect);
    EXPECT_EQ(round, c.round);
    EXPECT_EQ(veil, c.veil);
    EXPECT_TRUE(parentDisabled);
    EXPECT_TRUE(maskVisible);
    EXPECT_NE(dlgOwner, mainH);  // the mask owns the dialog
    EXPECT_EQ(dlg.GetMask(), nullptr);
    EXPECT_TRUE(platform::IsWindowEnabled(mainH));
    EXPECT_EQ(platform::GetForegroundWindow(), mainH);
    EXPECT_EQ(platform::GetFocus(), mainH);
    main.DestroyWindow();
  }
}

// A layered 120 x 80 parent that answers with corners of 12. The mask's own pixels are checked one
// pixel in from each edge against the veil alpha, and at (1,1) for a transparent cut corner.
TEST_F(DlgBaseTest, MaskDrawsTheGreyVeilWithTheParentsCorners) {
  MainWnd main;
  main.SetLayoutXml(L"<SOUI title='main' width='120' height='80'><root colorBkgnd='#FFFFFF'/></SOUI>");
  main.answer = true;
  main.info = {12, 12, false, 0, 0, 0, 0};
  HWND mainH = main.Create(nullptr, WS_POPUP, WS_EX_LAYERED, 100, 100, 120, 80);
  main.ShowWindow(SW_SHOWNORMAL);
  PumpMessages();
  TestDlg dlg;
  ::testing::AssertionResult matched = ::testing::AssertionResult(false) << "the golden comparison did not run";
  dlg.SetMsgCallback(WM_INITDIALOG, [&](SDlgBase* d, WPARAM, LPARAM) {
    SDlgBaseWnd* mask = d->GetMask();
    EXPECT_TRUE(mask && mask->IsTranslucent());
    EXPECT_EQ(mask->GetTitle(), L"mask");
    // The veil (#333333 at alpha 0x88) covers the layered parent to its edges, corners cut.
    if (mask) {
      mask->UpdateWindow();
      matched = MatchesGolden(mask->GetSurface(), "mask_round_12");
      EXPECT_EQ(PixelAt(mask->GetSurface(), 60, 40) >> 24, 0x88u);
      EXPECT_EQ(PixelAt(mask->GetSurface(), 60, 1) >> 24, 0x88u);   // the top edge (the caption)
      EXPECT_EQ(PixelAt(mask->GetSurface(), 1, 40) >> 24, 0x88u);   // the sides
      EXPECT_EQ(PixelAt(mask->GetSurface(), 118, 40) >> 24, 0x88u);
      EXPECT_EQ(PixelAt(mask->GetSurface(), 60, 78) >> 24, 0x88u);
      EXPECT_EQ(PixelAt(mask->GetSurface(), 1, 1) >> 24, 0u);   // a cut corner
    }
    d->EndDialog(1);
    return 0;
  });
  EXPECT_EQ(dlg.DoModal(mainH), 1);
  EXPECT_TRUE(matched);
  main.DestroyWindow();
}

// The first three parents get no mask: the window before it is shown, a null HWND and the desktop.
// DoModal still returns the EndDialog code 2 each time.
TEST_F(DlgBaseTest, NoMaskOverAHiddenNullOrDesktopParentOrWhenSwitchedOff) {
  MainWnd main;
  HWND mainH = main.Create(nullptr, WS_POPUP, 0, 100, 100, 400, 300);  // hidden
  for (HWND parent : {mainH, static_cast<HWND>(nullptr), platform::GetDesktopWindow()}) {
    TestDlg dlg;
    bool hadMask = true;
    dlg.SetMsgCallback(WM_INITDIALOG, [&](SDlgBase* d, WPARAM, LPARAM) {
      hadMask = d->GetMask() != nullptr;
      d->EndDialog(2);
      return 0;
    });
    EXPECT_EQ(dlg.DoModal(parent), 2);
    EXPECT_FALSE(hadMask);
  }
  main.ShowWindow(SW_SHOWNORMAL);
  TestDlg dlg;
  bool hadMask = true;
  // EnableMask returns the dialog, so the callback setter chains onto it. With the mask off, the
  // shown parent must end up enabled as well.
  dlg.EnableMask(false).SetMsgCallback(WM_INITDIALOG, [&](SDlgBase* d, WPARAM, LPARAM) {
    hadMask = d->GetMask() != nullptr;
    d->EndDialog(1);
    return 0;
  });
  EXPECT_EQ(dlg.DoModal(mainH), 1);
  EXPECT_FALSE(hadMask);
  EXPECT_TRUE(platform::IsWindowEnabled(mainH));
}

// This dialog layout used as a mask has no bg_mask child. The mask window is still created, and
// the missing child only produces a log line.
TEST_F(DlgBaseTest, MaskLayoutWithoutBgMaskIsLoggedNotDereferenced) {
  MainWnd main;
  main.answer = true;
  main.info = {8, 8, false, 0, 0, 0, 0};
  HWND mainH = ShowMain(main);
  TestDlg dlg;
  bool hadMask = false;
  dlg.SetMaskLayout(L"LAYOUT:XML_DEMO_DIALOG").SetMsgCallback(WM_INITDIALOG, [&](SDlgBase* d, WPARAM, LPARAM) {
    hadMask = d->GetMask() != nullptr;
    d->EndDialog(1);
    return 0;
  });
  EXPECT_EQ(dlg.DoModal(mainH), 1);
  EXPECT_TRUE(hadMask);
  EXPECT_TRUE(log->Contains("has no bg_mask"));
}

// The layout name does not resolve. DoModal returns -1 and the dialog is neither pushed on the
// modal stack nor given a mask. The inner scope destroys the dialog object before the parent and
// the stack are checked.
TEST_F(DlgBaseTest, FailedLayoutLeavesNothingRegisteredAndTheParentUsable) {
  MainWnd main;
  HWND mainH = ShowMain(main);
  {
    SDlgBase dlg(L"LAYOUT:no_such_dialog");
    EXPECT_EQ(dlg.DoModal(mainH), -1);
    EXPECT_TRUE(DlgRecallManager::Instance().IsEmpty());
    EXPECT_EQ(dlg.GetMask(), nullptr);
  }
  EXPECT_TRUE(platform::IsWindowEnabled(mainH));
  // The stack can still close everything without touching the dead dialog.
  EXPECT_EQ(DlgRecallManager::Instance().CloseAll(), DlgRecallManager::kRecalled);
}

// The fake clock drives the mask-follow timer. Each advance by kMaskFollowMs lets exactly one tick
// come due, so the three recorded rectangles are: at init, after the first tick, and after the
// second tick.
TEST_F(DlgBaseTest, MovedParentsMaskFollowsWithinOneTick) {
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  MainWnd main;
  HWND mainH = ShowMain(main);
  TestDlg dlg;
  std::vector<CRect> seen;
  int ticks = 0;
  dlg.SetMsgCallback(WM_INITDIALOG, [&](SDlgBase* d, WPARAM, LPARAM) {
    seen.push_back(d->GetMask()->GetWindowRect());
    clock->Advance(kMaskFollowMs);
    return 0;
  });
  dlg.hook = [&](TestDlg& d, UINT msg, WPARAM wParam, LPARAM) {
    if (msg != WM_TIMER || wParam != kMaskFollowTimerId) return false;
    seen.push_back(d.GetMask()->GetWindowRect());
    if (++ticks == 1) {
      // Moves the parent to (140,130) without resizing. The next tick must move the 414 x 314 mask
      // to (133,123)-(547,437), keeping the 7 px margin.
      platform::SetWindowPos(mainH, nullptr, 140, 130, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      clock->Advance(kMaskFollowMs);
    } else {
      d.EndDialog(1);
    }
    return true;
  };
  EXPECT_EQ(dlg.DoModal(mainH), 1);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], CRect(93, 93, 507, 407));
  EXPECT_EQ(seen[1], seen[0]);  // a tick that finds the mask in place
  EXPECT_EQ(seen[2], CRect(133, 123, 547, 437));
}

TEST_F(DlgBaseTest, NestedDialogsTheStackEndsTheUpperOneWith100) {
  MainWnd main;
  HWND mainH = ShowMain(main);
  // Private messages let the inner DoModal start from the outer dialog's own message handling, so
  // it runs nested inside the outer modal loop.
  constexpr UINT kOpenInner = WM_USER + 300, kEndOuter = WM_USER + 301;
  TestDlg outer, inner;
  INT_PTR innerCode = 0;
  outer.SetMsgCallback(WM_INITDIALOG, [&](SDlgBase* d, WPARAM, LPARAM) {
    platform::PostMessageW(d->m_hWnd, kOpenInner, 0, 0);
    return 0;
  });
  outer.hook = [&](TestDlg& d, UINT msg, WPARAM, LPARAM) {
    if (msg == kOpenInner) {
      innerCode = inner.DoModal(d.m_hWnd);
      return true;
    }
    if (msg == kEndOuter) {
      d.EndDialog(1);
      return true;
    }
    return false;
  };
  inner.SetMsgCallback(WM_INITDIALOG, [&](SDlgBase*, WPARAM, LPARAM) {
    EXPECT_EQ(DlgRecallManager::Instance().GetModalCount(), 2u);
    // Asks the outer dialog to end while the inner one is still open and above it. The inner
    // DoModal must then return kDlgResultRecalled, and the outer its own code 1.
    platform::PostMessageW(outer.m_hWnd, kEndOuter, 0, 0);
    return 0;
  });
  EXPECT_EQ(outer.DoModal(mainH), 1);
  EXPECT_EQ(innerCode, kDlgResultRecalled);
  EXPECT_TRUE(DlgRecallManager::Instance().IsEmpty());
  // After both loops unwind, the stack is empty and the main window has its input and focus back.
  EXPECT_TRUE(platform::IsWindowEnabled(mainH));
  EXPECT_EQ(platform::GetFocus(), mainH);
}

TEST_F(DlgBaseTest, RecallEndsWith100AndDoModalOnTopWindowPicksTheStacksWindow) {
  MainWnd main;
  HWND mainH = ShowMain(main);
  // Registering the main window as a top window is what lets DoModalOnTopWindow find a parent
  // without one being passed. It is removed at the end because the manager is a single shared
  // instance.
  DlgRecallManager::Instance().AddTopWindow(mainH, true);
  TestDlg dlg;
  HWND owner = nullptr;
  dlg.SetMsgCallback(WM_INITDIALOG, [&](SDlgBase* d, WPARAM, LPARAM) {
    // The dialog's parent is its mask, and the mask's parent is the window DoModalOnTopWindow
    // chose.
    owner = platform::GetParent(platform::GetParent(d->m_hWnd));  // dialog -> mask -> parent
    // Recall ends the dialog from inside its own init and returns 100. DoModal then reports
    // kDlgResultRecalled.
    EXPECT_EQ(d->Recall(), 100);
    return 0;
  });
  EXPECT_EQ(dlg.DoModalOnTopWindow(), kDlgResultRecalled);
  EXPECT_EQ(owner, mainH);
  DlgRecallManager::Instance().RemoveTopWindow(mainH);
}

// A part-like receiver: records what it sees and handles it when told.
class ReceiverWnd : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"testreceiver")
 public:
  // Claims WM_COMMAND, WM_TIMER, WM_COPYDATA and every message from WM_USER up. Each is logged as
  // "name:number" and the configured `handle` value is returned; anything else goes to SWindow.
  BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (msg == WM_COMMAND || msg == WM_TIMER || msg == WM_COPYDATA || msg >= WM_USER) {
      if (log) log->push_back(GetName() + L":" + std::to_wstring(msg));
      result = 0;
      return handle;
    }
    return SWindow::ProcessSwndMessage(msg, wParam, lParam, result);
  }
  std::vector<std::wstring>* log = nullptr;
  bool handle = false;
};

TEST_F(DlgBaseTest, ReceiversSeeMessagesBeforeTheHost) {
  app->RegisterWindowClass<ReceiverWnd>();
  MainWnd main;
  main.SetLayoutXml(
      L"<SOUI width='400' height='300'><root><testreceiver name='a' pos='0,0,10,10'/>"
      L"<testreceiver name='b' pos='0,20,10,30'/></root></SOUI>");
  ShowMain(main);
  auto* a = main.FindChildByName2<ReceiverWnd>(L"a");
  auto* b = main.FindChildByName2<ReceiverWnd>(L"b");
  ASSERT_TRUE(a && b);
  // Both receivers and the host write into one vector, so a single sequence shows the order in
  // which they saw a message.
  a->log = b->log = &main.seen;
  // Receivers are asked in registration order: a before b.
  main.AddMsgReceiver(a);
  main.AddMsgReceiver(b);
  const std::wstring cmd = std::to_wstring(WM_COMMAND);

  struct Case {
    const char* what;
    bool aHandles;
    std::vector<std::wstring> expect;
  };
  const Case cases[] = {
      {"both parts, then the host", false, {L"a:" + cmd, L"b:" + cmd, L"host"}},
      {"the first that handles stops the walk", true, {L"a:" + cmd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    main.seen.clear();
    a->handle = c.aHandles;
    main.SendMessage(WM_COMMAND, 5, 0);
    EXPECT_EQ(main.seen, c.expect);
  }
  a->handle = false;

  // A native child's command is reflected to it and reaches neither part.
  MainWnd child;
  HWND childH = child.Create(nullptr, WS_POPUP, 0, 0, 0, 50, 50);
  main.seen.clear();
  child.seen.clear();
  // An lParam holding a child HWND makes the host reflect the command to that child instead of
  // walking the receivers.
  main.SendMessage(WM_COMMAND, 7, reinterpret_cast<LPARAM>(childH));
  EXPECT_TRUE(main.seen.empty());
  EXPECT_EQ(child.reflected, (std::vector<UINT>{WM_COMMAND + OCM_BASE}));

  // Timers, copied data and user messages go to the receivers; 31027 does not.
  main.seen.clear();
  main.SendMessage(WM_USER + 5, 0, 0);
  // UM_MAINTHREAD_TASK is at or above WM_USER, yet it must not reach the receivers.
  main.SendMessage(UM_MAINTHREAD_TASK, 0, 0);
  EXPECT_EQ(main.seen, (std::vector<std::wstring>{L"a:" + std::to_wstring(WM_USER + 5),
                                                  L"b:" + std::to_wstring(WM_USER + 5)}));

  // A receiver destroyed while registered drops out.
  main.GetRoot()->RemoveChild(b);
  // After leaving the tree and being released, b is no longer counted or asked. WM_COMMAND then
  // goes to a and the host only.
  b->Release();
  EXPECT_EQ(main.GetReceiverCount(), 1u);
  main.seen.clear();
  main.SendMessage(WM_COMMAND, 5, 0);
  EXPECT_EQ(main.seen, (std::vector<std::wstring>{L"a:" + cmd, L"host"}));
  child.DestroyWindow();
}

// The minimum is 300 x 280. With a screen of 260 x 240, the 250 x 200 window stops at the screen
// size. A window already at least 280 high is left alone even when it is narrower than 300. The
// top-left corner never moves.
TEST_F(DlgBaseTest, DisplayChangeGrowsToTheMinimumSizeWithinTheScreen) {
  struct Case {
    const char* what;
    CSize start;
    CSize screen;
    CSize expect;  // the size the rule asks for (none: no move)
  };
  // The minimum is 300 x 280, set after the window took its start size.
  const Case cases[] = {
      {"too low: grows to the minimum height", CSize(400, 200), CSize(1920, 1080), CSize(400, 280)},
      {"too low and too narrow: both", CSize(250, 200), CSize(1920, 1080), CSize(300, 280)},
      {"never beyond the screen", CSize(250, 200), CSize(260, 240), CSize(260, 240)},
      {"only too narrow: the width waits for the height", CSize(250, 290), CSize(1920, 1080), CSize()},
      {"tall enough: nothing", CSize(400, 300), CSize(1920, 1080), CSize()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MainWnd main;
    main.SetLayoutXml(L"<SOUI width='400' height='300'><root/></SOUI>");
    HWND h = main.Create(nullptr, WS_POPUP, 0, 100, 100, c.start.cx, c.start.cy);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(main.SetHostAttribute(L"minsize", L"300,280"), S_OK);
    ASSERT_EQ(main.GetMinSize(), CSize(300, 280));
    main.sizes.clear();
    // wParam is the colour depth and lParam packs the new screen width and height. The rule reads
    // the screen limit from lParam.
    main.SendMessage(WM_DISPLAYCHANGE, 32, MAKELPARAM(c.screen.cx, c.screen.cy));
    if (c.expect == CSize()) {
      EXPECT_TRUE(main.sizes.empty());
    } else {
      ASSERT_FALSE(main.sizes.empty());
      EXPECT_EQ(main.sizes.front(), c.expect);
    }
    EXPECT_EQ(main.GetWindowRect().TopLeft(), CPoint(100, 100));
    main.DestroyWindow();
  }
}

TEST_F(DlgBaseTest, DerivedDpiHandlerAlreadySeesTheNewScale) {
  LayoutUnit saved = SLayoutSize::GetDefUnit();
  // Scaling follows DPI only when layout sizes are in dp, so the default unit is switched for the
  // test and restored after both passes.
  SLayoutSize::SetDefUnit(LayoutUnit::dp);
  for (bool derivedHandles : {true, false}) {
    SCOPED_TRACE(derivedHandles ? "derived handler" : "the mixin");
    TestDlg dlg;
    dlg.dpiFirst = derivedHandles;
    int scaleAfter = 0;
    dlg.SetMsgCallback(WM_INITDIALOG, [&](SDlgBase* d, WPARAM, LPARAM) {
      RECT suggested{0, 0, 300, 150};
      // 144 dpi is 150 % of 96. The suggested rectangle is passed by address as the message
      // requires.
      d->SendMessage(WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
      scaleAfter = d->GetScale();
      d->EndDialog(1);
      return 0;
    });
    EXPECT_EQ(dlg.DoModal(nullptr), 1);
    EXPECT_EQ(scaleAfter, 150);
    if (derivedHandles) {
      EXPECT_EQ(dlg.scaleSeenByHandler, 150);
    }
  }
  SLayoutSize::SetDefUnit(saved);
}

// With sizes in dp, a host and a dialog open at the scale of their monitor's DPI, grown around
// their centre; the mask still covers its parent exactly. In px nothing scales.
TEST_F(DlgBaseTest, HostsAndDialogsOpenAtTheirMonitorsScale) {
  struct Case {
    int dpi;
    LayoutUnit unit;
    int scale;
  };
  // Scale is dpi * 100 / 96, so 120 dpi gives 125. In px the scale stays 100 whatever the DPI.
  const Case cases[] = {{96, LayoutUnit::dp, 100}, {144, LayoutUnit::dp, 150}, {192, LayoutUnit::dp, 200},
                        {120, LayoutUnit::dp, 125}, {144, LayoutUnit::px, 100}};
  const LayoutUnit saved = SLayoutSize::GetDefUnit();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + (c.unit == LayoutUnit::dp ? " dpi, dp" : " dpi, px"));
    platform::Machine::Set(L"display", L"DpiX", std::to_wstring(c.dpi));
    platform::Machine::Set(L"display", L"DpiY", std::to_wstring(c.dpi));
    SLayoutSize::SetDefUnit(c.unit);
    MainWnd main;
    main.answer = true;  // the mask is the parent's own rectangle
    HWND mainH = ShowMain(main);
    EXPECT_EQ(main.GetScale(), c.scale);
    const CRect mainRect = main.GetWindowRect();
    // At 150 the main window is 600 x 450. Its centre stays at (300,250), the centre of the 400 x
    // 300 window at (100,100).
    EXPECT_EQ(mainRect.Size(), CSize(400 * c.scale / 100, 300 * c.scale / 100));
    EXPECT_EQ(mainRect.CenterPoint(), CPoint(300, 250));
    // The root is laid out over the whole window at the new size.
    EXPECT_EQ(main.GetRoot()->GetWindowRect().Size(), mainRect.Size());

    TestDlg dlg;
    constexpr UINT kLook = WM_USER + 77;
    int dlgScale = 0;
    CSize dlgSize, buttonSize;
    CRect maskRect;
    dlg.SetMsgCallback(WM_INITDIALOG, [&](SDlgBase* d, WPARAM, LPARAM) {
      // The measurement is posted rather than done in WM_INITDIALOG, so it runs after the dialog
      // has finished its first layout at the new scale.
      d->PostMessage(kLook, 0, 0);
      return 0;
    });
    dlg.hook = [&](TestDlg& d, UINT msg, WPARAM, LPARAM) {
      if (msg != kLook) return false;
      dlgScale = d.GetScale();
      dlgSize = d.GetWindowRect().Size();
      if (SWindow* ok = d.FindChildByName(L"ok")) buttonSize = ok->GetWindowRect().Size();
      if (d.GetMask()) maskRect = d.GetMask()->GetWindowRect();
      d.EndDialog(1);
      return true;
    };
    EXPECT_EQ(dlg.DoModal(mainH), 1);
    EXPECT_EQ(dlgScale, c.scale);
    EXPECT_EQ(dlgSize, CSize(200 * c.scale / 100, 100 * c.scale / 100));
    // Scaled button sides round to nearest: at 125, 80 gives (10000+50)/100 = 100 and 30 gives
    // (3750+50)/100 = 38.
    EXPECT_EQ(buttonSize, c.unit == LayoutUnit::dp ? CSize((80 * c.scale + 50) / 100, (30 * c.scale + 50) / 100) : CSize(80, 30));
    // The parent answers with zero margins, so the mask must match the scaled parent rectangle
    // exactly.
    EXPECT_EQ(maskRect, mainRect);
    main.DestroyWindow();
  }
  SLayoutSize::SetDefUnit(saved);
}

// Each window's themeStyle block adds one pool to the manager, raising its depth by one.
// Destroying a window removes its own pool even when that pool is not the newest, so the other
// window's classes still resolve.
TEST_F(DlgBaseTest, PrivateThemeStylesLiveWithTheirWindowAndLeaveByIdentity) {
  const wchar_t* layoutA =
      L"<SOUI width='100' height='100'><themeStyle><style theme='default'>"
      L"<class name='cls_a' colorBkgnd='#FF0000'/></style></themeStyle>"
      L"<root><window name='w' class='cls_a' pos='0,0,10,10'/></root></SOUI>";
  const wchar_t* layoutB =
      L"<SOUI width='100' height='100'><themeStyle><style theme='default'>"
      L"<class name='cls_b' colorBkgnd='#00FF00'/></style></themeStyle><root/></SOUI>";
  SStylePoolMgr& mgr = app->GetStylePoolMgr();
  std::size_t depth = mgr.Depth();
  auto a = std::make_unique<SDlgBaseWnd>();
  a->SetLayoutXml(layoutA);
  auto b = std::make_unique<SDlgBaseWnd>();
  b->SetLayoutXml(layoutB);
  ASSERT_TRUE(a->Create(nullptr, 0, 0, 0, 0));
  ASSERT_TRUE(b->Create(nullptr, 0, 0, 0, 0));
  EXPECT_EQ(mgr.Depth(), depth + 2);
  EXPECT_EQ(a->FindChildByName(L"w")->GetAttribute(L"colorBkgnd"), L"#FF0000");
  // The older window goes first: the newer one's styles stay.
  a->DestroyWindow();
  a.reset();
  EXPECT_EQ(mgr.Depth(), depth + 1);
  EXPECT_FALSE(mgr.GetStyle(L"cls_a"));
  EXPECT_TRUE(mgr.GetStyle(L"cls_b"));
  b->DestroyWindow();
  b.reset();
  EXPECT_EQ(mgr.Depth(), depth);
}

}  // namespace

namespace {

// The main window of the dispatcher: it names itself at WM_CREATE, as the program's does.
class DispatcherWnd : public SDlgBaseWnd {
 public:
  DispatcherWnd() { SetLayoutXml(L"<SOUI width='100' height='100'><root/></SOUI>"); }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    // The window is handed to the dispatcher before the base class processes WM_CREATE, so tasks
    // queued earlier can be sent to it.
    if (msg == WM_CREATE) MainThreadDispatcher::Instance().SetWindow(hwnd);
    return SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
  }
};

TEST_F(DlgBaseTest, MainThreadTasksQueuedBeforeTheWindowRunAfterItsInitAndLaterOnesThroughIt) {
  // The dispatcher is a single shared instance. It is cleared before and after the test so no HWND
  // from another test is used.
  MainThreadDispatcher::Instance().SetWindow(nullptr);
  CMgrMainThreadTask tasks;
  std::vector<int> ran;
  // The false argument posts the task without waiting. With no window set it stays queued until
  // the window exists. The comma returns 0 after recording the code.
  tasks.PostFunction([&](std::uint32_t code, std::uint64_t, std::int64_t) { return ran.push_back(int(code)), 0; }, 1,
                     0, 0, false);
  PumpMessages();
  EXPECT_TRUE(ran.empty());  // no window yet: queued
  {
    DispatcherWnd wnd;
    ASSERT_TRUE(wnd.Create(nullptr, 0, 0, 0, 0));  // WM_INITDIALOG flushes the queue to the window
    PumpMessages();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    std::thread worker([&] {
      tasks.PostFunction([&](std::uint32_t code, std::uint64_t, std::int64_t) { return ran.push_back(int(code)), 0; },
                         2, 0, 0, true);
    });
    // The worker waits for the UI thread: serve messages until its task has run (bounded).
    for (int i = 0; i < 2000 && ran.size() < 2; ++i) {
      platform::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      PumpMessages();
    }
    worker.join();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // 31027 for a receiver that does not exist is answered 0 and runs nothing.
    EXPECT_EQ(wnd.SendMessage(UM_MAINTHREAD_TASK, 999, 0), 0);
    wnd.DestroyWindow();
  }
  MainThreadDispatcher::Instance().SetWindow(nullptr);
}

}  // namespace
