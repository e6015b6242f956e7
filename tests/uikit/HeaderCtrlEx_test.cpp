// "header2": columns from XML (title through the named strings, widths as written, padding,
// data, sort flag, visibility), fitting to the width with weights, the weights of columns added
// and deleted later, dividers and the sort mark in a golden picture.
#include "tests/uikit/McListFixture.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

std::wstring Layout(const std::wstring& attrs, const std::wstring& items, int width = 301) {
  return L"<SOUI width='340' height='60'><root colorBkgnd='#FFFFFF'>"
         L"<header2 name='hd' pos='10,10' size='" + std::to_wstring(width) + L",28' " + attrs + L"><items>" + items +
         L"</items></header2></root></SOUI>";
}

class HeaderCtrlExTest : public McListTest {
 protected:
  SHeaderCtrlEx* Hd(LayoutHost& host) { return host.FindChildByName2<SHeaderCtrlEx>(L"hd"); }
  static std::vector<int> Widths(SHeaderCtrlEx* hd) {
    std::vector<int> w;
    for (int i = 0; i < hd->GetItemCount(); ++i) w.push_back(hd->GetItemWidth(i));
    return w;
  }
};

TEST_F(HeaderCtrlExTest, ItemsFromXml) {
  LayoutHost host(Layout(L"",
                         L"<item width='80dp' itemPadding='3,4' userData='0x10' sortFlag='2'>\n\t 名称 \r\n</item>"
                         L"<item visible='false' width='-5'>@string/hidden_title</item>"
                         L"<item>c</item>"));
  host.SetScale(200);
  Show(host);
  SHeaderCtrlEx* hd = Hd(host);
  ASSERT_NE(hd, nullptr);
  EXPECT_TRUE(hd->IsClass(L"header"));
  ASSERT_EQ(hd->GetItemCount(), 3);
  // Widths are the numbers written, whatever the unit and the scale; negative reads as 0.
  EXPECT_EQ(Widths(hd), (std::vector<int>{80, 0, 50}));
  EXPECT_EQ(hd->GetItem(0)->text, L"名称");
  EXPECT_EQ(hd->GetItem(0)->padding, CRect(3, 4, 0, 0));
  EXPECT_EQ(hd->GetItem(0)->data, 16);
  EXPECT_EQ(hd->GetItem(0)->sortFlag, 2);
  EXPECT_FALSE(hd->GetItem(1)->visible);
  EXPECT_TRUE(hd->GetItem(2)->visible);
  // An unknown named string stays the reference itself.
  EXPECT_EQ(hd->GetItem(1)->text, L"@string/hidden_title");
  EXPECT_TRUE(hd->GetWeights().empty());  // no matchParent: no weights
  EXPECT_FALSE(hd->IsFixWidth());
}

TEST_F(HeaderCtrlExTest, MatchParentFitsTheColumns) {
  struct Case {
    const char* what;
    std::wstring items;
    int width;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"remainder to the first weighted column", L"<item width='100'/><item width='0'/><item width='50'/><item width='50'/>", 301,
       {151, 0, 75, 75}},
      {"leading weight 0 keeps its width", L"<item width='0'/><item width='30'/><item width='10'/>", 101, {0, 76, 25}},
      {"all weights 0: the first takes everything", L"<item width='0'/><item width='0'/>", 120, {120, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutHost host(Layout(L"matchParent='1'", c.items, c.width));
    Show(host);
    SHeaderCtrlEx* hd = Hd(host);
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(Widths(hd), c.expected);
    EXPECT_TRUE(hd->IsFixWidth());  // no divider dragging
  }
}

TEST_F(HeaderCtrlExTest, ColumnsAddedLaterWeighZeroAndDeletedOnesTakeTheirWeight) {
  LayoutHost host(Layout(L"matchParent='0x1'", L"<item width='100'/><item width='100'/>", 200));
  Show(host);
  SHeaderCtrlEx* hd = Hd(host);
  EXPECT_EQ(hd->GetWeights(), (std::vector<int>{100, 100}));
  EXPECT_EQ(hd->InsertColumn(1, L"x", 40, 0), 1);
  EXPECT_EQ(hd->GetWeights(), (std::vector<int>{100, 0, 100}));
  hd->FitColumns();
  EXPECT_EQ(Widths(hd), (std::vector<int>{100, 40, 100}));
  EXPECT_TRUE(hd->DeleteColumn(0));
  EXPECT_EQ(hd->GetWeights(), (std::vector<int>{0, 100}));
  EXPECT_FALSE(hd->DeleteColumn(5));
  hd->FitColumns();
  EXPECT_EQ(Widths(hd), (std::vector<int>{40, 200}));
}

TEST_F(HeaderCtrlExTest, DividersAndSortMark) {
  // Columns at x 10..110, 110..110 (hidden), 110..190, 190..300 (dividerRight).
  LayoutHost host(Layout(L"itemSkin='test_item' sortSkin='test_sort' dividerSkin='test_divider' dividerRight='1' colorText='#000000'",
                         L"<item width='100' sortFlag='1'>一</item><item width='30' visible='0'>二</item>"
                         L"<item width='80' sortFlag='2'>三</item><item width='110' itemPadding='20,0,0,0'>四</item>",
                         290));
  Show(host);
  host.UpdateWindow();
  IRenderTarget* rt = host.GetSurface();
  const std::uint32_t red = 0xFFFF0000u, grey = 0xFFF0F0F0u;
  // The first column has no divider on its left.
  EXPECT_EQ(PixelAt(rt, 10, 20), grey);
  // A divider takes the first pixel of its column: the hidden column's and the third's both at
  // 110, the fourth's at 190; dividerRight takes the last pixel of the fourth (299).
  EXPECT_EQ(PixelAt(rt, 109, 20), grey);
  EXPECT_EQ(PixelAt(rt, 110, 20), red);
  EXPECT_EQ(PixelAt(rt, 111, 20), grey);
  EXPECT_EQ(PixelAt(rt, 189, 20), grey);
  EXPECT_EQ(PixelAt(rt, 190, 20), red);
  EXPECT_EQ(PixelAt(rt, 298, 20), grey);
  EXPECT_EQ(PixelAt(rt, 299, 20), red);
  // Sort marks 8 x 4, 2 pixels inside the right edge, centred: ascending black (frame 0) in the
  // first column (10..110) covers 100..107; descending white (frame 1) in the third (111..190
  // after its divider) covers 180..187.
  EXPECT_EQ(PixelAt(rt, 99, 22), grey);
  EXPECT_EQ(PixelAt(rt, 100, 22), 0xFF000000u);
  EXPECT_EQ(PixelAt(rt, 107, 22), 0xFF000000u);
  EXPECT_EQ(PixelAt(rt, 108, 22), grey);
  EXPECT_EQ(PixelAt(rt, 180, 22), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(rt, 187, 22), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(rt, 188, 22), grey);
  // Centred in the 28-pixel column (10..38): rows 22..25.
  EXPECT_EQ(PixelAt(rt, 104, 21), grey);
  EXPECT_EQ(PixelAt(rt, 104, 25), 0xFF000000u);
  EXPECT_EQ(PixelAt(rt, 104, 26), grey);
  EXPECT_TRUE(MatchesGolden(rt, "header2_dividers_sort"));
}

}  // namespace
