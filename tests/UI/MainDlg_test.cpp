// The program's main window: creation, its layout on each page, the navigation guard, the close
// path, the commands, the private messages (also from worker threads while a modal dialog runs,
// and from another process), the start-up timer and the part-logic makers.
#include "UI/MainDlg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RUV/CBLLRegedit.h"
#include "Share/GlobalParamsMgr.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/CustomTextDlg.h"
#include "UI/DownloaderReady.h"
#include "UI/OnlineRenewMainHandler.h"
#include "UI/UDiskRenewStartRenewHandler.h"
#include "platform/registry/Registry.h"
#include "platform/window/Window.h"
#include "platform/window/WindowRegistrations.h"
#include "tests/UI/AdPanelFixture.h"
#include "net/MakerSettings.h"
#include "net/RequestSign.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/TestCertificates.h"
#include "standins/maker-api/ToolList.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/HostFixture.h"
#include "platform/core/MessageBox.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/STabCtrl.h"
#include "uikit/SComboBoxEx.h"
#include "uikit/SListBoxEx.h"

namespace {

// A part handler that only records what reaches it.
class MainDlgRecordingPart : public SOUI::ISCtrlPartHandler {
 public:
  // Keeps a pointer to the fixture's log without owning it; the log must outlive the handler,
  // because the destructor still writes to it when the window deletes its part handlers.
  MainDlgRecordingPart(SOUI::SHostWnd* host, SOUI::SWindow* part, std::vector<std::string>* log, std::string name)
      : ISCtrlPartHandler(host, part), log_(log), name_(std::move(name)) {}
  // The "deleted" entry is how the creation test sees the window free both handlers on
  // destruction, the caption's before the bottom's.
  ~MainDlgRecordingPart() override { log_->push_back(name_ + " deleted"); }
  void OnInitDialog() override { log_->push_back(name_ + " init"); }
  // Only the command id is logged; the notification code and the sender are ignored, so a command
  // with any code logs the same line.
  void OnCommand(WORD, WORD id, HWND) override { log_->push_back(name_ + " command " + std::to_string(id)); }
  // Logs the message number and answers 0 for every private message that reaches the part.
  LRESULT OnUserMessage(UINT msg, WPARAM, LPARAM) override {
    log_->push_back(name_ + " message " + std::to_string(msg));
    return 0;
  }
  // Answers 0 and logs nothing, so copy-data traffic never shows up in the part log.
  LRESULT OnCopyData(WPARAM, LPARAM) override { return 0; }

 private:
  // Points at the fixture's partLog, which TearDown keeps alive until after the window and its
  // handlers are gone.
  std::vector<std::string>* log_;
  std::string name_;
};

// Builds the main window with every dialog scripted: each callback counts its calls and records
// what it saw, and the question box takes its answers from a queue.
class MainDlgTest : public uitest::UiTest {
 protected:
  // Registers the control classes the layouts name before any window is created. It then resets
  // the recorded platform registrations and the two global flags, which outlive a single test.
  void SetUp() override {
    UiTest::SetUp();
    app->RegisterWindowClass<SOUI::SCtrlPart>();
    app->RegisterWindowClass<SOUI::SListBoxEx>();
    app->RegisterWindowClass<SOUI::SComboBoxEx>();
    platform::ResetWindowRegistrations();
    GlobalParamsMgr::Instance().SetLaunchSwitch(L"");
    GlobalParamsMgr::Instance().SetModalPromptShowing(false);
    // Records the box and the modal-prompt flag as the box opens, runs the optional duringBox
    // hook, and answers from the front of `answers`, or 1 once the queue is empty. For example,
    // answers {2} give the first box 2 and every later box 1.
    dialogs.textBox = [this](const UDiskTextBox& box, HWND) {
      boxes.push_back(box);
      promptFlagDuringBox.push_back(GlobalParamsMgr::Instance().IsModalPromptShowing());
      if (duringBox) duringBox();
      if (answers.empty()) return INT_PTR{1};
      const INT_PTR a = answers.front();
      answers.pop_front();
      return a;
    };
    // Records whether the window was already visible when the welcome ran; the start-up test
    // expects true.
    dialogs.welcome = [this](HWND) {
      ++welcomes;
      welcomeSawVisibleWindow = window && window->IsWindowVisible();
    };
    // The returned flag tells the window whether the advert was shown; the start-up test expects
    // the program to quit only when this answers false.
    dialogs.success = [this](HWND) {
      ++successes;
      return successAdShown;
    };
    // The window formats the freed byte count into its result line: 1536 gives "1.50KB" and 3 <<
    // 20 (3145728) gives "3.00MB", while 0 gives the nothing-to-clean line.
    dialogs.cleanCache = [this](HWND) {
      ++cleanRuns;
      return freedBytes;
    };
    // Samples the ready flag at the moment of initialisation, so the start-up test can check that
    // the flag only turns true after this call.
    dialogs.initDownloader = [this] {
      ++downloaderInits;
      readyBeforeInit = CMainDlg::IsDownloaderReady();
    };
  }
  // The window is destroyed first, so the handlers' destructors still find partLog and the
  // drag-drop registration is revoked before the registrations are reset. The makers are cleared
  // so that a later test without RecordingMakers gets no part logic.
  void TearDown() override {
    window.reset();
    main_window::RegisterCaptionMaker({});
    main_window::RegisterBottomMaker({});
    GlobalParamsMgr::Instance().SetLaunchSwitch(L"");
    platform::ResetWindowRegistrations();
    UiTest::TearDown();
  }

  // The dialogs are handed over before creation, so everything the window shows from then on goes
  // through this fixture's callbacks.
  void Make() {
    window = std::make_unique<CMainDlg>();
    window->SetDialogs(dialogs);
    ASSERT_NE(window->CreateMainWindow(), nullptr);
    window->UpdateWindow();
  }
  // Registers makers whose handlers record into `partLog`; the caption's close check answers
  // `captionVerdict` and records its prompt argument.
  void RecordingMakers() {
    // Records whether the caption logic was made on a worker thread or on the UI thread; the
    // creation test expects the UI thread. The close check records its prompt argument and answers
    // captionVerdict, and a verdict of 0 keeps the program running.
    main_window::RegisterCaptionMaker([this](CMainDlg* w, SOUI::SCtrlPart* part, bool onThread) {
      partLog.push_back(std::string("caption made ") + (onThread ? "on thread" : "on ui"));
      main_window::CaptionLogic logic;
      logic.handler = new MainDlgRecordingPart(w, part, &partLog, "caption");
      logic.confirmClose = [this](bool prompt) {
        partLog.push_back(std::string("confirm close ") + (prompt ? "1" : "0"));
        return captionVerdict;
      };
      return logic;
    });
    // The three skin names the window passes in are recorded in order, so the creation test can
    // check exactly what the bottom part received.
    main_window::RegisterBottomMaker([this](CMainDlg* w, SOUI::SCtrlPart* part) {
      partLog.push_back("bottom made");
      main_window::BottomLogic logic;
      logic.handler = new MainDlgRecordingPart(w, part, &partLog, "bottom");
      logic.setButtonSkins = [this](const std::wstring& a, const std::wstring& b, const std::wstring& c) {
        partLog.push_back("skins " + WideToUtf8(a) + " " + WideToUtf8(b) + " " + WideToUtf8(c));
      };
      return logic;
    });
  }

