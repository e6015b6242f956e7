// The advertising module's binding over the module and web engine stand-ins: the loader's
// failures (box and exit code 0), the status path through copy-data 20002 to the UI thread, the
// page's adClick per view, a module without a manager, and the 20002 receiver's rules.
#include "UI/CBLLAdvertiseUI.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UI/CBLLWkeWebAd.h"
#include "Utility/CopyData.h"
#include "net/ProgramExit.h"
#include "platform/core/ThreadId.h"
#include "platform/fs/FileApi.h"
#include "tests/UI/AdPanelFixture.h"
#include "tests/fixtures/ScriptedMessageBox.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/WkeBridge.h"

namespace {

// Thrown by the exit hook that SetUp installs, so a program exit turns into a catchable exception
// that carries its code. The loader test can then check for code 0 while the test process keeps
// running.
struct AdvUiExitCaught {
  int code;
};

// The two views; WM_COPYDATA goes to the 20002 receiver with view "a".
class AdvUiHost : public uitest::TwoViewAdHost {
 public:
  // Each WM_COPYDATA the host gets records the thread it ran on, then goes to the 20002 receiver
  // with `receiverView`. That view stays null until SetUp sets it, after both views exist.
  AdvUiHost() {
    copyData = [this](WPARAM wParam, LPARAM lParam) {
      copyDataThreads.push_back(platform::GetCurrentThreadId());
      return ReceiveAdStatusCopyData(wParam, lParam, receiverView);
    };
  }
  uikit::SWkeWebkit* receiverView = nullptr;
  // One entry per copy-data message. The status test compares it with the id of the thread that
  // serves messages.
  std::vector<DWORD> copyDataThreads;
};

// The page: a box calling adClick with the three texts, adStatus handing its text to "probe".
std::wstring AdvUiPage(const std::wstring& first) {
  // The first text goes through QuoteJsString, so a case can pass an empty text. The box covers x
  // 10..110 and y 10..70, which puts ClickBoxOf's point (50, 40) inside it.
  return L"<html><body style=\"width:400px;height:150px\">"
         L"<div id=\"ad\" style=\"position:absolute;left:10px;top:10px;width:100px;height:60px;"
         L"background-color:#3366cc\" onclick=\"adClick(" +
         uikit::QuoteJsString(first) +
         L", 'https://soft.example.invalid/a', '\u540d\u5b57')\">ad</div>"
         L"<script>function adStatus(s) { probe(s); }</script></body></html>";
}

// Hands a fixed user to the manager before a click, as the bottom bar does.
class AdvUiPrepare final : public IBLLAdvertiseUI {
 public:
  // Counted on every click, even when there is no manager. The user is set only when a manager
  // exists, which lets a test see a click that was prepared and then ignored.
  void PrepareAdClick(CBLLAdvertiseUI* advertiseUI) override {
    ++calls;
    if (advertiseUI->GetManager()) advertiseUI->GetManager()->SetUserId(L"u-42");
  }
  int calls = 0;
};

class AdvertiseUiTest : public uitest::AdPanelTestBase {
 protected:
  void SetUp() override {
    AdPanelTestBase::SetUp();
    // The previous hook is kept so that TearDown can put it back. Without this, later tests would
    // keep throwing AdvUiExitCaught.
    previousExit_ = SetProgramExitHook([](int code) { throw AdvUiExitCaught{code}; });
    host = std::make_unique<AdvUiHost>();
    ASSERT_NE(sandpiper::test::ShowHost(*host), nullptr);
    // Points the main-thread dispatcher at the host window, so a status sent from another thread
    // lands in the host's copy-data handler.
    MainThreadDispatcher::Instance().SetWindow(host->m_hWnd);
    a = host->GetRoot()->FindChildByName2<uikit::SWkeWebkit>(L"a");
    b = host->GetRoot()->FindChildByName2<uikit::SWkeWebkit>(L"b");
    ASSERT_TRUE(a && b && a->IsCreated() && b->IsCreated());
    host->receiverView = a;
  }
  // Undoes SetUp in reverse order. The window is destroyed before the host is freed, and the exit
  // hook is restored before the base fixture tears down.
  void TearDown() override {
    if (host && host->IsWindow()) host->DestroyWindow();
    host.reset();
    SetProgramExitHook(previousExit_);
    AdPanelTestBase::TearDown();
  }
  // The page's adStatus hands its text to "probe". This binding appends that text to `probed`, so
  // a test sees exactly the string the status script delivered.
  void BindProbe(uikit::SWkeWebkit* web) {
    const auto& api = uikit::wke::Get();
    uikit::WkeBridge::Bind(web->GetWebView(), "probe", [this, &api](jsExecState es) {
      probed.push_back(api.jsToStringW(es, api.jsArg(es, 0)));
      return api.jsUndefined();
    });
  }
  // The notify slot is subscribed before the html is set, so the load notice cannot be missed. It
  // is unsubscribed before returning because it holds a reference to the local `loaded`.
  void LoadPage(uikit::SWkeWebkit* web, const std::wstring& page) {
    bool loaded = false;
    SOUI::SlotPtr slot = SOUI::Subscriber([&loaded](SOUI::EventArgs*) {
      loaded = true;
      return false;
    });
    web->SubscribeEvent(uikit::EVT_WKE_NOTIFY, slot);
    web->SetAttribute(L"html", page);
    EXPECT_TRUE(uitest::ServeUntil([&] { return loaded; }));
    web->UnsubscribeEvent(uikit::EVT_WKE_NOTIFY, slot);
  }
  void ClickBoxOf(uikit::SWkeWebkit* web) { uitest::ClickInside(*host, web, 50, 40); }
  // BindAdClick is called last, once the view, the host window and the adUI are all in place.
  std::unique_ptr<CBLLAdvertiseUI> MakeBinding(uikit::SWkeWebkit* web, IBLLAdvertiseUI* adUI) {
    auto ui = std::make_unique<CBLLAdvertiseUI>();
    ui->SetWebView(web);
    ui->SetHostWnd(host->m_hWnd);
    ui->SetAdUI(adUI);
    ui->BindAdClick();
    return ui;
  }

