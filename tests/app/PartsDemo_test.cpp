// The demo main window: its parts' handlers see the window's messages, and its button runs the
// tip dialog over it with the mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/PartsDemo.h"
#include "app/ToolkitSetup.h"
#include "platform/core/Machine.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "platform/window/WindowDirectory.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/window/SDpiHandler.h"
#include "uikit/SCtrlPart.h"
#include "uikit/SDlgBase.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

void Click(SHostWnd& host, const wchar_t* name) {
  SWindow* w = host.FindChildByName(name);
  ASSERT_NE(w, nullptr);
  CRect hostRc = host.GetWindowRect();
  CPoint c = w->GetWindowRect().CenterPoint();
  POINT p{hostRc.left + c.x, hostRc.top + c.y};
  platform::InjectMouseInput(WM_MOUSEMOVE, p);
  platform::InjectMouseInput(WM_LBUTTONDOWN, p);
  platform::InjectMouseInput(WM_LBUTTONUP, p);
}

class PartsDemoTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
    setup = std::make_unique<ProgramToolkitSetup>(*app, false);
  }
  void TearDown() override {
    setup.reset();
    ToolkitTest::TearDown();
  }
  std::unique_ptr<ProgramToolkitSetup> setup;
};

TEST_F(PartsDemoTest, TheButtonRunsTheTipOverTheMaskedWindowAndThePartsHearTheResult) {
  CPartsDemoWnd wnd;
  HWND h = Show(wnd, 50, 40);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(wnd.GetHandlerLog(),
            (std::vector<std::wstring>{L"part_caption: WM_INITDIALOG", L"part_bottom: WM_INITDIALOG"}));
  bool masked = false, parentDisabled = false;
  wnd.onTipShown = [&](SDlgTipChina& dlg) {
    masked = dlg.GetMask() != nullptr && dlg.GetMask()->IsWindowVisible();
    parentDisabled = !platform::IsWindowEnabled(h);
    Click(dlg, L"btn_ok");
  };
  Click(wnd, L"btn_open_tip");
  PumpMessages();
  EXPECT_EQ(wnd.GetLastTipResult(), kTipResultOk);
  EXPECT_TRUE(masked);
  EXPECT_TRUE(parentDisabled);
  EXPECT_TRUE(platform::IsWindowEnabled(h));
  EXPECT_EQ(wnd.FindChildByName(L"txt_result")->GetWindowText(true), L"提示对话框结束，结果 1");
  const std::wstring ended = L"the tip dialog ended with 1";
  const std::vector<std::wstring>& seen = wnd.GetHandlerLog();
  auto at = std::find(seen.begin(), seen.end(), L"tip: onOk");
  ASSERT_NE(at, seen.end());
  EXPECT_EQ(std::vector<std::wstring>(at, seen.end()),
            (std::vector<std::wstring>{L"tip: onOk", L"part_caption: " + ended, L"part_bottom: " + ended,
                                       L"window: " + ended}));
  // The caption's close box closes the window; the handlers are taken off their parts first.
  auto* caption = wnd.FindChildByName2<SCtrlPart>(L"part_caption");
  ASSERT_NE(caption, nullptr);
  Click(wnd, L"btn_close");
  PumpMessages();
  EXPECT_FALSE(platform::IsWindow(h));
  EXPECT_EQ(caption->GetPartHandler(), nullptr);
}

TEST_F(PartsDemoTest, TheHandlersLogCommandsTimersAndCopiedData) {
  CPartsDemoWnd wnd;
  ASSERT_NE(wnd.Create(nullptr, WS_POPUP, 0, 0, 0, 0, 0), nullptr);
  wnd.SendMessage(WM_COMMAND, MAKEWPARAM(7, 3), 0);
  wnd.SendMessage(WM_TIMER, 99, 0);
  wnd.SendMessage(WM_COPYDATA, 0, 0);
  const std::vector<std::wstring> expect = {
      L"part_caption: WM_INITDIALOG",         L"part_bottom: WM_INITDIALOG",
      L"part_caption: WM_COMMAND code=3 id=7", L"part_bottom: WM_COMMAND code=3 id=7",
      L"part_caption: WM_TIMER 99",            L"part_bottom: WM_TIMER 99",
      L"part_caption: WM_COPYDATA",            L"part_bottom: WM_COPYDATA"};
  EXPECT_EQ(wnd.GetHandlerLog(), expect);
  wnd.DestroyWindow();
}

// The main window has its record for other processes; the mask, the dialog and their tooltip
// popups are owned windows nobody else looks for, and the foreground moving among them stays
// with the main window: opening and ending the masked dialog writes no file.
TEST_F(PartsDemoTest, AMaskedDialogWritesNoFile) {
  CPartsDemoWnd wnd;
  HWND h = Show(wnd, 50, 40);
  ASSERT_NE(h, nullptr);
  const std::uint64_t before = platform::window_directory::FileWrites();
  EXPECT_GT(before, 0u) << "the main window has no record";
  int windowsDuring = 0;
  HWND foregroundDuring = nullptr;
  wnd.onTipShown = [&](SDlgTipChina& dlg) {
    foregroundDuring = platform::GetForegroundWindow();
    windowsDuring = dlg.GetMask() ? 2 : 1;
    Click(dlg, L"btn_ok");
  };
  Click(wnd, L"btn_open_tip");
  PumpMessages();
  EXPECT_EQ(wnd.GetLastTipResult(), kTipResultOk);
  EXPECT_EQ(windowsDuring, 2);
  EXPECT_NE(foregroundDuring, h) << "the dialog, not the main window, is this process's foreground";
  EXPECT_NE(foregroundDuring, nullptr);
  EXPECT_EQ(platform::GetForegroundWindow(), h);
  EXPECT_EQ(platform::window_directory::FileWrites(), before);
  wnd.DestroyWindow();
}

