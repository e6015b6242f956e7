#include "UI/OnlineRenewErrorHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UI/CBLLWkeWebAd.h"
#include "net/MakerSettings.h"
#include "tests/UI/AdPanelFixture.h"
#include "tests/UI/OnlineRenewPageFixture.h"
#include "tests/fixtures/TempMachine.h"
#include "uikit/SWkeWebkit.h"

namespace {

using SOUI::SWindow;
using uitest::LinesStartingWith;

// A host standing in for the main window's online renew part: the status tab and the work tab
// (tab size 0), the error page on work page 4.
constexpr wchar_t kErrorPageHostXml[] =
    LR"(<SOUI name="online_error_host" width="870" height="560">
  <root size="-2,-2" colorBkgnd="#FFFFFF">
    <tabctrl name="tabctrl_page_online_renew_status" pos="0,0,-0,@0" tabHeight="0" curSel="0">
      <page title="s0"/><page title="s1"/><page title="s2"/><page title="s3"/>
    </tabctrl>
    <tabctrl name="tabctrl_page_online_renew_work" pos="0,0,-0,-0" tabHeight="0" curSel="0">
      <page title="w0"/><page title="w1"/><page title="w2"/><page title="w3"/>
      <page title="w4"><include src="LAYOUT:XML_PAGE_ONLINE_RENEW_ERROR"/></page>
    </tabctrl>
  </root>
</SOUI>)";

const std::vector<std::wstring>& ErrorPanelNames() {
  static const std::vector<std::wstring> names = {
      L"wnd_env_error_workspace",        L"wnd_env_error_sys_drive_space",      L"wnd_env_error_removable_device",
      L"wnd_env_error_necessary_tools",  L"wnd_env_error_no_network",           L"wnd_env_error_cancel",
      L"wnd_env_error_sys_drive_total_space", L"wnd_env_error_common",          L"wnd_download_error_need_space",
      L"wnd_download_error_network",     L"wnd_download_error_common"};
  return names;
}

// One panel operation: its code, the panel it shows, the texts it sets, whether it can retry.
struct ErrorPanelCase {
  int code;
  const wchar_t* panel;
  std::function<void(OnlineRenewErrorHandler&)> show;
  std::vector<std::pair<const wchar_t*, std::wstring>> texts;
  int retryPage;  // the work page after "btn_error_retry"; 4 (stays) when there is no retry
  const char* golden;
};

std::vector<ErrorPanelCase> ErrorPanelCases() {
  using H = OnlineRenewErrorHandler;
  return {
      {1, L"wnd_env_error_workspace", [](H& h) { h.ShowWorkspaceError(); }, {{L"text_sys_drive", L"C"}}, 1,
       "online_error_1"},
      {2, L"wnd_env_error_sys_drive_space", [](H& h) { h.ShowSysDriveSpaceError(); },
       {{L"text_sys_drive", L"C"}, {L"text_need_space", L"1GB"}}, 1, "online_error_2"},
      {3, L"wnd_env_error_removable_device", [](H& h) { h.ShowRemovableDeviceError(); }, {}, 1, "online_error_3"},
      {4, L"wnd_env_error_necessary_tools", [](H& h) { h.ShowNecessaryToolsError(); }, {}, 4, "online_error_4"},
      {5, L"wnd_env_error_no_network", [](H& h) { h.ShowNoNetworkError(); }, {}, 1, "online_error_5"},
      {7, L"wnd_env_error_cancel", [](H& h) { h.ShowCancelError(); }, {}, 4, "online_error_7"},
      {8, L"wnd_env_error_sys_drive_total_space",
       [](H& h) { h.ShowSysDriveTotalSpaceError(L"30.0GB", L"40.0GB"); },
       {{L"text_current_total_space", L"30.0GB"}, {L"text_need_total_space", L"40.0GB"}}, 4, "online_error_8"},
      {9, L"wnd_env_error_common", [](H& h) { h.ShowEnvCommonError(L"读取系统信息失败 <b>&amp;"); },
       {{L"text_common_error", L"读取系统信息失败 <b>&amp;"}}, 4, "online_error_9"},
      {10, L"wnd_download_error_need_space", [](H& h) { h.ShowDownloadNeedSpaceError(L"D", L"12.5GB"); },
       {{L"text_drive", L"D"}, {L"text_need_space", L"12.5GB"}}, 2, "online_error_10"},
      {11, L"wnd_download_error_network", [](H& h) { h.ShowDownloadNetworkError(); }, {}, 2, "online_error_11"},
      {12, L"wnd_download_error_common", [](H& h) { h.ShowDownloadCommonError(L"镜像文件校验失败"); },
       {{L"text_common_error", L"镜像文件校验失败"}}, 4, "online_error_12"},
  };
}

