// The USB-disk page's download page (timer 59, entry, the cancel with its confirmation, clean and
// result box) and make page (panels, timer 61, help by state, the chosen disk's presence, the
// finished make with its usage event) on the test main window, clicks as command events from the
// page's own controls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UI/UDiskRenewDownloadHandler.h"
#include "UI/UDiskRenewStartRenewHandler.h"
#include "Utility/DigestText.h"
#include "Utility/TextConvert.h"
#include "platform/core/Machine.h"
#include "platform/window/Window.h"
#include "tests/UI/UDiskRenewPageFixture.h"
#include "toolkit/controls/SProgress.h"
#include "uikit/STextLoadAnimateControl.h"

namespace {

// A gate a worker waits at (bounded) until the test opens it.
class UsbPagesGate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    signal_.notify_all();
  }
  // Waits at most 60 s; true when opened.
  bool Pass() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    signal_.notify_all();
    return signal_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
  }
  bool Arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool open_ = false;
  bool arrived_ = false;
};

class UDiskPagesTest : public uitest::UDiskRenewPageTest {
 protected:
  void SetUp() override {
    UDiskRenewPageTest::SetUp();
    app->RegisterWindowClass<SOUI::STextLoadAnimateControl>();
  }
  UDiskRenewDownloadHandler& Download() { return page->GetDownloadHandler(); }
  UDiskRenewStartRenewHandler& MakeStep() { return page->GetStartRenewHandler(); }
  SOUI::SWindow* InDownload(const wchar_t* name) { return Named(L"page_udisk_renew_download")->FindChildByName(name); }
  SOUI::SWindow* InMake(const wchar_t* name) { return Named(L"page_udisk_renew_start_renew")->FindChildByName(name); }
  bool Shown(SOUI::SWindow* w) { return w && w->IsVisible(false); }
  int Bar(const wchar_t* name) { return static_cast<SOUI::SProgress*>(InDownload(name))->GetValue(); }
  std::wstring Text(SOUI::SWindow* w) { return w ? std::wstring(w->GetWindowText()) : L"(none)"; }
  // Whether the main window has the timer (killing it answers); set again when it had.
  bool HasTimer(UINT_PTR id, UINT ms) {
    const bool had = platform::KillTimer(window->m_hWnd, id) != FALSE;
    if (had) platform::SetTimer(window->m_hWnd, id, ms, nullptr);
    return had;
  }
  // A WM_TIMER through the page controller's map.
  BOOL Tick(UINT_PTR id) {
    LRESULT result = -1;
    return page->ProcessWindowMessage(window->m_hWnd, WM_TIMER, id, 0, result, 0);
  }
  void ChooseImage(const SelectedSystemImageInfo& image) {
    chooserResult = 1;
    chooserImage = image;
    Select().SetDialogs(dialogs);
    Select().OnBtnSelectSystem();
  }
  // The select page's disk becomes `device` through its make button, with a format that fails
  // (the page stays on the select step).
  void ChooseDevice(const DriveDeviceInfo& device, const SelectedSystemImageInfo& image = uitest::TestImage()) {
    SetDevices({device});
    Select().RefreshDevices();
    Settle();
    ChooseImage(image);
    const UDiskFormatResult before = formatAnswer;
    formatAnswer = UDiskFormatResult{2, 0, 255, 255};
    boxAnswers = {1, 1};
    ASSERT_EQ(Command(L"btn_make_boot_udisk", Select().GetPage()), 1);
    ASSERT_EQ(Select().GetSelectedDevice().Id, device.Id);
    ASSERT_EQ(WorkTab(), 0);
    formatAnswer = before;
    boxes.clear();
    formats.clear();
  }
  // The download task's inputs: the select page's letters ('E' data, no PE), `image`, and a
  // data letter that waits at `gate` when one is given.
  void HoldDownloadAt(UsbPagesGate* gate, const SelectedSystemImageInfo& image = uitest::TestImage()) {
    UDiskDownloadInputs inputs;
    inputs.dataDriveLetter = [gate] {
      if (gate) gate->Pass();
      return std::uint8_t{'E'};
    };
    inputs.peDriveLetter = [] { return std::uint8_t{255}; };
    inputs.selectedImage = [image] { return image; };
    Download().SetInputs(inputs);
  }
  // The maker's API and the reachability probe answer at once (refused): a run that gets that far
  // ends on the error page quickly.
  void RefuseMakerApi() {
    platform::Machine::Set(L"maker", L"AppServerUrl", L"https://127.0.0.1:1/");
    platform::Machine::Set(L"net", L"ReachabilityUrl", L"http://127.0.0.1:1/");
  }
  // Serves the window until `done` holds, at most 60 s of wall time.
  bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      sandpiper::test::PumpMessages();
      std::this_thread::yield();
    }
    return done();
  }
  std::shared_ptr<task_scheduler::Context> DownloadRun() {
    return Download().GetScheduler()->GetContext(UDiskRenewDownloadHandler::kTaskId);
  }
  // Opens `gate` once the download's cancel has been made (its log line), from a thread of its
  // own: the cancel waits for the held worker before it cleans.
  std::thread OpenAtTheCancel(UsbPagesGate& gate) {
    const auto cancels = [this] {
      const std::string text = log->Text();
      std::size_t n = 0;
      for (std::size_t at = text.find("U盘重装: 取消下载"); at != std::string::npos; at = text.find("U盘重装: 取消下载", at + 1))
        ++n;
      return n;
    };
    return std::thread([cancels, before = cancels(), &gate] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (cancels() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      gate.Open();
    });
  }
  bool DownloadWorkersGone() { return Download().GetScheduler()->GetWorkerCount() == 0; }
  bool MakeWorkersGone() { return MakeStep().GetScheduler().GetWorkerCount() == 0; }
  std::string ShellOpened() {
    const auto file = machine->Root() / "shell-open.log";
    return std::filesystem::exists(file) ? sandpiper::test::ReadFileBytes(file) : std::string();
  }
  static std::vector<std::wstring> MakePanels() {
    return {L"wnd_udisk_install", L"wnd_udisk_missing_error", L"wnd_udisk_error", L"wnd_udisk_finish"};
  }
  std::vector<std::wstring> ShownMakePanels() {
    std::vector<std::wstring> shown;
    for (const auto& name : MakePanels())
      if (Shown(InMake(name.c_str()))) shown.push_back(name);
    return shown;
  }
};

