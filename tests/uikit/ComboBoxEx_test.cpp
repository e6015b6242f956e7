// "comboboxEx": attributes as the layouts spell them, the list made from <listStyle>, the
// drop-down's rectangle and height, the events of a choice in the open list, filling it as the
// workflows do, the drop-down event that keeps it closed, the program's tooltip in its drop-down,
// and the closed box's painting (golden strip).
#include <algorithm>

#include "tests/uikit/ListExFixture.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// Five items. The second carries data 11 and the third icon 2, which later tests read back; the
// rest take the defaults.
const wchar_t* kFive =
    L"<items><item text='Windows 10 专业版'/><item text='Windows 11' data='11'/><item text='Windows 7' icon='2'/>"
    L"<item text='Windows 8.1'/><item text='Windows XP'/></items>";

class ComboBoxExTest : public ListExTest {
 protected:
  // Every layout in these tests names its box "cb".
  static SComboBoxEx* Cb(SHostWnd& host) { return host.FindChildByName2<SComboBoxEx>(L"cb"); }
  // Opens the list by a press on the box, runs the script while it is open and returns when it
  // has closed; `rect` gets the drop-down's screen rectangle.
  void OpenAndRun(ScriptedHost& host, std::vector<std::function<void()>> script, CRect* rect = nullptr) {
    SComboBoxEx* cb = Cb(host);
    // The first scripted step runs once the list is open. It checks that the box is dropped and,
    // when asked, copies the drop-down's screen rectangle, all before the caller's steps run.
    script.insert(script.begin(), [cb, rect] {
      EXPECT_TRUE(cb->IsDropped());
      if (rect && cb->GetDropDownWnd()) platform::GetWindowRect(cb->GetDropDownWnd()->m_hWnd, rect);
    });
    // The script loop ends as soon as the list has closed.
    host.finished = [cb] { return !cb->IsDropped(); };
    host.Run(script);
    // The press goes to the centre of the box in screen coordinates. Move, down and up are all
    // queued before any pumping.
    POINT s = ToScreen(host, cb->GetWindowRect().CenterPoint());
    platform::InjectMouseInput(WM_MOUSEMOVE, s);
    platform::InjectMouseInput(WM_LBUTTONDOWN, s);
    platform::InjectMouseInput(WM_LBUTTONUP, s);
    PumpMessages();  // the press opens the list; its loop runs the script
    // After the loop returns, the runner is stopped and a last pump settles the close before the
    // checks.
    host.Stop();
    PumpMessages();
    EXPECT_FALSE(host.overran);
    EXPECT_FALSE(cb->IsDropped());
  }
};

TEST_F(ComboBoxExTest, AttributesAsTheLayoutsSpellThem) {
  auto cb = MakeRef<SComboBoxEx>();
  struct Case {
    const wchar_t* name;
    const wchar_t* value;
    HRESULT expected;
  } cases[] = {
      {L"dropDwonWrapContent", L"1", S_OK}, {L"dropDwonOffsetX", L"3", S_OK},   {L"dropDwonOffsetY", L"5", S_OK},
      {L"dropDwonMinWidth", L"120", S_OK},  {L"dropDwonMaxWidth", L"300", S_OK}, {L"x-offset", L"4", S_FALSE},
      {L"y-offset", L"1", S_FALSE},         {L"spacing", L"2", S_FALSE},         {L"cusToolTip", L"FALSE", S_OK},
      {L"dottedMode", L"middle", S_OK},     {L"placeholderText", L"请插入U盘设备", S_OK},
      {L"placeholderColorText", L"#999999", S_FALSE}, {L"placeholderColorText", L"", E_FAIL},
      {L"DROPDWONOFFSETY", L"x", E_INVALIDARG}, {L"dropHeight", L"130", S_FALSE},
  };
  // Each attribute goes to the same box in turn. The upper-case DROPDWONOFFSETY row expects the
  // name to match in any case, so only its value "x" is refused with E_INVALIDARG. An empty
  // placeholderColorText gives E_FAIL.
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.name) + L"=" + c.value));
    EXPECT_EQ(cb->SetAttribute(c.name, c.value, false), c.expected);
  }
  // The box answers to the combobox class name and to its own, in any letter case.
  EXPECT_TRUE(cb->IsClass(L"combobox"));
  EXPECT_TRUE(cb->IsClass(L"COMBOBOXEX"));
}

