// The caption part in a host of the test's own (the main window comes later): the start-up
// table (splash lines, messages 1154, 1165, WM_CLOSE), the close request, the commands and the
// copy-data hand-over, with the account module, hot-plug plug-in and updater stand-ins.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Share/CSetupLoadingChannel.h"
#include "Share/DlgRecallManager.h"
#include "Share/MainThreadDispatcher.h"
#include "Share/UiText.h"
#include "UI/MainDlg.h"
#include "UI/SPartCaption.h"
#include "Utility/DigestText.h"
#include "net/MakerSettings.h"
#include "platform/core/Machine.h"
#include "tests/UI/CaptionTestHost.h"
#include "tests/UI/UiFixture.h"
#include "uikit/SCaptionEx.h"
#include "uikit/SCtrlPart.h"
#include "uikit/SDlgBaseWnd.h"
#include "uikit/SImageWndEx.h"
#include "uikit/SDlgBase.h"
#include "uikit/SDlgTipChina.h"
#include "UI/SDlgWke.h"
#include "tests/fixtures/TestWindow.h"
#include "toolkit/controls/SMenuEx.h"

namespace {

class CaptionPartLogicTest : public uitest::CaptionTest {
 protected:
  void WriteAccount(bool confirm, const std::string& latest) {
    machine->WriteFile("vip.json", "{\"server\": {\"confirm\": " + std::string(confirm ? "true" : "false") +
                                       ", \"latest_version\": \"" + latest +
                                       "\"}, \"product\": {\"updater_text\": \"350\", \"version\": \"3.5.0.1\"}}");
  }
  // The updater beside the program with its digest pinned, and what the stand-in answers.
  void PinUpdater(const std::string& mode) {
    machine->WriteFile("drives/C/Program Files/Sandpiper/QdUpdateEx.exe", "caption test updater\n");
    const std::string digest = WideToUtf8(GetFileMd5HexW(L"C:\\Program Files\\Sandpiper\\QdUpdateEx.exe", 1));
    machine->WriteIni(std::string(kMachineIni) + "[maker]\nUpdaterMd5=" + digest + "\n[standins]\nupdater=" + mode + "\n");
  }
  // Makes the host noting 1154 and 1165 and attaches the caption (its initialisation runs at once).
  void StartCaption(bool updateCheck, bool startupOnThread = false) {
    AttachCaption({{SPartCaption::kMsgContinueStartup}, {SPartCaption::kMsgStartupFinished}}, updateCheck,
                  startupOnThread);
  }
  // Serves messages until the host saw `count` of them or nothing more comes (bounded).
  void PumpCaptionMessages(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (host_->seen.size() < count && std::chrono::steady_clock::now() < deadline) sandpiper::test::PumpMessages();
    for (int i = 0; i < 20; ++i) sandpiper::test::PumpMessages();
  }
  std::string CaptionMachineFile(const char* name) {
    const auto file = machine->Root() / name;
    return std::filesystem::exists(file) ? sandpiper::test::ReadFileBytes(file) : std::string();
  }
};

TEST_F(CaptionPartLogicTest, StartupTable) {
  struct {
    const char* label;
    bool confirm;
    const char* latest;
    const char* updater;  // nullptr: no updater placed
    bool updateCheck;
    std::vector<std::string> seen;
    bool shown;
  } const cases[] = {
      {"account init true, no newer version", true, "350", nullptr, true, {"1154", "1165"}, true},
      {"account init false", false, "350", nullptr, true, {"1165"}, false},
      {"updater started", true, "351", "accept", true, {"1154", "close"}, true},
      {"automatic check off", true, "351", "accept", false, {"1154", "1165"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(machine->Root() / "updater.log");
    std::filesystem::remove(machine->Root() / "hotplug-calls.log");
    if (c.updater) PinUpdater(c.updater);
    WriteAccount(c.confirm, c.latest);
    StartCaption(c.updateCheck);
    EXPECT_EQ(caption_->GetPartWnd()->FindChildByName(L"text_title")->GetWindowText(), SPartCaption::kTitle);
    EXPECT_EQ(DlgRecallManager::Instance().GetMainWindow(), host_->m_hWnd);
    PumpCaptionMessages(c.seen.size());
    EXPECT_EQ(host_->seen, c.seen);
    EXPECT_EQ(platform::IsWindowVisible(host_->m_hWnd) != FALSE, c.shown);
    EXPECT_EQ(caption_->IsUpdateLaunched(), c.seen.back() == "close");
    // The updater ran only when the check was on and a newer version was there.
    EXPECT_EQ(!CaptionMachineFile("updater.log").empty(), std::string(c.latest) == "351" && c.updateCheck);
    // The plug-in was started and told event 0.
    EXPECT_NE(CaptionMachineFile("hotplug-calls.log").find("notify\t0\t\n"), std::string::npos);
    caption_.reset();
    EXPECT_NE(CaptionMachineFile("hotplug-calls.log").find("shutdown"), std::string::npos) << "released with the caption";
    host_->DestroyWindow();
    host_.reset();
    // The updater stand-in may still be writing its log after the verdict.
    for (int i = 0; i < 2000 && !CaptionMachineFile("updater.log").empty() &&
                    CaptionMachineFile("updater.log").find("end\n") == std::string::npos;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST_F(CaptionPartLogicTest, TheModuleGetsTheOneApplicationKey) {
  // The caption hands over the key start-up hands over (the fixture has handed the start-up data
  // already, as start-up does): the module's log reporter gets it.
  const std::wstring key = L"CaptionKey0123456789abcdefABCDEF";
  platform::Machine::Set(L"maker", L"QuerySignKey", key);
  ASSERT_EQ(maker_settings::AccountAppKey(), key);
  machine->WriteFile("vip.json", R"({"server": {"confirm": false, "log_report": "1"}})");
  StartCaption(false);
  PumpCaptionMessages(1);
  EXPECT_EQ(host_->seen, std::vector<std::string>{"1165"});
  const std::string calls = CaptionMachineFile("vip-calls.log");
  const std::string keyField = "md5:" + Md5Hex(WideToUtf8(key).c_str(), 1);
  EXPECT_NE(calls.find("log.5\t" + keyField + "\n"), std::string::npos) << calls;
}

// The splash channel is one per process and its pipe lives on the machine of its first use, so
// this is the only test of its suite (CTest runs each suite in a process of its own).
class CaptionSplashTest : public CaptionPartLogicTest {};

TEST_F(CaptionSplashTest, StartupSplashLinesInOrder) {
  WriteAccount(true, "350");
  CSetupLoadingChannel& splash = CSetupLoadingChannel::Instance();
  ASSERT_EQ(splash.LaunchSplash(), ProcessLauncher::kStarted);
  ASSERT_TRUE(splash.WaitForGreeting());
  StartCaption(true);
  PumpCaptionMessages(2);
  EXPECT_EQ(host_->seen, (std::vector<std::string>{"1154", "1165"}));
  EXPECT_EQ(CaptionMachineFile("splash.log"),
            "state:加载中...\nprogress:30\nprogress:60\nprogress:80\nprogress:100\nexit:\n");
}

TEST_F(CaptionPartLogicTest, CloseRequestWithoutAsking) {
  WriteAccount(false, "350");
  StartCaption(true);
  PumpCaptionMessages(1);
  std::filesystem::remove(machine->Root() / "hotplug-calls.log");
  EXPECT_EQ(caption_->ConfirmClose(false), 1);
  EXPECT_EQ(CaptionMachineFile("hotplug-calls.log"), "notify\t6\t\n");
}

TEST_F(CaptionPartLogicTest, CloseRequestAfterTheUpdaterTookOverSendsNoEvent) {
  PinUpdater("accept");
  WriteAccount(true, "350");
  StartCaption(false);
  PumpCaptionMessages(2);
  std::filesystem::remove(machine->Root() / "updater.log");
  caption_->OnCommand(0, 4, nullptr);  // update check is off: nothing
  EXPECT_TRUE(CaptionMachineFile("updater.log").empty());
  caption_->SetUpdateCheck(true);
  caption_->OnCommand(0, 4, nullptr);  // manual: starts even without a newer version
  EXPECT_TRUE(caption_->IsUpdateLaunched());
  std::filesystem::remove(machine->Root() / "hotplug-calls.log");
  EXPECT_EQ(caption_->ConfirmClose(false), 1);
  EXPECT_EQ(CaptionMachineFile("hotplug-calls.log"), "");
  for (int i = 0; i < 2000 && CaptionMachineFile("updater.log").find("end\n") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(CaptionPartLogicTest, CommandsAndMessagesLeftAlone) {
  WriteAccount(false, "350");
  StartCaption(true);
  PumpCaptionMessages(1);
  host_->seen.clear();
  // A non-zero notification code does nothing, whatever the id; 666 is the main window's.
  for (WORD id : {1, 2, 3, 4, 6}) caption_->OnCommand(1, id, nullptr);
  caption_->OnCommand(0, 666, nullptr);
  EXPECT_EQ(CaptionMachineFile("shell-open.log"), "");
  // 1165 reaching the caption does nothing.
  EXPECT_EQ(caption_->OnUserMessage(SPartCaption::kMsgStartupFinished, 0, 0), 0);
  PumpCaptionMessages(0);
  EXPECT_TRUE(host_->seen.empty());
  // An empty "jcurl": the built-in tutorial page.
  caption_->OnCommand(0, 1, nullptr);
  EXPECT_EQ(CaptionMachineFile("shell-open.log"), "https://www.sandpiper.invalid/support/course/brookmere\n");
  // A "jcurl" that is not a web address is never handed to the shell.
  machine->WriteFile("vip.json", R"({"server": {"settings": {"jcurl": "C:\\Windows\\notepad.exe"}}})");
  caption_->OnCommand(0, 1, nullptr);
  EXPECT_EQ(CaptionMachineFile("shell-open.log"), "https://www.sandpiper.invalid/support/course/brookmere\n");
  // 2: the customer-service page through the account module.
  caption_->OnCommand(0, 2, nullptr);
  EXPECT_NE(ModuleCalls().find("url.9\tSandpiper\tpc_menu\t0\t"), std::string::npos) << ModuleCalls();
}

TEST_F(CaptionPartLogicTest, StartupWorkOnItsOwnThreadReachesTheWindowByMessages) {
  WriteAccount(true, "350");
  StartCaption(true, true);
  PumpCaptionMessages(2);
  EXPECT_EQ(host_->seen, (std::vector<std::string>{"1154", "1165"}));
  EXPECT_NE(ModuleCalls().find("server.29"), std::string::npos) << "the account module was initialised";
}

TEST_F(CaptionPartLogicTest, TheRegisteredMakerGivesTheMainWindowACaptionWithItsCloseCheck) {
  RegisterMainCaptionMaker();
  main_window::CaptionMaker maker = main_window::RegisterCaptionMaker({});
  ASSERT_TRUE(maker);
  main_window::CaptionLogic logic = maker(nullptr, nullptr, false);
  ASSERT_NE(logic.handler, nullptr);
  std::unique_ptr<SOUI::ISCtrlPartHandler> owned(logic.handler);
  auto* made = dynamic_cast<SPartCaption*>(logic.handler);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(dynamic_cast<SPartCaptionOvs*>(logic.handler), nullptr);
  EXPECT_EQ(made->GetMenuResource(), L"SMENUEX:menu");
  ASSERT_TRUE(logic.confirmClose);
  // The window's close check is the caption's: without a prompt it lets the program end.
  EXPECT_EQ(logic.confirmClose(false), 1);
  // The overseas variant keeps its own menu.
  WriteAccount(false, "350");
  StartCaption(true);
  SPartCaptionOvs overseas(host_.get(), caption_->GetPartWnd());
  EXPECT_EQ(overseas.GetMenuResource(), L"LAYOUTGLOBAL:menu_caption_ovs");
}

// Runs `inside` from within the next modal loop (a message posted to a window of the test).
class CaptionModalProbe {
 public:
  explicit CaptionModalProbe(std::function<void()> inside)
      : inside_(std::move(inside)),
        window_([this](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
          if (msg != kProbe) return std::nullopt;
          if (inside_) inside_();
          return 0;
        }) {}
  void Arm() { platform::PostMessageW(window_.hwnd(), kProbe, 0, 0); }

 private:
  static constexpr UINT kProbe = WM_USER + 731;
  std::function<void()> inside_;
  sandpiper::test::TestWindow window_;
};

TEST_F(CaptionPartLogicTest, CloseRequestWhenAsking) {
  WriteAccount(false, "350");
  StartCaption(true);
  PumpCaptionMessages(1);
  struct {
    INT_PTR code;
    bool event;
  } const cases[] = {{1, true}, {2, false}, {8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::filesystem::remove(machine->Root() / "hotplug-calls.log");
    std::vector<std::wstring> lines;
    CaptionModalProbe probe([&] {
      auto* tip = dynamic_cast<SOUI::SDlgTipChina*>(SOUI::SHostWnd::FromHwnd(DlgRecallManager::Instance().GetTopWindow()));
      ASSERT_NE(tip, nullptr);
      lines = tip->GetLines();
      tip->EndDialog(c.code);
    });
    probe.Arm();
    EXPECT_EQ(caption_->ConfirmClose(true), c.code);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"是否关闭客户端?"}));
    EXPECT_EQ(CaptionMachineFile("hotplug-calls.log") == "notify\t6\t\n", c.event);
  }
}

TEST_F(CaptionPartLogicTest, AboutAndFeedbackOpenTheirWebDialogs) {
  WriteAccount(false, "350");
  StartCaption(true);
  PumpCaptionMessages(1);
  for (auto [id, kind] : {std::pair<WORD, int>{6, 5}, std::pair<WORD, int>{3, 10}}) {
    SCOPED_TRACE(id);
    int seenKind = -1;
    std::size_t modal = 0;
    CaptionModalProbe probe([&] {
      modal = DlgRecallManager::Instance().GetModalCount();
      auto* web = dynamic_cast<SOUI::SDlgWke*>(SOUI::SHostWnd::FromHwnd(DlgRecallManager::Instance().GetTopWindow()));
      if (web) seenKind = web->GetDlgType();
      DlgRecallManager::Instance().CloseAll();
    });
    probe.Arm();
    caption_->OnCommand(0, id, nullptr);
    EXPECT_EQ(modal, 1u);
    EXPECT_EQ(seenKind, kind);
    EXPECT_TRUE(DlgRecallManager::Instance().IsEmpty());
  }
}

TEST_F(CaptionPartLogicTest, CaptionMenuItemsAndPlace) {
  WriteAccount(false, "350");
  StartCaption(true);
  PumpCaptionMessages(1);
  SOUI::SMenuEx menu;
  ASSERT_TRUE(menu.LoadMenu(caption_->GetMenuResource(), host_->m_hWnd));
  const std::pair<int, const wchar_t*> items[] = {{666, L"清理缓存"}, {1, L"软件教程"}, {4, L"检查更新"}, {3, L"问题反馈"}, {6, L"关于我们"}};
  for (const auto& [id, text] : items) {
    SOUI::SMenuExItem* item = menu.GetMenuItem(id);
    ASSERT_NE(item, nullptr) << id;
    EXPECT_EQ(item->GetWindowText(), text);
  }
  // The menu opens at the button's bottom-left corner, 10 % of its scale lower; the choice
  // comes back to the caption as WM_COMMAND.
  SOUI::SWindow* button = caption_->GetPartWnd()->FindChildByName(L"btn_menu");
  ASSERT_NE(button, nullptr);
  POINT expected{button->GetWindowRect().left, button->GetWindowRect().bottom};
  platform::ClientToScreen(host_->m_hWnd, &expected);
  expected.y += ScaleByPercent(10, button->GetScale());
  platform::ShowWindow(host_->m_hWnd, SW_SHOWNORMAL);
  platform::SetForegroundWindow(host_->m_hWnd);  // a menu ends when its owner is not in front
  RECT menuRect{};
  bool probed = false;
  bool shownItems = false;
  CaptionModalProbe probe([&] {
    probed = true;
    const auto shown = SOUI::SMenuEx::GetShownMenus();
    if (!shown.empty()) {
      platform::GetWindowRect(shown.front()->m_hWnd, &menuRect);
      shownItems = shown.front()->GetMenuItem(6) != nullptr;
    }
    SOUI::SMenuEx::EndMenu(0);
  });
  probe.Arm();
  SOUI::EventArgs click(button, SOUI::EVT_CMD, L"on_command");
  EXPECT_TRUE(caption_->ShowCaptionMenu(&click));
  EXPECT_TRUE(probed) << "the menu ran its own loop";
  EXPECT_TRUE(shownItems) << "the caption menu was the one shown";
  EXPECT_EQ(menuRect.left, expected.x);
  EXPECT_EQ(menuRect.top, expected.y);
}

}  // namespace
