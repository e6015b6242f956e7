// Window-procedure hooks of both variants.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Share/CHookWndProc/CHookWndProc.h"
#include "platform/window/Window.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

using namespace sandpiper::test;
using ::testing::ElementsAre;

namespace {

// A private message that only the window and the test handlers react to, so other traffic never
// reaches the log.
constexpr UINT kProbe = WM_USER + 7;

class HookTest : public ::testing::Test {
 protected:
  // The window answers the probe with 77 and logs it; other messages are left to TestWindow's own
  // handling.
  HookTest()
      : window_([this](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
          if (m != kProbe) return std::nullopt;
          log_.push_back("window");
          return 77;
        }) {}
  // Reading the procedure pointer shows whether a hook has replaced it.
  LONG_PTR Procedure() { return platform::GetWindowLongPtrW(window_.hwnd(), GWLP_WNDPROC); }
  LRESULT Probe() { return platform::SendMessageW(window_.hwnd(), kProbe, 0, 0); }
  HookHandler Handler(std::string name, LRESULT result) {
    // Returns result for the probe and 1 for anything else; the tests below show that 1 lets a
    // message continue.
    return [this, name, result](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
      if (m == kProbe) log_.push_back(name);
      return m == kProbe ? result : 1;
    };
  }

  // Declared first so the temporary machine exists before the window and is destroyed after it;
  // log_ precedes window_ because the window's lambda writes to it.
  TempMachine machine_;
  std::vector<std::string> log_;
  TestWindow window_;
};

// Two class hooks share one replacement procedure. Unhooking the first keeps it in place, and the
// second's destructor at scope end restores the original. The five log entries are two befores,
// the window and two afters.
TEST_F(HookTest, TwoHooksReplaceTheProcedureOnceAndTheLastOneRestoresIt) {
  const LONG_PTR original = Procedure();
  {
    CjHookWndProc first, second;
    ASSERT_EQ(first.Hook(window_.hwnd(), Handler("before1", 1), Handler("after1", 1)), 0);
    const LONG_PTR hooked = Procedure();
    EXPECT_NE(hooked, original);
    ASSERT_EQ(second.Hook(window_.hwnd(), Handler("before2", 1), Handler("after2", 1)), 0);
    EXPECT_EQ(Procedure(), hooked);
    EXPECT_EQ(Probe(), 77);
    first.Unhook();
    EXPECT_EQ(Procedure(), hooked);
    EXPECT_EQ(first.GetHookedWindow(), nullptr);
  }
  EXPECT_EQ(Procedure(), original);
  std::vector<std::string> ordered = log_;
  // Handlers run in the order of their objects' addresses.
  EXPECT_EQ(ordered.size(), 5u);
  EXPECT_EQ(ordered[2], "window");
}

// A before handler returning 0 skips the window and makes 0 the result, yet the after handler
// still runs.
TEST_F(HookTest, BeforeHandlerReturningZeroSwallowsTheMessage) {
  CjHookWndProc hook;
  ASSERT_EQ(hook.Hook(window_.hwnd(), Handler("before", 0), Handler("after", 1)), 0);
  EXPECT_EQ(Probe(), 0);
  EXPECT_THAT(log_, ElementsAre("before", "after"));
}

// A before result of 2 becomes the answer without calling the window.
TEST_F(HookTest, BeforeHandlerReturningAnotherValueAnswersForTheWindow) {
  CjHookWndProc hook;
  ASSERT_EQ(hook.Hook(window_.hwnd(), Handler("before", 2), nullptr), 0);
  EXPECT_EQ(Probe(), 2);
  EXPECT_THAT(log_, ElementsAre("before"));
}

// Passing a window to the constructor hooks the overridden PreWndProc and PostWndProc.
struct Counting : CjHookWndProc {
  explicit Counting(HWND h) : CjHookWndProc(h) {}
  LRESULT PreWndProc(HWND, UINT m, WPARAM, LPARAM) override {
    if (m == kProbe) ++pre;
    return 1;
  }
  LRESULT PostWndProc(HWND, UINT m, WPARAM, LPARAM) override {
    if (m == kProbe) ++post;
    return 1;
  }
  int pre = 0, post = 0;
};

// A hooked object refuses a second window with -1 and stays on the first; a handle that is no
// window is refused by both variants.
TEST_F(HookTest, ConstructorHooksTheVirtualHandlersAndASecondWindowIsRefused) {
  Counting hook(window_.hwnd());
  EXPECT_EQ(Probe(), 77);
  EXPECT_EQ(hook.pre, 1);
  EXPECT_EQ(hook.post, 1);
  TestWindow other;
  EXPECT_EQ(hook.Hook(other.hwnd(), nullptr, nullptr), -1);
  EXPECT_EQ(hook.GetHookedWindow(), window_.hwnd());
  CjHookWndProc fresh;
  HWND notAWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
  EXPECT_EQ(fresh.Hook(notAWindow, nullptr, nullptr), -1);
  EXPECT_EQ(holder_hooks::HookLocal(&fresh, notAWindow, nullptr, nullptr), -1);
}

// In the holder variant, after the first before handler returns 0 the second holder's handlers do
// not run, but the window still answers 77.
TEST_F(HookTest, HolderBeforeHandlerReturningZeroStillLetsTheWindowAnswer) {
  int owners[2];
  auto* first = &owners[0];
  auto* second = &owners[1];
  ASSERT_EQ(holder_hooks::HookLocal(first, window_.hwnd(), Handler("before1", 0), Handler("after1", 0)), 0);
  ASSERT_EQ(holder_hooks::HookLocal(second, window_.hwnd(), Handler("before2", 1), Handler("after2", 1)), 0);
  EXPECT_EQ(Probe(), 77);
  EXPECT_THAT(log_, ElementsAre("before1", "window", "after1"));
  EXPECT_EQ(holder_hooks::UnhookLocal(first, window_.hwnd()), 0);
  EXPECT_EQ(holder_hooks::UnhookLocal(second, window_.hwnd()), 0);
  EXPECT_EQ(holder_hooks::UnhookLocal(second, window_.hwnd()), 0);  // nothing left: no effect
}

// A holder hook installs HolderWndProc over the class hook's procedure and runs ahead of it.
// Removing the holder and then the class hook restores each procedure in turn.
TEST_F(HookTest, HooksOfBothVariantsComeOffInOrder) {
  const LONG_PTR original = Procedure();
  CjHookWndProc classHook;
  ASSERT_EQ(classHook.Hook(window_.hwnd(), Handler("class", 1), nullptr), 0);
  const LONG_PTR classProcedure = Procedure();
  int owner;
  ASSERT_EQ(holder_hooks::HookLocal(&owner, window_.hwnd(), Handler("holder", 1), nullptr), 0);
  EXPECT_EQ(Procedure(), reinterpret_cast<LONG_PTR>(&holder_hooks::HolderWndProc));
  EXPECT_EQ(Probe(), 77);
  EXPECT_THAT(log_, ElementsAre("holder", "class", "window"));
  holder_hooks::UnhookLocal(&owner, window_.hwnd());
  EXPECT_EQ(Procedure(), classProcedure);
  classHook.Unhook();
  EXPECT_EQ(Procedure(), original);
}

// Hooks attached and removed from another thread still run on the thread that sends the probe, and
// they stop once removed.
TEST_F(HookTest, HolderHooksMayBeAttachedFromAnotherThreadAndRunOnTheOwner) {
  int owner;
  DWORD ranOn = 0;
  std::thread([&] {
    holder_hooks::HookLocal(
        &owner, window_.hwnd(),
        [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
          if (m == kProbe) ranOn = platform::GetCurrentThreadId();
          return 1;
        },
        nullptr);
  }).join();
  EXPECT_EQ(Probe(), 77);
  EXPECT_EQ(ranOn, platform::GetCurrentThreadId());
  std::thread([&] { holder_hooks::UnhookLocal(&owner, window_.hwnd()); }).join();
  ranOn = 0;
  Probe();
  EXPECT_EQ(ranOn, 0u);
}

}  // namespace
