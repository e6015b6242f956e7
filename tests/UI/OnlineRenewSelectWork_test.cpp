// The online renew select step in the test main window: the machine facts of a GPT system disk
// with an OEM partition and a BitLocker C: (made with sgdisk), the recommended image from the
// maker-api stand-in's catalogue once the downloader is ready, the chooser's confirmation, and a
// catalogue task that ends when the program closes while the downloader never became ready.
#include "UI/OnlineRenewSelectWorkHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RUV/SystemImageCatalog.h"
#include "Share/DlgRecallManager.h"
#include "UI/OnlineRenewHandler.h"
#include "UI/OnlineRenewRestart.h"
#include "disk/DeviceHandles.h"
#include "net/MakerSettings.h"
#include "net/RequestSign.h"
#include "platform/core/Clock.h"
#include "platform/fs/MountTable.h"
#include "standins/maker-api/Catalogue.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/GoldenImage.h"
#include "tests/fixtures/TestMainWindow.h"
#include "tests/platform/disk/DiskTestSupport.h"

namespace {

using sandpiper::test::TestMainWindow;

class OnlineSelectWorkTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    certs = makerapi::MakeCaAndServerCertificate(machine->Root() / "tls");
    SetSignFactSources([] { return std::wstring(L"663350001"); },
                       [] { return std::wstring(L"0a1b2c3d-4e5f6a7b-8c9d0e1f-2a3b4c5d"); });
    server.StartTls({certs.serverCertificate, certs.serverKey});
    server.Route("GET", "/probe", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) { reply.SetText(200, "up"); });
    catalogue.Install(server, makerapi::SSigningKeys{maker_settings::JsonSignKey(), maker_settings::QuerySignKey()});
  }
  void TearDown() override {
    CloseProgram();
    server.Stop();
    SetSignFactSources({}, {});
    UiTest::TearDown();
  }
  // The machine: the maker's server, and with `systemDisk` a GPT image disk (an ESP, a Lenovo boot
  // partition, C: with BitLocker's id in its first sector) holding the Windows folder.
  void WriteMachine(bool systemDisk, std::string probeUrl = {}) {
    if (probeUrl.empty()) probeUrl = server.BaseUrl() + "/probe";
    std::string ini = std::string(kMachineIni) + "[maker]\nAppServerUrl=" + server.BaseUrl() + "/\n[net]\nCaBundle=" +
                      certs.caCertificate.string() + "\nReachabilityUrl=" + probeUrl + "\n";
    if (systemDisk) ini += "[disk.0]\nImage=disks/sys.img\n[folders]\nWindows=C:\\Windows\n";
    machine->WriteIni(ini);
    std::filesystem::create_directories(DriveC() / "ProgramData" / "Sandpiper");  // the last choice's file
    if (!systemDisk) return;
    const auto image = sandpiper::test::MakeImage(*machine, "sys.img", 64ull << 20);
    sandpiper::test::MustRun({"sgdisk", "-n1:0:+4M", "-t1:ef00", "-n2:0:+8M", "-t2:BFBFAFE7-A34F-448A-9A5B-6213EB736C22",
                              "-n3:0:0", "-t3:0700", image.string()});
    constexpr std::uint64_t kVolumeOffset = (2048ull + 8192 + 16384) * 512;  // 1 MiB + 4 MiB + 8 MiB
    std::FILE* file = std::fopen(image.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, static_cast<long>(kVolumeOffset + 3), SEEK_SET);
    std::fwrite("-FVE-FS-", 1, 8, file);
    std::fclose(file);
    // C: leaves its folder for the volume.
    ASSERT_TRUE(platform::fs::RemoveDriveDefinition(L'C'));
    ASSERT_TRUE(MountPartitionVolume("C:\\", GetPartitionVolumeName(0x80, kVolumeOffset, TRUE).c_str()));
  }
  void OpenProgram() {
    controller = std::make_unique<OnlineRenewHandler>();
    window = std::make_unique<TestMainWindow>();
    window->AddPageHandler(*controller);
    Show(*window);
  }
  // As the main window closes: the window goes, then the page handlers (which end their tasks).
  void CloseProgram() {
    window.reset();
    controller.reset();
  }
  SOUI::SWindow* Named(const wchar_t* name) const { return window->FindChildByName(name); }
  std::wstring Text(const wchar_t* name) const { return Named(name)->GetWindowText(); }
  // "btn_select_system" clicked; once the chooser has loaded, `button` of it is pressed. False when
  // the chooser never came up.
  bool UseChooser(const wchar_t* button) {
    constexpr UINT kChooserScript = WM_USER + 731;
    bool pressed = false;
    window->SetMessageHook(kChooserScript, [&](WPARAM, LPARAM) -> std::optional<LRESULT> {
      SOUI::SHostWnd* chooser = nullptr;
      EXPECT_TRUE(uitest::PumpUntil([&] {
        const HWND top = DlgRecallManager::Instance().GetTopWindow();
        chooser = top ? SOUI::SHostWnd::FromHwnd(top) : nullptr;
        SOUI::SWindow* content = chooser ? chooser->FindChildByName(L"wnd_content") : nullptr;
        return content && content->IsVisible(true);
      }, 400000));
      if (chooser) {
        chooser->FindChildByName(button)->FireCommand();
        pressed = true;
      }
      return 0;
    });
    window->PostMessage(kChooserScript);
    window->UpdateWindow();
    uitest::ClickNow(*window, L"btn_select_system");
    window->SetMessageHook(kChooserScript, {});
    return pressed;
  }
  bool WaitForRecommendation() {
    return uitest::PumpUntil([&] { return !Text(L"text_select_system").empty(); }, 400000);
  }

  makerapi::SCertificateFiles certs;
  makerapi::CMakerApiServer server;
  makerapi::CCatalogueEndpoint catalogue{makerapi::LoadCatalogueFixture()};
  std::unique_ptr<OnlineRenewHandler> controller;
  std::unique_ptr<TestMainWindow> window;
};

