// The USB-disk page controller on the test main window: message and event routing, the error
// page, step starts and the page's layouts.
#include "UI/UDiskRenewHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Share/DlgRecallManager.h"
#include "platform/core/Machine.h"
#include "platform/window/ShellNotify.h"
#include "tests/fixtures/TestWindow.h"
#include "tests/UI/UDiskRenewPageFixture.h"

namespace {

using uitest::UDiskRenewPageTest;

// The download step's failures kept off the page: a run a test starts must not move the work tab
// while the test moves it.
class UDiskQuietDownloadUi final : public IUDiskDownloadUi {
 public:
  void ShowError(int) override {}
  void ShowDownloadError(const std::wstring&) override {}
  void ShowDownloadSpaceError(wchar_t, const std::wstring&) override {}
  void ShowMakeStep() override {}
};

class UDiskRenewControllerTest : public UDiskRenewPageTest {
 protected:
  // Given to the download step in place of the page: it outlives the page (TearDown ends the page,
  // which joins its runs), since a run may still report its failure after the test body has ended.
  UDiskQuietDownloadUi quietDownloadUi;
  void Trace() {
    page->SetMapObserver([this](UDiskRenewHandler::StepMap m, UINT msg) { trace.emplace_back(m, msg); });
  }
  std::vector<std::pair<UDiskRenewHandler::StepMap, UINT>> trace;

  const std::vector<std::wstring>& PanelNames() {
    static const std::vector<std::wstring> names = {L"wnd_download_error_workspace", L"wnd_download_error_need_space",
                                                    L"wnd_download_error_network", L"wnd_download_error_common"};
    return names;
  }
  // A panel of this page's error page (the online page has panels of the same names).
  SOUI::SWindow* Panel(const std::wstring& name) {
    SOUI::SWindow* errorPage = Named(L"page_udisk_renew_error");
    return errorPage ? errorPage->FindChildByName(name) : nullptr;
  }
  std::vector<std::wstring> VisiblePanels() {
    std::vector<std::wstring> shown;
    for (const auto& n : PanelNames())
      if (Panel(n) && Panel(n)->IsVisible(false)) shown.push_back(n);
    return shown;
  }
};

TEST_F(UDiskRenewControllerTest, ATimerOfAnyIdReachesTheSelectDownloadAndMakeMapsInOrder) {
  Make();
  Trace();
  using M = UDiskRenewHandler;
  // Timer 59 is the download page's display: it ends there, after the select map saw it.
  {
    LRESULT result = -1;
    EXPECT_TRUE(page->ProcessWindowMessage(window->m_hWnd, WM_TIMER, 59, 0, result, 0));
    EXPECT_EQ(result, 0);
    std::vector<std::pair<M::StepMap, UINT>> timerMaps;
    for (const auto& t : trace)
      if (t.second == WM_TIMER) timerMaps.push_back(t);
    EXPECT_EQ(timerMaps, (std::vector<std::pair<M::StepMap, UINT>>{{M::kSelectMap, WM_TIMER},
                                                                   {M::kDownloadMap, WM_TIMER}}));
  }
  for (WPARAM id : {WPARAM{56}, WPARAM{61}, WPARAM{1234}}) {
    trace.clear();
    LRESULT result = -1;
    // Timer 56 is the select page's own: it reacts (and sends 32775) and still lets it go on.
    EXPECT_FALSE(page->ProcessWindowMessage(window->m_hWnd, WM_TIMER, id, 0, result, 0)) << id;
    std::vector<std::pair<M::StepMap, UINT>> timerMaps;
    for (const auto& t : trace)
      if (t.second == WM_TIMER) timerMaps.push_back(t);
    EXPECT_EQ(timerMaps, (std::vector<std::pair<M::StepMap, UINT>>{
                             {M::kSelectMap, WM_TIMER}, {M::kDownloadMap, WM_TIMER}, {M::kErrorMap, WM_TIMER},
                             {M::kMakeMap, WM_TIMER}}))
        << id;
  }
}

TEST_F(UDiskRenewControllerTest, DeviceNoticesAreConsumedWithZeroByTheSelectMapAlone) {
  Make();
  Trace();
  for (auto [msg, w] : {std::pair<UINT, WPARAM>{WM_DEVICECHANGE, DBT_DEVNODES_CHANGED},
                        {WM_DEVICECHANGE, DBT_DEVICEARRIVAL}, {WM_DEVICECHANGE, 0x1234},
                        {UDiskRenewSelectWorkHandler::WM_SHELL_MEDIA_NOTIFY, 0}}) {
    trace.clear();
    LRESULT result = -1;
    EXPECT_TRUE(page->ProcessWindowMessage(window->m_hWnd, msg, w, 0, result, 0));
    EXPECT_EQ(result, 0);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].first, UDiskRenewHandler::kSelectMap);
  }
  // Something else goes through every map and is not handled.
  trace.clear();
  LRESULT result = -1;
  EXPECT_FALSE(page->ProcessWindowMessage(window->m_hWnd, WM_USER + 77, 0, 0, result, 0));
  EXPECT_EQ(trace.size(), 4u);
}

