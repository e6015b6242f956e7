// The online renew download step's page handler in the test main window, under its page
// controller: entry on work page 2 (status page, page reset, timer 58, one task), the timer's
// mirror of the four progress values, the task's catch-all, and what passes on.
#include "UI/OnlineRenewDownloadHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "UI/OnlineRenewHandler.h"
#include "UI/OnlineRenewPreparePe.h"
#include "Utility/TextConvert.h"
#include "platform/core/Clock.h"
#include "platform/window/Window.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TestMainWindow.h"
#include "toolkit/controls/SProgress.h"

namespace {

class OnlineRenewDownloadHandlerTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    clock = std::make_shared<sandpiper::test::FakeClock>();
    scopedClock = std::make_unique<platform::ScopedClock>(clock);
    controller = std::make_unique<OnlineRenewHandler>();
    window = std::make_unique<sandpiper::test::TestMainWindow>();
    window->AddPageHandler(*controller);
    Show(*window);
  }
  void TearDown() override {
    window.reset();
    controller.reset();
    scopedClock.reset();
    UiTest::TearDown();
  }
  OnlineRenewDownloadHandler& Handler() { return controller->GetDownloadHandler(); }
  SOUI::SWindow* InDownloadPage(const wchar_t* name) const {
    return controller->GetPage()->FindChildByName(L"page_online_renew_download")->FindChildByName(name);
  }
  bool Visible(const wchar_t* name) const { return InDownloadPage(name)->IsVisible(false); }
  std::wstring Text(const wchar_t* name) const { return InDownloadPage(name)->GetWindowText(); }
  int Bar(const wchar_t* name) const {
    return static_cast<SOUI::SProgress*>(InDownloadPage(name))->GetValue();
  }
  SOUI::STabCtrl* Tab(const wchar_t* name) const { return window->FindChildByName2<SOUI::STabCtrl>(name); }
  int WorkPage() const { return controller->GetMainHandler().GetWorkTabIndex(); }
  void StoreProgress(int image, int resource, int imagesDone, int filesDone) {
    Handler().Progress().imagePercent.store(image);
    Handler().Progress().resourcePercent.store(resource);
    Handler().Progress().imagesDone.store(imagesDone);
    Handler().Progress().resourceFilesDone.store(filesDone);
  }

  std::shared_ptr<sandpiper::test::FakeClock> clock;
  std::unique_ptr<platform::ScopedClock> scopedClock;
  std::unique_ptr<OnlineRenewHandler> controller;
  std::unique_ptr<sandpiper::test::TestMainWindow> window;
};

constexpr const wchar_t* kDownloadIcons[] = {L"textanimate_download_system", L"textanimate_download_file",
                                             L"icon_success_download_system", L"icon_success_download_file"};
constexpr const wchar_t* kDownloadFigures[] = {L"text_download_system_percent", L"text_download_file_percent",
                                               L"text_download_system_count", L"text_download_file_count"};

