// The tile view and its adapter: only the tiles in sight get item panels (10 000 items), panels
// are recycled while scrolling, selection by click and keys with its events, refused indexes,
// an adapter that makes no view, data changes, and golden pictures.
#include "tests/toolkit/ItemControlsFixture.h"
#include "toolkit/controls/SAdapterBase.h"
#include "toolkit/controls/STileView.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// Client 330 x 250 (a 12-pixel bar at the right): 4 columns of 70 + 10, rows of 50 + 10, so
// 5 rows (20 tiles) are in sight at a time.
const wchar_t* kLayout =
    L"<SOUI width='360' height='270'>"
    L" <root colorBkgnd='#FFFFFF'>"
    L"  <tileview name='tv' pos='10,10' size='342,250' marginSize='10'>"
    L"   <template itemWidth='70' itemHeight='50' colorNormal='#EEF3FA' colorSelected='#2F80ED'>"
    L"    <text name='label' pos='5,5,-5,-5' align='center' valign='middle'/>"
    L"   </template>"
    L"  </tileview>"
    L" </root>"
    L"</SOUI>";

// Adapter over `count` numbered items. getView builds a panel from the template only when that
// panel has no children yet, so `made` counts panels built and stays the same when a panel is
// recycled for another position. Every call, recycled or not, rewrites the label with its
// position. With noView set, getView returns before touching the panel, which is left empty.
class NumberAdapter : public SAdapterBase {
 public:
  explicit NumberAdapter(int n) : count(n) {}
  int getCount() override { return count; }
  void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) override {
    ++calls;
    if (noView) return;
    if (item->GetChildrenCount() == 0) {
      item->InitFromXml(xmlTemplate);
      ++made;
    }
    item->FindChildByName(L"label")->SetWindowText(L"第" + std::to_wstring(position) + L"项");
  }
  // Read by getCount on each query, so a test can change it and then call notifyDataSetChanged.
  int count;
  int calls = 0;
  int made = 0;
  bool noView = false;
};

class TileViewTest : public ItemControlsTest {
 protected:
  STileView* Tv(LayoutHost& host) { return host.FindChildByName2<STileView>(L"tv"); }
  // Sets a new adapter of n items (the view holds it; the test keeps a pointer).
  NumberAdapter* Attach(STileView* tv, int n) {
    // The view keeps its own reference and Release drops the one from new. The returned pointer is
    // good only while the view still holds this adapter.
    auto* a = new NumberAdapter(n);
    tv->SetAdapter(a);
    a->Release();
    return a;
  }
  static std::wstring LabelOf(STileView* tv, int position) {
    SItemPanel* p = tv->GetItemPanel(position);
    return p && p->FindChildByName(L"label") ? p->FindChildByName(L"label")->GetWindowText() : L"<none>";
  }
};

// Worked numbers: 10 000 items in 4 columns make 2500 rows of 60, less the gap after the last row,
// giving 149 990. Tile 5 is row 1, column 1, so its rect is the view's offset (10,10) plus 80
// across and 60 down. One wheel notch scrolls one row of 60, which moves row 0 out and row 5 (item
// 20) in. Position 75 000 is row 1250, whose first item is 5000.
TEST_F(TileViewTest, TenThousandItemsMakeOnlyTheVisiblePanels) {
  LayoutHost host(kLayout);
  Show(host);
  STileView* tv = Tv(host);
  ASSERT_NE(tv, nullptr);
  NumberAdapter* a = Attach(tv, 10000);
  host.UpdateWindow();
  EXPECT_EQ(tv->GetColumns(), 4);
  EXPECT_EQ(tv->GetScrollTotal(true), 2500 * 60 - 10);
  EXPECT_EQ(tv->GetVisibleItemCount(), 20);
  EXPECT_EQ(tv->GetItemPanelCount(), 20);
  EXPECT_EQ(a->made, 20);
  EXPECT_EQ(LabelOf(tv, 19), L"第19项");
  EXPECT_EQ(tv->GetItemPanel(20), nullptr);
  EXPECT_EQ(tv->GetItemRect(5), CRect(90, 70, 160, 120));

  // Scrolling reuses the panels: none is made, the new items are filled.
  Wheel(host, {100, 100}, -1);
  EXPECT_EQ(tv->GetScrollPos(true), 60);
  EXPECT_EQ(LabelOf(tv, 20), L"第20项");
  EXPECT_EQ(tv->GetItemPanel(0), nullptr);
  tv->SetScrollPos(true, 75000);
  host.UpdateWindow();
  EXPECT_EQ(LabelOf(tv, 5000), L"第5000项");
  tv->SetScrollPos(true, tv->GetScrollMax(true));
  host.UpdateWindow();
  EXPECT_EQ(LabelOf(tv, 9999), L"第9999项");
  // A part row at both top and bottom can show six rows, hence the bound of 24. `made` equal to
  // the live panel count shows no panel was thrown away and built again during the jumps.
  EXPECT_LE(tv->GetItemPanelCount(), 24);
  EXPECT_EQ(a->made, tv->GetItemPanelCount());
  EXPECT_LE(tv->GetVisibleItemCount(), 24);
}

