/*
 * Drives the program entry through a recorder of its start-up and shutdown steps to pin down their
 * order and branches. Also checks how the command line becomes the stored launch switch, how stale
 * mounted-image entries are removed from a temporary machine's registry, and that the account
 * module gets its init data from the settings once per process. EntryStepRecorder appends each
 * step's name to trace and answers the branching steps from its public fields. EntryJoin builds
 * the expected traces from the set-up and shutdown lists. The launch switch lives in a
 * process-wide singleton, so the fixture clears it before and after each test.
 */
#include "app/ProgramEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Share/GlobalParamsMgr.h"
#include "Utility/DigestText.h"
#include "net/AccountModuleBridge.h"
#include "platform/core/Errors.h"
#include "platform/module/Module.h"
#include "platform/registry/Registry.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

// Records every step by name; the answers of the branching steps are set per test.
class EntryStepRecorder : public IStartupSteps {
 public:
  bool firstStartGoesOn = true;
  bool single = true;
  bool checkPasses = true;
  bool tipConfirmed = false;
  int loopResult = 0;
  // Stays -1 until UnInitDownloader runs, so a test can tell that shutdown was never reached.
  int exitCodeSeen = -1;
  std::vector<std::string> trace;

  void InitLogging() override { trace.push_back("logging"); }
  bool RunFirstStart() override {
    trace.push_back("first-start");
    return firstStartGoesOn;
  }
  void CleanImageMounts() override { trace.push_back("mounts"); }
  void AddFont() override { trace.push_back("font"); }
  void CurlGlobalInit() override { trace.push_back("curl"); }
  void InitAccountModule() override { trace.push_back("account"); }
  void SetDefaultUnit() override { trace.push_back("dp"); }
  void InstallCrashCatcher() override { trace.push_back("catcher"); }
  void OleInitialize() override { trace.push_back("ole"); }
  void SetUpToolkit() override { trace.push_back("toolkit"); }
  bool IsSingleInstance() override {
    trace.push_back("single");
    return single;
  }
  bool SelfCheck() override {
    trace.push_back("check");
    return checkPasses;
  }
  void LaunchSplash() override { trace.push_back("splash"); }
  void CreateMainWindow() override { trace.push_back("window"); }
  int RunMessageLoop() override {
    trace.push_back("loop");
    return loopResult;
  }
  bool ShowIncompleteTip() override {
    trace.push_back("tip");
    return tipConfirmed;
  }
  void OpenProductPage() override { trace.push_back("product-page"); }
  void DeleteMainWindow() override { trace.push_back("~window"); }
  void ReleaseAccountModule() override { trace.push_back("~account"); }
  void ReleaseThemeValues() override { trace.push_back("~theme"); }
  void DeleteApplication() override { trace.push_back("~app"); }
  void ReleaseTranslatorAndResources() override { trace.push_back("~translator"); }
  void UninitWebEngine() override { trace.push_back("~wke"); }
  void EndTooltipFactory() override { trace.push_back("~tooltip"); }
  void ReleaseRenderFactories() override { trace.push_back("~render"); }
  void RemoveFont() override { trace.push_back("~font"); }
  void DeleteImageDecoderSetting() override { trace.push_back("~decoder"); }
  void OleUninitialize() override { trace.push_back("~ole"); }
  void CurlGlobalCleanup() override { trace.push_back("~curl"); }
  void DeleteCrashCatcher() override { trace.push_back("~catcher"); }
  // The last shutdown step. It keeps the exit code the entry hands it, which the tests compare
  // with the loop result, or with 0 when no loop ran.
  void UnInitDownloader(int exitCode) override {
    trace.push_back("~downloader");
    exitCodeSeen = exitCode;
  }
};

// Concatenates the groups in order. For example, {{"logging"}, kEntrySetUp} gives "logging"
// followed by the eight set-up names.
std::vector<std::string> EntryJoin(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// These run after logging (and after first-start when it runs) and before the single-instance
// check, in every branch that goes on.
const std::vector<std::string> kEntrySetUp = {"mounts", "font", "curl", "account", "dp", "catcher", "ole", "toolkit"};
// Each run that reaches shutdown ends with these fourteen steps, with "~downloader" last, whether
// or not a window was created.
const std::vector<std::string> kEntryShutdown = {"~window", "~account", "~theme", "~app",
                                                 "~translator", "~wke", "~tooltip", "~render", "~font", "~decoder",
                                                 "~ole", "~curl", "~catcher", "~downloader"};

class ProgramEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { GlobalParamsMgr::Instance().SetLaunchSwitch(L""); }
  void TearDown() override { GlobalParamsMgr::Instance().SetLaunchSwitch(L""); }
  EntryStepRecorder steps_;
};

TEST_F(ProgramEntryTest, NormalStartRunsEveryStepInOrderAndReturnsTheLoopResult) {
  steps_.loopResult = 7;
  // The loop's 7 becomes both the entry's return value and the code passed to UnInitDownloader.
  EXPECT_EQ(RunProgramEntry(L"", steps_), 7);
  EXPECT_EQ(steps_.trace, EntryJoin({{"logging"}, kEntrySetUp, {"single", "check", "splash", "window", "loop"},
                                     kEntryShutdown}));
  EXPECT_EQ(steps_.exitCodeSeen, 7);
}