class OnlineRenewErrorTest
    : public uitest::OnlineRenewPageTest<uitest::AdPanelTestBase, OnlineRenewErrorHandler> {
 protected:
  const wchar_t* HostXml() const override { return kErrorPageHostXml; }

  int WorkPage() { return Tab(L"tabctrl_page_online_renew_work")->GetCurSel(); }
  SWindow* Panel(const std::wstring& name) { return host->GetRoot()->FindChildByName(name); }
  std::vector<std::wstring> VisiblePanels() {
    std::vector<std::wstring> shown;
    for (const auto& n : ErrorPanelNames())
      if (Panel(n) && Panel(n)->IsVisible(false)) shown.push_back(n);
    return shown;
  }
  // A click as the host reports it: a command event from the named window of the shown panel.
  int ClickInPanel(const wchar_t* button) {
    SWindow* w = handler->GetShownPanel() ? handler->GetShownPanel()->FindChildByName(button) : nullptr;
    if (!w) return -1;
    SOUI::EventCmd e(w);
    return handler->_HandleEvent(&e);
  }

};

TEST_F(OnlineRenewErrorTest, EveryPanelIsInTheLayoutAndHidden) {
  for (const auto& n : ErrorPanelNames()) {
    ASSERT_NE(Panel(n), nullptr) << WideToUtf8(n);
    EXPECT_FALSE(Panel(n)->IsVisible(false)) << WideToUtf8(n);
  }
  EXPECT_EQ(handler->GetErrorCode(), 0);
  EXPECT_EQ(handler->GetShownPanel(), nullptr);
}

TEST_F(OnlineRenewErrorTest, EachCodeShowsItsPanelAloneOnWorkPageFour) {
  Tab(L"tabctrl_page_online_renew_status")->SetCurSel(2);
  for (const auto& c : ErrorPanelCases()) {
    SCOPED_TRACE(c.code);
    Tab(L"tabctrl_page_online_renew_work")->SetCurSel(2);
    c.show(*handler);
    EXPECT_EQ(WorkPage(), 4);
    EXPECT_EQ(Tab(L"tabctrl_page_online_renew_status")->GetCurSel(), 2);  // the step header stays
    EXPECT_EQ(handler->GetErrorCode(), c.code);
    EXPECT_EQ(VisiblePanels(), std::vector<std::wstring>{c.panel});
    for (const auto& [name, text] : c.texts) {
      SWindow* field = Panel(c.panel)->FindChildByName(name);
      ASSERT_NE(field, nullptr) << WideToUtf8(std::wstring(name));
      EXPECT_EQ(field->GetWindowText(), text) << WideToUtf8(std::wstring(name));
    }
    // Exactly the codes that can be retried carry the retry button.
    EXPECT_EQ(Panel(c.panel)->FindChildByName(L"btn_error_retry") != nullptr, c.retryPage != 4);
    EXPECT_NE(Panel(c.panel)->FindChildByName(L"btn_error_back_home"), nullptr);
  }
}

TEST_F(OnlineRenewErrorTest, TheWorkspacePanelNamesTheSystemDrive) {
  MakeMachine("[folders]\nWindows=D:\\Windows\n");  // one machine at a time: the old one goes first
  handler->ShowWorkspaceError();
  EXPECT_EQ(Panel(L"wnd_env_error_workspace")->FindChildByName(L"text_sys_drive")->GetWindowText(), L"D");
  handler->ShowSysDriveSpaceError();
  EXPECT_EQ(Panel(L"wnd_env_error_sys_drive_space")->FindChildByName(L"text_sys_drive")->GetWindowText(), L"D");
}

