// The program's pop-up menu: loading ("menuRoot2", inherited attributes, the type of a name
// alone), sizes, iconPos/subMenuOffset, the loop driven by injected input (keys, clicks,
// Alt, WM_QUIT, foreground loss, 500 ms hover on the fake clock), what the owner hears,
// placement on the monitor, the editing operations and golden pictures.
#include <functional>

#include "tests/fixtures/FakeClock.h"
#include "tests/toolkit/ItemControlsFixture.h"
#include "tests/toolkit/MenuItemAttrCases.h"
#include "tests/uikit/UikitFixture.h"
#include "toolkit/render/STextMeasurer.h"
#include "uikit/SMenuEx2.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

using Script = std::vector<std::function<void()>>;

// Once the unknown class is skipped, the top menu holds ids 1 and 2, a separator, id 3 and a
// disabled id 7, in that order. Id 3 carries the sub-menu with 5, 6 and the disabled 8. Its
// itemHeight of 30 is the one the sub-menu's root takes.
const char* kMenu =
    "<menuRoot2 itemHeight='24' minWidth='120' iconPos='4' colorBkgnd='#FFFFFF' margin='1' ncskin='_skin.sys.menu.border'>"
    " <menuItem2 id='1' hotKey='o'>打开</menuItem2>"
    " <menuItem2 id='2' check='1'>自动更新</menuItem2>"
    " <sep2/>"
    " <menuItem2 id='3' itemHeight='30'>视图"
    "  <menuItem2 id='5' radio='1' check='1'>大图标</menuItem2>"
    "  <menuItem2 id='6' radio='1'>小图标</menuItem2>"
    "  <menuItem2 id='8' disable='1'>不可用</menuItem2>"
    " </menuItem2>"
    " <menuItem2 id='7' disable='1'>已停用</menuItem2>"
    " <nosuchclass id='99'/>"
    "</menuRoot2>";

// The button at 200,150 lies outside the menu shown at 80,80, so clicking it exercises a click on
// another window.
const wchar_t* kOwnerLayout =
    L"<SOUI width='300' height='200'>"
    L" <root colorBkgnd='#FFFFFF'><button name='btn' id='9' pos='200,150' size='80,30' text='other'/></root>"
    L"</SOUI>";

// The owner: records WM_COMMAND (ScriptedHost), WM_INITMENUPOPUP, the menu events and the
// posted WM_MOUSEMOVE.
class OwnerHost : public ScriptedHost {
 public:
  OwnerHost() : ScriptedHost(kOwnerLayout) {}
  // WM_INITMENUPOPUP and UM_MENUEVENT are answered here and kept from the base class. WM_MOUSEMOVE
  // is only counted and still passes on.
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId) override {
    if (msg == WM_INITMENUPOPUP) {
      // wParam carries the menu being announced and lParam its index, which is 0 for the top menu
      // and the parent item's place for a sub-menu.
      popups.push_back({reinterpret_cast<SMenuEx2*>(wParam), static_cast<int>(lParam)});
      result = 0;
      return TRUE;
    }
    if (msg == UM_MENUEVENT) {
      menuEvents.push_back(reinterpret_cast<EventArgs*>(lParam)->GetID());
      result = 1;
      return TRUE;
    }
    if (msg == WM_MOUSEMOVE) ++mouseMoves, lastMove = lParam;
    return ScriptedHost::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
  }
  std::vector<std::pair<SMenuEx2*, int>> popups;
  std::vector<int> menuEvents;
  int mouseMoves = 0;
  LPARAM lastMove = 0;
};

// The window rect is in its container's client coordinates, so its centre is turned into screen
// coordinates through the container's HWND.
POINT CenterOnScreen(SWindow* w) {
  POINT s{w->GetWindowRect().CenterPoint().x, w->GetWindowRect().CenterPoint().y};
  platform::ClientToScreen(w->GetContainer()->m_hWnd, &s);
  return s;
}

// The window is looked up only when the step runs, so it can name items of a sub-menu that an
// earlier step opened.
std::function<void()> ClickAt(std::function<SWindow*()> find) {
  return [find] {
    SWindow* w = find();
    ASSERT_NE(w, nullptr);
    POINT s = CenterOnScreen(w);
    // The move comes first so the menu sees the hover before the button goes down and up at the
    // same point.
    platform::InjectMouseInput(WM_MOUSEMOVE, s);
    platform::InjectMouseInput(WM_LBUTTONDOWN, s);
    platform::InjectMouseInput(WM_LBUTTONUP, s);
  };
}

class MenuEx2Test : public UikitTest {
 protected:
  // The owner must be the foreground window, because losing the foreground ends a running menu.
  // Each test loads a fresh SMenuEx2 from the same parsed doc.
  void SetUp() override {
    UikitTest::SetUp();
    owner = std::make_unique<OwnerHost>();
    HWND h = owner->Create(nullptr, 50, 50);
    ASSERT_NE(h, nullptr);
    owner->ShowWindow(SW_SHOWNORMAL);
    platform::SetForegroundWindow(h);
    PumpMessages();
    ASSERT_TRUE(doc.load_string(kMenu));
  }
  void TearDown() override {
    owner->Stop();
    owner.reset();
    UikitTest::TearDown();
  }
  // Dispatches everything else it drains. It stops at the first WM_QUIT and reports its exit code,
  // leaving any later messages queued.
  static bool TakeQuit(int* code) {
    MSG m{};
    while (platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        *code = static_cast<int>(m.wParam);
        return true;
      }
      platform::DispatchMessageW(&m);
    }
    return false;
  }
  // Runs the script while the menu is tracked; checks the script did not overrun.
  int Track(SMenuEx2& menu, Script script, UINT flags = TPM_RETURNCMD, int x = 80, int y = 80) {
    // The script is armed before TrackPopupMenu because that call runs the menu's own loop and
    // returns only once the menu ends. The steps therefore run inside that loop.
    owner->Run(std::move(script));
    int r = menu.TrackPopupMenu(flags, x, y, owner->m_hWnd);
    owner->Stop();
    EXPECT_FALSE(owner->overran);
    return r;
  }
  std::unique_ptr<OwnerHost> owner;
  pugi::xml_document doc;
};

