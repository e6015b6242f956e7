// The combo box: the list opens on a press, F4 or Alt+Down, selects by key and click, closes on
// Escape and on a press outside (which still reaches the window pressed), its events, refused
// indexes and golden pictures; the edit part ("dropDown"="0"): text following the selection,
// typing, its length limit and notifications, keys and presses in the edit.
#include <algorithm>

#include "tests/toolkit/ControlTestHost.h"
#include "tests/toolkit/ItemControlsFixture.h"
#include "toolkit/controls/SComboBase.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// The shared layout for the drop-list form: a 160×28 box at (10, 10) that starts on item 1 with a
// 90-pixel list, and a button whose centre is (215, 165). The item at index 2 takes its text from
// the element body rather than a text attribute.
const wchar_t* kLayout =
    L"<SOUI width='260' height='200'>"
    L" <root colorBkgnd='#FFFFFF'>"
    L"  <combobox name='cb' pos='10,10' size='160,28' curSel='1' dropHeight='90'>"
    L"   <listStyle itemHeight='22' colorItemSelBkgnd='#2F80ED'/>"
    L"   <items><item text='Windows 10'/><item text='Windows 11' data='11'/><item>Windows 7 旗舰版</item>"
    L"    <item text='Windows 8.1'/><item text='Windows XP'/></items>"
    L"  </combobox>"
    L"  <button name='other' pos='180,150' size='70,30' text='other'/>"
    L" </root>"
    L"</SOUI>";

// Every test builds its own ScriptedHost from a layout string and reaches the combo box through
// Cb.
class ComboBoxTest : public ItemControlsTest {
 protected:
  // Finds the control by its XML name and casts it to SComboBase. The result is null if no child
  // of that type has the name.
  static SComboBase* Cb(SHostWnd& host) { return host.FindChildByName2<SComboBase>(L"cb"); }
};

// Checks the loaded state, then refused indexes: -2 and 5 (the count) both fail, leave the
// selection at 1, and each leaves its own log line.
TEST_F(ComboBoxTest, ItemsAndSelectionFromXml) {
  ScriptedHost host(kLayout);
  Show(host);
  SComboBase* cb = Cb(host);
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->GetCount(), 5);
  EXPECT_EQ(cb->GetCurSel(), 1);
  EXPECT_EQ(cb->GetLBText(2), L"Windows 7 旗舰版");
  EXPECT_EQ(cb->GetItemData(1), 11);
  EXPECT_FALSE(cb->IsDropped());
  for (int bad : {-2, 5}) {
    EXPECT_FALSE(cb->SetCurSel(bad));
    EXPECT_EQ(cb->GetCurSel(), 1);
  }
  EXPECT_TRUE(log->Contains("SComboBase::SetCurSel,index refused,-2,count 5"));
  EXPECT_TRUE(log->Contains("SComboBase::SetCurSel,index refused,5,count 5"));
  // After ResetContent the box has no items and no selection, so the current index is -1.
  cb->ResetContent();
  EXPECT_EQ(cb->GetCurSel(), -1);
  EXPECT_EQ(cb->GetCount(), 0);
}

// One row of the open/select/close table. The list is opened, the keys are sent while it is up,
// then the optional click is made; the row gives the resulting selection and the number of
// EVT_CB_SELCHANGE events.
struct ComboCase {
  const char* what;
  std::function<void(ScriptedHost&)> open;  // how the list is opened
  std::vector<int> keys;                    // then keys in the open list
  CPoint click;                             // then a click (host client point; (-1,-1) none)
  int expectedSel;
  // Counts only selection-change events, not drop-down or other events.
  int selChangeEvents;
};

