// The stack of modal dialogs, with dialogs that run real nested modal loops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Share/DlgRecallManager.h"
#include "platform/window/Window.h"
#include "tests/Share/WindowDoubles.h"
#include "tests/fixtures/TempMachine.h"

using namespace sandpiper::test;
using ::testing::ElementsAre;

namespace {

// Registers a visible top window with the DlgRecallManager singleton. The destructor unregisters
// it and clears the main window, so no singleton state leaks into the next test.
class DlgRecallTest : public ::testing::Test {
 protected:
  DlgRecallTest() : top_({}, WS_VISIBLE, nullptr, L"Top") {
    DlgRecallManager::Instance().AddTopWindow(top_.hwnd(), true);
  }
  ~DlgRecallTest() override {
    DlgRecallManager::Instance().RemoveTopWindow(top_.hwnd());
    DlgRecallManager::Instance().SetMainWindow(nullptr);
  }
  DlgRecallManager& M() { return DlgRecallManager::Instance(); }
  bool TopEnabled() { return platform::IsWindowEnabled(top_.hwnd()); }

  TempMachine machine_;
  TestWindow top_;
  std::vector<std::string> log_;
};

// Ending A, the bottom dialog, recalls the dialogs above it from the top down, C and then B, each
// ending with 100. A then ends with its own code, and every nested DoModal returns in turn.
TEST_F(DlgRecallTest, EndingTheBottomDialogRecallsTheOnesAboveFromTheTopDown) {
  DialogDouble a("A", &log_), b("B", &log_), c("C", &log_);
  std::int32_t resultB = 0, resultC = 0;
  bool topDisabledInside = false;
  std::int32_t resultA = a.DoModal([&] {
    resultB = b.DoModal([&] {
      resultC = c.DoModal([&] {
        EXPECT_EQ(M().GetModalCount(), 3u);
        topDisabledInside = !TopEnabled();
        log_.push_back("ending A");
        a.EndDialog(1);
        // The top window is enabled again inside EndDialog, as soon as the stack empties, before
        // the nested loops unwind.
        EXPECT_TRUE(TopEnabled());  // enabled again once the stack is empty
      });
    });
  });
  EXPECT_TRUE(topDisabledInside);
  EXPECT_EQ(resultA, 1);
  EXPECT_EQ(resultB, 100);
  EXPECT_EQ(resultC, 100);
  EXPECT_THAT(log_, ElementsAre("ending A", "recall C", "end C 100", "recall B", "end B 100", "end A 1"));
  EXPECT_TRUE(M().IsEmpty());
  EXPECT_TRUE(TopEnabled());
}

// Ending B recalls only C, which sits above it. A stays on the stack, so the count is 1 and the
// top window stays disabled until A ends.
TEST_F(DlgRecallTest, EndingAMiddleDialogKeepsTheOneBelowOpen) {
  DialogDouble a("A", &log_), b("B", &log_), c("C", &log_);
  bool topDisabledAfterB = false;
  std::size_t countAfterB = 0;
  a.DoModal([&] {
    b.DoModal([&] {
      c.DoModal([&] { b.EndDialog(2); });
    });
    countAfterB = M().GetModalCount();
    topDisabledAfterB = !TopEnabled();
    a.EndDialog(3);
  });
  EXPECT_EQ(countAfterB, 1u);
  EXPECT_TRUE(topDisabledAfterB);
  EXPECT_THAT(log_, ElementsAre("recall C", "end C 100", "end B 2", "end A 3"));
  EXPECT_TRUE(TopEnabled());
}

// Ending an unknown dialog or null returns 100 without touching the stack. A real end also returns
// 100, so the value cannot tell the two apart.
TEST_F(DlgRecallTest, EndingADialogNotOnTheStackChangesNothing) {
  DialogDouble a("A", &log_), stranger("S", &log_);
  a.CreateWindowOnly();
  M().BeginModal(&a);
  EXPECT_EQ(M().EndModal(&stranger), 100);
  EXPECT_EQ(M().EndModal(nullptr), 100);
  EXPECT_EQ(M().GetModalCount(), 1u);
  EXPECT_FALSE(TopEnabled());
  EXPECT_EQ(M().EndModal(&a), 100);
  EXPECT_TRUE(M().IsEmpty());
  EXPECT_TRUE(TopEnabled());
}

// Mode 1 takes A off the stack without recalling B. CloseAll then returns 101 after recalling the
// one dialog left, and 100 on an empty stack.
TEST_F(DlgRecallTest, EndModeOneKeepsTheDialogsAbove) {
  DialogDouble a("A", &log_), b("B", &log_);
  a.CreateWindowOnly();
  b.CreateWindowOnly();
  M().BeginModal(&a);
  M().BeginModal(&b);
  EXPECT_EQ(M().EndModalWithMode(&a, 1), 100);
  EXPECT_EQ(M().GetModalCount(), 1u);
  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(TopEnabled());
  EXPECT_EQ(M().CloseAll(), 101);  // recalls B
  EXPECT_THAT(log_, ElementsAre("recall B", "end B 100"));
  EXPECT_EQ(M().CloseAll(), 100);
  EXPECT_TRUE(TopEnabled());
}

// Precedence: the newest dialog that is shown and not minimized, then registered top windows
// newest first, then the main window, then the desktop; hidden or minimized windows are skipped at
// every level.
TEST_F(DlgRecallTest, TopWindowIsTheHighestShownDialogThenTopWindowsThenMainThenDesktop) {
  DialogDouble a("A"), b("B");
  a.CreateWindowOnly();
  b.CreateWindowOnly();
  M().BeginModal(&a);
  M().BeginModal(&b);
  EXPECT_EQ(M().GetTopWindow(), b.GetRecallHwnd());
  platform::ShowWindow(b.GetRecallHwnd(), SW_MINIMIZE);
  EXPECT_EQ(M().GetTopWindow(), a.GetRecallHwnd());
  platform::ShowWindow(a.GetRecallHwnd(), SW_HIDE);
  EXPECT_EQ(M().GetTopWindow(), top_.hwnd());
  TestWindow second({}, WS_VISIBLE, nullptr, L"Second");
  M().AddTopWindow(second.hwnd(), true);
  EXPECT_EQ(M().GetTopWindow(), second.hwnd());  // the last registered first
  M().RemoveTopWindow(second.hwnd());
  platform::ShowWindow(top_.hwnd(), SW_HIDE);
  TestWindow main({}, WS_VISIBLE, nullptr, L"Main");
  M().SetMainWindow(main.hwnd());
  EXPECT_EQ(M().GetMainWindow(), main.hwnd());
  EXPECT_EQ(M().GetTopWindow(), main.hwnd());
  platform::ShowWindow(main.hwnd(), SW_MINIMIZE);
  EXPECT_EQ(M().GetTopWindow(), platform::GetDesktopWindow());
  M().EndModal(&a);
}

// A top window added while a dialog is modal is disabled at once, even with true. Adding it again
// keeps a single entry: two in all, with top_. Removing it enables it again.
TEST_F(DlgRecallTest, TopWindowRegisteredDuringAModalRunIsDisabledAtOnceAndOnlyOnce) {
  DialogDouble a("A");
  a.CreateWindowOnly();
  M().BeginModal(&a);
  TestWindow late({}, WS_VISIBLE, nullptr, L"Late");
  M().AddTopWindow(late.hwnd(), false);
  EXPECT_FALSE(platform::IsWindowEnabled(late.hwnd()));
  EXPECT_EQ(M().GetTopWindows().front(), late.hwnd());
  M().AddTopWindow(late.hwnd(), true);
  EXPECT_EQ(M().GetTopWindows().size(), 2u);
  M().EnableTopWindows(true);
  EXPECT_TRUE(platform::IsWindowEnabled(late.hwnd()));
  M().EnableTopWindows(false);
  M().RemoveTopWindow(late.hwnd());
  EXPECT_TRUE(platform::IsWindowEnabled(late.hwnd()));
  EXPECT_EQ(M().GetTopWindows().size(), 1u);
  M().EndModal(&a);
}

// Every dialog gets WS_EX_TOPMOST. They are raised newest first, so the oldest ends at the head of
// the z-order. The top window stays non-topmost, and left, right and bottom of a raised dialog are
// unchanged.
TEST_F(DlgRecallTest, RaiseAllTopmostMakesEveryDialogTopmostNewestFirst) {
  DialogDouble a("A", &log_), b("B", &log_), c("C", &log_);
  a.CreateWindowOnly();
  b.CreateWindowOnly();
  c.CreateWindowOnly();
  M().BeginModal(&a);
  M().BeginModal(&b);
  M().BeginModal(&c);
  RECT before{};
  platform::GetWindowRect(b.GetRecallHwnd(), &before);
  M().RaiseAllTopmost();
  std::vector<HWND> zOrder;
  for (HWND w = platform::GetWindow(top_.hwnd(), GW_HWNDFIRST); w; w = platform::GetWindow(w, GW_HWNDNEXT))
    zOrder.push_back(w);
  // Raised newest first, so the oldest dialog ends on top, all above the top window.
  ASSERT_GE(zOrder.size(), 4u);
  EXPECT_EQ(zOrder[0], a.GetRecallHwnd());
  EXPECT_EQ(zOrder[1], b.GetRecallHwnd());
  EXPECT_EQ(zOrder[2], c.GetRecallHwnd());
  for (DialogDouble* d : {&a, &b, &c})
    EXPECT_NE(platform::GetWindowLongPtrW(d->GetRecallHwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_EQ(platform::GetWindowLongPtrW(top_.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  RECT after{};
  platform::GetWindowRect(b.GetRecallHwnd(), &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.right, before.right);
  EXPECT_EQ(after.bottom, before.bottom);
  // Mode 1 removes each dialog without recalling the others, which empties the stack before the
  // dialogs are destroyed.
  M().EndModalWithMode(&c, 1);
  M().EndModalWithMode(&b, 1);
  M().EndModalWithMode(&a, 1);
}

}  // namespace
