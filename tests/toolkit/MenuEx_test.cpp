// The pop-up menu: its own loop returning the chosen id (keys, hot keys, clicks, sub-menus),
// 0 on Escape, Alt or a click outside, WM_COMMAND to the owner, WM_QUIT passed on, a missing
// menu resource logged, and golden pictures of a shown menu.
//
// Input reaches the running menu from a script of steps (ScriptedHost).
#include <functional>

#include "tests/fixtures/FakeClock.h"
#include "tests/toolkit/ItemControlsFixture.h"
#include "tests/toolkit/MenuItemAttrCases.h"
#include "toolkit/controls/SMenuEx.h"
#include "toolkit/render/STextMeasurer.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// The top menu holds items 1 and 2, a separator, the named item "more" whose children 5 and 6 form
// a sub-menu, and the disabled item 7. Item 1's hot key 'o' is what the 'O' key case chooses. The
// 24-pixel rows and minWidth 120 are what the placement test measures.
const char* kMenu =
    "<menuRoot itemHeight='24' minWidth='120'>"
    " <menuItem id='1' hotKey='o'>打开</menuItem>"
    " <menuItem id='2' check='1'>自动更新</menuItem>"
    " <sep/>"
    " <menuItem name='more' text='更多'>"
    "  <menuItem id='5'>关于</menuItem>"
    "  <menuItem id='6' radio='1' check='1'>大图标</menuItem>"
    " </menuItem>"
    " <menuItem id='7' disable='1'>不可用</menuItem>"
    "</menuRoot>";

const wchar_t* kOwnerLayout =
    L"<SOUI width='300' height='200'>"
    L" <root colorBkgnd='#FFFFFF'><button name='btn' id='9' pos='200,150' size='80,30' text='other'/></root>"
    L"</SOUI>";

// The owner window has a button "btn" at 200,150 of 80 x 30, which the click-outside test aims at.
class OwnerHost : public ScriptedHost {
 public:
  OwnerHost() : ScriptedHost(kOwnerLayout) {}
};

// A click at the middle of the item with that id (or that name), wherever its menu is now.
std::function<void()> ClickItem(SMenuEx& menu, int id, const wchar_t* name = nullptr) {
  // The menu is captured by reference, so the SMenuEx must outlive the step. The item is looked up
  // only when the step runs, once its menu window is showing.
  return [&menu, id, name] {
    // When a name is given it takes precedence, and the id is ignored.
    SWindow* item = name ? static_cast<SWindow*>(menu.GetMenuRoot()->FindChildByName(name)) : menu.GetMenuItem(id);
    ASSERT_NE(item, nullptr);
    // The container is the window the item sits in, either the top menu or a sub-menu, so the
    // item's point is mapped to the screen through that window.
    SHostWnd* host = item->GetContainer();
    CRect rc = item->GetWindowRect();
    POINT s{rc.CenterPoint().x, rc.CenterPoint().y};
    platform::ClientToScreen(host->m_hWnd, &s);
    platform::InjectMouseInput(WM_MOUSEMOVE, s);
    platform::InjectMouseInput(WM_LBUTTONDOWN, s);
    platform::InjectMouseInput(WM_LBUTTONUP, s);
  };
}

class MenuExTest : public ItemControlsTest {
 protected:
  // The owner is shown at 50,50, and the menu XML is parsed once per test, so every case loads a
  // fresh SMenuEx from the same document.
  void SetUp() override {
    ItemControlsTest::SetUp();
    owner = std::make_unique<OwnerHost>();
    Show(*owner, 50, 50);
    ASSERT_TRUE(doc.load_string(kMenu));
  }
  void TearDown() override {
    // The script is stopped before the owner it runs on is destroyed.
    owner->Stop();
    owner.reset();
    ItemControlsTest::TearDown();
  }
  // Whether a WM_QUIT is waiting (taken from the queue), and its code.
  static bool TakeQuit(int* code) {
    MSG m{};
    // Every other message taken off the queue is dispatched. The loop returns at the first WM_QUIT
    // and leaves any later messages queued.
    while (platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        *code = static_cast<int>(m.wParam);
        return true;
      }
      platform::DispatchMessageW(&m);
    }
    return false;
  }
  std::unique_ptr<OwnerHost> owner;
  pugi::xml_document doc;
};

