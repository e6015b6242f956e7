// "listboxEx": its attributes, painting per picture kind (golden strip), rows spaced by
// "interval" where they are drawn, clicked and scrolled, hot tracking (selection on release,
// the hovered row's text as tooltip), own icon copies, the desired size and rows too small to draw.
#include <algorithm>

#include "tests/toolkit/ListSelectionCases.h"
#include "tests/uikit/ListExFixture.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// Fixture for the extended list box tests, adding two helpers on top of ListExTest.
class ListBoxExTest : public ListExTest {
 protected:
  // Shows the host so that layout runs, then looks the list up by name. It returns null when the
  // layout has no listboxEx of that name, which each caller checks with ASSERT_NE before going on.
  SListBoxEx* Make(LayoutHost& host, const char* name = "lb") {
    Show(host);
    return host.FindChildByName2<SListBoxEx>(Utf8ToWide(name));
  }
  // Builds a size-by-size bitmap filled with one ARGB value, used as an item icon. A failed Init
  // is reported as a test failure, but the bitmap is still returned.
  SAutoRefPtr<IBitmap> Square(int size, std::uint32_t argb) {
    SAutoRefPtr<IBitmap> b = app->GetRenderFactory()->CreateBitmap();
    std::vector<std::uint32_t> px(size * size, argb);
    EXPECT_TRUE(b->Init(size, size, px.data()));
    return b;
  }
};

// Each attribute and value pair is set on a list that was never laid out, and the HRESULT is
// compared. The cases show that attribute names match regardless of case (IMAGETYPE), that
// iconSize needs exactly two numbers, that itemPadding needs four, that an empty colour gives
// E_FAIL and that an unknown skin name gives E_INVALIDARG.
TEST_F(ListBoxExTest, AttributeTable) {
  auto lb = MakeRef<SListBoxEx>();
  struct Case {
    const wchar_t* name;
    const wchar_t* value;
    HRESULT expected;
  } cases[] = {
      {L"imageType", L"check", S_OK},       {L"imageType", L"Icon", E_FAIL},    {L"imageType", L"autoIcon", S_OK},
      {L"IMAGETYPE", L"radio", S_OK},       {L"iconSize", L"16", E_INVALIDARG}, {L"iconSize", L"16,12", S_OK},
      {L"iconSize", L"1,2,3", E_INVALIDARG}, {L"itemPadding", L"1,2,3", E_INVALIDARG},
      {L"itemPadding", L"1,2,3,4", S_OK},   {L"interval", L"3", S_OK},          {L"interval", L"x", E_INVALIDARG},
      {L"dottedMode", L"middle", S_OK},     {L"colorHoverText", L"#FF0000", S_OK},
      {L"colorHoverText", L"", E_FAIL},     {L"checkSkin", L"_skin.sys.checkbox", S_OK},
      {L"radioSkin", L"_skin.sys.radio", S_OK}, {L"radioSkin", L"no.such.skin", E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.name) + L"=" + c.value));
    EXPECT_EQ(lb->SetAttribute(c.name, c.value, false), c.expected);
  }
  // Refused values left the settings as the last taken ones.
  EXPECT_EQ(lb->GetImageType(), SListBoxEx::kImageRadio);
  EXPECT_EQ(lb->GetIconSize(), CSize(16, 12));
  EXPECT_EQ(lb->GetItemPadding(), CRect(1, 2, 3, 4));
  EXPECT_EQ(lb->GetInterval(), 3);
  EXPECT_EQ(lb->GetHoverTextColor(), RGBA(0xFF, 0, 0, 255));
  EXPECT_EQ(lb->GetDottedMode(), L"middle");
  EXPECT_NE(lb->GetPictureSkin(SListBoxEx::kImageCheck), nullptr);
  EXPECT_NE(lb->GetPictureSkin(SListBoxEx::kImageRadio), nullptr);
  // The check and radio kinds have a picture skin after the skin attributes above; autoIcon draws
  // the items' own icons and so has none.
  EXPECT_EQ(lb->GetPictureSkin(SListBoxEx::kImageAutoIcon), nullptr);
  EXPECT_TRUE(lb->IsClass(L"listbox"));
  EXPECT_TRUE(lb->IsClass(L"listboxEx"));
}