TEST_F(MenuEx2Test, LoadsEntriesSubMenusAndTheTopNodesAttributes) {
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  SMenuExRoot2* root = menu.GetMenuRoot();
  // Five children remain because the separator counts as a child.
  ASSERT_EQ(root->GetChildrenCount(), 5u);  // the unknown class is skipped
  EXPECT_TRUE(log->Contains("SMenuExRoot2::OnChildNode,no window class,nosuchclass"));
  EXPECT_EQ(menu.GetMenuItem(1)->GetWindowText(), L"打开");
  EXPECT_EQ(menu.GetMenuItem(1)->GetHotKey(), L'o');
  EXPECT_NE(sobj_cast<SMenuExSep2>(root->GetChildren()[2]), nullptr);
  EXPECT_TRUE(root->GetChildren()[2]->IsDisabled());
  SMenuEx2* sub = menu.GetSubMenu(3);
  ASSERT_NE(sub, nullptr);
  // Item 3's nested entries go to a separate sub-menu window rather than becoming its children.
  EXPECT_EQ(menu.GetMenuItem(3)->GetChildrenCount(), 0u);
  EXPECT_EQ(sub->GetParentItem(), menu.GetMenuItem(3));
  ASSERT_EQ(sub->GetMenuRoot()->GetChildrenCount(), 3u);
  EXPECT_TRUE(sub->GetMenuItem(5)->IsRadio());
  // The sub-menu's root: the top node's attributes, then its own node's; no text.
  EXPECT_EQ(sub->GetMenuRoot()->ItemHeight(), 30);
  EXPECT_EQ(sub->GetMenuRoot()->MinWidth(), 120);
  EXPECT_EQ(sub->GetMenuRoot()->IconPos().x, 4);
  EXPECT_EQ(sub->GetMenuRoot()->GetWindowText(), L"");
  EXPECT_EQ(root->ItemHeight(), 24);
  EXPECT_TRUE(platform::IsWindow(sub->m_hWnd));
  EXPECT_FALSE(platform::IsWindowVisible(sub->m_hWnd));
  // The menu window made by the first load already exists, so a second load fails.
  EXPECT_FALSE(menu.LoadMenu(doc.document_element()));  // the window exists already
}

TEST_F(MenuEx2Test, ResourceIdsAndRejectedTopNodes) {
  SMenuEx2 missing;
  // Nothing is loaded, so TrackPopupMenu below returns -1 without showing anything.
  EXPECT_FALSE(missing.LoadMenu(L"menu_caption_ovs"));  // a name alone is of type "SMenuEx2"
  EXPECT_TRUE(log->Contains("SMenuEx2::LoadMenu,menu resource not loaded,SMenuEx2:menu_caption_ovs"));
  EXPECT_EQ(missing.TrackPopupMenu(TPM_RETURNCMD, 10, 10, owner->m_hWnd), -1);
  pugi::xml_document other;
  ASSERT_TRUE(other.load_string("<menuRoot/>"));
  SMenuEx2 wrong;
  // A top node other than menuRoot2 is rejected.
  EXPECT_FALSE(wrong.LoadMenu(other.document_element()));
  SMenuEx2 caption;
  ASSERT_TRUE(caption.LoadMenu(L"LAYOUTGLOBAL:menu_caption_ovs", owner->m_hWnd));
  ASSERT_EQ(caption.GetMenuRoot()->GetChildrenCount(), 3u);
  for (int id : {1, 4, 6}) EXPECT_NE(caption.GetMenuItem(id), nullptr) << id;
  EXPECT_EQ(caption.GetMenuRoot()->ItemAlign(), L"left");
  EXPECT_EQ(caption.GetMenuRoot()->SubMenuOffset(), CPoint(-8, -8));
}