TEST_F(ComboBoxExTest, TheListComesFromListStyle) {
  // The listStyle element sets the list's item height, hover text colour and other options; kFive
  // supplies the items.
  LayoutHost host(Layout(L"<comboboxex name='cb' pos='10,10' size='200,30' curSel='1'>"
                         L"<listStyle itemHeight='26' text-x='8' dotted='1' colorHoverText='#2F80ED'/>" +
                         std::wstring(kFive) + L"</comboboxex>"));
  Show(host);
  SComboBoxEx* cb = Cb(host);
  ASSERT_NE(cb, nullptr);  // the lower-case tag makes one too
  SListBoxEx* lb = cb->GetListBox();
  ASSERT_NE(lb, nullptr);
  EXPECT_EQ(lb->GetID(), SComboBoxEx::kListId);
  EXPECT_TRUE(lb->IsHotTrack());
  EXPECT_EQ(lb->GetItemHeight(), 26);
  EXPECT_EQ(lb->GetHoverTextColor(), RGBA(0x2F, 0x80, 0xED, 255));
  // While the box is closed, the list has no parent and is hidden.
  EXPECT_EQ(lb->GetParent(), nullptr);
  EXPECT_FALSE(lb->IsVisible());
  // The list's layout holds four position values.
  EXPECT_EQ(lb->GetLayoutParam().pos.size(), 4u);
  EXPECT_EQ(cb->GetCount(), 5);
  EXPECT_EQ(cb->GetCurSel(), 1);
  // data='11' on the second item becomes item data 11.
  EXPECT_EQ(cb->GetItemData(1), 11);
  EXPECT_EQ(lb->GetItemIconIndex(0), 0);  // an item without "icon" has icon 0
  EXPECT_EQ(lb->GetItemIconIndex(2), 2);
  // Without dropDown='0' no edit part is made; the edit-part test further down gets one with that
  // attribute.
  EXPECT_EQ(cb->GetEdit(), nullptr);
}

TEST_F(ComboBoxExTest, ACombBoxWithoutListStyleGetsADefaultList) {
  LayoutHost host(Layout(L"<comboboxEx name='cb' pos='10,10' size='200,30'/>"));
  Show(host);
  SComboBoxEx* cb = Cb(host);
  ASSERT_NE(cb, nullptr);
  ASSERT_NE(cb->GetListBox(), nullptr);
  EXPECT_EQ(cb->GetCount(), 0);
  EXPECT_EQ(cb->GetCurSel(), -1);  // the UI definition's curSel 0 finds no item
  EXPECT_EQ(cb->GetListBox()->GetMarginPixels(), CRect(2, 2, 2, 2));  // the list's own defaults
}

TEST_F(ComboBoxExTest, AWndclassThatIsNoListboxExIsLoggedAndReplaced) {
  LayoutHost host(Layout(L"<comboboxEx name='cb' pos='10,10' size='200,30'><listStyle wndclass='listbox'/></comboboxEx>"));
  Show(host);
  ASSERT_NE(Cb(host)->GetListBox(), nullptr);
  EXPECT_TRUE(Cb(host)->GetListBox()->IsClass(L"listboxEx"));
  // The log names the refused class.
  EXPECT_TRUE(log->Contains("\"listbox\" is no kind of listboxEx"));
}

