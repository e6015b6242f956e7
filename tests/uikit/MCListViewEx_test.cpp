// "mclistviewex": creation from XML (locators, header, holder, UI-definition defaults), binding
// an adapter, panels only for the rows in sight and recycled per view type, the holder row,
// column layout, scroll ranges, keyboard, the current row with its events and veto, sorting by
// a header click, column operations and the observer's life.
#include "tests/uikit/McListFixture.h"
#include "tests/uikit/McListTestAdapter.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

struct ListXml {
  int height = 250;
  std::wstring attrs = L"dividerSize='0'";
  std::wstring tmpl = L"itemHeight='30'";
  bool holder = false;
  std::wstring header = L"header2";
};

std::wstring ListLayout(const ListXml& x) {
  std::wstring s = L"<SOUI width='340' height='300'><root colorBkgnd='#FFFFFF'>"
                   L"<mclistviewex name='lv' pos='10,10' size='300," + std::to_wstring(x.height) +
                   L"' headerHeight='30' sbWidth='10' " + x.attrs + L">";
  if (!x.header.empty())
    s += L"<" + x.header + L" name='hd'><items><item width='100'>名称</item><item width='100'>大小</item>"
         L"<item width='80'>类型</item></items></" + x.header + L">";
  s += L"<template " + x.tmpl + L" colorNormal='#FFFFFF' colorSelected='#CCE0FF'>"
       L"<text name='c0'/><text name='c1'/><text name='c2'/></template>";
  if (x.holder) s += L"<template_holder colorNormal='#FFEEDD'><text name='h' pos='0,0,-0,-0'/></template_holder>";
  s += L"</mclistviewex></root></SOUI>";
  return s;
}

class McListViewTest : public McListTest {
 protected:
  SMCListViewEx* Make(const ListXml& x = {}) {
    host = std::make_unique<LayoutHost>(ListLayout(x));
    Show(*host);
    return host->FindChildByName2<SMCListViewEx>(L"lv");
  }
  TestMcAdapter* Attach(SMCListViewEx* lv, int n) {
    auto* a = new TestMcAdapter(n);
    EXPECT_TRUE(lv->SetAdapter(a));
    a->Release();
    host->UpdateWindow();
    return a;
  }
  void TearDown() override {
    if (host && host->IsWindow()) host->DestroyWindow();
    host.reset();
    McListTest::TearDown();
  }
  std::unique_ptr<LayoutHost> host;
};

TEST_F(McListViewTest, CreationFromXml) {
  // The program's UI definition gives every list dividerSize 1, focusable 1, scrollSpeed 100.
  ListXml plain;
  plain.attrs = L"hotTrack='1'";
  SMCListViewEx* lv = Make(plain);
  ASSERT_NE(lv, nullptr);
  EXPECT_TRUE(lv->IsFocusable());
  ASSERT_NE(lv->GetItemLocator(), nullptr);
  EXPECT_TRUE(lv->GetItemLocator()->IsFixHeight());
  EXPECT_EQ(lv->GetItemLocator()->GetDividerSize(), 1);
  EXPECT_NE(sobj_cast<SHeaderCtrlEx>(lv->GetHeader()), nullptr);
  EXPECT_EQ(lv->GetHeader()->GetWindowRect(), CRect(10, 10, 310, 40));
  EXPECT_EQ(lv->GetColumnCount(), 3);
  EXPECT_EQ(lv->GetHolderPanel(), nullptr);
  EXPECT_EQ(lv->GetHolderRow(), -1);
  // Attributes: empty colours are refused, the stored ones stay; integers in hex too.
  EXPECT_EQ(lv->SetAttribute(L"colorSwapLine", L""), E_INVALIDARG);
  EXPECT_EQ(lv->SetAttribute(L"COLORDROPBK", L" "), E_INVALIDARG);
  EXPECT_EQ(lv->SetAttribute(L"colorSwapLine", L"#00FF00"), S_FALSE);
  EXPECT_EQ(lv->SetAttribute(L"canSwapItem", L"0x0"), S_FALSE);
  EXPECT_EQ(lv->SetAttribute(L"dropBkAlpha", L"abc"), E_INVALIDARG);
  EXPECT_EQ(lv->SetAttribute(L"droplineheight", L"3"), S_OK);
  EXPECT_EQ(lv->SetAttribute(L"hotTrack", L"1"), S_FALSE);

  // itemHeight 0 or missing: the flexible locator with defHeight, 30dp by default.
  ListXml flex;
  flex.tmpl = L"itemHeight='0'";
  flex.header = L"header";
  lv = Make(flex);
  ASSERT_NE(lv->GetItemLocator(), nullptr);
  EXPECT_FALSE(lv->GetItemLocator()->IsFixHeight());
  EXPECT_EQ(lv->GetItemLocator()->GetItemHeight(0), 30);
  EXPECT_NE(lv->GetHeader(), nullptr);  // a plain "header" does too

  // Without a header child there is no list to fill.
  ListXml bare;
  bare.header.clear();
  lv = Make(bare);
  ASSERT_NE(lv, nullptr);
  EXPECT_EQ(lv->GetHeader(), nullptr);
  EXPECT_EQ(lv->GetColumnCount(), 0);
  EXPECT_TRUE(log->Contains("no header child"));
}