TEST_F(MenuEx2Test, CaptionMenuSizesAtTwoScales) {
  struct Case {
    int scale;
    int itemHeight, minWidth;
  };
  // The program lays out in dp, so that menus grow with the scale.
  LayoutUnit unit = SLayoutSize::GetDefUnit();
  SLayoutSize::SetDefUnit(LayoutUnit::dp);
  // At 150% the 100% values grow by half: 32 becomes 48 and 140 becomes 210.
  for (const Case& c : {Case{100, 32, 140}, Case{150, 48, 210}}) {
    SCOPED_TRACE(c.scale);
    SMenuEx2 menu;
    ASSERT_TRUE(menu.LoadMenu(L"LAYOUTGLOBAL:menu_caption_ovs", owner->m_hWnd));
    CRect rc;
    std::vector<int> heights;
    // Texts wider than their row's text room (the row would ellipsise them).
    std::vector<std::wstring> ellipsised;
    ::testing::AssertionResult matched = ::testing::AssertionResult(false) << "the golden comparison did not run";
    // Sizes, text fits and the picture are taken while the menu is shown, and Escape then ends it
    // with 0.
    owner->Run({[&] {
                  rc = menu.GetWindowRect();
                  STextMeasurer measurer(app->GetRenderFactory());
                  for (SWindow* item : menu.GetMenuRoot()->GetChildren()) {
                    heights.push_back(item->GetWindowRect().Height());
                    auto* row = sobj_cast<SMenuExItem2>(item);
                    if (row && measurer.MeasureText(row->GetFont(), row->GetWindowText()).cx > row->GetTextRect().Width())
                      ellipsised.push_back(row->GetWindowText());
                  }
                  menu.UpdateWindow();
                  matched = MatchesGolden(menu.GetSurface(), "menu2_caption_ovs_" + std::to_string(c.scale));
                },
                Press(VK_ESCAPE)});
    // The extra argument is the scale the menu is laid out at.
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 80, 80, owner->m_hWnd, c.scale), 0);
    owner->Stop();
    EXPECT_EQ(heights, std::vector<int>(3, c.itemHeight));
    // The streamed message is built only when the expectation fails, so front() is reached only on
    // a non-empty list.
    EXPECT_TRUE(ellipsised.empty()) << WideToUtf8(ellipsised.front());
    EXPECT_GE(rc.Width(), c.minWidth);
    // margins "5,3,9,11" at the scale around three rows
    EXPECT_EQ(rc.Height(), 3 * c.itemHeight + ScaleValue(3, c.scale) + ScaleValue(11, c.scale));
    EXPECT_TRUE(matched);
  }
  SLayoutSize::SetDefUnit(unit);
}

TEST_F(MenuEx2Test, SizeRules) {
  struct Case {
    const char* what;
    const char* xml;
    int width, height;
  };
  // With no itemHeight, a row is 26 high, so one row gives 26 and two give 52. In the margins
  // case, width is 60+5+9=74 and height 26+3+11=40. In the fixed-height case, 33 from the item's
  // own height plus 20 from itemHeight gives 53. The separator's skin is 5 high.
  const Case cases[] = {
      {"minWidth raises a narrow menu", "<menuRoot2 minWidth='150'><menuItem2 id='1'>a</menuItem2></menuRoot2>", 150, 26},
      {"an entry 2000 px wide or more does not widen the menu",
       "<menuRoot2 minWidth='10'><menuItem2 id='1' width='2000'>a</menuItem2><menuItem2 id='2' width='90'>b</menuItem2></menuRoot2>",
       90, 52},
      {"a separator never widens the menu and is as high as its skin",
       "<menuRoot2 minWidth='10'><menuItem2 id='1' width='60'>a</menuItem2><sep2/></menuRoot2>", 60, 26 + 5},
      {"a separator of fixed height", "<menuRoot2 minWidth='10'><menuItem2 id='1' width='60'>a</menuItem2><sep2 height='9'/></menuRoot2>",
       60, 26 + 9},
      {"maxWidth caps the width", "<menuRoot2 minWidth='10' maxWidth='50'><menuItem2 id='1' width='60'>a</menuItem2></menuRoot2>", 50, 26},
      {"minWidth wins over maxWidth", "<menuRoot2 minWidth='70' maxWidth='50'><menuItem2 id='1' width='60'>a</menuItem2></menuRoot2>", 70, 26},
      {"margins are added", "<menuRoot2 minWidth='10' margin='5,3,9,11'><menuItem2 id='1' width='60'>a</menuItem2></menuRoot2>", 74, 40},
      {"a fixed item height", "<menuRoot2 minWidth='10' itemHeight='20'><menuItem2 id='1' width='60' height='33'>a</menuItem2><menuItem2 id='2' width='60'>b</menuItem2></menuRoot2>",
       60, 53},
      {"a hidden entry takes no room", "<menuRoot2 minWidth='10'><menuItem2 id='1' width='60'>a</menuItem2><menuItem2 id='2' visible='0' width='600'>b</menuItem2></menuRoot2>",
       60, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pugi::xml_document d;
    ASSERT_TRUE(d.load_string(c.xml));
    SMenuEx2 menu;
    ASSERT_TRUE(menu.LoadMenu(d.document_element(), owner->m_hWnd));
    // Each case builds its own menu and asks for its size inside a 10000 x 10000 limit.
    EXPECT_EQ(menu.GetMenuRoot()->GetDesiredSize(10000, 10000), CSize(c.width, c.height));
  }
  // A separator asks for 10000 pixels; an item wraps its text plus the icon bar and textOffset.
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string("<menuRoot2 textOffset='5'><menuItem2 id='1'>text</menuItem2><sep2/></menuRoot2>"));
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(d.document_element(), owner->m_hWnd));
  // The separator asks for 10000 pixels, yet the earlier separator case shows it never widens the
  // menu.
  EXPECT_EQ(menu.GetMenuRoot()->GetChildren()[1]->GetDesiredSize(-1, -1).cx, 10000);
  SWindow* item = menu.GetMenuItem(1);
  int textWidth = item->SWindow::MeasureContent(-1, -1).cx;
  // The item's width is its text's plain content width plus textOffset 5 and the icon bar of 24.
  EXPECT_EQ(item->GetDesiredSize(-1, -1), CSize(textWidth + 5 + 24, 26));
  EXPECT_EQ(menu.GetMenuItem(1)->GetTextRect().left - item->GetClientRect().left, 0 + 5 + 24);
}