  SOUI::STabCtrl* Tab(const wchar_t* name) { return window->FindChildByName2<SOUI::STabCtrl>(name); }
  // Searches the whole window tree by name and returns null when no child has that name.
  SOUI::SWindow* Named(const wchar_t* name) { return window->FindChildByName(name); }
  // Builds a bit mask with bit i set when navigation button i is checked: only the U-disk button
  // gives 2, only the toolbox gives 4. Tests compare the mask with 1 << page, so exactly one
  // button must be checked.
  int CheckedButtons() {
    const wchar_t* names[] = {L"btn_navigation_online_renew", L"btn_navigation_udisk_renew", L"btn_navigation_toolbox"};
    int mask = 0;
    for (int i = 0; i < 3; ++i)
      if (Named(names[i])->IsChecked()) mask |= 1 << i;
    return mask;
  }
  // Puts the flows at these steps without starting the steps' work (a started step's task would
  // move its tab later, in the middle of another row): the work tabs change with their events muted.
  void SetSteps(int online, int udisk, int make) {
    // Step 0 is the idle step on both work tabs; the navigation and close tables treat every other
    // online step, and U-disk steps 1 and 3, as busy.
    for (auto [name, index] : {std::pair{L"tabctrl_page_online_renew_work", online},
                               std::pair{L"tabctrl_page_udisk_renew_work", udisk}}) {
      SOUI::STabCtrl* tab = Tab(name);
      tab->GetEventSet()->SetMutedState(true);
      tab->SetCurSel(index);
      tab->GetEventSet()->SetMutedState(false);
    }
    // Make values: 0 installing, 1 device missing, 3 error, anything else finished. The tables
    // count U-disk step 2 as busy only while it is installing (make 0).
    auto& start = window->GetUDiskPage().GetStartRenewHandler();
    switch (make) {
      case 0: start.ShowInstalling(); break;
      case 1: start.ShowDeviceMissing(); break;
      case 3: start.ShowError(L"失败"); break;
      default: start.ShowFinished(); break;
    }
  }
  // Whether a WM_QUIT is waiting in this thread's queue (taken out).
  static bool QuitPosted() {
    // Filtering the range to WM_QUIT alone removes only quit messages and leaves everything else
    // in the queue.
    MSG msg{};
    bool quit = false;
    while (platform::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) quit = true;
    return quit;
  }
  bool QuitAfter(const std::function<void()>& action) {
    // Clears stale quits first, so only a quit posted by `action` counts.
    QuitPosted();
    action();
    return QuitPosted();
  }
  // SendMessage is synchronous, so the command's effects, boxes and posted quits are all in place
  // on return. Code 0 is an ordinary command; code 1 is the accelerator form, which the commands
  // test shows does not close.
  void Command(WORD id, WORD code = 0) { window->SendMessage(WM_COMMAND, MAKEWPARAM(id, code), 0); }

  // Copied into each new window by Make; a test that replaces a callback later has to call
  // SetDialogs again.
  MainDlgDialogs dialogs;
  std::unique_ptr<CMainDlg> window;
  std::vector<UDiskTextBox> boxes;
  std::vector<bool> promptFlagDuringBox;
  std::deque<INT_PTR> answers;
  // Runs inside the text box before it answers, which lets a test look at or change state while
  // the question is open.
  std::function<void()> duringBox;
  std::vector<std::string> partLog;
  // Answered by the caption's close check; 1 lets the close go on and 0 vetoes it.
  int captionVerdict = 1;
  int welcomes = 0, successes = 0, cleanRuns = 0, downloaderInits = 0;
  bool successAdShown = true, readyBeforeInit = true, welcomeSawVisibleWindow = false;
  // The count the clean-cache callback reports as freed.
  std::uint64_t freedBytes = 0;
};

// The busy notice as the box shows it, already broken into two lines.
const std::vector<std::wstring> kOnlineBusyLines = {L"正在检测系统重装环节，请等待任务结", L"束后再重试"};
const std::vector<std::wstring> kUDiskBusyLines = {L"正在制作U盘启动盘，请等待任务结束后", L"再重试"};

// ---- Creation ------------------------------------------------------------------------------------

TEST_F(MainDlgTest, InstanceMakesOneHiddenCentredWindowThatTheDispatcherServes) {
  // Instance creates the window on its first call and returns the same pointer after that;
  // `window` takes ownership so TearDown destroys it.
  SOUI::SHostWnd* first = CMainDlg::Instance();
  window.reset(static_cast<CMainDlg*>(first));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CMainDlg::Instance(), first);
  EXPECT_EQ(CMainDlg::Current(), window.get());
  EXPECT_TRUE(first->IsWindow());
  EXPECT_FALSE(first->IsWindowVisible());
  EXPECT_EQ(MainThreadDispatcher::Instance().GetWindow(), first->m_hWnd);
  EXPECT_TRUE(window->IsInitialised());
  EXPECT_FALSE(CMainDlg::IsDownloaderReady());
  // 1020 x 670 at 100 %, centred on the work area.
  const SOUI::CRect rc = first->GetWindowRect();
  EXPECT_EQ(rc.Width(), 1020);
  EXPECT_EQ(rc.Height(), 670);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  platform::GetMonitorInfoW(platform::MonitorFromWindow(first->m_hWnd, 0), &mi);
  EXPECT_EQ(rc.left, mi.rcWork.left + (mi.rcWork.right - mi.rcWork.left - 1020) / 2);
  EXPECT_EQ(rc.top, mi.rcWork.top + (mi.rcWork.bottom - mi.rcWork.top - 670) / 2);
  // The layout: minimum size, fixed, translucent; parts 40 high; the pages in their order.
  EXPECT_EQ(first->GetMinSize(), SOUI::CSize(1020, 670));
  EXPECT_FALSE(first->IsResizable());
  EXPECT_TRUE(first->IsTranslucent());
  EXPECT_EQ(window->GetCaptionPart()->GetWindowRect().Height(), 40);
  EXPECT_EQ(window->GetBottomPart()->GetWindowRect().Height(), 40);
  EXPECT_EQ(window->GetCaptionPart()->GetSrc(), L"LAYOUTGLOBAL:part_main_caption");
  EXPECT_EQ(window->GetBottomPart()->GetSrc(), L"LAYOUTGLOBAL:part_main_bottom");
  EXPECT_EQ(Named(L"btn_navigation_online_renew")->GetWindowText(), L"一键重装系统");
  EXPECT_EQ(Named(L"btn_navigation_udisk_renew")->GetWindowText(), L"U盘启动重装");
  EXPECT_EQ(Named(L"btn_navigation_toolbox")->GetWindowText(), L"装机应用");
  // Each navigation button carries its page index, 0 to 2, as user data.
  for (int i = 0; i < 3; ++i) {
    const wchar_t* names[] = {L"btn_navigation_online_renew", L"btn_navigation_udisk_renew", L"btn_navigation_toolbox"};
    EXPECT_EQ(Named(names[i])->GetUserData(), static_cast<ULONG_PTR>(i));
  }
  // Mask 1: only the online button is checked, matching page 0.
  EXPECT_EQ(CheckedButtons(), 1);
  EXPECT_EQ(window->GetCurrentPage(), 0);
  // Each page's own layout sits on its page of the tab.
  auto* tab = Tab(L"tabctrl_main");
  EXPECT_EQ(tab->GetItemCount(), 3);
  EXPECT_NE(window->GetOnlinePage().GetPage(), nullptr);
  EXPECT_NE(window->GetUDiskPage().GetPageRoot(), nullptr);
  EXPECT_NE(window->GetToolboxPage().GetRootWindow(), nullptr);
  // The recorded platform calls: the drop target and the message filter for WM_COPYDATA.
  const auto drops = platform::DragDropRegistrations();
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].window, first->m_hWnd);
  EXPECT_EQ(platform::MessageFilterCalls(),
            (std::vector<platform::MessageFilterCall>{{WM_COPYDATA, platform::MSGFLT_ADD}}));
  window.reset();
  // Destroying the window also clears Current, so no stale pointer is left behind.
  EXPECT_EQ(CMainDlg::Current(), nullptr);
  EXPECT_TRUE(platform::DragDropRegistrations().empty());
}

