// The success dialog against the maker-api stand-in over TLS (its advert page), the account
// module stand-in (the renew-result event), the advertising module stand-in, a host tree with or
// without a network adapter: the system text, both close modes, the page and the fallback
// buttons, the network-error dialog first, and the dispatcher's window handed back.
#include "UI/SDlgSuccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Share/DlgRecallManager.h"
#include "UI/CBLLWkeWebAd.h"
#include "Utility/DigestText.h"
#include "Utility/TextConvert.h"
#include "net/MakerSettings.h"
#include "UI/SDlgErrorNetwork.h"
#include "standins/maker-api/AdPage.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/UI/AdPanelFixture.h"
#include "toolkit/window/SHostWnd.h"

using namespace SOUI;
using namespace uitest;

namespace {

// The dialog with a test script that runs once its loop (or a loop inside its initialisation)
// runs.
class DrivenSuccess : public ScriptedDlg<SDlgSuccess, DrivenSuccess> {};

// The main window: the dispatcher's window before and after the dialog.
class MainHost : public SHostWnd {
 public:
  // A 300 by 200 white main window, enough to own the dialog and receive dispatched work.
  MainHost() { SetLayoutXml(L"<SOUI width='300' height='200'><root colorBkgnd='#ffffffff'/></SOUI>"); }
  // Takes WM_MAIN_THREAD_TASK itself, counts it and hands it to the dispatcher, so tasks posted
  // while this window is the dispatcher's window are run; every other message goes to the host's
  // own handling.
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override {
    if (msg == WM_MAIN_THREAD_TASK) {
      ++dispatched;
      MainThreadDispatcher::Instance().OnWindowMessage(hwnd, msg, wParam, lParam);
      result = 0;
      return TRUE;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
  }
  // Counts the main-thread tasks routed through this window.
  int dispatched = 0;
};

// Builds below 7600 give an empty name and version (two spaces before the architecture); 7600 to
// 19040 read win7 SP1, 19041 to 21995 win10 and from 21996 win11, the last two with
// DisplayVersion; x64 and ia64 read x64, x86 reads x86, arm and arm64 read Unknown; a build with
// trailing text or too many digits is refused even when its value is 19041.
TEST(SDlgSuccessSystemText, NameVersionAndArchitectureFromTheRegistry) {
  struct Case {
    const char* build;
    const char* arch;
    const wchar_t* text;
  } cases[] = {
      {"7599", "x64", L"  x64"},          {"7600", "x86", L"win7 SP1 x86"},    {"19040", "ia64", L"win7 SP1 x64"},
      {"19041", "x64", L"win10 23H2 x64"}, {"21995", "arm64", L"win10 23H2 Unknown"},
      {"21996", "x64", L"win11 23H2 x64"}, {"22631", "arm", L"win11 23H2 Unknown"},
      {"19041x", "x64", L"  x64"},         {"0000000000000000000000000000000000000000000000000000000000000000019041", "x64", L"  x64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    // Only the windows section is written; each case gets its own machine, so no value leaks
    // between cases.
    const std::string ini =
        std::string("[windows]\nDisplayVersion=23H2\nArchitecture=") + c.arch + "\nCurrentBuild=" + c.build + "\n";
    sandpiper::test::TempMachine machine(ini);
    EXPECT_EQ(SDlgSuccess::SystemText(), c.text);
  }
}

// The architecture comes as a number: 9 and 6 give x64, 0 gives x86, 12 and 5 give Unknown; a
// build with a leading space or sign, a negative one or one too large drops both name and version
// while the architecture is still named.
TEST(SDlgSuccessSystemText, ProcessorArchitecturesAndStrictNumbers) {
  struct Case {
    const wchar_t* build;
    int arch;
    const wchar_t* text;
  } cases[] = {{L"19041", 9, L"win10 22H2 x64"}, {L"19041", 6, L"win10 22H2 x64"}, {L"19041", 0, L"win10 22H2 x86"},
               {L"19041", 12, L"win10 22H2 Unknown"}, {L"19041", 5, L"win10 22H2 Unknown"},
               {L" 19041", 9, L"  x64"}, {L"+19041", 9, L"  x64"}, {L"9999999999", 9, L"  x64"},
               {L"-7600", 9, L"  x64"}};
  for (const Case& c : cases)
    EXPECT_EQ(SDlgSuccess::SystemTextFor(c.build, L"22H2", c.arch), c.text) << WideToUtf8(std::wstring(c.build)) << " " << c.arch;
}

class SDlgSuccessTest : public AdPanelTestBase {
 protected:
  // The certificates are made first, the endpoint installed and the server started before its
  // address is stored, and the CA bundle setting lets the dialog accept the server's certificate.
  void SetUp() override {
    AdPanelTestBase::SetUp();
    const auto certs = makerapi::MakeCaAndServerCertificate(machine->Root() / "certs");
    ad_.Install(server_, keys_);
    server_.StartTls({certs.serverCertificate, certs.serverKey});
    platform::Machine::Set(L"maker", L"AppServerUrl", Utf8ToWide(server_.BaseUrl() + "/"));
    platform::Machine::Set(L"maker", L"ProductPageUrl", L"https://www.example.invalid/product/");
    platform::Machine::Set(L"maker", L"WebManageUrl", L"https://manage.example.invalid/");
    platform::Machine::Set(L"net", L"CaBundle", certs.caCertificate.wstring());
    // With build 19045 and 22H2 the renew event's system text reads "win10 22H2 x64", as the first
    // dialog test expects.
    platform::Machine::Set(L"windows", L"CurrentBuild", L"19045");
    platform::Machine::Set(L"windows", L"DisplayVersion", L"22H2");
    platform::Machine::Set(L"host", L"root", L"host");
    // A network adapter is present by default; the no-adapter test removes it.
    AddAdapter();
    AccountModuleBridge::ForgetInitDataForTests();  // each test's dialog hands the texts over
    WriteVip(R"({"server": {"confirm": true}, "user": {"id": "u-7"}})");
    WriteAdvScript(R"({"texts": ["正在打开"]})");
    // The main host is shown and made the dispatcher's window, so the tests can check that the
    // dialog takes the dispatcher over and hands it back.
    main_ = std::make_unique<MainHost>();
    ASSERT_NE(sandpiper::test::ShowHost(*main_), nullptr);
    MainThreadDispatcher::Instance().SetWindow(main_->m_hWnd);
  }
  // The main window is destroyed while it still exists, before the server stops and the base
  // tear-down runs.
  void TearDown() override {
    if (main_ && main_->IsWindow()) main_->DestroyWindow();
    main_.reset();
    server_.Stop();
    AdPanelTestBase::TearDown();
  }

  // One wired PCI adapter in the host tree.
  void AddAdapter() {
    namespace fs = std::filesystem;
    // Builds a sysfs-style tree under the machine root: a PCI device directory with its id files,
    // links to its bus and driver, and a net entry eth0 that is up and links back to the device.
    const fs::path sys = machine->Root() / "host" / "sys";
    const fs::path dev = sys / "devices" / "pci0000:00" / "0000:00:1f.6";
    fs::create_directories(dev);
    for (const auto& [name, text] : std::map<std::string, std::string>{{"vendor", "0x8086"}, {"device", "0x15be"},
                                                                        {"subsystem_vendor", "0x1028"},
                                                                        {"subsystem_device", "0x0827"},
                                                                        {"revision", "0x21"}, {"class", "0x020000"},
                                                                        {"uevent", "DRIVER=e1000e"}})
      std::ofstream(dev / name) << text << "\n";
    fs::create_directories(sys / "bus" / "pci" / "devices");
    fs::create_directories(sys / "bus" / "pci" / "drivers" / "e1000e");
    // Relative links resolve from the link's own directory: three levels up from the device's
    // directory is sys, so "../../../bus/pci" names sys/bus/pci.
    fs::create_symlink(fs::path("../../../bus/pci"), dev / "subsystem");
    fs::create_symlink(fs::path("../../../bus/pci/drivers/e1000e"), dev / "driver");
    fs::create_symlink(fs::path("../../../devices/pci0000:00/0000:00:1f.6"), sys / "bus" / "pci" / "devices" / "0000:00:1f.6");
    fs::create_directories(sys / "class" / "net" / "eth0");
    std::ofstream(sys / "class" / "net" / "eth0" / "operstate") << "up\n";
    // From class/net/eth0 three levels up is again sys, so the link reaches the same device
    // directory.
    fs::create_symlink(fs::path("../../../devices/pci0000:00/0000:00:1f.6"), sys / "class" / "net" / "eth0" / "device");
  }
  // Only the net entries are removed and the PCI device stays; that alone makes the dialog show
  // the network error first, as the no-adapter test expects.
  void RemoveAdapters() { std::filesystem::remove_all(machine->Root() / "host" / "sys" / "class" / "net"); }

  static bool Visible(SDlgSuccess& d, const wchar_t* name) { return d.FindChildByName(name)->IsVisible(false); }
  // Gives "1" or "0" so a failing comparison prints a readable value.
  static std::wstring Display(SDlgSuccess& d, const wchar_t* name) {
    return d.FindChildByName(name)->IsDisplay() ? L"1" : L"0";
  }

  // The query signing key must never reach the module in plain text; the first dialog test
  // searches the module's calls for it.
  makerapi::SSigningKeys keys_{"SpDevJsonSignKey2026abcdefgh", "SpDevQuerySignKey2026abcdefghijk"};
  makerapi::CMakerApiServer server_;
  makerapi::CAdPageEndpoint ad_;
  std::unique_ptr<MainHost> main_;
};

TEST_F(SDlgSuccessTest, ThePageShowsAndAClickOnItRunsTheModule) {
  DrivenSuccess dlg;
  bool ran = false;
  dlg.script = [&](DrivenSuccess& d) {
    ran = true;
    // While the dialog runs, the dispatcher's window is the dialog's own.
    EXPECT_EQ(MainThreadDispatcher::Instance().GetWindow(), d.m_hWnd);
    ASSERT_TRUE(ServeUntil([&] { return d.IsAdShown(); }));
    EXPECT_TRUE(Visible(d, L"ui_ad"));
    EXPECT_EQ(Display(d, L"ui_ad"), L"1");
    EXPECT_FALSE(Visible(d, L"btn_ad1"));
    EXPECT_FALSE(Visible(d, L"btn_ad2"));
    EXPECT_EQ(Display(d, L"btn_ad1"), L"0");
    EXPECT_EQ(d.FindChildByName(L"text_title")->GetWindowText(), L"Pebble一键重装系统");
    // The page asked for the view's pixel size and the index 1.
    auto* view = d.FindChildByName2<uikit::SWkeWebkit>(L"ui_ad");
    const CRect rc = view->GetWindowRect();
    // The page logs the view's pixel size and the index 1 it was given; the expected line is built
    // from the view's actual rectangle, so it holds at any layout.
    const std::string info = "console info {\"width\": " + std::to_string(rc.Width()) +
                             ", \"height\": " + std::to_string(rc.Height()) + ", \"index\": 1 }";
    const std::string pageLog = ScriptLogOf(view->GetWebView());
    EXPECT_NE(pageLog.find(info), std::string::npos) << pageLog;
    d.UpdateWindow();
    EXPECT_TRUE(sandpiper::test::MatchesGolden(d.GetSurface(), "success_page"));
    // A click on the page's first box.
    const LPARAM at = MAKELPARAM(rc.left + 210, rc.top + 148);
    d.SendMessage(WM_MOUSEMOVE, 0, at);
    d.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
    d.SendMessage(WM_LBUTTONUP, 0, at);
    // Waits both for the finish line and for the panel's queue of status scripts to be empty, so
    // no status line is still pending when the lines are read.
    ASSERT_TRUE(ServeUntil([&] {
      return ScriptLogOf(view->GetWebView()).find("console adStatus 1;finish;") != std::string::npos &&
             d.GetAdPanel()->GetStatusScripts().empty();
    }));
    // Exactly three status lines, in order: waiting first, finish last.
    EXPECT_EQ(LinesStartingWith(ScriptLogOf(view->GetWebView()), "console adStatus"),
              (std::vector<std::string>{"console adStatus 1;waiting", "console adStatus 1;\xe6\xad\xa3\xe5\x9c\xa8\xe6\x89\x93\xe5\xbc\x80",
                                        "console adStatus 1;finish;\xe6\x89\x93\xe5\xbc\x80\xe6\x88\x90\xe5\x8a\x9f"}));
    // The advertising module was asked to run the clicked item with its address.
    EXPECT_NE(AdvCalls().find("\tpebble-clean\thttps://soft.example.invalid/clean\t"), std::string::npos) << AdvCalls();
    ClickNow(d, L"btn_ok");
  };
  // The main host is the parent, so the dialog can hand the dispatcher back to it when it ends.
  EXPECT_EQ(dlg.DoModal(main_->m_hWnd), 8);
  EXPECT_TRUE(ran);
  // The renew result went out with the system text; the click with its position.
  const std::string calls = ModuleCalls();
  // log.2 lines are the reported events: exactly two, the renew result first and the click second.
  const auto events = LinesStartingWith(calls, "log.2");
  ASSERT_EQ(events.size(), 2u) << calls;
  EXPECT_NE(events[0].find(R"("renew_cause":"","renew_result":"1","system":"win10 22H2 x64")"), std::string::npos)
      << events[0];
  EXPECT_NE(events[0].find(R"("type":"process")"), std::string::npos);
  EXPECT_NE(events[1].find(R"("click_position":"1")"), std::string::npos);
  // The identity texts came from the settings; the signing key reached the module only as a
  // digest.
  EXPECT_NE(calls.find("\t350\t001\t663\tmd5:"), std::string::npos) << calls;
  EXPECT_NE(calls.find("\t" + server_.BaseUrl() + "/\t"), std::string::npos) << calls;
  EXPECT_NE(calls.find("main.13\thttps://manage.example.invalid/\t"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("SpDevQuerySignKey2026abcdefghijk"), std::string::npos);
  // The page request was signed and carried the dialog's parameters.
  const auto requests = ad_.AcceptedRequests();
  // A single signed page request, carrying the dialog's dev, style and order parameters.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("dev"), "soui");
  EXPECT_EQ(requests[0].at("style"), "4");
  EXPECT_EQ(requests[0].at("order"), "1");
  // Dispatched work goes to the main window again.
  EXPECT_EQ(MainThreadDispatcher::Instance().GetWindow(), main_->m_hWnd);
}

TEST_F(SDlgSuccessTest, AFailedPageShowsTheButtonsWhichOpenTheProductPages) {
  // A not-found answer for the page request makes the page fail, so the fallback buttons show
  // instead.
  server_.SetFault(makerapi::Fault::kNotFound, "/Index/Ad/videoAd");
  DrivenSuccess dlg;
  dlg.script = [&](DrivenSuccess& d) {
    ASSERT_TRUE(ServeUntil([&] { return Visible(d, L"btn_ad1"); }));
    EXPECT_FALSE(d.IsAdShown());
    EXPECT_TRUE(Visible(d, L"btn_ad2"));
    EXPECT_EQ(Display(d, L"btn_ad2"), L"1");
    EXPECT_FALSE(Visible(d, L"ui_ad"));
    EXPECT_EQ(Display(d, L"ui_ad"), L"0");
    d.UpdateWindow();
    EXPECT_TRUE(sandpiper::test::MatchesGolden(d.GetSurface(), "success_fallback"));
    ClickNow(d, L"btn_ad1");
    ClickNow(d, L"btn_ad2");
    ClickNow(d, L"btn_close");
  };
  EXPECT_EQ(dlg.DoModal(main_->m_hWnd), 8);
  // Each button opens its recommendation page under ProductPageUrl, in click order; no advertising
  // call is made because the page was never shown.
  EXPECT_EQ(ShellOpens(),
            "https://www.example.invalid/product/recommend/clean.html\n"
            "https://www.example.invalid/product/recommend/driver.html\n");
  EXPECT_EQ(AdvCalls(), "");
}

TEST_F(SDlgSuccessTest, ModeOneQuitsInsteadOfEndingWithACode) {
  for (const wchar_t* button : {L"btn_close", L"btn_ok"}) {
    SCOPED_TRACE(WideToUtf8(std::wstring(button)));
    DrivenSuccess dlg;
    // Mode 1 applies to both buttons: DoModal does not return 8.
    dlg.SetMode(1);
    dlg.script = [&](DrivenSuccess& d) { ClickNow(d, button); };
    EXPECT_NE(dlg.DoModal(main_->m_hWnd), 8);
    // The quit goes on to the thread's loop, which would end the program.
    MSG msg;
    // The quit is taken off the queue here; left there, it would end the next message loop the
    // tests run.
    EXPECT_TRUE(platform::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  }
}

// The script posts itself again until the dialog is visible: first the error dialog, found as the
// top window by its qcode image, is checked, pictured and closed while the success dialog is still
// hidden, then the success dialog is closed.
TEST_F(SDlgSuccessTest, WithoutANetworkAdapterTheErrorDialogComesFirst) {
  RemoveAdapters();
  DrivenSuccess dlg;
  bool sawError = false, sawSuccess = false;
  dlg.script = [&](DrivenSuccess& d) {
    HWND top = DlgRecallManager::Instance().GetTopWindow();
    SHostWnd* host = SHostWnd::FromHwnd(top);
    // The host must differ from the dialog itself; only the error dialog has the qcode image.
    if (host && host != &d && host->FindChildByName(L"img_error_network_qcode")) {
      sawError = true;
      EXPECT_FALSE(platform::IsWindowVisible(d.m_hWnd));
      host->UpdateWindow();
      EXPECT_TRUE(sandpiper::test::MatchesGolden(host->GetSurface(), "error_network"));
      ClickNow(*host, L"btn_close");
      d.PostMessage(kDriveScript);
      return;
    }
    // Neither dialog is ready yet; the script asks to run again later instead of waiting in place.
    if (!platform::IsWindowVisible(d.m_hWnd)) {
      d.PostMessage(kDriveScript);
      return;
    }
    sawSuccess = true;
    ClickNow(d, L"btn_close");
  };
  EXPECT_EQ(dlg.DoModal(main_->m_hWnd), 8);
  EXPECT_TRUE(sawError);
  EXPECT_TRUE(sawSuccess);
}

TEST_F(SDlgSuccessTest, TheErrorDialogAloneEndsWithEight) {
  // The error dialog is run on its own through the same scripted wrapper.
  struct Driven : ScriptedDlg<SDlgErrorNetwork, Driven> {
    std::wstring title;
  } driven;
  driven.script = [](Driven& d) {
    d.title = d.FindChildByName(L"text_title")->GetWindowText();
    ClickNow(d, L"btn_close");
  };
  EXPECT_EQ(driven.DoModal(main_->m_hWnd), 8);
  EXPECT_EQ(driven.title, L"提示");
}

TEST_F(SDlgSuccessTest, TheModuleGetsTheOneApplicationKey) {
  // The key start-up hands over: the module's start-up data and its log reporter get the same.
  const std::wstring key = L"SuccessKey0123456789abcdefABCDEF";
  // AccountAppKey reads the QuerySignKey setting, so the key set here is the one start-up hands
  // over.
  platform::Machine::Set(L"maker", L"QuerySignKey", key);
  EXPECT_EQ(maker_settings::AccountAppKey(), key);
  // log_report is set, so the log reporter gets the key as well.
  WriteVip(R"({"server": {"confirm": true, "log_report": "1"}, "user": {"id": "u-7"}})");
  server_.SetFault(makerapi::Fault::kNotFound, "/Index/Ad/videoAd");
  DrivenSuccess dlg;
  dlg.script = [&](DrivenSuccess& d) { ClickNow(d, L"btn_close"); };
  EXPECT_EQ(dlg.DoModal(main_->m_hWnd), 8);
  const std::string calls = ModuleCalls();
  // The key is expected only as an md5: digest of its UTF-8 text.
  const std::string keyField = "md5:" + Md5Hex(WideToUtf8(key).c_str(), 1);
  const auto startupData = LinesStartingWith(calls, "main.19");
  ASSERT_EQ(startupData.size(), 1u) << calls;
  // Exactly one start-up data call, with the digest as a whole tab-separated field.
  EXPECT_NE(startupData[0].find("\t" + keyField + "\t"), std::string::npos) << calls;
  // The log reporter gets exactly one call, holding only the same digest.
  EXPECT_EQ(LinesStartingWith(calls, "log.5"), std::vector<std::string>{"log.5\t" + keyField}) << calls;
}

TEST_F(SDlgSuccessTest, NoReportWhenTheAccountModuleDoesNotStart) {
  // With confirm false the account module does not start, so no log.2 event may be sent even
  // though the dialog runs to its end.
  WriteVip(R"({"server": {"confirm": false}})");
  server_.SetFault(makerapi::Fault::kNotFound, "/Index/Ad/videoAd");
  DrivenSuccess dlg;
  dlg.script = [&](DrivenSuccess& d) { ClickNow(d, L"btn_close"); };
  EXPECT_EQ(dlg.DoModal(main_->m_hWnd), 8);
  EXPECT_EQ(LinesStartingWith(ModuleCalls(), "log.2").size(), 0u) << ModuleCalls();
}

}  // namespace
