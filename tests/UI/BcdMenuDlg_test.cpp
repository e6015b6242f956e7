// The boot-menu manager dialog over the bcdedit stand-in: the rows and the running system's mark,
// "删除菜单" disabled on that row, the question whose "确定" (result 2) deletes while "取消" (1)
// and the close box (8) keep the entry, the refusal of the running system in code, a refresh
// asked for while one is pending, and the picture of the filled dialog.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "Share/DlgRecallManager.h"
#include "UI/BcdMenuDlg.h"
#include "standins/tools/bcdedit/BcdStore.h"
#include "tests/UI/UiFixture.h"
#include "toolkit/render/STextMeasurer.h"
#include "toolkit/window/SControls.h"
#include "uikit/SComboBoxEx.h"

using namespace SOUI;
using namespace uitest;

namespace {

const std::string kBcdDlgCurrent = "{4f6a3c2e-1b2d-11ef-9a10-0800200c9a66}";
const std::string kBcdDlgOther = "{7d1e0c55-2f3a-4b6c-8d9e-0a1b2c3d4e5f}";

// What the question box showed, and which button answered it.
struct BcdDlgQuestion {
  int asked = 0;
  std::wstring title, content, left, right;
};

class BcdMenuDlgTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The program registers its combo box at start-up (app/ToolkitSetup.cpp).
    app->RegisterWindowClass<SListBoxEx>();
    app->RegisterWindowClass<SComboBoxEx>();
    machine->WriteFile("drives/C/Windows/System32/bcdedit.exe", "");
    BcdDlgResetStore();
  }
  // The store with the running system and one other entry; no calls recorded.
  void BcdDlgResetStore() {
    std::filesystem::remove(machine->Root() / "bcdedit.log");
    machine->WriteFile("bcd.store", std::string(standin::bcd::kMagic) + "\ncurrent " + kBcdDlgCurrent + "\nobject " +
                                        standin::bcd::kBootMgrGuid + " bootmgr\ndisplayorder=" + kBcdDlgCurrent + "," +
                                        kBcdDlgOther + "\nobject " + kBcdDlgCurrent +
                                        " osloader\ndescription=Windows 10 专业版\nobject " + kBcdDlgOther +
                                        " osloader\ndescription=Windows 7 旧系统\n");
  }
  std::optional<standin::bcd::BcdStore> Store() const {
    return standin::bcd::ParseStore(sandpiper::test::ReadFileBytes(machine->Root() / "bcd.store"));
  }
  std::string ToolLog() const {
    const auto file = machine->Root() / "bcdedit.log";
    return std::filesystem::exists(file) ? sandpiper::test::ReadFileBytes(file) : std::string();
  }
  std::size_t ToolCalls() const {
    const std::string calls = ToolLog();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), '\n'));
  }

  static SComboBoxEx* BcdDlgCombo(Driven<BcdMenuDlg>& d) {
    return sobj_cast<SComboBoxEx>(d.Find(L"cbx_bcdmenu_select_system"));
  }
  // Waits (serving messages, at most a minute: each refresh starts bcdedit a few times) until
  // `done` holds.
  static bool BcdDlgWait(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      sandpiper::test::PumpMessages();
      std::this_thread::yield();
    }
    return true;
  }
  // Waits until the combo shows `rows` rows of a refresh (its task may end a moment later).
  static bool BcdDlgRowsShown(Driven<BcdMenuDlg>& d, int rows) {
    return BcdDlgWait([&] { return BcdDlgCombo(d)->GetCount() == rows && d.GetItems().size() == static_cast<std::size_t>(rows); });
  }
  // A test script that ends the dialog with `endButton` when it went through, and with 99 when
  // one of its assertions stopped it.
  static std::function<void(Driven<BcdMenuDlg>&)> BcdDlgScript(std::function<void(Driven<BcdMenuDlg>&)> body,
                                                               const wchar_t* endButton) {
    return [body, endButton](Driven<BcdMenuDlg>& d) {
      body(d);
      if (::testing::Test::HasFatalFailure())
        d.GetCommonDialog().EndDialog(99);
      else
        Click(d.GetCommonDialog(), endButton);
    };
  }

  // Presses "删除菜单" and answers a question box, if one opens, with `answer`; a helper thread
  // reaches the question through the UI thread's own loop (the question's modal loop).
  static BcdDlgQuestion BcdDlgConfirm(Driven<BcdMenuDlg>& d, const wchar_t* answer, bool byButton = true) {
    BcdDlgQuestion q;
    std::atomic<bool> stop{false}, helperDone{false};
    std::thread helper([&] {
      while (!stop.load()) {
        d.RunUiTask([&] {
          auto* host = SHostWnd::FromHwnd(DlgRecallManager::Instance().GetTopWindow());
          if (!host || host == &d.GetCommonDialog() || !host->FindChildByName(L"text_content")) return;
          ++q.asked;
          q.title = host->FindChildByName(L"text_title")->GetWindowText();
          q.content = host->FindChildByName(L"text_content")->GetWindowText();
          q.left = host->FindChildByName(L"btn_cancel")->GetWindowText();
          q.right = host->FindChildByName(L"btn_confirm")->GetWindowText();
          ClickNow(*host, answer);
        });
        std::this_thread::yield();
      }
      helperDone = true;
    });
    if (byButton)
      ClickNow(d.GetCommonDialog(), L"btn_confirm");
    else
      d.OnConfirm();
    stop = true;
    BcdDlgWait([&] { return helperDone.load(); });
    helper.join();
    return q;
  }
};