TEST_F(OnlineRenewDownloadHandlerTest, EnteringTheStepResetsThePageAndEndsInTheCatchAllWithoutAWorkspace) {
  // What an earlier run left on the page.
  for (const wchar_t* name : kDownloadIcons) InDownloadPage(name)->SetAttribute(L"visible", L"1");
  for (const wchar_t* name : kDownloadFigures) InDownloadPage(name)->SetWindowText(L"57");
  for (const wchar_t* bar : {L"pg_download_system", L"pg_download_file"})
    static_cast<SOUI::SProgress*>(InDownloadPage(bar))->SetValue(64);
  StoreProgress(64, 100, 1, 3);
  InDownloadPage(L"text_dst_system")->SetWindowText(L"old");

  Tab(L"tabctrl_page_online_renew_work")->SetCurSel(OnlineRenewDownloadHandler::kDownloadPage);

  EXPECT_EQ(Tab(L"tabctrl_page_online_renew_status")->GetCurSel(), 2);
  for (const wchar_t* name : kDownloadIcons) EXPECT_FALSE(Visible(name)) << ::WideToUtf8(name);
  for (const wchar_t* name : kDownloadFigures) EXPECT_EQ(Text(name), L"0") << ::WideToUtf8(name);
  EXPECT_EQ(Bar(L"pg_download_system"), 0);
  EXPECT_EQ(Bar(L"pg_download_file"), 0);
  EXPECT_EQ(Text(L"text_dst_system"), L" ");  // no image chosen: the two empty texts and the blank
  EXPECT_EQ(Handler().Progress().resourceFilesDone.load(), 0);

  // The environment test found no workspace: the task's catch-all shows the download error.
  ASSERT_TRUE(uitest::PumpUntil([&] { return WorkPage() == 4; }));
  SOUI::SWindow* panel = controller->GetPage()->FindChildByName(L"wnd_download_error_common");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->IsVisible(false));
  EXPECT_EQ(panel->FindChildByName(L"text_common_error")->GetWindowText(), L"资源下载失败，请重试！");
  const std::vector<std::uint64_t> sleeps = clock->Sleeps();
  EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), OnlineRenewDownloadHandler::kStartPauseMs), sleeps.end());
  // The progress timer still runs while the error page shows.
  EXPECT_TRUE(platform::KillTimer(window->m_hWnd, OnlineRenewDownloadHandler::kTimerId));
}