TEST_F(ProgramEntryTest, SecondInstanceStartsNothingMoreAndShutsDownTheSameWay) {
  steps_.single = false;
  // A second instance skips the check, splash, window and loop, yet the full shutdown still runs
  // and the entry returns 0.
  EXPECT_EQ(RunProgramEntry(L"", steps_), 0);
  EXPECT_EQ(steps_.trace, EntryJoin({{"logging"}, kEntrySetUp, {"single"}, kEntryShutdown}));
  EXPECT_EQ(steps_.exitCodeSeen, 0);
}

TEST_F(ProgramEntryTest, FirstStartRunsBeforeEverythingElse) {
  // The /success switch inserts first-start straight after logging, ahead of all set-up.
  EXPECT_EQ(RunProgramEntry(L"/success", steps_), 0);
  EXPECT_EQ(steps_.trace, EntryJoin({{"logging", "first-start"}, kEntrySetUp,
                                     {"single", "check", "splash", "window", "loop"}, kEntryShutdown}));
}

TEST_F(ProgramEntryTest, FirstStartBesideAnotherInstanceReturnsAtOnceWithoutShutdown) {
  steps_.firstStartGoesOn = false;
  // When first start says stop, the entry returns 0 right after it: no set-up, no shutdown, so
  // exitCodeSeen keeps -1.
  EXPECT_EQ(RunProgramEntry(L"/success", steps_), 0);
  EXPECT_EQ(steps_.trace, (std::vector<std::string>{"logging", "first-start"}));
  EXPECT_EQ(steps_.exitCodeSeen, -1);
}

TEST_F(ProgramEntryTest, FailedSelfCheckShowsTheTipAndOpensTheProductPageOnlyWhenConfirmed) {
  struct Case {
    bool confirmed;
    std::vector<std::string> middle;
  };
  // After a failed check the tip is shown, and the product page follows only when it is confirmed.
  // Neither case creates a window or runs the loop.
  const Case cases[] = {{true, {"single", "check", "tip", "product-page"}}, {false, {"single", "check", "tip"}}};
  for (const Case& c : cases) {
    // A fresh recorder for each case keeps one case's trace out of the next.
    EntryStepRecorder steps;
    steps.checkPasses = false;
    steps.tipConfirmed = c.confirmed;
    EXPECT_EQ(RunProgramEntry(L"", steps), 0);
    EXPECT_EQ(steps.trace, EntryJoin({{"logging"}, kEntrySetUp, c.middle, kEntryShutdown})) << c.confirmed;
    EXPECT_EQ(steps.exitCodeSeen, 0);
  }
}

TEST_F(ProgramEntryTest, LaunchSwitchTable) {
  struct Case {
    const wchar_t* commandLine;
    const wchar_t* stored;
    bool firstStart;
  };
  // Only the exact, lower-case /success is stored and triggers first start. /failed1 and /failed2
  // are stored without first start. A trailing space, upper case or an extra word stores nothing.
  const Case cases[] = {
      {L"/success", L"/success", true}, {L"/success ", L"", false},  {L"/SUCCESS", L"", false},
      {L"/success x", L"", false},      {L"/failed1", L"/failed1", false}, {L"/failed2", L"/failed2", false},
      {L"", L"", false},
  };
  for (const Case& c : cases) {
    // The switch is global, so it is cleared before each case; otherwise a stored value would leak
    // into the next row.
    GlobalParamsMgr::Instance().SetLaunchSwitch(L"");
    EntryStepRecorder steps;
    RunProgramEntry(c.commandLine, steps);
    EXPECT_EQ(GlobalParamsMgr::Instance().GetLaunchSwitch(), c.stored) << "[" << c.commandLine << "]";
    // trace[1] is the step right after logging, so "first-start" there means the first-start
    // branch ran.
    EXPECT_EQ(steps.trace.size() > 1 && steps.trace[1] == "first-start", c.firstStart) << "[" << c.commandLine << "]";
  }
}

