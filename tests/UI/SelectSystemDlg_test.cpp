// The image chooser against the maker-api stand-in over TLS: every reply ends in its state (with
// a picture of each), the tiles' marks, order, badges and selection, the tile view's recycling,
// and a stalled catalogue (the whole-transfer time-out, and the close that cancels the request).
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RUV/SystemFacts.h"
#include "Share/AppTheme.h"
#include "Share/CCPUID.h"
#include "UI/SelectSystemDlg.h"
#include "Utility/ScopeGuard.h"
#include "net/DownloadHeaders.h"
#include "net/MakerSettings.h"
#include "net/RequestSign.h"
#include "standins/maker-api/Catalogue.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "toolkit/controls/SItemPanel.h"
#include "toolkit/controls/STileView.h"

using namespace SOUI;
using namespace uitest;
using json = nlohmann::json;

namespace {

// A chooser whose machine facts are the test's.
class FactsDlg : public SelectSystemDlg {
 public:
  // Keeps the facts given by the test. The base's second argument follows online: 1 when online, 2
  // otherwise.
  FactsDlg(bool online, TileMachineFacts facts) : SelectSystemDlg(online, online ? 1 : 2), facts_(std::move(facts)) {}

 protected:
  // Returns the stored facts on every call, so marks and order depend only on what each test
  // passes and not on the machine running the suite.
  TileMachineFacts ReadMachineFacts() override { return facts_; }

 private:
  TileMachineFacts facts_;
};
using Dlg = Driven<FactsDlg>;

// Counts overlapping matches, because each search restarts one character after the last hit. For
// example, "aa" in "aaa" counts 2.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The two CPU names the marking cases switch between. Which marks each one brings is fixed by the
// expectations in MarkingTable.
const char kNewCpu[] = "Intel Core i7-8700";
const char kOldCpu[] = "Intel Core i7-4790";

// The CPU name is a function, so a case can make it throw. cpuTooOldForWin11 is wired to the real
// SystemFacts check, so only the name is faked. The CPU defaults to kOldCpu and the tags default
// to none.
TileMachineFacts Facts(bool gpt, bool sse42, std::function<std::string()> cpu = [] { return std::string(kOldCpu); },
                       std::vector<std::string> tags = {}) {
  TileMachineFacts f;
  f.systemDiskGpt = gpt;
  f.hasSse42 = sse42;
  f.editionTags = std::move(tags);
  f.cpuShortName = std::move(cpu);
  f.cpuTooOldForWin11 = [](const std::string& name) { return SystemFacts::isCpuTooOldForWin11(name); };
  return f;
}

// Derives edition tags through the same profile builder with fixed version, arch and build.
// SortAndBadgeTable and the facts test compare against this one derivation.
std::vector<std::string> TagsOf(const char* osName) {
  return SystemImageCatalog::MakeOsProfile(osName, "22H2", "x64", 19045).tags;
}

// One catalogue element carrying every field the parser reads. The defaults give a 64-bit image at
// build 19045, index 1, not recommended.
json Image(const std::string& val, const std::string& name, std::int64_t version = 19045, const std::string& arch = "amdx64",
           int index = 1) {
  return json{{"mirror_val", val},       {"mirror_name", name}, {"is_recommend", 0},
              {"mirror_index", index},   {"arch", arch},        {"mirror_size", 4090445414LL},
              {"update_time", "2024-05-01 08:00:00"},           {"mirror_url", "https://dl.invalid/" + val + ".esd"},
              {"mirror_suffix", "esd"},  {"mirror_md5", "00112233445566778899aabbccddeeff"},
              {"mirror_version", version}, {"version", "22H2"}};
}

// A group carries its images under data and has an empty logo URL.
json Group(const std::string& key, const std::string& name, json images) {
  return json{{"system_val", key}, {"system_name", name}, {"logo_url", ""}, {"data", std::move(images)}};
}

// Wraps the groups in the success envelope, code 200. ParseImageList rejects the reply when that
// code is missing or not a number.
std::string Reply(json groups) { return json{{"code", 200}, {"msg", "ok"}, {"result", std::move(groups)}}.dump(); }

// The common catalogue of the tile tests.
std::string TileCatalogue() {
  // Five win10 images (the third is x86), two win11 images at builds 26099 and 26100, and one win7
  // image at 7601. The expected vectors in MarkingTable follow this order.
  return Reply(json::array(
      {Group("win10", "Windows 10",
             json::array({Image("win10_22h2_home_x64", "Windows 10 家庭版"), Image("win10_22h2_pro_x64", "Windows 10 专业版"),
                          Image("win10_22h2_x86", "Windows 10 32位", 19045, "x86"),
                          Image("win10_22h2_ent_x64", "Windows 10 Enterprise"),
                          Image("win10_22h2_pro2_x64", "Windows 10 Pro 2")})),
       Group("win11", "Windows 11",
             json::array({Image("win11_23h2_x64", "Windows 11 23H2", 26099), Image("win11_24h2_x64", "Windows 11 24H2", 26100)})),
       Group("win7", "Windows 7", json::array({Image("win7_sp1_ultimate_x64", "Windows 7 旗舰版", 7601)}))}));
}

class SelectSystemDlgTest : public UiTest {
 public:
  // Each test gets its own certificates, fixed signing facts, a TLS server with a probe route
  // answering 200 and an ini that points the dialog at them, before the catalogue endpoint is
  // installed.
  void SetUp() override {
    UiTest::SetUp();
    certs_ = makerapi::MakeCaAndServerCertificate(machine->Root() / "tls");
    SetSignFactSources([] { return std::wstring(L"663350001"); },
                       [] { return std::wstring(L"0a1b2c3d-4e5f6a7b-8c9d0e1f-2a3b4c5d"); });
    server_.StartTls({certs_.serverCertificate, certs_.serverKey});
    // The probe route is the reachability URL written just below. A refused probe instead ends in
    // the network message of the first case.
    server_.Route("GET", "/probe", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) { reply.SetText(200, "up"); });
    WriteIni(server_.BaseUrl() + "/probe", 30000);
    // Installed after WriteIni, which has written the JsonSignKey and QuerySignKey entries that
    // the maker_settings getters name here.
    catalogue_.Install(server_, makerapi::SSigningKeys{maker_settings::JsonSignKey(), maker_settings::QuerySignKey()});
  }
  void TearDown() override {
    // Stops the server first, then clears the signing sources with empty functions, so no later
    // test inherits them.
    server_.Stop();
    SetSignFactSources({}, {});
    UiTest::TearDown();
  }
  // Appends a [maker] and a [net] section to kMachineIni. CaBundle names the generated CA so the
  // dialog's TLS client accepts the test server. Tests call this again to change the probe URL or
  // the catalogue time-out.
  void WriteIni(const std::string& probeUrl, int catalogueTimeoutMs) {
    machine->WriteIni(std::string(kMachineIni) + "[maker]\nJsonSignKey=ChooserJsonKey0123456789abcd\n" +
                      "QuerySignKey=ChooserQueryKey0123456789abcdef\nAppServerUrl=" + server_.BaseUrl() + "/\n" +
                      "CatalogueTimeout=" + std::to_string(catalogueTimeoutMs) + "\n[net]\nCaBundle=" +
                      certs_.caCertificate.string() + "\nReachabilityUrl=" + probeUrl + "\n");
  }

