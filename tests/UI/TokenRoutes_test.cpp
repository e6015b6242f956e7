// Where the download token ("X-Moorfield-Token") goes, route by route, as the stand-in servers
// receive it: every route of the program that sends requests, each against the same table of
// addresses (the maker's https host, the same host over http, a host nobody named, a host the
// maker's answer named, the maker's host in front of "\@" or "@" before another host, the
// maker's host in upper case or configured with a final dot). The maker is "localhost" on the
// TLS server's port; "127.0.0.1" is the same server under a name only an answer can make the
// maker's; the plain server answers http.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "RUV/CBLLDriverQuery.h"
#include "RUV/CBLLFileDownloader.h"
#include "RUV/CBLLRegedit.h"
#include "RUV/SystemImageCatalog.h"
#include "UI/OnlineRenewDownload.h"
#include "UI/OnlineRenewDownloadHandler.h"
#include "UI/ResourceRecordRequest.h"
#include "UI/SelectSystemDlg.h"
#include "UI/ToolboxDownload.h"
#include "UI/ToolboxHandler.h"
#include "UI/UDiskRenewDownloadHandler.h"
#include "Utility/TextConvert.h"
#include "net/DownloadHeaders.h"
#include "net/DownloadLogHelper.h"
#include "net/RequestSign.h"
#include "net/XLDownloaderHelper.h"
#include "platform/core/Clock.h"
#include "platform/core/Machine.h"
#include "standins/maker-api/LogRoutes.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/P2spTokenRoutes.h"
#include "standins/maker-api/ResourceInfo.h"
#include "standins/maker-api/TestCertificates.h"
#include "standins/maker-api/ToolList.h"
#include "tests/UI/DownloadSinkRecorder.h"
#include "tests/UI/NeverStartingP2sp.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/PatternBytes.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TestMainWindow.h"