TEST_F(MenuExTest, LoadsItemsSeparatorsAndSubMenus) {
  SMenuEx menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  SMenuExRoot* root = menu.GetMenuRoot();
  ASSERT_NE(root, nullptr);
  // Five children means four items plus the separator. The sub-menu's two items belong to its own
  // root, not to "more" (see the check on more's children below).
  ASSERT_EQ(root->GetChildrenCount(), 5u);
  EXPECT_EQ(menu.GetMenuItem(1)->GetWindowText(), L"打开");
  EXPECT_TRUE(menu.GetMenuItem(2)->IsCheckItem());
  EXPECT_NE(sobj_cast<SMenuExSep>(root->GetChildren()[2]), nullptr);
  auto* more = sobj_cast<SMenuExItem>(root->FindChildByName(L"more"));
  ASSERT_NE(more, nullptr);
  ASSERT_NE(more->GetSubMenu(), nullptr);
  EXPECT_EQ(more->GetSubMenu()->GetMenuRoot()->GetChildrenCount(), 2u);
  EXPECT_EQ(more->GetChildrenCount(), 0u);
  // Item 6 is found through the top menu even though it lives in the sub-menu, and its owner is
  // that sub-menu.
  EXPECT_EQ(menu.GetMenuItem(6)->GetOwnerMenu(), more->GetSubMenu());
  EXPECT_TRUE(menu.GetMenuItem(7)->IsDisabled());
  // A second LoadMenu on an already loaded menu is refused.
  EXPECT_FALSE(menu.LoadMenu(doc.document_element()));  // once only
}

TEST_F(MenuExTest, AMissingOrWrongMenuResourceIsLoggedAndTrackingReturnsMinusOne) {
  SMenuEx missing;
  EXPECT_FALSE(missing.LoadMenu(L"no_such_menu"));
  EXPECT_TRUE(log->Contains("SMenuEx::LoadMenu,menu resource not loaded,SMENUEX:no_such_menu"));
  // A menu that never loaded returns -1 from TrackPopupMenu, which is distinct from the 0 of a
  // dismissed menu.
  EXPECT_EQ(missing.TrackPopupMenu(TPM_RETURNCMD, 10, 10, owner->m_hWnd), -1);
  pugi::xml_document other;
  ASSERT_TRUE(other.load_string("<window/>"));
  SMenuEx wrong;
  // The top element must be a menu root. Here the root is a window, so the load is refused and the
  // element's name is logged.
  EXPECT_FALSE(wrong.LoadMenu(other.document_element()));
  EXPECT_TRUE(log->Contains("SMenuEx::LoadMenu,not a menu,top element window"));
  EXPECT_TRUE(owner->commands.empty());
}

struct MenuCase {
  const char* what;
  std::vector<int> keys;  // keys pressed in turn
  int expected;
};

// The enabled top items are 1, 2 and "more". Down presses from nothing therefore select 1, 2,
// "more" and then wrap to 1, skipping the separator and item 7. Up from nothing lands on "more".
// There one Return opens its sub-menu and a second Return chooses its first item, 5.
TEST_F(MenuExTest, KeyboardTable) {
  const MenuCase cases[] = {
      {"down selects the first item, return chooses it", {VK_DOWN, VK_RETURN}, 1},
      {"down twice", {VK_DOWN, VK_DOWN, VK_RETURN}, 2},
      {"the separator and disabled items are skipped, the selection wraps", {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, 1},
      {"up from nothing takes the last enabled item; return opens its sub-menu", {VK_UP, VK_RETURN, VK_RETURN}, 5},
      {"right opens the sub-menu at its first item", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}, 6},
      {"escape in a sub-menu closes only it", {VK_UP, VK_RIGHT, VK_ESCAPE, VK_UP, VK_UP, VK_RETURN}, 1},
      {"left closes a sub-menu too", {VK_UP, VK_RIGHT, VK_LEFT, VK_DOWN, VK_RETURN}, 1},
      {"escape in the top menu ends it with 0", {VK_DOWN, VK_ESCAPE}, 0},
      {"alt ends it with 0", {VK_MENU}, 0},
      {"a hot key chooses its item", {'O'}, 1},
      {"a key no item has changes nothing", {'Z', VK_ESCAPE}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SMenuEx menu;
    ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
    std::vector<std::function<void()>> script;
    for (int vk : c.keys) script.push_back(Press(vk));
    // The script is handed over before TrackPopupMenu, and the menu's own loop then runs its
    // steps.
    owner->Run(script);
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 80, 80, owner->m_hWnd), c.expected);
    owner->Stop();
    EXPECT_FALSE(owner->overran);
    int code = 0;
    // No WM_QUIT may be left behind: none of these endings posts one.
    EXPECT_FALSE(TakeQuit(&code));
    // After the call returns, no menu is listed as shown and the menu window is hidden.
    EXPECT_TRUE(SMenuEx::GetShownMenus().empty());
    EXPECT_FALSE(platform::IsWindowVisible(menu.m_hWnd));
  }
  // With TPM_RETURNCMD the owner hears nothing.
  EXPECT_TRUE(owner->commands.empty());
}