TEST_F(ComboBoxExTest, FilledAsTheWorkflowsFillIt) {
  LayoutHost host(Layout(std::wstring(L"<comboboxEx name='cb' pos='10,10' size='200,30' curSel='2'>") + kFive +
                         L"</comboboxEx>"));
  Show(host);
  SComboBoxEx* cb = Cb(host);
  ASSERT_NE(cb, nullptr);
  int changing = 0;
  // The comma operator counts the call and returns false, so the subscriber never claims the
  // event.
  cb->SubscribeEvent(EVT_CB_SELCHANGING, Subscriber([&](EventArgs*) { return ++changing, false; }));
  host.events.clear();
  // Resetting clears the items and the selection, moving curSel from 2 to -1.
  cb->ResetContent();
  EXPECT_EQ(cb->GetCurSel(), -1);
  EXPECT_EQ(cb->GetCount(), 0);
  cb->CloseUp();
  // Index -1 appends, so the three items land at 0, 1 and 2.
  for (const wchar_t* t : {L"U盘 A", L"U盘 B", L"U盘 C"}) EXPECT_GE(cb->InsertItem(-1, t, 0, 0), 0);
  EXPECT_TRUE(cb->SetCurSel(0));
  EXPECT_EQ(cb->GetCount(), 3);
  EXPECT_EQ(cb->GetCurSel(), 0);
  EXPECT_EQ(cb->GetLBText(2), L"U盘 C");
  // The reset (2 → -1) and SetCurSel(0) raise the toolkit's event only.
  EXPECT_EQ(host.EventIds(), (std::vector<int>{EVT_CB_SELCHANGE, EVT_CB_SELCHANGE}));
  EXPECT_EQ(changing, 0);
  // Out of range: refused, nothing changes.
  EXPECT_FALSE(cb->SetCurSel(3));
  EXPECT_FALSE(cb->DeleteItem(7));
  EXPECT_FALSE(cb->SetItemData(-1, 4));
  EXPECT_EQ(cb->GetItemData(9), 0);
  EXPECT_EQ(cb->GetCurSel(), 0);
  // Deleting the selected item clears the selection and leaves two items.
  EXPECT_TRUE(cb->DeleteItem(0));
  EXPECT_EQ(cb->GetCurSel(), -1);
  EXPECT_EQ(cb->GetCount(), 2);
}

TEST_F(ComboBoxExTest, FiveRowsOf26WithMarginsOpen134High) {
  ScriptedHost host(Layout(L"<comboboxEx name='cb' pos='10,10' size='200,30'><listStyle itemHeight='26' margin='2'/>" +
                           std::wstring(kFive) + L"</comboboxEx>"));
  Show(host);
  CRect drop;
  OpenAndRun(host, {Press(VK_ESCAPE)}, &drop);
  // Five rows of 26 make 130; the 2-pixel margin above and below adds 4, giving 134.
  EXPECT_EQ(drop.Height(), 134);
}

// One drop-down placement case: the host's y puts the list below or above the box, with the
// expected width and left offset. A width of -1 asks for the list's own desired width.
struct RectCase {
  const char* what;
  const wchar_t* attrs;
  int hostY;     // where the host window stands on the 1920 x 1080 monitor (work area to 1040)
  bool below;
  int width;     // of the drop-down
  int offsetX;   // its left edge from the box's
};

