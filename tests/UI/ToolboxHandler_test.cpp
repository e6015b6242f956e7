// The toolbox page on the test main window against the maker-api stand-in over TLS: the reply
// table and the failure states, the page built from the fixture (golden pictures), the hover
// texts over registry fixtures, the three click types with the test installer, cancelling by
// destruction, and the gates a downloaded program passes before it runs.
#include "UI/ToolboxHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UI/ToolboxDownload.h"
#include "Utility/RegistryKey.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "net/MakerSettings.h"
#include "net/RequestSign.h"
#include "platform/core/Clock.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/TestCertificates.h"
#include "standins/maker-api/ToolList.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TestMainWindow.h"
#include "toolkit/controls/SProgress.h"

namespace {

using sandpiper::test::TestMainWindow;
using SOUI::SWindow;


std::string TbhFileText(const std::filesystem::path& path) {
  return std::filesystem::exists(path) ? sandpiper::test::ReadFileBytes(path) : std::string();
}

class ToolboxHandlerTest : public uitest::UiTest {
 public:
  void SetUp() override {
    UiTest::SetUp();
    certs = makerapi::MakeCaAndServerCertificate(machine->Root() / "tls");
    signer = makerapi::MakeSelfSignedCertificate(machine->Root() / "signer");
    stranger = makerapi::MakeSelfSignedCertificate(machine->Root() / "stranger");
    SetSignFactSources([] { return std::wstring(L"663350001"); }, [] { return std::wstring(L"0a1b2c3d-4e5f6a7b"); });
    served = machine->Root() / "served";
    std::filesystem::create_directories(served);
    server.ServeFolder("/tools/", served);
    server.Route("GET", "/probe", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) { reply.SetText(200, "up"); });
    server.StartTls({certs.serverCertificate, certs.serverKey});
    WriteIni(true);
    endpoint.Install(server, makerapi::SSigningKeys{maker_settings::JsonSignKey(), maker_settings::QuerySignKey()});
    record = machine->Root() / "tool-record.txt";
    gate = machine->Root() / "installer-gate";
    PublishTool("installer.exe",
                "#!/bin/sh\necho installer >> '" + record.string() + "'\n( i=0; while [ ! -e '" + gate.string() +
                    "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; echo child-ended >> '" + record.string() +
                    "' ) &\necho installer-ended >> '" + record.string() + "'\n",
                signer);
    PublishTool("portable.exe", "#!/bin/sh\necho portable >> '" + record.string() + "'\n", signer);
  }
  void TearDown() override {
    std::ofstream(gate) << "go";
    window.reset();
    handler.reset();
    server.Stop();
    SetSignFactSources({}, {});
    UiTest::TearDown();
  }

  void WriteIni(bool reachable) {
    machine->WriteIni(std::string(kMachineIni) + "[maker]\nJsonSignKey=ToolboxJsonKey0123456789abcd\n" +
                      "QuerySignKey=ToolboxQueryKey0123456789abcdefg\nAppServerUrl=" + server.BaseUrl() +
                      "/\nToolSigningCert=" + signer.serverCertificate.string() + "\n[net]\nCaBundle=" +
                      certs.caCertificate.string() + "\nReachabilityUrl=" +
                      (reachable ? server.BaseUrl() + "/probe" : std::string("http://127.0.0.1:9/")) +
                      "\n[environment]\nSystemDrive=C:\n");
  }
  // A tool file and its detached signature, made with the openssl tool.
  void PublishTool(const std::string& name, const std::string& text, const makerapi::SCertificateFiles& key) {
    std::ofstream(served / name, std::ios::binary | std::ios::trunc) << text;
    int code = -1;
    sandpiper::test::RunTool({"openssl", "dgst", "-sha256", "-sign", key.serverKey.string(), "-out",
                              (served / (name + ".sig")).string(), (served / name).string()},
                             {}, &code);
    ASSERT_EQ(code, 0);
  }

