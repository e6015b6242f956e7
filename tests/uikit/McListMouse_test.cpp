// The multi-column list's mouse on the fake clock: hover forwarding, shift and control clicks,
// a press-and-hold drag with its drop (before or after the row under the pointer, outside the
// rows, never over the holder), band selection with its 10 ms auto-scroll, focus loss, and
// golden pictures of the drop line and of a band under the header.
#include "tests/fixtures/FakeClock.h"
#include "tests/uikit/McListFixture.h"
#include "tests/uikit/McListTestAdapter.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// The list at (10,10) 300 x 250 with a 30-pixel header: rows of 30 from y 40 (row r at
// 40 + 30r), the list area ends at 260.
std::wstring MouseListLayout(const std::wstring& attrs, bool holder) {
  // Builds the list's XML, putting the caller's attrs after dividerSize='0' in the mclistviewex
  // tag so a test can add canSwapItem, droplineheight or drop colours without another layout; the
  // three header columns total 100 + 100 + 80 = 280 pixels.
  std::wstring s =
      L"<SOUI width='340' height='300'><root colorBkgnd='#FFFFFF'>"
      L"<mclistviewex name='lv' pos='10,10' size='300,250' headerHeight='30' sbWidth='10' dividerSize='0' " +
      attrs +
      L"><header2 name='hd' itemSkin='test_item'><items><item width='100'>名称</item><item width='100'>大小</item>"
      L"<item width='80'>类型</item></items></header2>"
      L"<template itemHeight='30' colorNormal='#FFFFFF' colorHover='#EEEEEE' colorSelected='#CCE0FF'>"
      L"<text name='c0'/><text name='c1'/><text name='c2'/></template>";
  // The optional holder template fills its whole row through pos '0,0,-0,-0'; the drop test uses
  // it to check that a release over the holder moves nothing.
  if (holder) s += L"<template_holder colorNormal='#FFEEDD'><text name='h' pos='0,0,-0,-0'/></template_holder>";
  return s + L"</mclistviewex></root></SOUI>";
}

// Host-client y of a point inside a row, its middle by default: RowY(5, 5) = 195 is the upper half
// of row 5 (190..220), RowY(5, 25) = 215 the lower half, and RowY(7, 5) = 255 lies below seven
// rows yet above the list's bottom at 260.
constexpr int RowY(int row, int offset = 15) { return 40 + 30 * row + offset; }

class McListMouseTest : public McListTest {
 protected:
  // The fake clock is installed after the base fixture, so hold delays, the drag threshold and the
  // band's auto-scroll timer run on clock->Advance, not on real time.
  void SetUp() override {
    McListTest::SetUp();
    clock = std::make_shared<FakeClock>();
    scoped = std::make_unique<platform::ScopedClock>(clock);
  }
  // The window is destroyed while the fake clock is still installed; the clock scope ends before
  // the base fixture removes the skin pool.
  void TearDown() override {
    if (host && host->IsWindow()) host->DestroyWindow();
    host.reset();
    scoped.reset();
    McListTest::TearDown();
  }
  // Every call replaces the host and the adapter; the adapter is released right after SetAdapter,
  // so the raw pointer lives on the list's reference, and UpdateWindow lays out the panels before
  // any input arrives.
  SMCListViewEx* Make(int rows, const std::wstring& attrs = L"", bool holder = false) {
    host = std::make_unique<LayoutHost>(MouseListLayout(attrs, holder));
    Show(*host);
    lv = host->FindChildByName2<SMCListViewEx>(L"lv");
    adapter = new TestMcAdapter(rows);
    EXPECT_TRUE(lv->SetAdapter(adapter));
    adapter->Release();
    host->UpdateWindow();
    return lv;
  }
  // x and y are host-client coordinates packed by MAKELPARAM; pumping afterwards lets posted
  // follow-ups run before the test checks state.
  void Send(UINT msg, WPARAM flags, int x, int y) {
    host->SendMessage(msg, flags, MAKELPARAM(x, y));
    PumpMessages();
  }
  // Each step advances 10 ms, one auto-scroll period, and pumps, so in the band tests a Tick
  // scrolls by one 30-pixel row.
  void Tick(int times = 1) {
    for (int i = 0; i < times; ++i) {
      clock->Advance(10);
      PumpMessages();
    }
  }
  std::shared_ptr<FakeClock> clock;
  std::unique_ptr<platform::ScopedClock> scoped;
  std::unique_ptr<LayoutHost> host;
  SMCListViewEx* lv = nullptr;
  TestMcAdapter* adapter = nullptr;
};