TEST_F(ComboBoxExTest, DropDownRectangleTable) {
  const RectCase cases[] = {
      {"below, shifted down by dropDwonOffsetY", L"", 100, true, 200 + 4, -2},
      {"above, shifted up by dropDwonOffsetY", L"", 960, false, 200 + 4, -2},
      {"minimum width and a horizontal shift", L"dropDwonMinWidth='260' dropDwonOffsetX='7'", 100, true, 260 + 4, 5},
      {"maximum width", L"dropDwonMaxWidth='150'", 100, true, 150 + 4, -2},
      {"wrap content widens to the list", L"dropDwonWrapContent='1'", 100, true, -1, -2},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHost host(Layout(L"<comboboxEx name='cb' pos='10,10' size='200,30' dropDwonOffsetY='5' " +
                                 std::wstring(c.attrs) + L"><listStyle itemHeight='26'/>" +
                                 L"<items><item text='a'/><item text='an item far wider than the box itself, "
                                 L"so that wrapping matters'/></items></comboboxEx>",
                             240, 60));
    Show(host, 100, c.hostY);
    SComboBoxEx* cb = Cb(host);
    CRect drop;
    OpenAndRun(host, {Press(VK_ESCAPE)}, &drop);
    // In client coordinates the box's top-left is (10,10) and its bottom-left is (10,40), from pos
    // 10,10 and height 30.
    POINT boxTop{10, 10}, boxBottom{10, 40};
    platform::ClientToScreen(host.m_hWnd, &boxTop);
    platform::ClientToScreen(host.m_hWnd, &boxBottom);
    // Two rows of 26 plus the list's default 2-pixel margins top and bottom give 56.
    int height = 2 * 26 + 4;
    // The 5-pixel dropDwonOffsetY gap goes below the box when the list opens downward, and above
    // it otherwise.
    if (c.below) EXPECT_EQ(drop.top, boxBottom.y + 5);
    else EXPECT_EQ(drop.bottom, boxTop.y - 5);
    EXPECT_EQ(drop.Height(), height);
    // For the wrap case the expected width is the list's desired width plus the same 4. It must
    // exceed the default 204, because the long item is wider than the box.
    int width = c.width >= 0 ? c.width : cb->GetListBox()->GetDesiredSize(-1, -1).cx + 4;
    if (c.width < 0) {
      EXPECT_GT(width, 204);
    }
    EXPECT_EQ(drop.Width(), width);
    EXPECT_EQ(drop.left, boxTop.x + c.offsetX);
  }
}

TEST_F(ComboBoxExTest, AClickInTheListRaisesBothEventsThenCloses) {
  ScriptedHost host(Layout(L"<comboboxEx name='cb' pos='10,10' size='200,30' curSel='1'><listStyle itemHeight='26'/>" +
                           std::wstring(kFive) + L"</comboboxEx>"));
  Show(host);
  SComboBoxEx* cb = Cb(host);
  std::vector<std::pair<int, int>> changing;
  std::vector<int> order;
  // Each subscriber returns false, so both see their event and the order can be recorded.
  cb->SubscribeEvent(EVT_CB_SELCHANGE, Subscriber([&](EventArgs*) { return order.push_back(EVT_CB_SELCHANGE), false; }));
  cb->SubscribeEvent(EVT_CB_SELCHANGING, Subscriber([&](EventArgs* e) {
                       auto* c = static_cast<EventCBSelChanging*>(e);
                       changing.emplace_back(c->nOldSel, c->nNewSel);
                       order.push_back(EVT_CB_SELCHANGING);
                       EXPECT_TRUE(cb->IsDropped());  // still open: the click closes it afterwards
                       return false;
                     }));
  CRect drop;
  bool hadMgrTip = false;
  OpenAndRun(host,
             {[&] {
                SListBoxEx* lb = cb->GetListBox();
                // The drop-down's tooltip is checked while the drop-down still exists.
                hadMgrTip = dynamic_cast<SMgrTooltip*>(cb->GetDropDownWnd()->GetToolTip()) != nullptr;
                // Row 3's centre is in the list's coordinates. It is converted through the
                // drop-down window to screen points for the injected click.
                CPoint row = lb->GetItemRect(3).CenterPoint();
                POINT s{row.x, row.y};
                platform::ClientToScreen(cb->GetDropDownWnd()->m_hWnd, &s);
                platform::InjectMouseInput(WM_MOUSEMOVE, s);
                platform::InjectMouseInput(WM_LBUTTONDOWN, s);
                platform::InjectMouseInput(WM_LBUTTONUP, s);
              }},
             &drop);
  EXPECT_EQ(cb->GetCurSel(), 3);
  // The recorded order has SELCHANGE first; SELCHANGING reports old selection 1 and new 3.
  EXPECT_EQ(order, (std::vector<int>{EVT_CB_SELCHANGE, EVT_CB_SELCHANGING}));
  EXPECT_EQ(changing, (std::vector<std::pair<int, int>>{{1, 3}}));
  EXPECT_TRUE(hadMgrTip);
  // The list's own events went no further than the box.
  for (int id : host.EventIds()) EXPECT_NE(id, EVT_LB_SELCHANGED);
  // After closing, the list is parentless and hidden again.
  EXPECT_EQ(cb->GetListBox()->GetParent(), nullptr);
  EXPECT_FALSE(cb->GetListBox()->IsVisible());
}