constexpr const wchar_t* kUsbIcons[] = {L"textanimate_download_system", L"textanimate_download_file",
                                        L"icon_success_download_system", L"icon_success_download_file"};
constexpr const wchar_t* kUsbFigures[] = {L"text_download_system_percent", L"text_download_file_percent",
                                          L"text_download_system_count", L"text_download_file_count"};

// ---- The download page ------------------------------------------------------------------------

TEST_F(UDiskPagesTest, Timer59Table) {
  Make();
  struct Row {
    int resources, image, images, files;
    int shownImage;  // the image row's bar and percent
    bool before[4];  // icons as the last tick left them (animations system/file, icons system/file)
    bool after[4];
    bool timerEnds;
  };
  const Row rows[] = {
      // Resources still running: the file animation, the image row untouched even when it moved.
      {40, 0, 0, 3, 0, {false, false, false, false}, {false, true, false, false}, false},
      {99, 70, 0, 5, 70, {true, false, false, true}, {true, true, false, false}, false},
      {99, 100, 1, 5, 100, {false, false, true, false}, {false, true, true, false}, false},
      // Resources done, image running: its animation.
      {100, 30, 0, 9, 30, {false, true, true, false}, {true, false, false, true}, false},
      // The image at 100 but not yet counted done (the moment between the hand-off's two
      // stores, or the P2SP library's own 100): 99 and still running, the timer goes on.
      {100, 100, 0, 9, 99, {true, false, false, true}, {true, false, false, true}, false},
      // Both done: one last update, then the timer ends.
      {100, 100, 1, 9, 100, {false, true, false, false}, {false, false, true, true}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.resources) + "/" + std::to_string(r.image));
    for (int i = 0; i < 4; ++i) InDownload(kUsbIcons[i])->SetAttribute(L"visible", r.before[i] ? L"1" : L"0");
    platform::SetTimer(window->m_hWnd, UDiskRenewDownloadHandler::kTimerId, 50, nullptr);
    Download().GetProgress().resourcePercent = r.resources;
    Download().GetProgress().imagePercent = r.image;
    Download().GetProgress().imagesDone = r.images;
    Download().GetProgress().resourceFilesDone = r.files;
    EXPECT_TRUE(Tick(UDiskRenewDownloadHandler::kTimerId));  // the download page keeps its timer
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Shown(InDownload(kUsbIcons[i])), r.after[i]) << i;
    EXPECT_EQ(Bar(L"pg_download_system"), r.shownImage);
    EXPECT_EQ(Bar(L"pg_download_file"), r.resources);
    EXPECT_EQ(Text(InDownload(L"text_download_system_percent")), std::to_wstring(r.shownImage));
    EXPECT_EQ(Text(InDownload(L"text_download_file_percent")), std::to_wstring(r.resources));
    EXPECT_EQ(Text(InDownload(L"text_download_system_count")), std::to_wstring(r.images));
    EXPECT_EQ(Text(InDownload(L"text_download_file_count")), std::to_wstring(r.files));
    EXPECT_EQ(HasTimer(UDiskRenewDownloadHandler::kTimerId, 50), !r.timerEnds);
  }
  // Other timers are not the download page's.
  EXPECT_FALSE(Tick(1234));
}

