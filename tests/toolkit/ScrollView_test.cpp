// The scrolling panel and scroll view: bars that appear with long content, the wheel, arrows,
// rail pages and thumb drags as injected input, children moving with the view, and golden
// pictures of the bars.
#include "tests/toolkit/ItemControlsFixture.h"
#include "toolkit/controls/SScrollView.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// Ten 60-high rows give 'sv' 600 of content in a 150-high view, and every test below derives its
// numbers from that; the 'short' view holds one 40-high window in 150, so it never needs a bar.
const wchar_t* kLayout =
    L"<SOUI width='240' height='180'>"
    L" <root colorBkgnd='#FFFFFF'>"
    L"  <scrollview name='sv' pos='10,10' size='200,150' colorBkgnd='#F8F8F8'>"
    L"   <window name='body' pos='0,0' size='-2,-1' layout='vbox'>"
    L"    <text name='row0' size='-2,60' colorBkgnd='#DDEEFF' text='第一行 row 0'/>"
    L"    <text name='row1' size='-2,60' colorBkgnd='#FFEEDD' text='row 1'/>"
    L"    <text name='row2' size='-2,60' colorBkgnd='#DDEEFF' text='row 2'/>"
    L"    <text name='row3' size='-2,60' colorBkgnd='#FFEEDD' text='row 3'/>"
    L"    <text name='row4' size='-2,60' colorBkgnd='#DDEEFF' text='row 4'/>"
    L"    <text name='row5' size='-2,60' colorBkgnd='#FFEEDD' text='row 5'/>"
    L"    <text name='row6' size='-2,60' colorBkgnd='#DDEEFF' text='row 6'/>"
    L"    <text name='row7' size='-2,60' colorBkgnd='#FFEEDD' text='row 7'/>"
    L"    <text name='row8' size='-2,60' colorBkgnd='#DDEEFF' text='row 8'/>"
    L"    <text name='row9' size='-2,60' colorBkgnd='#FFEEDD' text='row 9 最后'/>"
    L"   </window>"
    L"  </scrollview>"
    L"  <scrollview name='short' pos='215,10' size='20,150'><window size='-2,40'/></scrollview>"
    L" </root>"
    L"</SOUI>";

class ScrollViewTest : public ItemControlsTest {};

// The 12-wide bar narrows the client from 200 to 188 (198 - 10), the view becomes 188 x 600, and
// the scroll range ends at 600 - 150 = 450; row1 sits one row down, at 10 + 60 = 70.
TEST_F(ScrollViewTest, LongContentShowsTheVerticalBarAndNarrowsTheClient) {
  LayoutHost host(kLayout);
  Show(host);
  auto* sv = host.FindChildByName2<SScrollView>(L"sv");
  ASSERT_NE(sv, nullptr);
  EXPECT_TRUE(sv->HasScrollBar(true));
  EXPECT_FALSE(sv->HasScrollBar(false));
  EXPECT_EQ(sv->GetViewSize(), CSize(188, 600));
  EXPECT_EQ(sv->GetClientRect(), CRect(10, 10, 198, 160));
  EXPECT_EQ(sv->GetScrollBarRect(true), CRect(198, 10, 210, 160));
  EXPECT_EQ(sv->GetScrollMax(true), 450);
  EXPECT_EQ(host.FindChildByName(L"row1")->GetWindowRect(), CRect(10, 70, 198, 130));
  auto* fits = host.FindChildByName2<SScrollView>(L"short");
  ASSERT_NE(fits, nullptr);
  EXPECT_FALSE(fits->HasScrollBar(true));
}

// Both views wrap two 80 x 60 children stacked to 120 high: 'tall' is only 100 high, so it needs
// the bar and grows by its 12 pixels to keep 80 for the children, while 'fits' at 130 stays 80
// wide.
TEST_F(ScrollViewTest, AViewThatWrapsItsWidthMakesRoomForItsBar) {
  LayoutHost host(
      L"<SOUI width='300' height='300'><root>"
      L"<scrollview name='tall' pos='0,0' size='-1,100' layout='vbox'><window size='80,60'/><window size='80,60'/></scrollview>"
      L"<scrollview name='fits' pos='0,150' size='-1,130' layout='vbox'><window size='80,60'/><window size='80,60'/></scrollview>"
      L"</root></SOUI>");
  Show(host);
  auto* tall = host.FindChildByName2<SScrollView>(L"tall");
  auto* fits = host.FindChildByName2<SScrollView>(L"fits");
  ASSERT_TRUE(tall && fits);
  EXPECT_TRUE(tall->HasScrollBar(true));
  EXPECT_EQ(tall->GetWindowRect().Width(), 80 + 12);
  EXPECT_EQ(tall->GetClientRect().Width(), 80);
  EXPECT_FALSE(fits->HasScrollBar(true));
  EXPECT_EQ(fits->GetWindowRect().Width(), 80);
}

// One row of the input table: 'at' is used by every kind, 'to' only by drags and 'notches' only by
// the wheel, where a negative count scrolls down.
struct ScrollInput {
  const char* what;
  int startPos;
  enum { kWheel, kClick, kDrag } kind;
  CPoint at, to;
  int notches;
  int expectedPos;
};