TEST_F(ComboBoxExTest, CusToolTipOffKeepsTheToolkitsDropDown) {
  ScriptedHost host(Layout(L"<comboboxEx name='cb' pos='10,10' size='200,30' cusToolTip='0'>" + std::wstring(kFive) +
                           L"</comboboxEx>"));
  Show(host);
  SComboBoxEx* cb = Cb(host);
  OpenAndRun(host, {Press(VK_ESCAPE)});
  ASSERT_NE(cb->GetDropDownWnd(), nullptr);
  // With cusToolTip='0', the drop-down still there after closing is not an
  // SDropDownWndEx_ComboBox.
  EXPECT_EQ(dynamic_cast<SDropDownWndEx_ComboBox*>(cb->GetDropDownWnd()), nullptr);
}

TEST_F(ComboBoxExTest, ADropDownHandlerThatClearsTheShowFlagKeepsItClosed) {
  LayoutHost host(Layout(std::wstring(L"<comboboxEx name='cb' pos='10,10' size='200,30'>") + kFive + L"</comboboxEx>"));
  Show(host);
  SComboBoxEx* cb = Cb(host);
  int asked = 0;
  cb->SubscribeEvent(EVT_CB_DROPDOWN, Subscriber([&](EventArgs* e) {
                       ++asked;
                       // Clearing bDropdown in the EVT_CB_DROPDOWN handler refuses the opening, so
                       // the press leaves the list closed and parentless.
                       static_cast<EventCBDropdown*>(e)->bDropdown = false;
                       return true;
                     }));
  Mouse(host, WM_LBUTTONDOWN, cb->GetWindowRect().CenterPoint());
  Mouse(host, WM_LBUTTONUP, cb->GetWindowRect().CenterPoint());
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(cb->IsDropped());
  // A direct DropDown call on the same box also reports false.
  EXPECT_FALSE(cb->DropDown());
  EXPECT_EQ(cb->GetListBox()->GetParent(), nullptr);
}

TEST_F(ComboBoxExTest, IconItemsLiveAndDieWithTheBox) {
  auto host = std::make_unique<LayoutHost>(Layout(L"<comboboxEx name='cb' pos='10,10' size='200,30'/>"));
  Show(*host);
  SComboBoxEx* cb = Cb(*host);
  // The test holds its own reference to the bitmap.
  SAutoRefPtr<IBitmap> icon = app->GetRenderFactory()->CreateBitmap();
  ASSERT_TRUE(icon->Init(4, 4));
  // A reset follows every seventh insert (i = 6, 13, ..., 993), so the six inserts 994 to 999
  // remain, matching 1000 % 7 = 6.
  for (int i = 0; i < 1000; ++i) {
    cb->InsertItemWithIcon(-1, L"x", icon, i);
    if (i % 7 == 6) cb->ResetContent();
  }
  EXPECT_EQ(cb->GetCount(), 1000 % 7);
  host->DestroyWindow();
  host.reset();
  // The bitmap still reports its 4-pixel width after the box and host are gone, since the test's
  // reference keeps it.
  EXPECT_EQ(icon->Width(), 4);
}