  void Open() {
    handler = std::make_unique<ToolboxHandler>();
    window = std::make_unique<TestMainWindow>(TestMainWindow::PageLayouts{L"XML_PAGE_TOOLBOX"});
    window->AddPageHandler(TestMainWindow::PageHandler{
        [this](SWindow* root) {
          if (handler) handler->OnInit(root);
        },
        [this](SOUI::EventArgs* e) { return handler ? handler->_HandleEvent(e) : 0; },
        [this](HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id) -> BOOL {
          return handler ? handler->ProcessWindowMessage(h, m, w, l, r, id) : FALSE;
        }});
    Show(*window);
  }
  SWindow* Named(const wchar_t* name) const { return window->FindChildByName(name); }
  // Until the page is built or a failure state shows.
  bool WaitSettled() {
    return uitest::PumpUntil(
        [&] { return Named(L"wnd_adv_body")->GetChildrenCount() > 0 || Named(L"wnd_status")->IsVisible(); },
        400000);
  }
  std::size_t ListRequests() const { return endpoint.AcceptedRequests().size(); }
  std::size_t FileGets(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& r : server.Requests())
      if (r.path == "/tools/" + name) ++n;
    return n;
  }
  // The tile (the grid's child) of a tool.
  SWindow* Tile(std::int32_t id) const {
    for (SWindow* w : handler->WindowsOf(id))
      if (w->FindChildByName(L"btn_open")) return w;
    return nullptr;
  }
  SWindow* Slot(std::int32_t id) const {
    for (SWindow* w : handler->WindowsOf(id))
      if (!w->FindChildByName(L"btn_open")) return w;
    return nullptr;
  }
  static void Fire(SWindow* w, int eventId) {
    ASSERT_NE(w, nullptr);
    SOUI::EventArgs evt(w, eventId, L"");
    w->FireEvent(evt);
  }
  static int Bar(SWindow* w) { return w->FindChildByName2<SOUI::SProgress>(L"pg_download")->GetValue(); }
  std::string Record() const { return TbhFileText(record); }
  static std::wstring PathOf(const std::string& url) {
    ToolInfo tool;
    tool.click_url = url;
    return toolbox::ToolDownloadPath(tool);
  }
  std::string Url(const std::string& name) const { return server.BaseUrl() + "/tools/" + name; }
  std::string ShellLog() const { return TbhFileText(machine->Root() / "shell-open.log"); }
  // Writes a file of the machine by its Windows path.
  static void WriteMachineFile(const std::wstring& path, const std::string& text) {
    HANDLE h = platform::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    platform::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    platform::CloseHandle(h);
  }
  // Clicks the tool once, on the page opened again, and waits until that click's task has ended.
  // Closing the page waits for the tasks of earlier clicks (a click is refused while the task
  // before it is still finishing, and a click taken after a deletion would fetch the tool again);
  // the click has done its deed once the file is gone or the program has run again, and closing
  // the page once more waits for the rest of its task (the record and the signature go after the
  // file).
  void ClickOnceUntilGone(std::int32_t id, const std::wstring& path) {
    const std::string before = Record();
    handler.reset();
    Open();
    ASSERT_TRUE(WaitSettled());
    SWindow* tile = Tile(id);
    ASSERT_NE(tile, nullptr);
    Fire(tile, SOUI::EVT_CMD);
    ASSERT_TRUE(uitest::PumpUntil(
        [&] { return !Utility::PathFileExistsNoRedirect(path) || Record() != before; }, 4000000));
    handler.reset();
  }
  // Opens the page, clicks the portable tool and waits until it has run and counts as installed.
  SWindow* FetchAndRunPortable() {
    Open();
    EXPECT_TRUE(WaitSettled());
    SWindow* tile = Tile(103);
    Fire(tile, SOUI::EVT_CMD);
    EXPECT_TRUE(uitest::PumpUntil([&] { return Record() == "portable\n"; }, 4000000));
    EXPECT_TRUE(uitest::PumpUntil([&] { return handler->IsToolInstalled(handler->Tools()[2]); }, 400000));
    return tile;
  }

  makerapi::SCertificateFiles certs, signer, stranger;
  std::filesystem::path served, record, gate;
  makerapi::CMakerApiServer server;
  makerapi::CToolListEndpoint endpoint{makerapi::LoadToolListFixture()};
  std::unique_ptr<ToolboxHandler> handler;
  std::unique_ptr<TestMainWindow> window;
};

// ---- Loading -------------------------------------------------------------------------------

