/*
 * Checks loading catchhelper.dll from the program's folder, C:\Prog by the machine file. Each kind
 * of failure shows one system-modal box and gives no manager. The built module yields a manager
 * with an observer registry, and loading again frees the previous handle. The destructor leaves
 * the module loaded. Boxes go to a recorder that each test installs in place of the global
 * service.
 */
#include "app/CCatchHelperDll.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/MessageBox.h"
#include "tests/fixtures/TempMachine.h"

namespace {

// Records every box request and answers IDOK without showing anything.
class CatchHelperBoxRecorder : public platform::IMessageBoxService {
 public:
  int Show(const platform::MessageBoxRequest& request) override {
    requests.push_back(request);
    return IDOK;
  }
  std::vector<platform::MessageBoxRequest> requests;
};

// The program in C:\Prog; `module` (a host file, or empty) placed beside it as catchhelper.dll.
class CCatchHelperDllTest : public ::testing::Test {
 protected:
  // The recorder replaces the global service for the test's lifetime, and the destructor puts the
  // previous one back.
  CCatchHelperDllTest() : machine_("[program]\nPath=C:\\Prog\\Sandpiper.exe\n") {
    std::filesystem::create_directories(machine_.DriveC() / "Prog");
    previous_ = platform::SetMessageBoxService(boxes_);
  }
  ~CCatchHelperDllTest() override { platform::SetMessageBoxService(previous_); }

  // Overwrites any module already placed, so each case sees only its own file.
  void Place(const std::filesystem::path& module) {
    std::filesystem::copy_file(module, machine_.DriveC() / "Prog" / "catchhelper.dll",
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Gives an empty path when the built module cannot be found.
  static std::filesystem::path RealCatcher() {
    const auto found = platform::module::FindModuleFile(L"catchhelper.dll");
    return found ? *found : std::filesystem::path();
  }

  sandpiper::test::TempMachine machine_;
  std::shared_ptr<CatchHelperBoxRecorder> boxes_ = std::make_shared<CatchHelperBoxRecorder>();
  std::shared_ptr<platform::IMessageBoxService> previous_;
};

TEST_F(CCatchHelperDllTest, BrokenModulesTellTheUserOnceAndGiveNoManager) {
  struct Case {
    const char* module;  // file in the test modules folder; null: none placed
    const wchar_t* text;
    bool kept;
  };
  const Case cases[] = {
      {nullptr, L"无法加载DLL,catchhelper.dll", false},
      {"NoExportCatch.dll", L"无法获取导出函数,getRUVDumpCatchMgrExportInterface", true},
      {"NullCatch.dll", L"函数返回空,getRUVDumpCatchMgrExportInterface", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module ? c.module : "none");
    // Removes the previous case's module, so the first case has none to load.
    std::filesystem::remove(machine_.DriveC() / "Prog" / "catchhelper.dll");
    if (c.module) Place(std::filesystem::path(SANDPIPER_APP_TEST_MODULES) / c.module);
    boxes_->requests.clear();
    {
      // Construction loads the module, and on failure the box is shown at once.
      CCatchHelperDll catcher;
      EXPECT_EQ(catcher.GetInterface(), nullptr);
      ASSERT_EQ(boxes_->requests.size(), 1u);
      EXPECT_EQ(boxes_->requests[0].text, c.text);
      EXPECT_EQ(boxes_->requests[0].caption, L"提示");
      EXPECT_EQ(boxes_->requests[0].owner, nullptr);
      EXPECT_NE(boxes_->requests[0].type & MB_SYSTEMMODAL, 0u);
      // A module that loads but lacks the export, or whose export returns null, stays loaded; only
      // a missing file leaves no module.
      EXPECT_EQ(catcher.GetModule() != nullptr, c.kept);
      // Released explicitly, since the destructor frees nothing.
      catcher.Release();
    }
  }
}

TEST_F(CCatchHelperDllTest, TheRealCatcherGivesItsManagerAndLoadTwiceFreesTheFirstModule) {
  ASSERT_FALSE(RealCatcher().empty());
  Place(RealCatcher());
  CCatchHelperDll catcher;
  ASSERT_NE(catcher.GetInterface(), nullptr);
  EXPECT_TRUE(boxes_->requests.empty());
  ASSERT_NE(catcher.GetInterface()->GetObserverRegistry(), nullptr);
  wchar_t file[MAX_PATH] = {};
  ASSERT_GT(platform::GetModuleFileNameW(catcher.GetModule(), file, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(file), L"C:\\Prog\\catchhelper.dll") << "loaded from the program's folder";
  const HMODULE first = catcher.GetModule();
  // Loading again replaces the handle and frees the old one, so the old handle no longer names a
  // file.
  ASSERT_TRUE(catcher.Load());
  EXPECT_NE(catcher.GetModule(), first);
  EXPECT_EQ(platform::GetModuleFileNameW(first, file, MAX_PATH), 0u) << "the first handle was freed";
  // Unload clears both module and interface; FreeModule with nothing loaded still reports true.
  EXPECT_TRUE(catcher.Unload());
  EXPECT_EQ(catcher.GetModule(), nullptr);
  EXPECT_EQ(catcher.GetInterface(), nullptr);
  EXPECT_TRUE(catcher.FreeModule()) << "nothing loaded";
}

TEST_F(CCatchHelperDllTest, TheDestructorFreesNothing) {
  Place(RealCatcher());
  HMODULE module = nullptr;
  {
    CCatchHelperDll catcher;
    module = catcher.GetModule();
    ASSERT_NE(module, nullptr);
  }
  wchar_t file[MAX_PATH] = {};
  // The module outlives the catcher, so the test frees it itself.
  EXPECT_GT(platform::GetModuleFileNameW(module, file, MAX_PATH), 0u) << "still loaded";
  EXPECT_TRUE(platform::FreeLibrary(module));
}

}  // namespace