TEST_F(MenuExTest, MouseTable) {
  SMenuEx* current = nullptr;
  struct MouseCase {
    const char* what;
    std::function<std::vector<std::function<void()>>(SMenuEx&)> script;
    int expected;
  };
  const MouseCase cases[] = {
      {"a click on an item chooses it", [](SMenuEx& m) { return std::vector<std::function<void()>>{ClickItem(m, 2)}; }, 2},
      {"a click opens a sub-menu, a click there chooses",
       [](SMenuEx& m) { return std::vector<std::function<void()>>{ClickItem(m, 0, L"more"), ClickItem(m, 5)}; }, 5},
      {"a click on a disabled item does nothing",
       [](SMenuEx& m) { return std::vector<std::function<void()>>{ClickItem(m, 7), Press(VK_ESCAPE)}; }, 0},
      {"a click on the separator does nothing",
       [](SMenuEx& m) {
         // The separator has no id, so it is taken as the root's third child. It gets a press and
         // release with no move, and the following Down and Return choose item 1, which shows that
         // the menu stayed open with nothing selected.
         return std::vector<std::function<void()>>{[&m] {
           SWindow* sep = m.GetMenuRoot()->GetChildren()[2];
           POINT s{sep->GetWindowRect().CenterPoint().x, sep->GetWindowRect().CenterPoint().y};
           platform::ClientToScreen(m.m_hWnd, &s);
           platform::InjectMouseInput(WM_LBUTTONDOWN, s);
           platform::InjectMouseInput(WM_LBUTTONUP, s);
         }, Press(VK_DOWN), Press(VK_RETURN)};
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SMenuEx menu;
    current = &menu;
    ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
    owner->Run(c.script(menu));
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 80, 80, owner->m_hWnd), c.expected);
    owner->Stop();
    EXPECT_FALSE(owner->overran);
    int code = 0;
    EXPECT_FALSE(TakeQuit(&code));
  }
  (void)current;
}

TEST_F(MenuExTest, AClickOutsideEndsWithZeroAndTheClickedWindowGetsIt) {
  SMenuEx menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  owner->Run({[this] {
    // (240,165) in the owner's client lies inside the button (200..280, 150..180). The menu ends
    // with 0, and after the pump the button reports EVT_CMD.
    POINT s{240, 165};
    platform::ClientToScreen(owner->m_hWnd, &s);
    platform::InjectMouseInput(WM_MOUSEMOVE, s);
    platform::InjectMouseInput(WM_LBUTTONDOWN, s);
    platform::InjectMouseInput(WM_LBUTTONUP, s);
  }});
  // Earlier owner events are cleared, so that only a click passed on from the menu's loop can set
  // buttonClicked.
  owner->events.clear();
  EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 80, 80, owner->m_hWnd), 0);
  owner->Stop();
  PumpMessages();
  bool buttonClicked = false;
  for (auto& [id, name] : owner->events) buttonClicked |= id == EVT_CMD && name == L"btn";
  EXPECT_TRUE(buttonClicked);
}

// Without TPM_RETURNCMD the call returns 1 in both cases. The chosen id reaches the owner as a
// WM_COMMAND, and Escape sends 0.
TEST_F(MenuExTest, WithoutReturnCmdTheOwnerGetsWmCommandEvenForZero) {
  for (auto [keys, expected] : {std::pair{std::vector<int>{VK_DOWN, VK_RETURN}, 1}, std::pair{std::vector<int>{VK_ESCAPE}, 0}}) {
    SMenuEx menu;
    ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
    std::vector<std::function<void()>> script;
    for (int vk : keys) script.push_back(Press(vk));
    owner->Run(script);
    owner->commands.clear();
    EXPECT_EQ(menu.TrackPopupMenu(0, 80, 80, owner->m_hWnd), 1);
    owner->Stop();
    EXPECT_EQ(owner->commands, std::vector<int>{expected});
  }
}