TEST_F(ToolboxHandlerTest, ReplyTable) {
  const std::string one = R"({"id":1,"name":"装机必备"})";
  const std::string tool = R"({"id":7,"tool_name":"好工具","tool_type":1,"click_type":1,"click_url":"https://x.invalid/"})";
  struct Case {
    const char* name;
    int status;  // 0: the connection closes without a reply
    std::string body;
    bool reachable;
    const wchar_t* text;  // null: the page is built
  } cases[] = {
      {"no reply", 0, "", true, L"加载失败，请稍后重试"},
      {"no reply, offline", 0, "", false, L"加载失败，请检查电脑网络状态"},
      {"server error", 500, R"({"code":200,"result":{"types":[)" + one + R"(],"tools":[)" + tool + "]}}", true,
       L"加载失败，请稍后重试"},
      {"not JSON", 200, "<html>busy</html>", true, L"加载失败，请稍后重试"},
      {"no result", 200, R"({"code":200,"msg":"ok"})", true, L"加载失败，请稍后重试"},
      {"no tools", 200, R"({"code":200,"result":{"types":[)" + one + "]}}", false, L"加载失败，请检查电脑网络状态"},
      {"empty tools", 200, R"({"code":200,"result":{"types":[)" + one + R"(],"tools":[]}})", true, L"加载失败，请稍后重试"},
      {"one bad element", 200,
       R"({"code":200,"result":{"types":[)" + one + R"(],"tools":[{"id":"8","tool_type":1},)" + tool + "]}}", true,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIni(c.reachable);
    server.ClearFaults();
    if (c.status == 0) {
      endpoint.SetReply(200, "{}");
      server.SetFault(makerapi::Fault::kCloseBeforeStatus, makerapi::kToolListPath);
    } else {
      endpoint.SetReply(c.status, c.body);
    }
    Open();
    ASSERT_TRUE(WaitSettled());
    if (c.text) {
      EXPECT_FALSE(handler->IsLoaded());
      EXPECT_TRUE(Named(L"wnd_status")->IsVisible());
      EXPECT_FALSE(Named(L"wnd_adv_top")->IsVisible());
      EXPECT_EQ(Named(L"text_status")->GetWindowText(), c.text);
    } else {
      EXPECT_TRUE(handler->IsLoaded());
      ASSERT_EQ(handler->Tools().size(), 1u);
      EXPECT_EQ(handler->Tools()[0].id, 7);
      EXPECT_NE(Tile(7), nullptr);
    }
    window.reset();
    handler.reset();
  }
}

// The list is read with the depth limit of every server text: a reply that nests a value 100 000
// levels deep is refused whole (nothing of it is shown), the same reply without it is read.
TEST(ToolListReplyTest, TooDeepAReplyIsRefusedWithoutHarm) {
  const std::string head =
      R"({"code":200,"msg":"ok","result":{"types":[{"id":1,"name":"a"}],"tools":[{"id":7,"tool_name":"t",)"
      R"("tool_type":1,"click_type":1,"click_url":"https://x.invalid/","x":)";
  struct {
    const char* name;
    std::string value;
    std::size_t tools;
  } const cases[] = {
      {"shallow", "[[]]", 1},
      {"100 000 deep", std::string(100000, '[') + std::string(100000, ']'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolListResult result;
    toolbox::ParseToolList(head + c.value + "}]}}", result);
    EXPECT_EQ(result.tools.size(), c.tools);
    EXPECT_EQ(result.types.size(), c.tools);
    EXPECT_EQ(result.code, c.tools ? 200 : 0);
  }
}

TEST_F(ToolboxHandlerTest, AfterAFailureTheNextStartAsksAgainAfterSuccessItDoesNot) {
  endpoint.SetReply(500, "{}");
  Open();
  ASSERT_TRUE(WaitSettled());
  EXPECT_EQ(ListRequests(), 1u);
  endpoint.SetList(makerapi::LoadToolListFixture());
  handler->OnStart();
  EXPECT_FALSE(Named(L"wnd_status")->IsVisible()) << "hidden until the new result";
  ASSERT_TRUE(WaitSettled());
  EXPECT_EQ(ListRequests(), 2u);
  EXPECT_TRUE(handler->IsLoaded());
  Named(L"wnd_adv_top")->SetVisible(false, false);
  handler->OnStart();
  ASSERT_TRUE(uitest::PumpUntil([&] { return Named(L"wnd_adv_top")->IsVisible(); }, 400000));
  EXPECT_EQ(ListRequests(), 2u) << "a loaded page asks no more";
  // The request was signed and carried the page's two parameters.
  const auto params = endpoint.AcceptedRequests().front();
  EXPECT_EQ(params.at("dev"), "soui");
  EXPECT_EQ(params.count("theme"), 1u);
}

TEST_F(ToolboxHandlerTest, DestroyingTheHandlerEndsAStalledListRequest) {
  endpoint.SetReply(200, std::string(20000, ' ') + "{}");
  server.SetFault(makerapi::Fault::kStall, makerapi::kToolListPath);
  Open();
  ASSERT_TRUE(uitest::PumpUntil([&] { return server.StalledConnections() == 1; }, 4000000));
  const auto start = std::chrono::steady_clock::now();
  handler.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// ---- The page ------------------------------------------------------------------------------

TEST_F(ToolboxHandlerTest, PageOfTwoTypesFiveToolsTwoRecommended) {
  Open();
  ASSERT_TRUE(WaitSettled());
  ASSERT_TRUE(handler->IsLoaded());
  // Slots 0 and 1 carry the recommended tools; slot 2 keeps its layout text.
  EXPECT_EQ(Named(L"wnd_adv_top0")->FindChildByName(L"text_title")->GetWindowText(), L"官网工具");
  EXPECT_EQ(Named(L"wnd_adv_top1")->FindChildByName(L"text_title")->GetWindowText(), L"安装助手");
  EXPECT_EQ(Named(L"wnd_adv_top2")->FindChildByName(L"text_title")->GetWindowText(), L"效率提升");
  EXPECT_EQ(Named(L"wnd_adv_top2")->GetUserData(), 0u);
  EXPECT_EQ(handler->GridOf("装机必备")->GetChildrenCount(), 2u);
  EXPECT_EQ(handler->GridOf("效率提升")->GetChildrenCount(), 3u);
  EXPECT_EQ(handler->WindowsOf(101).size(), 2u);
  EXPECT_EQ(handler->WindowsOf(103).size(), 1u);
  window->UpdateWindow();
  EXPECT_TRUE(sandpiper::test::MatchesGolden(window->GetSurface(), "toolbox_page"));
}

TEST_F(ToolboxHandlerTest, TwoTypesOfOneNameAndMarkupInServerTexts) {
  endpoint.SetList(R"({"code":200,"result":{"types":[{"id":1,"name":"同名"},{"id":2,"name":"同名"}],"tools":[)"
                   R"({"id":1889,"tool_name":"<b>粗</b> & \"引号\"","tool_type":1,"click_type":1,"click_url":"https://a.invalid/",)"
                   R"J("description":"</text><imgbtn name=\"evil\"/>","logo_url":"javascript:alert(1)"},)J"
                   R"({"id":2,"tool_name":"第二","tool_type":2,"click_type":1,"click_url":"https://b.invalid/"}]}})");
  Open();
  ASSERT_TRUE(WaitSettled());
  ASSERT_TRUE(handler->IsLoaded());
  // Both sections exist; all tiles of the name go to the later one, whose grid has id 1889 like
  // the first tool: the grid is the section's, never the tile.
  SWindow* body = Named(L"wnd_adv_body");
  EXPECT_EQ(body->GetChildrenCount(), 2u);
  SWindow* grid = handler->GridOf("同名");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->GetID(), 1889);
  EXPECT_EQ(grid->GetChildrenCount(), 2u);
  SWindow* tile = Tile(1889);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->GetParent(), grid);
  // The texts show as written and made no window of their own.
  EXPECT_EQ(Named(L"evil"), nullptr);
  bool sawName = false, sawDescription = false;
  for (SWindow* child = tile->GetWindow(SOUI::GSW_FIRSTCHILD); child; child = child->GetWindow(SOUI::GSW_NEXTSIBLING)) {
    sawName |= child->GetWindowText() == L"<b>粗</b> && \"引号\"";  // drawn as one "&"
    sawDescription |= child->GetWindowText() == L"</text><imgbtn name=\"evil\"/>";
  }
  EXPECT_TRUE(sawName);
  EXPECT_TRUE(sawDescription);
  window->UpdateWindow();
  EXPECT_TRUE(sandpiper::test::MatchesGolden(window->GetSurface(), "toolbox_same_names"));
}