  // Runs the dialog until its loader has reported, then the script; the script's result code
  // ends the dialog unless the script ended it itself.
  std::int64_t Run(Dlg& dlg, const std::function<void(Dlg&)>& script) {
    dlg.WhenShown([&](Dlg& d) {
      // A catalogue of ten thousand images can take a sanitised build over a minute on a busy
      // machine (the suite's own time limit stays the bound).
      EXPECT_TRUE(PumpUntil([&] { return Loaded(d); }, 400000, 240)) << "the loader never reported";
      script(d);
    });
    // Returns the code passed to EndDialog, whether the script or the dialog itself ended it.
    return dlg.DoModal(nullptr);
  }
  // Loaded once the content is visible or the status text has left the loading text. A missing
  // status window counts as loaded only through the content.
  static bool Loaded(Dlg& d) {
    SWindow* status = d.Find(L"text_status");
    return d.Find(L"wnd_content")->IsVisible() || (status && status->GetWindowText() != L"加载中");
  }
  static STileView* View(Dlg& d) { return sobj_cast<STileView>(d.Find(L"tv_system_image")); }
  // Returns null when the view has built no panel for that position, since only some positions get
  // panels (see TenThousandImagesBuildOnlyTheVisibleTiles).
  static SWindow* TilePart(Dlg& d, int position, const wchar_t* name) {
    SItemPanel* panel = View(d)->GetItemPanel(position);
    return panel ? panel->FindChildByName(name) : nullptr;
  }
  // An empty result means the tile carries no visible mark. The case tables use L"" for unmarked
  // tiles.
  static std::wstring Reason(Dlg& d, int position) {
    SWindow* mark = TilePart(d, position, L"wnd_not_supported");
    if (!mark || !mark->IsVisible()) return L"";
    return TilePart(d, position, L"text_reason")->GetWindowText();
  }
  // Fires the group button's command directly, then repaints so the panels of the new group exist
  // before they are read.
  static void ClickGroup(Dlg& d, const wchar_t* name) {
    d.Find(name)->FireCommand();
    d.GetCommonDialog().UpdateWindow();
  }
  // A press and release on the middle of a tile's part, through the host's message map.
  static void ClickTilePart(Dlg& d, int position, const wchar_t* name) {
    SWindow* w = TilePart(d, position, name);
    ASSERT_NE(w, nullptr);
    const CPoint c = w->GetWindowRect().CenterPoint();
    const LPARAM at = MAKELPARAM(c.x, c.y);
    // The move comes before the press so the host has the part under the pointer before the button
    // goes down.
    d.GetCommonDialog().SendMessage(WM_MOUSEMOVE, 0, at);
    d.GetCommonDialog().SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
    d.GetCommonDialog().SendMessage(WM_LBUTTONUP, 0, at);
    d.GetCommonDialog().UpdateWindow();
  }
  // Bounded by both the panel count and the adapter count, so panels left over from a longer group
  // are never read.
  static std::vector<std::wstring> Names(Dlg& d) {
    std::vector<std::wstring> names;
    for (int i = 0; i < View(d)->GetItemPanelCount() && i < d.GetAdapter()->getCount(); ++i)
      if (SWindow* w = TilePart(d, i, L"text_display_name")) names.push_back(w->GetWindowText());
    return names;
  }

  makerapi::SCertificateFiles certs_;
  makerapi::CMakerApiServer server_;
  makerapi::CCatalogueEndpoint catalogue_{makerapi::LoadCatalogueFixture()};
};

// ---- Replies and states ----------------------------------------------------------------------