// With no adapter bound, a press on a row and a drag below the list must start no band and must
// not fail.
TEST_F(McListMouseTest, WithoutAnAdapterNothingChanges) {
  host = std::make_unique<LayoutHost>(MouseListLayout(L"", false));
  Show(*host);
  lv = host->FindChildByName2<SMCListViewEx>(L"lv");
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, RowY(1));
  Send(WM_MOUSEMOVE, MK_LBUTTON, 50, 290);
  EXPECT_FALSE(lv->IsBandActive());
  Send(WM_LBUTTONUP, 0, 50, 290);
}

TEST_F(McListMouseTest, HoverIsForwardedToTheRowUnderThePointer) {
  Make(7);
  Send(WM_MOUSEMOVE, 0, 50, RowY(2));
  EXPECT_TRUE(lv->GetItemPanel(2)->GetState() & WndState_Hover);
  Send(WM_MOUSEMOVE, 0, 50, RowY(3));
  EXPECT_FALSE(lv->GetItemPanel(2)->GetState() & WndState_Hover);
  EXPECT_TRUE(lv->GetItemPanel(3)->GetState() & WndState_Hover);
  // A refresh keeps the hover row's state.
  lv->RefreshVisibleItems();
  EXPECT_TRUE(lv->GetItemPanel(3)->GetState() & WndState_Hover);
  Send(WM_MOUSEMOVE, 0, 50, RowY(7, 5));  // empty space
  EXPECT_FALSE(lv->GetItemPanel(3)->GetState() & WndState_Hover);
}

// With row 1 current, a shift-click on row 3 asks the adapter for one range (1..3) and notifies
// once; the control-clicks then toggle row 2 off and back on, one notice each, so notifies reaches
// 3.
TEST_F(McListMouseTest, ShiftAndControlClicks) {
  Make(7);
  lv->SetSelectedIndex(1, false);
  Send(WM_LBUTTONDOWN, MK_SHIFT | MK_LBUTTON, 50, RowY(3));
  Send(WM_LBUTTONUP, MK_SHIFT, 50, RowY(3));
  EXPECT_EQ(adapter->log, (std::vector<std::string>{"range 3"}));
  EXPECT_EQ(adapter->selected, (std::set<int>{1, 2, 3}));
  EXPECT_EQ(adapter->notifies, 1);
  EXPECT_FALSE(lv->IsBandActive());
  for (bool expected : {false, true}) {
    Send(WM_LBUTTONDOWN, MK_CONTROL | MK_LBUTTON, 50, RowY(2));
    Send(WM_LBUTTONUP, MK_CONTROL, 50, RowY(2));
    EXPECT_EQ(adapter->IsItemSelected(2), expected);
    EXPECT_EQ(lv->GetItemPanel(2)->IsChecked(), expected);
  }
  EXPECT_EQ(adapter->notifies, 3);
  // On empty space neither does anything.
  adapter->log.clear();
  Send(WM_LBUTTONDOWN, MK_SHIFT, 50, RowY(7, 5));
  Send(WM_LBUTTONDOWN, MK_CONTROL, 50, RowY(7, 5));
  EXPECT_TRUE(adapter->log.empty());
  EXPECT_EQ(adapter->notifies, 3);
}