TEST_F(ToolboxHandlerTest, TemplatesEscapeTextsAndDropNonWebLogos) {
  ToolInfo tool;
  tool.id = 42;
  tool.tool_name = "a<b>&\"c\"";
  tool.description = "x'y";
  tool.logo_url = "file:///etc/passwd";
  const std::wstring item = toolbox::ToolItemXml(tool);
  EXPECT_NE(item.find(L"<imgbtn id=\"42\""), std::wstring::npos);
  EXPECT_NE(item.find(L"a&lt;b&gt;&amp;&amp;&quot;c&quot;"), std::wstring::npos);
  EXPECT_NE(item.find(L"url=\"\""), std::wstring::npos);
  tool.logo_url = "https://cdn.invalid/a.png?x=1&y=2";
  EXPECT_NE(toolbox::ToolItemXml(tool).find(L"url=\"https://cdn.invalid/a.png?x=1&amp;y=2\""), std::wstring::npos);
  EXPECT_EQ(toolbox::SectionXml("A&B", 1888),
            L"\n\t\t\t<window size=\"822,-1\" extend_top=\"28\">\n\t\t\t\t<text colorText=\"#000000\">A&amp;&amp;B</text>"
            L"\n\t\t\t\t<window id=\"1888\" pos=\"0,[21\" size=\"822,-1\" layout=\"gridLayout\" columnCount=\"3\" "
            L"xInterval=\"21\" yInterval=\"21\" xGravity=\"fill\" yGravity=\"fill\">\n\t\t\t\t</window>\n\t\t\t</window>\n\t\t");
}

