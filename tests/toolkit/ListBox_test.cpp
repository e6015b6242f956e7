// The list box: items from XML and code, selection by click, double click, keys and wheel with
// the events they raise, refused selection indexes, and golden pictures of its states.
#include "tests/toolkit/ItemControlsFixture.h"
#include "tests/toolkit/ListSelectionCases.h"
#include "toolkit/controls/SListBox.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// The window holds one list box of 200 x 120 at 10,10 with 20-pixel rows and a one-pixel margin,
// so its rows start 11 pixels down in the host. The three XML items set their text either as an
// attribute or as element text. The third item gives no icon, which is why GetIcon(2) reads -1
// below.
const wchar_t* kLayout =
    L"<SOUI width='220' height='140'>"
    L" <root colorBkgnd='#FFFFFF'>"
    L"  <listbox name='lb' pos='10,10' size='200,120' itemHeight='20' hotTrack='1' colorItemBkgnd2='#F4F4F4'"
    L"           colorItemHotBkgnd='#E0ECFF' iconSkin='_skin.sys.icons' text-x='4' ncskin='_skin.sys.border' margin='1'>"
    L"   <items>"
    L"    <item text='苹果 apple' icon='0' data='100'/>"
    L"    <item icon='1' data='101'>香蕉 banana</item>"
    L"    <item text='cherry' data='102'/>"
    L"   </items>"
    L"  </listbox>"
    L" </root>"
    L"</SOUI>";

class ListBoxTest : public ItemControlsTest {
 protected:
  SListBox* Lb(LayoutHost& host) { return host.FindChildByName2<SListBox>(L"lb"); }
  // Fills the list to n items: the XML's three and numbered ones.
  void Fill(SListBox* lb, int n) {
    // Counting starts at the current count, so on the XML's three items this adds "item 3" onward,
    // each with its own index as data and icon -1. An n at or below GetCount() adds nothing.
    for (int i = lb->GetCount(); i < n; ++i) lb->AddString(L"item " + std::to_wstring(i), -1, i);
  }
};

TEST_F(ListBoxTest, ItemsFromXmlKeepTextIconAndData) {
  LayoutHost host(kLayout);
  Show(host);
  SListBox* lb = Lb(host);
  ASSERT_NE(lb, nullptr);
  ASSERT_EQ(lb->GetCount(), 3);
  EXPECT_EQ(lb->GetText(0), L"苹果 apple");
  EXPECT_EQ(lb->GetText(1), L"香蕉 banana");
  EXPECT_EQ(lb->GetIcon(1), 1);
  EXPECT_EQ(lb->GetIcon(2), -1);
  EXPECT_EQ(lb->GetItemData(2), 102);
  EXPECT_EQ(lb->GetCurSel(), -1);
  // Items are not windows.
  EXPECT_EQ(lb->GetChildrenCount(), 0u);
  // InsertString returns the index it used, and the entry that was second moves down to index 2.
  EXPECT_EQ(lb->InsertString(1, L"inserted"), 1);
  EXPECT_EQ(lb->GetText(2), L"香蕉 banana");
  // With four entries, index 9 is past the end, so it is refused with -1 and not appended.
  EXPECT_EQ(lb->InsertString(9, L"beyond"), -1);
  EXPECT_TRUE(lb->DeleteString(1));
  // After the delete the count is back to 3, so index 3 is past the end and DeleteString fails.
  EXPECT_FALSE(lb->DeleteString(3));
  EXPECT_EQ(lb->GetCount(), 3);
}

TEST_F(ListBoxTest, TheSelectionStaysOnItsEntryWhileOthersComeAndGo) {
  LayoutHost host(kLayout);
  Show(host);
  // This runs the shared table from ListSelectionCases.h, which changes the list only from code.
  ExpectSelectionStaysOnItsEntry(Lb(host));
  EXPECT_TRUE(host.events.empty());  // changes from code raise no event
}

TEST_F(ListBoxTest, SelectionIndexesOutOfRangeAreRefusedAndLogged) {
  LayoutHost host(kLayout);
  Show(host);
  SListBox* lb = Lb(host);
  ASSERT_TRUE(lb->SetCurSel(2));
  // Negatives other than -1, and indexes at or past the count of 3, are refused, and the selection
  // stays at 2 each time.
  for (int bad : {-2, 3, 1000, -1000}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(lb->SetCurSel(bad));
    EXPECT_EQ(lb->GetCurSel(), 2);
  }
  EXPECT_TRUE(log->Contains("SListBox::SetCurSel,index refused,-2,count 3"));
  EXPECT_TRUE(log->Contains("SListBox::SetCurSel,index refused,3,count 3"));
  // -1 is the one negative that is accepted, and it clears the selection.
  EXPECT_TRUE(lb->SetCurSel(-1));
  EXPECT_EQ(lb->GetCurSel(), -1);
  // From code: no event.
  EXPECT_TRUE(host.events.empty());
  // The curSel attribute keeps the same range rule and answers E_INVALIDARG for -2.
  EXPECT_EQ(lb->SetAttribute(L"curSel", L"-2"), E_INVALIDARG);
}

// Each row gives a starting selection and vertical scroll position, one injected input, and the
// selection, scroll position and list-box events expected afterwards.
struct ListInput {
  const char* what;
  int startSel;
  int startTop;  // scroll position in pixels
  // vkOrNotches holds a virtual key for kKey and a notch count for kWheel, where -1 scrolls down.
  // Clicks do not use it.
  enum { kClick, kDouble, kKey, kWheel } kind;
  CPoint at;
  int vkOrNotches;
  int expectedSel;
  int expectedPos;
  std::vector<int> expectedEvents;
};