TEST_F(UDiskPagesTest, TheDownloadPageLooksRightMidway) {
  Make();
  RefuseMakerApi();
  UsbPagesGate gate;
  HoldDownloadAt(&gate);
  Tab(udisk_renew::kWorkTab)->SetCurSel(udisk_renew::kDownloadPage);
  ASSERT_TRUE(WaitUntil([&] { return gate.Arrived(); }));
  // Resources complete, the image at 30 %.
  Download().GetProgress().resourcePercent = 100;
  Download().GetProgress().resourceFilesDone = 9;
  Download().GetProgress().imagePercent = 30;
  EXPECT_TRUE(Tick(UDiskRenewDownloadHandler::kTimerId));
  InDownload(L"textanimate_download_system")->SetWindowText(std::wstring(1, wchar_t{0xE052}));  // one frame
  window->UpdateWindow();
  EXPECT_TRUE(sandpiper::test::MatchesGolden(window->GetSurface(), "udisk_download_midway"));
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return DownloadWorkersGone(); }));
}

TEST_F(UDiskPagesTest, EnteringTwiceResetsBarsTextsAndIconsAndStartsTimer59) {
  Make();
  RefuseMakerApi();
  SelectedSystemImageInfo image = uitest::TestImage();
  HoldDownloadAt(nullptr, image);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // What a run left on the page.
    for (const wchar_t* name : kUsbIcons) InDownload(name)->SetAttribute(L"visible", L"1");
    for (const wchar_t* name : kUsbFigures) InDownload(name)->SetWindowText(L"77");
    static_cast<SOUI::SProgress*>(InDownload(L"pg_download_file"))->SetValue(88);
    static_cast<SOUI::SProgress*>(InDownload(L"pg_download_system"))->SetValue(66);
    InDownload(L"text_dst_system")->SetWindowText(L"old");
    Download().GetProgress().resourcePercent = 55;
    Download().GetProgress().resourceFilesDone = 4;
    Tab(udisk_renew::kWorkTab)->SetCurSel(udisk_renew::kDownloadPage);
    EXPECT_EQ(Tab(udisk_renew::kStatusTab)->GetCurSel(), udisk_renew::kDownloadPage);
    for (const wchar_t* name : kUsbIcons) EXPECT_FALSE(Shown(InDownload(name))) << WideToUtf8(name);
    for (const wchar_t* name : kUsbFigures) EXPECT_EQ(Text(InDownload(name)), L"0") << WideToUtf8(name);
    EXPECT_EQ(Bar(L"pg_download_file"), 0);
    EXPECT_EQ(Bar(L"pg_download_system"), 0);
    EXPECT_EQ(Text(InDownload(L"text_dst_system")), L"Windows 10 专业版 22H2");
    EXPECT_EQ(Download().GetProgress().resourcePercent.load(), 0);
    EXPECT_EQ(Download().GetProgress().resourceFilesDone.load(), 0);
    EXPECT_TRUE(HasTimer(UDiskRenewDownloadHandler::kTimerId, 50));
    // The run ends on the error page (no maker server here); then the page is entered anew.
    ASSERT_TRUE(WaitUntil([&] { return WorkTab() == udisk_renew::kErrorPage; }));
    ASSERT_TRUE(WaitUntil([&] { return DownloadWorkersGone(); }));
  }
  EXPECT_EQ(Download().GetStartCount(), 2);
}