// At position 0 the thumb covers y 22 to 53, so (204, 30) grabs it and y 120 is rail below it; at
// 450 it covers 117 to 148, leaving y 40 above it. A drag of 19 pixels maps to 19 * 450 / 95 = 90,
// one notch moves 60, an arrow 20 and a page 150.
TEST_F(ScrollViewTest, InjectedInputTable) {
  // The bar: 150 high at x 198..210; arrows 12 each; rail 126; thumb 126*150/600 = 31 high,
  // 95 pixels of travel for 450 of position.
  const ScrollInput cases[] = {
      {"wheel down one notch over a child", 0, ScrollInput::kWheel, {100, 50}, {}, -1, 60},
      {"wheel up one notch", 120, ScrollInput::kWheel, {100, 50}, {}, 1, 60},
      {"wheel past the end stops at the end", 400, ScrollInput::kWheel, {100, 50}, {}, -5, 450},
      {"wheel past the start stops at 0", 30, ScrollInput::kWheel, {100, 50}, {}, 5, 0},
      {"down arrow scrolls a line", 0, ScrollInput::kClick, {204, 155}, {}, 0, 20},
      {"up arrow scrolls a line back", 100, ScrollInput::kClick, {204, 15}, {}, 0, 80},
      {"rail below the thumb pages down", 0, ScrollInput::kClick, {204, 120}, {}, 0, 150},
      {"rail above the thumb pages up", 450, ScrollInput::kClick, {204, 40}, {}, 0, 300},
      {"thumb dragged 19 pixels", 0, ScrollInput::kDrag, {204, 30}, {204, 49}, 0, 90},
      {"thumb dragged far beyond the end", 0, ScrollInput::kDrag, {204, 30}, {204, 400}, 0, 450},
  };
  LayoutHost host(kLayout);
  Show(host);
  auto* sv = host.FindChildByName2<SScrollView>(L"sv");
  ASSERT_NE(sv, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case sets its own start and repaints before the input, so the thumb is where the case's
    // coordinates expect it and nothing carries over from the previous case.
    sv->SetScrollPos(true, c.startPos);
    host.UpdateWindow();
    switch (c.kind) {
      case ScrollInput::kWheel: Wheel(host, c.at, c.notches); break;
      case ScrollInput::kClick: Click(host, c.at); break;
      case ScrollInput::kDrag: Drag(host, c.at, c.to); break;
    }
    EXPECT_EQ(sv->GetScrollPos(true), c.expectedPos);
    // The children follow the view.
    EXPECT_EQ(host.FindChildByName(L"row0")->GetWindowRect().top, 10 - c.expectedPos);
  }
}

// (225, 30) lies over 'short', which has no bar: the wheel must leave it at 0 and must not reach
// 'sv' either.
TEST_F(ScrollViewTest, WheelOverAPanelThatCannotScrollGoesNowhereHarmful) {
  LayoutHost host(kLayout);
  Show(host);
  auto* fits = host.FindChildByName2<SScrollView>(L"short");
  Wheel(host, {225, 30}, -1);
  EXPECT_EQ(fits->GetScrollPos(true), 0);
  EXPECT_EQ(host.FindChildByName2<SScrollView>(L"sv")->GetScrollPos(true), 0);
}

// row5 spans 300..360 of the content, so bringing it in lines its bottom up with the 150-high
// view: 360 - 150 = 210. row1, at 60..120, then lies above the view, so the position drops to its
// top, 60.
TEST_F(ScrollViewTest, EnsureVisibleBringsAChildIntoView) {
  LayoutHost host(kLayout);
  Show(host);
  auto* sv = host.FindChildByName2<SScrollView>(L"sv");
  sv->EnsureVisible(host.FindChildByName(L"row5"));
  EXPECT_EQ(sv->GetScrollPos(true), 360 - 150);
  sv->EnsureVisible(host.FindChildByName(L"row1"));
  EXPECT_EQ(sv->GetScrollPos(true), 60);
}

// A viewSize needs two numbers and no negative width; the accepted 400-wide view exceeds the
// 188-wide client, so a horizontal bar appears with range 400 - 188 = 212.
TEST_F(ScrollViewTest, BadAttributeValuesAreRefused) {
  LayoutHost host(kLayout);
  Show(host);
  auto* sv = host.FindChildByName2<SScrollView>(L"sv");
  EXPECT_EQ(sv->SetAttribute(L"viewSize", L"100"), E_INVALIDARG);
  EXPECT_EQ(sv->SetAttribute(L"viewSize", L"-7,20"), E_INVALIDARG);
  EXPECT_EQ(sv->SetAttribute(L"sbSkin", L"no_such_skin"), E_INVALIDARG);
  EXPECT_EQ(sv->SetAttribute(L"sbEnable", L"diagonal"), E_INVALIDARG);
  EXPECT_EQ(sv->SetAttribute(L"viewSize", L"400,-1"), S_OK);
  host.UpdateWindow();
  EXPECT_TRUE(sv->HasScrollBar(false));
  EXPECT_EQ(sv->GetScrollMax(false), 400 - 188);
}

struct ScrollPicture {
  const char* golden;
  int pos;
  CPoint hover;  // (-1, -1): the pointer away
};

TEST_F(ScrollViewTest, GoldenPicturesOfTheBars) {
  const ScrollPicture cases[] = {
      {"scrollview_top", 0, {-1, -1}},
      {"scrollview_middle_thumb_hover", 225, {204, 80}},
      {"scrollview_end_arrow_hover", 450, {204, 155}},
  };
  // Each picture gets a fresh host, so no hover or press from the previous case shows; 225 is half
  // of 450, which puts the thumb under y 80, and y 155 is on the down arrow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    LayoutHost host(kLayout);
    Show(host);
    auto* sv = host.FindChildByName2<SScrollView>(L"sv");
    sv->SetScrollPos(true, c.pos);
    // The move is pumped before the repaint so the hover state is in place when the picture is
    // drawn.
    if (c.hover.x >= 0) platform::InjectMouseInput(WM_MOUSEMOVE, ToScreen(host, c.hover));
    PumpMessages();
    host.UpdateWindow();
    EXPECT_TRUE(MatchesGolden(host.GetSurface(), c.golden));
  }
}

}  // namespace