TEST_F(MenuEx2Test, IconPosAndSubMenuOffsetValues) {
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  SMenuExRoot2* root = menu.GetMenuRoot();
  struct Case {
    const wchar_t* attr;
    const wchar_t* value;
    HRESULT result;
    CPoint iconPos, offset;
  };
  // The cases run in order on one root, and each expects the state the previous one left. A single
  // iconPos value sets x and leaves y at -1000. A malformed value returns E_INVALIDARG and keeps
  // the old point. A single subMenuOffset value applies to both axes.
  const Case cases[] = {
      {L"iconPos", L"4", S_OK, {4, -1000}, {0, 0}},
      {L"iconPos", L"4,6", S_OK, {4, 6}, {0, 0}},
      {L"iconPos", L"1,2,3", E_INVALIDARG, {4, 6}, {0, 0}},
      {L"iconPos", L"x", E_INVALIDARG, {4, 6}, {0, 0}},
      {L"subMenuOffset", L"-8", S_OK, {4, 6}, {-8, -8}},
      {L"subMenuOffset", L"3,-2", S_OK, {4, 6}, {3, -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.value, c.value + wcslen(c.value)));
    EXPECT_EQ(root->SetAttribute(c.attr, c.value), c.result);
    EXPECT_EQ(root->IconPos(), c.iconPos);
    EXPECT_EQ(root->SubMenuOffset(), c.offset);
  }
}

TEST_F(MenuEx2Test, KeyboardTable) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    int expected;
  };
  // For the wrap case: down selects 1, then 2, skips the separator to 3, and skips the disabled 7
  // to wrap round to 1. For the sub-menu cases: up from nothing lands on 3. Right opens at 5, down
  // moves to 6, and another down skips the disabled 8 to wrap back to 5.
  const Case cases[] = {
      {"down selects the first item, return chooses it", {VK_DOWN, VK_RETURN}, 1},
      {"the separator and disabled items are skipped, the selection wraps",
       {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, 1},
      {"up from nothing takes the last enabled entry; return opens its sub-menu; down, return",
       {VK_UP, VK_RETURN, VK_DOWN, VK_RETURN}, 5},
      {"right opens the sub-menu at its first entry", {VK_UP, VK_RIGHT, VK_DOWN, VK_RETURN}, 6},
      {"disabled entries of a sub-menu are skipped", {VK_UP, VK_RIGHT, VK_DOWN, VK_DOWN, VK_RETURN}, 5},
      {"escape in the top menu ends it with 0", {VK_DOWN, VK_ESCAPE}, 0},
      {"left in the top menu ends it with 0", {VK_LEFT}, 0},
      {"alt ends it with 0", {VK_MENU}, 0},
      {"a hot key commands its item", {'O'}, 1},
      {"a key no item has changes nothing", {'Z', VK_ESCAPE}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SMenuEx2 menu;
    ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
    Script script;
    for (int vk : c.keys) script.push_back(Press(vk));
    EXPECT_EQ(Track(menu, script), c.expected);
    // After every case the menu has left no WM_QUIT, no run data, no visible window and no
    // selection behind.
    int code = 0;
    EXPECT_FALSE(TakeQuit(&code));
    EXPECT_EQ(SMenuEx2::RunData(), nullptr);
    EXPECT_FALSE(platform::IsWindowVisible(menu.m_hWnd));
    EXPECT_EQ(menu.GetSelectedItem(), nullptr);
  }
  EXPECT_TRUE(owner->commands.empty());  // TPM_RETURNCMD: the owner hears nothing
}

TEST_F(MenuEx2Test, EscapeInASubMenuKeepsItsParentItemSelected) {
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  SMenuEx2* sub = menu.GetSubMenu(3);
  bool subShown = false, subHidden = false;
  SMenuExItem2* selected = nullptr;
  // The first Escape closes only the sub-menu and leaves item 3 selected. The second Escape ends
  // the whole menu with 0.
  EXPECT_EQ(Track(menu, {Press(VK_UP), Press(VK_RIGHT), [&] { subShown = platform::IsWindowVisible(sub->m_hWnd); },
                         Press(VK_ESCAPE),
                         [&] {
                           subHidden = !platform::IsWindowVisible(sub->m_hWnd);
                           selected = menu.GetSelectedItem();
                         },
                         Press(VK_ESCAPE)}),
            0);
  EXPECT_TRUE(subShown);
  EXPECT_TRUE(subHidden);
  EXPECT_EQ(selected, menu.GetMenuItem(3));
}

TEST_F(MenuEx2Test, WhenEveryEntryIsDisabledTheArrowsSelectNothing) {
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string("<menuRoot2><menuItem2 id='1' disable='1'>a</menuItem2><sep2/><menuItem2 id='2' disable='1'>b</menuItem2></menuRoot2>"));
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(d.document_element(), owner->m_hWnd));
  std::vector<SMenuExItem2*> seen;
  auto record = [&] { seen.push_back(menu.GetSelectedItem()); };
  // Return with nothing selected chooses nothing, so only the Escape ends the loop.
  EXPECT_EQ(Track(menu, {Press(VK_DOWN), record, Press(VK_UP), record, Press(VK_RETURN), Press(VK_ESCAPE)}), 0);
  EXPECT_EQ(seen, (std::vector<SMenuExItem2*>{nullptr, nullptr}));
}