// Mounted images: a temporary machine's registry.
class MountedImagesTest : public ::testing::Test {
 protected:
  // Creates the entry under kMountedImagesKey in the 64-bit registry view, writes Mount Path only
  // when one is given, and adds a Detail sub key. Because of that sub key, removing the entry
  // requires removing its whole tree.
  void AddMount(const std::wstring& name, const wchar_t* mountPath) {
    HKEY key = nullptr;
    const std::wstring path = std::wstring(kMountedImagesKey) + L"\\" + name;
    ASSERT_EQ(platform::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (mountPath) {
      const std::wstring text = mountPath;
      // The byte count includes the terminating null: a 19-character path is (19 + 1) * 2 = 40
      // bytes.
      ASSERT_EQ(platform::RegSetValueExW(key, L"Mount Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }
    // A sub key below the entry: the entry goes with its tree.
    HKEY child = nullptr;
    ASSERT_EQ(platform::RegCreateKeyExW(key, L"Detail", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                                        &child, nullptr),
              ERROR_SUCCESS);
    platform::RegCloseKey(child);
    platform::RegCloseKey(key);
  }
  bool MountExists(const std::wstring& name) {
    HKEY key = nullptr;
    // An empty name tests the Mounted Images key itself rather than an entry below it.
    const std::wstring path = name.empty() ? std::wstring(kMountedImagesKey) : std::wstring(kMountedImagesKey) + L"\\" + name;
    if (platform::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
      return false;
    platform::RegCloseKey(key);
    return true;
  }
  sandpiper::test::TempMachine machine_;
};

TEST_F(MountedImagesTest, EntriesNamingTheProductInTheSameCaseGoWithTheirTree) {
  struct Case {
    const wchar_t* name;
    const wchar_t* mountPath;
    bool kept;
  };
  // Only a and b contain the name in the exact case used in their paths, so only they are removed.
  // The upper-case and lower-case spellings in c and d, the entry without a path and the unrelated
  // path all stay.
  const Case cases[] = {
      {L"a", L"C:\\Sandpiper\\mount", false},
      {L"b", L"D:\\work\\SandpiperTemp", false},
      {L"c", L"C:\\SANDPIPER\\mount", true},
      {L"d", L"C:\\sandpiper", true},
      {L"e", nullptr, true},
      {L"f", L"C:\\Other", true},
  };
  for (const Case& c : cases) AddMount(c.name, c.mountPath);
  // The return value counts removed entries.
  EXPECT_EQ(CleanStaleImageMounts(), 2);
  for (const Case& c : cases) EXPECT_EQ(MountExists(c.name), c.kept) << c.name;
  EXPECT_TRUE(MountExists(L"")) << "the Mounted Images key itself stays";
}

TEST_F(MountedImagesTest, NoKeyDoesNothing) {
  // With no Mounted Images key at all, nothing is removed and the key is not created.
  EXPECT_EQ(CleanStaleImageMounts(), 0);
  EXPECT_FALSE(MountExists(L""));
}

}  // namespace

namespace {

TEST(AccountModuleInitData, TheFifteenValuesComeFromTheSettingsOnce) {
  // The settings give the program path, the query sign key, the app server and management URLs,
  // and the product page URL read by the bridge.
  sandpiper::test::TempMachine machine(
      "[program]\nPath=C:\\Prog\\Sandpiper.exe\n"
      "[maker]\nQuerySignKey=AbCdEfGh0123456789AbCdEfGh012345\nAppServerUrl=https://app.maker.test/\n"
      "WebManageUrl=https://manage.maker.test/\nProductPageUrl=https://www.maker.test/brookmere\n");
  // The account module stand-in beside the program, where the bridge loads it from.
  const auto accountModule = platform::module::FindModuleFile(L"vip.dll");
  ASSERT_TRUE(accountModule.has_value());
  std::filesystem::create_directories(machine.DriveC() / "Prog");
  // The module goes into the program folder named by Path, where the bridge looks for it.
  std::filesystem::copy_file(*accountModule, machine.DriveC() / "Prog" / "vip.dll");
  // Clears the once-per-process flag so this test can hand the data over itself.
  AccountModuleBridge::ForgetInitDataForTests();
  ASSERT_TRUE(HandAccountModuleInitData());
  AccountModuleBridge& bridge = AccountModuleBridge::Instance();
  EXPECT_EQ(bridge.GetProductName(), L"Sandpiper");
  EXPECT_EQ(bridge.GetConfigIniPath(), L"C:\\ProgramData\\Sandpiper\\config.ini");
  EXPECT_EQ(bridge.GetWebBaseUrl(), L"https://app.maker.test/");
  EXPECT_EQ(bridge.GetProductPageUrl(), L"https://www.maker.test/brookmere");
  EXPECT_EQ(bridge.GetEmptyText(), L"");
  // The application key is the query recipe's key, the value the caption and the success dialog
  // hand over too (the module records its digest).
  const std::string calls = sandpiper::test::ReadFileBytes(machine.Root() / "vip-calls.log");
  // The call log records the key as "md5:" followed by the Md5Hex digest of the query sign key,
  // called with the argument 1 as shown.
  const std::string keyField = "md5:" + Md5Hex("AbCdEfGh0123456789AbCdEfGh012345", 1);
  // The search for the key is limited to the line that starts at "main.19". If that line has no
  // newline, the substring simply runs to the end of the log.
  const auto startupData = calls.find("main.19");
  ASSERT_NE(startupData, std::string::npos) << calls;
  EXPECT_NE(calls.substr(startupData, calls.find('\n', startupData) - startupData).find(keyField), std::string::npos)
      << calls;
  // A second call in the same process returns false.
  EXPECT_FALSE(HandAccountModuleInitData()) << "handed over once per process";
  // Releasing the bridge and clearing the flag again lets later tests hand the data over afresh.
  AccountModuleBridge::Release();
  AccountModuleBridge::ForgetInitDataForTests();
}

}  // namespace
