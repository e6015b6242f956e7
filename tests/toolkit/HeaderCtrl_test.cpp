// The header control: columns from XML, divider drags that resize with their events, clicks
// that report the column, fixed widths, and golden pictures with sort arrows.
#include "tests/toolkit/ItemControlsFixture.h"
#include "toolkit/controls/SHeaderCtrl.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// The header starts at x 10. The hidden third column takes no space, so column 0 spans 10..110,
// column 1 110..190 and column 3 190..280, with visible widths totalling 100 + 80 + 90 = 270.
const wchar_t* kLayout =
    L"<SOUI width='320' height='50'>"
    L" <root colorBkgnd='#FFFFFF'>"
    L"  <header name='hd' pos='10,10' size='300,28'>"
    L"   <items>"
    L"    <item width='100' sortFlag='1'>名称</item>"
    L"    <item width='80' text='大小' sortFlag='2' userData='7'/>"
    L"    <item width='60' visible='0'>hidden</item>"
    L"    <item width='90'>修改日期</item>"
    L"   </items>"
    L"  </header>"
    L" </root>"
    L"</SOUI>";

class HeaderCtrlTest : public ItemControlsTest {
 protected:
  SHeaderCtrl* Hd(LayoutHost& host) { return host.FindChildByName2<SHeaderCtrl>(L"hd"); }
};

TEST_F(HeaderCtrlTest, ColumnsFromXml) {
  LayoutHost host(kLayout);
  Show(host);
  SHeaderCtrl* hd = Hd(host);
  ASSERT_NE(hd, nullptr);
  ASSERT_EQ(hd->GetItemCount(), 4);
  EXPECT_EQ(hd->GetItem(0)->text, L"名称");
  EXPECT_EQ(hd->GetItem(1)->text, L"大小");
  EXPECT_EQ(hd->GetItem(1)->data, 7);
  // sortFlag 2 in XML is read as kSortDown.
  EXPECT_EQ(hd->GetItem(1)->sortFlag, SHeaderCtrl::kSortDown);
  EXPECT_FALSE(hd->GetItem(2)->visible);
  EXPECT_EQ(hd->GetTotalWidth(), 270);
  EXPECT_EQ(hd->GetItemRect(1), CRect(110, 10, 190, 38));
  EXPECT_TRUE(hd->GetItemRect(2).IsRectEmpty());
  EXPECT_EQ(hd->GetItemRect(3), CRect(190, 10, 280, 38));
  EXPECT_EQ(hd->GetChildrenCount(), 0u);
  // Sort flag 3 is refused, and so are index 4 (one past the last of 4 columns) and index -1.
  EXPECT_FALSE(hd->SetItemSort(0, 3));
  EXPECT_FALSE(hd->SetItemWidth(4, 10));
  EXPECT_EQ(hd->GetItem(-1), nullptr);
}

struct HeaderInput {
  const char* what;
  bool fixWidth;
  enum { kClick, kDrag } kind;
  CPoint from, to;
  std::vector<int> widths;  // of columns 0, 1, 3
  std::vector<int> events;
  int clicked;              // the column EventHeaderClick named (-1: none)
};

TEST_F(HeaderCtrlTest, InjectedInputTable) {
  // Column 0's divider is at x 110, so a drag from 110 to 140 widens it by 30. Column 1's divider
  // is at 190: a press at 193 still grips it, and dragging to 173 shrinks column 1 by 20, to 60. A
  // click at 150 falls in column 1. A press at 108 with fixed widths is inside column 0. A press
  // ending at 230 finishes in column 3.
  const HeaderInput cases[] = {
      {"click in a column reports it", false, HeaderInput::kClick, {150, 20}, {}, {100, 80, 90}, {EVT_HEADER_CLICK}, 1},
      {"drag the first divider 30 to the right", false, HeaderInput::kDrag, {110, 20}, {140, 20}, {130, 80, 90},
       {EVT_HEADER_ITEMCHANGING, EVT_HEADER_ITEMCHANGED}, -1},
      {"a divider's grip reaches 4 pixels into the next column", false, HeaderInput::kDrag, {193, 20}, {173, 20},
       {100, 60, 90}, {EVT_HEADER_ITEMCHANGING, EVT_HEADER_ITEMCHANGED}, -1},
      {"dragging far left stops at width 0", false, HeaderInput::kDrag, {110, 20}, {0, 20}, {0, 80, 90},
       {EVT_HEADER_ITEMCHANGING, EVT_HEADER_ITEMCHANGED}, -1},
      {"with fixed widths the divider is an ordinary click", true, HeaderInput::kDrag, {108, 20}, {140, 20},
       {100, 80, 90}, {}, -1},
      {"with fixed widths a click still reports its column", true, HeaderInput::kClick, {108, 20}, {}, {100, 80, 90},
       {EVT_HEADER_CLICK}, 0},
      {"a press that ends in another column reports nothing", false, HeaderInput::kDrag, {50, 20}, {230, 20},
       {100, 80, 90}, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutHost host(kLayout);
    Show(host);
    SHeaderCtrl* hd = Hd(host);
    // The width rule is set per case, on a fresh host, before any input.
    hd->SetAttribute(L"fixWidth", c.fixWidth ? L"1" : L"0");
    int clicked = -1;
    hd->SubscribeEvent(EVT_HEADER_CLICK, Subscriber([&](EventArgs* e) {
      clicked = static_cast<EventHeaderClick*>(e)->iItem;
      return false;
    }));
    // Events raised while showing the host are dropped so only the injected input is checked.
    host.events.clear();
    if (c.kind == HeaderInput::kClick) Click(host, c.from);
    else Drag(host, c.from, c.to);
    EXPECT_EQ((std::vector<int>{hd->GetItemWidth(0), hd->GetItemWidth(1), hd->GetItemWidth(3)}), c.widths);
    std::vector<int> got;
    // Only ids from EVT_HEADER_CLICK to EVT_HEADER_ITEMSWAP inclusive are kept; the host's other
    // events are ignored.
    for (int id : host.EventIds())
      if (id >= EVT_HEADER_CLICK && id <= EVT_HEADER_ITEMSWAP) got.push_back(id);
    EXPECT_EQ(got, c.events);
    EXPECT_EQ(clicked, c.clicked);
  }
}

TEST_F(HeaderCtrlTest, GoldenPictures) {
  struct Picture {
    const char* golden;
    CPoint hover;
    int sortColumn3;
  };
  // A hover x below 0 means no mouse move. The second picture hovers column 1 and gives column 3
  // sort flag 1.
  const Picture cases[] = {
      {"header_sort_arrows", {-1, -1}, 0},
      {"header_hover_and_third_sorted", {150, 20}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    LayoutHost host(kLayout);
    Show(host);
    Hd(host)->SetItemSort(3, c.sortColumn3);
    // The hover is injected at a screen point. The pump and UpdateWindow let it be painted before
    // the comparison.
    if (c.hover.x >= 0) platform::InjectMouseInput(WM_MOUSEMOVE, ToScreen(host, c.hover));
    PumpMessages();
    host.UpdateWindow();
    EXPECT_TRUE(MatchesGolden(host.GetSurface(), c.golden));
  }
}

}  // namespace