// The demo window and the tip dialog after the display's DPI changed under them look as they
// do when the program starts at that DPI (the program-level test draws those goldens).
TEST_F(PartsDemoTest, AfterAChangeOfScaleTheyLookAsFromStartUp) {
  struct Case {
    int fromDpi, toDpi;
    const char* main;
    const char* tip;
  };
  const Case cases[] = {{96, 144, "parts_demo_150", "parts_tip_150"}, {144, 96, "parts_demo_100", "parts_tip_100"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fromDpi) + " to " + std::to_string(c.toDpi));
    platform::Machine::Set(L"display", L"DpiX", std::to_wstring(c.fromDpi));
    CPartsDemoWnd wnd;
    HWND h = wnd.Create(nullptr, WS_POPUP, 0, 0, 0, 0, 0);
    ASSERT_NE(h, nullptr);
    wnd.CenterWindow();
    wnd.ShowWindow(SW_SHOWNORMAL);
    platform::SetForegroundWindow(h);
    PumpMessages();
    EXPECT_EQ(wnd.GetScale(), ScaleFromDpi(c.fromDpi));
    // The monitor now says toDpi, and the window hears it.
    platform::Machine::Set(L"display", L"DpiX", std::to_wstring(c.toDpi));
    const int to = ScaleFromDpi(c.toDpi);
    RECT suggested = ScaleAroundCentre(wnd.GetWindowRect(), wnd.GetScale(), to);
    wnd.SendMessage(WM_DPICHANGED, MAKEWPARAM(c.toDpi, c.toDpi), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(wnd.GetScale(), to);
    wnd.UpdateWindow();
    EXPECT_TRUE(MatchesGolden(wnd.GetSurface(), c.main));
    ::testing::AssertionResult tipMatched = ::testing::AssertionResult(false) << "the tip was not shown";
    wnd.onTipShown = [&](SDlgTipChina& dlg) {
      dlg.UpdateWindow();
      tipMatched = MatchesGolden(dlg.GetSurface(), c.tip);
      dlg.EndDialog(kTipResultOk);
    };
    EXPECT_EQ(wnd.OpenTip(false), kTipResultOk);
    EXPECT_TRUE(tipMatched);
    wnd.DestroyWindow();
  }
}

// While the tip is open the dialog asks the window for its mask's shape every half second, with
// addresses as parameters, and timers tick: the log says each once, in words. The list shows
// the newest lines that fit, the last one whole.
TEST_F(PartsDemoTest, TheLogSaysWhatRepeatsOnceAndShowsItsLastLineWhole) {
  CPartsDemoWnd wnd;
  HWND h = Show(wnd, 50, 40);
  ASSERT_NE(h, nullptr);
  wnd.onTipShown = [&](SDlgTipChina& dlg) {
    for (int tick = 0; tick < 6; ++tick) {
      bool handled = false;
      MaskShadowInfo info;
      platform::SendMessageW(h, UM_MASK_SHADOW_INFO, reinterpret_cast<WPARAM>(&handled), reinterpret_cast<LPARAM>(&info));
      wnd.SendMessage(WM_TIMER, 7, 0);
    }
    dlg.EndDialog(kTipResultOk);
  };
  ASSERT_EQ(wnd.OpenTip(false), kTipResultOk);
  const std::vector<std::wstring> expect = {
      L"part_caption: WM_INITDIALOG",
      L"part_bottom: WM_INITDIALOG",
      L"part_caption: a dialog asks for the corners and shadow of its mask",
      L"part_bottom: a dialog asks for the corners and shadow of its mask",
      L"part_caption: WM_TIMER 7",
      L"part_bottom: WM_TIMER 7",
      L"part_caption: the tip dialog ended with 1",
      L"part_bottom: the tip dialog ended with 1",
      L"window: the tip dialog ended with 1"};
  EXPECT_EQ(wnd.GetHandlerLog(), expect);

  // Many more lines than the box holds.
  for (int i = 0; i < 40; ++i) wnd.AddLog(L"test", L"line " + std::to_wstring(i));
  wnd.UpdateWindow();
  SWindow* list = wnd.FindChildByName(L"wnd_log");
  ASSERT_NE(list, nullptr);
  ASSERT_GT(list->GetChildrenCount(), 5u);
  const CRect inside = list->GetClientRect();
  const CRect padding = list->GetPaddingRect();
  SWindow* last = list->GetChildren().back();
  EXPECT_EQ(last->GetWindowText(true), L"test: line 39");
  EXPECT_LE(last->GetWindowRect().bottom, inside.bottom - padding.bottom) << "the last line is cut";
  EXPECT_GE(list->GetChildren().front()->GetWindowRect().top, inside.top + padding.top);
  wnd.DestroyWindow();
}

}  // namespace