TEST_F(SelectSystemDlgTest, EveryReplyEndsInItsState) {
  // The fake clock stays in force for the whole test, so the process-clock pause below is recorded
  // rather than waited.
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  struct Case {
    const char* name;
    std::function<void(SelectSystemDlgTest&)> arrange;
    std::wstring text;  // of text_status; empty: the loaded state
    const char* golden;
    bool logsNotArray;
  };
  const Case cases[] = {
      {"reachability refused", [](SelectSystemDlgTest& t) { t.WriteIni("http://127.0.0.1:1/", 30000); },
       L"加载失败，请检查电脑网络状态", "select_system_network_unusable", false},
      {"500", [](SelectSystemDlgTest& t) { t.catalogue_.SetBadReply(makerapi::BadCatalogueReply::kServerError); },
       L"加载失败，请稍后重试", "select_system_load_failed", false},
      {"not JSON", [](SelectSystemDlgTest& t) { t.catalogue_.SetBadReply(makerapi::BadCatalogueReply::kNotJson); },
       L"加载失败，请稍后重试", "select_system_load_failed", false},
      {"code 400", [](SelectSystemDlgTest& t) { t.catalogue_.SetReply(200, R"({"code":400,"msg":"bad","result":[]})"); },
       L"加载失败，请稍后重试", "select_system_load_failed", false},
      {"result not an array",
       [](SelectSystemDlgTest& t) { t.catalogue_.SetBadReply(makerapi::BadCatalogueReply::kResultObject); },
       L"加载失败，请稍后重试", "select_system_load_failed", true},
      {"empty array", [](SelectSystemDlgTest& t) { t.catalogue_.SetBadReply(makerapi::BadCatalogueReply::kEmptyResult); },
       L"", "select_system_empty_catalogue", false},
      {"good reply", [](SelectSystemDlgTest& t) { t.catalogue_.SetReply(200, TileCatalogue()); }, L"",
       "select_system_loaded", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log accumulates across cases, so only the lines this case adds are counted.
    const std::size_t notArrayBefore = Count(log->Text(), "JSON对象不是Array");
    // Resets the probe URL and the bad reply before each case, because earlier cases change them.
    WriteIni(server_.BaseUrl() + "/probe", 30000);
    catalogue_.SetBadReply(makerapi::BadCatalogueReply::kNone);
    c.arrange(*this);
    // Online, MBR system disk, SSE4.2 present: facts that put no mark on any tile.
    Dlg dlg(true, Facts(false, true));
    ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
    bool closeEnabled = false, contentShown = false, statusShown = false;
    std::wstring text;
    EXPECT_EQ(Run(dlg,
                  [&](Dlg& d) {
                    d.GetCommonDialog().UpdateWindow();
                    text = d.Find(L"text_status")->GetWindowText();
                    closeEnabled = !d.Find(L"btn_close")->IsDisabled();
                    contentShown = d.Find(L"wnd_content")->IsVisible();
                    statusShown = d.Find(L"wnd_status")->IsVisible();
                    // Picture of the settled state, taken after the repaint above.
                    matched = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), c.golden);
                    d.GetCommonDialog().EndDialog(8);
                  }),
              8);
    EXPECT_TRUE(matched);
    EXPECT_TRUE(closeEnabled);
    if (c.text.empty()) {
      EXPECT_TRUE(contentShown);
      EXPECT_FALSE(statusShown);
    } else {
      EXPECT_EQ(text, c.text);
      EXPECT_TRUE(statusShown);
      EXPECT_FALSE(contentShown);
    }
    // Only a result that is an object and not an array writes exactly one such line. Every other
    // case writes none.
    EXPECT_EQ(Count(log->Text(), "JSON对象不是Array") - notArrayBefore, c.logsNotArray ? 1u : 0u);
  }
  // Only the offline case paused, once, for 1500 ms of the process clock.
  EXPECT_EQ(clock->Sleeps(), (std::vector<std::uint64_t>{1500}));
}

// Under the program's own theme style ("pebble", set at start-up) the chooser looks as under the
// default one: its layout gives that style the same classes (its white body among them).
TEST_F(SelectSystemDlgTest, UnderTheProgramsThemeStyleTheChooserLooksAsInTheDefaultOne) {
  // Switches the theme style for this test only. The guard restores default on every exit path.
  SetThemeNames(L"default", L"pebble");
  ScopeGuard restore([] { SetThemeNames(L"default", L"default"); });
  catalogue_.SetReply(200, TileCatalogue());
  Dlg dlg(true, Facts(false, true));
  ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
  EXPECT_EQ(Run(dlg,
                [&](Dlg& d) {
                  d.GetCommonDialog().UpdateWindow();
                  matched = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), "select_system_loaded");
                  d.GetCommonDialog().EndDialog(8);
                }),
            8);
  EXPECT_TRUE(matched);
}

TEST_F(SelectSystemDlgTest, TheRequestIsSignedAndCarriesTheDownloadHeaders) {
  // vip.json supplies a user-agent tail and a token. The checks below expect the tail appended to
  // kDownloadUserAgentPrefix and the token sent in its own header.
  machine->WriteFile("vip.json", R"({"server":{"settings":{"downloadUA":"sp-tail","downloadToken":"tok-123"}}})");
  catalogue_.SetReply(200, TileCatalogue());
  Dlg dlg(true, Facts(false, true));
  // The loader has already reported when the script runs, so the request has been made.
  EXPECT_EQ(Run(dlg, [](Dlg& d) { d.GetCommonDialog().EndDialog(2); }), 2);
  // Exactly one catalogue request was accepted by the endpoint.
  ASSERT_EQ(catalogue_.AcceptedRequests().size(), 1u);
  const auto params = catalogue_.AcceptedRequests().front();
  // The signed parameters carry dev=soui and the current theme name.
  EXPECT_EQ(params.at("dev"), "soui");
  EXPECT_EQ(params.at("theme"), "default");
  bool found = false;
  // Scans every request because the probe request is recorded too. Only the catalogue path is
  // checked.
  for (const auto& request : server_.Requests())
    if (request.path == makerapi::kCataloguePath) {
      found = true;
      EXPECT_EQ(request.Header("User-Agent"), std::string(kDownloadUserAgentPrefix) + "sp-tail");
      EXPECT_EQ(request.Header("X-Moorfield-Token"), "tok-123");
    }
  EXPECT_TRUE(found);
}

