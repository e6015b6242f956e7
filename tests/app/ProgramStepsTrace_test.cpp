// The program's real start-up and shutdown steps, run through the entry on a machine root with
// every stand-in, traced through what the platform records (fonts, OLE, the shell's open log)
// and what the toolkit and the main window show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Share/AppTheme.h"
#include "Share/CSingleExe.h"
#include "Share/GlobalParamsMgr.h"
#include "UI/MainDlg.h"
#include "UI/SPartBottom.h"
#include "UI/SPartCaption.h"
#include "Utility/TextConvert.h"
#include "app/ProcessConstants.h"
#include "app/ProgramSteps.h"
#include "net/AccountModuleBridge.h"
#include "net/MakerSettings.h"
#include "net/ProgramExit.h"
#include "platform/core/Com.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/Resource.h"
#include "platform/gdiplus/FontResource.h"
#include "platform/module/Module.h"
#include "platform/window/Window.h"
#include "tests/fixtures/TempMachine.h"
#include "toolkit/SApplication.h"
#include "toolkit/render/SFontMap.h"
#include "uikit/SDlgTipChina.h"

namespace {

// Thrown by the exit hook so that the program's exit unwinds out of RunProgramEntry carrying its
// code.
struct TracedProgramExit {
  int code;
};

// Reads the whole file as bytes. A missing file gives an empty string, which ShellOpens relies on
// when nothing was opened.
std::string TracedStepsFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The real steps, each followed by a line saying what it left behind.
class TracedProgramSteps : public CProgramStartupSteps {
 public:
  std::vector<std::string> trace;
  // What the main window's first timer opens: records that the window is shown, then ends the loop.
  void AddFont() override {
    // Each override runs the base step first and only then records what it left behind, so the
    // line describes the state after the step.
    CProgramStartupSteps::AddFont();
    trace.push_back(FontLine("font"));
  }
  void OleInitialize() override {
    CProgramStartupSteps::OleInitialize();
    // Counts the OLE calls recorded so far: 1 after initialize, 2 after uninitialize.
    trace.push_back("ole " + std::to_string(platform::OleCalls().size()));
  }
  void SetUpToolkit() override {
    CProgramStartupSteps::SetUpToolkit();
    SOUI::SApplication* app = GetApplication();
    wchar_t cwd[MAX_PATH] = {};
    platform::GetCurrentDirectoryW(MAX_PATH, cwd);
    // Builds one line from the toolkit's state: the host class name, the current folder (which the
    // step moves to the program folder), and the theme and style.
    std::string line = "toolkit " + WideToUtf8(app->GetHostClassName()) + " cwd=" + WideToUtf8(cwd);
    line += " theme=" + WideToUtf8(GetAppTheme()) + "/" + WideToUtf8(GetAppThemeStyle());
    // "translator" is written only when a translator exists and translating the given text in the
    // text context returns it unchanged.
    line += app->GetTranslator() && app->tr(L"提示", L"text") == L"提示" ? " translator" : " no-translator";
    line += app->GetToolTipFactory() ? " tooltips" : " no-tooltips";
    pugi::xml_document layout;
    // Loading the main window layout by name shows whether the resource package was found.
    line += app->LoadXmlDocument(layout, L"LAYOUT:XML_MAINWND") ? " layouts" : " no-layouts";
    // A non-zero ID for btn_close shows that the name table was loaded.
    line += app->Name2ID(L"btn_close") != 0 ? " names" : " no-names";
    trace.push_back(line);
  }
  void LaunchSplash() override {
    CProgramStartupSteps::LaunchSplash();
    trace.push_back("splash");
  }
  void CreateMainWindow() override {
    CProgramStartupSteps::CreateMainWindow();
    // Current() is null if creation failed; the test then records "no main window" and skips the
    // dialogs.
    CMainDlg* window = CMainDlg::Current();
    if (!window) {
      trace.push_back("no main window");
      return;
    }
    // Records which part logics the window got and whether it is visible yet. In a normal start it
    // is still hidden at this point.
    trace.push_back(std::string("main window") + (dynamic_cast<SPartCaption*>(window->GetCaptionLogic()) ? " caption" : "") +
                    (dynamic_cast<SPartBottom*>(window->GetBottomLogic()) ? " bottom" : "") +
                    (platform::IsWindowVisible(window->m_hWnd) ? " visible" : " hidden"));
    // Replaces the window's dialogs so the run stays headless. The downloader start is logged, and
    // the welcome dialog records whether the window is shown by then. It then posts quit, which
    // ends RunMessageLoop with code 0.
    MainDlgDialogs dialogs;
    dialogs.initDownloader = [this] { trace.push_back("downloader started"); };
    dialogs.welcome = [this, window](HWND) {
      trace.push_back(std::string("welcome over a ") + (platform::IsWindowVisible(window->m_hWnd) ? "shown" : "hidden") +
                      " window");
      platform::PostQuitMessage(0);
    };
    window->SetDialogs(dialogs);
  }
  int RunMessageLoop() override {
    const int code = CProgramStartupSteps::RunMessageLoop();
    trace.push_back("loop " + std::to_string(code));
    return code;
  }
  bool ShowIncompleteTip() override {
    const bool download = CProgramStartupSteps::ShowIncompleteTip();
    trace.push_back(download ? "tip: download" : "tip: cancel");
    return download;
  }
  void OpenProductPage() override {
    CProgramStartupSteps::OpenProductPage();
    trace.push_back("product page");
  }
  void DeleteMainWindow() override {
    CProgramStartupSteps::DeleteMainWindow();
    // After deletion Current() must be null; "main window kept" would mean the window outlived its
    // step.
    trace.push_back(CMainDlg::Current() ? "main window kept" : "no window");
  }
  void DeleteApplication() override {
    CProgramStartupSteps::DeleteApplication();
    trace.push_back(SOUI::SApplication::getSingletonPtr() ? "application kept" : "application deleted");
  }
  void RemoveFont() override {
    CProgramStartupSteps::RemoveFont();
    trace.push_back(FontLine("font after"));
  }
  void OleUninitialize() override {
    CProgramStartupSteps::OleUninitialize();
    trace.push_back("ole " + std::to_string(platform::OleCalls().size()));
  }
  void UnInitDownloader(int exitCode) override {
    // Recorded before the base call because the run ends in the exit hook, which throws. A line
    // pushed after it would never be added.
    trace.push_back("download library " + std::to_string(exitCode));
    CProgramStartupSteps::UnInitDownloader(exitCode);
  }