TEST_F(OnlineSelectWorkTest, AGptDiskWithAnOemPartitionAndBitLockerOnC) {
  WriteMachine(true);
  OpenProgram();
  EXPECT_EQ(Text(L"text_system_letter"), L"C: [加密]");
  EXPECT_EQ(Text(L"text_parition_type"), L"GPT 存在OEM分区");
  EXPECT_TRUE(Named(L"wnd_partition_gpt_tip")->IsVisible(false));
  EXPECT_TRUE(Named(L"wnd_bitlocker_tip")->IsVisible(false));
  EXPECT_TRUE(Named(L"btn_renew")->IsDisabled());
  // The recommended image arrives once the downloader is ready; BitLocker keeps the button off.
  window->SetDownloaderReady(true);
  ASSERT_TRUE(WaitForRecommendation());
  const SelectedSystemImageInfo& chosen = controller->GetSelectWorkHandler().GetSelectedImage();
  EXPECT_FALSE(chosen.system_name.empty());
  EXPECT_EQ(Text(L"text_select_system"), Utf8ToWide(chosen.system_name + " " + chosen.image.mirror_name));
  EXPECT_TRUE(Named(L"btn_renew")->IsDisabled());
  // The blink of the facts has ended with the panel shown.
  EXPECT_TRUE(uitest::PumpUntil([&] { return Named(L"select_work_info_detail")->IsVisible(true); }));
  window->UpdateWindow();
  EXPECT_TRUE(sandpiper::test::MatchesGolden(window->GetSurface(), "online_select_work"));
}