struct BoxCase {
  const char* what;
  const wchar_t* attrs;
  int sel;
};

TEST_F(ComboBoxExTest, ClosedBoxPaintingGolden) {
  const BoxCase cases[] = {
      {"the selected item's icon frame and text", L"", 1},
      {"the placeholder in its colour", L"placeholderText='请插入U盘设备' placeholderColorText='#E81123'", -1},
      {"a long text elided in the middle", L"dottedMode='middle'", 2},
      {"a long text elided at the end", L"", 2},
      {"without dotted the text is not shortened", L"dotted='0'", 2},
      {"disabled: button frame 3", L"enable='0'", 1},
  };
  // One 204 x 34 cell per case; each case's box is painted into its own cell.
  Strip strip(app->GetRenderFactory(), 204, 34, static_cast<int>(std::size(cases)));
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutHost host(Layout(L"<comboboxEx name='cb' pos='10,10' size='200,30' x-offset='4' " + std::wstring(c.attrs) +
                           L"><listStyle iconSkin='_skin.sys.menu.check'/><items><item text='Windows 10' icon='1'/>"
                           L"<item text='Windows 11 家庭版' icon='0'/>"
                           L"<item text='开头很长很长的系统镜像名称一直到这里结尾'/></items></comboboxEx>"));
    Show(host);
    SComboBoxEx* cb = Cb(host);
    ASSERT_NE(cb, nullptr);
    // In the placeholder case SetCurSel(-1) leaves no item chosen.
    cb->SetCurSel(c.sel);
    strip.Add(host, cb);
  }
  EXPECT_TRUE(MatchesGolden(strip.Target(), "comboboxex_box"));
}

TEST_F(ComboBoxExTest, TextAndIconRectangles) {
  LayoutHost host(Layout(L"<comboboxEx name='cb' pos='10,10' size='200,30' x-offset='4' y-offset='2' spacing='6'>"
                         L"<listStyle iconSkin='_skin.sys.menu.check'/></comboboxEx>"));
  Show(host);
  SComboBoxEx* cb = Cb(host);
  ASSERT_NE(cb, nullptr);
  CRect client = cb->GetClientRect();
  CRect icon = cb->GetIconRect();
  // The 16 x 16 icon is centred in the 30-high box, (30 - 16) / 2 = 7 from the top.
  EXPECT_EQ(icon, CRect(client.left, client.top + 7, client.left + 16, client.top + 23));
  LayoutHost plain(Layout(L"<comboboxEx name='cb' pos='10,10' size='200,30'/>"));
  Show(plain);
  CRect base = Cb(plain)->GetTextRect();  // no icon skin, no offsets: the toolkit's text area
  EXPECT_TRUE(Cb(plain)->GetIconRect().IsRectEmpty());
  CRect text = cb->GetTextRect();
  // The text starts past x-offset 4 and the 16-wide icon, drops by y-offset 2, and ends 6 (the
  // spacing) before the plain box's right edge.
  EXPECT_EQ(text.left, base.left + 4 + 16);
  EXPECT_EQ(text.top, base.top + 2);
  EXPECT_EQ(text.right, base.right - 6);
}

}  // namespace