// ---- Hover texts over the uninstall roots -----------------------------------------------------

TEST_F(ToolboxHandlerTest, HoverTableOverRegistryFixtures) {
  Open();
  ASSERT_TRUE(WaitSettled());
  std::filesystem::create_directories(DriveC() / "Tools");
  std::ofstream(DriveC() / "Tools" / "helper.exe") << "x";
  std::ofstream(DriveC() / "Tools" / "HELPER2.EXE") << "x";
  const std::wstring hklm = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  const std::wstring hkcu = L"HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  const std::wstring wow = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  struct Case {
    const char* name;
    std::wstring key;  // empty: no entry
    std::wstring icon;
    DWORD type;
    const wchar_t* text;
  } cases[] = {
      {"no entry", L"", L"", REG_SZ, L"添加"},
      {"machine entry", hklm, L"C:\\Tools\\helper.exe", REG_SZ, L"打开"},
      {"user entry", hkcu, L"C:\\Tools\\helper.exe", REG_SZ, L"打开"},
      {"32-bit entry", wow, L"C:\\Tools\\helper.exe", REG_SZ, L"打开"},
      {"capital extension", hklm, L"C:\\Tools\\HELPER2.EXE", REG_SZ, L"打开"},
      {"icon index", hklm, L"C:\\Tools\\helper.exe,0", REG_SZ, L"添加"},
      {"quoted", hklm, L"\"C:\\Tools\\helper.exe\"", REG_SZ, L"添加"},
      {"missing file", hklm, L"C:\\Tools\\gone.exe", REG_SZ, L"添加"},
      {"not a program", hklm, L"C:\\Tools\\helper.ico", REG_SZ, L"添加"},
      {"expandable", hklm, L"%SystemDrive%\\Tools\\helper.exe", REG_EXPAND_SZ, L"打开"},
  };
  SWindow* tile = Tile(102);  // config "SandpiperInstallerTool"
  ASSERT_NE(tile, nullptr);
  SWindow* open = tile->FindChildByName(L"btn_open");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::wstring& root : {hklm, hkcu, wow}) RegistryDeleteKey(root + L"SandpiperInstallerTool", L"");
    if (!c.key.empty()) {
      ASSERT_TRUE(RegistryCreateKey(c.key + L"SandpiperInstallerTool", L""));
      RegistryWriteKey key(c.key + L"SandpiperInstallerTool");
      ASSERT_TRUE(key.SetString(L"DisplayIcon", c.icon, c.type));
    }
    Fire(tile, SOUI::EVT_MOUSE_HOVER);
    EXPECT_TRUE(open->IsVisible());
    EXPECT_EQ(open->GetWindowText(), c.text);
    Fire(tile, SOUI::EVT_MOUSE_LEAVE);
    EXPECT_FALSE(open->IsVisible());
  }
}