TEST_F(BcdMenuDlgTest, TheRunningSystemsRowDisablesDelete) {
  Driven<BcdMenuDlg> dlg;
  std::wstring row0, row1;
  bool disabledOnCurrent = false, enabledOnOther = false, disabledAgain = false;
  std::vector<BcdMenuItem> items;
  dlg.WhenShown(BcdDlgScript([&](Driven<BcdMenuDlg>& d) {
    ASSERT_TRUE(BcdDlgRowsShown(d, 2));
    SComboBoxEx* combo = BcdDlgCombo(d);
    row0 = combo->GetLBText(0);
    row1 = combo->GetLBText(1);
    items = d.GetItems();
    SWindow* confirm = d.Find(L"btn_confirm");
    disabledOnCurrent = combo->GetCurSel() == 0 && confirm->IsDisabled();
    combo->SetCurSel(1);
    enabledOnOther = !confirm->IsDisabled();
    combo->SetCurSel(0);
    disabledAgain = confirm->IsDisabled();
  }, L"btn_cancel"));
  EXPECT_EQ(dlg.DoModal(nullptr), 2);
  EXPECT_EQ(row0, L"Windows 10 专业版(正在使用,不可删除)");
  EXPECT_EQ(row1, L"Windows 7 旧系统");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "{current}");
  EXPECT_TRUE(items[0].current);
  EXPECT_EQ(items[1].id, kBcdDlgOther);
  EXPECT_FALSE(items[1].current);
  EXPECT_TRUE(disabledOnCurrent);
  EXPECT_TRUE(enabledOnOther);
  EXPECT_TRUE(disabledAgain);
}

TEST_F(BcdMenuDlgTest, OnlyTheLeftButtonOfTheQuestionDeletes) {
  struct Case {
    const wchar_t* press;  // in the question box
    bool deleted;
  };
  const Case cases[] = {{L"btn_cancel", true}, {L"btn_confirm", false}, {L"btn_close", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.press)));
    BcdDlgResetStore();
    Driven<BcdMenuDlg> dlg;
    BcdDlgQuestion q;
    bool refreshed = false;
    dlg.WhenShown(BcdDlgScript([&](Driven<BcdMenuDlg>& d) {
      ASSERT_TRUE(BcdDlgRowsShown(d, 2));
      BcdDlgCombo(d)->SetCurSel(1);
      q = BcdDlgConfirm(d, c.press);
      refreshed = BcdDlgRowsShown(d, c.deleted ? 1 : 2);
    }, L"btn_close"));
    EXPECT_EQ(dlg.DoModal(nullptr), 8);
    EXPECT_EQ(q.asked, 1);
    EXPECT_EQ(q.title, L"提示");
    EXPECT_EQ(q.content, L"确定删除Windows 7 旧系统开机启动菜单吗?\n");
    EXPECT_EQ(q.left, L"确定");
    EXPECT_EQ(q.right, L"取消");
    EXPECT_TRUE(refreshed);
    const auto store = Store();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Find(kBcdDlgOther) == nullptr, c.deleted);
    EXPECT_NE(store->Find(kBcdDlgCurrent), nullptr);
    EXPECT_EQ(ToolLog().find("/delete\t" + kBcdDlgOther + "\n") != std::string::npos, c.deleted) << ToolLog();
  }
}