// The cancelled panel comes only after the test has passed, when the user says no at the consent
// ("取消重装", its close box or Escape): it says the test passed and the user chose to cancel,
// never that the test failed.
TEST_F(OnlineRenewErrorTest, TheCancelledPanelSaysTheTestPassedAndTheUserDeclined) {
  handler->ShowCancelError();
  std::vector<std::wstring> texts;
  std::function<void(SWindow*)> walk = [&](SWindow* w) {
    for (SWindow* c = w->GetWindow(SOUI::GSW_FIRSTCHILD); c; c = c->GetWindow(SOUI::GSW_NEXTSIBLING)) {
      if (!c->GetWindowText().empty()) texts.push_back(c->GetWindowText());
      walk(c);
    }
  };
  walk(Panel(L"wnd_env_error_cancel"));
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"重装环境检测：已通过", L"取消重装", L"您选择了取消重装系统", L"回到首页"}));
}

TEST_F(OnlineRenewErrorTest, ASecondErrorHidesTheFirst) {
  handler->ShowNoNetworkError();
  handler->ShowDownloadCommonError(L"失败");
  EXPECT_EQ(VisiblePanels(), std::vector<std::wstring>{L"wnd_download_error_common"});
  EXPECT_EQ(handler->GetErrorCode(), 12);
  // The same code again keeps its one panel.
  handler->ShowDownloadCommonError(L"又失败");
  EXPECT_EQ(VisiblePanels(), std::vector<std::wstring>{L"wnd_download_error_common"});
}

TEST_F(OnlineRenewErrorTest, RetryAndBackHomeMoveTheWorkTabByCode) {
  for (const auto& c : ErrorPanelCases()) {
    SCOPED_TRACE(c.code);
    c.show(*handler);
    EXPECT_EQ(ClickInPanel(L"btn_error_retry"), c.retryPage == 4 ? -1 : 1);
    EXPECT_EQ(WorkPage(), c.retryPage);
    // Retry by the stored code also when called directly (no button): the same outcome.
    c.show(*handler);
    handler->OnBtnErrorRetry();
    EXPECT_EQ(WorkPage(), c.retryPage);
    c.show(*handler);
    EXPECT_EQ(ClickInPanel(L"btn_error_back_home"), 1);
    EXPECT_EQ(WorkPage(), 0);
    // Leaving keeps the panel and its code.
    EXPECT_EQ(handler->GetErrorCode(), c.code);
    EXPECT_EQ(VisiblePanels(), std::vector<std::wstring>{c.panel});
  }
}

TEST_F(OnlineRenewErrorTest, RetryBeforeAnyErrorDoesNothing) {
  Tab(L"tabctrl_page_online_renew_work")->SetCurSel(3);
  handler->OnBtnErrorRetry();
  EXPECT_EQ(WorkPage(), 3);
}

TEST_F(OnlineRenewErrorTest, OtherEventsAndMessagesPassOn) {
  handler->ShowNoNetworkError();
  SWindow* retry = Panel(L"wnd_env_error_no_network")->FindChildByName(L"btn_error_retry");
  SOUI::EventTabSelChanged notCommand(retry);
  EXPECT_EQ(handler->_HandleEvent(&notCommand), 0);
  SOUI::EventCmd other(Panel(L"wnd_env_error_no_network"));
  EXPECT_EQ(handler->_HandleEvent(&other), 0);
  EXPECT_EQ(WorkPage(), 4);
  LRESULT result = 0;
  EXPECT_FALSE(handler->ProcessWindowMessage(host->m_hWnd, WM_TIMER, 58, 0, result, 0));
}

TEST_F(OnlineRenewErrorTest, AnUnboundPageDoesNothing) {
  OnlineRenewErrorHandler unbound(nullptr);
  unbound.ShowNoNetworkError();
  unbound.OnBtnErrorRetry();
  unbound.OnBtnErrorBackHome();
  EXPECT_EQ(unbound.GetErrorCode(), 0);
  EXPECT_EQ(WorkPage(), 0);
}