TEST_F(McListViewTest, AdapterWithoutTemplateIsRefused) {
  host = std::make_unique<LayoutHost>(
      L"<SOUI width='200' height='200'><root><mclistviewex name='lv' pos='0,0' size='200,200' headerHeight='30'>"
      L"<header/></mclistviewex></root></SOUI>");
  Show(*host);
  auto* lv = host->FindChildByName2<SMCListViewEx>(L"lv");
  auto* a = new TestMcAdapter(5);
  EXPECT_FALSE(lv->SetAdapter(a));
  EXPECT_EQ(a->inits, 0);
  a->Release();
}

TEST_F(McListViewTest, TenThousandRowsMakeOnlyTheVisiblePanelsAndReuseThem) {
  SMCListViewEx* lv = Make();
  TestMcAdapter* a = Attach(lv, 10000);
  EXPECT_EQ(a->inits, 1);
  EXPECT_EQ(a->observers.size(), 1u);
  // List rect 40..250 (a 10-pixel horizontal bar? no: 280 columns fit 290), 210 high: 7 rows.
  EXPECT_EQ(lv->GetListRect(), CRect(10, 40, 300, 260));
  EXPECT_EQ(lv->GetVisibleCount(), 8);  // rows 0..7: row 7 starts at 210 < 220
  EXPECT_EQ(a->made, 8);
  EXPECT_EQ(lv->GetScrollTotal(true), 300000);
  EXPECT_EQ(lv->GetScrollLine(), 30);
  for (int step = 1; step <= 200; ++step) lv->SetScrollPos(true, step * 45);
  EXPECT_EQ(lv->GetFirstVisible(), 300);
  // At most 9 rows are in sight (both ends partly); a step of 1.5 rows brings up to 2 rows in
  // before the panels that left are parked.
  EXPECT_LE(lv->GetPanelsMade(), 11);
  EXPECT_EQ(a->made, lv->GetPanelsMade());
  SItemPanel* p = lv->GetItemPanel(302);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->FindChildByName(L"c0")->GetWindowText(), L"行302");
  EXPECT_EQ(p->GetWindowRect(), CRect(10, 40 + 302 * 30 - 9000, 290, 40 + 303 * 30 - 9000));
  EXPECT_EQ(lv->GetItemPanel(299), nullptr);
  // A row that stays in sight keeps its panel.
  SItemPanel* before = lv->GetItemPanel(303);
  lv->SetScrollPos(true, 9000 + 30);
  EXPECT_EQ(lv->GetItemPanel(303), before);
}