// The window is centred on the work area of the machine's display (its height less the 40-pixel
// task bar); on a display smaller than the window its caption bar and the caption's buttons stay
// on the screen.
TEST_F(MainDlgTest, OnASmallDisplayTheCaptionAndItsButtonsStayOnTheScreen) {
  // The work area is the display less 40 pixels in height. For 1024 × 768, left = (1024 − 1020) /
  // 2 = 2 and top = (728 − 670) / 2 = 29. At 600 high the centred top would be (560 − 670) / 2 =
  // −55, so it is held at 0. At 800 wide the right edge meets the screen's, 800 − 1020 = −220,
  // rather than the centred −110.
  struct Case {
    int width, height;
    SOUI::CPoint at;  // where the window goes
  } cases[] = {
      {1280, 800, {130, 45}},  // centred
      {1024, 768, {2, 29}},    // centred
      {1024, 600, {2, 0}},     // too low: its top at the screen's top
      {800, 600, {-220, 0}},   // also too narrow: its right edge at the screen's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The old window goes first, so the rebuilt machine's display is the only one the next window
    // sees.
    window.reset();
    MakeMachine("[display]\nWidth=" + std::to_string(c.width) + "\nHeight=" + std::to_string(c.height) + "\n");
    Make();
    const SOUI::CRect rc = window->GetWindowRect();
    EXPECT_EQ(rc.TopLeft(), c.at) << rc.left << "," << rc.top;
    EXPECT_EQ(rc.Size(), SOUI::CSize(1020, 670));
    const SOUI::CRect screen(0, 0, c.width, c.height);
    for (const wchar_t* name : {L"part_caption_bar", L"btn_menu", L"btn_min", L"btn_close"}) {
      SOUI::SWindow* part = Named(name);
      ASSERT_NE(part, nullptr);
      SOUI::CRect on = part->GetWindowRect();
      // The part's rectangle is relative to the window; the offset moves it to screen coordinates
      // before it is clipped to the screen.
      on.OffsetRect(rc.left, rc.top);
      const SOUI::CRect shown = on & screen;
      if (std::wstring(name) == L"part_caption_bar") {
        // The bar from the screen's top down, wide enough to take the window by it.
        EXPECT_EQ(shown.top, on.top);
        EXPECT_EQ(shown.Height(), 40);
        // With the 800-wide display the window starts at −220, so 1020 − 220 = 800 pixels of bar
        // remain to drag by.
        EXPECT_GE(shown.Width(), 600) << shown.left << ".." << shown.right;
      } else {
        // Every caption button must lie wholly on the screen.
        EXPECT_EQ(shown, on) << WideToUtf8(std::wstring(name)) << " at " << on.left << "," << on.top;
      }
    }
  }
}

TEST_F(MainDlgTest, ADropTargetThatCannotBeRegisteredShowsTheBoxAndTheWindowWorksOn) {
  struct RecordingBoxes : platform::IMessageBoxService {
    std::vector<platform::MessageBoxRequest> shown;
    int Show(const platform::MessageBoxRequest& r) override {
      shown.push_back(r);
      return 1;
    }
  };
  auto boxService = std::make_shared<RecordingBoxes>();
  // The previous service is put back right after creation, before any assertion, so a failing
  // check cannot leave the recording service installed.
  const auto previous = platform::SetMessageBoxService(boxService);
  // Makes the next drag-drop registration fail with the already-registered result.
  platform::SetRegisterDragDropResult(platform::DRAGDROP_E_ALREADYREGISTERED);
  Make();
  platform::SetMessageBoxService(previous);
  const auto shown = boxService->shown;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].owner, nullptr);
  EXPECT_EQ(shown[0].text, L"Error:主窗口无法注册拖拽");
  EXPECT_EQ(shown[0].caption, L"提示");
  EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_OK));
  EXPECT_TRUE(window->IsInitialised());
  // The failed registration leaves nothing recorded, and the window stays usable.
  EXPECT_TRUE(platform::DragDropRegistrations().empty());
}

TEST_F(MainDlgTest, ThePartLogicComesFromTheRegisteredMakersInItsOrderAndGoesFirst) {
  RecordingMakers();
  Make();
  // Makers run first, caption then bottom, then the skins are set, then each part's init. Only the
  // first five entries are compared, because more may follow.
  const std::vector<std::string> made = {"caption made on ui", "bottom made",
                                         "skins skin_icon_website skin_icon_kefu skin_icon_download", "caption init",
                                         "bottom init"};
  ASSERT_GE(partLog.size(), made.size());
  EXPECT_EQ(std::vector<std::string>(partLog.begin(), partLog.begin() + made.size()), made);
  // The handlers the parts hold are the very logic objects the makers returned.
  EXPECT_EQ(window->GetCaptionPart()->GetPartHandler(), window->GetCaptionLogic());
  EXPECT_EQ(window->GetBottomPart()->GetPartHandler(), window->GetBottomLogic());
  // The parts hear the window's commands after the window.
  partLog.clear();
  // Any command id reaches both parts, caption first; the parts do not filter the ids they
  // receive.
  Command(5000);
  EXPECT_EQ(partLog, (std::vector<std::string>{"caption command 5000", "bottom command 5000"}));
  partLog.clear();
  window.reset();
  // Destruction deletes the caption's handler before the bottom's.
  EXPECT_EQ(partLog, (std::vector<std::string>{"caption deleted", "bottom deleted"}));
}

TEST_F(MainDlgTest, WithoutMakersThePartsKeepTheirLayoutsWithoutLogic) {
  Make();
  EXPECT_EQ(window->GetCaptionLogic(), nullptr);
  EXPECT_EQ(window->GetBottomLogic(), nullptr);
  // Without makers the caption's layout is still loaded; only the logic is missing.
  EXPECT_NE(window->GetCaptionPart()->FindChildByName(L"btn_close"), nullptr);
  EXPECT_EQ(window->GetBottomPart()->GetPartHandler(), nullptr);
}

// ---- Navigation -------------------------------------------------------------------------------------