// Twenty rows make 400 pixels of content in a 118-pixel client. End therefore scrolls to 282. A
// click at y 125 hits row 5 (125 - 11 = 114, inside 100..120), and the list scrolls 120 - 118 = 2
// pixels to show that row whole. Page Down from row 0 also lands on row 5. One wheel notch scrolls
// three 20-pixel lines, 60 pixels, and leaves the selection alone.
TEST_F(ListBoxTest, InjectedInputTable) {
  // 20 items of 20 pixels in a client of 198 x 118 with a 12-pixel bar: 5.9 rows in sight.
  const ListInput cases[] = {
      {"click selects the row under it", -1, 0, ListInput::kClick, {50, 52}, 0, 2, 0, {EVT_LB_SELCHANGED}},
      {"click on the selected row raises nothing", 2, 0, ListInput::kClick, {50, 52}, 0, 2, 0, {}},
      {"click on the partly hidden row selects it and brings it fully into view", -1, 0, ListInput::kClick, {50, 125}, 0, 5,
       2, {EVT_LB_SELCHANGED}},
      {"double click selects and reports the row", -1, 0, ListInput::kDouble, {50, 32}, 0, 1, 0,
       {EVT_LB_SELCHANGED, EVT_LB_DBCLICK}},
      {"down moves one row", 0, 0, ListInput::kKey, {}, VK_DOWN, 1, 0, {EVT_LB_SELCHANGED}},
      {"up at the top stays", 0, 0, ListInput::kKey, {}, VK_UP, 0, 0, {}},
      {"end selects the last row and scrolls to it", 0, 0, ListInput::kKey, {}, VK_END, 19, 400 - 118, {EVT_LB_SELCHANGED}},
      {"home goes back to the first row", 19, 282, ListInput::kKey, {}, VK_HOME, 0, 0, {EVT_LB_SELCHANGED}},
      {"page down moves a page of rows", 0, 0, ListInput::kKey, {}, VK_NEXT, 5, 2, {EVT_LB_SELCHANGED}},
      {"wheel scrolls three lines", 4, 0, ListInput::kWheel, {50, 50}, -1, 4, 60, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutHost host(kLayout);
    Show(host);
    SListBox* lb = Lb(host);
    Fill(lb, 20);
    // The start state is set from code before the events are cleared, so none of its effects are
    // compared.
    lb->SetCurSel(c.startSel);
    lb->SetScrollPos(true, c.startTop);
    // Focus is set so that the key cases reach the list.
    lb->SetFocus();
    host.UpdateWindow();
    // Only events raised by the injected input are compared.
    host.events.clear();
    switch (c.kind) {
      case ListInput::kClick: Click(host, c.at); break;
      case ListInput::kDouble: DoubleClick(host, c.at); break;
      case ListInput::kKey: Key(c.vkOrNotches); break;
      case ListInput::kWheel: Wheel(host, c.at, c.vkOrNotches); break;
    }
    EXPECT_EQ(lb->GetCurSel(), c.expectedSel);
    EXPECT_EQ(lb->GetScrollPos(true), c.expectedPos);
    std::vector<int> got;
    // Only selection-change and double-click ids are kept, so any other recorded event is ignored
    // by the comparison.
    for (int id : host.EventIds())
      if (id == EVT_LB_SELCHANGED || id == EVT_LB_DBCLICK) got.push_back(id);
    EXPECT_EQ(got, c.expectedEvents);
  }
}

TEST_F(ListBoxTest, SelChangedCarriesOldAndNewIndex) {
  LayoutHost host(kLayout);
  Show(host);
  SListBox* lb = Lb(host);
  lb->SetCurSel(0);
  // -5 is neither an old nor a new index, so an event that never arrives shows up as a failed
  // comparison.
  int oldSel = -5, newSel = -5;
  lb->SubscribeEvent(EVT_LB_SELCHANGED, Subscriber([&](EventArgs* e) {
    auto* evt = static_cast<EventLBSelChanged*>(e);
    oldSel = evt->nOldSel, newSel = evt->nNewSel;
    return true;
  }));
  // y 52 falls in row 2, because 52 - 11 = 41 lies inside 40..60.
  Click(host, {50, 52});
  EXPECT_EQ(oldSel, 0);
  EXPECT_EQ(newSel, 2);
}

TEST_F(ListBoxTest, GoldenPicturesOfItsStates) {
  struct Picture {
    const char* golden;
    int sel;
    CPoint hover;
    bool disabled;
  };
  const Picture cases[] = {
      {"listbox_plain", -1, {-1, -1}, false},
      {"listbox_selected_and_hot", 1, {50, 72}, false},
      {"listbox_disabled", 0, {-1, -1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    LayoutHost host(kLayout);
    Show(host);
    SListBox* lb = Lb(host);
    Fill(lb, 8);
    lb->SetCurSel(c.sel);
    lb->EnableWindow(!c.disabled);
    // A hover of -1 means no hover. Otherwise a move to (50,72) makes row 3 hot (72 - 11 = 61)
    // beside the selected row 1.
    if (c.hover.x >= 0) platform::InjectMouseInput(WM_MOUSEMOVE, ToScreen(host, c.hover));
    // Messages are pumped so that the injected move is handled before the picture is painted.
    PumpMessages();
    host.UpdateWindow();
    EXPECT_TRUE(MatchesGolden(host.GetSurface(), c.golden));
  }
}

}  // namespace