  std::unique_ptr<AdvUiHost> host;
  uikit::SWkeWebkit* a = nullptr;
  uikit::SWkeWebkit* b = nullptr;
  std::vector<std::wstring> probed;
  ProgramExitHook previousExit_;
};

TEST_F(AdvertiseUiTest, AMissingModuleOrExportShowsTheBoxAndEndsWithZero) {
  struct Case {
    const char* name;
    const char* module;  // null: none beside the program (one planted in the current folder)
    const wchar_t* text;
  } cases[] = {
      {"no module", nullptr, L"error:can't load adv,please reinstall"},
      {"no getRUVAdvertiseMgrDLL2", SANDPIPER_ADV_MODULE_NOGET2, L"error:can't get adv function,,please reinstall"},
      {"no releaseRUVAdvertiseMgrDLL2", SANDPIPER_ADV_MODULE_NOREL2, L"error:can't get adv function,,please reinstall"},
  };
  // The no-module case changes the current folder, so each case restores it from here at its end.
  const std::filesystem::path hostFolder = std::filesystem::current_path();
  // A loadable adv.dll is planted in C:\planted. The no-module case makes that the current folder,
  // and its box shows the copy there is not loaded.
  std::filesystem::create_directories(DriveC() / "planted");
  std::filesystem::copy_file(SANDPIPER_ADV_MODULE, DriveC() / "planted" / "adv.dll",
                             std::filesystem::copy_options::overwrite_existing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each case so that a module copied for an earlier case cannot satisfy a later
    // one.
    std::filesystem::remove(ProgramDir() / "adv.dll");
    if (c.module) {
      std::filesystem::copy_file(c.module, ProgramDir() / "adv.dll", std::filesystem::copy_options::overwrite_existing);
    } else {
      ASSERT_TRUE(platform::SetCurrentDirectoryW(L"C:\\planted"));  // never taken from there
    }
    sandpiper::test::ScriptedMessageBox boxes;
    // Constructing the binding is expected to end through the exit hook. Reaching ADD_FAILURE
    // means the constructor returned.
    try {
      CBLLAdvertiseUI ui;
      ADD_FAILURE() << "the binding was made";
    } catch (const AdvUiExitCaught& exit) {
      EXPECT_EQ(exit.code, 0);
    }
    const auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, c.text);
    EXPECT_EQ(shown[0].caption, L"提示");
    EXPECT_EQ(shown[0].owner, nullptr);
    EXPECT_EQ(shown[0].type & MB_SYSTEMMODAL, MB_SYSTEMMODAL);
    // Empty: the loader failed before any call into a module was recorded.
    EXPECT_EQ(AdvCalls(), "");
    std::filesystem::current_path(hostFolder);
  }
}