TEST_F(MainDlgTest, NavigationTableGoesOrShowsTheBusyNotice) {
  Make();
  const wchar_t* buttons[] = {L"btn_navigation_online_renew", L"btn_navigation_udisk_renew", L"btn_navigation_toolbox"};
  // The toolbox's scroll view and status window are what a visit changes: the scroll view gets
  // focus and the status is hidden.
  SOUI::SWindow* scroll = window->GetToolboxPage().GetRootWindow()->FindChildByName(L"scrollview");
  SOUI::SWindow* toolboxStatus = window->GetToolboxPage().GetRootWindow()->FindChildByName(L"wnd_status");
  ASSERT_NE(scroll, nullptr);
  ASSERT_NE(toolboxStatus, nullptr);
  // Rows: 3 current × 3 target × 5 online steps × 7 U-disk states, where the 7 are U-disk 0, 1 and
  // 3 with make 0 plus U-disk 2 with make 0, 1, 3 and 4; 315 rows in all.
  int rows = 0;
  for (int current = 0; current < 3; ++current)
    for (int target = 0; target < 3; ++target)
      for (int online = 0; online <= 4; ++online)
        for (int udisk = 0; udisk <= 3; ++udisk)
          for (int make : {0, 1, 3, 4}) {
            // The make state only matters on the make step (U-disk step 2), so the other steps run
            // with make 0 alone.
            if (udisk != 2 && make != 0) continue;  // the make state counts on the make step only
            SCOPED_TRACE(testing::Message() << "current " << current << " target " << target << " online " << online
                                            << " udisk " << udisk << " make " << make);
            ++rows;
            // Each row resets the page, the steps, the checks, the focus, the toolbox status and
            // the recorded boxes, so no row inherits another's effects.
            Tab(L"tabctrl_main")->SetCurSel(current);
            SetSteps(online, udisk, make);
            for (int i = 0; i < 3; ++i) Named(buttons[i])->SetCheck(i == current);
            window->SetFocusSwnd(0);
            toolboxStatus->SetVisible(true, false);
            boxes.clear();

            Named(buttons[target])->FireCommand();

            // For example, U-disk step 2 with make 1 (device missing) is idle, while step 1, step
            // 3, and step 2 with make 0 are busy.
            const bool udiskIdle = udisk == 0 || (udisk == 2 && make != 0);
            std::vector<std::wstring> notice;
            bool go = false;
            // A press on the current page's own button never moves and never shows a notice.
            if (target != current) {
              if (target == 0) {
                go = udiskIdle;
                if (!go) notice = kUDiskBusyLines;
              }
              if (target == 1) {
                go = online == 0;
                if (!go) notice = kOnlineBusyLines;
              }
              // When both flows are busy only the online notice is shown: online 1 with U-disk 1
              // gives kOnlineBusyLines.
              if (target == 2) {
                go = online == 0 && udiskIdle;
                if (online != 0)
                  notice = kOnlineBusyLines;
                else if (!udiskIdle)
                  notice = kUDiskBusyLines;
              }
            }
            const int page = go ? target : current;
            EXPECT_EQ(window->GetCurrentPage(), page);
            EXPECT_EQ(CheckedButtons(), 1 << page);
            if (notice.empty()) {
              EXPECT_TRUE(boxes.empty());
            } else {
              ASSERT_EQ(boxes.size(), 1u);
              // Box fields: title, confirm text, an empty cancel (one button), 320 by 194, −1, and
              // the notice lines.
              EXPECT_EQ(boxes[0], (UDiskTextBox{L"提示", L"好的", L"", 320, 194, -1, notice}));
            }
            const bool toolboxVisit = go && target == 2;
            EXPECT_EQ(window->GetFocusSwnd() == scroll->GetSwnd(), toolboxVisit);
            // The status is set visible before each press, so seeing it hidden proves the toolbox
            // page started.
            EXPECT_EQ(toolboxStatus->IsVisible(false), !toolboxVisit);  // OnStart hides it first
          }
  EXPECT_EQ(rows, 3 * 3 * 5 * 7);
}

TEST_F(MainDlgTest, GoingToTheOnlinePageShowsItsMainView) {
  Make();
  auto* root = Tab(L"tabctrl_page_online_renew_root");
  // The window starts on the U-disk page with the online root tab on index 0.
  Tab(L"tabctrl_main")->SetCurSel(1);
  root->SetCurSel(0);
  Named(L"btn_navigation_online_renew")->FireCommand();
  EXPECT_EQ(window->GetCurrentPage(), 0);
  // Going back to the online page switches its root tab to index 1.
  EXPECT_EQ(root->GetCurSel(), 1);
}

// ---- Close ---------------------------------------------------------------------------------------------

TEST_F(MainDlgTest, CloseTableGoesStraightToTheCaptionCheckOrAsksFirst) {
  RecordingMakers();
  Make();
  struct Row {
    int page, online, udisk, make;
    bool asks;
  };
  std::vector<Row> rows;
  // Page 0 asks for every busy online step except step 3.
  for (int online = 0; online <= 4; ++online) rows.push_back({0, online, 0, 0, online != 0 && online != 3});
  for (int udisk = 0; udisk <= 3; ++udisk)
    for (int make : {0, 1, 3, 4})
      if (udisk == 2 || make == 0) rows.push_back({1, 0, udisk, make, !(udisk == 0 || (udisk == 2 && make != 0))});
  for (int online : {0, 1, 2, 4})
    for (int udisk : {0, 1, 3}) rows.push_back({2, online, udisk, 0, false});
  for (const Row& r : rows)
    for (const INT_PTR answer : {INT_PTR{1}, INT_PTR{2}, INT_PTR{8}}) {
      SCOPED_TRACE(testing::Message() << "page " << r.page << " online " << r.online << " udisk " << r.udisk
                                      << " make " << r.make << " answer " << answer);
      // What the steps' tasks still hand to the UI thread is served first: between setting the
      // steps and the close nothing is served (a step may move on by itself, as the restart step
      // does without an image).
      QuitPosted();
      Tab(L"tabctrl_main")->SetCurSel(r.page);
      SetSteps(r.online, r.udisk, r.make);
      boxes.clear();
      promptFlagDuringBox.clear();
      partLog.clear();
      answers = {answer};
      window->SendMessage(WM_CLOSE);
      const bool quit = QuitPosted();
      // WM_CLOSE may post a quit, but the window stays alive either way.
      EXPECT_TRUE(window->IsWindow());  // WM_CLOSE never destroys the window
      // The modal-prompt flag is cleared again once the question returns.
      EXPECT_FALSE(GlobalParamsMgr::Instance().IsModalPromptShowing());
      if (r.asks) {
        ASSERT_EQ(boxes.size(), 1u);
        UDiskTextBox expected{L"提示", L"确定", L"取消", 320, 232, 5,
                              {L"是否关闭软件，停止重装？", L"停止重装不会对当前系统产生影响"}};
        expected.contentTop = 53;
        EXPECT_EQ(boxes[0], expected);
        // While the question is open the modal-prompt flag is set.
        EXPECT_EQ(promptFlagDuringBox, std::vector<bool>{true});
        EXPECT_EQ(quit, answer == 1);
        // The caption's check runs, with prompt 0, only after a confirming answer; any other
        // answer never reaches it.
        EXPECT_EQ(partLog, answer == 1 ? std::vector<std::string>{"confirm close 0"} : std::vector<std::string>{});
      } else {
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(quit);
        EXPECT_EQ(partLog, std::vector<std::string>{"confirm close 0"});
        answers.clear();
        // Rows that never ask behave the same for every answer, so each runs once.
        if (answer != 1) break;  // the answer plays no part here
      }
    }
  // The caption's own check may still keep the program.
  Tab(L"tabctrl_main")->SetCurSel(2);
  captionVerdict = 0;
  EXPECT_FALSE(QuitAfter([&] { window->SendMessage(WM_CLOSE); }));
  EXPECT_FALSE(QuitAfter([&] { Command(main_window::kCmdClose); }));
  captionVerdict = 1;
  EXPECT_TRUE(QuitAfter([&] { Command(main_window::kCmdClose); }));
}