TEST_F(OnlineRenewDownloadHandlerTest, TheTimerMirrorsTheFourValues) {
  struct Row {
    const char* what;
    int image, resource, imagesDone, filesDone;
    int shownImage;  // the image row's bar and percent
    bool systemAnimation, fileAnimation, systemIcon, fileIcon;
    bool timerEnds;
  };
  // Rows run in order on one page: a row with the files under 100 leaves the image controls as
  // the row before left them.
  const Row rows[] = {
      {"files under way", 10, 40, 0, 1, 10, false, true, false, false, false},
      {"files done, image under way", 30, 100, 0, 5, 30, true, false, false, true, false},
      {"files below 100 again keep the image controls", 31, 99, 0, 4, 31, true, true, false, false, false},
      // The P2SP library's 100 while the step still waits (preparation, boot entry, a question):
      // not done yet, and the timer goes on to show the rest.
      {"the image at 100 before it is counted done", 100, 100, 0, 5, 99, true, false, false, true, false},
      {"the preparation done", 99, 100, 0, 5, 99, true, false, false, true, false},
      {"both done", 100, 100, 1, 5, 100, false, false, true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    platform::SetTimer(window->m_hWnd, OnlineRenewDownloadHandler::kTimerId, 50, nullptr);
    StoreProgress(row.image, row.resource, row.imagesDone, row.filesDone);
    Handler().OnTimer(OnlineRenewDownloadHandler::kTimerId);
    EXPECT_EQ(Visible(L"textanimate_download_system"), row.systemAnimation);
    EXPECT_EQ(Visible(L"textanimate_download_file"), row.fileAnimation);
    EXPECT_EQ(Visible(L"icon_success_download_system"), row.systemIcon);
    EXPECT_EQ(Visible(L"icon_success_download_file"), row.fileIcon);
    EXPECT_EQ(Bar(L"pg_download_system"), row.shownImage);
    EXPECT_EQ(Bar(L"pg_download_file"), row.resource);
    EXPECT_EQ(Text(L"text_download_system_percent"), std::to_wstring(row.shownImage));
    EXPECT_EQ(Text(L"text_download_file_percent"), std::to_wstring(row.resource));
    EXPECT_EQ(Text(L"text_download_system_count"), std::to_wstring(row.imagesDone));
    EXPECT_EQ(Text(L"text_download_file_count"), std::to_wstring(row.filesDone));
    // A timer the handler killed is gone; one it kept is still there to kill.
    EXPECT_EQ(platform::KillTimer(window->m_hWnd, OnlineRenewDownloadHandler::kTimerId) != FALSE, !row.timerEnds);
  }
}

TEST_F(OnlineRenewDownloadHandlerTest, TheTimerMessagePassesOnAndTheHandlerTakesNoEvents) {
  LRESULT result = 7;
  for (WPARAM timer : {50, 58, 63})
    EXPECT_FALSE(Handler().ProcessWindowMessage(window->m_hWnd, WM_TIMER, timer, 0, result, 0)) << timer;
  // The timer still did its work for its own id.
  StoreProgress(0, 42, 0, 0);
  EXPECT_FALSE(Handler().ProcessWindowMessage(window->m_hWnd, WM_TIMER, 58, 0, result, 0));
  EXPECT_EQ(Text(L"text_download_file_percent"), L"42");
  SOUI::EventCmd e(InDownloadPage(L"pg_download_file"));
  EXPECT_EQ(Handler()._HandleEvent(&e), 0);
  // Selecting another work page starts nothing here.
  Tab(L"tabctrl_page_online_renew_work")->SetCurSel(3);
  EXPECT_EQ(Tab(L"tabctrl_page_online_renew_status")->GetCurSel(), 3);
  EXPECT_EQ(Text(L"text_download_file_percent"), L"42");
}

// A run whose image fails while its preparation still works: the error page shows at once, but the
// task ends (its END line) only after the preparation has ended, so a retry can never start a
// second preparation beside it; the flag and error sink the preparation writes to outlive it.
TEST_F(OnlineRenewDownloadHandlerTest, TheTaskWaitsForItsPreparationAfterTheImageFails) {
  machine->WriteIni(std::string(kMachineIni) +
                    "[drive.C]\nFileSystem=NTFS\nTotalBytes=214748364800\nFreeBytes=21474836480\n"
                    "[drive.D]\nFileSystem=NTFS\nTotalBytes=214748364800\nFreeBytes=21474836480\n");
  ASSERT_TRUE(controller->GetEnvTestHandler().TestWorkSpaceAvailable());
  ASSERT_NE(controller->GetEnvTestHandler().GetWorkspacePath(), nullptr);
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, release = false, finished = false;
  Handler().SetPreparePeFunction([&](const online_renew::PreparePeArgs& args) {
    std::unique_lock lock(mutex);
    started = true;
    EXPECT_EQ(args.workspacePeDir, std::wstring(controller->GetEnvTestHandler().GetWorkspacePath()) + L"\\pe");
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    // It ends as a real one does: its flag and its error sink are still there to write to.
    args.peReady->store(true);
    lock.unlock();
    args.errors->ShowDownloadError(L"复制PE程序失败！");
    lock.lock();
    finished = true;
  });
  bool taskEnded = false;
  Handler().SetTaskEndObserver([&] {
    std::lock_guard lock(mutex);
    taskEnded = true;
  });
  auto ended = [&] {
    std::lock_guard lock(mutex);
    return taskEnded;
  };

  // No image was chosen: the image phase fails before any request.
  Tab(L"tabctrl_page_online_renew_work")->SetCurSel(OnlineRenewDownloadHandler::kDownloadPage);
  ASSERT_TRUE(uitest::PumpUntil([&] { return WorkPage() == 4; }));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return started; }));
    EXPECT_FALSE(finished);
  }
  EXPECT_FALSE(ended());
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(uitest::PumpUntil(ended, 100000));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(finished);
}