TEST_F(MenuEx2Test, MouseTable) {
  struct Case {
    const char* what;
    std::function<Script(SMenuEx2&)> script;
    int expected;
  };
  // The separator click leaves the menu running. The later down and return then choose the first
  // item, id 1.
  const Case cases[] = {
      {"a click on an item chooses it", [](SMenuEx2& m) { return Script{ClickAt([&m] { return m.GetMenuItem(2); })}; }, 2},
      {"a click opens a sub-menu at once, a click there chooses",
       [](SMenuEx2& m) {
         return Script{ClickAt([&m] { return m.GetMenuItem(3); }), ClickAt([&m] { return m.GetSubMenu(3)->GetMenuItem(6); })};
       },
       6},
      {"a click on a disabled item does nothing",
       [](SMenuEx2& m) { return Script{ClickAt([&m] { return m.GetMenuItem(7); }), Press(VK_ESCAPE)}; }, 0},
      {"a click on the separator does nothing",
       [](SMenuEx2& m) {
         return Script{ClickAt([&m] { return m.GetMenuRoot()->GetChildren()[2]; }), Press(VK_DOWN), Press(VK_RETURN)};
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SMenuEx2 menu;
    ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
    EXPECT_EQ(Track(menu, c.script(menu)), c.expected);
    int code = 0;
    EXPECT_FALSE(TakeQuit(&code));
  }
}

TEST_F(MenuEx2Test, AClickOnAnotherWindowEndsWithZeroAndThatWindowGetsIt) {
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  owner->events.clear();
  EXPECT_EQ(Track(menu, {ClickAt([this] { return owner->FindChildByName(L"btn"); })}), 0);
  // The click that ended the menu is still delivered to the button, and pumping lets its command
  // event arrive.
  PumpMessages();
  bool buttonClicked = false;
  for (auto& [id, name] : owner->events) buttonClicked |= id == EVT_CMD && name == L"btn";
  EXPECT_TRUE(buttonClicked);
}

TEST_F(MenuEx2Test, WithoutReturnCmdTheOwnerGetsWmCommandEvenForZero) {
  for (auto [keys, expected] : {std::pair{std::vector<int>{VK_DOWN, VK_RETURN}, 1}, std::pair{std::vector<int>{VK_ESCAPE}, 0}}) {
    SMenuEx2 menu;
    ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
    Script script;
    for (int vk : keys) script.push_back(Press(vk));
    owner->commands.clear();
    // Without TPM_RETURNCMD, TrackPopupMenu returns 1. The owner gets one WM_COMMAND carrying the
    // chosen id, which is 0 after Escape.
    EXPECT_EQ(Track(menu, script, 0), 1);
    EXPECT_EQ(owner->commands, std::vector<int>{expected});
  }
}

TEST_F(MenuEx2Test, AQuitWhileTheMenuRunsEndsItAndIsPostedAgain) {
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  // The quit ends the menu with -1. WM_QUIT is then queued again with its code 5 for the caller's
  // loop.
  EXPECT_EQ(Track(menu, {Press(VK_DOWN), [] { platform::PostQuitMessage(5); }}), -1);
  int code = 0;
  EXPECT_TRUE(TakeQuit(&code));
  EXPECT_EQ(code, 5);
}

TEST_F(MenuEx2Test, LosingTheForegroundEndsTheLoopAndTheIdStaysMinusOne) {
  LayoutHost other(L"<SOUI width='50' height='50'><root/></SOUI>");
  ASSERT_NE(other.Create(nullptr, 500, 500), nullptr);
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  owner->commands.clear();
  // Activating the other window ends the loop. The owner then gets a command of 0xFFFF, the -1 id
  // cut to 16 bits.
  EXPECT_EQ(Track(menu, {Press(VK_DOWN), [&] { platform::SetForegroundWindow(other.m_hWnd); }}, 0), 1);
  EXPECT_EQ(owner->commands, std::vector<int>{0xFFFF});
  // Gives the foreground back so the next tests can run their menus.
  platform::SetForegroundWindow(owner->m_hWnd);
}

TEST_F(MenuEx2Test, EndMenuEndsTheRunningMenuAndTheToolkitMenuCannot) {
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  bool ranAlone = false;
  EXPECT_EQ(Track(menu, {[&] {
                           // The toolkit's menu has run data of its own: its EndMenu changes nothing here.
                           SMenuEx::EndMenu(3);
                           // The toolkit menu's EndMenu neither shows a menu nor sets this menu's
                           // exit flag.
                           ranAlone = SMenuEx::GetShownMenus().empty() && SMenuEx2::RunData() &&
                                      !SMenuEx2::RunData()->GetExit();
                         },
                         [] { SMenuEx2::EndMenu(42); }}),
            42);
  EXPECT_TRUE(ranAlone);
  // With no menu running, EndMenu leaves RunData null.
  SMenuEx2::EndMenu(1);  // nothing runs: nothing happens
  EXPECT_EQ(SMenuEx2::RunData(), nullptr);
}

TEST_F(MenuEx2Test, TheOwnerHearsInitMenuPopupOnceMenuEventsAndAMouseMoveAfterwards) {
  pugi::xml_document d;
  // The button sits among the entries at position 1. So item 3 is at position 2, which is the
  // index announced for its sub-menu.
  ASSERT_TRUE(d.load_string(
      "<menuRoot2><menuItem2 id='1'>a</menuItem2><button name='inner' id='20' size='60,20' text='b'/>"
      "<menuItem2 id='3'>c<menuItem2 id='4'>d</menuItem2></menuItem2></menuRoot2>"));
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(d.document_element(), owner->m_hWnd));
  SMenuEx2* sub = menu.GetSubMenu(3);
  // Two rounds on the same menu show that the pop-up notices are not repeated. Each click on the
  // inner button adds one EVT_CMD menu event, which is why two are counted.
  for (int round = 0; round < 2; ++round) {
    owner->mouseMoves = 0;
    EXPECT_EQ(Track(menu, {ClickAt([&] { return menu.GetMenuRoot()->FindChildByName(L"inner"); }),
                           ClickAt([&] { return menu.GetMenuItem(3); }), Press(VK_ESCAPE), Press(VK_ESCAPE)}),
              0);
    PumpMessages();
    // The posted move carries the cursor in the owner's client coordinates.
    EXPECT_EQ(owner->mouseMoves, 1);
    POINT cursor{};
    platform::GetCursorPos(&cursor);
    platform::ScreenToClient(owner->m_hWnd, &cursor);
    EXPECT_EQ(owner->lastMove, MAKELPARAM(cursor.x, cursor.y));
  }
  // Each menu window is announced once: the top with index 0, the sub-menu with its item's place.
  EXPECT_EQ(owner->popups, (std::vector<std::pair<SMenuEx2*, int>>{{&menu, 0}, {sub, 2}}));
  EXPECT_TRUE(menu.IsPopupNotified());
  EXPECT_EQ(std::count(owner->menuEvents.begin(), owner->menuEvents.end(), EVT_CMD), 2);
}

TEST_F(MenuEx2Test, RestingHalfASecondOnAnItemOpensItsSubMenuLeavingEarlierDoesNot) {
  auto clock = std::make_shared<FakeClock>();
  // Time is driven only by the fake clock, so the 500 ms hover timer advances only through
  // advance().
  platform::ScopedClock scoped(clock);
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  SMenuEx2* sub = menu.GetSubMenu(3);
  std::vector<bool> shown;
  auto record = [&] { shown.push_back(platform::IsWindowVisible(sub->m_hWnd) != FALSE); };
  auto hover = [&](int id) {
    return [&, id] {
      platform::InjectMouseInput(WM_MOUSEMOVE, CenterOnScreen(menu.GetMenuItem(id)));
      PumpMessages();
    };
  };
  auto advance = [&](int ms) {
    return [&, ms] {
      clock->Advance(ms);
      PumpMessages();
    };
  };
  SMenuExItem2* timerItem = nullptr;
  // Leaving 3 for 1 after 300 ms cancels its timer, so 600 ms in total shows nothing. A fresh
  // hover on 3 shows the sub-menu after 500 ms but not after 499.
  owner->RunPosted({hover(3), [&] { timerItem = menu.GetHoverTimerItem(); }, advance(300), hover(1), advance(300), record,
                    hover(3), advance(499), record, advance(1), record, Press(VK_MENU)});
  EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 80, 80, owner->m_hWnd), 0);
  owner->Stop();
  PumpMessages();
  EXPECT_EQ(timerItem, menu.GetMenuItem(3));
  EXPECT_EQ(shown, (std::vector<bool>{false, false, true}));
}