// While the close box asks, the running step's gate is held (the next step does not start behind
// the question); "取消", the close box or a caption veto let it go, a close that goes ahead keeps it.
TEST_F(MainDlgTest, TheCloseBoxHoldsTheRunningStepsGate) {
  RecordingMakers();
  Make();
  struct Row {
    int page, online, udisk;
    INT_PTR answer;
    int verdict;
    bool heldAfter;
  };
  // Rows: U-disk step 1 and online step 2. Answers 2 and 8, or answer 1 with a veto, release the
  // gate; answer 1 with verdict 1 keeps it held and quits.
  const Row rows[] = {{1, 0, 1, 2, 1, false}, {1, 0, 1, 8, 1, false}, {1, 0, 1, 1, 0, false}, {1, 0, 1, 1, 1, true},
                      {0, 2, 0, 2, 1, false}, {0, 2, 0, 1, 0, false}, {0, 2, 0, 1, 1, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "page " << r.page << " answer " << r.answer << " verdict " << r.verdict);
    // The gate belongs to the download handler of the page whose flow is running.
    CStepGate& gate = r.page == 0 ? window->GetOnlinePage().GetDownloadHandler().GetStepGate()
                                  : window->GetUDiskPage().GetDownloadHandler().GetStepGate();
    ASSERT_FALSE(gate.IsHeld());
    QuitPosted();
    Tab(L"tabctrl_main")->SetCurSel(r.page);
    SetSteps(r.online, r.udisk, 0);
    std::vector<bool> heldDuringBox;
    duringBox = [&] { heldDuringBox.push_back(gate.IsHeld()); };
    answers = {r.answer};
    captionVerdict = r.verdict;
    window->SendMessage(WM_CLOSE);
    duringBox = nullptr;
    EXPECT_EQ(QuitPosted(), r.heldAfter);
    EXPECT_EQ(heldDuringBox, std::vector<bool>{true});
    EXPECT_EQ(gate.IsHeld(), r.heldAfter);
    if (r.heldAfter) gate.Release();  // the program would end here
  }
  // Restores the default so later tests see a close allowed by the caption.
  captionVerdict = 1;
}

TEST_F(MainDlgTest, TheCaptionButtonsCloseMinimiseAndAreSizedAway) {
  Make();
  // Without the caption's buttons in its layout the window's own map still knows them by name.
  const auto fire = [&](const wchar_t* name) {
    SOUI::EventCmd e(window->GetRoot());
    e.nameFrom = name;
    return window->_HandleEvent(&e);
  };
  window->ShowWindow(SW_SHOW);
  EXPECT_TRUE(fire(L"btn_min"));
  EXPECT_TRUE(platform::IsIconic(window->m_hWnd));
  EXPECT_TRUE(fire(L"btn_restore"));
  EXPECT_FALSE(platform::IsIconic(window->m_hWnd));
  EXPECT_TRUE(fire(L"btn_max"));
  EXPECT_TRUE(platform::IsZoomed(window->m_hWnd));
  // Restores from maximised so the close is fired from a normal window.
  fire(L"btn_restore");
  EXPECT_TRUE(QuitAfter([&] { EXPECT_TRUE(fire(L"btn_close")); }));
  EXPECT_FALSE(fire(L"btn_other"));
}

