// The program's tooltips: routing in SMgrTooltip and the popup's life on the fake clock.
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/uikit/TooltipHostFixture.h"
#include "tests/uikit/UikitFixture.h"
#include "uikit/SDlgBaseWnd.h"
#include "Utility/TextConvert.h"
#include "uikit/SListBoxEx.h"
#include "uikit/SMgrTooltip.h"
#include "uikit/STooltipCmn.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// Records which calls reach it.
class RecordingTip : public IToolTip {
 public:
  // Logs each call as name.call into the shared vector. The consume flag becomes
  // PreTranslateMessage's return value, so that tip can end the manager's walk.
  explicit RecordingTip(std::vector<std::string>* log, std::string name, bool consume = false)
      : log_(log), name_(std::move(name)), consume_(consume) {}
  BOOL PreTranslateMessage(MSG*) override {
    log_->push_back(name_ + ".pre");
    return consume_;
  }
  void UpdateTip(const TIPID& id, const CRect&, const std::wstring&, int) override {
    // The entry carries id.swnd, which shows the key the manager routed the update by.
    log_->push_back(name_ + ".update" + std::to_string(id.swnd));
  }
  void ClearTip() override { log_->push_back(name_ + ".clear"); }
  void RelayEvent(const MSG*) override { log_->push_back(name_ + ".relay"); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
  bool consume_;
};

class TooltipTest : public UikitTest {};

TEST_F(TooltipTest, RoutesByWindowWithTheDefaultUnderKeyZero) {
  SMgrTooltip mgr;
  // A new manager already holds an STooltipCmn popup as its default tip.
  ASSERT_NE(dynamic_cast<STooltipCmn*>(mgr.GetDefaultTip()), nullptr);
  std::vector<std::string> calls;
  RecordingTip a(&calls, "a"), b(&calls, "b", true);
  // SetTip returns the tip that was under the key before: nullptr the first time and &b when key 9
  // is set again.
  EXPECT_EQ(mgr.SetTip(7, &a), nullptr);
  EXPECT_EQ(mgr.SetTip(9, &b), nullptr);
  EXPECT_EQ(mgr.SetTip(9, &b), &b);
  // The first field of TIPID picks the route, so 7 reaches a and 9 reaches b.
  mgr.UpdateTip({7, 0}, CRect(0, 0, 10, 10), L"x", 100);
  mgr.UpdateTip({9, 0}, CRect(0, 0, 10, 10), L"x", 100);
  EXPECT_EQ(calls, (std::vector<std::string>{"a.update7", "b.update9"}));
  // Unrouted ids go to the popup.
  auto* popup = static_cast<STooltipCmn*>(mgr.GetDefaultTip());
  // No tip is set for 5, so the default popup stores both the text and the whole id.
  mgr.UpdateTip({5, 3}, CRect(1, 2, 3, 4), L"default", 100);
  EXPECT_EQ(popup->GetText(), L"default");
  EXPECT_EQ(popup->GetTipId(), (TIPID{5, 3}));
  calls.clear();
  MSG m{nullptr, WM_USER, 0, 0, 0, {}};
  // Key 7 comes before 9, so a is asked first. Its false lets the walk go on to b, whose true
  // becomes the manager's result.
  EXPECT_TRUE(mgr.PreTranslateMessage(&m));  // b consumes; the walk is in key order
  EXPECT_EQ(calls, (std::vector<std::string>{"a.pre", "b.pre"}));
  calls.clear();
  // ClearTip and RelayEvent each reach every routed tip in key order, and ClearTip also empties
  // the popup's text.
  mgr.ClearTip();
  mgr.RelayEvent(&m);
  EXPECT_EQ(calls, (std::vector<std::string>{"a.clear", "b.clear", "a.relay", "b.relay"}));
  EXPECT_EQ(popup->GetText(), L"");
  // RemoveWindowTip returns the number of entries removed, so a second removal of the same key
  // gives 0.
  EXPECT_EQ(mgr.RemoveWindowTip(7), 1);
  EXPECT_EQ(mgr.RemoveWindowTip(7), 0);
}

TEST_F(TooltipTest, SetWindowTipRecursiveRoutesDescendantsBeforeTheWindow) {
  SDlgBaseWnd host;
  // p holds c1 and c2, c2 holds g, and q is a sibling of p that no call should reach.
  host.SetLayoutXml(
      L"<SOUI width='100' height='100'><root><window name='p'><window name='c1'/><window name='c2'>"
      L"<window name='g'/></window></window><window name='q'/></root></SOUI>");
  ASSERT_TRUE(host.Create(nullptr, 0, 0, 0, 0));
  SMgrTooltip* mgr = host.GetMgrTooltip();
  ASSERT_NE(mgr, nullptr);
  std::vector<std::string> calls;
  RecordingTip t(&calls, "t");
  SWindow* p = host.FindChildByName(L"p");
  // Without recursion only p itself is routed to t.
  mgr->SetWindowTip(p, &t, false);
  EXPECT_EQ(mgr->GetTip(p->GetSwnd()), &t);
  EXPECT_EQ(mgr->GetTip(host.FindChildByName(L"c1")->GetSwnd()), nullptr);
  mgr->SetWindowTip(p, &t, true);
  // Recursion reaches the grandchild g as well, and q stays unrouted.
  for (const wchar_t* name : {L"c1", L"c2", L"g"}) EXPECT_EQ(mgr->GetTip(host.FindChildByName(name)->GetSwnd()), &t);
  EXPECT_EQ(mgr->GetTip(host.FindChildByName(L"q")->GetSwnd()), nullptr);
  host.DestroyWindow();
}

TEST_F(TooltipTest, HostsGetTheProgramsTooltipAndThePopupGetsNone) {
  // made and destroyed are counters of the fixture's tooltip factory, and made is read before the
  // host exists.
  int made = tipFactory->made;
  auto host = std::make_unique<SDlgBaseWnd>();
  host->SetLayoutXml(L"<SOUI width='100' height='100'><root/></SOUI>");
  ASSERT_TRUE(host->Create(nullptr, 0, 0, 0, 0));
  // The factory's tooltip was handed back and replaced.
  EXPECT_EQ(tipFactory->made, made + 1);
  EXPECT_EQ(tipFactory->destroyed, 1);
  SMgrTooltip* mgr = host->GetMgrTooltip();
  ASSERT_NE(mgr, nullptr);
  // A true return shows the manager was registered as a filter of the loop, and adding it back
  // restores that state for the host's teardown.
  EXPECT_TRUE(app->GetMsgLoop()->RemoveMessageFilter(mgr));  // it sits in the host's loop
  app->GetMsgLoop()->AddMessageFilter(mgr);
  auto* popup = dynamic_cast<STooltipCmn*>(mgr->GetDefaultTip());
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->GetToolTip(), nullptr);
  // The popup gets no tooltip of its own.
  EXPECT_FALSE(SMgrTooltip::WantsToolTip(popup->m_hWnd));
  wchar_t title[64] = {};
  platform::GetWindowTextW(popup->m_hWnd, title, 64);
  EXPECT_STREQ(title, kTooltipPopupTitle);
  EXPECT_EQ(static_cast<DWORD>(platform::GetWindowLongPtrW(popup->m_hWnd, GWL_EXSTYLE)) & kTooltipPopupExStyle,
            kTooltipPopupExStyle);
  EXPECT_FALSE(popup->IsWindowVisible());
  // WM_CLOSE leaves it alive.
  platform::SendMessageW(popup->m_hWnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(popup->IsWindow());
  HWND popupH = popup->m_hWnd;
  host->DestroyWindow();
  EXPECT_FALSE(platform::IsWindow(popupH));  // destroyed (and deleted) with the host's tooltip
  EXPECT_EQ(tipFactory->destroyed, 1);       // the SMgrTooltip is the base's, not the factory's
}

// SListBoxEx is registered before the host is built, so a subclass can put a listboxEx into
// layout_. The subclass constructor sets layout_, and that runs before SetUp reads it.
class TooltipLifeTest : public TooltipHostTest {
 protected:
  void SetUp() override {
    TooltipHostTest::SetUp();
    app->RegisterWindowClass<SListBoxEx>();
    ShowTooltipHost(layout_, 300, 200);
    popup = dynamic_cast<STooltipCmn*>(host.GetMgrTooltip()->GetDefaultTip());
    ASSERT_NE(popup, nullptr);
  }
  // The first move over a window makes the host give the tooltip its tip; the next one arms it.
  void Rest(int x, int y) {
    // Both moves fall on the same window as long as (x-1, y-1) is still inside it.
    Mouse(WM_MOUSEMOVE, x - 1, y - 1);
    Mouse(WM_MOUSEMOVE, x, y);
  }
  bool Shown() { return popup->IsWindowVisible(); }

