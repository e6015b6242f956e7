// The small-dialog base: the three standard buttons with their handlers' answers, the dialog
// stack, the order of the window messages, the dialog's own end codes and timers, and calls from
// worker threads (named calls and tasks, also while a nested modal loop runs and after the
// window is gone).
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Share/DlgRecallManager.h"
#include "platform/core/ThreadId.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"

using namespace SOUI;
using namespace uitest;

namespace {

// A member of the family that records what it is asked, answers confirm and cancel as told, and
// ends itself with the timer id when it gets timer 57.
class ProbeDlg : public EasyDlgBase {
 public:
  ProbeDlg() : EasyDlgBase(L"LAYOUT:XML_DLG_CUSTOM_TEXT") {}

  int OnInitDialog(SDlgBase* dialog, HWND focus, LPARAM) override {
    Record("init");
    initDialog = dialog;
    initFocus = focus;
    childrenAtInit = dialog->FindChildByName(L"btn_confirm") != nullptr;
    initialised = true;
    return initResult;
  }
  int OnClose() override {
    Record("close");
    return closeResult;
  }
  void OnDestroy() override { Record("destroy"); }
  int OnConfirm() override {
    Record("confirm");
    return confirmResult;
  }
  int OnCancel() override {
    Record("cancel");
    return cancelResult;
  }
  std::int64_t OnCreate(CREATESTRUCTW* cs) override {
    Record("create");
    createStruct = cs != nullptr;
    childrenAtCreate = GetCommonDialog().FindChildByName(L"btn_confirm") != nullptr;
    return 0;
  }
  void OnTimer(UINT_PTR id) override {
    if (id == 57 || id == kMaskFollowTimerId) Record("timer:" + std::to_string(id));
    if (id == 57) GetCommonDialog().EndDialog(57);
  }

  void Record(const std::string& what) {
    std::lock_guard lock(mutex);
    events.push_back(what);
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }

  int initResult = 0, closeResult = 1, confirmResult = 1, cancelResult = 1;
  SDlgBase* initDialog = nullptr;
  HWND initFocus = nullptr;
  bool childrenAtInit = false, childrenAtCreate = true, createStruct = false;
  std::atomic<bool> initialised{false};
  std::mutex mutex;
  std::vector<std::string> events;
};

using EasyDlgBaseTest = UiTest;

TEST_F(EasyDlgBaseTest, ButtonTable) {
  struct Case {
    const wchar_t* button;
    int answer;  // the confirm or cancel handler's answer
    INT_PTR result;
    std::vector<std::string> events;  // between init and destroy
  };
  const Case cases[] = {
      {L"btn_close", 0, 8, {"close"}},
      {L"btn_close", 1, 8, {"close"}},
      {L"btn_cancel", 1, 2, {"cancel", "close"}},
      // Refused: the dialog stays open, and the close box ends it afterwards.
      {L"btn_cancel", 0, 8, {"cancel", "close"}},
      {L"btn_confirm", 1, 1, {"confirm", "close"}},
      {L"btn_confirm", 0, 8, {"confirm", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.button)) + " answers " + std::to_string(c.answer));
    Driven<ProbeDlg> dlg;
    dlg.confirmResult = dlg.cancelResult = c.answer;
    dlg.closeResult = 0;  // ignored: the close box ends the dialog whatever OnClose says
    dlg.WhenShown([&](Driven<ProbeDlg>& d) {
      ClickNow(d.GetCommonDialog(), c.button);
      if (c.answer == 0 && std::wstring(c.button) != L"btn_close") ClickNow(d.GetCommonDialog(), L"btn_close");
    });
    EXPECT_EQ(dlg.DoModal(nullptr), c.result);
    std::vector<std::string> expected{"create", "init"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    expected.push_back("destroy");
    EXPECT_EQ(dlg.Events(), expected);
  }
}

TEST_F(EasyDlgBaseTest, InjectedClicksReachTheButtons) {
  Driven<ProbeDlg> dlg;
  dlg.WhenShown([](Driven<ProbeDlg>& d) { Click(d.GetCommonDialog(), L"btn_confirm"); });
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(dlg.Events(), (std::vector<std::string>{"create", "init", "confirm", "close", "destroy"}));
}

TEST_F(EasyDlgBaseTest, TheDialogStackClosesItWith100WithoutOnClose) {
  Driven<ProbeDlg> dlg;
  dlg.WhenShown([](Driven<ProbeDlg>&) { EXPECT_EQ(DlgRecallManager::Instance().CloseAll(), 101); });
  EXPECT_EQ(dlg.DoModal(nullptr), 100);
  EXPECT_EQ(dlg.Events(), (std::vector<std::string>{"create", "init", "destroy"}));
}

// Held while work it cannot stop runs: the close box, the two buttons and the other ways out
// neither end it nor run a handler; its own EndDialog does end it.
TEST_F(EasyDlgBaseTest, WhileHeldOnlyItsOwnEndEndsIt) {
  Driven<ProbeDlg> dlg;
  dlg.WhenShown([](Driven<ProbeDlg>& d) {
    d.window->HoldUserClose(true);
    for (const wchar_t* button : {L"btn_close", L"btn_cancel", L"btn_confirm"}) ClickNow(d.GetCommonDialog(), button);
    TryEveryWayOut(d.GetCommonDialog());
    d.GetCommonDialog().EndDialog(9);
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 9);
  EXPECT_EQ(dlg.Events(), (std::vector<std::string>{"create", "init", "destroy"}));
}

TEST_F(EasyDlgBaseTest, CreateComesBeforeTheChildrenAndInitGetsTheDialogItself) {
  Driven<ProbeDlg> dlg;
  HWND shown = nullptr;
  dlg.WhenShown([&](Driven<ProbeDlg>& d) {
    shown = d.GetCommonDialog().m_hWnd;
    d.GetCommonDialog().EndDialog(1);
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_TRUE(dlg.createStruct);
  EXPECT_FALSE(dlg.childrenAtCreate);
  EXPECT_TRUE(dlg.childrenAtInit);
  EXPECT_EQ(dlg.initDialog, &dlg.GetCommonDialog());
  EXPECT_EQ(dlg.initFocus, shown);  // WM_INITDIALOG's wParam
}

TEST_F(EasyDlgBaseTest, AnInitAnswerOtherThanZeroKeepsTheMessageFromTheBase) {
  for (int answer : {0, 1}) {
    SCOPED_TRACE(answer);
    Driven<ProbeDlg> dlg;
    dlg.initResult = answer;
    bool baseSawInit = false;
    dlg.GetCommonDialog().SetMsgCallback(WM_INITDIALOG, [&](SDlgBase*, WPARAM, LPARAM) {
      baseSawInit = true;
      return 0;
    });
    dlg.WhenShown([](Driven<ProbeDlg>& d) { d.GetCommonDialog().EndDialog(1); });
    EXPECT_EQ(dlg.DoModal(nullptr), 1);
    EXPECT_EQ(baseSawInit, answer == 0);
  }
}

TEST_F(EasyDlgBaseTest, TimersReachOnTimerAndAMemberEndsItselfWithItsOwnCode) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  Driven<ProbeDlg> dlg;
  std::atomic<bool> scripted{false};
  dlg.WhenShown([&](Driven<ProbeDlg>& d) {
    d.window->SetTimer(57, 700);
    clock->Advance(600);  // the base's mask-follow timer (500 ms) is due, 57 is not yet
    scripted = true;
  });
  std::thread later([&] {
    // Once the script has run, 57 falls due as well.
    while (!scripted) std::this_thread::yield();
    clock->Advance(200);
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 57);
  later.join();
  const auto events = dlg.Events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[2], "timer:" + std::to_string(kMaskFollowTimerId));
  EXPECT_EQ(events[events.size() - 2], "timer:57");
  EXPECT_EQ(events.back(), "destroy");
}

TEST_F(EasyDlgBaseTest, CallsFromWorkersRunOnTheDialogThreadAlsoInANestedModalLoop) {
  const DWORD uiThread = platform::GetCurrentThreadId();
  Driven<ProbeDlg> outer;
  ProbeDlg inner;
  std::string calledWith;
  DWORD calledOn = 0;
  bool innerRunningDuringCall = false;
  std::thread worker;
  INT_PTR innerResult = 0;
  outer.WhenShown([&](Driven<ProbeDlg>& d) {
    worker = std::thread([&] {
      while (!inner.initialised) std::this_thread::yield();
      outer.PostUiCall("MSG_ID_LOADING", [&](std::string name) {
        calledWith = name;
        calledOn = platform::GetCurrentThreadId();
        innerRunningDuringCall = inner.GetCommonDialog().IsModalRunning();
      });
      inner.RunUiTask([&] { inner.GetCommonDialog().EndDialog(1); });
    });
    innerResult = inner.DoModal(d.GetCommonDialog().m_hWnd);
    d.GetCommonDialog().EndDialog(1);
  });
  EXPECT_EQ(outer.DoModal(nullptr), 1);
  worker.join();
  EXPECT_EQ(innerResult, 1);
  EXPECT_EQ(calledWith, "MSG_ID_LOADING");
  EXPECT_EQ(calledOn, uiThread);
  EXPECT_TRUE(innerRunningDuringCall);

  // The windows are gone: the calls return at once and run nothing, from any thread.
  bool ran = false;
  std::thread late([&] {
    outer.PostUiCall("MSG_ID_INSERT_ITEM", [&](std::string) { ran = true; });
    outer.RunUiTask([&] { ran = true; });
  });
  late.join();
  outer.PostUiCall("MSG_ID_INSERT_ITEM", [&](std::string) { ran = true; });
  outer.RunUiTask([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST_F(EasyDlgBaseTest, ACallToADialogNeverShownReturnsAtOnce) {
  ProbeDlg dlg;
  bool ran = false;
  std::thread worker([&] {
    dlg.PostUiCall("x", [&](std::string) { ran = true; });
    dlg.RunUiTask([&] { ran = true; });
  });
  worker.join();
  EXPECT_FALSE(ran);
}

TEST_F(EasyDlgBaseTest, AWorkerWaitingWhileTheWindowGoesIsReleasedWithoutItsCallback) {
  std::atomic<bool> sending{false};
  std::atomic<bool> ran{false};
  std::thread worker;
  Driven<ProbeDlg> dlg;
  dlg.WhenShown([&](Driven<ProbeDlg>& d) {
    worker = std::thread([&] {
      sending = true;
      d.PostUiCall("MSG_ID_LOADING", [&](std::string) { ran = true; });
    });
    // This thread serves no message until the window is gone: the worker's call either finds
    // the window gone or waits in the queue when the window is destroyed.
    while (!sending) std::this_thread::yield();
    d.GetCommonDialog().EndDialog(3);
    d.GetCommonDialog().DestroyWindow();
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 3);
  worker.join();
  EXPECT_FALSE(ran);
}

}  // namespace