TEST_F(McListViewTest, PanelsAreRecycledPerViewType) {
  SMCListViewEx* lv = Make();
  auto* a = new TestMcAdapter(1000);
  a->types = 2;
  a->typeOf = [](int i) { return i % 3 == 0 ? 1 : 0; };
  ASSERT_TRUE(lv->SetAdapter(a));
  a->Release();
  for (int step = 1; step <= 100; ++step) {
    lv->SetScrollPos(true, step * 37);
    for (int i = lv->GetFirstVisible(); i < lv->GetFirstVisible() + lv->GetVisibleCount(); ++i)
      ASSERT_EQ(lv->GetItemPanel(i)->GetViewType(), a->typeOf(i)) << "row " << i;
  }
  EXPECT_LE(lv->GetPanelsMade(), 14);
  EXPECT_GT(lv->GetRecycledCount(0) + lv->GetRecycledCount(1), 0);

  // A type outside 0 .. count - 1 is logged and taken as 0.
  a->typeOf = [](int i) { return i == 1 ? 7 : 0; };
  lv->OnDataSetChanged();
  lv->SetScrollPos(true, 0);
  EXPECT_TRUE(log->Contains("view type out of range"));
  EXPECT_EQ(lv->GetItemPanel(1)->GetViewType(), 0);
}

TEST_F(McListViewTest, ColumnsFollowTheHeader) {
  SMCListViewEx* lv = Make();
  Attach(lv, 3);
  SItemPanel* p = lv->GetItemPanel(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->FindChildByName(L"c0")->GetWindowRect(), CRect(10, 70, 110, 100));
  EXPECT_EQ(p->FindChildByName(L"c1")->GetWindowRect(), CRect(110, 70, 210, 100));
  EXPECT_EQ(p->FindChildByName(L"c2")->GetWindowRect(), CRect(210, 70, 290, 100));
  // A new first column moves the others right; deleting it brings them back.
  EXPECT_EQ(lv->InsertColumn(0, L"新", 40, 0), 0);
  EXPECT_EQ(lv->GetColumnCount(), 4);
  EXPECT_EQ(sobj_cast<SHeaderCtrlEx>(lv->GetHeader())->GetWeights().size(), 0u);  // no matchParent
  lv->RefreshVisibleItems();
  p = lv->GetItemPanel(1);
  EXPECT_EQ(p->FindChildByName(L"c1")->GetWindowRect(), CRect(50, 70, 150, 100));  // order 1 is now "名称"
  lv->DeleteColumn(0);
  lv->DeleteColumn(9);  // out of range: nothing
  EXPECT_EQ(lv->GetColumnCount(), 3);
  EXPECT_FALSE(lv->SetColumnVisible(3, false));
  EXPECT_FALSE(lv->SetColumnVisible(1, false));  // hidden: returns the visibility set
  EXPECT_FALSE(lv->GetHeader()->GetItem(1)->visible);
  EXPECT_TRUE(lv->SetColumnVisible(1, true));
}

TEST_F(McListViewTest, HolderRowTable) {
  struct Case {
    int listHeight;  // of the list rect (below the header)
    int rows;
    int scroll;
    int expected;
  };
  const Case cases[] = {
      {100, 10, 0, 3},   // rows 0..3 in sight: the holder takes the last, row 3
      {100, 3, 0, 3},    // all rows fit: after the last row
      {90, 10, 0, 2},    // exactly three rows fit: the third
      {100, 10, 60, 5},  // scrolled by two rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.listHeight << " px, " << c.rows << " rows, scroll " << c.scroll);
    ListXml x;
    x.height = c.listHeight + 30;
    x.holder = true;
    x.attrs = L"dividerSize='0' hscrollshow='0'";
    SMCListViewEx* lv = Make(x);
    ASSERT_NE(lv->GetHolderPanel(), nullptr);
    EXPECT_EQ(lv->GetHolderRow(), 0);  // no adapter yet
    Attach(lv, c.rows);
    lv->SetScrollPos(true, c.scroll);
    EXPECT_EQ(lv->GetHolderRow(), c.expected);
    // The holder sits in its row's place; that row moves one row down.
    EXPECT_EQ(lv->GetHolderPanel()->GetWindowRect().top, 40 + 30 * c.expected - lv->GetScrollPos(true));
    if (SItemPanel* p = lv->GetItemPanel(c.expected)) {
      EXPECT_EQ(p->GetWindowRect().top, 40 + 30 * (c.expected + 1) - lv->GetScrollPos(true));
    }
  }
}

TEST_F(McListViewTest, HolderWithRowsOfNoHeightGoesLast) {
  ListXml x;
  x.holder = true;
  x.tmpl = L"defHeight='0'";
  SMCListViewEx* lv = Make(x);
  auto* a = new TestMcAdapter(4);
  a->heightOf = [](int) { return 0; };
  ASSERT_TRUE(lv->SetAdapter(a));
  a->Release();
  host->UpdateWindow();
  EXPECT_EQ(lv->GetHolderRow(), 4);
}