// -1 is accepted and clears the selection, unchecking panel 3. The count itself (10000), -2 and
// larger indexes are refused, and selection 3 stays.
TEST_F(TileViewTest, SelectionIndexesOutOfRangeAreRefusedAndLogged) {
  LayoutHost host(kLayout);
  Show(host);
  STileView* tv = Tv(host);
  Attach(tv, 10000);
  ASSERT_TRUE(tv->SetSel(3));
  for (int bad : {-2, 10000, 123456}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(tv->SetSel(bad));
    EXPECT_EQ(tv->GetSel(), 3);
  }
  EXPECT_TRUE(log->Contains("STileView::SetSel,index refused,-2,count 10000"));
  EXPECT_TRUE(log->Contains("STileView::SetSel,index refused,10000,count 10000"));
  EXPECT_TRUE(tv->GetItemPanel(3)->IsChecked());
  EXPECT_TRUE(tv->SetSel(-1));
  EXPECT_FALSE(tv->GetItemPanel(3)->IsChecked());
}

// One injected input: the starting selection, a click at a host point or a key, and the selection
// and filtered event ids expected afterwards.
struct TileInput {
  const char* what;
  int startSel;
  enum { kClick, kKey } kind;
  CPoint at;
  int vk;
  int expectedSel;
  std::vector<int> expectedEvents;
};