TEST_F(OnlineRenewErrorTest, TheAdvertIsMadeOnceForTheSystemDriveSpaceError) {
  EXPECT_EQ(handler->GetAdPanel(), nullptr);
  // Without a bound view the size record has the defaults.
  EXPECT_EQ(handler->GetAdPanelInfo(), L"{\"width\": 790, \"height\": 180, \"index\": 2 }");
  handler->ShowDownloadNeedSpaceError(L"D", L"1GB");  // its advert area is never bound
  EXPECT_EQ(handler->GetAdPanel(), nullptr);
  handler->ShowSysDriveSpaceError();
  CBLLWkeWebAd* first = handler->GetAdPanel();
  ASSERT_NE(first, nullptr);
  handler->ShowNoNetworkError();
  handler->ShowSysDriveSpaceError();
  EXPECT_EQ(handler->GetAdPanel(), first);

  auto* view = Panel(L"wnd_env_error_sys_drive_space")->FindChildByName2<uikit::SWkeWebkit>(L"ui_ad");
  ASSERT_NE(view, nullptr);
  const std::wstring url = view->GetUrl();
  EXPECT_NE(url.find(L"Index/Ad/videoAd?"), std::wstring::npos) << WideToUtf8(url);
  EXPECT_NE(url.find(L"dev=soui"), std::wstring::npos) << WideToUtf8(url);
  EXPECT_NE(url.find(L"theme="), std::wstring::npos) << WideToUtf8(url);
  EXPECT_NE(url.find(L"sign="), std::wstring::npos) << WideToUtf8(url);
  // The record is the view's own size (790 by 180 in the layout).
  EXPECT_EQ(handler->GetAdPanelInfo(), L"{\"width\": 790, \"height\": 180, \"index\": 2 }");

  // A page that loads shows the view, one that fails the picture button instead.
  SWindow* button = Panel(L"wnd_env_error_sys_drive_space")->FindChildByName(L"btn_ad");
  view->FireWkeNotify(uikit::EventWkeNotify::LoadFailed);
  EXPECT_FALSE(view->IsVisible(false));
  EXPECT_TRUE(button->IsVisible(false));
  view->FireWkeNotify(uikit::EventWkeNotify::Loaded);
  EXPECT_TRUE(view->IsVisible(false));
  EXPECT_FALSE(button->IsVisible(false));
}

// "btn_ad": nothing before the advert panel exists; afterwards, while its page has not loaded,
// the click is reported and the product page opens with the shell.
TEST_F(OnlineRenewErrorTest, TheAdvertButtonOpensTheProductPageOnlyOnceThePanelExists) {
  SWindow* button = Panel(L"wnd_env_error_sys_drive_space")->FindChildByName(L"btn_ad");
  ASSERT_NE(button, nullptr);
  const auto reports = [&] { return LinesStartingWith(ModuleCalls(), "log.2").size(); };
  const std::size_t before = reports();
  SOUI::EventCmd early(button);
  EXPECT_EQ(handler->_HandleEvent(&early), 1);
  EXPECT_EQ(ShellOpens(), "");
  EXPECT_EQ(reports(), before);

  handler->ShowSysDriveSpaceError();
  ASSERT_NE(handler->GetAdPanel(), nullptr);
  ASSERT_FALSE(handler->GetAdPanel()->IsPageLoaded());
  SOUI::EventCmd click(button);
  EXPECT_EQ(handler->_HandleEvent(&click), 1);
  EXPECT_EQ(ShellOpens(), WideToUtf8(maker_settings::ProductPageUrl()) + "\n");
  EXPECT_EQ(reports(), before + 1);
  EXPECT_EQ(WorkPage(), 4);  // the click moves nothing
}

TEST_F(OnlineRenewErrorTest, AZeroSizedAdvertViewReportsTheDefaults) {
  handler->ShowSysDriveSpaceError();
  auto* view = Panel(L"wnd_env_error_sys_drive_space")->FindChildByName2<uikit::SWkeWebkit>(L"ui_ad");
  ASSERT_NE(view, nullptr);
  const SOUI::CRect rc = view->GetWindowRect();
  view->Move(SOUI::CRect(rc.left, rc.top, rc.left + 300, rc.top));
  EXPECT_EQ(handler->GetAdPanelRect(), SOUI::CRect(rc.left, rc.top, rc.left + 300, rc.top + 180));
  EXPECT_EQ(handler->GetAdPanelInfo(), L"{\"width\": 300, \"height\": 180, \"index\": 2 }");
  view->Move(SOUI::CRect(rc.left, rc.top, rc.left, rc.top + 50));
  EXPECT_EQ(handler->GetAdPanelInfo(), L"{\"width\": 790, \"height\": 50, \"index\": 2 }");
}

TEST_F(OnlineRenewErrorTest, EveryPanelLooksRight) {
  for (const auto& c : ErrorPanelCases()) {
    c.show(*handler);
    host->UpdateWindow();
    EXPECT_TRUE(sandpiper::test::MatchesGolden(host->GetSurface(), c.golden)) << c.golden;
  }
}

}  // namespace