 private:
  // Gives the number of font files registered for the process and whether the "Setup" family is
  // installed. For example, "font 1 Setup" after AddFont and "font after 0 no-Setup" after
  // RemoveFont.
  static std::string FontLine(const char* what) {
    return std::string(what) + " " + std::to_string(platform::fonts::ProcessFontFiles().size()) +
           (SOUI::SFontMap::Instance().IsInstalledFamily(L"Setup") ? " Setup" : " no-Setup");
  }
};

// The program in C:\Prog with its resource package and its modules (account, crash catcher,
// advertising, hot-plug) beside it; after Install its data folder and config.ini exist (the self
// check passes).
class ProgramStepsTraceTest : public ::testing::Test {
 protected:
  // Builds the program folder on the temporary machine's C drive. The constructor body has to
  // finish before any step runs.
  ProgramStepsTraceTest() : machine_("[program]\nPath=C:\\Prog\\Sandpiper.exe\n") {
    const auto prog = machine_.DriveC() / "Prog";
    std::filesystem::create_directories(prog);
    // Modules that cannot be found are skipped rather than failing the set-up.
    for (const wchar_t* name : {L"vip.dll", L"catchhelper.dll", L"adv.dll", L"QdHotPlug.dll"})
      if (const auto file = platform::module::FindModuleFile(name))
        std::filesystem::copy_file(*file, prog / std::filesystem::path(*file).filename());
    std::filesystem::copy(SANDPIPER_TOOLKIT_UIRES_DIR, prog / "uires", std::filesystem::copy_options::recursive);
    std::ifstream font(SANDPIPER_SETUP_FONT_FILE, std::ios::binary);
    // Registers the font file's bytes as resource RESDATA #200. Without it, AddFont adds nothing,
    // as the font test below shows.
    platform::resource::RegisterResource(L"RESDATA", L"#200", std::string(std::istreambuf_iterator<char>(font), {}));
    // Each exit now throws TracedProgramExit. The previous hook is kept so the destructor can
    // restore it.
    previousExit_ = SetProgramExitHook([](int code) { throw TracedProgramExit{code}; });
    GlobalParamsMgr::Instance().SetLaunchSwitch(L"");
    AccountModuleBridge::ForgetInitDataForTests();
    platform::ResetOleCalls();
    // Off-screen, whatever display the test run has; the steps move the current folder.
    if (const char* display = std::getenv("DISPLAY")) display_ = display;
    ::unsetenv("DISPLAY");
  }
  ~ProgramStepsTraceTest() override {
    // Deleting a null pointer does nothing, so a run that cleaned up after itself is unaffected.
    delete CMainDlg::Current();  // left by a run that stopped half-way
    // The steps change the current folder to C:\Prog, so the folder captured at construction is
    // restored.
    std::filesystem::current_path(hostFolder_);
    if (!display_.empty()) ::setenv("DISPLAY", display_.c_str(), 1);
    platform::resource::RemoveResource(L"RESDATA", L"#200");
    // Releasing the guard lets the next test's single-instance check find no holder.
    SingleInstanceGuard().Release();
    SetProgramExitHook(previousExit_);
    GlobalParamsMgr::Instance().SetLaunchSwitch(L"");
    AccountModuleBridge::ForgetInitDataForTests();
  }
  void Install() {
    // With config.ini present the self check passes. Tests that skip Install take the tip branch
    // instead.
    machine_.WriteFile("drives/C/ProgramData/Sandpiper/config.ini", "[App]\r\nsid=001\r\n");
  }
  // Runs the entry to the download library's end; the exit code it was given.
  int RunToTheEnd(TracedProgramSteps& steps, const std::wstring& commandLine = L"") {
    try {
      RunProgramEntry(commandLine, steps);
    } catch (const TracedProgramExit& seen) {
      return seen.code;
    }
    // Reached only if the entry returns without going through the exit hook.
    return -1;
  }
  // Empty when the shell opened nothing, because the log file then does not exist.
  std::string ShellOpens() { return TracedStepsFile(machine_.Root() / "shell-open.log"); }