// A whole run whose files are all in the workspace already (found by the existing-file tests, no
// network): the real PE preparation in DISM mode (dism stand-in), the twelve boot lines through the
// bcdedit stand-in on a BIOS machine's default store, the final figures and work page 3.
// A run whose files are all in the workspace already (found by the existing-file tests, no
// network), with the PE's tools: dism and bcdedit stand-ins, a BIOS machine's default store.
class OnlineRenewDownloadCompleteRunTest : public OnlineRenewDownloadHandlerTest {
 protected:
  void ArrangeCompleteRun(const std::string& extraIni) {
    machine->WriteIni(std::string(kMachineIni) + extraIni +
                    "[drive.C]\nFileSystem=NTFS\nTotalBytes=214748364800\nFreeBytes=21474836480\n"
                      "[drive.D]\nFileSystem=NTFS\nTotalBytes=214748364800\nFreeBytes=21474836480\n");
    ASSERT_TRUE(controller->GetEnvTestHandler().TestWorkSpaceAvailable());
    const std::string workspace = ::WideToUtf8(controller->GetEnvTestHandler().GetWorkspacePath());
    ASSERT_EQ(workspace, "D:\\$$Sandpiper$$");
    ws = machine->Root() / "drives" / "D" / "$$Sandpiper$$";
    machine->WriteFile("drives/C/Program Files/Sandpiper/x64/KitewingAppPE.exe", "PE side program");
    machine->WriteFile("drives/C/Windows/System32/dism.exe", "");
    machine->WriteFile("drives/C/Windows/System32/bcdedit.exe", "");
    machine->WriteFile("bcd.store", "SANDPIPER-BCD 1\nobject {9dea862c-5cdd-4e70-acc1-f32b344d4795} bootmgr\n"
                                    "description=Windows Boot Manager\n");
    machine->WriteFile("petree/Windows/System32/winpeshl.ini", "[LaunchApps]\r\n");
    code = -1;
    sandpiper::test::RunTool({"wimlib-imagex", "capture", (machine->Root() / "petree").string(), (ws / "pe" / "pe.wim").string(),
                              "WinPE"},
                             {}, &code);
    ASSERT_EQ(code, 0);
    machine->WriteFile("drives/D/$$Sandpiper$$/pe/boot.sdi", std::string(2048, 'b'));
    machine->WriteFile("drives/D/$$Sandpiper$$/image/img.part.source", std::string(4096, 'i'));
    const auto md5Of = [](const std::filesystem::path& file) {
      return sandpiper::test::RunTool({"md5sum", file.string()}).substr(0, 32);
    };
    const std::string imageMd5 = md5Of(ws / "image" / "img.part.source");
    std::filesystem::rename(ws / "image" / "img.part.source", ws / "image" / (imageMd5 + ".iso"));
    auto record = [&](const std::string& key, const std::string& name) {
      ResourceFileInfo info;
      info.key = key;
      info.url = "https://127.0.0.1:9/" + name;
      info.file_name = name;
      info.file_size = std::filesystem::file_size(ws / "pe" / name);
      info.file_md5 = md5Of(ws / "pe" / name);
      return info;
    };
    // The tuner runs on the task's worker, after this function: it keeps copies.
    Handler().SetWorkingSetTuner([pe = record(online_renew::PeResourceKey(), "pe.wim"), boot = record("boot", "boot.sdi"),
                                  imageMd5](online_renew::DownloadWorkingSet& set) {
      set.resources.clear();
      set.resources[online_renew::PeResourceKey()] = pe;
      set.resources["boot"] = boot;
      set.resourceProgress.SetFileCount(2);
      set.image.system_val = "win10";
      set.image.image.arch = "amdx64";
      set.image.image.mirror_suffix = "iso";
      set.image.image.mirror_md5 = imageMd5;
      set.image.image.mirror_size = 4096;
      set.image.image.mirror_url = "https://127.0.0.1:9/win.iso";
    });
  }
  // The main window's close box as it asks "是否关闭软件，停止重装？": it holds the step's gate
  // while its question is open. The question opens while the preparation works, after the P2SP
  // library has left the image at 100 (its own figure); the run's download then ends behind it.
  // Serves the UI until the run waits at the gate, or (were nothing to keep it there) has gone
  // past it; the page's timer ticks as it would, once at the 100 and once at the gate. Then what
  // shows while the question is open is checked.
  void RunToTheGateBehindTheQuestion(std::unique_ptr<CStepGateHold>& question) {
    ASSERT_NO_FATAL_FAILURE(ArrangeCompleteRun(""));
    Handler().SetPreparePeFunction([this](const online_renew::PreparePeArgs& args) {
      args.progress->imagePercent.store(100);
      {
        std::unique_lock lock(prepareMutex);
        atHundred = true;
        prepareChanged.notify_all();
        prepareChanged.wait_for(lock, std::chrono::seconds(60), [this] { return asked; });
      }
      online_renew::PreparePe(args);
    });
    Handler().SetTaskEndObserver([this] { taskEnded = true; });
    Tab(L"tabctrl_page_online_renew_work")->SetCurSel(OnlineRenewDownloadHandler::kDownloadPage);
    ASSERT_TRUE(uitest::PumpUntil(
        [this] {
          std::lock_guard lock(prepareMutex);
          return atHundred;
        },
        200000));
    TickWhileTheTimerRuns();
    question = std::make_unique<CStepGateHold>(&Handler().GetStepGate());
    {
      std::lock_guard lock(prepareMutex);
      asked = true;
    }
    prepareChanged.notify_all();
    ASSERT_TRUE(uitest::PumpUntil(
        [&] {
          return Handler().GetStepGate().GetWaiting() == 1 || taskEnded.load() ||
                 WorkPage() != OnlineRenewDownloadHandler::kDownloadPage;
        },
        200000));
    TickWhileTheTimerRuns();
    ExpectTheRunWaitsBehindTheQuestion();
  }
  // One tick of timer 58 as the window would deliver it: only while the handler keeps it.
  void TickWhileTheTimerRuns() {
    constexpr UINT_PTR kTimer = OnlineRenewDownloadHandler::kTimerId;
    if (!platform::KillTimer(window->m_hWnd, kTimer)) return;
    platform::SetTimer(window->m_hWnd, kTimer, OnlineRenewDownloadHandler::kTimerPeriodMs, nullptr);
    Handler().OnTimer(OnlineRenewDownloadHandler::kTimerId);
  }
  // What the page and the machine show while the question is open: the run waits at the gate,
  // no bcdedit line has run, and the image row does not read done.
  void ExpectTheRunWaitsBehindTheQuestion() {
    EXPECT_EQ(Handler().GetStepGate().GetWaiting(), 1) << "the run did not wait for the answer";
    EXPECT_FALSE(taskEnded.load());
    EXPECT_EQ(WorkPage(), OnlineRenewDownloadHandler::kDownloadPage);
    EXPECT_FALSE(std::filesystem::exists(machine->Root() / "bcdedit.log")) << "a boot line ran behind it";
    EXPECT_TRUE(Handler().GetBootCommands().empty());
    EXPECT_EQ(Text(L"text_download_system_percent"), L"99");
    EXPECT_EQ(Text(L"text_download_system_count"), L"0");
    EXPECT_FALSE(Visible(L"icon_success_download_system"));
    EXPECT_TRUE(Visible(L"textanimate_download_system"));
  }
  void RunToTheEnd() {
    Tab(L"tabctrl_page_online_renew_work")->SetCurSel(OnlineRenewDownloadHandler::kDownloadPage);
    ASSERT_TRUE(uitest::PumpUntil([&] { return WorkPage() != OnlineRenewDownloadHandler::kDownloadPage; }, 200000));
  }
  std::filesystem::path ws;
  int code = -1;
  std::atomic<bool> taskEnded{false};
  // The preparation's pause while the close question opens (it outlives the run).
  std::mutex prepareMutex;
  std::condition_variable prepareChanged;
  bool atHundred = false, asked = false;
};