// A listboxEx given only a position and a size still reports a 2-pixel margin, a corner radius of
// 4, a check skin and a white background.
TEST_F(ListBoxExTest, TheUiDefinitionGivesTheDefaults) {
  LayoutHost host(Layout(L"<listboxEx name='lb' pos='10,10' size='200,80'/>"));
  SListBoxEx* lb = Make(host);
  ASSERT_NE(lb, nullptr);
  EXPECT_EQ(lb->GetMarginPixels(), CRect(2, 2, 2, 2));
  EXPECT_EQ(lb->GetRoundRadius(), CPoint(4, 4));
  EXPECT_NE(lb->GetPictureSkin(SListBoxEx::kImageCheck), nullptr);
  EXPECT_EQ(lb->GetBkgndColor(), RGBA(0xFF, 0xFF, 0xFF, 255));
}

// One cell per case: 3 rows of 24 in a 200-pixel list.
struct PaintCase {
  const char* what;
  const wchar_t* attrs;
  const wchar_t* items;
  // Row selected with SetCurSel before the snapshot; -1 leaves no row selected.
  int sel;
  int hot;  // a row hovered (-1: none)
};

// Each case builds its own host and list, sets selection and hover, then copies the list into the
// next cell of the strip. The whole strip is compared once against the stored "listboxex_kinds"
// image.
TEST_F(ListBoxExTest, PaintingPerPictureKindGolden) {
  const wchar_t* three = L"<items><item text='Windows 10 专业版' icon='0'/><item text='Windows 11' icon='1'/>"
                         L"<item text='Windows 7' icon='-1'/></items>";
  const wchar_t* checks = L"<items><item text='Windows 10 专业版' icon='0'/><item text='Windows 11' icon='0'/>"
                          L"<item text='Windows 7' icon='0'/></items>";
  const PaintCase cases[] = {
      {"icon skin frames, the third row without picture", L"iconSkin='_skin.sys.menu.check'", three, 1, -1},
      {"check boxes, plain (no item skin: frame 0)", L"imageType='check' itemSkin=''", checks, 1, -1},
      {"check boxes with the item skin: selected 2, hot 1", L"imageType='check' colorHoverText='#E81123'", checks, 0, 2},
      {"own icons (autoIcon)", L"imageType='autoIcon' iconSize='14,14' icon-x='4'", L"", 0, -1},
      {"odd rows without colorItemBkgnd2", L"itemSkin='' colorItemBkgnd='#F0F0FF'", three, -1, -1},
      {"odd rows with colorItemBkgnd2", L"itemSkin='' colorItemBkgnd='#F0F0FF' colorItemBkgnd2='#FFF0C0'", three, 0, -1},
      {"odd rows with colorItemBkgnd2, selected wins", L"itemSkin='' colorItemBkgnd='#F0F0FF' colorItemBkgnd2='#FFF0C0'",
       three, 1, -1},
      {"a Chinese text elided in the middle", L"dottedMode='middle' dotted='1'",
       L"<items><item text='中文系统镜像文件名称非常长的一个例子结尾'/><item text='短'/></items>", -1, -1},
  };
  // The cell is 204 by 82, which is the 200 by 78 list plus the strip's default 2-pixel pad on
  // each side, so each snapshot fits its cell without cropping.
  Strip strip(app->GetRenderFactory(), 204, 82, static_cast<int>(std::size(cases)));
  for (const PaintCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case shares 24-pixel rows, a text offset of 6 and hot tracking, so a mouse move over a
    // row makes it the hover item.
    LayoutHost host(Layout(L"<listboxEx name='lb' pos='10,10' size='200,78' itemHeight='24' text-x='6' hotTrack='1' " +
                           std::wstring(c.attrs) + L">" + c.items + L"</listboxEx>"));
    SListBoxEx* lb = Make(host);
    ASSERT_NE(lb, nullptr);
    // The autoIcon case has no items in its layout, so its three rows are appended here: two
    // 20-pixel squares (drawn at the 14 by 14 iconSize) and one row with no icon, expected at
    // indexes 0, 1 and 2.
    if (lb->GetImageType() == SListBoxEx::kImageAutoIcon) {
      ASSERT_EQ(lb->InsertItemWithIcon(-1, L"红色", Square(20, 0xFFE81123)), 0);
      ASSERT_EQ(lb->InsertItemWithIcon(-1, L"蓝色", Square(20, 0xFF2F80ED)), 1);
      ASSERT_EQ(lb->InsertItemWithIcon(-1, L"none", nullptr), 2);
    }
    lb->SetCurSel(c.sel);
    // With hot set to -1 the mouse never moves, so the list must report no hover item.
    if (c.hot >= 0) Mouse(host, WM_MOUSEMOVE, lb->GetItemRect(c.hot).CenterPoint());
    EXPECT_EQ(lb->GetHoverItem(), c.hot);
    strip.Add(host, lb);
  }
  EXPECT_TRUE(MatchesGolden(strip.Target(), "listboxex_kinds"));
}