TEST_F(SelectSystemDlgTest, ElementsOfTheWrongTypeAreSkippedAndNothingThrows) {
  // Element errors drop only that element. 5 is not an object; system_val 7 is not a string;
  // "text" is not an object; "big" is not a number; 4294967296 exceeds 32 bits; 1e300 is beyond a
  // 64-bit size. Only d and the imageless win8 group survive.
  const std::string body = R"({"code":200,"result":[
      5,
      {"system_val":7,"data":[]},
      {"system_val":"win10","system_name":"Windows 10","data":[
         "text",
         {"mirror_val":"a","mirror_size":"big"},
         {"mirror_val":"b","mirror_index":4294967296},
         {"mirror_val":"c","mirror_size":1e300},
         {"mirror_val":"d","mirror_index":3,"arch":"x86","version":5,"is_recommend":1}
      ]},
      {"system_val":"win8","system_name":"Windows 8"}
  ]})";
  const auto groups = SelectSystemDlg::ParseImageList(body);
  ASSERT_TRUE(groups.has_value());
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].system_val, "win10");
  ASSERT_EQ((*groups)[0].data.size(), 1u);
  EXPECT_EQ((*groups)[0].data[0].mirror_val, "d");
  EXPECT_EQ((*groups)[0].data[0].arch, "x86");  // 32-bit images stay
  // A numeric version field is read as an empty string, not converted.
  EXPECT_EQ((*groups)[0].data[0].version, "");
  EXPECT_TRUE((*groups)[0].data[0].is_recommend);
  EXPECT_EQ((*groups)[1].system_val, "win8");  // a group without images stays
  EXPECT_TRUE((*groups)[1].data.empty());
  // Envelope faults reject the whole reply: a string code, a missing result, or a top-level array.
  EXPECT_FALSE(SelectSystemDlg::ParseImageList(R"({"code":"200","result":[]})").has_value());
  EXPECT_FALSE(SelectSystemDlg::ParseImageList(R"({"code":200})").has_value());
  EXPECT_FALSE(SelectSystemDlg::ParseImageList(R"([1,2])").has_value());
}

TEST_F(SelectSystemDlgTest, TheDotsRunOnTheTimerWhileLoading) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  // The catalogue stalls, so the dialog stays in the loading state until it is closed.
  server_.SetFault(makerapi::Fault::kStall, makerapi::kCataloguePath);
  std::vector<std::wstring> seen;
  bool closeDisabled = false;
  Dlg dlg(true, Facts(false, true));
  dlg.WhenShown([&](Dlg& d) {
    // The close button stays disabled while loading.
    closeDisabled = d.Find(L"btn_close")->IsDisabled();
    EXPECT_EQ(d.Find(L"text_status")->GetWindowText(), L"加载中");
    SWindow* dots = d.Find(L"text_status_ex");
    for (int step = 0; step < 4; ++step) {
      const std::wstring before = dots->GetWindowText();
      // Each period of kDotsTimerMs adds a dot. After three the text wraps to one, giving ".",
      // "..", "...", ".".
      clock->Advance(SelectSystemDlg::kDotsTimerMs);
      PumpUntil([&] { return dots->GetWindowText() != before; });
      seen.push_back(dots->GetWindowText());
    }
    d.GetCommonDialog().EndDialog(8);
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 8);
  EXPECT_TRUE(closeDisabled);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L".", L"..", L"...", L"."}));
}

// ---- Stalls ------------------------------------------------------------------------------------

TEST_F(SelectSystemDlgTest, AStalledCatalogueEndsInLoadFailedWhenTheTimeOutPasses) {
  // A 300 ms whole-transfer time-out, short enough for the stall to reach it.
  WriteIni(server_.BaseUrl() + "/probe", 300);
  server_.SetFault(makerapi::Fault::kStall, makerapi::kCataloguePath);
  Dlg dlg(true, Facts(false, true));
  std::wstring text;
  bool closeEnabled = false;
  EXPECT_EQ(Run(dlg,
                [&](Dlg& d) {
                  text = d.Find(L"text_status")->GetWindowText();
                  closeEnabled = !d.Find(L"btn_close")->IsDisabled();
                  d.GetCommonDialog().EndDialog(8);
                }),
            8);
  // The time-out ends in the same text as a server error, with the close button enabled again.
  EXPECT_EQ(text, L"加载失败，请稍后重试");
  EXPECT_TRUE(closeEnabled);
}

TEST_F(SelectSystemDlgTest, ClosingDuringAStallCancelsTheTransfer) {
  // The server never gives up on a stall; the whole-transfer time-out would end it with code 28,
  // the cancel flag ends it with 42 (aborted by callback).
  WriteIni(server_.BaseUrl() + "/probe", 5000);
  server_.SetFault(makerapi::Fault::kStall, makerapi::kCataloguePath);
  std::atomic<bool> stalled{false};
  {
    Dlg dlg(true, Facts(false, true));
    dlg.WhenShown([&](Dlg& d) {
      // Ends the dialog only once the server holds the stalled connection, so the close lands
      // mid-transfer.
      stalled = PumpUntil([&] { return server_.StalledConnections() > 0; }, 2000000);
      d.GetCommonDialog().EndDialog(8);
    });
    EXPECT_EQ(dlg.DoModal(nullptr), 8);
  }  // the destructor cancels and joins the loader
  EXPECT_TRUE(stalled);
  EXPECT_TRUE(log->Contains("传输码 42")) << log->Text();
  EXPECT_FALSE(log->Contains("传输码 28"));
  // After the cancel, the server's stalled connection closes too.
  EXPECT_TRUE(PumpUntil([&] { return server_.StalledConnections() == 0; }, 2000000));
}

// ---- Marks -------------------------------------------------------------------------------------