TEST_F(OnlineRenewDownloadCompleteRunTest, ARunWithEveryFileInPlaceStagesThePeWritesTheBootEntryAndMovesOn) {
  ArrangeCompleteRun("");
  RunToTheEnd();

  EXPECT_EQ(WorkPage(), OnlineRenewDownloadHandler::kStartRenewPage);
  EXPECT_EQ(Handler().Progress().imagePercent.load(), 100);
  EXPECT_EQ(Handler().Progress().imagesDone.load(), 1);
  EXPECT_EQ(Handler().Progress().resourcePercent.load(), 100);
  EXPECT_EQ(Handler().Progress().resourceFilesDone.load(), 2);
  const std::vector<std::string>& lines = Handler().GetBootCommands();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0].rfind("bcdedit /delete {", 0), 0u) << lines[0];  // BIOS: the default store
  EXPECT_NE(lines[5].find("device ramdisk=[C:]\\$$SandpiperPE$$\\pe.wim,"), std::string::npos) << lines[5];
  // The stand-in heard the twelve lines and the store holds the one-time sequence.
  const std::string calls = sandpiper::test::ReadFileBytes(machine->Root() / "bcdedit.log");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 12) << calls;
  const std::string store = sandpiper::test::ReadFileBytes(machine->Root() / "bcd.store");
  EXPECT_NE(store.find("bootsequence={"), std::string::npos) << store;
  // The staged image holds the identifier.
  const std::filesystem::path out = machine->Root() / "extract";
  std::filesystem::create_directories(out);
  sandpiper::test::RunTool({"wimlib-imagex", "extract", (machine->DriveC() / "$$SandpiperPE$$" / "pe.wim").string(), "1",
                            "/Program Files/VAZA/identifier", "--dest-dir=" + out.string(), "--no-acls"},
                           {}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(std::filesystem::exists(out / "identifier"));
  EXPECT_EQ(sandpiper::test::ReadFileBytes(machine->DriveC() / "$$SandpiperPE$$" / "boot.sdi"), std::string(2048, 'b'));
}