namespace {

constexpr char kRouteJsonKey[] = "RouteJsonKey0123456789abcdefg";
constexpr char kRouteQueryKey[] = "RouteQueryKey0123456789abcdefgh";
constexpr char kRouteToken[] = "tok-route-5c1e";
constexpr std::size_t kRouteFileSize = 48 * 1024 + 3;
constexpr std::int32_t kRouteToolId = 7;

// The routes, in the order of the columns of the table below.
enum TokenRoute {
  kImagePlain,      // the online image over HTTP (online_renew::DownloadSystemImage, the library refusing)
  kImageP2sp,       // the online image through the P2SP library (dk.dll)
  kResourceSet,     // the online resource set (online_renew::DownloadResourceSet)
  kUsbImage,        // the USB-disk page's download task, its image
  kToolbox,         // a tool clicked on the toolbox page (probe, transfer, signature)
  kCatalogue,       // the image chooser's catalogue request
  kToolList,        // the toolbox's list request
  kResourceRecord,  // the record request of a resource key
  kDriverList,      // the network-driver query
  kDriverArchive,   // a driver archive (CBLLFileDownloader)
  kDownloadLog,     // the download log's upload
  kTokenRouteCount
};

// What each route sends, by the path of its requests.
const char* const kTokenRoutePaths[kTokenRouteCount] = {
    "/mirror/",        "/mirror/",
    "/files/boot",     "/mirror/",
    "/tools/",         "/Index/Winre/getMirrorList",
    "/Index/Driver/toolList", "/Index/Winre/getOtherSourceV2",
    "/Index/Driver/list", "/files/drv.zip",
    "/logs/resource/downloadlogs",
};
const char* const kTokenRouteNames[kTokenRouteCount] = {
    "online image over HTTP", "online image through P2SP", "online resource set", "USB image",
    "toolbox download",       "catalogue",                 "tool list",           "resource record",
    "driver list",            "driver archive",            "download log",
};

// The routes whose request goes to the configured server itself ([maker] AppServerUrl, for the
// log LogServerUrl): there the row's address is made that setting.
bool GoesToConfiguredServer(TokenRoute route) {
  return route == kCatalogue || route == kToolList || route == kResourceRecord || route == kDriverList ||
         route == kDownloadLog;
}

// One address of the table. "{maker}" is https://localhost:<tls port>, "{ip}" https://127.0.0.1:<tls
// port>, "{plain}" http://localhost:<plain port>. `expect` has one mark per route:
//   T  requests went out and every one carried the token
//   -  requests went out and none carried it
//   r  the route refused the address: nothing was sent
//   .  the row does not apply (a configured server's route with a row about answers)
struct STokenRouteRow {
  const char* name;
  std::string address;
  std::string app = "{maker}";  // [maker] AppServerUrl of the routes that fetch answered addresses
  std::string log = "{maker}";  // [maker] LogServerUrl
  std::string webManage;        // [maker] WebManageUrl ("": the default)
  std::vector<std::string> named;  // addresses an answer of the maker named before the run
  const char* expect;
};

// The table. Columns: image plain, image P2SP, resource set, USB image, toolbox, catalogue, tool
// list, resource record, driver list, driver archive, download log.
const std::vector<STokenRouteRow>& TokenRouteRows() {
  static const std::vector<STokenRouteRow> rows = {
      {"the maker's https host", "{maker}", "{maker}", "{maker}", "", {}, "T-TTTTTT--T"},
      {"the same host over http", "{plain}", "{maker}", "{maker}", "", {}, "----r-----r"},
      {"a host no maker answer named", "{ip}", "{maker}", "{maker}", "", {}, "----r....-."},
      {"a host the maker's answer named", "{ip}", "{maker}", "{maker}", "", {"{ip}/mirror/named.iso"}, "T-TTr....-."},
      {"the maker's host and port, a backslash and @ before another host",
       "https://localhost:{port}\\@127.0.0.1:{port}", "{maker}", "{maker}", "", {}, "----r------"},
      {"the maker's host as user information before another host", "https://localhost:{port}@127.0.0.1:{port}",
       "{maker}", "{maker}", "", {}, "----r------"},
      {"the maker's host in upper case", "https://LOCALHOST:{port}", "{maker}", "{maker}", "", {}, "T-TTTTTT--T"},
      {"the maker's host configured with a final dot", "{maker}", "{ip}", "https://localhost.:{port}",
       "https://localhost.:{port}", {}, "T-TTT....-."},
  };
  return rows;
}

// An image chooser with fixed machine facts.
class TokenRouteChooser : public SelectSystemDlg {
 public:
  TokenRouteChooser() : SelectSystemDlg(true, 1) {}

 protected:
  TileMachineFacts ReadMachineFacts() override {
    TileMachineFacts facts;
    facts.cpuShortName = [] { return std::string("Intel Core i7-8700"); };
    facts.cpuTooOldForWin11 = [](const std::string&) { return false; };
    return facts;
  }
};

// What the USB page would show; the test looks only at the requests.
class TokenRouteUsbUi : public IUDiskDownloadUi {
 public:
  void ShowError(int) override {}
  void ShowDownloadError(const std::wstring&) override {}
  void ShowDownloadSpaceError(wchar_t, const std::wstring&) override {}
  void ShowMakeStep() override {}
};

std::string TokenRouteReplace(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

class TokenRoutesTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    certs_ = makerapi::MakeCaAndServerCertificate(machine->Root() / "tls");
    www_ = machine->Root() / "www";
    std::filesystem::create_directories(www_);
    // The P2SP library's configuration and the task table live here.
    std::filesystem::create_directories(machine->DriveC() / "ProgramData" / "Sandpiper");
    SetSignFactSources([] { return std::wstring(L"663350001"); },
                       [] { return std::wstring(L"0123abcd-4567ef01-89abcdef-01234567"); });
    for (makerapi::CMakerApiServer* server : {&tls_, &plain_}) {
      server->ServeFolder("/files/", www_);
      server->ServeFolder("/mirror/downs-win-ph9dhk/", www_);
      server->ServeFolder("/mirror/", www_);
      server->ServeFolder("/tools/", www_);
    }
    tls_.Route("GET", "/probe", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.SetText(200, "up");
    });
    const makerapi::SSigningKeys keys{kRouteJsonKey, kRouteQueryKey};
    logs_.Install(tls_);
    p2spTokens_.Install(tls_);
    resources_.Install(tls_, keys);
    tools_.Install(tls_, keys);
    tls_.StartTls({certs_.serverCertificate, certs_.serverKey});
    plain_.Start();
    maker_ = "https://localhost:" + std::to_string(tls_.Port());
    machine->WriteIni(std::string(kMachineIni) + "[maker]\nJsonSignKey=" + kRouteJsonKey + "\nQuerySignKey=" +
                      kRouteQueryKey + "\n[net]\nCaBundle=" + certs_.caCertificate.string() +
                      "\nReachabilityUrl=" + tls_.BaseUrl() + "/probe\n[environment]\nSystemDrive=C:\n"
                      "[drive.C]\nFileSystem=NTFS\nFreeBytes=21474836480\n"
                      "[drive.D]\nFileSystem=NTFS\nFreeBytes=107374182400\n");
    const nlohmann::json settings = {
        {"downloadUA", "Sandpiper/3.5"}, {"downloadToken", kRouteToken}, {"app_id_xl", "XL-APP-5"}};
    machine->WriteFile(
        "vip.json",
        nlohmann::json{{"product", {{"version", "3.5.0.1"}, {"machine_code", "0123abcd-4567ef01-89abcdef-01234567"}}},
                       {"server", {{"settings", settings}}}}
            .dump());