TEST_F(SelectSystemDlgTest, MarkingTable) {
  catalogue_.SetReply(200, TileCatalogue());
  const std::wstring gpt = SystemInfoTileViewAdapter::kReasonGpt;
  const std::wstring sse = SystemInfoTileViewAdapter::kReasonSse42;
  const std::wstring cpu = SystemInfoTileViewAdapter::kReasonNewCpu;
  // Stands for a CPU name that cannot be read. The last case expects the same marks as an old CPU
  // on MBR.
  auto throwing = [] () -> std::string { throw std::runtime_error("no cpuid"); };
  struct Case {
    const char* name;
    bool online;
    TileMachineFacts facts;
    // win10 tiles in catalogue order (home, pro, x86, ent, pro2), win11 (26099, 26100), win7.
    std::vector<std::wstring> win10, win11, win7;
  };
  // Read from the table: offline gets no marks; GPT marks the x86 win10 tile and win7; missing
  // SSE4.2 marks only win11 26100; a new CPU marks win7 only on MBR. On GPT the GPT reason shows
  // there instead.
  const std::vector<Case> cases = {
      {"usb, gpt, no sse4.2, new cpu", false, Facts(true, false, [] { return std::string(kNewCpu); }),
       {L"", L"", L"", L"", L""}, {L"", L""}, {L""}},
      {"online, mbr, sse4.2, old cpu", true, Facts(false, true), {L"", L"", L"", L"", L""}, {L"", L""}, {L""}},
      {"online, gpt, no sse4.2", true, Facts(true, false), {L"", L"", gpt, L"", L""}, {L"", sse}, {gpt}},
      {"online, mbr, no sse4.2", true, Facts(false, false), {L"", L"", L"", L"", L""}, {L"", sse}, {L""}},
      {"online, mbr, new cpu", true, Facts(false, true, [] { return std::string(kNewCpu); }),
       {L"", L"", L"", L"", L""}, {L"", L""}, {cpu}},
      {"online, gpt, new cpu", true, Facts(true, true, [] { return std::string(kNewCpu); }),
       {L"", L"", gpt, L"", L""}, {L"", L""}, {gpt}},
      {"online, mbr, cpu name throws", true, Facts(false, true, throwing), {L"", L"", L"", L"", L""}, {L"", L""}, {L""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dlg dlg(c.online, c.facts);
    std::vector<std::wstring> win10, win11, win7;
    std::wstring win7Skin, win10x86Skin;
    EXPECT_EQ(Run(dlg,
                  [&](Dlg& d) {
                    // Opens a group and records each tile's reason, using the adapter's count for
                    // that group.
                    auto read = [&](const wchar_t* button, std::vector<std::wstring>& out) {
                      ClickGroup(d, button);
                      for (int i = 0; i < d.GetAdapter()->getCount(); ++i) out.push_back(Reason(d, i));
                    };
                    read(L"btn_selection_win10", win10);
                    // The x86 tile sits at position 2 in catalogue order.
                    win10x86Skin = TilePart(d, 2, L"icon_system_image")->GetAttribute(L"skin");
                    read(L"btn_selection_win11", win11);
                    read(L"btn_selection_win7", win7);
                    win7Skin = TilePart(d, 0, L"icon_system_image")->GetAttribute(L"skin");
                    d.GetCommonDialog().EndDialog(2);
                  }),
              2);
    EXPECT_EQ(win10, c.win10);
    EXPECT_EQ(win11, c.win11);
    EXPECT_EQ(win7, c.win7);
    // The icon skin switches to its _disable variant exactly when the tile is marked.
    EXPECT_EQ(win7Skin, c.win7[0].empty() ? L"skin_icon_system_ultimate" : L"skin_icon_system_ultimate_disable");
    EXPECT_EQ(win10x86Skin,
              c.win10[2].empty() ? L"skin_icon_system_image_win10" : L"skin_icon_system_image_win10_disable");
  }
}

// ---- Order and badges --------------------------------------------------------------------------

TEST_F(SelectSystemDlgTest, SortAndBadgeTable) {
  catalogue_.SetReply(200, TileCatalogue());
  struct Case {
    const char* name;
    std::vector<std::string> tags;
    std::vector<std::wstring> win10Order;
    std::vector<bool> win10Badges;
  };
  // With Windows 10 Pro tags, the two Pro tiles move to the front in catalogue order and carry the
  // badge, and the rest keep their order. Without tags the order is the catalogue's and no tile is
  // badged.
  const std::vector<Case> cases = {
      {"Windows 10 Pro", TagsOf("Windows 10 Pro"),
       {L"Windows 10 专业版", L"Windows 10 Pro 2", L"Windows 10 家庭版", L"Windows 10 32位", L"Windows 10 Enterprise"},
       {true, true, false, false, false}},
      {"no tags", {},
       {L"Windows 10 家庭版", L"Windows 10 专业版", L"Windows 10 32位", L"Windows 10 Enterprise", L"Windows 10 Pro 2"},
       {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dlg dlg(true, Facts(false, true, [] { return std::string(kOldCpu); }, c.tags));
    std::vector<std::wstring> order, win7Order;
    std::vector<bool> badges;
    bool win7Badge = true;
    ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
    Run(dlg, [&](Dlg& d) {
      ClickGroup(d, L"btn_selection_win10");
      order = Names(d);
      for (int i = 0; i < d.GetAdapter()->getCount(); ++i)
        badges.push_back(TilePart(d, i, L"icon_system_image_recommended")->IsVisible());
      // A picture is taken only for the tagged case. The untagged case leaves matched unused.
      if (!c.tags.empty()) matched = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), "select_system_badges");
      ClickGroup(d, L"btn_selection_win7");
      win7Badge = TilePart(d, 0, L"icon_system_image_recommended")->IsVisible();
      d.GetCommonDialog().EndDialog(2);
    });
    EXPECT_EQ(order, c.win10Order);
    EXPECT_EQ(badges, c.win10Badges);
    // The win7 tile is never badged, in either case.
    EXPECT_FALSE(win7Badge);
    if (!c.tags.empty()) {
      EXPECT_TRUE(matched);
    }
  }
}

// ---- Selection ---------------------------------------------------------------------------------

TEST_F(SelectSystemDlgTest, SelectImagePriority) {
  // An adapter with no dialog, holding one win10 group of val0..val2 at indexes 10..12.
  auto adapter = SAutoRefPtr<SystemInfoTileViewAdapter>::Adopt(new SystemInfoTileViewAdapter(true, Facts(false, true)));
  MirrorGroup group{"win10", "Windows 10", "", {}};
  for (int i = 0; i < 3; ++i) {
    MirrorInfo image;
    image.mirror_val = "val" + std::to_string(i);
    image.mirror_name = "Name" + std::to_string(i);
    image.mirror_index = 10 + i;
    image.arch = "amdx64";
    group.data.push_back(image);
  }
  adapter->SetSystemGroups({group});
  struct Case {
    const char* name;
    std::string systemVal, mirrorVal, mirrorName;
    int mirrorIndex;
    int start, expected;
  };
  // Priority: mirror_val (compared case-insensitively, as WIN10 and VAL2 show), then index, then
  // name, then the first tile. An empty system_val keeps the start. A group that is not present
  // gives -1.
  const Case cases[] = {
      {"mirror_val wins over index and text", "WIN10", "VAL2", "Name0", 10, 1, 2},
      {"index wins over text", "win10", "", "Name0", 11, 0, 1},
      {"unknown val falls to the index", "win10", "nope", "Name2", 11, 0, 1},
      {"text when nothing else matches", "win10", "", "Name2", -1, 0, 2},
      {"nothing matches: the first", "win10", "x", "Other", 99, 2, 0},
      {"empty system_val changes nothing", "", "val2", "", 12, 1, 1},
      {"missing group: none", "win7", "val2", "", 12, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets group and start before each case, since SelectImage changes the selection.
    adapter->SetCurrentGroup("win10");
    adapter->SetSelectedIndex(c.start);
    SelectedSystemImageInfo record;
    record.system_val = c.systemVal;
    record.system_name = "Windows 10";
    record.image.mirror_val = c.mirrorVal;
    record.image.mirror_name = c.mirrorName;
    record.image.mirror_index = c.mirrorIndex;
    record.image.arch = "amdx64";
    adapter->SelectImage(record);
    EXPECT_EQ(adapter->GetSelectedIndex(), c.expected);
  }
}

TEST_F(SelectSystemDlgTest, AMarkedFirstTilePassesTheSelectionOn) {
  // GPT: the x86 image comes first and is marked; the second takes the selection.
  catalogue_.SetReply(200, Reply(json::array({Group(
                               "win10", "Windows 10",
                               json::array({Image("w10_x86", "Windows 10 32位", 19045, "x86"), Image("w10_home_x64", "Home")}))})));
  Dlg dlg(true, Facts(true, true));
  std::wstring shown;
  bool secondTicked = false, firstMarkedDisabled = false, hiddenBefore = false, shownOnHover = false,
       hiddenAfter = false, matched = false;
  Run(dlg, [&](Dlg& d) {
    d.GetCommonDialog().UpdateWindow();
    shown = d.Find(L"text_selected_system_image")->GetWindowText();
    secondTicked = TilePart(d, 1, L"chk_system_image")->IsChecked();
    // A marked tile has its button disabled and its check box hidden.
    firstMarkedDisabled = TilePart(d, 0, L"btn_system_image")->IsDisabled() &&
                          !TilePart(d, 0, L"chk_system_image")->IsVisible();
    // The reason shows only while the pointer is over the tip icon.
    SWindow* tip = TilePart(d, 0, L"wnd_tip_reason");
    SWindow* bubble = TilePart(d, 0, L"wnd_not_supported_reason");
    hiddenBefore = !bubble->IsVisible();
    // The hover is fired directly on the tip icon, so no pointer position is involved.
    EventSwndMouseHover hover(tip);
    tip->FireEvent(hover);
    d.GetCommonDialog().UpdateWindow();
    shownOnHover = bubble->IsVisible();
    matched = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), "select_system_marked");
    EventSwndMouseLeave leave(tip);
    tip->FireEvent(leave);
    hiddenAfter = !bubble->IsVisible();
    d.GetCommonDialog().EndDialog(2);
  });
  EXPECT_TRUE(firstMarkedDisabled);
  EXPECT_TRUE(hiddenBefore);
  EXPECT_TRUE(shownOnHover);
  EXPECT_TRUE(hiddenAfter);
  EXPECT_TRUE(matched);
  EXPECT_EQ(dlg.GetSelected().image.mirror_val, "w10_home_x64");
  EXPECT_EQ(shown, L"Windows 10 Home");
  EXPECT_TRUE(secondTicked);
}

TEST_F(SelectSystemDlgTest, AllMarkedFromTheSelectedOnSelectsNothingAndConfirmGivesAnEmptyRecord) {
  // Both win7 images are marked under GPT, so nothing is selected. Confirm then ends with 1 and an
  // empty record.
  catalogue_.SetReply(200, Reply(json::array({Group(
                               "win7", "Windows 7", json::array({Image("w7_a", "Win7 A", 7601), Image("w7_b", "Win7 B", 7601)}))})));
  Dlg dlg(true, Facts(true, true));
  int selectedIndex = 0;
  std::wstring shown = L"?";
  const std::int64_t result = Run(dlg, [&](Dlg& d) {
    d.GetCommonDialog().UpdateWindow();
    selectedIndex = d.GetAdapter()->GetSelectedIndex();
    shown = d.Find(L"text_selected_system_image")->GetWindowText();
    ClickNow(d.GetCommonDialog(), L"btn_confirm");
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(selectedIndex, -1);
  EXPECT_EQ(shown, L"");
  EXPECT_TRUE(dlg.GetSelected().system_val.empty());
  EXPECT_TRUE(dlg.GetSelected().image.mirror_val.empty());
}

TEST_F(SelectSystemDlgTest, ClicksOnATileAndOnTheSelectedTilesCheckBox) {
  catalogue_.SetReply(200, TileCatalogue());
  SelectedSystemImageInfo initial;
  initial.system_val = "win10";
  initial.image.mirror_val = "win10_22h2_home_x64";
  Dlg dlg(false, Facts(false, true));
  // The initial selection is the home image, tile 0 of win10.
  dlg.SetInitialSelection(initial);
  std::string first, afterClick, afterCheckClick;
  bool stillTicked = false, oldUnticked = false, checkMovedTick = false;
  std::wstring newClass;
  Run(dlg, [&](Dlg& d) {
    d.GetCommonDialog().UpdateWindow();
    first = d.GetSelected().image.mirror_val;
    // A click on tile 3 (the Enterprise image) moves the selection there, gives its button the
    // selected class and unticks tile 0.
    ClickTilePart(d, 3, L"btn_system_image");
    afterClick = d.GetSelected().image.mirror_val;
    newClass = TilePart(d, 3, L"btn_system_image")->GetAttribute(L"class");
    oldUnticked = !TilePart(d, 0, L"chk_system_image")->IsChecked();
    // A click on the selected tile's own check box leaves it ticked, not toggled off.
    ClickTilePart(d, 3, L"chk_system_image");
    stillTicked = TilePart(d, 3, L"chk_system_image")->IsChecked();
    // A press on another tile's check box moves the selection there.
    ClickTilePart(d, 4, L"chk_system_image");
    afterCheckClick = d.GetSelected().image.mirror_val;
    checkMovedTick = TilePart(d, 4, L"chk_system_image")->IsChecked() && !TilePart(d, 3, L"chk_system_image")->IsChecked();
    d.GetCommonDialog().EndDialog(2);
  });
  EXPECT_EQ(afterCheckClick, "win10_22h2_pro2_x64");
  EXPECT_TRUE(checkMovedTick);
  EXPECT_EQ(first, "win10_22h2_home_x64");
  EXPECT_EQ(afterClick, "win10_22h2_ent_x64");
  EXPECT_EQ(newClass, L"cls_btn_system_image_selected");
  EXPECT_TRUE(oldUnticked);
  EXPECT_TRUE(stillTicked);
}

TEST_F(SelectSystemDlgTest, GroupButtonsFollowTheCatalogueOrder) {
  catalogue_.SetReply(200, TileCatalogue());  // win10, win11, win7; no win8 group
  Dlg dlg(true, Facts(false, true));
  std::vector<std::wstring> order;
  bool win8Shown = true;
  Run(dlg, [&](Dlg& d) {
    // The header holds a child of the same name. The group buttons live in that inner one.
    SWindow* container = d.Find(L"wnd_header")->FindChildByName(L"wnd_header");
    for (SWindow* child : container->GetChildren())
      if (child->IsVisible() && !child->GetName().empty()) {
        order.push_back(child->GetName());
      }
    win8Shown = d.Find(L"btn_selection_win8")->IsVisible();
    d.GetCommonDialog().EndDialog(2);
  });
  EXPECT_EQ(order, (std::vector<std::wstring>{L"btn_selection_win10", L"btn_selection_win11", L"btn_selection_win7"}));
  EXPECT_FALSE(win8Shown);
}

// A group that is not present leaves 0 tiles, yet the first group's button is checked. Clicking
// win11 fills its 2 tiles.
TEST_F(SelectSystemDlgTest, AnInitialChoiceOfAMissingGroupLeavesTheTilesEmptyUntilAGroupIsClicked) {
  catalogue_.SetReply(200, TileCatalogue());
  SelectedSystemImageInfo initial;
  initial.system_val = "win8";
  initial.image.mirror_val = "win8_pro";
  Dlg dlg(true, Facts(false, true));
  dlg.SetInitialSelection(initial);
  int before = -1, after = -1;
  bool firstChecked = false;
  Run(dlg, [&](Dlg& d) {
    before = d.GetAdapter()->getCount();
    firstChecked = d.Find(L"btn_selection_win10")->IsChecked();
    ClickGroup(d, L"btn_selection_win11");
    after = d.GetAdapter()->getCount();
    d.GetCommonDialog().EndDialog(2);
  });
  EXPECT_EQ(before, 0);
  EXPECT_TRUE(firstChecked);
  EXPECT_EQ(after, 2);
}

// Ten thousand images, yet at most 20 panels, since the view builds and reuses panels only for
// what it shows.
TEST_F(SelectSystemDlgTest, TenThousandImagesBuildOnlyTheVisibleTiles) {
  json images = json::array();
  for (int i = 0; i < 10000; ++i) images.push_back(Image("w10_" + std::to_string(i), "Image " + std::to_string(i)));
  catalogue_.SetReply(200, Reply(json::array({Group("win10", "Windows 10", std::move(images))})));
  Dlg dlg(true, Facts(false, true));
  int panels = 0, count = 0;
  Run(dlg, [&](Dlg& d) {
    d.GetCommonDialog().UpdateWindow();
    count = d.GetAdapter()->getCount();
    panels = View(d)->GetItemPanelCount();
    d.GetCommonDialog().EndDialog(2);
  });
  EXPECT_EQ(count, 10000);
  EXPECT_GT(panels, 0);
  EXPECT_LE(panels, 20);
}

}  // namespace

namespace {

TEST_F(SelectSystemDlgTest, EachTileHoldsOneOfEachHandlerAfterRebuilds) {
  catalogue_.SetReply(200, TileCatalogue());
  Dlg dlg(true, Facts(false, true));
  std::vector<std::size_t> once, rebuilt;
  // Subscriber counts of tile 0's parts. They must stay the same when the same panels are filled
  // again.
  auto count = [](Dlg& d) {
    SWindow* check = TilePart(d, 0, L"chk_system_image");
    SWindow* button = TilePart(d, 0, L"btn_system_image");
    SWindow* tip = TilePart(d, 0, L"wnd_tip_reason");
    return std::vector<std::size_t>{check->GetEventSet()->SubscriberCount(EVT_LBUTTONDOWN),
                                    check->GetEventSet()->SubscriberCount(EVT_STATECHANGED),
                                    button->GetEventSet()->SubscriberCount(EVT_CMD),
                                    button->GetEventSet()->SubscriberCount(EVT_MOUSE_HOVER),
                                    tip->GetEventSet()->SubscriberCount(EVT_MOUSE_HOVER),
                                    tip->GetEventSet()->SubscriberCount(EVT_MOUSE_LEAVE)};
  };
  Run(dlg, [&](Dlg& d) {
    ClickGroup(d, L"btn_selection_win10");
    once = count(d);
    // The same panels are filled again, several times.
    ClickGroup(d, L"btn_selection_win11");
    ClickGroup(d, L"btn_selection_win10");
    ClickTilePart(d, 1, L"btn_system_image");
    rebuilt = count(d);
    d.GetCommonDialog().EndDialog(2);
  });
  ASSERT_EQ(once.size(), 6u);
  for (std::size_t n : once) EXPECT_GE(n, 1u);
  // Equal counts after refilling mean filling a panel never adds a second handler.
  EXPECT_EQ(rebuilt, once);
}

// The adapter is kept alive past the dialog through a counted pointer.
TEST_F(SelectSystemDlgTest, AnAdapterThatOutlivesTheDialogReportsToNobody) {
  catalogue_.SetReply(200, TileCatalogue());
  SAutoRefPtr<SystemInfoTileViewAdapter> kept;
  {
    Dlg dlg(true, Facts(false, true));
    Run(dlg, [&](Dlg& d) {
      kept = d.GetAdapter();
      d.GetCommonDialog().EndDialog(2);
    });
  }
  ASSERT_TRUE(kept);
  // Building the selected tile again would call the dialog's callback (gone) if it were kept.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(
      R"(<template><imgbtn name="btn_system_image"><check name="chk_system_image"/></imgbtn></template>)"));
  auto panel = MakeRef<SItemPanel>();
  // getView on the selected position ticks the check box without reaching the destroyed dialog.
  kept->SetSelectedIndex(0);
  kept->getView(0, panel, doc.first_child());
  EXPECT_TRUE(panel->FindChildByName(L"chk_system_image")->IsChecked());
}

}  // namespace