TEST_F(UDiskRenewControllerTest, ACommandFromOutsideThePageIsNeverConsumed) {
  Make();
  Select().SetDialogs(dialogs);
  // The online page's error panel has buttons of the same names as this page's.
  SOUI::SWindow* online = window->FindChildByName(L"page_online_renew_error");
  ASSERT_NE(online, nullptr);
  page->GetErrorHandler().ShowNetworkError();
  for (const wchar_t* name : {L"btn_error_retry", L"btn_error_back_home"}) {
    EXPECT_EQ(Command(name, online), 0) << WideToUtf8(std::wstring(name));
    EXPECT_EQ(WorkTab(), 3);
  }
  // A window outside the page raised it: the page map does not look at it even by name.
  SOUI::SWindow* restart = window->FindChildByName(L"btn_restart");
  ASSERT_NE(restart, nullptr);
  SOUI::EventCmd e(restart);
  e.nameFrom = L"btn_boot_keys";
  EXPECT_EQ(page->_HandleEvent(&e), 0);
  EXPECT_EQ(bootKeyRuns, 0);
}

TEST_F(UDiskRenewControllerTest, InsideThePageOnlyTheStepWhosePageHoldsTheSenderConsumes) {
  Make();
  SOUI::SWindow* errorPage = page->GetErrorHandler().GetPage();
  SOUI::SWindow* selectPage = Select().GetPage();
  ASSERT_NE(errorPage, nullptr);
  ASSERT_NE(selectPage, nullptr);
  // Select-page commands.
  EXPECT_EQ(Command(L"btn_boot_keys", selectPage), 1);
  EXPECT_EQ(Command(L"btn_bcdedit", selectPage), 1);
  EXPECT_EQ(bootKeyRuns, 1);
  EXPECT_EQ(bootMenuRuns, 1);
  // A select-page button that carries an error-page name: the error map does not take it.
  SOUI::SWindow* keys = selectPage->FindChildByName(L"btn_boot_keys");
  SOUI::EventCmd e(keys);
  e.nameFrom = L"btn_error_back_home";
  page->GetErrorHandler().ShowWorkspaceError();
  EXPECT_EQ(page->_HandleEvent(&e), 0);
  EXPECT_EQ(WorkTab(), 3);
  // The error page's own button.
  EXPECT_EQ(Command(L"btn_error_back_home", page->GetErrorHandler().GetShownPanel()), 1);
  EXPECT_EQ(WorkTab(), 0);
  // A window event that is no command is not consumed.
  SOUI::EventSwndMouseHover hover(keys);
  EXPECT_EQ(page->_HandleEvent(&hover), 0);
}

TEST_F(UDiskRenewControllerTest, ShowErrorShowsTheWorkspaceAndNetworkPanelsOnly) {
  Make();
  struct Case {
    int type;
    int workTab;
    std::vector<std::wstring> shown;
  };
  for (const Case& c : {Case{1, 3, {L"wnd_download_error_workspace"}}, Case{3, 3, {L"wnd_download_error_network"}},
                        Case{2, 0, {}}, Case{4, 0, {}}, Case{0, 0, {}}}) {
    SCOPED_TRACE(c.type);
    UDiskRenewHandler fresh;  // an unbound controller does nothing either
    fresh.ShowError(c.type);
    window.reset();
    page.reset();
    Make();
    Tab(L"tabctrl_page_udisk_renew_status")->SetCurSel(1);
    page->ShowError(c.type);
    EXPECT_EQ(WorkTab(), c.workTab);
    EXPECT_EQ(VisiblePanels(), c.shown);
    EXPECT_EQ(Tab(L"tabctrl_page_udisk_renew_status")->GetCurSel(), 1);  // the status tab stays
    EXPECT_EQ(page->GetErrorHandler().GetState(), c.shown.empty() ? 0 : c.type);
    // The panel shown is in the log (what a user's log tells of the page).
    if (!c.shown.empty()) {
      EXPECT_NE(log->Text().find("U盘重装错误页: 显示面板 " + WideToUtf8(c.shown[0])), std::string::npos);
    }
  }
}