    const std::string bytes = sandpiper::test::PatternBytes(kRouteFileSize, 41);
    for (const char* name : {"win.iso", "boot.wim", "drv.zip", "tool.exe"})
      std::ofstream(www_ / name, std::ios::binary) << bytes;
    md5_ = sandpiper::test::RunTool({"md5sum", (www_ / "win.iso").string()}).substr(0, 32);
    // The USB task's resource records: files over plain http, so that no record names a host.
    CBLLRegedit::SetEnablePePlus(false);
    std::uint32_t seed = 1;
    for (const std::string& key : UDiskRenewDownloadHandler::ResourceKeys(Image(""), false)) {
      const std::string name = key + ".bin";
      std::ofstream(www_ / name, std::ios::binary) << sandpiper::test::PatternBytes(kRouteFileSize, seed++);
      resources_.SetRecord(key, nlohmann::json{{"file_name", name},
                                               {"file_size", kRouteFileSize},
                                               {"file_md5", sandpiper::test::RunTool({"md5sum", (www_ / name).string()})
                                                                .substr(0, 32)},
                                               {"url", PlainBase() + "/files/" + name}}
                                    .dump());
    }
  }

  void TearDown() override {
    XLDownloaderHelper::SetFunctionsForTests(std::nullopt);
    XLDownloaderHelper::ForgetLoginTokenForTests();
    ForgetMakerNamedHostsForTests();
    tls_.Stop();
    plain_.Stop();
    SetSignFactSources({}, {});
    CBLLRegedit::SetEnablePePlus(false);
    UiTest::TearDown();
  }

  std::string PlainBase() const { return "http://localhost:" + std::to_string(plain_.Port()); }
  std::string Expand(const std::string& text) const {
    std::string out = TokenRouteReplace(text, "{maker}", maker_);
    out = TokenRouteReplace(out, "{ip}", "https://127.0.0.1:" + std::to_string(tls_.Port()));
    out = TokenRouteReplace(out, "{plain}", PlainBase());
    return TokenRouteReplace(out, "{port}", std::to_string(tls_.Port()));
  }
  SelectedSystemImageInfo Image(const std::string& base) const {
    SelectedSystemImageInfo image;
    image.system_val = "win10";
    image.system_name = "Windows 10";
    image.image.arch = "amdx64";
    image.image.mirror_url = base + "/mirror{sp}/win.iso";
    image.image.mirror_suffix = "iso";
    image.image.mirror_md5 = md5_;
    image.image.mirror_size = static_cast<std::int64_t>(kRouteFileSize);
    return image;
  }

  // The settings a route runs with, and the hosts answers named before it.
  void Arrange(const STokenRouteRow& row, TokenRoute route) {
    const std::string address = Expand(row.address);
    std::string appServer = Expand(row.app);
    std::string logServer = Expand(row.log);
    if (route == kDownloadLog) {
      logServer = address;
    } else if (GoesToConfiguredServer(route)) {
      appServer = address;
    }
    platform::Machine::Set(L"maker", L"AppServerUrl", Utf8ToWide(appServer + "/"));
    platform::Machine::Set(L"maker", L"LogServerUrl", Utf8ToWide(logServer + "/"));
    const std::string webManage = row.webManage.empty() ? std::string() : Expand(row.webManage) + "/";
    platform::Machine::Set(L"maker", L"WebManageUrl", Utf8ToWide(webManage));
    ForgetMakerNamedHostsForTests();
    std::vector<std::string> named;
    for (const std::string& url : row.named) named.push_back(Expand(url));
    if (!named.empty()) NoteMakerNamedUrls(appServer + "/Index/Winre/getMirrorList", named);
    tls_.ClearRequests();
    plain_.ClearRequests();
    std::filesystem::remove_all(machine->DriveC() / "$$Sandpiper$$");
    std::filesystem::remove_all(DriveD() / "$$Sandpiper$$");
    std::filesystem::remove_all(machine->DriveC() / "drv");
    std::filesystem::remove(machine->Root() / "vip-calls.log");
  }

  // Runs the route once against `address`.
  void Send(TokenRoute route, const std::string& address) {
    switch (route) {
      case kImagePlain:
      case kImageP2sp:
      case kResourceSet: {
        auto clock = std::make_shared<sandpiper::test::FakeClock>();
        if (route == kImageP2sp) clock->beforeSleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
        platform::ScopedClock scoped(clock);
        online_renew::DownloadProgress progress;
        uitest::CDownloadSinkRecorder sink;
        online_renew::DownloadWorkingSet set;
        set.workspace = L"C:\\$$Sandpiper$$";
        for (const char* sub : {"pe", "image"})
          std::filesystem::create_directories(machine->DriveC() / "$$Sandpiper$$" / sub);
        set.context = std::make_shared<task_scheduler::Context>(std::make_shared<task_scheduler::TopTask>());
        set.progress = &progress;
        set.errors = &sink;
        set.road.backupWifiProfiles = false;
        set.p2spStallSeconds = 100000;
        set.image = Image(address);
        if (route == kResourceSet) {
          ResourceFileInfo record;
          record.key = "boot";
          record.url = address + "/files/boot.wim";
          record.file_name = "boot.wim";
          record.file_size = kRouteFileSize;
          record.file_md5 = md5_;
          set.resources[record.key] = record;
          set.resourceProgress.SetFileCount(1);
          online_renew::DownloadResourceSet(set);
        } else if (route == kImagePlain) {
          XLDownloaderHelper::SetFunctionsForTests(uitest::NeverStartingP2sp());
          online_renew::DownloadSystemImage(set);
          XLDownloaderHelper::SetFunctionsForTests(std::nullopt);
        } else {
          // The library itself (CheckRoute started it for the whole route).
          online_renew::DownloadSystemImage(set);
        }
        return;
      }
      case kUsbImage: {
        platform::ScopedClock scoped(std::make_shared<sandpiper::test::FakeClock>());
        XLDownloaderHelper::SetFunctionsForTests(uitest::NeverStartingP2sp());
        TokenRouteUsbUi ui;
        auto handler = std::make_unique<UDiskRenewDownloadHandler>(nullptr);
        handler->SetUi(&ui);
        const SelectedSystemImageInfo image = Image(address);
        handler->SetInputs(
            {[] { return std::uint8_t{'F'}; }, [] { return std::uint8_t{'G'}; }, [image] { return image; }});
        handler->DownloadTask(std::make_shared<task_scheduler::Context>(std::make_shared<task_scheduler::TopTask>()));
        handler.reset();
        XLDownloaderHelper::SetFunctionsForTests(std::nullopt);
        return;
      }
      case kToolbox:
        return ClickTool(address + "/tools/tool.exe");
      case kCatalogue: {
        uitest::Driven<TokenRouteChooser> dialog;
        dialog.WhenShown([](uitest::Driven<TokenRouteChooser>& d) {
          EXPECT_TRUE(uitest::PumpUntil(
              [&] {
                SOUI::SWindow* status = d.Find(L"text_status");
                return d.Find(L"wnd_content")->IsVisible() || (status && status->GetWindowText() != L"加载中");
              },
              400000, 240));
          d.GetCommonDialog().EndDialog(2);
        });
        dialog.DoModal(nullptr);
        return;
      }
      case kToolList: {
        ToolboxHandler handler;
        handler.GetToolList();
        return;
      }
      case kResourceRecord:
        resource_record::Request("boot", {});
        return;
      case kDriverList: {
        CBLLDriverQuery query(L"0123abcd-4567ef01-89abcdef-01234567", L"350");
        query.SetDevices({L"PCI\\VEN_8086&DEV_15B8"});
        query.SetSystemTag(L"10.0x64");
        DriverPackageMap packages;
        query.Query(packages);
        return;
      }
      case kDriverArchive: {
        std::filesystem::create_directories(machine->DriveC() / "drv");
        CBLLFileDownloader downloader(Utf8ToWide(address + "/files/drv.zip"));
        downloader.SetSaveDir(L"C:\\drv\\");
        downloader.SetSaveFileName(L"drv.zip");
        std::wstring digest;
        downloader.Download(digest);
        return;
      }
      case kDownloadLog:
        DownloadLogHelper::UploadDownloadLog("https://cdn.example/w.iso", "http", 1, 1, 2, 1, 200);
        return;
      case kTokenRouteCount:
        break;
    }
    FAIL() << "no such route";
  }

  // The toolbox page with one portable tool at `url`, its tile clicked; returns once the click
  // task has ended (its usage event, action 3, is recorded).
  void ClickTool(const std::string& url) {
    tools_.SetList(nlohmann::json{{"code", 200},
                                  {"msg", "ok"},
                                  {"result",
                                   {{"types", {{{"id", 1}, {"name", "装机必备"}}}},
                                    {"tools",
                                     {{{"id", kRouteToolId},
                                       {"tool_name", "好工具"},
                                       {"tool_type", 1},
                                       {"click_type", 3},
                                       {"click_url", url}}}}}}}
                       .dump());
    ToolInfo tool;
    tool.click_url = url;
    toolbox::DiscardToolFile(toolbox::ToolDownloadPath(tool));
    auto handler = std::make_unique<ToolboxHandler>();
    auto window = std::make_unique<sandpiper::test::TestMainWindow>(
        sandpiper::test::TestMainWindow::PageLayouts{L"XML_PAGE_TOOLBOX"});
    window->AddPageHandler(sandpiper::test::TestMainWindow::PageHandler{
        [&handler](SOUI::SWindow* root) { handler->OnInit(root); },
        [&handler](SOUI::EventArgs* e) { return handler->_HandleEvent(e); },
        [&handler](HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id) -> BOOL {
          return handler->ProcessWindowMessage(h, m, w, l, r, id);
        }});
    Show(*window);
    SOUI::SWindow* tile = nullptr;
    ASSERT_TRUE(uitest::PumpUntil(
        [&] {
          for (SOUI::SWindow* w : handler->WindowsOf(kRouteToolId))
            if (w->FindChildByName(L"btn_open")) tile = w;
          return tile != nullptr;
        },
        400000))
        << "the page was not built";
    SOUI::EventArgs click(tile, SOUI::EVT_CMD, L"");
    tile->FireEvent(click);
    const auto clickEnded = [&] { return ModuleCalls().find("\"action\":\"3\"") != std::string::npos; };
    ASSERT_TRUE(uitest::PumpUntil(clickEnded, 4000000));
    window.reset();
    handler.reset();
    toolbox::DiscardToolFile(toolbox::ToolDownloadPath(tool));
  }

  // The requests both servers received for the route's path.
  std::vector<makerapi::SApiRequest> RequestsOf(TokenRoute route) const {
    std::vector<makerapi::SApiRequest> found;
    for (const makerapi::CMakerApiServer* server : {&tls_, &plain_})
      for (const makerapi::SApiRequest& request : server->Requests()) {
        if (request.path.rfind(kTokenRoutePaths[route], 0) != 0) continue;
        // The P2SP library's own requests carry no User-Agent of the program; what the HTTP
        // route sends after the library gave up is that route's.
        const bool ours = request.Header("User-Agent").rfind(kDownloadUserAgentPrefix, 0) == 0;
        if (route == kImageP2sp && ours) continue;
        found.push_back(request);
      }
    return found;
  }

  // Every row of the table for one route.
  void CheckRoute(TokenRoute route) {
    if (route == kImageP2sp) {
      XLDownloaderHelper::SetFunctionsForTests(std::nullopt);
      XLDownloaderHelper::ForgetLoginTokenForTests();
      ASSERT_TRUE(XLDownloaderHelper::Init());
    }
    struct SLibraryEnd {
      bool started;
      ~SLibraryEnd() {
        if (!started) return;
        if (auto functions = XLDownloaderHelper::Functions()) functions->uninit();
      }
    } libraryEnd{route == kImageP2sp};
    for (const STokenRouteRow& row : TokenRouteRows()) {
      ASSERT_EQ(std::string(row.expect).size(), std::size_t{kTokenRouteCount}) << row.name;
      const char mark = row.expect[route];
      if (mark == '.') continue;
      SCOPED_TRACE(std::string(kTokenRouteNames[route]) + ", " + row.name + ": " + Expand(row.address));
      Arrange(row, route);
      ASSERT_NO_FATAL_FAILURE(Send(route, Expand(row.address)));
      const std::vector<makerapi::SApiRequest> requests = RequestsOf(route);
      std::size_t withToken = 0;
      for (const makerapi::SApiRequest& request : requests) {
        if (request.HeaderCount("X-Moorfield-Token") == 0) continue;
        ++withToken;
        EXPECT_EQ(request.Header("X-Moorfield-Token"), kRouteToken);
      }
      switch (mark) {
        case 'T':
          EXPECT_FALSE(requests.empty()) << "nothing was sent";
          EXPECT_EQ(withToken, requests.size()) << "a request without the token";
          break;
        case '-':
          EXPECT_FALSE(requests.empty()) << "nothing was sent";
          EXPECT_EQ(withToken, 0u) << "the token went out";
          break;
        case 'r':
          EXPECT_TRUE(requests.empty()) << "the address was not refused";
          break;
        default:
          ADD_FAILURE() << "bad mark " << mark;
      }
    }
  }

  makerapi::SCertificateFiles certs_;
  std::filesystem::path www_;
  std::string maker_;
  std::string md5_;
  makerapi::CMakerApiServer tls_;
  makerapi::CMakerApiServer plain_;
  makerapi::CLogService logs_{makerapi::SSigningKeys{"", kRouteQueryKey}};
  makerapi::CP2spTokenService p2spTokens_{makerapi::SSigningKeys{kRouteJsonKey, kRouteQueryKey}};
  makerapi::CResourceInfoEndpoint resources_{"{}"};
  makerapi::CToolListEndpoint tools_{"{}"};
};

TEST_F(TokenRoutesTest, OnlineImageOverHttp) { CheckRoute(kImagePlain); }
TEST_F(TokenRoutesTest, OnlineImageThroughP2sp) { CheckRoute(kImageP2sp); }
TEST_F(TokenRoutesTest, OnlineResourceSet) { CheckRoute(kResourceSet); }
TEST_F(TokenRoutesTest, UsbImage) { CheckRoute(kUsbImage); }
TEST_F(TokenRoutesTest, ToolboxDownload) { CheckRoute(kToolbox); }
TEST_F(TokenRoutesTest, Catalogue) { CheckRoute(kCatalogue); }
TEST_F(TokenRoutesTest, ToolList) { CheckRoute(kToolList); }
TEST_F(TokenRoutesTest, ResourceRecord) { CheckRoute(kResourceRecord); }
TEST_F(TokenRoutesTest, DriverList) { CheckRoute(kDriverList); }
TEST_F(TokenRoutesTest, DriverArchive) { CheckRoute(kDriverArchive); }
TEST_F(TokenRoutesTest, DownloadLog) { CheckRoute(kDownloadLog); }

}  // namespace