TEST_F(ToolboxHandlerTest, ConfigFormsAKeyNameOnlyWithoutBackslashAndShort) {
  const std::wstring root = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  std::filesystem::create_directories(DriveC() / "Tools");
  std::ofstream(DriveC() / "Tools" / "helper.exe") << "x";
  ToolboxHandler lookup;
  struct Case {
    std::string config;
    bool installed;
  } cases[] = {{"Plain", true}, {"Sub\\Key", false}, {"..\\Plain", false}, {std::string(255, 'k'), true},
               {std::string(256, 'k'), false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.size());
    const std::wstring key = root + Utf8ToWide(c.config);
    RegistryCreateKey(key, L"");
    if (RegistryKeyExists(key, L"")) RegistryWriteKey(key).SetString(L"DisplayIcon", L"C:\\Tools\\helper.exe", REG_SZ);
    ToolInfo tool;
    tool.click_type = 2;
    tool.config = c.config;
    EXPECT_EQ(lookup.IsToolInstalled(tool), c.installed);
  }
}

// ---- Clicks --------------------------------------------------------------------------------

TEST_F(ToolboxHandlerTest, WebPageClickOpensTheAddressOnly) {
  Open();
  ASSERT_TRUE(WaitSettled());
  Fire(Tile(101), SOUI::EVT_CMD);
  ASSERT_TRUE(uitest::PumpUntil([&] { return !ShellLog().empty(); }, 400000));
  EXPECT_EQ(ShellLog(), "https://tools.example.invalid/page101\n");
  EXPECT_FALSE(Utility::PathFileExistsNoRedirect(PathOf("https://tools.example.invalid/page101")));
}

TEST_F(ToolboxHandlerTest, InstallerShowsInstallingUntilItsChildHasEnded) {
  Open();
  ASSERT_TRUE(WaitSettled());
  SWindow* tile = Tile(102);
  Fire(tile, SOUI::EVT_CMD);
  ASSERT_TRUE(uitest::PumpUntil([&] { return Record().find("installer-ended") != std::string::npos; }, 4000000));
  // The installer itself has ended; its child still runs.
  ASSERT_TRUE(uitest::PumpUntil([&] { return tile->IsDisabled(); }, 400000));
  SWindow* open = tile->FindChildByName(L"btn_open");
  EXPECT_EQ(open->GetWindowText(), L"安装中");
  EXPECT_TRUE(open->IsVisible());
  EXPECT_TRUE(Slot(102)->IsDisabled() == false) << "the slot has no button and stays enabled";
  // A click meanwhile starts nothing.
  Fire(tile, SOUI::EVT_CMD);
  std::ofstream(gate) << "go";
  ASSERT_TRUE(uitest::PumpUntil([&] { return !tile->IsDisabled(); }, 4000000));
  EXPECT_NE(Record().find("child-ended"), std::string::npos);
  EXPECT_FALSE(open->IsVisible());
  EXPECT_EQ(Bar(tile), 0);
  EXPECT_EQ(FileGets("installer.exe"), 2u) << "one probe and one transfer";
  // The installer ran once.
  const std::string text = Record();
  EXPECT_EQ(text.find("installer\n"), text.rfind("installer\n"));
}

TEST_F(ToolboxHandlerTest, PortableRunsAndTheNextClickOpensIt) {
  SWindow* tile = nullptr;
  ASSERT_NO_FATAL_FAILURE(tile = FetchAndRunPortable());
  ASSERT_NE(tile, nullptr);
  Fire(tile, SOUI::EVT_MOUSE_HOVER);
  EXPECT_EQ(tile->FindChildByName(L"btn_open")->GetWindowText(), L"打开");
  const std::size_t gets = FileGets("portable.exe");
  // The task of the first click may still be finishing (a click is refused until it has ended),
  // and the program writes its record on its own after its task has ended, so neither tells
  // when a click will be taken. Closing the page waits for its tasks; on the page opened again
  // the one click is taken and runs the program once.
  handler.reset();
  Open();
  ASSERT_TRUE(WaitSettled());
  tile = Tile(103);
  ASSERT_NE(tile, nullptr);
  Fire(tile, SOUI::EVT_CMD);
  ASSERT_TRUE(uitest::PumpUntil([&] { return Record() != "portable\n"; }, 4000000));
  EXPECT_EQ(Record(), "portable\nportable\n");
  EXPECT_EQ(FileGets("portable.exe"), gets) << "opened, not downloaded again";
  ASSERT_TRUE(uitest::PumpUntil([&] { return ModuleCalls().find("\"action\":\"4\"") != std::string::npos; }, 400000))
      << ModuleCalls();
  EXPECT_NE(ModuleCalls().find("\"ad_app\":\"103\""), std::string::npos);
}