// A 120-pixel list is too narrow for the long text. The elision is recomputed over a rectangle the
// size of row 0, and the result must keep the first two and last two characters with "..." between
// them.
TEST_F(ListBoxExTest, MiddleElisionKeepsStartAndEnd) {
  LayoutHost host(Layout(L"<listboxEx name='lb' pos='10,10' size='120,40' itemHeight='24' dotted='1' dottedMode='middle'>"
                         L"<items><item text='开始ABCDEFGHIJKLMNOPQRSTUVWXYZ结束'/></items></listboxEx>"));
  SListBoxEx* lb = Make(host);
  ASSERT_NE(lb, nullptr);
  // What the row shows is what ElideTextMiddle gives for its text rectangle.
  CRect row = lb->GetItemRect(0);
  // The measured window covers a rectangle of row 0's size at the origin, with the same
  // single-line, vertically centred format used for the row.
  SMeasuredWindow m(lb, CRect(0, 0, row.Width(), row.Height()), DT_SINGLELINE | DT_VCENTER);
  std::wstring cut = ElideTextMiddle(&m, lb->GetText(0), m.GetTextRect());
  EXPECT_EQ(cut.substr(0, 2), L"开始");
  EXPECT_EQ(cut.substr(cut.size() - 2), L"结束");
  EXPECT_NE(cut.find(L"..."), std::wstring::npos);
}

// Margin 0 and round 0 make the client rect start where row 0 starts, with square corners. The
// pitch is itemHeight 20 plus interval 6, which is 26.
TEST_F(ListBoxExTest, IntervalSpacesDrawnClickedAndScrolledRowsAlike) {
  LayoutHost host(Layout(L"<listboxEx name='lb' pos='10,10' size='200,60' margin='0' round='0' itemHeight='20' interval='6'>"
                         L"<items><item text='a'/><item text='b'/><item text='c'/><item text='d'/></items></listboxEx>"));
  SListBoxEx* lb = Make(host);
  ASSERT_NE(lb, nullptr);
  EXPECT_EQ(lb->GetItemPitch(), 26);
  CRect c = lb->GetClientRect();
  EXPECT_EQ(lb->GetItemRect(1).top, c.top + 26);
  // A click inside row 1 selects it; one in the room between rows selects nothing.
  Mouse(host, WM_LBUTTONDOWN, CPoint(c.left + 20, c.top + 26 + 10));
  Mouse(host, WM_LBUTTONUP, CPoint(c.left + 20, c.top + 26 + 10));
  EXPECT_EQ(lb->GetCurSel(), 1);
  // y = top + 22 falls in the 6-pixel gap between row 0 (0 to 20) and row 1 (26 to 46), so no row
  // is hit.
  EXPECT_EQ(lb->HitTest(CPoint(c.left + 20, c.top + 22)), -1);
  // Four rows: 4 x 20 + 3 x 6 = 98 pixels to scroll through.
  EXPECT_EQ(lb->GetScrollTotal(true), 98);
  // With margin 0 the desired height equals the scroll total of 98.
  EXPECT_EQ(lb->GetDesiredSize(-1, -1).cy, 98);
  // The row drawn at row 2's place is row 2: its selection colour is where HitTest says.
  lb->SetCurSel(2);
  host.UpdateWindow();
  CRect r2 = lb->GetItemRect(2);
  EXPECT_EQ(lb->HitTest(CPoint(r2.left + 5, r2.top + 5)), 2);
  // The low 24 bits drop alpha. The row's very top-left pixel has the selection colour only
  // because round='0' leaves the corner unclipped.
  EXPECT_EQ(PixelAt(host.GetSurface(), r2.left, r2.top) & 0xFFFFFFu, 0x2F80EDu);  // square corners: no clip
  // Row 2 starts at top + 52, so top + 49 lies in the gap from top + 46 to top + 52. It must show
  // the root's white background, not the selection.
  EXPECT_EQ(PixelAt(host.GetSurface(), r2.left + 5, r2.top - 3) & 0xFFFFFFu, 0xFFFFFFu);  // the room above it
}