  // The button has a tip, and the plain window has none.
  std::wstring layout_ =
      L"<SOUI width='300' height='200'><root>"
      L"<button name='b' pos='10,10,110,40' text='B' tip='the tip'/>"
      L"<window name='plain' pos='10,100,110,140'/></root></SOUI>";
  STooltipCmn* popup = nullptr;
};

TEST_F(TooltipLifeTest, RestShowsAfter300msBelowTheCursorAndHidesAfter5s) {
  // The host's client origin is at screen 100,100, so the cursor rests at screen 120,120. The
  // popup is expected 300 ms later at that x, lowered by kTooltipCursorOffset, and is expected to
  // hide 5000 ms after showing.
  Rest(20, 20);
  EXPECT_EQ(popup->GetText(), L"the tip");
  Wait(299);
  EXPECT_FALSE(Shown());
  Wait(1);
  ASSERT_TRUE(Shown());
  EXPECT_EQ(popup->GetWindowRect().TopLeft(), CPoint(120, 120 + kTooltipCursorOffset));
  Wait(4999);
  EXPECT_TRUE(Shown());
  Wait(1);
  EXPECT_FALSE(Shown());
  EXPECT_EQ(popup->GetText(), L"");  // nothing shows again before a new tip
  // After the timeout the text is empty, so a move within the same button does not bring the popup
  // back.
  Mouse(WM_MOUSEMOVE, 22, 22);
  Wait(1000);
  EXPECT_FALSE(Shown());
}

TEST_F(TooltipLifeTest, MovingInsideRestartsTheDelayAndMovingOutHides) {
  // A single move has no Rest before it. The second move, 200 ms later, restarts the 300 ms delay,
  // so the popup is still hidden at 400 ms and shows 300 ms after that move.
  Mouse(WM_MOUSEMOVE, 20, 20);
  Wait(200);
  Mouse(WM_MOUSEMOVE, 30, 25);
  Wait(200);
  EXPECT_FALSE(Shown());
  Wait(100);
  ASSERT_TRUE(Shown());
  Mouse(WM_MOUSEMOVE, 200, 150);  // out of the button
  EXPECT_FALSE(Shown());
  Wait(1000);
  EXPECT_FALSE(Shown());
}

TEST_F(TooltipLifeTest, ClickHidesDoubleClickDoesNot) {
  Rest(20, 20);
  Wait(300);
  ASSERT_TRUE(Shown());
  // Double clicks relayed straight to the popup leave it shown, while a left-button press through
  // the input queue hides it and empties its tip rect.
  MSG dbl{host.m_hWnd, WM_LBUTTONDBLCLK, 0, MAKELPARAM(20, 20), 0, {}};
  popup->RelayEvent(&dbl);
  dbl.message = WM_RBUTTONDBLCLK;
  popup->RelayEvent(&dbl);
  EXPECT_TRUE(Shown());
  Mouse(WM_LBUTTONDOWN, 20, 20);
  EXPECT_FALSE(Shown());
  EXPECT_TRUE(popup->GetTipRect().IsRectEmpty());
}

TEST_F(TooltipLifeTest, ClearTipDropsTheText) {
  Rest(20, 20);
  // The id returns to an empty TIPID, and the armed delay shows nothing afterwards.
  popup->ClearTip();
  EXPECT_EQ(popup->GetTipId(), TIPID{});
  Wait(1000);
  EXPECT_FALSE(Shown());
}

TEST_F(TooltipLifeTest, NearTheMonitorsEdgeThePopupStaysOnIt) {
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  ASSERT_TRUE(platform::GetMonitorInfoW(platform::MonitorFromWindow(host.m_hWnd, MONITOR_DEFAULTTONEAREST), &mi));
  CRect mon(mi.rcMonitor);
  // The host's origin is put 40 px left of and 45 px above the monitor's bottom-right corner. The
  // cursor at 20,20 is then 20 px from the right edge and 25 px from the bottom, and the popup is
  // expected to be pushed back so that its right and bottom meet the monitor's edges.
  host.SetWindowPos(nullptr, mon.right - 40, mon.bottom - 45, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  PumpMessages();
  Rest(20, 20);
  Wait(300);
  ASSERT_TRUE(Shown());
  CRect rc = popup->GetWindowRect();
  EXPECT_GT(rc.Width(), 20);
  EXPECT_EQ(rc.right, mon.right);
  EXPECT_EQ(rc.bottom, mon.bottom);
}

TEST_F(TooltipLifeTest, LongTextWrapsAt600Pixels) {
  std::wstring text;
  // Twelve copies of a 15-character phrase make one text far wider than the limit.
  for (int i = 0; i < 12; ++i) text += L"重装系统之前请备份重要的文件 ";
  popup->UpdateTip({1, 0}, CRect(), text, 100);
  MSG move{host.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5), 0, {}};
  // The move is handed straight to the popup rather than through the host, and the popup already
  // holds the text.
  popup->RelayEvent(&move);
  Wait(300);
  ASSERT_TRUE(Shown());
  CRect rc = popup->GetWindowRect();
  // The text is at most 600 px wide, inside a 1-px frame.
  EXPECT_EQ(popup->FindChildByName(L"txt_tip")->GetWindowRect().Width(), kTooltipMaxWidth);
  // The window is 1 px wider on each side than the text child.
  EXPECT_EQ(rc.Width(), kTooltipMaxWidth + 2);
  EXPECT_GT(rc.Height(), 40);  // more than one line
  popup->UpdateWindow();
  EXPECT_TRUE(MatchesGolden(popup->GetSurface(), "tooltip_wrapped"));
}

// A list whose tip is the row under the pointer: rows 20 px high, 100 rows, the wheel scrolls
// three rows a notch.
class TooltipListTest : public TooltipLifeTest {
 protected:
  // Builds 100 items named row 0 to row 99 in a list at 10,10 sized 200 by 160, with 20-pixel rows
  // and no margin or padding, so row i spans list y 20i to 20i+20.
  TooltipListTest() {
    std::wstring items;
    for (int i = 0; i < 100; ++i) items += L"<item text='row " + std::to_wstring(i) + L"'/>";
    layout_ = L"<SOUI width='300' height='200'><root><listboxEx name='lb' pos='10,10' size='200,160' itemHeight='20' hotTrack='1' "
              L"margin='0' itemPadding='0,0,0,0'><items>" + items + L"</items></listboxEx></root></SOUI>";
  }
};

TEST_F(TooltipListTest, AfterAWheelScrollTheTipIsTheRowUnderThePointer) {
  auto* lb = host.FindChildByName2<SListBoxEx>(L"lb");
  ASSERT_NE(lb, nullptr);
  // The pointer rests over the third row.
  Rest(60, 10 + 2 * 20 + 10);
  Wait(300);
  // On failure the message prints the hover index and both tip texts.
  ASSERT_TRUE(Shown()) << lb->GetHoverItem() << " " << WideToUtf8(lb->GetToolTipText()) << " [" << WideToUtf8(popup->GetText()) << "]";
  EXPECT_EQ(popup->GetText(), L"row 2");
  // Moving to the next row inside the list gives the tip of that row.
  Mouse(WM_MOUSEMOVE, 60, 10 + 3 * 20 + 10);
  EXPECT_EQ(popup->GetText(), L"row 3");
  // One notch down: the rows move up under the pointer, which has not moved.
  POINT s{60, 10 + 3 * 20 + 10};
  platform::ClientToScreen(host.m_hWnd, &s);
  // A wheel value of -120 is one notch toward the user, which scrolls the list down.
  platform::InjectMouseInput(WM_MOUSEWHEEL, s, -120);
  PumpMessages();
  ASSERT_GT(lb->GetScrollPos(true), 0);
  // The pointer sits 70 px into the list, so the row under it is (scroll + 70) / 20. For example,
  // a scroll of 60 px (three rows) gives 130 / 20 = 6.
  const int under = (lb->GetScrollPos(true) + 3 * 20 + 10) / 20;
  EXPECT_EQ(lb->GetHoverItem(), under);
  EXPECT_EQ(lb->GetToolTipText(), L"row " + std::to_wstring(under));
  EXPECT_EQ(popup->GetText(), L"row " + std::to_wstring(under));
}

}  // namespace