TEST_F(ToolboxHandlerTest, ProgressShowsOnSlotAndTileAtOnceAndASecondClickStartsNothing) {
  server.SetFault(makerapi::Fault::kStall, "/tools/installer.exe");
  // Pad the installer so that half of it comes in many blocks.
  PublishTool("installer.exe", "#!/bin/sh\nexit 0\n" + std::string(400000, '#') + "\n", signer);
  platform::ScopedClock clock(std::make_shared<sandpiper::test::SteppingClock>(100));
  Open();
  ASSERT_TRUE(WaitSettled());
  SWindow* tile = Tile(102);
  SWindow* slot = Slot(102);
  Fire(tile, SOUI::EVT_CMD);
  // The stall sends exactly the first half: every block reports, the last one 50 %.
  ASSERT_TRUE(uitest::PumpUntil([&] { return Bar(tile) == 50 && Bar(slot) == 50; }, 4000000))
      << Bar(tile) << " " << Bar(slot);
  Fire(tile, SOUI::EVT_CMD);
  Fire(slot, SOUI::EVT_CMD);
  for (int i = 0; i < 200; ++i) sandpiper::test::PumpMessages();
  EXPECT_EQ(FileGets("installer.exe"), 2u) << "no second probe or transfer";
  // Hovering a tile under way shows no button.
  Fire(tile, SOUI::EVT_MOUSE_HOVER);
  EXPECT_FALSE(tile->FindChildByName(L"btn_open")->IsVisible());
  window->UpdateWindow();
  EXPECT_TRUE(sandpiper::test::MatchesGolden(window->GetSurface(), "toolbox_progress"));
  // Destroying the handler ends the stalled transfer and runs nothing.
  const auto start = std::chrono::steady_clock::now();
  handler.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Record(), "");
  EXPECT_FALSE(toolbox::MatchesCompletionRecord(PathOf(Url("installer.exe"))));
}

TEST_F(ToolboxHandlerTest, DestroyingTheHandlerEndsAStalledSignatureRequestAndRunsNothing) {
  std::ofstream(served / "installer.exe.sig", std::ios::app) << std::string(8000, '\0');
  server.SetFault(makerapi::Fault::kStall, "/tools/installer.exe.sig");
  Open();
  ASSERT_TRUE(WaitSettled());
  Fire(Tile(102), SOUI::EVT_CMD);
  ASSERT_TRUE(uitest::PumpUntil([&] { return server.StalledConnections() == 1; }, 4000000));
  const auto start = std::chrono::steady_clock::now();
  handler.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Record(), "");
}

// ---- The gates before a program runs ----------------------------------------------------------

TEST_F(ToolboxHandlerTest, TrustTable) {
  struct Case {
    const char* name;
    std::function<void(ToolboxHandlerTest&)> prepare;
    std::string url;  // empty: the fixture's
    bool runs;
  } cases[] = {
      {"good file", [](ToolboxHandlerTest&) {}, "", true},
      {"unsigned", [](ToolboxHandlerTest& t) { std::filesystem::remove(t.served / "installer.exe.sig"); }, "", false},
      {"signed by another key",
       [](ToolboxHandlerTest& t) {
         t.PublishTool("installer.exe", TbhFileText(t.served / "installer.exe"), t.stranger);
       },
       "", false},
      {"short body", [](ToolboxHandlerTest& t) { t.server.SetFault(makerapi::Fault::kTruncate, "/tools/installer.exe", 2); },
       "", false},
      {"http URL", [](ToolboxHandlerTest&) {}, "http-of-server", false},
      {"foreign host", [](ToolboxHandlerTest&) {}, "localhost", false},
  };
  const std::string fixtureList = makerapi::LoadToolListFixture();
  const std::string original = TbhFileText(served / "installer.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(record);
    std::ofstream(gate) << "go";
    PublishTool("installer.exe", original, signer);
    server.ClearFaults();
    std::string list = fixtureList;
    std::string url = Url("installer.exe");
    if (c.url == "http-of-server") url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/tools/installer.exe";
    if (c.url == "localhost") url = server.BaseUrlByName() + "/tools/installer.exe";
    list.replace(list.find("{base}/tools/installer.exe"), std::string("{base}/tools/installer.exe").size(), url);
    endpoint.SetList(list);
    toolbox::DiscardToolFile(PathOf(url));
    c.prepare(*this);
    Open();
    ASSERT_TRUE(WaitSettled());
    SWindow* tile = Tile(102);
    Fire(tile, SOUI::EVT_CMD);
    // The click task has ended once the usage event for it is recorded.
    ASSERT_TRUE(uitest::PumpUntil([&] { return ModuleCalls().find("\"action\":\"2\"") != std::string::npos; }, 4000000));
    if (c.runs) {
      ASSERT_TRUE(uitest::PumpUntil([&] { return Record().find("child-ended") != std::string::npos; }, 4000000));
    } else {
      EXPECT_EQ(Record(), "");
      EXPECT_FALSE(Utility::PathFileExistsNoRedirect(PathOf(url))) << "deleted";
      EXPECT_TRUE(log->Contains(c.url.empty() ? "不运行并已删除" : "不是制造商的https地址")) << "logged";
    }
    EXPECT_FALSE(tile->IsDisabled());
    EXPECT_EQ(Bar(tile), 0);
    window.reset();
    handler.reset();
    std::filesystem::remove(machine->Root() / "vip-calls.log");
  }
}