// The caption drags the window by its title text and its empty room (with the ids the program's
// name table gives every listed name, as at run time), and its buttons keep their presses.
TEST_F(MainDlgTest, TheCaptionDragsTheWindowByItsTitleAndEmptyRoomItsButtonsKeepTheirPresses) {
  const SOUI::SNamedID ids[] = {{L"btn_menu", 65601}, {L"btn_min", 65602}, {L"part_caption", 65603},
                                {L"part_caption_bar", 65604}, {L"text_title", 65605}};
  SOUI::SApplication::getSingletonPtr()->InitXmlNamedID(ids, 5, true);
  Make();
  window->ShowWindow(SW_SHOW);
  window->UpdateWindow();
  ASSERT_NE(Named(L"text_title"), nullptr);
  // A zero id would mean the table was not applied, and the drag cases would not test what they
  // name.
  ASSERT_NE(Named(L"text_title")->GetID(), 0);
  struct Case {
    const char* what;
    SOUI::CPoint at;  // in the window
    bool moves;
  } cases[] = {
      {"the title text", Named(L"text_title")->GetWindowRect().CenterPoint(), true},
      {"the caption's empty room", SOUI::CPoint(Named(L"part_caption_bar")->GetWindowRect().left + 4, 20), true},
      {"the menu button", Named(L"btn_menu")->GetWindowRect().CenterPoint(), false},
      {"the minimise button", Named(L"btn_min")->GetWindowRect().CenterPoint(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SOUI::CRect before = window->GetWindowRect();
    // `at` is in window coordinates; `from` is that point on the screen, and `to` lies 30 right
    // and 20 down of it.
    const POINT from{before.left + c.at.x, before.top + c.at.y}, to{from.x + 30, from.y + 20};
    platform::InjectMouseInput(WM_MOUSEMOVE, from);
    platform::InjectMouseInput(WM_LBUTTONDOWN, from);
    platform::InjectMouseInput(WM_MOUSEMOVE, to);
    platform::InjectMouseInput(WM_LBUTTONUP, to);
    // Several pumps let the injected input and any move it causes be processed before the window's
    // position is read.
    for (int i = 0; i < 5; ++i) sandpiper::test::PumpMessages();
    const SOUI::CPoint now = window->GetWindowRect().TopLeft();
    const SOUI::CPoint moved(now.x - before.left, now.y - before.top);
    EXPECT_EQ(moved, c.moves ? SOUI::CPoint(30, 20) : SOUI::CPoint(0, 0)) << moved.x << "," << moved.y;
    // The drag ends 30 right and 20 down of the press, and the window must not be minimised
    // afterwards, even when the press landed on the minimise button.
    EXPECT_FALSE(platform::IsIconic(window->m_hWnd));
  }
  SOUI::SApplication::getSingletonPtr()->InitXmlNamedID(nullptr, 0, false);
}

TEST_F(MainDlgTest, MaximiseAndRestoreSwapTheirButtonsOnceInitialised) {
  Make();
  // The caption's layout brings the two buttons; here they are added to the part as it would.
  SOUI::SWindow* bar = window->GetCaptionPart();
  // Adds btn_max shown and btn_restore hidden, as the caption's layout would.
  bar->CreateChildrenFromXmlText(
      L"<include><button name=\"btn_max\" size=\"30,30\"/><button name=\"btn_restore\" size=\"30,30\" "
      L"visible=\"0\"/></include>");
  SOUI::SWindow* max = Named(L"btn_max");
  SOUI::SWindow* restore = Named(L"btn_restore");
  ASSERT_NE(max, nullptr);
  ASSERT_NE(restore, nullptr);
  struct Row {
    WPARAM type;
    bool maxShown, restoreShown;
  };
  // Maximised shows restore; minimised leaves the buttons as they were; restored shows max.
  const Row rows[] = {{SIZE_MAXIMIZED, false, true}, {SIZE_MINIMIZED, false, true}, {SIZE_RESTORED, true, false},
                      {SIZE_MAXIMIZED, false, true}, {SIZE_RESTORED, true, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    window->SendMessage(WM_SIZE, r.type, MAKELPARAM(1020, 670));
    EXPECT_EQ(max->IsVisible(false), r.maxShown);
    EXPECT_EQ(restore->IsVisible(false), r.restoreShown);
  }
}

// ---- Commands --------------------------------------------------------------------------------------------

TEST_F(MainDlgTest, CommandsHideShowAndIgnoreOtherNotificationCodes) {
  Make();
  // An accelerator's 43 does not close.
  EXPECT_FALSE(QuitAfter([&] { Command(main_window::kCmdClose, 1); }));
  window->ShowWindow(SW_SHOW);
  Command(main_window::kCmdHide);
  EXPECT_FALSE(window->IsWindowVisible());
  // 42 on a hidden window shows it, on a visible one hides it, on a minimised one restores it.
  Command(main_window::kCmdShowOrHide);
  EXPECT_TRUE(window->IsWindowVisible());
  EXPECT_EQ(platform::GetForegroundWindow(), window->m_hWnd);
  Command(main_window::kCmdShowOrHide);
  EXPECT_FALSE(window->IsWindowVisible());
  window->ShowWindow(SW_SHOW);
  window->ShowWindow(SW_MINIMIZE);
  Command(main_window::kCmdShowOrHide);
  EXPECT_TRUE(window->IsWindowVisible());
  EXPECT_FALSE(platform::IsIconic(window->m_hWnd));
  EXPECT_EQ(platform::GetForegroundWindow(), window->m_hWnd);
}

TEST_F(MainDlgTest, CleanCacheTable) {
  Make();
  // The question box has two buttons and is 300 by 224.
  const UDiskTextBox ask{L"提示", L"清理", L"取消", 300, 224, -1,
                         {L"      清理缓存将删除历史下载的所有文", L"件，确定继续执行该操作吗?"}};
  const auto result = [](std::wstring line) { return UDiskTextBox{L"提示", L"确定", L"", 300, 204, -1, {line}}; };
  struct Row {
    int page, online, udisk;
    INT_PTR answer;
    std::uint64_t freed;
    std::vector<UDiskTextBox> shown;
    int runs;
  };
  // Answers 2 and 8 show only the question and clean nothing, whatever the freed count. Answer 1
  // cleans only on pages 0 and 1 with both flows idle; a busy online step 2, a busy U-disk step 1,
  // or page 2 gives the failure line without cleaning.
  const std::vector<Row> rows = {
      {0, 0, 0, 2, 0, {ask}, 0},
      {0, 0, 0, 8, 5, {ask}, 0},
      {0, 0, 0, 1, 0, {ask, result(L"暂无可清理的缓存！")}, 1},
      {0, 0, 0, 1, 3u << 20, {ask, result(L"清理完成，已经释放3.00MB空间！")}, 1},
      {1, 0, 0, 1, 1536, {ask, result(L"清理完成，已经释放1.50KB空间！")}, 1},
      {0, 2, 0, 1, 5, {ask, result(L"清理失败，请任务结束后重试！")}, 0},
      {1, 0, 1, 1, 5, {ask, result(L"清理失败，请任务结束后重试！")}, 0},
      {2, 0, 0, 1, 5, {ask, result(L"清理失败，请任务结束后重试！")}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "page " << r.page << " online " << r.online << " udisk " << r.udisk);
    Tab(L"tabctrl_main")->SetCurSel(r.page);
    SetSteps(r.online, r.udisk, 0);
    boxes.clear();
    answers = {r.answer};
    freedBytes = r.freed;
    // Comparing against a count taken before the command isolates this row from the earlier ones.
    const int runsBefore = cleanRuns;
    Command(main_window::kCmdCleanCache);
    EXPECT_EQ(boxes, r.shown);
    EXPECT_EQ(cleanRuns - runsBefore, r.runs);
  }
}

TEST_F(MainDlgTest, CleanCacheIsJudgedWhenItCleansNotWhenItAsked) {
  Make();
  SetSteps(0, 0, 0);
  // While the question is open the online page moves on to its download step.
  duringBox = [&] {
    duringBox = nullptr;
    // The tab is moved without muting, so the online flow turns busy while the question is still
    // open.
    Tab(L"tabctrl_page_online_renew_work")->SetCurSel(2);
  };
  Command(main_window::kCmdCleanCache);
  // The busy state is checked again after the answer, so nothing is cleaned even though the flow
  // was idle when the question was asked.
  EXPECT_EQ(cleanRuns, 0);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].lines, std::vector<std::wstring>{L"清理失败，请任务结束后重试！"});
}

TEST_F(MainDlgTest, TogglingThePeImageFlagTwiceReturnsItAndShowsTheBoxEachTime) {
  Make();
  // The starting value comes from whatever the registry holds; the test only checks that two
  // toggles return to it.
  const bool first = CBLLRegedit::IsEnablePePlus();
  Command(main_window::kCmdTogglePePlus);
  EXPECT_EQ(CBLLRegedit::IsEnablePePlus(), !first);
  Command(main_window::kCmdTogglePePlus);
  EXPECT_EQ(CBLLRegedit::IsEnablePePlus(), first);
  const UDiskTextBox done{L"提示", L"确定", L"", 280, 184, -1, {L"修复完成，请重新运行重装流程"}};
  EXPECT_EQ(boxes, (std::vector<UDiskTextBox>{done, done}));
  // Both states are logged, in toggle order: first the negation of the starting value, then the
  // starting value again.
  EXPECT_TRUE(log->Contains(first ? "注册表开启PE Plus状态: false" : "注册表开启PE Plus状态: true"));
  EXPECT_TRUE(log->Contains(first ? "注册表开启PE Plus状态: true" : "注册表开启PE Plus状态: false"));
}

TEST_F(MainDlgTest, ThePeImageFlagIsWrittenZeroWhenMissingAndKeptWhenSet) {
  // The test starts with no value stored at all.
  ASSERT_FALSE(CBLLRegedit::HasEnablePePlus());
  Make();
  // Creating the window writes the missing flag as false.
  EXPECT_TRUE(CBLLRegedit::HasEnablePePlus());
  EXPECT_FALSE(CBLLRegedit::IsEnablePePlus());
  window.reset();
  CBLLRegedit::SetEnablePePlus(true);
  // A stored true survives creating the window again.
  Make();
  EXPECT_TRUE(CBLLRegedit::IsEnablePePlus());
}

// ---- Start-up finished and timer 60 -------------------------------------------------------------------------

TEST_F(MainDlgTest, StartupFinishedShowsTheWindowAndTimer60RunsOnceWithTheWelcome) {
  Make();
  // The start-up message shows the window but leaves the downloader unready until the start-up
  // timer has run.
  window->SendMessage(main_window::kStartupFinished);
  EXPECT_TRUE(window->IsWindowVisible());
  EXPECT_FALSE(CMainDlg::IsDownloaderReady());
  EXPECT_TRUE(uitest::PumpUntil([&] { return welcomes > 0; }));
  EXPECT_EQ(downloaderInits, 1);
  EXPECT_FALSE(readyBeforeInit);
  EXPECT_TRUE(CMainDlg::IsDownloaderReady());
  EXPECT_TRUE(welcomeSawVisibleWindow);
  // Extra pumps make sure the timer does not fire a second time.
  for (int i = 0; i < 50; ++i) sandpiper::test::PumpMessages();
  EXPECT_EQ(welcomes, 1);
  // Without the /success launch switch the success dialog is never shown.
  EXPECT_EQ(successes, 0);
  // Another timer goes on to the pages and parts.
  LRESULT r = 0;
  // A timer id other than the start-up one must not show the welcome again.
  EXPECT_FALSE(window->ProcessWindowMessage(window->m_hWnd, WM_TIMER, 12345, 0, r, 0) && welcomes > 1);
  EXPECT_EQ(welcomes, 1);
}

TEST_F(MainDlgTest, AtTheFirstStartAfterAReinstallTheSuccessDialogEndsTheProgramWithoutAnAdvert) {
  // The switch is set before each Make, so every window created in the loop sees the first start
  // after a reinstall.
  GlobalParamsMgr::Instance().SetLaunchSwitch(L"/success");
  for (const bool adShown : {true, false}) {
    SCOPED_TRACE(adShown);
    Make();
    successAdShown = adShown;
    successes = 0;
    // The timer's message straight to the window, so that no loop takes the WM_QUIT first.
    const bool quit = QuitAfter([&] { window->SendMessage(WM_TIMER, main_window::kStartupTimer); });
    // On this path the success dialog replaces the welcome.
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(welcomes, 0);
    // The program quits only when the success dialog reports that no advert was shown.
    EXPECT_EQ(quit, !adShown);
    window.reset();
  }
}

TEST_F(MainDlgTest, TheToolboxSettingChoosesTheFirstPageAndTheToolboxButton) {
  struct Row {
    const wchar_t* launch;
    const char* setting;  // null: none
    int page;
    bool buttonShown;
  };
  // With /success, "1" and "1abc" open the toolbox page; "0" keeps page 0 and hides the toolbox
  // button; "2", an empty value or no setting keep page 0 with the button shown. Without the
  // switch the first page is always 0, but "0" still hides the button.
  const Row rows[] = {
      {L"/success", "1", 2, true}, {L"/success", "1abc", 2, true}, {L"/success", "0", 0, false},
      {L"/success", "2", 0, true}, {L"/success", "", 0, true},     {L"/success", nullptr, 0, true},
      {L"", "1", 0, true},         {L"", "0", 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << WideToUtf8(std::wstring(r.launch)) << " " << (r.setting ? r.setting : "(none)"));
    GlobalParamsMgr::Instance().SetLaunchSwitch(r.launch);
    // The setting sits at server.settings.Toolbox in vip.json, or the file holds an empty object
    // when there is no setting.
    machine->WriteFile("vip.json", r.setting ? std::string(R"({"server":{"settings":{"Toolbox":")") + r.setting +
                                                   R"("}}})"
                                             : std::string("{}"));
    Make();
    EXPECT_EQ(window->GetCurrentPage(), r.page);
    EXPECT_EQ(CheckedButtons(), 1 << r.page);
    window->SendMessage(main_window::kStartupFinished);
    // Visibility is read after the start-up message, once the window is fully started.
    EXPECT_EQ(Named(L"btn_navigation_toolbox")->IsVisible(false), r.buttonShown);
    window.reset();
  }
}

