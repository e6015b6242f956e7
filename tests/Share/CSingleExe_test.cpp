/*
 * Exercises CSingleExe, which claims a named mutex and, when the name is taken, finds the first
 * instance's window by class and title and brings it forward. A peer program run through RunTool
 * plays the second process and prints single=0 or single=1. The final test checks GlobalParamsMgr
 * state and theme naming.
 */
#include "Share/CSingleExe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Share/AppTheme.h"
#include "Share/GlobalParamsMgr.h"
#include "platform/core/Handles.h"
#include "platform/window/Window.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

using namespace sandpiper::test;

namespace {

TEST(CSingleExe, ASecondProcessGetsFalseAndActivatesTheFirst) {
  TempMachine m;
  CSingleExe first(L"MUTEX_SANDPIPER", L"MainClsKitewingApp", L"Pebble一键重装系统");
  ASSERT_TRUE(first.IsSingle());
  ASSERT_TRUE(first.IsSingle());  // again: the handle is closed and the name taken anew
  TestWindow::RegisterClass(L"MainClsKitewingApp");
  TestWindow main({}, WS_VISIBLE | WS_MINIMIZE, nullptr, L"Pebble一键重装系统", L"MainClsKitewingApp");
  ASSERT_TRUE(platform::IsIconic(main.hwnd()));

  std::atomic<bool> done{false};
  std::string output;
  std::thread second([&] {
    output = RunTool({SANDPIPER_SINGLE_EXE_PEER, "MUTEX_SANDPIPER", "MainClsKitewingApp", "Pebble一键重装系统"});
    done = true;
  });
  // The activation arrives through the window directory; serve this thread meanwhile.
  MSG msg;
  // Polls with a 20 ms wait so the loop notices the peer's end even when no message arrives.
  while (!done) {
    if (platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      platform::DispatchMessageW(&msg);
    else
      platform::MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
  }
  // After the peer ends, leftover messages are drained so the restore and activation take effect
  // before the checks.
  second.join();
  while (platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) platform::DispatchMessageW(&msg);
  // single=0 means the peer saw the name taken; the minimized window must now be restored and in
  // front.
  EXPECT_EQ(output, "single=0\n");
  EXPECT_FALSE(platform::IsIconic(main.hwnd()));
  EXPECT_EQ(platform::GetForegroundWindow(), main.hwnd());

  // Released, the name is free for the next start.
  first.Release();
  EXPECT_EQ(RunTool({SANDPIPER_SINGLE_EXE_PEER, "MUTEX_SANDPIPER", "MainClsKitewingApp", "x"}), "single=1\n");
}

// With a find timeout of 0 the second guard gives up at once. It still holds its mutex handle
// until Release, which returns true and clears it.
TEST(CSingleExe, ASecondInstanceWithoutAWindowGivesUpAfterTheTimeout) {
  TempMachine m;
  CSingleExe first(L"MUTEX_ALONE", L"NoSuchClass", L"nobody");
  ASSERT_TRUE(first.IsSingle());
  CSingleExe second(L"MUTEX_ALONE", L"NoSuchClass", L"nobody");
  second.SetFindTimeout(0);  // one attempt
  EXPECT_FALSE(second.IsSingle());
  EXPECT_NE(second.GetMutexHandle(), nullptr);  // kept until release
  EXPECT_TRUE(second.Release());
  EXPECT_EQ(second.GetMutexHandle(), nullptr);
}

// Reset empties the mutex name and class but keeps the title, and it restores activation to on and
// the find timeout to 120000.
TEST(CSingleExe, ResetKeepsTheTitle) {
  CSingleExe guard(L"m", L"c", L"t");
  guard.SetActivate(false);
  guard.SetFindTimeout(5);
  guard.Reset();
  EXPECT_EQ(guard.GetMutexName(), L"");
  EXPECT_EQ(guard.GetWndClass(), L"");
  EXPECT_EQ(guard.GetWndTitle(), L"t");
  EXPECT_TRUE(guard.GetActivate());
  EXPECT_EQ(guard.GetFindTimeout(), 120000);
}

TEST(GlobalParamsMgr, LaunchStateAndTheme) {
  auto& params = GlobalParamsMgr::Instance();
  EXPECT_EQ(&params, &GlobalParamsMgr::Instance());
  EXPECT_EQ(params.GetLaunchSwitch(), L"");
  params.SetLaunchSwitch(L"/success");
  EXPECT_EQ(params.GetLaunchSwitch(), L"/success");
  EXPECT_FALSE(params.GetWinReFlag());
  EXPECT_FALSE(params.IsModalPromptShowing());
  params.SetModalPromptShowing(true);
  EXPECT_TRUE(params.IsModalPromptShowing());
  params.SetModalPromptShowing(false);
  SetThemeNames(L"default", L"");
  EXPECT_EQ(GetAppThemeStyle(), L"default");
}

}  // namespace