// y=24 is inside the box, which spans y 10 to 38. In the F4 row the click is at y = 38 + 1 + 22·3
// + 10 = 115, ten pixels into row 3, so item 3 is chosen.
TEST_F(ComboBoxTest, OpensSelectsAndClosesTable) {
  auto press = [](ScriptedHost& h) { Click(h, {60, 24}); };
  auto f4 = [](ScriptedHost& h) {
    Cb(h)->SetFocus();
    Key(VK_F4);
  };
  // Alt is held across the Down press and release, and messages are pumped only after all four
  // injections.
  auto altDown = [](ScriptedHost& h) {
    Cb(h)->SetFocus();
    platform::InjectKeyInput(VK_MENU, true);
    platform::InjectKeyInput(VK_DOWN, true);
    platform::InjectKeyInput(VK_DOWN, false);
    platform::InjectKeyInput(VK_MENU, false);
    PumpMessages();
  };
  // The list opens under the box at (10, 38) in the host; rows of 22 after a 1-pixel frame.
  const ComboCase cases[] = {
      {"a press opens, down and return choose the next item", press, {VK_DOWN, VK_RETURN}, {-1, -1}, 2, 1},
      {"escape closes without choosing", press, {VK_DOWN, VK_ESCAPE}, {-1, -1}, 1, 0},
      {"F4 opens, a click on a row chooses it", f4, {}, {60, 38 + 1 + 22 * 3 + 10}, 3, 1},
      {"alt+down opens, a click outside closes", altDown, {VK_DOWN}, {200, 160}, 1, 0},
      {"a press on the box again closes it", press, {VK_DOWN}, {60, 24}, 1, 0},
      {"return on the selected row changes nothing", press, {VK_RETURN}, {-1, -1}, 1, 0},
  };
  // Each row gets a fresh host so that selection and events from earlier rows do not carry over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHost host(kLayout);
    Show(host);
    SComboBase* cb = Cb(host);
    bool wasOpen = false;
    // The script's first step records whether the list is open at that moment. It only proves the
    // list opened if the steps run after the open call has shown it.
    std::vector<std::function<void()>> script{[&] { wasOpen = cb->IsDropped(); }};
    for (int vk : c.keys) script.push_back(Press(vk));
    // The click is sent in screen coordinates with a move first, then a separate down and up.
    if (c.click.x >= 0) script.push_back([&host, &c] {
      POINT s = ToScreen(host, c.click);
      platform::InjectMouseInput(WM_MOUSEMOVE, s);
      platform::InjectMouseInput(WM_LBUTTONDOWN, s);
      platform::InjectMouseInput(WM_LBUTTONUP, s);
    });
    // host.finished is the condition that ends the script run: the list is no longer dropped.
    host.finished = [cb] { return !cb->IsDropped(); };
    host.Run(script);
    // The script is queued before the open action, so its keys and click are delivered while this
    // call is still waiting on the open list.
    c.open(host);  // returns when the list has closed
    host.Stop();
    // Pumps what is left once the list is closed, so the event counts below are complete.
    PumpMessages();
    EXPECT_TRUE(wasOpen);
    EXPECT_FALSE(host.overran);
    EXPECT_FALSE(cb->IsDropped());
    EXPECT_EQ(cb->GetCurSel(), c.expectedSel);
    int changes = 0;
    // Counts only EVT_CB_SELCHANGE among all recorded event ids.
    for (int id : host.EventIds()) changes += id == EVT_CB_SELCHANGE;
    EXPECT_EQ(changes, c.selChangeEvents);
  }
}

// With the list open, a press on the other button's centre closes the list, and the same press
// must still produce the button's EVT_CMD.
TEST_F(ComboBoxTest, APressOutsideStillReachesTheWindowPressed) {
  ScriptedHost host(kLayout);
  Show(host);
  SComboBase* cb = Cb(host);
  host.finished = [cb] { return !cb->IsDropped(); };
  // The script presses at (215, 165), inside the other button at 180..250 × 150..180 and outside
  // the list.
  host.Run({[&host] {
    POINT s = ToScreen(host, {215, 165});
    platform::InjectMouseInput(WM_MOUSEMOVE, s);
    platform::InjectMouseInput(WM_LBUTTONDOWN, s);
    platform::InjectMouseInput(WM_LBUTTONUP, s);
  }});
  Click(host, {60, 24});
  host.Stop();
  PumpMessages();
  bool other = false;
  // Needs both the command id and the sender name, so a command from any other control does not
  // count.
  for (auto& [id, name] : host.events) other |= id == EVT_CMD && name == L"other";
  EXPECT_TRUE(other);
}