// ---- 32773 and 32774 ---------------------------------------------------------------------------------------

TEST_F(MainDlgTest, WorkersTasksRunInsideAModalDialogAndTheWorkerReturnsAfterThem) {
  Make();
  window->ShowWindow(SW_SHOW);
  std::atomic<int> stage{0};
  std::string textSeen;
  bool closureRan = false;
  std::thread worker;
  // The real question box runs its own loop; the worker's two sends are served inside it.
  dialogs.textBox = [&](const UDiskTextBox& box, HWND parent) -> INT_PTR {
    uitest::Driven<CustomTextDlg> dlg(box.title, box.confirm, box.cancel, box.width, box.height);
    for (const auto& line : box.lines) dlg.AddLine(line);
    dlg.WhenShown([&](uitest::Driven<CustomTextDlg>& d) {
      // The handle is captured by value; the worker runs while the modal loop spins.
      worker = std::thread([&, hwnd = window->m_hWnd] {
        int local = 7;
        RunTextTaskOnUiThread(hwnd, "welcome_text", [&](const std::string& t) { textSeen = t; });
        stage = 1;
        // The closure writes to the worker's local variable, so seeing 8 afterwards shows the call
        // returned only after the closure had run on the UI thread.
        RunOnUiThread(hwnd, [&] {
          closureRan = true;
          local = 8;  // the worker's stack is still there
        });
        stage = local == 8 ? 2 : -1;
      });
      // Waits until the worker reaches 2 on success or −1 on failure, pumping as it goes, and only
      // then closes the dialog.
      EXPECT_TRUE(uitest::PumpUntil([&] { return stage.load() != 0 && stage.load() != 1; }));
      d.window->EndDialog(1);
    });
    return static_cast<INT_PTR>(dlg.DoModal(parent));
  };
  // Hands the replaced callback to the window; the one given in Make is otherwise still in use.
  window->SetDialogs(dialogs);
  // The toggle command shows a text box, which is what opens the dialog and starts the worker.
  Command(main_window::kCmdTogglePePlus);
  // The worker has already finished its sends by the time the dialog closes, so the join returns
  // at once.
  worker.join();
  EXPECT_EQ(stage.load(), 2);
  EXPECT_EQ(textSeen, "welcome_text");
  EXPECT_TRUE(closureRan);
}

// Another process's 32773 and 32774 carry addresses that mean nothing here: the window neither
// calls nor frees them (under the sanitizers either would end the test), answers 0 and logs it.
TEST_F(MainDlgTest, PrivateTaskMessagesFromAnotherProcessAreDropped) {
  Make();
  window->ShowWindow(SW_SHOW);  // listed for other processes
  // The window handle is printed in hex so the other process can address it.
  char handle[32];
  std::snprintf(handle, sizeof handle, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window->m_hWnd)));
  for (const UINT message : {WM_RUN_ON_UI_THREAD, WM_RUN_TEXT_TASK}) {
    SCOPED_TRACE(message);
    std::atomic<bool> done{false};
    std::string output;
    // The tool's send blocks until the window answers, so it runs on a thread while the UI thread
    // pumps.
    std::thread sender([&] {
      output = sandpiper::test::RunTool({SANDPIPER_MAIN_WINDOW_SENDER, handle, std::to_string(message)});
      done = true;
    });
    // Pumps for up to 2000000 so the window can serve the other process's message.
    EXPECT_TRUE(uitest::PumpUntil([&] { return done.load(); }, 2000000));
    sender.join();
    // The tool's printed output must match this line exactly.
    EXPECT_EQ(output, "1 0\n");
  }
  // The window logs each message it drops.
  EXPECT_TRUE(log->Contains("丢弃来自进程"));
  // From this process a record runs and the window frees it.
  int ran = 0;
  LRESULT r = -1;
  // The record is allocated here and passed by address in WPARAM; the window runs it and frees it,
  // and sets the result to 0.
  EXPECT_TRUE(window->ProcessWindowMessage(window->m_hWnd, WM_RUN_ON_UI_THREAD,
                                           reinterpret_cast<WPARAM>(new UiTask([&] { ++ran; })), 0, r, 0));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(r, 0);
}

// ---- Adapter event --------------------------------------------------------------------------------------------

TEST(MainDlgNetworkParams, AnAdapterWithoutHardwareIdsHasNoIdAndNumberingGoesOn) {
  // Adapters are numbered from 1 in input order, and only the first hardware id becomes the _Id
  // value. The second adapter has no ids, so it gets no network_2_Id key, yet the third still
  // becomes network_3.
  std::vector<DeviceInfoEntry> adapters(3);
  adapters[0].description = L"Intel(R) Ethernet";
  adapters[0].hardwareIds = {L"PCI\\VEN_8086&DEV_15BE", L"PCI\\VEN_8086"};
  adapters[1].description = L"无线网卡";
  adapters[2].description = L"USB LAN";
  adapters[2].hardwareIds = {L"USB\\VID_0BDA&PID_8153"};
  EXPECT_EQ(main_window::NetworkDeviceParams(adapters),
            (std::map<std::wstring, std::wstring>{{L"network_1", L"Intel(R) Ethernet"},
                                                  {L"network_1_Id", L"PCI\\VEN_8086&DEV_15BE"},
                                                  {L"network_2", L"无线网卡"},
                                                  {L"network_3", L"USB LAN"},
                                                  {L"network_3_Id", L"USB\\VID_0BDA&PID_8153"},
                                                  {L"event_type", L"device"}}));
  // event_type is always present, even when the adapter list is empty.
  EXPECT_EQ(main_window::NetworkDeviceParams({}), (std::map<std::wstring, std::wstring>{{L"event_type", L"device"}}));
}