TEST_F(McListViewTest, ScrollBarsPerAxis) {
  struct Case {
    const wchar_t* attrs;
    int rows;
    bool vertical, horizontal;
  };
  const Case cases[] = {
      {L"dividerSize='0'", 100, true, false},
      {L"dividerSize='0' vscrollshow='0'", 100, false, false},
      {L"dividerSize='0'", 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows");
    ListXml x;
    x.attrs = c.attrs;
    SMCListViewEx* lv = Make(x);
    Attach(lv, c.rows);
    EXPECT_EQ(lv->HasScrollBar(true), c.vertical);
    EXPECT_EQ(lv->HasScrollBar(false), c.horizontal);
  }
  // Wide columns: a horizontal bar unless hscrollshow is off.
  for (bool show : {true, false}) {
    ListXml x;
    x.attrs = show ? L"dividerSize='0'" : L"dividerSize='0' hscrollshow='false'";
    SMCListViewEx* lv = Make(x);
    lv->InsertColumn(-1, L"宽", 400, 0);
    Attach(lv, 100);
    EXPECT_EQ(lv->HasScrollBar(false), show);
    EXPECT_TRUE(lv->HasScrollBar(true));
    if (show) {
      lv->SetScrollPos(false, 50);
      EXPECT_EQ(lv->GetHeader()->GetWindowRect().left, 10 - 50);
      EXPECT_EQ(lv->GetItemPanel(0)->GetWindowRect().left, 10 - 50);
    }
  }
}

TEST_F(McListViewTest, CurrentRowEventsAndVeto) {
  SMCListViewEx* lv = Make();
  TestMcAdapter* a = Attach(lv, 20);
  bool veto = false;
  std::vector<std::pair<int, int>> changing, changed;
  lv->SubscribeEvent(EVT_LV_SELCHANGING, Subscriber([&](EventArgs* e) {
    auto* ev = static_cast<EventLVSelChanging*>(e);
    changing.push_back({ev->iOldSel, ev->iNewSel});
    ev->bCancel = veto;
    return true;
  }));
  lv->SubscribeEvent(EVT_LV_SELCHANGED, Subscriber([&](EventArgs* e) {
    auto* ev = static_cast<EventLVSelChanged*>(e);
    changed.push_back({ev->iOldSel, ev->iNewSel});
    return true;
  }));
  lv->SetSelectedIndex(2, true);
  EXPECT_EQ(lv->GetSelectedIndex(), 2);
  EXPECT_EQ(a->current, 2);
  EXPECT_TRUE(lv->GetItemPanel(2)->IsChecked());
  veto = true;
  lv->SetSelectedIndex(5, true);
  EXPECT_EQ(lv->GetSelectedIndex(), 2);
  EXPECT_EQ(a->current, 2);
  EXPECT_FALSE(lv->GetItemPanel(5)->IsChecked());
  veto = false;
  lv->SetSelectedIndex(2, true);  // same row: only the changing event
  lv->SetSelectedIndex(20, true);  // past the end: refused
  lv->SetSelectedIndex(-7, false);
  EXPECT_EQ(lv->GetSelectedIndex(), -1);
  EXPECT_EQ(a->current, -1);
  EXPECT_FALSE(lv->GetItemPanel(2)->IsChecked());
  EXPECT_EQ(changing, (std::vector<std::pair<int, int>>{{-1, 2}, {2, 5}, {2, 2}}));
  EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{-1, 2}}));

  // A data-set change that leaves the current row past the end resets it, without events.
  lv->SetSelectedIndex(15, false);
  a->rows.resize(10);
  a->NotifyChanged();
  EXPECT_EQ(lv->GetSelectedIndex(), -1);
  EXPECT_EQ(changing.size(), 3u);
  // An item-changed notice refreshes the whole list like a data-set change.
  a->rows[0] = 77;
  a->keptObserver->onItemChanged(0);
  EXPECT_EQ(lv->GetItemPanel(0)->FindChildByName(L"c0")->GetWindowText(), L"行77");
}