// "取消" on the close question: the run that waited behind it goes on, writes the twelve boot
// lines and moves to the restart page; the row then reads done.
TEST_F(OnlineRenewDownloadCompleteRunTest, TheBootEntryWaitsForTheCloseQuestionAndCancelLetsItGoOn) {
  std::unique_ptr<CStepGateHold> question;
  ASSERT_NO_FATAL_FAILURE(RunToTheGateBehindTheQuestion(question));

  question->Release();
  ASSERT_TRUE(uitest::PumpUntil([&] { return WorkPage() != OnlineRenewDownloadHandler::kDownloadPage; }, 200000));
  EXPECT_EQ(WorkPage(), OnlineRenewDownloadHandler::kStartRenewPage);
  const std::string calls = sandpiper::test::ReadFileBytes(machine->Root() / "bcdedit.log");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 12) << calls;
  const std::string store = sandpiper::test::ReadFileBytes(machine->Root() / "bcd.store");
  EXPECT_NE(store.find("bootsequence={"), std::string::npos) << store;
  TickWhileTheTimerRuns();
  EXPECT_EQ(Text(L"text_download_system_percent"), L"100");
  EXPECT_EQ(Text(L"text_download_system_count"), L"1");
  EXPECT_TRUE(Visible(L"icon_success_download_system"));
  EXPECT_FALSE(platform::KillTimer(window->m_hWnd, OnlineRenewDownloadHandler::kTimerId)) << "the timer still runs";
}

// "确定" on the close question: the program ends with the gate still held (the window goes, then
// the page controller, which stops the task); the run that waited behind it ends there and no
// boot line ever runs.
TEST_F(OnlineRenewDownloadCompleteRunTest, ConfirmingTheCloseQuestionEndsTheRunWithoutABootEntry) {
  std::unique_ptr<CStepGateHold> question;
  ASSERT_NO_FATAL_FAILURE(RunToTheGateBehindTheQuestion(question));

  question->Keep();
  const int closuresBefore = window->ClosuresRun();
  window->DestroyWindow();
  controller.reset();
  EXPECT_TRUE(taskEnded.load());
  EXPECT_EQ(window->ClosuresRun(), closuresBefore);
  EXPECT_FALSE(std::filesystem::exists(machine->Root() / "bcdedit.log"));
  const std::string store = sandpiper::test::ReadFileBytes(machine->Root() / "bcd.store");
  EXPECT_EQ(store.find("bootsequence"), std::string::npos) << store;
}