TEST_F(MenuEx2Test, PlacementTable) {
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  platform::GetMonitorInfoW(platform::MonitorFromWindow(owner->m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  const CRect mon(mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom);
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(
      "<menuRoot2 minWidth='100' itemHeight='20'><menuItem2 id='1' width='100'>a</menuItem2>"
      "<menuItem2 id='2' width='100'>b<menuItem2 id='3' width='100'>c</menuItem2><menuItem2 id='4' width='100'>d</menuItem2></menuItem2>"
      "</menuRoot2>"));
  // The top menu is 100 x 40, the sub-menu 100 x 40.
  struct Case {
    const char* what;
    UINT flags;
    CPoint at;
    const wchar_t* offset;
    bool openSub;
    CRect top, sub;
  };
  // Both menus are 100 x 40. Past the right edge, the top menu opens at R-150 so that it ends at
  // x. Past the bottom it ends at y: B-50..B-10. Item 2's row starts 20 below the top, so its
  // sub-menu begins at (180,100). With -8 that becomes (172,92). At B-45 the sub-menu would start
  // at B-25 and reach past B, so it is shifted up to B-40..B.
  const int R = mon.right, B = mon.bottom;
  const Case cases[] = {
      {"fits", 0, {80, 80}, L"0", false, {80, 80, 180, 120}, {}},
      {"centre and vertical centre", TPM_CENTERALIGN | TPM_VCENTERALIGN, {300, 300}, L"0", false, {250, 280, 350, 320}, {}},
      {"right and bottom alignment", TPM_RIGHTALIGN | TPM_BOTTOMALIGN, {300, 300}, L"0", false, {200, 260, 300, 300}, {}},
      {"past the right edge: opens left of x", 0, {R - 50, 80}, L"0", false, {R - 150, 80, R - 50, 120}, {}},
      {"past the bottom: opens above y", 0, {80, B - 10}, L"0", false, {80, B - 50, 180, B - 10}, {}},
      {"a sub-menu opens at its row's right", 0, {80, 80}, L"0", true, {80, 80, 180, 120}, {180, 100, 280, 140}},
      {"subMenuOffset -8 moves it by -8 both ways", 0, {80, 80}, L"-8", true, {80, 80, 180, 120}, {172, 92, 272, 132}},
      {"a sub-menu past the right edge opens left of its menu", 0, {R - 150, 80}, L"0", true, {R - 150, 80, R - 50, 120},
       {R - 250, 100, R - 150, 140}},
      {"a sub-menu past the bottom is shifted up into the monitor", 0, {80, B - 45}, L"0", true, {80, B - 45, 180, B - 5},
       {180, B - 40, 280, B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SMenuEx2 menu;
    ASSERT_TRUE(menu.LoadMenu(d.document_element(), owner->m_hWnd));
    ASSERT_EQ(menu.GetMenuRoot()->SetAttribute(L"subMenuOffset", c.offset), S_OK);
    // The offset is set on both roots so that each menu in a case carries the same value.
    menu.GetSubMenu(2)->GetMenuRoot()->SetAttribute(L"subMenuOffset", c.offset);
    CRect top, sub;
    Script script{[&] { top = menu.GetWindowRect(); }};
    if (c.openSub) script.push_back([&] {
      // FireCommand on item 2 opens its sub-menu without any injected input.
      menu.GetMenuItem(2)->FireCommand();
      sub = menu.GetSubMenu(2)->GetWindowRect();
    });
    // EndMenu(0) ends the loop once the rects are recorded, so each case returns 0.
    script.push_back([] { SMenuEx2::EndMenu(0); });
    EXPECT_EQ(Track(menu, script, TPM_RETURNCMD | c.flags, c.at.x, c.at.y), 0);
    EXPECT_EQ(top, c.top);
    if (c.openSub) {
      EXPECT_EQ(sub, c.sub);
    }
  }
}

TEST_F(MenuEx2Test, InsertDeleteCheckAndRadio) {
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  SMenuExRoot2* root = menu.GetMenuRoot();
  root->SetAttribute(L"itemAlign", L"center");
  auto ids = [&] {
    std::vector<int> v;
    for (SWindow* c : root->GetChildren()) v.push_back(sobj_cast<SMenuExSep2>(c) ? -1 : c->GetID());
    return v;
  };
  // Insertions then go: 10 before id 2; 11 at position 0; 12 at the end; a separator before id 12,
  // found by command because MF_BYPOSITION is not set; and 13 at the end. That gives the order
  // checked below.
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, -1, 3, 7}));
  // Before the entry with id 2; at position 0; at the end; a separator; a checked pop-up entry.
  EXPECT_TRUE(menu.InsertMenu(2, MF_BYCOMMAND, 10, L"十", 3));
  EXPECT_TRUE(menu.InsertMenu(0, MF_BYPOSITION, 11, L"十一"));
  EXPECT_TRUE(menu.InsertMenu(static_cast<UINT>(-1), MF_BYPOSITION, 12, L"十二"));
  EXPECT_TRUE(menu.InsertMenu(12, MF_SEPARATOR, 0, L""));
  EXPECT_TRUE(menu.InsertMenu(static_cast<UINT>(-1), MF_BYPOSITION | MF_POPUP | MF_CHECKED, 13, L"十三"));
  EXPECT_EQ(ids(), (std::vector<int>{11, 1, 10, 2, -1, 3, 7, -1, 12, 13}));
  SMenuExItem2* ten = menu.GetMenuItem(10);
  EXPECT_EQ(ten->GetWindowText(), L"十");
  EXPECT_EQ(ten->GetIcon(), 3);
  // A new item takes its align from the root's itemAlign.
  EXPECT_EQ(ten->GetAttribute(L"align"), L"center");
  SMenuExItem2* popup = menu.GetMenuItem(13);
  EXPECT_TRUE(popup->IsCheck());
  ASSERT_NE(popup->GetSubMenu(), nullptr);
  EXPECT_TRUE(platform::IsWindow(popup->GetSubMenu()->m_hWnd));
  EXPECT_EQ(popup->GetSubMenu()->GetMenuRoot()->ItemHeight(), 24);  // settings copied
  EXPECT_EQ(popup->GetSubMenu()->GetMenuRoot()->ItemAlign(), L"center");
  // Check.
  EXPECT_TRUE(menu.CheckMenuItem(1, MF_CHECKED));
  EXPECT_TRUE(menu.GetMenuItem(1)->IsCheck());
  // MF_BYPOSITION without MF_CHECKED unchecks the entry at position 1. After 11 was put first,
  // that entry is id 1.
  EXPECT_TRUE(menu.CheckMenuItem(1, MF_BYPOSITION));  // position 1 is the item with id 1
  EXPECT_FALSE(menu.GetMenuItem(1)->IsCheck());
  EXPECT_FALSE(menu.CheckMenuItem(77, MF_CHECKED));
  // Radio: ids 1..2 with 10 chosen; reversed bounds work; chosen outside or in a sub-menu does not.
  EXPECT_TRUE(menu.CheckMenuRadioItem(2, 1, 10, MF_BYCOMMAND));
  for (int id : {1, 10, 2}) EXPECT_TRUE(menu.GetMenuItem(id)->IsRadio()) << id;
  EXPECT_TRUE(menu.GetMenuItem(10)->IsCheck());
  EXPECT_FALSE(menu.GetMenuItem(2)->IsCheck());
  EXPECT_FALSE(menu.CheckMenuRadioItem(1, 10, 12, MF_BYCOMMAND));
  EXPECT_FALSE(menu.CheckMenuRadioItem(1, 2, 5, MF_BYCOMMAND));  // 5 is in the sub-menu
  // The rejected call with 12 chosen left 12 unchanged.
  EXPECT_FALSE(menu.GetMenuItem(12)->IsRadio());
  // Delete.
  EXPECT_TRUE(menu.DeleteMenu(10, MF_BYCOMMAND));
  // Position 0 is id 11 at this point.
  EXPECT_TRUE(menu.DeleteMenu(0, MF_BYPOSITION));
  EXPECT_FALSE(menu.DeleteMenu(10, MF_BYCOMMAND));
  EXPECT_FALSE(menu.DeleteMenu(50, MF_BYPOSITION));
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, -1, 3, 7, -1, 12, 13}));
  // Context help id.
  menu.SetContextHelpId(77);
  EXPECT_EQ(menu.GetContextHelpId(), 77);
}