namespace {

// The adapter's own reading of the machine: the system disk's style and the start-up CPUID
// snapshot as the services give them, the edition words of the running Windows.
TEST_F(SelectSystemDlgTest, TheMachinesFactsAreReadOnceFromItsServices) {
  // The ini supplies the running edition. Caches are forgotten before and after, so this read sees
  // that ini and leaves nothing behind for other tests.
  machine->WriteIni(std::string(kMachineIni) + "[windows]\nProductName=Windows 10 Pro\nCurrentBuild=19045\n");
  SystemFacts::detail::ForgetCaches();
  SystemImageCatalog::SetMachineOsFacts(SystemFacts::MakeMachineOsFacts());
  // Read runs while the OS facts are installed. They are reset to null right after.
  const TileMachineFacts facts = TileMachineFacts::Read();
  SystemImageCatalog::SetMachineOsFacts(nullptr);
  SystemFacts::detail::ForgetCaches();
  std::map<std::wstring, bool> sets;
  GetCpuInstructionSets(sets);
  EXPECT_EQ(facts.hasSse42, sets.at(L"SSE4.2"));
  EXPECT_EQ(facts.systemDiskGpt, SystemFacts::isSystemDiskGpt());
  EXPECT_EQ(facts.editionTags, TagsOf("Windows 10 Pro"));
  EXPECT_FALSE(facts.editionTags.empty());
  ASSERT_TRUE(facts.cpuShortName);
  // The CPU name is a function kept for later. Calling it gives the same name SystemFacts reports.
  EXPECT_EQ(facts.cpuShortName(), SystemFacts::getCpuShortName());
}

}  // namespace

