// The online renew page's layouts: the container with its three tabs, the step headers and the
// restart page, as the main window includes them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "tests/UI/OnlineRenewPageFixture.h"
#include "toolkit/controls/SProgress.h"

namespace {

// With the default NoPageHandler, no step code runs, so these tests check only the page's layout
// inside the 870 × 560 host.
class OnlineRenewLayoutTest : public uitest::OnlineRenewPageTest<uitest::UiTest> {};

TEST_F(OnlineRenewLayoutTest, ThePageHoldsItsThreeTabsWithoutHeaders) {
  // One row per tab: its name, how many pages it holds, and which page the layout selects when it
  // loads.
  const struct {
    const wchar_t* tab;
    int pages;
    int selected;
  } tabs[] = {{L"tabctrl_page_online_renew_root", 2, 1},
              {L"tabctrl_page_online_renew_status", 4, 0},
              {L"tabctrl_page_online_renew_work", 5, 0}};
  for (const auto& t : tabs) {
    SOUI::STabCtrl* tab = Tab(t.tab);
    // The message names the tab, so a failed lookup shows which one is missing; ASSERT stops only
    // this test.
    ASSERT_NE(tab, nullptr) << WideToUtf8(std::wstring(t.tab));
    EXPECT_EQ(tab->GetItemCount(), t.pages);
    EXPECT_EQ(tab->GetCurSel(), t.selected);
    EXPECT_EQ(tab->GetTabRect(0).Height(), 0);  // code alone selects the pages
  }
  // Every one of these windows must exist somewhere under the page; a failure prints the missing
  // name.
  for (const wchar_t* name :
       {L"page_online_renew", L"page_online_dashboard", L"page_online_main", L"page_online_renew_status",
        L"page_online_renew_main", L"status_step_select01", L"status_step_env02", L"status_step_download03",
        L"status_step_renew04", L"page_online_renew_env_test", L"page_online_renew_download",
        L"page_online_renew_start_renew", L"page_online_renew_error", L"text_dst_system", L"btn_restart",
        L"btn_restart_late"})
    EXPECT_NE(Named(name), nullptr) << WideToUtf8(std::wstring(name));
  // The error page sits on work page 4, the restart page on 3.
  SOUI::STabCtrl* work = Tab(L"tabctrl_page_online_renew_work");
  EXPECT_NE(work->GetItem(4)->FindChildByName(L"page_online_renew_error"), nullptr);
  EXPECT_NE(work->GetItem(3)->FindChildByName(L"page_online_renew_start_renew"), nullptr);
}

TEST_F(OnlineRenewLayoutTest, TheStepHeadersAndTheRestartPageLookRight) {
  SOUI::STabCtrl* status = Tab(L"tabctrl_page_online_renew_status");
  Tab(L"tabctrl_page_online_renew_work")->SetCurSel(3);
  // The lookup starts from the restart page because text_dst_system also appears on the download
  // page, and only the restart page's copy belongs in these shots.
  Named(L"page_online_renew_start_renew")->FindChildByName(L"text_dst_system")->SetWindowText(L"Windows 10 专业版 22H2");
  // Step 0 to 3 maps to the goldens online_renew_step1 to online_renew_step4; for example, step 2
  // is compared with "online_renew_step3".
  for (int step = 0; step < 4; ++step) {
    status->SetCurSel(step);
    // Repaints after each selection so the surface shows the new header before the comparison.
    host->UpdateWindow();
    const std::string golden = "online_renew_step" + std::to_string(step + 1);
    EXPECT_TRUE(sandpiper::test::MatchesGolden(host->GetSurface(), golden)) << golden;
  }
}

TEST_F(OnlineRenewLayoutTest, TheDownloadPageLooksRight) {
  // Work page 2 is the download page, and status page 2 is its matching header.
  Tab(L"tabctrl_page_online_renew_work")->SetCurSel(2);
  Tab(L"tabctrl_page_online_renew_status")->SetCurSel(2);
  SOUI::SWindow* page = Named(L"page_online_renew_download");
  ASSERT_NE(page, nullptr);
  // Mid-run: the files done, the image at 37 %.
  page->FindChildByName(L"text_dst_system")->SetWindowText(L"Windows 11 专业版 23H2");
  // The bars match the percent texts set below: 37 for the image, 100 for the files.
  static_cast<SOUI::SProgress*>(page->FindChildByName(L"pg_download_system"))->SetValue(37);
  static_cast<SOUI::SProgress*>(page->FindChildByName(L"pg_download_file"))->SetValue(100);
  for (const auto& [name, text] : {std::pair{L"text_download_system_percent", L"37"},
                                   std::pair{L"text_download_file_percent", L"100"},
                                   std::pair{L"text_download_system_count", L"0"},
                                   std::pair{L"text_download_file_count", L"5"}})
    page->FindChildByName(name)->SetWindowText(text);
  // These are made visible so the golden shows the running image's animation and the finished
  // files' success icon.
  page->FindChildByName(L"textanimate_download_system")->SetAttribute(L"visible", L"1");
  page->FindChildByName(L"icon_success_download_file")->SetAttribute(L"visible", L"1");
  host->UpdateWindow();
  EXPECT_TRUE(sandpiper::test::MatchesGolden(host->GetSurface(), "online_renew_download"));
}

}  // namespace
