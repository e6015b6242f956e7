// The tooltip window of its own on the fake clock: a host routes one button's tips to it; the
// bubble shows after the delay centred 2 px above the button and hides after 5000 ms, on a
// click and when the mouse leaves; a double click and moves while it shows change nothing.
#include "UI/STooltip.h"

#include <memory>
#include <string>

#include "platform/core/Clock.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/uikit/TooltipHostFixture.h"
#include "uikit/SDlgBaseWnd.h"
#include "uikit/SMgrTooltip.h"
#include "uikit/STooltipCmn.h"

using namespace SOUI;
using sandpiper::test::FakeClock;
using sandpiper::test::PumpMessages;

namespace {

// Tells when the tooltip object is gone.
class CountedSTooltip : public STooltip {
 public:
  // Keeps the flag's address so the destructor can report the object's end; the flag is a member
  // of the fixture, so it outlives the tooltip in every test.
  CountedSTooltip(int delay, bool* deleted) : STooltip(delay), deleted_(deleted) {}
  // Sets the flag once the object is destroyed. TheObjectGoesWithItsWindowAndItsTimersWithIt
  // expects it to be set right after DestroyWindow returns.
  ~CountedSTooltip() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

// Gives each test a 400x300 host whose button b routes its tips to one hidden tooltip, with delays
// running on the fake clock.
class STooltipTest : public sandpiper::test::TooltipHostTest {
 protected:
  static constexpr int kDelay = 500;

  // Registers the tooltip only after it is created, and only for button b. The plain window
  // therefore has no tip unless a test calls UpdateTip itself.
  void SetUp() override {
    TooltipHostTest::SetUp();
    ShowTooltipHost(
        L"<SOUI width='400' height='300'><root>"
        L"<button name='b' pos='150,150,250,180' text='B' tip='first line\\nsecond line'/>"
        L"<window name='plain' pos='10,250,110,290'/></root></SOUI>",
        400, 300);
    // Held by a raw pointer. The tests never delete it directly: it goes only through
    // DestroyWindow, here or in TearDown.
    tip = new CountedSTooltip(kDelay, &deleted);
    // WS_VISIBLE is masked off so the bubble starts hidden, and Shown() becomes true only when the
    // delay runs out.
    ASSERT_TRUE(tip->Create(nullptr, kTooltipPopupStyle & ~WS_VISIBLE, kTooltipPopupExStyle, 0, 0, 0, 0));
    host.GetMgrTooltip()->SetWindowTip(host.FindChildByName(L"b"), tip, false);
  }
  void TearDown() override {
    // Skips the cleanup when a test has already destroyed the tooltip. Otherwise tip would point
    // at freed memory. The tip is taken off the manager before its window goes.
    if (!deleted && tip) {
      host.GetMgrTooltip()->RemoveWindowTip(static_cast<std::int32_t>(host.FindChildByName(L"b")->GetSwnd()));
      tip->DestroyWindow();
    }
    TooltipHostTest::TearDown();
  }
  // Over the button: the first move gives the tooltip its tip, the second arms it.
  void Rest(int x = 200, int y = 165) {
    // The first move is one pixel off, so the second is a real change of position. Per the comment
    // above, that second move is the one that arms the delay.
    Mouse(WM_MOUSEMOVE, x - 1, y - 1);
    Mouse(WM_MOUSEMOVE, x, y);
  }
  bool Shown() { return tip->IsWindowVisible(); }
  // The button's rectangle on the screen.
  CRect ToolOnScreen() {
    // GetWindowRect of a child is in host client coordinates. Adding the host's top-left gives
    // screen coordinates: with the host at (100,50), the button's 150,150 becomes 250,200.
    CRect rc = host.FindChildByName(L"b")->GetWindowRect();
    const CRect hostRc = host.GetWindowRect();
    rc.OffsetRect(hostRc.left, hostRc.top);
    return rc;
  }