class OwnerHost : public LayoutHost {
 public:
  OwnerHost() : LayoutHost(L"<SOUI width='50' height='50'><root/></SOUI>") {}
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId) override {
    if (msg == WM_KEYDOWN) keys.push_back(static_cast<int>(wParam));
    return LayoutHost::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
  }
  std::vector<int> keys;
};

TEST_F(McListViewTest, KeyboardTable) {
  OwnerHost owner;
  ASSERT_NE(owner.Create(nullptr, 0, 0), nullptr);
  host = std::make_unique<LayoutHost>(ListLayout({}));
  ASSERT_NE(host->Create(owner.m_hWnd, 100, 100), nullptr);
  host->ShowWindow(SW_SHOWNORMAL);
  platform::SetForegroundWindow(host->m_hWnd);
  PumpMessages();
  host->UpdateWindow();
  auto* lv = host->FindChildByName2<SMCListViewEx>(L"lv");
  TestMcAdapter* a = Attach(lv, 30);
  lv->SetFocus();
  struct Case {
    const char* what;
    int start;
    int vk;
    int expected;
    bool toOwner;
  };
  const Case cases[] = {
      {"down without a current row selects row 0", -1, VK_DOWN, 0, false},
      {"down", 4, VK_DOWN, 5, false},
      {"down on the last row does nothing", 29, VK_DOWN, 29, false},
      {"up on row 0 does nothing", 0, VK_UP, 0, false},
      {"up without a current row does nothing", -1, VK_UP, -1, false},
      {"end: the last row", 3, VK_END, 29, false},
      {"home: the first row", 20, VK_HOME, 0, false},
      {"return goes to the owner", 6, VK_RETURN, 6, true},
      {"escape goes to the owner", 6, VK_ESCAPE, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lv->SetSelectedIndex(c.start, false);
    owner.keys.clear();
    Key(c.vk);
    EXPECT_EQ(lv->GetSelectedIndex(), c.expected);
    EXPECT_EQ(a->current, c.expected);
    EXPECT_EQ(owner.keys, c.toOwner ? std::vector<int>{c.vk} : std::vector<int>{});
    if (c.expected >= 0 && c.expected != c.start) {
      EXPECT_NE(lv->GetItemPanel(c.expected), nullptr);  // kept in sight
    }
  }
  host->DestroyWindow();
  host.reset();
  owner.DestroyWindow();
}

TEST_F(McListViewTest, HeaderClickSorts) {
  SMCListViewEx* lv = Make();
  TestMcAdapter* a = Attach(lv, 5);
  Click(*host, CPoint(60, 25));  // first column's title
  EXPECT_EQ(a->sorts, std::vector<int>{0});
  EXPECT_EQ(lv->GetHeader()->GetItem(0)->sortFlag, 1);
  EXPECT_EQ(lv->GetItemPanel(0)->FindChildByName(L"c0")->GetWindowText(), L"行0");
  Click(*host, CPoint(60, 25));
  EXPECT_EQ(lv->GetHeader()->GetItem(0)->sortFlag, 2);
  EXPECT_EQ(lv->GetItemPanel(0)->FindChildByName(L"c0")->GetWindowText(), L"行4");
  Click(*host, CPoint(150, 25));
  EXPECT_EQ(a->sorts, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(lv->GetHeader()->GetItem(0)->sortFlag, 0);
  EXPECT_EQ(lv->GetHeader()->GetItem(1)->sortFlag, 1);
}

TEST_F(McListViewTest, TheObserverOutlivesTheListHarmlessly) {
  SMCListViewEx* lv = Make();
  SAutoRefPtr<TestMcAdapter> a(Attach(lv, 5));
  ASSERT_NE(a->keptObserver, nullptr);
  // Replacing the adapter unregisters from the old one.
  auto* b = new TestMcAdapter(3);
  ASSERT_TRUE(lv->SetAdapter(b));
  b->Release();
  EXPECT_TRUE(a->observers.empty());
  EXPECT_EQ(lv->GetVisibleCount(), 3);
  ASSERT_TRUE(lv->SetAdapter(a));
  host->DestroyWindow();
  host.reset();
  EXPECT_TRUE(a->observers.empty());
  // A late notice reaches an observer whose list is gone: nothing happens.
  a->keptObserver->onChanged();
  a->keptObserver->onInvalidated();
  a->keptObserver->onItemChanged(1);
}

}  // namespace

namespace {

TEST_F(McListViewTest, FlexibleRowsMeasureThemselves) {
  ListXml x;
  x.tmpl = L"defHeight='20'";
  SMCListViewEx* lv = Make(x);
  auto* a = new TestMcAdapter(100);
  a->heightOf = [](int i) { return i % 2 ? 40 : 25; };
  ASSERT_TRUE(lv->SetAdapter(a));
  a->Release();
  host->UpdateWindow();
  // Rows 0..6 measured (25 + 40 + 25 + 40 + 25 + 40 + 25 = 220 fills the 220-pixel list).
  EXPECT_EQ(lv->GetVisibleCount(), 7);
  EXPECT_EQ(lv->GetItemPanel(3)->GetWindowRect(), CRect(10, 40 + 90, 290, 40 + 130));  // 25 + 40 + 25 above
  EXPECT_EQ(lv->GetItemLocator()->GetItemHeight(6), 25);
  EXPECT_EQ(lv->GetItemLocator()->GetItemHeight(7), 20);  // not measured yet: the default
  EXPECT_EQ(lv->GetScrollTotal(true), 220 + 93 * 20);
}

TEST_F(McListViewTest, ScrollingRowsIntoView) {
  SMCListViewEx* lv = Make();
  Attach(lv, 100);  // 220-pixel list, rows of 30, range 0 .. 3000 - 220
  struct Case {
    const char* what;
    int start;
    int index;
    int expected;
  };
  const Case cases[] = {
      {"a row above scrolls to its top", 600, 10, 300},
      {"a row below ends at the bottom", 0, 20, 21 * 30 - 220},
      {"the last row scrolls to the end", 0, 99, 3000 - 220},
      {"a row in the middle does not move", 300, 13, 300},
      {"out of range does nothing", 300, 100, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lv->SetScrollPos(true, c.start);
    lv->EnsureItemVisible(c.index);
    EXPECT_EQ(lv->GetScrollPos(true), c.expected);
  }
  lv->SetScrollPos(true, 0);
  EXPECT_TRUE(lv->ScrollItemIntoView(50, true, true));
  EXPECT_EQ(lv->GetScrollPos(true), 1500);
  EXPECT_TRUE(lv->ScrollItemIntoView(60, true, false));
  EXPECT_EQ(lv->GetScrollPos(true), 1800 - (220 - 30));  // row 60 ends at the bottom edge
  EXPECT_FALSE(lv->ScrollItemIntoView(-1, true, true));
}

TEST_F(McListViewTest, AnInvalidatedDataSetIsRebuiltAtThePaint) {
  SMCListViewEx* lv = Make();
  TestMcAdapter* a = Attach(lv, 5);
  int views = a->getViews;
  a->rows[0] = 42;
  a->keptObserver->onInvalidated();
  EXPECT_EQ(a->getViews, views);  // nothing yet
  host->UpdateWindow();
  EXPECT_GT(a->getViews, views);
  EXPECT_EQ(lv->GetItemPanel(0)->FindChildByName(L"c0")->GetWindowText(), L"行42");
}

}  // namespace

namespace {

TEST_F(McListViewTest, ResizingAHeaderColumnMovesTheRowsColumns) {
  SMCListViewEx* lv = Make();
  Attach(lv, 3);
  Drag(*host, CPoint(110, 25), CPoint(140, 25));  // the divider after the first column
  EXPECT_EQ(lv->GetHeader()->GetItemWidth(0), 130);
  SItemPanel* p = lv->GetItemPanel(2);
  EXPECT_EQ(p->GetWindowRect(), CRect(10, 100, 320, 130));
  EXPECT_EQ(p->FindChildByName(L"c1")->GetWindowRect(), CRect(140, 100, 240, 130));
  EXPECT_EQ(p->FindChildByName(L"c2")->GetWindowRect(), CRect(240, 100, 320, 130));
  EXPECT_TRUE(lv->HasScrollBar(false));  // 310 columns no longer fit
}

}  // namespace