  sandpiper::test::TempMachine machine_;
  ProgramExitHook previousExit_;
  std::string display_;
  // Initialized before the constructor body runs, so it holds the folder from before any step
  // moved it.
  std::filesystem::path hostFolder_ = std::filesystem::current_path();
};

TEST_F(ProgramStepsTraceTest, ANormalStartShowsTheMainWindowAndShutsDownInOrder) {
  Install();
  TracedProgramSteps steps;
  EXPECT_EQ(RunToTheEnd(steps), 0);
  // The window is hidden when created and shown by the time the welcome dialog comes. Shutdown
  // then removes the window, the application, the font and OLE, and the downloader gets the loop's
  // 0.
  const std::vector<std::string> expected = {
      "font 1 Setup",
      "ole 1",
      "toolkit MainClsKitewingApp cwd=C:\\Prog theme=default/pebble translator tooltips layouts names",
      "splash",
      "main window caption bottom hidden",
      "downloader started",
      "welcome over a shown window",
      "loop 0",
      "no window",
      "application deleted",
      "font after 0 no-Setup",
      "ole 2",
      "download library 0",
  };
  EXPECT_EQ(steps.trace, expected);
  // One initialize and one uninitialize, both returning S_OK.
  EXPECT_EQ(platform::OleCalls(), (std::vector<platform::OleCall>{{true, S_OK}, {false, S_OK}}));
  EXPECT_TRUE(ShellOpens().empty());
}

TEST_F(ProgramStepsTraceTest, AFailedSelfCheckShowsTheTipAndDownloadOpensTheProductPage) {
  struct Case {
    INT_PTR answer;
    bool productPage;
  };
  // Only the answer 1 counts as download and opens the product page; 2 and 8 both cancel.
  for (const Case& c : {Case{2, false}, Case{8, false}, Case{1, true}}) {
    SCOPED_TRACE(c.answer);
    TracedProgramSteps steps;
    std::vector<std::wstring> lines;
    steps.SetTipRunner([&](SOUI::SDlgTipChina& tip) {
      lines = tip.GetLines();
      return c.answer;
    });
    EXPECT_EQ(RunToTheEnd(steps), 0);
    // The tip carries one line of text and an empty second line.
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"检测到程序不完整，请重新下载安装！", L""}));
    std::vector<std::string> expected = {
        "font 1 Setup", "ole 1",
        "toolkit MainClsKitewingApp cwd=C:\\Prog theme=default/pebble translator tooltips layouts names",
        c.productPage ? "tip: download" : "tip: cancel"};
    if (c.productPage) expected.push_back("product page");
    // Even without a main window, shutdown records the same five lines as a normal run.
    for (const char* line : {"no window", "application deleted", "font after 0 no-Setup", "ole 2", "download library 0"})
      expected.push_back(line);
    EXPECT_EQ(steps.trace, expected);
    // The product page URL appears in the log followed by a newline only when download was chosen.
    EXPECT_EQ(ShellOpens(), c.productPage ? WideToUtf8(maker_settings::ProductPageUrl()) + "\n" : std::string());
    // The fixture's destructor runs once for all three cases, so the guard, the init-data flag and
    // the OLE log are reset by hand between them.
    SingleInstanceGuard().Release();
    AccountModuleBridge::ForgetInitDataForTests();
    platform::ResetOleCalls();
  }
}