// With hotTrack, hovering moves the hover item and makes the tooltip the hovered row's text. A
// press selects nothing; the release selects the row and raises the selection-change event before
// the command event.
TEST_F(ListBoxExTest, HotTrackingSelectsOnReleaseAndShowsTheHoveredText) {
  LayoutHost host(Layout(L"<listboxEx name='lb' pos='10,10' size='200,90' itemHeight='24' hotTrack='1'>"
                         L"<items><item text='one'/><item text='two'/><item text='three'/></items></listboxEx>"));
  SListBoxEx* lb = Make(host);
  ASSERT_NE(lb, nullptr);
  CPoint p = lb->GetItemRect(2).CenterPoint();
  Mouse(host, WM_MOUSEMOVE, p);
  EXPECT_EQ(lb->GetHoverItem(), 2);
  EXPECT_EQ(lb->GetToolTipText(), L"three");
  Mouse(host, WM_MOUSEMOVE, lb->GetItemRect(0).CenterPoint());
  EXPECT_EQ(lb->GetToolTipText(), L"one");
  Mouse(host, WM_MOUSEMOVE, p);
  // Events from the earlier moves are dropped, so only those from the press and the release are
  // checked.
  host.events.clear();
  Mouse(host, WM_LBUTTONDOWN, p);
  EXPECT_EQ(lb->GetCurSel(), -1);  // not on the press
  Mouse(host, WM_LBUTTONUP, p);
  EXPECT_EQ(lb->GetCurSel(), 2);
  std::vector<int> ids;
  for (int id : host.EventIds())
    if (id == EVT_LB_SELCHANGED || id == EVT_CMD) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<int>{EVT_LB_SELCHANGED, EVT_CMD}));
}

// Without hotTrack the press alone selects row 1; the release only completes the click.
TEST_F(ListBoxExTest, WithoutHotTrackingThePressSelects) {
  LayoutHost host(Layout(L"<listboxEx name='lb' pos='10,10' size='200,90' itemHeight='24'>"
                         L"<items><item text='one'/><item text='two'/></items></listboxEx>"));
  SListBoxEx* lb = Make(host);
  ASSERT_NE(lb, nullptr);
  Mouse(host, WM_LBUTTONDOWN, lb->GetItemRect(1).CenterPoint());
  EXPECT_EQ(lb->GetCurSel(), 1);
  Mouse(host, WM_LBUTTONUP, lb->GetItemRect(1).CenterPoint());
}

// InsertItemWithIcon stores its own copy of the icon: a different pointer of the same size, whose
// pixels do not follow later changes to the caller's bitmap. The item data is 7.
TEST_F(ListBoxExTest, OwnIconsAreCopiesReleasedWithTheirItems) {
  auto lb = MakeRef<SListBoxEx>();
  SAutoRefPtr<IBitmap> mine = Square(8, 0xFF112233);
  ASSERT_EQ(lb->InsertItemWithIcon(-1, L"a", mine, 7), 0);
  IBitmap* copy = lb->GetItemIconHandle(0);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, mine.get());
  EXPECT_EQ(copy->Size(), CSize(8, 8));
  // Changing the caller's icon leaves the list's copy as it was.
  mine->LockPixelBits()[0] = 0xFFFFFFFF;
  mine->UnlockPixelBits();
  EXPECT_EQ(copy->GetPixelBits()[0], 0xFF112233u);
  EXPECT_EQ(lb->GetItemData(0), 7);
  // Out of range: nothing changes.
  EXPECT_EQ(lb->InsertItemWithIcon(5, L"b", mine), -1);
  EXPECT_EQ(lb->GetItemIconIndex(9), 0);
  EXPECT_EQ(lb->GetItemIconHandle(-1), nullptr);
  EXPECT_FALSE(lb->DeleteString(3));
  EXPECT_FALSE(lb->SetItemData(3, 1));
  EXPECT_FALSE(lb->SetCurSel(4));
  EXPECT_EQ(lb->GetCount(), 1);
  // Many inserts, deletes and resets: every copy goes exactly once (the sanitisers watch).
  for (int i = 0; i < 1000; ++i) {
    lb->InsertItemWithIcon(0, L"x", mine);
    lb->InsertItemWithIcon(-1, L"y", mine);
    if (i % 3 == 0) lb->DeleteString(0);
    if (i % 10 == 9) lb->DeleteAll();
  }
  EXPECT_EQ(lb->GetCount(), 0);
  // This item is left for the list's own destruction to release along with its icon copy.
  lb->InsertItemWithIcon(-1, L"kept until the list goes", mine);
}

// Shared selection case: the selected entry must keep its selection as other items are inserted
// and deleted.
TEST_F(ListBoxExTest, TheSelectionStaysOnItsEntryWhileOthersComeAndGo) {
  auto lb = MakeRef<SListBoxEx>();
  ExpectSelectionStaysOnItsEntry(lb);
}