TEST_F(BcdMenuDlgTest, TheRunningSystemIsRefusedInCodeWithoutAQuestion) {
  Driven<BcdMenuDlg> dlg;
  BcdDlgQuestion q;
  dlg.WhenShown(BcdDlgScript([&](Driven<BcdMenuDlg>& d) {
    ASSERT_TRUE(BcdDlgRowsShown(d, 2));
    ASSERT_EQ(BcdDlgCombo(d)->GetCurSel(), 0);  // the running system's row, its button disabled
    q = BcdDlgConfirm(d, L"btn_cancel", false);  // asked all the same, from code
    EXPECT_TRUE(BcdDlgRowsShown(d, 2));
  }, L"btn_close"));
  EXPECT_EQ(dlg.DoModal(nullptr), 8);
  EXPECT_EQ(q.asked, 0);
  const auto store = Store();
  ASSERT_TRUE(store);
  EXPECT_NE(store->Find(kBcdDlgCurrent), nullptr);
  EXPECT_EQ(ToolLog().find("/delete"), std::string::npos) << ToolLog();
}

// A refresh asked for while the previous one is still running (its bcdedit hangs) changes
// nothing: the combo is not cleared and no second listing is queued.
TEST_F(BcdMenuDlgTest, ASecondRefreshWhileOneIsPendingDoesNothing) {
  // Calls: 1 listing and 2 descriptions, then the second listing hangs until the limit.
  machine->WriteIni(std::string(kMachineIni) + "[standins]\nbcdedit.hang=4\n");
  // Well above a stand-in's start-up under load, so the hung call is recorded before it is ended.
  const DWORD before = BcdEdit::SetWaitLimit(20000);
  std::wstring kept;
  int rowsWhilePending = -1;
  {
    Driven<BcdMenuDlg> dlg;
    dlg.WhenShown(BcdDlgScript([&](Driven<BcdMenuDlg>& d) {
      ASSERT_TRUE(BcdDlgRowsShown(d, 2));
      // The second listing, which hangs. The first refresh's task ends only after its rows are
      // shown, so a call in between is itself the ignored kind: ask until one starts.
      ASSERT_TRUE(BcdDlgWait([&] {
        if (ToolCalls() == 3) d.UpdateItems();
        return ToolCalls() == 4;
      }));
      SComboBoxEx* combo = BcdDlgCombo(d);
      ASSERT_EQ(combo->GetCount(), 0);
      combo->InsertItem(-1, L"marker", 0, 0);
      d.UpdateItems();  // pending: nothing happens
      rowsWhilePending = combo->GetCount();
      kept = combo->GetLBText(0);
    }, L"btn_cancel"));
    EXPECT_EQ(dlg.DoModal(nullptr), 2);
  }  // the hung listing is ended at the limit and joined here
  BcdEdit::SetWaitLimit(before);
  EXPECT_EQ(rowsWhilePending, 1);
  EXPECT_EQ(kept, L"marker");
  EXPECT_EQ(ToolCalls(), 4u) << ToolLog();
}

TEST_F(BcdMenuDlgTest, PicturesOfTheFilledDialog) {
  SUiTextMeasurer real(factory);
  ui_text::ScopedTextMeasurer measurer(&real);
  // Row 1: a Chinese description, "删除菜单" enabled; row 0: the running system, marked, disabled.
  for (const auto& [row, name] : {std::pair<int, const char*>{1, "bcd_menu"}, {0, "bcd_menu_current"}}) {
    SCOPED_TRACE(name);
    Driven<BcdMenuDlg> dlg;
    ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
    dlg.WhenShown(BcdDlgScript([&, row = row, name = name](Driven<BcdMenuDlg>& d) {
      ASSERT_TRUE(BcdDlgRowsShown(d, 2));
      BcdDlgCombo(d)->SetCurSel(row);
      d.GetCommonDialog().UpdateWindow();
      matched = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), name);
    }, L"btn_cancel"));
    EXPECT_EQ(dlg.DoModal(nullptr), 2);
    EXPECT_TRUE(matched);
  }
}

}  // namespace