// Each case presses on the already selected row 1, waits 150 ms and moves, which starts a drag;
// the upper half of row 5 drops before it (5), the lower half after it (6), empty space at -1, and
// over the holder nothing is moved.
TEST_F(McListMouseTest, DropTable) {
  struct Case {
    const char* what;
    int releaseY;
    bool holder;
    std::vector<int> moves;
  };
  const Case cases[] = {
      {"upper half of row 5", RowY(5, 5), false, {5}},
      {"lower half of row 5", RowY(5, 25), false, {6}},
      {"empty space", RowY(7, 5), false, {-1}},
      {"the holder row", RowY(7, 5), true, {}},
  };
  // Make runs per case, so no case sees the previous one's adapter, selection or moves.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(7, L"", c.holder);
    adapter->selected = {1};
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, RowY(1));
    EXPECT_FALSE(lv->IsBandActive());
    clock->Advance(150);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 50, c.releaseY);
    EXPECT_TRUE(lv->IsDragging());
    Send(WM_LBUTTONUP, 0, 50, c.releaseY);
    EXPECT_EQ(adapter->moves, c.moves);
    EXPECT_FALSE(lv->IsDragging());
  }
}

// A press held 300 ms with no movement is passed to the row as a click and makes row 1 current; in
// the second part a move after only 50 ms stays under the 100 ms threshold, so no drag starts.
TEST_F(McListMouseTest, APressHeldWithoutMovingIsAClick) {
  Make(7);
  adapter->selected = {1};
  int clicks = 0;
  lv->SubscribeEvent(EVT_ITEMPANEL_CLICK, Subscriber([&](EventArgs*) {
    ++clicks;
    return false;
  }));
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, RowY(1));
  clock->Advance(300);
  Send(WM_LBUTTONUP, 0, 50, RowY(1));
  EXPECT_TRUE(adapter->moves.empty());
  EXPECT_FALSE(lv->IsDragging());
  EXPECT_EQ(clicks, 1);  // the row got the press
  EXPECT_EQ(lv->GetSelectedIndex(), 1);
  // Moving within 100 ms does not drag either.
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, RowY(1));
  clock->Advance(50);
  Send(WM_MOUSEMOVE, MK_LBUTTON, 50, RowY(4));
  EXPECT_FALSE(lv->IsDragging());
  Send(WM_LBUTTONUP, 0, 50, RowY(4));
  EXPECT_TRUE(adapter->moves.empty());
}

// With canSwapItem off, a press on a selected row begins a band instead of a drag, clears the
// current row and logs "begin 1"; moving to row 3 grows the selection to 1..3 and the release ends
// the band with one notice.
TEST_F(McListMouseTest, WithoutSwappingAPressOnASelectedRowStartsABand) {
  Make(7, L"canSwapItem='0'");
  adapter->selected = {1};
  lv->SetSelectedIndex(1, false);
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, RowY(1));
  EXPECT_TRUE(lv->IsBandActive());
  EXPECT_EQ(lv->GetSelectedIndex(), -1);
  EXPECT_EQ(adapter->log, (std::vector<std::string>{"begin 1"}));
  clock->Advance(150);
  Send(WM_MOUSEMOVE, MK_LBUTTON, 50, RowY(3));
  EXPECT_FALSE(lv->IsDragging());
  EXPECT_EQ(adapter->selected, (std::set<int>{1, 2, 3}));
  Send(WM_LBUTTONUP, 0, 50, RowY(3));
  EXPECT_FALSE(lv->IsBandActive());
  EXPECT_EQ(adapter->notifies, 1);
  EXPECT_TRUE(adapter->moves.empty());
}