// The desired width is 16, plus icon-x 3, text-x 8, the widest text and 2 + 2. The height is
// margins 2 + 2, plus three 20-pixel rows, two 2-pixel intervals and padding top 2 and bottom 3,
// which is 71. For example, a measured text of 60 gives a width of 91.
TEST_F(ListBoxExTest, DesiredSizeFitsTheLongestText) {
  LayoutHost host(Layout(L"<listboxEx name='lb' pos='10,10' size='100,80' itemHeight='20' text-x='8' icon-x='3' "
                         L"iconSkin='_skin.sys.menu.check' padding='1,2,1,3' interval='2'>"
                         L"<items><item text='ab'/><item text='中文字符串'/><item text='abc'/></items></listboxEx>"));
  SListBoxEx* lb = Make(host);
  ASSERT_NE(lb, nullptr);
  SMeasuredWindow m(lb, lb->GetClientRect(), DT_SINGLELINE);
  // The Chinese string is the widest of the three texts; it is measured through the text measurer
  // the fixture installs.
  int text = MeasureWindowText(&m, L"中文字符串").cx;
  EXPECT_GT(text, 0);
  CSize want = lb->GetDesiredSize(-1, -1);
  EXPECT_EQ(want.cx, 16 + 3 + 8 + text + 2 + 2);
  EXPECT_EQ(want.cy, 2 + 2 + 3 * 20 + 2 * 2 + 2 + 3);
}

// At scale 100 the check skin is 16 by 16; after UM_SETSCALE with 200 the list reports scale 200
// and the skin is 32 by 32.
TEST_F(ListBoxExTest, ScaleChangesTakeTheSkinsAtTheNewScale) {
  LayoutHost host(Layout(L"<listboxEx name='lb' pos='10,10' size='100,80' imageType='check' itemHeight='20'/>"));
  SListBoxEx* lb = Make(host);
  ASSERT_NE(lb, nullptr);
  EXPECT_EQ(lb->GetPictureSkin(SListBoxEx::kImageCheck)->GetSkinSize(), CSize(16, 16));
  lb->SSendMessage(UM_SETSCALE, 200);
  EXPECT_EQ(lb->GetScale(), 200);
  EXPECT_EQ(lb->GetPictureSkin(SListBoxEx::kImageCheck)->GetSkinSize(), CSize(32, 32));
}

// An itemHeight of 0.4px comes out as 0. No row can then be hit, and the red item background is
// never drawn, so the centre stays white.
TEST_F(ListBoxExTest, RowsBelowOnePixelDrawNothing) {
  LayoutHost host(Layout(L"<listboxEx name='lb' pos='10,10' size='100,80' itemHeight='0.4px' itemSkin='' "
                         L"colorItemBkgnd='#FF0000'><items><item text='a'/><item text='b'/></items></listboxEx>"));
  SListBoxEx* lb = Make(host);
  ASSERT_NE(lb, nullptr);
  EXPECT_EQ(lb->GetItemHeight(), 0);
  host.UpdateWindow();
  EXPECT_EQ(lb->HitTest(lb->GetClientRect().CenterPoint()), -1);
  CPoint mid = lb->GetClientRect().CenterPoint();
  EXPECT_EQ(PixelAt(host.GetSurface(), mid.x, mid.y) & 0xFFFFFFu, 0xFFFFFFu);  // no red row
}

// Rows in dp: a scale change of the list alone (no layout of the host) gives the scroll range
// of the taller rows at once.
TEST_F(ListBoxExTest, AScaleChangeGivesTheScrollRangeOfTheNewRows) {
  // Builds 12 rows, "row 0" to "row 11".
  std::wstring items = L"<items>";
  for (int i = 0; i < 12; ++i) items += L"<item text='row " + std::to_wstring(i) + L"'/>";
  items += L"</items>";
  // 12 rows of 20dp is 240 pixels, more than the 80-pixel list, so there is a scroll range from
  // the start.
  LayoutHost host(Layout(L"<listboxEx name='lb' pos='10,10' size='200,80' itemHeight='20dp'>" + items + L"</listboxEx>"));
  SListBoxEx* lb = Make(host);
  ASSERT_NE(lb, nullptr);
  const int before = lb->GetScrollMax(true);
  EXPECT_GT(before, 0);
  // 20dp at scale 150 is 30 pixels. The larger scroll maximum must appear without any layout of
  // the host.
  lb->SetScale(150);
  EXPECT_EQ(lb->GetItemHeight(), 30);
  EXPECT_GT(lb->GetScrollMax(true), before);
}

}  // namespace