TEST_F(UDiskPagesTest, TheConfirmationsCancelOrCloseBoxKeepsTheDownloadRunning) {
  SetDevices({uitest::UsbDiskRecord("Stick", 16ULL << 30)});
  Make();
  RefuseMakerApi();
  for (INT_PTR answer : {INT_PTR{2}, INT_PTR{8}}) {
    SCOPED_TRACE(answer);
    UsbPagesGate gate;
    HoldDownloadAt(&gate);
    Tab(udisk_renew::kWorkTab)->SetCurSel(udisk_renew::kDownloadPage);
    ASSERT_TRUE(WaitUntil([&] { return gate.Arrived(); }));
    boxes.clear();
    boxAnswers = {answer};
    EXPECT_EQ(Command(L"btn_cancel_make", Download().GetPage()), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], (UDiskTextBox{L"提示", L"确定", L"取消", 320, 245, 2,
                                      {L"执行该操作将取消制作U盘启动盘并清空\n当前所选U盘的空间。", L"",
                                       L"确定执行该操作吗?"}}));
    EXPECT_EQ(DownloadRun()->GetState(), task_scheduler::Context::kRun);
    EXPECT_EQ(WorkTab(), udisk_renew::kDownloadPage);
    EXPECT_TRUE(HasTimer(UDiskRenewDownloadHandler::kTimerId, 50));
    EXPECT_TRUE(formats.empty());
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return DownloadWorkersGone(); }));
    Tab(udisk_renew::kWorkTab)->SetCurSel(udisk_renew::kSelectPage);
  }
}

TEST_F(UDiskPagesTest, CancelStopsTheRunBeforeTheCleanAndShowsTheResultOfEachFormatAnswer) {
  struct Case {
    INT_PTR result;
    std::vector<std::wstring> lines;
  };
  const std::wstring disk = L"U盘[E:F:14.45GB]";
  const Case cases[] = {{1, {disk + L"格式化成功！"}},
                        {2, {disk + L"格式化失败！", L"错误码：0x2a"}},
                        {8, {disk + L"格式化失败！", L"错误码：0x2a"}},
                        {100, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    window.reset();
    page.reset();
    boxes.clear();
    formats.clear();
    // At the clean: the run's context, already cancelled, and its body ended (the worker thread
    // itself may still be on its way out: what matters is that nothing of the run still acts),
    // and no make started.
    std::vector<std::uint32_t> runStateAtFormat;
    std::vector<bool> workersGoneAtFormat;
    dialogs.format = [&](HWND, const DriveDeviceInfo& device, bool makeBootDisk, bool largeImage) {
      formats.push_back({device, makeBootDisk, largeImage});
      auto run = page->GetDownloadHandler().GetScheduler()->GetContext(UDiskRenewDownloadHandler::kTaskId);
      runStateAtFormat.push_back(run ? run->GetState() : 99u);
      workersGoneAtFormat.push_back(run && run->GetStatus() == task_scheduler::Context::kFinished &&
                                    MakeWorkersGone());
      return formatAnswer;
    };
    Make();
    ChooseDevice(uitest::UsbDiskRecord("Stick", 15515568128ULL, {'e', 'f'}));
    runStateAtFormat.clear();  // the make button's format above
    workersGoneAtFormat.clear();
    UsbPagesGate gate;
    HoldDownloadAt(&gate);
    Tab(udisk_renew::kWorkTab)->SetCurSel(udisk_renew::kDownloadPage);
    ASSERT_TRUE(WaitUntil([&] { return gate.Arrived(); }));
    formatAnswer = UDiskFormatResult{c.result, 0x2a, 255, 255};
    boxAnswers = {1, 1};
    const int firings = TimerFirings(UDiskRenewSelectWorkHandler::kRefreshTimer);
    // The held run goes on once the cancel has reached it (the clean waits for it to end).
    std::thread opener = OpenAtTheCancel(gate);
    EXPECT_EQ(Command(L"btn_cancel_make", Download().GetPage()), 1);
    opener.join();
    // The clean ran on the chosen disk as a plain wipe, after the run was cancelled.
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].device.Id, Select().GetSelectedDevice().Id);
    EXPECT_FALSE(formats[0].makeBootDisk);
    EXPECT_FALSE(formats[0].largeImage);
    EXPECT_EQ(runStateAtFormat, std::vector<std::uint32_t>{task_scheduler::Context::kCancel});
    EXPECT_EQ(workersGoneAtFormat, std::vector<bool>{true});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], (UDiskTextBox{L"提示", L"确定", L"", 320, 204, -1, c.lines}));
    EXPECT_EQ(WorkTab(), udisk_renew::kSelectPage);
    EXPECT_FALSE(HasTimer(UDiskRenewDownloadHandler::kTimerId, 50));
    // Timer 56 runs again.
    Advance(1000);
    EXPECT_EQ(TimerFirings(UDiskRenewSelectWorkHandler::kRefreshTimer), firings + 1);
    // The cancelled run ended quietly and never wrote onto the USB disk's letter.
    ASSERT_TRUE(WaitUntil([&] { return DownloadWorkersGone(); }));
    EXPECT_EQ(WorkTab(), udisk_renew::kSelectPage);
    EXPECT_FALSE(std::filesystem::exists(machine->Root() / "drives" / "E"));
  }
}