// Points are host coordinates. Tile 5 spans (90,70)-(160,120) and its label (95,75)-(155,115), so
// (92,72) hits the tile's own background, (125,95) the label, and (85,95) the 10-pixel gap after
// tile 4. With 4 columns, Down adds 4 (5 to 9); with 100 items, End reaches 99.
TEST_F(TileViewTest, InjectedInputTable) {
  const TileInput cases[] = {
      {"click on a tile's own background", -1, TileInput::kClick, {92, 72}, 0, 5,
       {EVT_LV_SELCHANGING, EVT_LV_SELCHANGED, EVT_ITEMPANEL_CLICK}},
      {"click on the label inside a tile", -1, TileInput::kClick, {125, 95}, 0, 5,
       {EVT_LV_SELCHANGING, EVT_LV_SELCHANGED, EVT_ITEMPANEL_CLICK}},
      {"click in the gap between tiles", 2, TileInput::kClick, {85, 95}, 0, 2, {}},
      {"click on the selected tile changes nothing", 5, TileInput::kClick, {125, 95}, 0, 5, {EVT_ITEMPANEL_CLICK}},
      {"right moves one tile", 5, TileInput::kKey, {}, VK_RIGHT, 6, {EVT_LV_SELCHANGING, EVT_LV_SELCHANGED}},
      {"down moves one row", 5, TileInput::kKey, {}, VK_DOWN, 9, {EVT_LV_SELCHANGING, EVT_LV_SELCHANGED}},
      {"up on the first row stays", 2, TileInput::kKey, {}, VK_UP, 2, {}},
      {"end goes to the last item", 0, TileInput::kKey, {}, VK_END, 99, {EVT_LV_SELCHANGING, EVT_LV_SELCHANGED}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh host per case keeps selection, scroll and recorded events from carrying over between
    // rows.
    LayoutHost host(kLayout);
    Show(host);
    STileView* tv = Tv(host);
    Attach(tv, 100);
    tv->SetSel(c.startSel);
    tv->SetFocus();
    host.UpdateWindow();
    // Cleared after the starting SetSel so that its own selection events are not counted.
    host.events.clear();
    if (c.kind == TileInput::kClick) Click(host, c.at);
    else Key(c.vk);
    EXPECT_EQ(tv->GetSel(), c.expectedSel);
    std::vector<int> got;
    // Only the selection and click ids are compared, since mouse and state events may also be
    // recorded.
    for (int id : host.EventIds())
      if (id == EVT_LV_SELCHANGING || id == EVT_LV_SELCHANGED || id == EVT_ITEMPANEL_CLICK) got.push_back(id);
    EXPECT_EQ(got, c.expectedEvents);
  }
}

// Item 99 is in the last row, so its panel exists only once End has scrolled to the bottom; its
// checked state shows the selection reached the panel.
TEST_F(TileViewTest, EndKeyScrollsTheLastItemIntoView) {
  LayoutHost host(kLayout);
  Show(host);
  STileView* tv = Tv(host);
  Attach(tv, 100);
  tv->SetFocus();
  Key(VK_END);
  EXPECT_EQ(tv->GetScrollPos(true), tv->GetScrollMax(true));
  ASSERT_NE(tv->GetItemPanel(99), nullptr);
  EXPECT_TRUE(tv->GetItemPanel(99)->IsChecked());
}

TEST_F(TileViewTest, AChangingHandlerCanRefuseTheSelection) {
  LayoutHost host(kLayout);
  Show(host);
  STileView* tv = Tv(host);
  Attach(tv, 100);
  // Setting bCancel in the changing handler keeps the click on tile 5 from changing the selection.
  tv->SubscribeEvent(EVT_LV_SELCHANGING, Subscriber([](EventArgs* e) {
    static_cast<EventLVSelChanging*>(e)->bCancel = true;
    return true;
  }));
  Click(host, {92, 72});
  EXPECT_EQ(tv->GetSel(), -1);
}

// Panels still take their places and hit-testing still works, even though getView leaves them
// empty; two wheel notches scroll two rows of 60.
TEST_F(TileViewTest, AnAdapterThatMakesNoViewIsLoggedAndNothingBreaks) {
  LayoutHost host(kLayout);
  Show(host);
  STileView* tv = Tv(host);
  auto* a = new NumberAdapter(50);
  a->noView = true;
  tv->SetAdapter(a);
  a->Release();
  host.UpdateWindow();
  EXPECT_TRUE(log->Contains("STileView::UpdateVisibleItems,adapter gave no view,item 0"));
  EXPECT_EQ(tv->GetVisibleItemCount(), 20);
  Click(host, {92, 72});
  EXPECT_EQ(tv->GetSel(), 5);
  Wheel(host, {100, 100}, -2);
  host.UpdateWindow();
  EXPECT_EQ(tv->GetScrollPos(true), 120);
}

// Ten items make three rows, 170 pixels, which fit in 250, so the bar goes away; selection 40 no
// longer exists and becomes -1.
TEST_F(TileViewTest, DataChangesRefillTheTilesAndDropASelectionBeyondTheEnd) {
  LayoutHost host(kLayout);
  Show(host);
  STileView* tv = Tv(host);
  NumberAdapter* a = Attach(tv, 100);
  tv->SetSel(40);
  a->count = 10;
  a->notifyDataSetChanged();
  host.UpdateWindow();
  EXPECT_EQ(tv->GetSel(), -1);
  EXPECT_EQ(tv->GetVisibleItemCount(), 10);
  EXPECT_FALSE(tv->HasScrollBar(true));
  EXPECT_EQ(tv->GetColumns(), 4);  // 342 wide without a bar: still 4 (4 * 80 = 320 <= 352)
  // Another adapter replaces the first; the first is released by the view.
  NumberAdapter* b = Attach(tv, 3);
  host.UpdateWindow();
  EXPECT_EQ(tv->GetVisibleItemCount(), 3);
  // `made` is 3, so the new adapter's panels start empty instead of reusing the first adapter's
  // filled ones.
  EXPECT_EQ(b->made, 3);
  tv->SetAdapter(nullptr);
  EXPECT_EQ(tv->GetVisibleItemCount(), 0);
}

// Position 35 stops 35 pixels into row 0, leaving a part row at the top; 6 items make two rows
// that need no bar.
TEST_F(TileViewTest, GoldenPictures) {
  struct Picture {
    const char* golden;
    int count;
    int sel;
    int pos;
  };
  const Picture cases[] = {
      {"tileview_first_selected", 30, 0, 0},
      {"tileview_scrolled_part_row", 30, 9, 35},
      {"tileview_few_no_bar", 6, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    LayoutHost host(kLayout);
    Show(host);
    STileView* tv = Tv(host);
    Attach(tv, c.count);
    tv->SetSel(c.sel);
    tv->SetScrollPos(true, c.pos);
    host.UpdateWindow();
    EXPECT_TRUE(MatchesGolden(host.GetSurface(), c.golden));
  }
}

}  // namespace