using MainDlgAdapterTest = MainDlgTest;

TEST_F(MainDlgAdapterTest, StartupFinishedReportsTheAdaptersWithTheCommonModuleParameter) {
  // Builds a machine tree whose adapters the enumeration reads.
  MakeMachine(sandpiper::test::HostFixture::HostIni());
  sandpiper::test::HostFixture host(*machine);
  host.BuildPebblePc();
  // The PCI adapter gets its driver bound (a present, started device).
  const std::string eth = "sys/devices/pci0000:00/0000:00:1f.6";
  // The driver and subsystem links plus the uevent line give the PCI adapter a bound driver.
  std::filesystem::create_directories(host.Tree() / "sys/bus/pci/drivers/e1000e");
  host.Link("../../../bus/pci/drivers/e1000e", eth + "/driver");
  host.Link("../../../bus/pci", eth + "/subsystem");
  host.Write(eth + "/uevent", "DRIVER=e1000e\n");
  std::vector<DeviceInfoEntry> adapters;
  // The test enumerates the adapters itself to learn the expected descriptions; 0 is the success
  // result.
  ASSERT_EQ(EnumNetAdapters(adapters), 0u);
  ASSERT_FALSE(adapters.empty());
  Make();
  window->SendMessage(main_window::kStartupFinished);
  const auto events = uitest::LinesStartingWith(ModuleCalls(), "log.2");
  // Exactly one event goes out at start-up.
  ASSERT_EQ(events.size(), 1u) << ModuleCalls();
  EXPECT_NE(events[0].find("\"window\":\"MainWnd\""), std::string::npos) << events[0];
  EXPECT_NE(events[0].find("\"type\":\"user_device\""), std::string::npos) << events[0];
  EXPECT_NE(events[0].find("\"event_type\":\"device\""), std::string::npos) << events[0];
  EXPECT_NE(events[0].find("\"function_module\":\"system_recovery\""), std::string::npos) << events[0];
  // Checks each adapter's numbered description key and that an _Id key is present.
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    EXPECT_NE(events[0].find("\"network_" + n + "\":\"" + WideToUtf8(adapters[i].description) + "\""),
              std::string::npos)
        << events[0];
    EXPECT_NE(events[0].find("\"network_" + n + "_Id\":"), std::string::npos) << events[0];
  }
}

TEST_F(MainDlgAdapterTest, AFailingEnumerationSendsNoEvent) {
  // The host root points nowhere, so the enumeration fails and start-up sends no adapter event.
  MakeMachine("[host]\nroot=nowhere\n");
  Make();
  window->SendMessage(main_window::kStartupFinished);
  EXPECT_TRUE(uitest::LinesStartingWith(ModuleCalls(), "log.2").empty()) << ModuleCalls();
}

// ---- The window on each page ---------------------------------------------------------------------

TEST_F(MainDlgTest, GoldenPicturesOfTheWindowOnEachPage) {
  RecordingMakers();
  Make();
  window->SendMessage(main_window::kStartupFinished);
  // Timer 60 runs (the welcome is scripted) and the pages' first tasks settle.
  ASSERT_TRUE(uitest::PumpUntil([&] { return welcomes > 0; }));
  // Many pumps let the pages' first tasks finish before the pictures are taken.
  for (int i = 0; i < 200; ++i) sandpiper::test::PumpMessages();
  const char* names[] = {"main_window_online", "main_window_udisk", "main_window_toolbox"};
  const wchar_t* buttons[] = {L"btn_navigation_online_renew", L"btn_navigation_udisk_renew", L"btn_navigation_toolbox"};
  for (int page : {0, 1, 2}) {
    SCOPED_TRACE(page);
    // Page 0 is already showing after start-up, so only the other two pages need a press.
    if (page != 0) Named(buttons[page])->FireCommand();
    ASSERT_EQ(window->GetCurrentPage(), page);
    // The toolbox's request fails (the maker's development address never resolves): its
    // failure state shows.
    if (page == 2) {
      // Waits up to 4000000 for the toolbox's status window, which the failed request shows.
      ASSERT_TRUE(uitest::PumpUntil(
          [&] { return window->GetToolboxPage().GetRootWindow()->FindChildByName(L"wnd_status")->IsVisible(false); },
          4000000));
    }
    for (int i = 0; i < 200; ++i) sandpiper::test::PumpMessages();
    // Invalidating the root and updating repaints the whole window before its surface is compared.
    window->GetRoot()->Invalidate();
    window->UpdateWindow();
    EXPECT_TRUE(sandpiper::test::MatchesGolden(window->GetSurface(), names[page]));
  }
}

// The toolbox page as the maker's server (the maker-api stand-in over TLS) answers its tool list.
class MainDlgServedTest : public MainDlgTest {
 protected:
  // Certificates are made under the machine's root; the sign sources return fixed values; the TLS
  // server is started before the ini is written, because the ini needs the server's BaseUrl.
  void SetUp() override {
    MainDlgTest::SetUp();
    certs = makerapi::MakeCaAndServerCertificate(machine->Root() / "tls");
    SetSignFactSources([] { return std::wstring(L"663350001"); }, [] { return std::wstring(L"0a1b2c3d-4e5f6a7b"); });
    server.StartTls({certs.serverCertificate, certs.serverKey});
    machine->WriteIni(std::string(kMachineIni) + "[maker]\nJsonSignKey=MainDlgJsonKey0123456789abcde\n" +
                      "QuerySignKey=MainDlgQueryKey0123456789abcdefg\nAppServerUrl=" + server.BaseUrl() +
                      "/\n[net]\nCaBundle=" + certs.caCertificate.string() + "\n[environment]\nSystemDrive=C:\n");
    // The endpoint is given the keys read back from the settings just written, so it accepts
    // requests signed with them.
    endpoint.Install(server, makerapi::SSigningKeys{maker_settings::JsonSignKey(), maker_settings::QuerySignKey()});
  }
  void TearDown() override {
    // The window goes before the server stops, so no request is still running against a stopped
    // server; the sign sources are cleared afterwards.
    window.reset();
    server.Stop();
    SetSignFactSources({}, {});
    MainDlgTest::TearDown();
  }

  makerapi::SCertificateFiles certs;
  makerapi::CMakerApiServer server;
  // Serves the tool list loaded from the fixture file.
  makerapi::CToolListEndpoint endpoint{makerapi::LoadToolListFixture()};
};

TEST_F(MainDlgServedTest, GoldenPictureOfTheToolboxPageWithTheServersList) {
  Make();
  Named(L"btn_navigation_toolbox")->FireCommand();
  ASSERT_EQ(window->GetCurrentPage(), 2);
  SOUI::SWindow* page = window->GetToolboxPage().GetRootWindow();
  // Waits up to 4000000 for the page to finish loading the list.
  ASSERT_TRUE(uitest::PumpUntil([&] { return window->GetToolboxPage().IsLoaded(); }, 4000000));
  // Exactly one request reached the server.
  EXPECT_EQ(endpoint.AcceptedRequests().size(), 1u);
  // On a successful load the failure status stays hidden.
  EXPECT_FALSE(page->FindChildByName(L"wnd_status")->IsVisible(false));
  for (int i = 0; i < 200; ++i) sandpiper::test::PumpMessages();
  window->GetRoot()->Invalidate();
  window->UpdateWindow();
  EXPECT_TRUE(sandpiper::test::MatchesGolden(window->GetSurface(), "main_window_toolbox_served"));
}

}  // namespace