TEST_F(ProgramStepsTraceTest, WithoutTheFontResourceNoFontIsAddedOrRemoved) {
  platform::resource::RemoveResource(L"RESDATA", L"#200");
  // The generation counter shows whether any font was registered or removed, not just the count
  // afterwards.
  const std::uint64_t generation = platform::fonts::ProcessFontsGeneration();
  TracedProgramSteps steps;
  // Install is not called here, so the self check fails. Answering 2 cancels the tip and the run
  // still reaches the exit.
  steps.SetTipRunner([](SOUI::SDlgTipChina&) { return INT_PTR{2}; });
  EXPECT_EQ(RunToTheEnd(steps), 0);
  ASSERT_FALSE(steps.trace.empty());
  EXPECT_EQ(steps.trace.front(), "font 0 no-Setup");
  EXPECT_EQ(platform::fonts::ProcessFontsGeneration(), generation) << "nothing was registered or removed";
}

TEST_F(ProgramStepsTraceTest, ASecondInstanceOpensNothingAndShutsDownTheSameWay) {
  Install();
  // Another guard with the same mutex name takes it first, so the program's own guard finds that
  // it is not the only instance.
  CSingleExe running(L"MUTEX_SANDPIPER", L"", L"");
  running.SetActivate(false);
  ASSERT_TRUE(running.IsSingle());
  // Activation is turned off for this run and turned back on afterwards, since the
  // ProcessConstants test expects the guard's default to be true.
  SingleInstanceGuard().SetActivate(false);
  TracedProgramSteps steps;
  steps.SetTipRunner([&](SOUI::SDlgTipChina&) {
    // If the tip were asked, this line would appear in the trace; the expected list shows it never
    // does.
    steps.trace.push_back("tip asked");
    return INT_PTR{1};
  });
  EXPECT_EQ(RunToTheEnd(steps), 0);
  SingleInstanceGuard().SetActivate(true);
  const std::vector<std::string> expected = {
      "font 1 Setup", "ole 1",
      "toolkit MainClsKitewingApp cwd=C:\\Prog theme=default/pebble translator tooltips layouts names",
      "no window", "application deleted", "font after 0 no-Setup", "ole 2", "download library 0"};
  EXPECT_EQ(steps.trace, expected);
  EXPECT_TRUE(ShellOpens().empty());
}

}  // namespace