TEST_F(UDiskRenewControllerTest, TheTwoOtherErrorsFillTheirPanelsAsWindowText) {
  Make();
  page->ShowDownloadSpaceError(L"D", L"12.50GB");
  EXPECT_EQ(WorkTab(), 3);
  EXPECT_EQ(VisiblePanels(), std::vector<std::wstring>{L"wnd_download_error_need_space"});
  EXPECT_EQ(Panel(L"wnd_download_error_need_space")->FindChildByName(L"text_drive")->GetWindowText(), L"D");
  EXPECT_EQ(Panel(L"wnd_download_error_need_space")->FindChildByName(L"text_need_space")->GetWindowText(), L"12.50GB");
  // A second error hides the first; markup in a message stays text.
  const std::wstring message = L"<text name=\"x\"/> 镜像文件校验失败 &amp;";
  page->ShowDownloadError(message);
  EXPECT_EQ(VisiblePanels(), std::vector<std::wstring>{L"wnd_download_error_common"});
  EXPECT_EQ(Panel(L"wnd_download_error_common")->FindChildByName(L"text_common_error")->GetWindowText(), message);
  EXPECT_EQ(Named(L"x"), nullptr);
  EXPECT_EQ(page->GetErrorHandler().GetState(), 4);
  // The common panel has no retry: only back-home leaves it.
  EXPECT_EQ(Panel(L"wnd_download_error_common")->FindChildByName(L"btn_error_retry"), nullptr);
}

TEST_F(UDiskRenewControllerTest, RetryAndBackHomeGoByTheStateOfThePanelShownLast) {
  Make();
  struct Case {
    std::function<void()> show;
    int retryTab;
  };
  const std::vector<Case> cases = {
      {[&] { page->ShowError(1); }, 1},
      {[&] { page->ShowDownloadSpaceError(L"D", L"1GB"); }, 0},
      {[&] { page->ShowError(3); }, 1},
      {[&] { page->ShowDownloadError(L"x"); }, 3},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    cases[i].show();
    ASSERT_EQ(WorkTab(), 3);
    page->GetErrorHandler().OnBtnErrorRetry();
    EXPECT_EQ(WorkTab(), cases[i].retryTab);
    cases[i].show();
    EXPECT_EQ(Command(L"btn_error_back_home", page->GetErrorHandler().GetShownPanel()), 1);
    EXPECT_EQ(WorkTab(), 0);
    // The state stays after leaving the page: a later retry acts on it.
    page->GetErrorHandler().OnBtnErrorRetry();
    EXPECT_EQ(WorkTab(), cases[i].retryTab == 3 ? 0 : cases[i].retryTab);
    Tab(L"tabctrl_page_udisk_renew_work")->SetCurSel(0);
  }
}