TEST_F(MenuExTest, AQuitWhileTheMenuRunsEndsItAndIsPostedAgain) {
  SMenuEx menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  // A quit posted with code 5 during the menu ends it with 0, and TakeQuit then finds the quit
  // posted again with that same code.
  owner->Run({Press(VK_DOWN), [] { platform::PostQuitMessage(5); }});
  EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 80, 80, owner->m_hWnd), 0);
  owner->Stop();
  int code = 0;
  EXPECT_TRUE(TakeQuit(&code));
  EXPECT_EQ(code, 5);
}

TEST_F(MenuExTest, PlacementFlagsAndTheMonitorEdge) {
  SMenuEx menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  CRect seen;
  // The rectangle is read from inside the menu's loop, while the menu is shown.
  owner->Run({[&] { seen = menu.GetWindowRect(); }, Press(VK_ESCAPE)});
  menu.TrackPopupMenu(TPM_RETURNCMD | TPM_RIGHTALIGN | TPM_BOTTOMALIGN, 400, 300, owner->m_hWnd);
  owner->Stop();
  // With the right and bottom align flags, the corner at (400,300) becomes the menu's bottom
  // right. Its height is 4 * 24 + 9 + 2 = 107.
  EXPECT_EQ(seen.right, 400);
  EXPECT_EQ(seen.bottom, 300);
  EXPECT_GE(seen.Width(), 120);  // minWidth
  EXPECT_EQ(seen.Height(), 4 * 24 + (5 + 4) + 2);  // four items, the separator (its 5-px skin), the 1-px frame
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  platform::GetMonitorInfoW(platform::MonitorFromWindow(owner->m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  owner->Run({[&] { seen = menu.GetWindowRect(); }, Press(VK_ESCAPE)});
  // Opening 10 pixels from the monitor's bottom-right corner without the align flags still ends at
  // that point: the menu is placed so that it fits on the monitor.
  menu.TrackPopupMenu(TPM_RETURNCMD, mi.rcMonitor.right - 10, mi.rcMonitor.bottom - 10, owner->m_hWnd);
  owner->Stop();
  EXPECT_EQ(seen.right, mi.rcMonitor.right - 10);
  EXPECT_EQ(seen.bottom, mi.rcMonitor.bottom - 10);
}

// A move over an item without pressing: the item under the pointer becomes hovered.
std::function<void()> HoverItem(SMenuEx& menu, const wchar_t* name, int id = 0) {
  return [&menu, name, id] {
    SWindow* item = name ? static_cast<SWindow*>(menu.GetMenuRoot()->FindChildByName(name)) : menu.GetMenuItem(id);
    ASSERT_NE(item, nullptr);
    POINT s{item->GetWindowRect().CenterPoint().x, item->GetWindowRect().CenterPoint().y};
    platform::ClientToScreen(item->GetContainer()->m_hWnd, &s);
    platform::InjectMouseInput(WM_MOUSEMOVE, s);
  };
}

TEST_F(MenuExTest, RestingHalfASecondOnAnItemOpensItsSubMenuLeavingEarlierDoesNot) {
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  SMenuEx menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  // The sub-menu whose window is watched is the one that belongs to "more".
  SMenuEx* sub = sobj_cast<SMenuExItem>(menu.GetMenuRoot()->FindChildByName(L"more"))->GetSubMenu();
  std::vector<bool> shown;
  // The BOOL result is compared with FALSE so that a bool can be stored.
  auto record = [&] { shown.push_back(platform::IsWindowVisible(sub->m_hWnd) != FALSE); };
  auto hover = [&](const wchar_t* name, int id) {
    return [&, name, id] {
      // Messages are pumped after each move and each clock advance, so the menu handles them
      // against the fake clock's current time.
      HoverItem(menu, name, id)();
      PumpMessages();
    };
  };
  auto advance = [&](int ms) {
    return [&, ms] {
      clock->Advance(ms);
      PumpMessages();
    };
  };
  // The pointer rests 300 ms on "more" and then moves to item 1 for 300 ms, and the sub-menu stays
  // hidden. It rests on "more" again and is still hidden at 499 ms but shown at 500 ms. Alt then
  // ends the menu with 0.
  owner->RunPosted({hover(L"more", 0), advance(300), hover(nullptr, 1), advance(300), record,
                    hover(L"more", 0), advance(499), record, advance(1), record, Press(VK_MENU)});
  EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 80, 80, owner->m_hWnd), 0);
  owner->Stop();
  PumpMessages();
  EXPECT_EQ(shown, (std::vector<bool>{false, false, true}));
}