TEST_F(UDiskPagesTest, ACancelBeforeTheLaunchHasPostedItsRunStartsNoRun) {
  SetDevices({uitest::UsbDiskRecord("Stick", 16ULL << 30)});
  Make();
  HoldDownloadAt(nullptr);
  // The launch waits in its first pause until the cancel has been confirmed.
  UsbPagesGate gate;
  std::atomic<bool> holdNext{true};
  clock->beforeSleep = [&] {
    if (holdNext.exchange(false)) gate.Pass();
  };
  Tab(udisk_renew::kWorkTab)->SetCurSel(udisk_renew::kDownloadPage);
  ASSERT_TRUE(WaitUntil([&] { return gate.Arrived(); }));
  boxAnswers = {1, 1};
  std::thread opener = OpenAtTheCancel(gate);
  EXPECT_EQ(Command(L"btn_cancel_make", Download().GetPage()), 1);
  opener.join();
  EXPECT_EQ(formats.size(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return DownloadWorkersGone(); }));
  clock->beforeSleep = nullptr;
  EXPECT_EQ(DownloadRun(), nullptr);
  EXPECT_EQ(WorkTab(), udisk_renew::kSelectPage);
}

// ---- The make page ----------------------------------------------------------------------------

TEST_F(UDiskPagesTest, EachPanelShowsAloneWithItsStateAndLooksRight) {
  Make();
  EXPECT_EQ(MakeStep().GetMakeState(), 0);  // before any make
  EXPECT_TRUE(ShownMakePanels().empty());
  Tab(udisk_renew::kWorkTab)->SetCurSel(udisk_renew::kMakePage);
  ASSERT_TRUE(WaitUntil([&] { return MakeWorkersGone(); }));  // the task ends at once here
  struct Case {
    std::function<void()> show;
    int state;
    const wchar_t* panel;
    const char* golden;
  };
  // A reason from the task is window text, markup and all.
  const std::wstring reason = L"拷贝镜像到U盘失败<b>&amp;</b>";
  const Case cases[] = {
      {[&] { MakeStep().ShowInstalling(); }, 0, L"wnd_udisk_install", "udisk_make_installing"},
      {[&] { MakeStep().ShowDeviceMissing(); }, 1, L"wnd_udisk_missing_error", "udisk_make_missing"},
      {[&] { MakeStep().ShowError(reason); }, 3, L"wnd_udisk_error", "udisk_make_error"},
      {[&] { MakeStep().ShowFinished(); }, 4, L"wnd_udisk_finish", "udisk_make_finished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    c.show();
    EXPECT_EQ(MakeStep().GetMakeState(), c.state);
    EXPECT_EQ(ShownMakePanels(), std::vector<std::wstring>{c.panel});
    EXPECT_NE(log->Text().find("U盘制作页: 显示面板 " + WideToUtf8(c.panel)), std::string::npos);
    if (c.state == 0) {
      InMake(L"text_install_progress")->SetWindowText(L"37");
      InMake(L"textanimate_udisk_install")->SetWindowText(std::wstring(1, wchar_t{0xE100}));  // one frame
    }
    window->UpdateWindow();
    EXPECT_TRUE(sandpiper::test::MatchesGolden(window->GetSurface(), c.golden)) << c.golden;
  }
  SOUI::SWindow* errorPanel = InMake(L"wnd_udisk_error");
  EXPECT_EQ(Text(errorPanel->FindChildByName(L"text_error_reason")), reason);
  EXPECT_EQ(Text(InMake(L"wnd_udisk_missing_error")->FindChildByName(L"text_error_reason")), L"检测不到U盘设备");
}

TEST_F(UDiskPagesTest, TheDisplayShowsTheSumOfTheHalvesAndEndsAt100) {
  Make();
  struct Row {
    int prepare, copy;
    const wchar_t* shown;
    bool ends;
  };
  const Row rows[] = {{0, 0, L"0", false},     {24, 0, L"12", false},  {100, 99, L"99", false},
                      {99, 100, L"99", false}, {51, 51, L"50", false}, {100, 100, L"100", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(WideToUtf8(r.shown));
    platform::SetTimer(window->m_hWnd, UDiskRenewStartRenewHandler::kTimerId, 50, nullptr);
    MakeStep().SetPreparePercent(r.prepare);
    MakeStep().SetCopyPercent(r.copy);
    EXPECT_FALSE(Tick(UDiskRenewStartRenewHandler::kTimerId));  // goes on to the other maps
    EXPECT_EQ(Text(InMake(L"text_install_progress")), r.shown);
    EXPECT_EQ(HasTimer(UDiskRenewStartRenewHandler::kTimerId, 50), !r.ends);
  }
  platform::KillTimer(window->m_hWnd, UDiskRenewStartRenewHandler::kTimerId);
}

TEST_F(UDiskPagesTest, HelpActsOnlyInStatesThreeAndFourAndOpensOnlyWebAddresses) {
  Make();
  struct Case {
    std::function<void()> show;
    const char* help;       // the setting, or null for the default
    std::string opened;     // shell-open.log afterwards
    int bootKeys;
  };
  const std::string defaultHelp = "https://www.sandpiper.invalid/support/course/brookmere\n";
  const Case cases[] = {
      {[&] { MakeStep().ShowInstalling(); }, nullptr, "", 0},
      {[&] { MakeStep().ShowDeviceMissing(); }, nullptr, "", 0},
      {[&] { MakeStep().ShowError(L"x"); }, nullptr, defaultHelp, 0},
      {[&] { MakeStep().ShowError(L"x"); }, "https://help.example/course?id=1", "https://help.example/course?id=1\n", 0},
      {[&] { MakeStep().ShowError(L"x"); }, "file:///etc/passwd", "", 0},
      {[&] { MakeStep().ShowError(L"x"); }, "javascript:alert(1)", "", 0},
      {[&] { MakeStep().ShowFinished(); }, nullptr, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.help ? c.help : "default");
    std::filesystem::remove(machine->Root() / "shell-open.log");
    platform::Machine::Set(L"maker", L"HelpCourseUrl", c.help ? Utf8ToWide(c.help) : L"");
    bootKeyRuns = 0;
    c.show();
    Select().SetDialogs(dialogs);
    MakeStep().OnBtnHelp();
    EXPECT_EQ(ShellOpened(), c.opened);
    EXPECT_EQ(bootKeyRuns, c.bootKeys);
  }
  // The buttons of the two panels, by name from inside them.
  std::filesystem::remove(machine->Root() / "shell-open.log");
  platform::Machine::Set(L"maker", L"HelpCourseUrl", L"http://help.example/h");
  MakeStep().ShowError(L"x");
  EXPECT_EQ(Command(L"btn_help", InMake(L"wnd_udisk_error")), 1);
  EXPECT_EQ(ShellOpened(), "http://help.example/h\n");
  bootKeyRuns = 0;
  MakeStep().ShowFinished();
  EXPECT_EQ(Command(L"btn_help", InMake(L"wnd_udisk_finish")), 1);
  EXPECT_EQ(bootKeyRuns, 1);
  // The tutorial link of the finished panel: its setting, web addresses only.
  for (const auto& [setting, opened] :
       std::vector<std::pair<std::wstring, std::string>>{{L"", "https://www.sandpiper.invalid/support/course/bootkey\n"},
                                                        {L"https://help.example/keys", "https://help.example/keys\n"},
                                                        {L"C:\\Windows\\notepad.exe", ""}}) {
    std::filesystem::remove(machine->Root() / "shell-open.log");
    platform::Machine::Set(L"maker", L"BootKeyTutorialUrl", setting);
    EXPECT_EQ(Command(L"link_boot_key_tutorial", InMake(L"wnd_udisk_finish")), 1);
    EXPECT_EQ(ShellOpened(), opened) << WideToUtf8(setting);
  }
}

TEST_F(UDiskPagesTest, TheChosenDiskIsPresentOnlyWithTheSameInstanceIdAndDriveIndex) {
  Make();
  const DriveDeviceInfo chosen = uitest::UsbDiskRecord("Stick", 16ULL << 30);
  ChooseDevice(chosen);
  // A make visit takes the chosen disk; its task ends at once (no workspace).
  Tab(udisk_renew::kWorkTab)->SetCurSel(udisk_renew::kMakePage);
  ASSERT_TRUE(WaitUntil([&] { return MakeWorkersGone(); }));
  DriveDeviceInfo otherIndex = chosen;
  otherIndex.DriveIndex = 0x82;
  DriveDeviceInfo otherId = chosen;
  otherId.Id += "X";
  const DriveDeviceInfo other = uitest::UsbDiskRecord("Other", 8ULL << 30);
  struct Row {
    std::vector<DriveDeviceInfo> listed;
    bool present;
  };
  const Row rows[] = {{{chosen}, true},        {{other, chosen}, true}, {{otherIndex}, false},
                      {{otherId}, false},      {{other}, false},        {{}, false}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SetDevices(rows[i].listed);
    EXPECT_EQ(MakeStep().IsSelectedDevicePresent(), rows[i].present) << i;
  }
}

// The make page with a task that runs its steps against folders of the test machine: the
// workspace C on C:, W on D:, the PE step given by the test.
class UDiskMakeVisitTest : public UDiskPagesTest {
 protected:
  void SetUpMake(std::function<bool(const UDiskPeStep&)> peStep) {
    const std::string bytes(123457, 'k');
    inputs.image = uitest::TestImage(static_cast<std::int64_t>(bytes.size()));
    inputs.image.image.arch = "amdx64";
    inputs.image.image.version = "22H2";
    inputs.image.image.mirror_suffix = "iso";
    inputs.image.image.mirror_md5 = Md5HexOfBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()), 1);
    SetDevices({device});
    Make();
    ChooseDevice(device, inputs.image);
    machine->WriteFile("drives/C/ws/image/" + inputs.image.image.mirror_md5 + ".iso", bytes);
    inputs.workspacePath = L"C:\\ws";
    inputs.udiskWorkspacePath = L"D:\\$$Sandpiper$$";
    inputs.pePartitionRoot = L"D:\\";
    inputReads = 0;
    MakeStep().SetMakeInputsSource([this] {
      ++inputReads;
      return inputs;
    });
    MakeStep().SetPrepareUDiskPe(std::move(peStep));
  }
  bool Timer61() { return HasTimer(UDiskRenewStartRenewHandler::kTimerId, 50); }

  DriveDeviceInfo device = uitest::UsbDiskRecord("Stick", 16ULL << 30);
  UDiskMakeInputs inputs;
  std::atomic<int> inputReads{0};
};

