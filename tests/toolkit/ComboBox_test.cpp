// The combo box (drop-list form): the list opens on a press, F4 or Alt+Down, selects by key
// and click, closes on Escape and on a press outside (which still reaches the window pressed),
// its events, refused indexes, and golden pictures.
#include "tests/toolkit/ItemControlsFixture.h"
#include "toolkit/controls/SComboBase.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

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

class ComboBoxTest : public ItemControlsTest {
 protected:
  static SComboBase* Cb(SHostWnd& host) { return host.FindChildByName2<SComboBase>(L"cb"); }
};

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
  cb->ResetContent();
  EXPECT_EQ(cb->GetCurSel(), -1);
  EXPECT_EQ(cb->GetCount(), 0);
}

struct ComboCase {
  const char* what;
  std::function<void(ScriptedHost&)> open;  // how the list is opened
  std::vector<int> keys;                    // then keys in the open list
  CPoint click;                             // then a click (host client point; (-1,-1) none)
  int expectedSel;
  int selChangeEvents;
};

TEST_F(ComboBoxTest, OpensSelectsAndClosesTable) {
  auto press = [](ScriptedHost& h) { Click(h, {60, 24}); };
  auto f4 = [](ScriptedHost& h) {
    Cb(h)->SetFocus();
    Key(VK_F4);
  };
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHost host(kLayout);
    Show(host);
    SComboBase* cb = Cb(host);
    bool wasOpen = false;
    std::vector<std::function<void()>> script{[&] { wasOpen = cb->IsDropped(); }};
    for (int vk : c.keys) script.push_back(Press(vk));
    if (c.click.x >= 0) script.push_back([&host, &c] {
      POINT s = ToScreen(host, c.click);
      platform::InjectMouseInput(WM_MOUSEMOVE, s);
      platform::InjectMouseInput(WM_LBUTTONDOWN, s);
      platform::InjectMouseInput(WM_LBUTTONUP, s);
    });
    host.finished = [cb] { return !cb->IsDropped(); };
    host.Run(script);
    c.open(host);  // returns when the list has closed
    host.Stop();
    PumpMessages();
    EXPECT_TRUE(wasOpen);
    EXPECT_FALSE(host.overran);
    EXPECT_FALSE(cb->IsDropped());
    EXPECT_EQ(cb->GetCurSel(), c.expectedSel);
    int changes = 0;
    for (int id : host.EventIds()) changes += id == EVT_CB_SELCHANGE;
    EXPECT_EQ(changes, c.selChangeEvents);
  }
}

TEST_F(ComboBoxTest, APressOutsideStillReachesTheWindowPressed) {
  ScriptedHost host(kLayout);
  Show(host);
  SComboBase* cb = Cb(host);
  host.finished = [cb] { return !cb->IsDropped(); };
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
  for (auto& [id, name] : host.events) other |= id == EVT_CMD && name == L"other";
  EXPECT_TRUE(other);
}

TEST_F(ComboBoxTest, KeysOnTheClosedBoxMoveTheSelection) {
  ScriptedHost host(kLayout);
  Show(host);
  SComboBase* cb = Cb(host);
  cb->SetFocus();
  Key(VK_DOWN);
  EXPECT_EQ(cb->GetCurSel(), 2);
  Key(VK_UP);
  Key(VK_UP);
  Key(VK_UP);
  EXPECT_EQ(cb->GetCurSel(), 0);
  EXPECT_EQ(host.EventIds(), (std::vector<int>{EVT_CB_SELCHANGE, EVT_CB_SELCHANGE, EVT_CB_SELCHANGE}));
}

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

TEST_F(ComboBoxTest, GoldenPictures) {
  ScriptedHost host(kLayout);
  Show(host);
  host.UpdateWindow();
  EXPECT_TRUE(MatchesGolden(host.GetSurface(), "combobox_closed"));
  bool matched = false;
  SComboBase* cb = Cb(host);
  host.finished = [cb] { return !cb->IsDropped(); };
  host.Run({Press(VK_DOWN), [&] {
              cb->GetDropDownWnd()->UpdateWindow();
              matched = MatchesGolden(cb->GetDropDownWnd()->GetSurface(), "combobox_open_list");
            },
            Press(VK_ESCAPE)});
  Click(host, {60, 24});
  host.Stop();
  EXPECT_TRUE(matched);
}

}  // namespace