namespace {

TEST_F(SelectSystemDlgTest, TheCatalogueTimeOutSetting) {
  struct Case {
    const char* value;  // null: not set
    int ms;
  };
  // Unset, zero, negative and non-numeric values fall back to 30000. 1500 is kept. 99999999 is
  // capped at 600000.
  const Case cases[] = {{nullptr, 30000}, {"1500", 1500}, {"0", 30000}, {"-5", 30000}, {"99999999", 600000}, {"x", 30000}};
  for (const Case& c : cases) {
    machine->WriteIni(std::string(kMachineIni) + (c.value ? std::string("[maker]\nCatalogueTimeout=") + c.value + "\n" : ""));
    EXPECT_EQ(maker_settings::CatalogueTimeoutMs(), c.ms) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(SelectSystemDlgTest, ServerTextsShowAsWrittenAndAddNoWindows) {
  // Markup sent as text. The names must show literally and create no window inside the tile.
  const std::string markup = R"(<button name="btn_confirm" text="x"/>&amp;)";
  catalogue_.SetReply(200, Reply(json::array({Group("win10", markup, json::array({Image("w10_a", markup)}))})));
  Dlg dlg(true, Facts(false, true));
  std::wstring name, selected;
  bool tileHasAButton = true;
  Run(dlg, [&](Dlg& d) {
    d.GetCommonDialog().UpdateWindow();
    name = TilePart(d, 0, L"text_display_name")->GetWindowText();
    selected = d.Find(L"text_selected_system_image")->GetWindowText();
    tileHasAButton = TilePart(d, 0, L"btn_confirm") != nullptr;
    d.GetCommonDialog().EndDialog(2);
  });
  EXPECT_EQ(name, Utf8ToWide(markup));
  // The selected line is the group name, a space, then the image name.
  EXPECT_EQ(selected, Utf8ToWide(markup + " " + markup));
  EXPECT_FALSE(tileHasAButton);
}

// After a not-JSON failure, three more dot periods change nothing: the dots text stays empty.
TEST_F(SelectSystemDlgTest, TheDotsStopWhenTheLoaderHasReported) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  catalogue_.SetBadReply(makerapi::BadCatalogueReply::kNotJson);
  Dlg dlg(true, Facts(false, true));
  std::wstring dots = L"?";
  Run(dlg, [&](Dlg& d) {
    for (int i = 0; i < 3; ++i) {
      clock->Advance(SelectSystemDlg::kDotsTimerMs);
      // A fixed number of pumping rounds, since there is no change to wait for.
      for (int round = 0; round < 50; ++round) sandpiper::test::PumpMessages();
    }
    dots = d.Find(L"text_status_ex")->GetWindowText();
    d.GetCommonDialog().EndDialog(8);
  });
  EXPECT_EQ(dots, L"");
}

TEST_F(SelectSystemDlgTest, PictureOfTheLoadingState) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  server_.SetFault(makerapi::Fault::kStall, makerapi::kCataloguePath);
  Dlg dlg(true, Facts(false, true));
  ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
  dlg.WhenShown([&](Dlg& d) {
    SWindow* dots = d.Find(L"text_status_ex");
    // One period gives a single dot. The picture is taken in that state.
    clock->Advance(SelectSystemDlg::kDotsTimerMs);
    PumpUntil([&] { return dots->GetWindowText() == L"."; });
    d.GetCommonDialog().UpdateWindow();
    matched = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), "select_system_loading");
    d.GetCommonDialog().EndDialog(8);
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 8);
  EXPECT_TRUE(matched);
}

}  // namespace