// With a 200 ms delay the move at 150 ms sends no notice; at 250 ms each of the two later moves
// counts, so held is 2.
TEST_F(McListMouseTest, PressAndHoldNotice) {
  Make(7);
  lv->SetHoldDelay(200);
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, RowY(2));  // unselected: a band, and the hold clock
  clock->Advance(150);
  Send(WM_MOUSEMOVE, MK_LBUTTON, 50, RowY(2, 20));
  EXPECT_EQ(adapter->held, 0);
  clock->Advance(100);
  Send(WM_MOUSEMOVE, MK_LBUTTON, 50, RowY(2, 22));
  Send(WM_MOUSEMOVE, MK_LBUTTON, 50, RowY(2, 24));
  EXPECT_EQ(adapter->held, 2);  // on every move past the delay
  Send(WM_LBUTTONUP, 0, 50, RowY(2, 24));
}

// 30 rows of 30 give 900 pixels over a 220-pixel list, a range of 680. The pointer below the list
// scrolls nothing at once; each tick then scrolls one row, so after three ticks the band's top,
// fixed to its content, is RowY(2) - 90.
TEST_F(McListMouseTest, BandAutoScrollsEvery10Ms) {
  Make(30);
  EXPECT_EQ(lv->GetScrollMax(true), 900 - 220);
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, RowY(2));
  EXPECT_TRUE(lv->IsBandActive());
  Send(WM_MOUSEMOVE, MK_LBUTTON, 50, 290);  // below the list
  EXPECT_EQ(lv->GetScrollPos(true), 0);
  Tick();
  EXPECT_EQ(lv->GetScrollPos(true), 30);
  Tick(2);
  EXPECT_EQ(lv->GetScrollPos(true), 90);
  // Every step extends the band to the last visible row; the anchor stays on its content.
  EXPECT_EQ(adapter->lastExtend, lv->GetFirstVisible() + lv->GetVisibleCount() - 1);
  EXPECT_EQ(lv->GetBandRect().top, RowY(2) - 90);
  // Above the rows it scrolls up, and stops at the top.
  Send(WM_MOUSEMOVE, MK_LBUTTON, 50, 20);
  Tick();
  EXPECT_EQ(lv->GetScrollPos(true), 60);
  Tick(10);
  EXPECT_EQ(lv->GetScrollPos(true), 0);
  EXPECT_EQ(adapter->lastExtend, 0);
  Send(WM_LBUTTONUP, 0, 50, 20);
  EXPECT_FALSE(lv->IsBandActive());
  Send(WM_MOUSEMOVE, 0, 50, 290);
  Tick(5);
  EXPECT_EQ(lv->GetScrollPos(true), 0);  // the timer has stopped
}

// KillFocus ends the band and notifies once, and later ticks scroll no further; a new band from
// unselected row 2 still scrolls 30 to 90 in two ticks, so the timer can be started again.
TEST_F(McListMouseTest, AfterLosingTheFocusTheNextBandStillAutoScrolls) {
  Make(30);
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, RowY(2));
  Send(WM_MOUSEMOVE, MK_LBUTTON, 50, 290);
  Tick();
  EXPECT_EQ(lv->GetScrollPos(true), 30);
  int notifies = adapter->notifies;
  lv->KillFocus();
  EXPECT_FALSE(lv->IsBandActive());
  EXPECT_EQ(adapter->notifies, notifies + 1);
  Tick(3);
  EXPECT_EQ(lv->GetScrollPos(true), 30);
  Send(WM_LBUTTONUP, 0, 50, 290);
  adapter->selected.clear();  // the next press starts a band, not a drag
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, RowY(2));
  EXPECT_TRUE(lv->IsBandActive());
  Send(WM_MOUSEMOVE, MK_LBUTTON, 50, 290);
  Tick(2);
  EXPECT_EQ(lv->GetScrollPos(true), 90);
  Send(WM_LBUTTONUP, 0, 50, 290);
}