// bcdedit fails on line 6: the run stops there with its panel, the image figure stays at 99 and the
// half-made entries are gone again, so no boot sequence points anywhere.
TEST_F(OnlineRenewDownloadCompleteRunTest, ABootLineThatFailsShowsItsPanelAndLeavesNoSequence) {
  ArrangeCompleteRun("[standins]\nbcdedit.fail=6\n");
  RunToTheEnd();
  EXPECT_EQ(WorkPage(), 4);
  SOUI::SWindow* panel = controller->GetPage()->FindChildByName(L"wnd_download_error_common");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->IsVisible(false));
  EXPECT_EQ(panel->FindChildByName(L"text_common_error")->GetWindowText(), L"BCDEdit命令执行失败");
  EXPECT_EQ(Handler().Progress().imagePercent.load(), 99);
  EXPECT_EQ(Handler().Progress().imagesDone.load(), 0);
  const std::string store = sandpiper::test::ReadFileBytes(machine->Root() / "bcd.store");
  EXPECT_EQ(store.find("bootsequence"), std::string::npos) << store;
  EXPECT_EQ(store.find("Veltrim"), std::string::npos) << store;
}

// The PE preparation fails (it shows its panel and leaves the ready flag down): the run ends there,
// writes no boot entry and never reaches the restart page, though the image is in place.
TEST_F(OnlineRenewDownloadCompleteRunTest, AFailedPreparationWritesNoBootEntryAndStaysOnTheErrorPage) {
  ArrangeCompleteRun("");
  std::atomic<bool> ended{false};
  Handler().SetTaskEndObserver([&] { ended = true; });
  Handler().SetPreparePeFunction([](const online_renew::PreparePeArgs& args) {
    args.errors->ShowDownloadError(L"PE准备失败");
  });
  Tab(L"tabctrl_page_online_renew_work")->SetCurSel(OnlineRenewDownloadHandler::kDownloadPage);
  ASSERT_TRUE(uitest::PumpUntil([&] { return ended.load(); }, 200000));
  sandpiper::test::PumpMessages();
  EXPECT_EQ(WorkPage(), 4);
  SOUI::SWindow* panel = controller->GetPage()->FindChildByName(L"wnd_download_error_common");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->IsVisible(false));
  EXPECT_EQ(panel->FindChildByName(L"text_common_error")->GetWindowText(), L"PE准备失败");
  EXPECT_TRUE(Handler().GetBootCommands().empty());
  EXPECT_FALSE(std::filesystem::exists(machine->Root() / "bcdedit.log"));
  EXPECT_LT(Handler().Progress().imagePercent.load(), 99);
  EXPECT_EQ(Handler().Progress().imagesDone.load(), 0);
}

// The program closes while the PE preparation runs: the preparation sees the cancel, the task shows
// nothing and runs no boot line.
TEST_F(OnlineRenewDownloadCompleteRunTest, ClosingDuringThePreparationRunsNoBootLine) {
  ArrangeCompleteRun("");
  std::atomic<bool> started{false}, sawCancel{false};
  Handler().SetPreparePeFunction([&](const online_renew::PreparePeArgs& args) {
    started = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (args.context->GetState() != task_scheduler::Context::kCancel && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    sawCancel = args.context->GetState() == task_scheduler::Context::kCancel;
  });
  Tab(L"tabctrl_page_online_renew_work")->SetCurSel(OnlineRenewDownloadHandler::kDownloadPage);
  ASSERT_TRUE(uitest::PumpUntil([&] { return started.load(); }, 200000));
  const int closuresBefore = window->ClosuresRun();
  // As the main window goes: its window first, then the page controller (which stops the task).
  window->DestroyWindow();
  controller.reset();
  EXPECT_TRUE(sawCancel.load());
  EXPECT_EQ(window->ClosuresRun(), closuresBefore);
  EXPECT_FALSE(std::filesystem::exists(machine->Root() / "bcdedit.log"));
}

}  // namespace