  CountedSTooltip* tip = nullptr;
  bool deleted = false;
};

// Timeline from the arming move: at 499 ms nothing shows, at 500 ms the bubble shows, and 5000 ms
// after that it hides again.
TEST_F(STooltipTest, ShowsAfterTheDelayCentredAboveTheToolAndHidesAfter5000ms) {
  Rest();
  // The markup's tip attribute holds a backslash followed by n. The tooltip turns that pair into a
  // real line feed.
  EXPECT_EQ(tip->GetText(), L"first line\nsecond line") << "\\n became a line feed";
  Wait(kDelay - 1);
  EXPECT_FALSE(Shown());
  Wait(1);
  ASSERT_TRUE(Shown());
  const CRect tool = ToolOnScreen(), at = tip->GetWindowRect();
  // The bubble's bottom edge sits exactly 2 px above the tool's top edge.
  EXPECT_EQ(at.bottom, tool.top - 2);
  // Comparing doubled centres avoids halving. The sums may differ by one when the two widths
  // differ in parity.
  EXPECT_LE(std::abs((at.left + at.right) - (tool.left + tool.right)), 1) << "centred over the tool";
  EXPECT_GT(at.Height(), 30) << "two lines";
  // 4999 ms after showing the bubble is still up; the next millisecond hides it.
  Wait(4999);
  EXPECT_TRUE(Shown());
  Wait(1);
  EXPECT_FALSE(Shown());
  // Hiding also clears the text, so a later move over the tool finds nothing to show.
  EXPECT_EQ(tip->GetText(), L"");
  // A single move after the hide, with no fresh pair of moves from Rest, re-arms nothing.
  Mouse(WM_MOUSEMOVE, 201, 166);
  Wait(5000);
  EXPECT_FALSE(Shown()) << "nothing shows again before a new tip";
}

TEST_F(STooltipTest, ADoubleClickKeepsItAndAClickHidesIt) {
  Rest();
  Wait(kDelay);
  ASSERT_TRUE(Shown());
  // Double clicks are relayed straight to the tooltip, not sent through the host, so only the
  // tooltip's own handling of them is checked.
  MSG dbl{host.m_hWnd, WM_LBUTTONDBLCLK, 0, MAKELPARAM(200, 165), 0, {}};
  tip->RelayEvent(&dbl);
  dbl.message = WM_RBUTTONDBLCLK;
  tip->RelayEvent(&dbl);
  EXPECT_TRUE(Shown());
  // A plain left press through the host hides the bubble at once.
  Mouse(WM_LBUTTONDOWN, 200, 165);
  EXPECT_FALSE(Shown());
  // Waits past both the 500 ms delay and the 5000 ms period to show that the click left no timer
  // that could show the bubble again.
  Wait(10000);
  EXPECT_FALSE(Shown());
}

TEST_F(STooltipTest, MovingWhileShownNeitherRestartsNorMovesIt) {
  Rest();
  Wait(kDelay);
  ASSERT_TRUE(Shown());
  // The position at the moment of showing. The moves below must not change it.
  const CRect at = tip->GetWindowRect();
  Wait(2000);
  Mouse(WM_MOUSEMOVE, 160, 155);
  Mouse(WM_MOUSEMOVE, 240, 175);
  EXPECT_EQ(tip->GetWindowRect(), at);
  // 2000 + 2999 = 4999 ms since showing, so the hide timer still counts from showing, not from the
  // moves.
  Wait(2999);
  EXPECT_TRUE(Shown());
  Wait(1);
  EXPECT_FALSE(Shown()) << "5000 ms from showing, not from the last move";
}

TEST_F(STooltipTest, LeavingTheToolHidesIt) {
  Rest();
  Wait(kDelay);
  ASSERT_TRUE(Shown());
  // (20,20) in host client coordinates lies outside the button's 150..250 by 150..180 rectangle.
  MSG out{host.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20), 0, {}};
  tip->RelayEvent(&out);
  EXPECT_FALSE(Shown());
}

TEST_F(STooltipTest, AZeroToolRectangleShowsWhereverTheMouseMoves) {
  SWindow* plain = host.FindChildByName(L"plain");
  // An empty tool rectangle on the plain window. The checks below show the bubble is then placed
  // against a zero rectangle, which lands on the host's top-left corner in screen coordinates.
  tip->UpdateTip({plain->GetSwnd(), 0}, CRect(), L"anywhere", 100);
  // (30,270) lies inside the plain window's 10..110 by 250..290 rectangle.
  MSG move{host.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(30, 270), 0, {}};
  tip->RelayEvent(&move);
  Wait(kDelay);
  ASSERT_TRUE(Shown());
  const CRect at = tip->GetWindowRect(), hostRc = host.GetWindowRect();
  EXPECT_EQ(at.bottom, hostRc.top - 2) << "above the zero rectangle at the host's corner";
  // The doubled centre of the bubble equals twice the host's left edge, within one pixel.
  EXPECT_LE(std::abs(at.left + at.right - 2 * hostRc.left), 1);
}

TEST_F(STooltipTest, BackslashNBecomesALineFeed) {
  const SWND swnd = host.FindChildByName(L"b")->GetSwnd();
  // Only a backslash followed by n becomes a line feed. A doubled backslash stays as two
  // backslashes, and a trailing lone backslash stays as it is.
  tip->UpdateTip({swnd, 2}, CRect(1, 2, 3, 4), L"a\\nb\\n\\\\x\\", 100);
  EXPECT_EQ(tip->GetText(), L"a\nb\n\\\\x\\");
  EXPECT_EQ(tip->GetTipId(), (TIPID{swnd, 2}));
  EXPECT_EQ(tip->GetToolRect(), CRect(1, 2, 3, 4));
  // ClearTip resets the id to TIPID{}, empties the rectangle and clears the text together.
  tip->ClearTip();
  EXPECT_EQ(tip->GetTipId(), TIPID{});
  EXPECT_TRUE(tip->GetToolRect().IsRectEmpty());
  EXPECT_EQ(tip->GetText(), L"");
}

TEST_F(STooltipTest, AnOffsetMovesTheTipsOfItsWindow) {
  SWindow* button = host.FindChildByName(L"b");
  // An offset of (7,-3) raises the bubble by 3 px and moves its centre 7 px right. In the
  // doubled-centre comparison the 7 becomes 14.
  tip->SetTipOffset(button->GetSwnd(), 7, -3);
  Rest();
  Wait(kDelay);
  ASSERT_TRUE(Shown());
  const CRect tool = ToolOnScreen(), at = tip->GetWindowRect();
  EXPECT_EQ(at.bottom, tool.top - 2 - 3);
  EXPECT_LE(std::abs((at.left + at.right) - (tool.left + tool.right) - 14), 1);
}

TEST_F(STooltipTest, PictureOfATwoLineTip) {
  Rest();
  Wait(kDelay);
  ASSERT_TRUE(Shown());
  // Paints before the surface is compared, so the picture holds the shown bubble.
  tip->UpdateWindow();
  EXPECT_TRUE(sandpiper::test::MatchesGolden(tip->GetSurface(), "stooltip_two_lines"));
}

TEST_F(STooltipTest, TheObjectGoesWithItsWindowAndItsTimersWithIt) {
  // After Rest, the 500 ms delay timer is running when the window is destroyed.
  Rest();  // timer 1 armed
  // Takes the tip off the manager before destroying it, so the manager holds no pointer to the
  // freed object.
  host.GetMgrTooltip()->RemoveWindowTip(static_cast<std::int32_t>(host.FindChildByName(L"b")->GetSwnd()));
  tip->DestroyWindow();
  EXPECT_TRUE(deleted);
  Wait(kDelay);
  // The two waits pass both the delay and the hide period. Any timer left on the destroyed window
  // would fire during them.
  Wait(5000);  // a timer of the gone window would reach freed memory
}

}  // namespace