TEST_F(MenuEx2Test, SetIconKeepsACopyOnlyForAutoIconItems) {
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string("<menuRoot2 iconPos='4,5'><menuItem2 id='1' autoIcon='1'>a</menuItem2><menuItem2 id='2'>b</menuItem2></menuRoot2>"));
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(d.document_element(), owner->m_hWnd));
  SAutoRefPtr<IBitmap> icon = app->GetRenderFactory()->CreateBitmap();
  // An 8 x 8 icon of a single colour, so any pixel inside it has that value.
  std::vector<std::uint32_t> red(8 * 8, 0xFFFF0000u);
  ASSERT_TRUE(icon->Init(8, 8, red.data()));
  menu.GetMenuItem(1)->SetIcon(icon, 8, 8);
  menu.GetMenuItem(2)->SetIcon(icon, 8, 8);
  EXPECT_EQ(menu.GetMenuItem(1)->GetIconHandle(), icon.get());
  EXPECT_EQ(menu.GetMenuItem(2)->GetIconHandle(), nullptr);
  std::uint32_t at = 0, beside = 0;
  EXPECT_EQ(Track(menu, {[&] {
                           menu.UpdateWindow();
                           CRect row = menu.GetMenuItem(1)->GetWindowRect();
                           // The icon is drawn at iconPos (4,5) within its row. At +3 the pixel
                           // falls inside the icon, while at +10 it lies below the icon's 8 rows.
                           at = PixelAt(menu.GetSurface(), row.left + 4 + 3, row.top + 5 + 3);
                           beside = PixelAt(menu.GetSurface(), row.left + 4 + 3, row.top + 5 + 10);
                         },
                         Press(VK_ESCAPE)}),
            0);
  EXPECT_EQ(at, 0xFFFF0000u);  // the icon at iconPos
  EXPECT_NE(beside, 0xFFFF0000u);
}