TEST_F(MenuExTest, GoldenPictures) {
  struct Picture {
    const char* golden;
    std::vector<int> keys;
  };
  const Picture cases[] = {
      {"menu_plain", {}},
      {"menu_second_selected", {VK_DOWN, VK_DOWN}},
      {"menu_sub_open", {VK_UP, VK_RIGHT}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    SMenuEx menu;
    ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
    std::vector<std::function<void()>> script;
    for (int vk : c.keys) script.push_back(Press(vk));
    ::testing::AssertionResult matched = ::testing::AssertionResult(false) << "the golden comparison did not run", subMatched = ::testing::AssertionSuccess();
    script.push_back([&] {
      menu.UpdateWindow();
      matched = MatchesGolden(menu.GetSurface(), c.golden);
      // The sub-menu is reached as item 6's owner menu, and it is compared only when it is
      // visible.
      if (SMenuEx* sub = menu.GetMenuItem(6)->GetOwnerMenu(); platform::IsWindowVisible(sub->m_hWnd)) {
        sub->UpdateWindow();
        subMatched = MatchesGolden(sub->GetSurface(), std::string(c.golden) + "_sub");
      }
    });
    script.push_back(Press(VK_MENU));
    owner->Run(script);
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 80, 80, owner->m_hWnd), 0);
    owner->Stop();
    PumpMessages();  // Alt stays queued for the owner
    // next has reached the number of steps, so every scripted step ran before the menu ended.
    EXPECT_EQ(owner->next, owner->steps.size());
    EXPECT_TRUE(matched);
    EXPECT_TRUE(subMatched);
  }
}

// The program's caption menu: five rows of 32 px inside its frame, the last one whole.
TEST_F(MenuExTest, TheProgramsCaptionMenuShowsEveryRowWhole) {
  SMenuEx menu;
  // This menu comes from the program's resources, not from the test's XML.
  ASSERT_TRUE(menu.LoadMenu(L"SMENUEX:menu", owner->m_hWnd));
  CRect window;
  std::vector<std::pair<std::wstring, CRect>> rows;
  // Each row's text width in its font beside the room after the icon bar (the row ellipsises a
  // longer one).
  std::vector<std::pair<int, int>> textWidths;
  ::testing::AssertionResult matched = ::testing::AssertionResult(false) << "the golden comparison did not run";
  std::vector<std::function<void()>> script;
  script.push_back([&] {
    menu.UpdateWindow();
    // The window rectangle is moved to the origin so that each row's rectangle can be intersected
    // with it. A row whose intersection equals itself lies wholly inside the window.
    window = CRect(CPoint(0, 0), menu.GetWindowRect().Size());
    STextMeasurer measurer(app->GetRenderFactory());
    for (int id : {666, 1, 4, 3, 6})
      if (SMenuExItem* item = menu.GetMenuItem(id)) {
        rows.emplace_back(item->GetWindowText(), item->GetWindowRect());
        // The room left for text is the row's client width minus the icon bar and the text offset.
        const int room = item->GetClientRect().Width() - menu.GetMenuRoot()->IconBarWidth() - menu.GetMenuRoot()->TextOffset();
        textWidths.emplace_back(measurer.MeasureText(item->GetFont(), item->GetWindowText()).cx, room);
      }
    matched = MatchesGolden(menu.GetSurface(), "menu_caption");
  });
  script.push_back(Press(VK_ESCAPE));
  owner->Run(script);
  EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 80, 80, owner->m_hWnd), 0);
  owner->Stop();
  EXPECT_TRUE(matched);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.back().first, L"关于我们");
  ASSERT_EQ(textWidths.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [text, rc] = rows[i];
    SCOPED_TRACE(WideToUtf8(text));
    EXPECT_EQ(rc.Height(), 32);
    EXPECT_EQ(rc & window, rc) << "row " << rc.top << ".." << rc.bottom << " in a window of " << window.Height();
    EXPECT_LE(textWidths[i].first, textWidths[i].second) << "the text is ellipsised";
  }
  // The frame ("margin" 5,3,9,11 of the menu's class) around the rows.
  EXPECT_EQ(window.Height(), 3 + 5 * 32 + 11);
}

}  // namespace

TEST_F(MenuExTest, ItemAttributesTable) {
  SMenuEx menu;
  ASSERT_TRUE(menu.LoadMenu(doc.document_element(), owner->m_hWnd));
  SMenuExItem* item = menu.GetMenuItem(5);
  ASSERT_NE(item, nullptr);
  // Item 5 sits in the sub-menu, and its check state is read through IsCheckItem for the shared
  // table.
  ExpectSharedMenuItemAttributes(*item, [](SMenuExItem& i) { return i.IsCheckItem(); });
}