namespace {

TEST_F(ComboBoxExTest, WithAnEditPartTheTextFollowsTheSelectionAndTypingClearsIt) {
  // dropDown='0' gives the box an edit part; focusable lets that edit take focus.
  LayoutHost host(Layout(std::wstring(L"<comboboxEx name='cb' pos='10,10' size='200,30' dropDown='0' focusable='1'>") +
                         kFive + L"</comboboxEx>"));
  Show(host);
  SComboBoxEx* cb = Cb(host);
  ASSERT_NE(cb, nullptr);
  ASSERT_NE(cb->GetEdit(), nullptr);
  EXPECT_EQ(cb->GetCurSel(), 0);  // the UI definition's curSel
  EXPECT_EQ(cb->GetEdit()->GetText(), L"Windows 10 专业版");
  EXPECT_TRUE(cb->SetCurSel(1));
  EXPECT_EQ(cb->GetEdit()->GetText(), L"Windows 11");
  cb->GetEdit()->SetFocus();
  EXPECT_TRUE(cb->IsFocused());
  host.events.clear();
  // The character is sent to the host window and reaches the focused edit. Typing clears the
  // selection without a SELCHANGE event.
  platform::SendMessageW(host.m_hWnd, WM_CHAR, L'x', 0);
  PumpMessages();
  EXPECT_EQ(cb->GetCurSel(), -1);
  EXPECT_EQ(cb->GetEdit()->GetText(), L"x");
  for (int id : host.EventIds()) EXPECT_NE(id, EVT_CB_SELCHANGE);
}

}  // namespace

namespace {

TEST_F(ComboBoxExTest, ABoxThatOutlivesItsHostStaysUsable) {
  auto host = std::make_unique<LayoutHost>(Layout(std::wstring(L"<comboboxEx name='cb' pos='10,10' size='200,30'>") +
                                                  kFive + L"</comboboxEx>"));
  Show(*host);
  // The ref pointer keeps the box alive after the host is destroyed and freed.
  SAutoRefPtr<SComboBoxEx> cb(Cb(*host));
  ASSERT_TRUE(cb);
  host->DestroyWindow();
  host.reset();
  cb->ResetContent();
  EXPECT_EQ(cb->InsertItem(-1, L"later", 0, 0), 0);
  EXPECT_TRUE(cb->SetCurSel(0));
  // The list has no container once the host is gone.
  EXPECT_EQ(cb->GetListBox()->GetContainer(), nullptr);
  EXPECT_FALSE(cb->DropDown());  // no host, no drop-down
}

}  // namespace

namespace {

TEST_F(ComboBoxExTest, TheDropDownsTooltipGoesWithTheBox) {
  auto host = std::make_unique<ScriptedHost>(Layout(std::wstring(L"<comboboxEx name='cb' pos='10,10' size='200,30'>") +
                                                    kFive + L"</comboboxEx>"));
  Show(*host);
  SComboBoxEx* cb = Cb(*host);
  IMsgFilter* tip = nullptr;
  // The tooltip is captured while the drop-down is open, then Escape closes it.
  OpenAndRun(*host, {[&] { tip = dynamic_cast<SMgrTooltip*>(cb->GetDropDownWnd()->GetToolTip()); }, Press(VK_ESCAPE)});
  ASSERT_NE(tip, nullptr);
  SMessageLoop* loop = app->GetMsgLoop();
  ASSERT_NE(loop, nullptr);
  cb->DestroyWindow();  // the box goes while its host stays: its drop-down window goes with it
  PumpMessages();
  // Removing the filter a second time fails, showing it had already left the loop's filter list.
  EXPECT_FALSE(loop->RemoveMessageFilter(tip));  // the tooltip left the loop's filters
  host->DestroyWindow();
}

// The list kept while the box is closed takes the box's scale when the box's scale changes.
TEST_F(ComboBoxExTest, TheClosedListFollowsTheBoxsScale) {
  LayoutHost host(Layout(std::wstring(L"<comboboxEx name='cb' pos='10,10' size='200,30'>") + kFive + L"</comboboxEx>"));
  Show(host);
  SComboBoxEx* cb = Cb(host);
  ASSERT_NE(cb, nullptr);
  ASSERT_NE(cb->GetListBox(), nullptr);
  // Setting scale 150 on the host should reach both the box and its detached list.
  host.SetScale(150);
  EXPECT_EQ(cb->GetScale(), 150);
  EXPECT_EQ(cb->GetListBox()->GetScale(), 150);
}

}  // namespace