TEST_F(OnlineSelectWorkTest, AFolderDriveShowsPlainFactsAndTheButtonLeadsToTheEnvironmentTest) {
  WriteMachine(false);
  OpenProgram();
  EXPECT_EQ(Text(L"text_system_letter"), L"C:");
  EXPECT_EQ(Text(L"text_parition_type"), L"RAW");
  EXPECT_FALSE(Named(L"wnd_partition_gpt_tip")->IsVisible(false));
  EXPECT_FALSE(Named(L"wnd_bitlocker_tip")->IsVisible(false));
  EXPECT_TRUE(Named(L"btn_renew")->IsDisabled());
  window->SetDownloaderReady(true);
  ASSERT_TRUE(WaitForRecommendation());
  EXPECT_FALSE(Named(L"btn_renew")->IsDisabled());
  window->UpdateWindow();
  uitest::ClickNow(*window, L"btn_renew");
  EXPECT_EQ(controller->GetMainHandler().GetWorkTabIndex(), OnlineRenewMainHandler::kEnvTestPage);
  SOUI::STabCtrl* work = window->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_work");
  // "刷新" fills the facts again, and so does each return to page 0 (with status page 0).
  work->SetCurSel(0);
  Named(L"text_system_letter")->SetWindowText(L"");
  window->UpdateWindow();
  uitest::ClickNow(*window, L"wnd_info_refresh");
  EXPECT_EQ(Text(L"text_system_letter"), L"C:");
  work->SetCurSel(OnlineRenewMainHandler::kEnvTestPage);
  Named(L"text_system_letter")->SetWindowText(L"");
  work->SetCurSel(0);
  EXPECT_EQ(Text(L"text_system_letter"), L"C:");
  EXPECT_EQ(window->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_status")->GetCurSel(), 0);
}

// The downloader never becomes ready: the task polls in 100 ms steps of the process clock until the
// program closes, and closing ends it.
TEST_F(OnlineSelectWorkTest, ClosingEndsTheWaitForTheDownloader) {
  WriteMachine(false);
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  std::atomic<int> polls{0};
  std::atomic<bool> closing{false};
  clock->beforeSleep = [&] {
    // After a few polls the task waits here (bounded) until the test closes the program.
    if (++polls < 5) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!closing && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  OpenProgram();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (polls < 5 && std::chrono::steady_clock::now() < until) sandpiper::test::PumpMessages();
  ASSERT_GE(polls.load(), 5);
  closing = true;
  CloseProgram();  // returns only once the task has ended
  const auto sleeps = clock->Sleeps();
  for (std::uint64_t ms : sleeps) EXPECT_EQ(ms, 100u);
  const std::size_t after = clock->Sleeps().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(clock->Sleeps().size(), after);  // nothing polls any more
  EXPECT_TRUE(catalogue.AcceptedRequests().empty());
}

// Without the internet the catalogue task pauses 1500 ms and ends: nothing is asked or shown.
TEST_F(OnlineSelectWorkTest, WithoutTheInternetTheCatalogueTaskPausesAndEnds) {
  WriteMachine(false, "http://127.0.0.1:1/");
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  OpenProgram();
  window->SetDownloaderReady(true);
  const auto sawPause = [&] {
    for (std::uint64_t ms : clock->Sleeps())
      if (ms == 1500) return true;
    return false;
  };
  EXPECT_TRUE(uitest::PumpUntil(sawPause, 400000));
  EXPECT_TRUE(Text(L"text_select_system").empty());
  CloseProgram();
  EXPECT_TRUE(catalogue.AcceptedRequests().empty());
}

// The chooser over the main window: confirming saves the choice even when it is the current one;
// cancelling changes nothing.
TEST_F(OnlineSelectWorkTest, ConfirmingTheChooserSavesTheChoiceEvenWhenUnchanged) {
  WriteMachine(false);
  OpenProgram();
  window->SetDownloaderReady(true);
  ASSERT_TRUE(WaitForRecommendation());
  const std::wstring shown = Text(L"text_select_system");
  const SelectedSystemImageInfo before = controller->GetSelectWorkHandler().GetSelectedImage();
  ASSERT_TRUE(SystemImageCatalog::LoadLastSelectedOnlineImage().empty());
  for (const wchar_t* button : {L"btn_cancel", L"btn_confirm"}) {
    EXPECT_TRUE(UseChooser(button));
    EXPECT_EQ(Text(L"text_select_system"), shown);
    EXPECT_EQ(controller->GetSelectWorkHandler().GetSelectedImage().image.mirror_val, before.image.mirror_val);
    if (std::wstring(button) == L"btn_cancel") {
      EXPECT_TRUE(SystemImageCatalog::LoadLastSelectedOnlineImage().empty());
    }
  }
  EXPECT_FALSE(SystemImageCatalog::LoadLastSelectedOnlineImage().empty());
  EXPECT_NE(SystemImageCatalog::LoadLastSelectedOnlineImage().find(before.image.mirror_val), std::string::npos);
}

// Entering the restart step (work page 3): status page 3, the chosen image named, the step logged
// and reported once per real entry.
TEST_F(OnlineSelectWorkTest, TheRestartStepNamesTheChosenImageAndReportsEachEntry) {
  WriteMachine(false);
  OpenProgram();
  window->SetDownloaderReady(true);
  ASSERT_TRUE(WaitForRecommendation());
  const SelectedSystemImageInfo chosen = controller->GetSelectWorkHandler().GetSelectedImage();
  const auto stepReports = [&] {
    std::size_t n = 0;
    std::istringstream calls(ModuleCalls());
    for (std::string line; std::getline(calls, line);)
      if (line.rfind("log.2", 0) == 0 && line.find("\"condition_result\":\"1\"") != std::string::npos) ++n;
    return n;
  };
  SOUI::STabCtrl* work = window->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_work");
  work->SetCurSel(OnlineRenewMainHandler::kStartRenewPage);
  EXPECT_EQ(window->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_status")->GetCurSel(), 3);
  EXPECT_EQ(Named(L"page_online_renew_start_renew")->FindChildByName(L"text_dst_system")->GetWindowText(),
            Utf8ToWide(chosen.system_name + " " + chosen.image.mirror_name));
  EXPECT_TRUE(log->Contains("===BEGIN===  在线重装 开始重装 开始 ===BEGIN==="));
  ASSERT_EQ(stepReports(), 1u) << ModuleCalls();
  const std::string calls = ModuleCalls();
  EXPECT_NE(calls.find("\"system\":\"" + WideToUtf8(online_renew::RestartReportSystemText(chosen)) + "\""),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("\"window\":\"MainWnd\""), std::string::npos);
  EXPECT_NE(calls.find("\"type\":\"process\""), std::string::npos);
  work->SetCurSel(OnlineRenewMainHandler::kStartRenewPage);  // no change, no second report
  EXPECT_EQ(stepReports(), 1u);
  work->SetCurSel(OnlineRenewMainHandler::kErrorPage);
  work->SetCurSel(OnlineRenewMainHandler::kStartRenewPage);
  EXPECT_EQ(stepReports(), 2u);
}

}  // namespace