TEST_F(MenuEx2Test, GoldenPictures) {
  struct Picture {
    const char* golden;
    std::vector<int> keys;
    bool sub;
  };
  // The first picture shows the top menu with its disabled items. The second opens the sub-menu
  // with up and right to show its check and radio marks.
  const Picture cases[] = {
      {"menu2_plain_disabled_item", {}, false},
      {"menu2_sub_check_radio", {VK_UP, VK_RIGHT}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    SMenuEx2 menu;
    ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
    Script script;
    for (int vk : c.keys) script.push_back(Press(vk));
    ::testing::AssertionResult matched = ::testing::AssertionResult(false) << "the golden comparison did not run";
    ::testing::AssertionResult subMatched = c.sub ? ::testing::AssertionResult(false) << "the golden comparison did not run" : ::testing::AssertionSuccess();
    script.push_back([&] {
      menu.UpdateWindow();
      matched = MatchesGolden(menu.GetSurface(), c.golden);
      if (c.sub) {
        SMenuEx2* sub = menu.GetSubMenu(3);
        sub->UpdateWindow();
        subMatched = MatchesGolden(sub->GetSurface(), std::string(c.golden) + "_sub");
      }
    });
    // Alt ends the menu with 0 after the pictures are taken.
    script.push_back(Press(VK_MENU));
    EXPECT_EQ(Track(menu, script), 0);
    PumpMessages();
    EXPECT_TRUE(matched);
    EXPECT_TRUE(subMatched);
  }
}

}  // namespace

TEST_F(MenuEx2Test, ItemAttributesTable) {
  SMenuEx2 menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  SMenuExItem2* item = menu.GetMenuItem(3);  // no check, radio, hot key or disable of its own
  ASSERT_NE(item, nullptr);
  ExpectSharedMenuItemAttributes(*item, [](SMenuExItem2& i) { return i.IsCheck(); });
  // Its own: "autoIcon" is a number like the others, "text-x" a size.
  EXPECT_EQ(item->SetAttribute(L"autoIcon", L"x", true), E_INVALIDARG);
  EXPECT_EQ(item->SetAttribute(L"autoIcon", L"1", true), S_OK);
  EXPECT_EQ(item->SetAttribute(L"text-x", L"6", true), S_FALSE);
  EXPECT_EQ(item->SetAttribute(L"text-x", L"wide", true), E_INVALIDARG);
}