TEST_F(UDiskRenewControllerTest, TheTutorialLinksOpenTheTutorialPageFromTheServerSettings) {
  const auto opened = [&] {
    const auto file = machine->Root() / "shell-open.log";
    return std::filesystem::exists(file) ? sandpiper::test::ReadFileBytes(file) : std::string();
  };
  Make();
  page->ShowError(1);
  // Without the setting nothing opens.
  EXPECT_EQ(Command(L"link_tutorial_partition", Panel(L"wnd_download_error_workspace")), 1);
  EXPECT_EQ(opened(), "");
  machine->WriteFile("vip.json", R"({"server":{"settings":{"jcurl":"https://help.example/tutorial"}}})");
  EXPECT_EQ(Command(L"link_tutorial_partition", Panel(L"wnd_download_error_workspace")), 1);
  EXPECT_EQ(Command(L"link_tutorial_bitlocker", Panel(L"wnd_download_error_workspace")), 1);
  EXPECT_EQ(opened(), "https://help.example/tutorial\nhttps://help.example/tutorial\n");
  EXPECT_EQ(WorkTab(), 3);
}

TEST_F(UDiskRenewControllerTest, EachStepStartsOnlyOnARealChangeOfTheWorkTab) {
  Make();
  page->GetDownloadHandler().SetUi(&quietDownloadUi);
  auto* work = Tab(L"tabctrl_page_udisk_renew_work");
  auto* status = Tab(L"tabctrl_page_udisk_renew_status");
  const int enumerationsBefore = enumerations;
  work->SetCurSel(1);
  EXPECT_EQ(status->GetCurSel(), 1);
  work->SetCurSel(1);  // no change: nothing starts again
  EXPECT_EQ(page->GetDownloadHandler().GetStartCount(), 1);
  work->SetCurSel(2);
  EXPECT_EQ(status->GetCurSel(), 2);
  EXPECT_EQ(page->GetStartRenewHandler().GetStartCount(), 1);
  work->SetCurSel(3);  // the error page starts nothing; the status tab keeps the failed step
  EXPECT_EQ(status->GetCurSel(), 2);
  work->SetCurSel(0);
  Settle();
  EXPECT_EQ(status->GetCurSel(), 0);
  EXPECT_EQ(enumerations, enumerationsBefore + 1);
  EXPECT_EQ(page->GetDownloadHandler().GetStartCount(), 1);
  EXPECT_EQ(page->GetStartRenewHandler().GetStartCount(), 1);
  EXPECT_EQ(page->GetWorkTabIndex(), 0);
  UDiskRenewHandler unbound;
  EXPECT_EQ(unbound.GetWorkTabIndex(), 0);
  EXPECT_EQ(unbound._HandleEvent(nullptr), 0);
}

TEST_F(UDiskRenewControllerTest, TheMakePagesBackHomeGoesToTheSelectPage) {
  Make();
  Tab(L"tabctrl_page_udisk_renew_work")->SetCurSel(2);
  SOUI::SWindow* makePage = page->GetStartRenewHandler().GetPage();
  ASSERT_NE(makePage, nullptr);
  // The make page's buttons come with its own work: a command from inside the page by name.
  SOUI::EventCmd e(makePage);
  e.nameFrom = L"btn_back_home";
  EXPECT_EQ(page->_HandleEvent(&e), 1);
  EXPECT_FALSE(e.bubbleUp);
  EXPECT_EQ(WorkTab(), 0);
  int hookRuns = 0;
  page->GetDownloadHandler().SetStartHook([&] { ++hookRuns; });
  Tab(L"tabctrl_page_udisk_renew_work")->SetCurSel(1);
  EXPECT_EQ(hookRuns, 1);
}

TEST_F(UDiskRenewControllerTest, RunFormatDialogHandsBackTheFormatDialogsAnswer) {
  // A disk the USB enumeration does not list: the format dialog's worker finds no disk at that
  // index, touches nothing and ends the dialog with a failure and its code.
  DriveDeviceInfo device;
  device.Name = "Stick";
  device.DriveIndex = 0x87;
  device.Id = "USBSTOR\\DISK&VEN_NONE\\0";
  const UDiskFormatResult answer = RunFormatDialog(nullptr, device, true, false);
  EXPECT_EQ(answer.result, 2);
  EXPECT_EQ(answer.errorCode, 55u);
  EXPECT_EQ(answer.peDriveLetter, UDiskFormatResult::kNoLetter);
  EXPECT_EQ(answer.dataDriveLetter, UDiskFormatResult::kNoLetter);
}

TEST_F(UDiskRenewControllerTest, ShowTextBoxRunsACustomTextDlgWithTheRecordsTexts) {
  Make();
  struct Seen {
    std::wstring title, content, confirm;
    bool cancelShown = true;
  } seen;
  // Runs inside the box's modal loop: reads the box on top of the dialog stack and confirms it.
  sandpiper::test::TestWindow driver([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER + 1) return std::nullopt;
    SOUI::SHostWnd* box = SOUI::SHostWnd::FromHwnd(DlgRecallManager::Instance().GetTopWindow());
    if (!box) return 0;
    box->UpdateWindow();
    seen = {box->FindChildByName(L"text_title")->GetWindowText(), box->FindChildByName(L"text_content")->GetWindowText(),
            box->FindChildByName(L"btn_confirm")->GetWindowText(), box->FindChildByName(L"btn_cancel")->IsVisible(true)};
    uitest::ClickNow(*box, L"btn_confirm");
    return 0;
  });
  platform::PostMessageW(driver.hwnd(), WM_USER + 1, 0, 0);
  const UDiskTextBox record{L"提示", L"确定", L"", 320, 204, 2, {L"U盘[E:14.45GB]格式化成功！", L"第二行"}};
  EXPECT_EQ(ShowTextBox(record, window->m_hWnd), 1);
  EXPECT_EQ(seen.title, L"提示");
  EXPECT_EQ(seen.content, L"U盘[E:14.45GB]格式化成功！\n第二行\n");
  EXPECT_EQ(seen.confirm, L"确定");
  EXPECT_FALSE(seen.cancelShown);
}