// Seven rows fill 210 of the 220 pixels, so there is no range to scroll, yet the tick still reads
// the adapter's selection list, here empty: a band from empty space extends nothing, one from row
// 6 extends to 6.
TEST_F(McListMouseTest, BandAtTheEndOfTheRangeReadsTheSelectionListSafely) {
  struct Case {
    const char* what;
    int pressY;
    int expectedExtend;  // -2: none
  };
  const Case cases[] = {
      {"band from empty space, empty selection list", RowY(7, 5), -2},
      {"band from row 6", RowY(6), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(7);
    adapter->emptySelectionList = true;
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, c.pressY);
    // Reset after the press and again after the move, so only the tick's extension is seen.
    adapter->lastExtend = -2;
    // Beside the rows' column x and below them: no row under the probe, no range to scroll.
    Send(WM_MOUSEMOVE, MK_LBUTTON, 50, 290);
    adapter->lastExtend = -2;
    Tick();
    EXPECT_GT(adapter->selectionListAsked, 0);
    EXPECT_EQ(adapter->lastExtend, c.expectedExtend);
    Send(WM_LBUTTONUP, 0, 50, 290);
  }
}

// Dragging row 1 into the upper half of row 5 draws a 3-pixel red line at row 5's top, y 190..192,
// over the 280 pixels of columns from x 10 to 289; the release then moves to 5.
TEST_F(McListMouseTest, DropLineGolden) {
  Make(7, L"droplineheight='3' colorSwapLine='#FF0000'");
  adapter->selected = {1};
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, RowY(1));
  clock->Advance(150);
  Send(WM_MOUSEMOVE, MK_LBUTTON, 50, RowY(5, 5));
  host->UpdateWindow();
  IRenderTarget* rt = host->GetSurface();
  const std::uint32_t red = 0xFFFF0000u;
  for (int y : {190, 191, 192}) EXPECT_EQ(PixelAt(rt, 150, y), red) << y;
  EXPECT_NE(PixelAt(rt, 150, 193), red);
  EXPECT_NE(PixelAt(rt, 150, 189), red);
  EXPECT_EQ(PixelAt(rt, 289, 191), red);  // across the columns (280 wide from 10)
  EXPECT_NE(PixelAt(rt, 290, 191), red);
  EXPECT_TRUE(MatchesGolden(rt, "mclist_dropline"));
  Send(WM_LBUTTONUP, 0, 50, RowY(5, 5));
  EXPECT_EQ(adapter->moves, std::vector<int>{5});
}

// Pressing at (200, 215) and moving up-left into the header gives the normalized band (100, 20,
// 200, 215); since its top lies under the header, the blended fill runs up to y 40 with no top
// edge, while the left, right and bottom edges are drawn in solid blue.
TEST_F(McListMouseTest, BandUnderTheHeaderHasNoTopEdge) {
  Make(7, L"colorDropBk='#0000FFFF' dropBkAlpha='88'");
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 200, RowY(5));
  Send(WM_MOUSEMOVE, MK_LBUTTON, 100, 20);
  EXPECT_EQ(lv->GetBandRect(), CRect(100, 20, 200, RowY(5)));
  host->UpdateWindow();
  IRenderTarget* rt = host->GetSurface();
  const std::uint32_t blue = 0xFF0000FFu;
  std::uint32_t fill = PixelAt(rt, 150, 100);
  EXPECT_NE(fill, blue);
  EXPECT_NE(fill, 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(rt, 150, 40), fill);   // no top edge: the fill reaches the header
  EXPECT_NE(PixelAt(rt, 150, 39), fill);   // the header
  EXPECT_EQ(PixelAt(rt, 100, 100), blue);  // left edge
  EXPECT_EQ(PixelAt(rt, 199, 100), blue);  // right edge (right - 1)
  EXPECT_EQ(PixelAt(rt, 150, RowY(5) - 1), blue);  // bottom edge (bottom - 1)
  EXPECT_TRUE(MatchesGolden(rt, "mclist_band_under_header"));
  Send(WM_LBUTTONUP, 0, 100, 20);
}

}  // namespace