TEST_F(AdvertiseUiTest, AStatusFromAModuleThreadRunsQuotedInThePageOnTheUiThread) {
  AdvUiPrepare prepare;
  auto ui = MakeBinding(a, &prepare);
  BindProbe(a);
  LoadPage(a, AdvUiPage(L"item"));
  const DWORD uiThread = platform::GetCurrentThreadId();
  bool done = false;
  // The module thread returns only after its send has been handled. The UI thread handles it
  // inside ServeUntil, so `done` also means the script has run.
  std::thread module([&] {
    ui->ReportAdStatus(L"it's \"done\"');alert(1);//");
    done = true;  // the send returned: the script has run
  });
  EXPECT_TRUE(uitest::ServeUntil([&] { return done; }));
  module.join();
  ASSERT_EQ(probed.size(), 1u);
  // The text carries quotes and code. It arrives unchanged as one argument, so the status went in
  // as a single quoted JS string: a'b becomes adStatus('a\'b').
  EXPECT_EQ(probed[0], L"it's \"done\"');alert(1);//") << "the text stays one string argument";
  ASSERT_EQ(host->copyDataThreads.size(), 1u);
  EXPECT_EQ(host->copyDataThreads[0], uiThread);
  EXPECT_EQ(CBLLAdvertiseUI::StatusScript(L"a'b"), L"adStatus('a\\'b')");
}

TEST_F(AdvertiseUiTest, APageClickWithTextsOpensTheItemAfterTheUserAndAnEmptyFirstTextIsIgnored) {
  AdvUiPrepare prepare;
  auto ui = MakeBinding(a, &prepare);
  ASSERT_NE(ui->GetManager(), nullptr);
  // An empty first text still calls PrepareAdClick (calls becomes 1), but no "open" line is
  // logged.
  LoadPage(a, AdvUiPage(L""));
  ClickBoxOf(a);
  EXPECT_EQ(prepare.calls, 1) << "prepared even when the click is then ignored";
  EXPECT_TRUE(uitest::LinesStartingWith(AdvCalls(), "open").empty()) << AdvCalls();
  LoadPage(a, AdvUiPage(L"item"));
  ClickBoxOf(a);
  EXPECT_EQ(prepare.calls, 2);
  const std::string calls = AdvCalls();
  const auto user = calls.find("user\t1\tu-42\n");
  // The third expected field is the page's name text in UTF-8. The user line must come before the
  // open line.
  const auto open = calls.find("open\t1\titem\thttps://soft.example.invalid/a\t\xe5\x90\x8d\xe5\xad\x97\n");
  ASSERT_NE(user, std::string::npos) << calls;
  ASSERT_NE(open, std::string::npos) << calls;
  EXPECT_LT(user, open);
  EXPECT_NE(calls.find("callback\t1\t1\n"), std::string::npos) << "registered as the manager's callback";
  ui.reset();
  // Destroying the binding releases the manager it took at construction.
  EXPECT_NE(AdvCalls().find("release\t1\n"), std::string::npos) << "the manager released with the binding";
}

// A click whose text holds NUL opens nothing (the module would get the text cut at the NUL);
// each text is checked, and the whole texts of the last row open the item.
TEST_F(AdvertiseUiTest, APageClickWithATextHoldingNulOpensNothing) {
  AdvUiPrepare prepare;
  auto ui = MakeBinding(a, &prepare);
  ASSERT_NE(ui->GetManager(), nullptr);
  LoadPage(a, AdvUiPage(L"item"));
  struct Case {
    const wchar_t* call;
    std::size_t opens;
  } const cases[] = {{L"adClick('item\\u0000x', 'https://soft.example.invalid/a', 'n')", 0},
                     {L"adClick('item', 'https://soft.example.invalid/a\\u0000x', 'n')", 0},
                     {L"adClick('item', 'https://soft.example.invalid/a', '\\u0000n')", 0},
                     {L"adClick('item', 'https://soft.example.invalid/a', 'n')", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opens);
    // Each case clears the call log, so it counts only its own opens.
    std::filesystem::remove(machine->Root() / "adv-calls.log");
    uikit::wke::Get().wkeRunJSW(a->GetWebView(), c.call);
    EXPECT_EQ(uitest::LinesStartingWith(AdvCalls(), "open").size(), c.opens) << AdvCalls();
  }
  EXPECT_NE(AdvCalls().find("open\t1\titem\thttps://soft.example.invalid/a\tn\n"), std::string::npos) << AdvCalls();
}