TEST_F(UDiskMakeVisitTest, Timer61EndsWithTheMakeInEveryState) {
  struct Row {
    const char* name;
    std::function<void()> change;  // on the task's thread, in the PE step
    bool peGoesOn;
    int state;
  };
  const Row rows[] = {
      // The PE step ended the task (its own error page): the make page stays in state 0.
      {"pe step ended", [] {}, false, 0},
      // The disk went away during the PE step.
      {"disk gone", [&] { SetDevices({}); }, true, 1},
      // W cannot be made.
      {"no workspace", nullptr, true, 3},
      // A whole make.
      {"finished", [] {}, true, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    window.reset();
    page.reset();
    // The task (on a worker) waits in its PE step until the page has been looked at, so that a
    // task that ends at once cannot change the panel before the look.
    std::atomic<bool> looked{false};
    SetUpMake([&r, &looked](const UDiskPeStep&) {
      for (int i = 0; i < 12000 && !looked.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (r.change) r.change();
      return r.peGoesOn;
    });
    if (!r.change) inputs.udiskWorkspacePath = L"Q:\\$$Sandpiper$$";
    Tab(udisk_renew::kWorkTab)->SetCurSel(udisk_renew::kMakePage);
    EXPECT_EQ(ShownMakePanels(), std::vector<std::wstring>{L"wnd_udisk_install"});
    looked = true;
    ASSERT_TRUE(WaitUntil([&] { return MakeWorkersGone() && !Timer61(); }));
    EXPECT_EQ(MakeStep().GetMakeState(), r.state);
    EXPECT_EQ(inputReads.load(), 1);
  }
}

TEST_F(UDiskMakeVisitTest, AFinishedMakeShowsItsPanelAndSendsTheUsageEvent) {
  SetUpMake([](const UDiskPeStep&) { return true; });
  Tab(udisk_renew::kWorkTab)->SetCurSel(udisk_renew::kMakePage);
  ASSERT_TRUE(WaitUntil([&] { return MakeWorkersGone() && MakeStep().GetMakeState() == 4; }));
  EXPECT_EQ(ShownMakePanels(), std::vector<std::wstring>{L"wnd_udisk_finish"});
  EXPECT_EQ(sandpiper::test::ReadFileBytes(machine->Root() / "drives" / "D" / "$$Sandpiper$$" / "image" /
                                           (inputs.image.image.mirror_md5 + ".iso")),
            std::string(123457, 'k'));
  EXPECT_EQ(MakeStep().GetPreparePercent(), 100);
  EXPECT_EQ(MakeStep().GetCopyPercent(), 100);
  const std::string calls = ModuleCalls();
  const std::size_t at = calls.find("log.2");
  ASSERT_NE(at, std::string::npos) << calls;
  const std::string event = calls.substr(at, calls.find('\n', at) - at);
  // The image the select page holds: system_val, version, architecture word.
  EXPECT_NE(event.find(R"("condition_cause":"","condition_result":"1","event_type":"parameter")"), std::string::npos)
      << event;
  EXPECT_NE(event.find(R"("system":"win10 22H2 x64")"), std::string::npos) << event;
  EXPECT_NE(event.find(R"("type":"process")"), std::string::npos) << event;
  EXPECT_NE(event.find(R"("window":"MainWnd")"), std::string::npos) << event;
}

TEST(UDiskMakeSystemText, ArchitectureWordTable) {
  struct Row {
    const char* arch;
    const char* version;
    std::wstring text;
  };
  const Row rows[] = {{"amdx64", "22H2", L"win10 22H2 x64"},
                      {"x86", "22H2", L"win10 22H2 x86"},
                      {"arm64", "22H2", L"win10 22H2 UnKnown"},
                      {"", "", L"win10  UnKnown"}};
  for (const Row& r : rows) {
    SelectedSystemImageInfo image;
    image.system_val = "win10";
    image.image.arch = r.arch;
    image.image.version = r.version;
    EXPECT_EQ(UDiskRenewStartRenewHandler::FinishedSystemText(image), r.text) << r.arch;
  }
}

TEST_F(UDiskMakeVisitTest, BackHomeThenMakeAgainPostsANewTaskFromZero) {
  SetUpMake([](const UDiskPeStep&) { return true; });
  inputs.udiskWorkspacePath = L"Q:\\$$Sandpiper$$";  // each make ends with an error
  Tab(udisk_renew::kWorkTab)->SetCurSel(udisk_renew::kMakePage);
  ASSERT_TRUE(WaitUntil([&] { return MakeWorkersGone() && MakeStep().GetMakeState() == 3; }));
  EXPECT_EQ(Text(InMake(L"wnd_udisk_error")->FindChildByName(L"text_error_reason")), L"创建U盘根目录失败！");
  MakeStep().SetPreparePercent(80);
  MakeStep().SetCopyPercent(40);
  EXPECT_EQ(Command(L"btn_back_home", InMake(L"wnd_udisk_error")), 1);
  EXPECT_EQ(WorkTab(), udisk_renew::kSelectPage);
  // Entering again: from 0, the installing panel, timer 61, a new task. The new task (on a
  // worker) waits in its read of the inputs until the page has been looked at: it fails at once
  // and would otherwise show its error panel before the look on a busy machine.
  std::vector<int> percentsAtRead;
  std::atomic<bool> looked{false};
  MakeStep().SetMakeInputsSource([&] {
    percentsAtRead = {MakeStep().GetPreparePercent(), MakeStep().GetCopyPercent()};
    ++inputReads;
    for (int i = 0; i < 12000 && !looked.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return inputs;
  });
  Tab(udisk_renew::kWorkTab)->SetCurSel(udisk_renew::kMakePage);
  EXPECT_EQ(MakeStep().GetMakeState(), 0);
  EXPECT_EQ(ShownMakePanels(), std::vector<std::wstring>{L"wnd_udisk_install"});
  looked = true;
  ASSERT_TRUE(WaitUntil([&] { return MakeWorkersGone() && MakeStep().GetMakeState() == 3; }));
  EXPECT_EQ(inputReads.load(), 2);
  EXPECT_EQ(percentsAtRead, (std::vector<int>{0, 0}));
  EXPECT_EQ(MakeStep().GetStartCount(), 2);
}

}  // namespace