TEST_F(UDiskRenewControllerTest, BeforeAMakeFormatBothLettersAreNone) {
  Make();
  EXPECT_EQ(Select().GetPeDriveLetter(), 255);
  EXPECT_EQ(Select().GetDataDriveLetter(), 255);
  EXPECT_TRUE(Select().GetSelectedImage().system_name.empty());
}

TEST_F(UDiskRenewControllerTest, EveryErrorPanelLooksRight) {
  Make();
  const std::vector<std::pair<std::function<void()>, const char*>> panels = {
      {[&] { page->ShowError(1); }, "udisk_error_1"},
      {[&] { page->ShowDownloadSpaceError(L"D", L"12.50GB"); }, "udisk_error_2"},
      {[&] { page->ShowError(3); }, "udisk_error_3"},
      {[&] { page->ShowDownloadError(L"镜像文件校验失败"); }, "udisk_error_4"},
  };
  for (const auto& [show, golden] : panels) {
    show();
    window->UpdateWindow();
    EXPECT_TRUE(sandpiper::test::MatchesGolden(window->GetSurface(), golden)) << golden;
  }
}

TEST_F(UDiskRenewControllerTest, ThePageHoldsItsTabsAndTheStepHeadersLookRight) {
  Make();
  auto* status = Tab(L"tabctrl_page_udisk_renew_status");
  auto* work = Tab(L"tabctrl_page_udisk_renew_work");
  ASSERT_EQ(status->GetItemCount(), 3);
  ASSERT_EQ(work->GetItemCount(), 4);
  EXPECT_EQ(work->GetTabRect(0).Height(), 0);
  const wchar_t* pages[] = {L"page_udisk_renew_select_work", L"page_udisk_renew_download",
                            L"page_udisk_renew_start_renew", L"page_udisk_renew_error"};
  for (int i = 0; i < 4; ++i) EXPECT_NE(work->GetItem(i)->FindChildByName(pages[i]), nullptr) << i;
  work->SetCurSel(1);
  for (int step = 0; step < 3; ++step) {
    status->SetCurSel(step);
    window->UpdateWindow();
    const std::string golden = "udisk_renew_step" + std::to_string(step + 1);
    EXPECT_TRUE(sandpiper::test::MatchesGolden(window->GetSurface(), golden)) << golden;
  }
}

}  // namespace

namespace {

// The download step on the page: its start posts the task, whose failure reaches the error page
// through RunOnUiThread: a refused record request with the network down shows the network panel.
TEST_F(UDiskRenewControllerTest, TheDownloadStepsNetworkFailureReachesTheErrorPage) {
  Make();
  platform::Machine::Set(L"maker", L"AppServerUrl", L"https://127.0.0.1:1/");
  platform::Machine::Set(L"net", L"ReachabilityUrl", L"http://127.0.0.1:1/");
  const int startsBefore = page->GetDownloadHandler().GetStartCount();
  Tab(udisk_renew::kWorkTab)->SetCurSel(udisk_renew::kDownloadPage);
  EXPECT_EQ(page->GetDownloadHandler().GetStartCount(), startsBefore + 1);
  ASSERT_TRUE(uitest::PumpUntil([&] { return WorkTab() == udisk_renew::kErrorPage; }, 100000));
  EXPECT_EQ(page->GetErrorHandler().GetState(), 3);
  EXPECT_EQ(VisiblePanels(), std::vector<std::wstring>{L"wnd_download_error_network"});
  EXPECT_NE(page->GetDownloadHandler().GetWorkspacePath()[0], L'#');  // a workspace was picked first
  // The status tab keeps the step that failed.
  EXPECT_EQ(Tab(udisk_renew::kStatusTab)->GetCurSel(), udisk_renew::kDownloadPage);
}

}  // namespace