TEST_F(AdvertiseUiTest, WithoutAManagerNothingIsRegisteredAndClicksDoNothing) {
  // The module is scripted to return no manager. The binding then registers no callback, and
  // clicks log neither callback nor open.
  WriteAdvScript(R"({"no_manager": true})");
  AdvUiPrepare prepare;
  auto ui = MakeBinding(a, &prepare);
  EXPECT_EQ(ui->GetManager(), nullptr);
  LoadPage(a, AdvUiPage(L"item"));
  ClickBoxOf(a);
  const std::string calls = AdvCalls();
  EXPECT_EQ(calls.find("callback"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("open"), std::string::npos) << calls;
}

TEST_F(AdvertiseUiTest, TheBindingAndAnAdvertPanelEachGetTheirOwnViewsClicks) {
  AdvUiPrepare prepare;
  auto ui = MakeBinding(a, &prepare);
  // The panel binds its own adClick for view b. The test checks that neither binding takes the
  // other view's click.
  CBLLWkeWebAd panel(b);  // binds its own "adClick" later, for view b
  LoadPage(a, AdvUiPage(L"bar-item"));
  panel.SetUrl(L"");
  b->SetAttribute(L"html",
                  L"<html><body><div style=\"position:absolute;left:10px;top:10px;width:100px;height:60px\" "
                  L"onclick=\"adClick(3, 'panel-item', 'x', 'y')\">ad</div></body></html>");
  ASSERT_TRUE(uitest::ServeUntil([&] { return panel.IsPageLoaded(); }));
  ClickBoxOf(a);
  EXPECT_NE(AdvCalls().find("open\t1\tbar-item\t"), std::string::npos) << AdvCalls();
  EXPECT_EQ(AdvCalls().find("panel-item"), std::string::npos) << "the panel's page took the bar's click";
  ClickBoxOf(b);
  // The panel's click is handled through its own path. A "release2" line marks that it is done, so
  // the test waits for it before checking the log.
  ASSERT_TRUE(uitest::ServeUntil([&] { return AdvCalls().find("release2") != std::string::npos; }));
  EXPECT_NE(AdvCalls().find("\tpanel-item\tx\ty\n"), std::string::npos) << AdvCalls();
  // Exactly one open went to manager 1, the bar's own click, so the panel's click did not reach
  // the bar's manager.
  EXPECT_EQ(uitest::LinesStartingWith(AdvCalls(), "open\t1\t").size(), 1u) << "the bar's manager took the panel's click";
}

TEST_F(AdvertiseUiTest, TheStatusReceiverRunsOnlyAWholeRecordOfCode20002FromThisProcess) {
  LoadPage(a, AdvUiPage(L"item"));
  BindProbe(a);
  const std::wstring script = L"adStatus('x')";
  struct Case {
    const char* name;
    std::int32_t code;
    DWORD bytes;
    bool otherProcess;
    bool withView;
    bool runs;
  } cases[] = {
      {"20002", 20002, 536, false, true, true},
      {"the caption's 20000", 20000, 536, false, true, false},
      {"no view", 20002, 536, false, false, false},
      {"535 bytes", 20002, 535, false, true, false},
      {"another process", 20002, 536, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probed.clear();
    CopyDataCommand record;
    record.code = c.code;
    record.pointer = script.c_str();
    COPYDATASTRUCT cds{0, c.bytes, &record};
    // Adding 1 to this process's id makes the record look as if it came from another process.
    const DWORD sender = platform::GetCurrentProcessId() + (c.otherProcess ? 1 : 0);
    // The receiver answers 0 in every case. Only the probe count shows whether the script ran: a
    // code other than 20002, a null view, one byte short of 536, or another sender each leave it
    // at zero.
    EXPECT_EQ(ReceiveAdStatusCopyData(0, reinterpret_cast<LPARAM>(&cds), sender, c.withView ? a : nullptr), 0);
    EXPECT_EQ(probed.size(), c.runs ? 1u : 0u);
  }
}

}  // namespace