TEST_F(ToolboxHandlerTest, APortableChangedAfterCompletionIsDeletedNotOpened) {
  SWindow* tile = nullptr;
  ASSERT_NO_FATAL_FAILURE(tile = FetchAndRunPortable());
  ASSERT_NE(tile, nullptr);
  // Same size, other bytes: only the record's MD5 and the signature tell.
  const std::wstring path = PathOf(Url("portable.exe"));
  std::string text = TbhFileText(served / "portable.exe");
  text[text.size() - 2] = 'X';
  ASSERT_NO_FATAL_FAILURE(WriteMachineFile(path, text));
  ASSERT_NO_FATAL_FAILURE(ClickOnceUntilGone(103, path));
  EXPECT_EQ(Record(), "portable\n") << "not run again";
  EXPECT_FALSE(Utility::PathFileExistsNoRedirect(path));
}

// A downloaded program whose completion record does not match what is on disk (another MD5 of the
// same size: it still counts as added; another size; no record) does not run, though the file and
// its signature are the maker's own: it is deleted with its record and signature, and the reason
// is logged.
TEST_F(ToolboxHandlerTest, AProgramWhoseRecordDoesNotMatchIsDeletedNotRun) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& bytes)> record;  // "-": none
  } cases[] = {
      {"another MD5",
       [](const std::string& bytes) { return std::to_string(bytes.size()) + " " + std::string(32, 'a') + "\n"; }},
      {"another size",
       [](const std::string& bytes) { return std::to_string(bytes.size() + 1) + " " + std::string(32, 'a') + "\n"; }},
      {"none", [](const std::string&) { return std::string("-"); }},
  };
  const std::wstring path = PathOf(Url("portable.exe"));
  const std::wstring recordPath = path + L".complete";
  const std::string bytes = TbhFileText(served / "portable.exe");
  const auto reasonsLogged = [this] {
    const std::string text = log->Text();
    const std::string reason = "文件未完整下载";
    std::size_t count = 0;
    for (std::size_t at = text.find(reason); at != std::string::npos; at = text.find(reason, at + 1)) ++count;
    return count;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toolbox::DiscardToolFile(path);
    std::filesystem::remove(record);
    SWindow* tile = nullptr;
    ASSERT_NO_FATAL_FAILURE(tile = FetchAndRunPortable());
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(Utility::PathFileExistsNoRedirect(path + L".sig"));
    const std::string text = c.record(bytes);
    platform::DeleteFileW(recordPath.c_str());
    if (text != "-") {
      ASSERT_NO_FATAL_FAILURE(WriteMachineFile(recordPath, text));
    }
    const std::size_t reasonsBefore = reasonsLogged();
    ASSERT_NO_FATAL_FAILURE(ClickOnceUntilGone(103, path));
    EXPECT_EQ(Record(), "portable\n") << "not run again";
    EXPECT_FALSE(Utility::PathFileExistsNoRedirect(path));
    EXPECT_EQ(reasonsLogged(), reasonsBefore + 1);
    EXPECT_FALSE(Utility::PathFileExistsNoRedirect(recordPath));
    EXPECT_FALSE(Utility::PathFileExistsNoRedirect(path + L".sig"));
    window.reset();
    handler.reset();
  }
}

}  // namespace
