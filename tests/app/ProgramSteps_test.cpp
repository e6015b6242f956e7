/*
 * Drives the program's whole entry routine on a temporary machine and checks what it leaves
 * behind. The fixture sets up four things: the program folder, a stale mount-image registry entry,
 * a message box service that records each text and answers OK, and an exit hook that throws
 * instead of ending the process. Its destructor puts each of these process-wide settings back. One
 * test follows a run whose self check fails all the way through shutdown. The other starts beside
 * an instance that already holds the single-instance mutex and expects an early return.
 */
#include "app/ProgramSteps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Share/CSingleExe.h"
#include "Share/GlobalParamsMgr.h"
#include "app/ProcessConstants.h"
#include "net/AccountModuleBridge.h"
#include "net/ProgramExit.h"
#include "platform/core/Errors.h"
#include "platform/core/MessageBox.h"
#include "platform/module/Module.h"
#include "platform/registry/Registry.h"
#include "tests/fixtures/TempMachine.h"

namespace {

// Thrown by the exit hook, so a test can catch the exit code at the point where the real program
// would end.
struct ProgramStepsExitSeen {
  int code;
};

class ProgramStepsBoxes : public platform::IMessageBoxService {
 public:
  int Show(const platform::MessageBoxRequest& request) override {
    texts.push_back(request.text);
    return IDOK;
  }
  std::vector<std::wstring> texts;
};

// The program in C:\Prog with the account module and the crash catcher beside it, no product
// data folder (the self check fails), and one stale mount entry of the program's.
class ProgramStepsTest : public ::testing::Test {
 protected:
  ProgramStepsTest() : machine_("[program]\nPath=C:\\Prog\\Sandpiper.exe\n") {
    std::filesystem::create_directories(machine_.DriveC() / "Prog");
    // Each module is copied only when FindModuleFile locates it; the first test asserts that the
    // crash catcher's copy exists.
    for (const wchar_t* name : {L"vip.dll", L"catchhelper.dll"}) {
      const auto file = platform::module::FindModuleFile(name);
      if (file) std::filesystem::copy_file(*file, machine_.DriveC() / "Prog" / std::filesystem::path(*file).filename());
    }
    HKEY key = nullptr;
    platform::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\WIMMount\\Mounted Images\\m1", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    const std::wstring path = L"C:\\Sandpiper\\mnt";
    // The size counts the terminating null, so the stored string reads back whole.
    platform::RegSetValueExW(key, L"Mount Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    platform::RegCloseKey(key);
    previousBoxes_ = platform::SetMessageBoxService(boxes_);
    // Because the hook throws, the code that called it never runs past the exit. The previous hook
    // is kept so the destructor can restore it.
    previousExit_ = SetProgramExitHook([](int code) { throw ProgramStepsExitSeen{code}; });
    // Clears any launch switch and init data that an earlier test may have left in these
    // process-wide objects.
    GlobalParamsMgr::Instance().SetLaunchSwitch(L"");
    AccountModuleBridge::ForgetInitDataForTests();
    // Off-screen, whatever display the test run has; the steps move the current folder.
    if (const char* display = std::getenv("DISPLAY")) display_ = display;
    ::unsetenv("DISPLAY");
  }
  ~ProgramStepsTest() override {
    // Returns to the folder recorded when the fixture was built, because the steps change the
    // current folder.
    std::filesystem::current_path(hostFolder_);
    if (!display_.empty()) ::setenv("DISPLAY", display_.c_str(), 1);
    SingleInstanceGuard().Release();
    SetProgramExitHook(previousExit_);
    platform::SetMessageBoxService(previousBoxes_);
    GlobalParamsMgr::Instance().SetLaunchSwitch(L"");
    AccountModuleBridge::ForgetInitDataForTests();
  }
  // True while the stale entry's key can still be opened; a run that reaches shutdown is expected
  // to delete it.
  bool MountEntryThere() {
    HKEY key = nullptr;
    if (platform::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\WIMMount\\Mounted Images\\m1", 0,
                                KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
      return false;
    platform::RegCloseKey(key);
    return true;
  }

  sandpiper::test::TempMachine machine_;
  std::shared_ptr<ProgramStepsBoxes> boxes_ = std::make_shared<ProgramStepsBoxes>();
  std::shared_ptr<platform::IMessageBoxService> previousBoxes_;
  ProgramExitHook previousExit_;
  std::string display_;
  std::filesystem::path hostFolder_ = std::filesystem::current_path();
};

TEST_F(ProgramStepsTest, AFailedSelfCheckStillShutsDownAndTheDownloadLibraryEndsTheProcessWithZero) {
  ASSERT_TRUE(std::filesystem::exists(machine_.DriveC() / "Prog" / "catchhelper.dll"));
  CProgramStartupSteps steps;
  // Starts at -1, so a run that returns without calling the exit hook fails the check below.
  int exitCode = -1;
  try {
    RunProgramEntry(L"", steps);
  } catch (const ProgramStepsExitSeen& seen) {
    exitCode = seen.code;
  }
  EXPECT_EQ(exitCode, 0) << "shutdown ends in the download library's exit";
  EXPECT_FALSE(MountEntryThere());
  EXPECT_TRUE(boxes_->texts.empty()) << "the crash catcher loaded without a box";
  EXPECT_FALSE(HandAccountModuleInitData()) << "start-up handed the account module its values";
  AccountModuleBridge::Release();
}

TEST_F(ProgramStepsTest, SuccessBesideARunningInstanceReturnsBeforeEverythingElse) {
  // This object takes the mutex first, so the entry routine below sees another instance already
  // running.
  CSingleExe running(L"MUTEX_SANDPIPER", L"", L"");
  running.SetActivate(false);
  ASSERT_TRUE(running.IsSingle());
  // Activation is switched off on both guards before the run; the last line of the test turns the
  // shared guard's activation back on for later tests.
  SingleInstanceGuard().SetActivate(false);
  CProgramStartupSteps steps;
  EXPECT_EQ(RunProgramEntry(L"/success", steps), 0);
  EXPECT_TRUE(MountEntryThere()) << "nothing after the first start ran";
  EXPECT_FALSE(std::filesystem::exists(machine_.Root() / "netsh.log"));
  SingleInstanceGuard().SetActivate(true);
}

}  // namespace