// Where the list opens: under the box, above it near the bottom of the monitor (work area to
// 1040 of 1080), as high as its rows with "dropHeight"="-1".
TEST_F(ComboBoxTest, TheListOpensBelowOrAboveTable) {
  // hostY places the host window vertically. below selects which edge of the list is compared with
  // the box, and height is the list's expected outer height.
  struct Case {
    const char* what;
    int hostY;
    const wchar_t* dropHeight;
    bool below;
    int height;
  } cases[] = {
      {"below, at most dropHeight", 100, L"90", true, 90},
      {"above when there is no room below", 960, L"90", false, 90},
      {"as high as the rows", 100, L"-1", true, 5 * 22 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring layout = kLayout;
    // Swaps the 15-character attribute text "dropHeight='90'" for the row's value; the rest of the
    // layout is unchanged.
    layout.replace(layout.find(L"dropHeight='90'"), 15, std::wstring(L"dropHeight='") + c.dropHeight + L"'");
    ScriptedHost host(layout);
    // At y 960 the box bottom plus 90 rows of list would pass the 1040 work-area limit, so the
    // list has to open above the box.
    Show(host, 100, c.hostY);
    SComboBase* cb = Cb(host);
    RECT drop{};
    host.finished = [cb] { return !cb->IsDropped(); };
    // The list window's rect is read while it is open, then Escape closes it and ends the run.
    host.Run({[&] { platform::GetWindowRect(cb->GetDropDownWnd()->m_hWnd, &drop); }, Press(VK_ESCAPE)});
    Click(host, {60, 24});
    host.Stop();
    PumpMessages();
    EXPECT_FALSE(host.overran);
    // The box's top and bottom edges in screen space. Below means the list's top meets the box
    // bottom; above means the list's bottom meets the box top.
    POINT top = ToScreen(host, {10, 10}), bottom = ToScreen(host, {10, 38});
    if (c.below) {
      EXPECT_EQ(drop.top, bottom.y);
    } else {
      EXPECT_EQ(drop.bottom, top.y);
    }
    EXPECT_EQ(drop.bottom - drop.top, c.height);
  }
}

// With the list closed, arrow keys step the selection directly: Down takes it from 1 to 2, and Up
// three times goes 1, 0, 0.
TEST_F(ComboBoxTest, KeysOnTheClosedBoxMoveTheSelection) {
  ScriptedHost host(kLayout);
  Show(host);
  SComboBase* cb = Cb(host);
  cb->SetFocus();
  Key(VK_DOWN);
  EXPECT_EQ(cb->GetCurSel(), 2);
  // The third Up at index 0 has nowhere to go, which is why three events are expected, not four.
  Key(VK_UP);
  Key(VK_UP);
  Key(VK_UP);
  EXPECT_EQ(cb->GetCurSel(), 0);
  EXPECT_EQ(host.EventIds(), (std::vector<int>{EVT_CB_SELCHANGE, EVT_CB_SELCHANGE, EVT_CB_SELCHANGE}));
}

// A handler that sets bDropdown to false on EVT_CB_DROPDOWN makes DropDown return false and leaves
// the list closed.
TEST_F(ComboBoxTest, ADropDownHandlerCanKeepTheListClosed) {
  ScriptedHost host(kLayout);
  Show(host);
  SComboBase* cb = Cb(host);
  cb->SubscribeEvent(EVT_CB_DROPDOWN, Subscriber([](EventArgs* e) {
    static_cast<EventCBDropdown*>(e)->bDropdown = false;
    return true;
  }));
  EXPECT_FALSE(cb->DropDown());
  EXPECT_FALSE(cb->IsDropped());
}

// Compares the closed box with a stored picture, then the open list's own surface with another,
// taken while the list is up.
TEST_F(ComboBoxTest, GoldenPictures) {
  ScriptedHost host(kLayout);
  Show(host);
  host.UpdateWindow();
  EXPECT_TRUE(MatchesGolden(host.GetSurface(), "combobox_closed"));
  ::testing::AssertionResult matched = ::testing::AssertionResult(false) << "the golden comparison did not run";
  SComboBase* cb = Cb(host);
  host.finished = [cb] { return !cb->IsDropped(); };
  // The open-list comparison runs inside the script while the list is up; the result declared just
  // above starts as a failure, so the test also fails if this step never runs.
  host.Run({Press(VK_DOWN), [&] {
              cb->GetDropDownWnd()->UpdateWindow();
              matched = MatchesGolden(cb->GetDropDownWnd()->GetSurface(), "combobox_open_list");
            },
            Press(VK_ESCAPE)});
  Click(host, {60, 24});
  host.Stop();
  EXPECT_TRUE(matched);
}

// ---------------------------------------------------------------- the edit part

const wchar_t* kEditLayout =
    L"<SOUI width='260' height='200'>"
    L" <root colorBkgnd='#FFFFFF'>"
    L"  <combobox name='cb' pos='10,10' size='160,28' curSel='1' dropHeight='90' dropDown='0' maxBuf='12'"
    L"   cueText='输入系统名'>"
    L"   <listStyle itemHeight='22' colorItemSelBkgnd='#2F80ED'/>"
    L"   <items><item text='Windows 10'/><item text='Windows 11' data='11'/><item>Windows 7 旗舰版</item>"
    L"    <item text='Windows 8.1'/><item text='Windows XP'/></items>"
    L"  </combobox>"
    L"  <button name='other' pos='180,150' size='70,30' text='other'/>"
    L" </root>"
    L"</SOUI>";

// Counts how often id appears in ids.
int Count(const std::vector<int>& ids, int id) { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }

// In the drop-list form there is no edit child, and GetText still reports the selected item's
// text.
TEST_F(ComboBoxTest, TheDropListFormHasNoEdit) {
  ScriptedHost host(kLayout);
  Show(host);
  EXPECT_EQ(Cb(host)->GetEdit(), nullptr);
  EXPECT_TRUE(Cb(host)->IsDropList());
  EXPECT_EQ(Cb(host)->GetText(), L"Windows 11");
}

// One row for the edit form. act drives the box, then the edit text, the box text (which must
// match it), the selection and the selection-change count are checked.
struct EditCase {
  const char* what;
  std::function<void(ScriptedHost&, SComboBase*)> act;
  const wchar_t* text;  // the edit's text afterwards
  int sel;
  int selChangeEvents;
};

// maxBuf is 12 characters. Typing " 专业版" after "Windows 11" (10 characters) keeps only " 专",
// giving "Windows 11 专".
TEST_F(ComboBoxTest, TheEditFollowsTheSelectionAndTakesTypingTable) {
  const EditCase cases[] = {
      {"as loaded", [](ScriptedHost&, SComboBase*) {}, L"Windows 11", 1, 0},
      {"Down in the focused edit selects the next item",
       [](ScriptedHost&, SComboBase* cb) {
         cb->GetEdit()->SetFocus();
         Key(VK_DOWN);
       },
       L"Windows 7 旗舰版", 2, 1},
      {"Up twice", [](ScriptedHost&, SComboBase* cb) {
         cb->GetEdit()->SetFocus();
         Key(VK_UP);
         Key(VK_UP);
       },
       L"Windows 10", 0, 1},
      {"SetCurSel from code", [](ScriptedHost&, SComboBase* cb) { EXPECT_TRUE(cb->SetCurSel(4)); }, L"Windows XP", 4, 0},
      {"a refused index leaves the text", [](ScriptedHost&, SComboBase* cb) { EXPECT_FALSE(cb->SetCurSel(-2)); },
       L"Windows 11", 1, 0},
      {"typing replaces the selected text and clears the selection",
       [](ScriptedHost& h, SComboBase* cb) {
         cb->GetEdit()->SetFocus();
         TypeText(h, L"Win 98 𠀀");
       },
       L"Win 98 𠀀", -1, 0},
      {"typing at the end is cut at maxBuf characters",
       [](ScriptedHost& h, SComboBase* cb) {
         cb->GetEdit()->SetFocus();
         Key(VK_END);
         TypeText(h, L" 专业版");
       },
       L"Windows 11 专", -1, 0},
      {"a choice after typing puts the item's text back",
       [](ScriptedHost& h, SComboBase* cb) {
         // Typing clears the selection to -1, so the following Down picks index 0 and writes
         // "Windows 10" back into the edit.
         cb->GetEdit()->SetFocus();
         TypeText(h, L"xyz");
         Key(VK_DOWN);
       },
       L"Windows 10", 0, 1},
      {"ResetContent empties the edit", [](ScriptedHost&, SComboBase* cb) { cb->ResetContent(); }, L"", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHost host(kEditLayout);
    Show(host);
    SComboBase* cb = Cb(host);
    ASSERT_NE(cb->GetEdit(), nullptr);
    // Clears events from loading and showing, so only events caused by act are counted.
    host.events.clear();
    c.act(host, cb);
    PumpMessages();
    EXPECT_EQ(cb->GetEdit()->GetText(), c.text);
    EXPECT_EQ(cb->GetText(), c.text);
    EXPECT_EQ(cb->GetCurSel(), c.sel);
    std::vector<int> ids = host.EventIds();
    EXPECT_EQ(Count(ids, EVT_CB_SELCHANGE), c.selChangeEvents);
  }
}

// Typing "ab" at the end reaches the 12-character limit with one EN_CHANGE per character. The "c"
// that follows is refused with EN_MAXTEXT, and typing leaves no selection.
TEST_F(ComboBoxTest, EditNotificationsReachTheHost) {
  ScriptedHost host(kEditLayout);
  Show(host);
  SComboBase* cb = Cb(host);
  std::vector<int> notices;
  cb->GetEdit()->SubscribeEvent(EVT_RE_NOTIFY, Subscriber([&notices](EventArgs* e) {
    notices.push_back(static_cast<EventEditNotify*>(e)->iNotify);
    // The handler returns false, and the host is still expected to record all three notifications.
    return false;
  }));
  cb->GetEdit()->SetFocus();
  host.events.clear();
  Key(VK_END);
  TypeText(host, L"ab");  // "Windows 11ab": 12, the limit
  TypeText(host, L"c");   // refused
  EXPECT_EQ(cb->GetText(), L"Windows 11ab");
  EXPECT_EQ(notices, (std::vector<int>{EN_CHANGE, EN_CHANGE, EN_MAXTEXT}));
  EXPECT_EQ(Count(host.EventIds(), EVT_RE_NOTIFY), 3);
  EXPECT_EQ(cb->GetCurSel(), -1);
}

// A press on the text area at x 60 only focuses the edit. A press at x 162, in the last 8 pixels
// of the 170-pixel-wide box, hits the drop button and opens the list.
TEST_F(ComboBoxTest, APressOnTheTextFocusesTheEditAndTheButtonOpensTable) {
  struct Row {
    const char* what;
    CPoint at;
    bool opens;
  };
  const Row rows[] = {{"on the text", {60, 24}, false}, {"on the drop button", {162, 24}, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ScriptedHost host(kEditLayout);
    Show(host);
    SComboBase* cb = Cb(host);
    bool wasOpen = false;
    host.finished = [cb] { return !cb->IsDropped(); };
    // The script is queued only for the row that opens the list. In the other row Click returns
    // without a modal list and wasOpen stays false.
    if (r.opens) host.Run({[&] { wasOpen = cb->IsDropped(); }, Press(VK_ESCAPE)});
    Click(host, r.at);  // returns when a list it opened has closed
    host.Stop();
    PumpMessages();
    EXPECT_FALSE(host.overran);
    EXPECT_FALSE(cb->IsDropped());
    EXPECT_TRUE(cb->GetEdit()->IsFocused());
    EXPECT_EQ(wasOpen, r.opens);
    EXPECT_EQ(Count(host.EventIds(), EVT_CB_DROPDOWN), r.opens ? 1 : 0);
    EXPECT_EQ(cb->GetCurSel(), 1);
  }
}

// Both ways of opening from the focused edit are followed by Down, Down and Return, which moves
// the selection from 1 to 3.
TEST_F(ComboBoxTest, F4OrAltDownInTheEditOpensAndAChoiceFillsTheEditTable) {
  struct Row {
    const char* what;
    std::function<void()> open;
  };
  const Row rows[] = {
      {"F4", [] { Key(VK_F4); }},
      {"Alt+Down", [] {
         platform::InjectKeyInput(VK_MENU, true);
         platform::InjectKeyInput(VK_DOWN, true);
         platform::InjectKeyInput(VK_DOWN, false);
         platform::InjectKeyInput(VK_MENU, false);
         PumpMessages();
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ScriptedHost host(kEditLayout);
    Show(host);
    SComboBase* cb = Cb(host);
    cb->GetEdit()->SetFocus();
    bool wasOpen = false;
    host.finished = [cb] { return !cb->IsDropped(); };
    host.Run({[&] { wasOpen = cb->IsDropped(); }, Press(VK_DOWN), Press(VK_DOWN), Press(VK_RETURN)});
    r.open();
    host.Stop();
    PumpMessages();
    EXPECT_TRUE(wasOpen);
    EXPECT_FALSE(host.overran);
    EXPECT_EQ(cb->GetCurSel(), 3);
    EXPECT_EQ(cb->GetText(), L"Windows 8.1");
    // After a choice the whole new text is selected: "Windows 8.1" is 11 characters, so the range
    // is 0 to 11.
    EXPECT_EQ(cb->GetEdit()->GetSel(), (std::pair<int, int>{0, 11}));
    EXPECT_TRUE(cb->GetEdit()->IsFocused());
    EXPECT_EQ(Count(host.EventIds(), EVT_CB_SELCHANGE), 1);
  }
}

// Setting dropDown at runtime creates the edit, filled with the current item and placed inside the
// box left of the drop button. Setting it back removes the edit but keeps the selection text.
TEST_F(ComboBoxTest, TheEditPartComesAndGoesWithTheDropDownAttribute) {
  ScriptedHost host(kLayout);
  Show(host);
  SComboBase* cb = Cb(host);
  EXPECT_EQ(cb->SetAttribute(L"dropDown", L"0", false), S_OK);
  ASSERT_NE(cb->GetEdit(), nullptr);
  EXPECT_EQ(cb->GetEdit()->GetText(), L"Windows 11");
  EXPECT_TRUE(cb->GetWindowRect().PtInRect(cb->GetEdit()->GetWindowRect().CenterPoint()));
  EXPECT_LT(cb->GetEdit()->GetWindowRect().right, cb->GetDropButtonRect().left);
  EXPECT_EQ(cb->SetAttribute(L"dropDown", L"1", false), S_OK);
  EXPECT_EQ(cb->GetEdit(), nullptr);
  EXPECT_EQ(cb->GetText(), L"Windows 11");
}

// Three pictures of the edit form: as loaded, after typing with focus moved away, and with no
// selection so the cue text is shown.
TEST_F(ComboBoxTest, EditGoldenPictures) {
  struct Row {
    const char* golden;
    std::function<void(ScriptedHost&, SComboBase*)> set;
  };
  const Row rows[] = {
      {"combobox_edit_closed", [](ScriptedHost&, SComboBase*) {}},
      {"combobox_edit_typed", [](ScriptedHost& h, SComboBase* cb) {
         cb->GetEdit()->SetFocus();
         TypeText(h, L"自定义 Win11");
         h.FindChildByName(L"other")->SetFocus();  // no caret: it blinks
       }},
      {"combobox_edit_cue", [](ScriptedHost&, SComboBase* cb) { cb->SetCurSel(-1); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.golden);
    ScriptedHost host(kEditLayout);
    Show(host);
    // Each row changes a fresh host, then pumps and repaints before comparing.
    r.set(host, Cb(host));
    PumpMessages();
    host.UpdateWindow();
    EXPECT_TRUE(MatchesGolden(host.GetSurface(), r.golden));
  }
}

}  // namespace
