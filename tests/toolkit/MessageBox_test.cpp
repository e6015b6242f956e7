// The toolkit's message box: its look, the buttons of each type, the keys and the close box,
// and the message-box service that the program's MessageBoxFormat goes through.
#include <functional>

#include "Utility/Format.h"
#include "platform/core/Clock.h"
#include "platform/core/MessageBox.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/toolkit/ControlTestHost.h"
#include "toolkit/controls/SMessageBox.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// What runs inside the box's own loop, once, as soon as the box waits for input.
std::function<void(SMessageBoxWnd&)> g_script;
// This holds the text of "msgbox_text" as the box showed it.
std::wstring g_seenText;
// This is true only when the active window was an SMessageBoxWnd at the time the script ran.
bool g_found = false;

// Runs inside the box's own loop. If the active window is not a box, quit code 99 ends the loop
// instead of leaving the test waiting.
void RunScript() {
  HWND wnd = platform::GetActiveWindow();
  auto* box = dynamic_cast<SMessageBoxWnd*>(SHostWnd::FromHwnd(wnd));
  g_found = box != nullptr;
  if (!box) {
    platform::PostQuitMessage(99);  // ends whatever modal loop runs
    return;
  }
  // The box is brought to the foreground so that injected keys and clicks reach it.
  platform::SetForegroundWindow(wnd);
  box->UpdateWindow();
  if (SWindow* t = box->FindChildByName(L"msgbox_text")) g_seenText = t->GetWindowText();
  if (g_script) g_script(*box);
  // Messages are pumped so that the script's input is handled before the fallback ending below.
  PumpMessages();
  // Never left waiting: a box the script did not end ends with -7 (the first ending wins).
  box->EndDialog(-7);
}

// A hidden window of the test's thread: a message posted to it before the box opens is the
// first thing the box's loop takes from the queue.
constexpr UINT kRunScript = WM_USER + 77;
class ScriptWindow : public SHostWnd {
 public:
  ScriptWindow() { SetLayoutXml(L"<SOUI width='10' height='10'><root/></SOUI>"); }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    // The comma expression runs the script and answers TRUE, marking the message as handled.
    if (msg == kRunScript) return RunScript(), TRUE;
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
  }
};
ScriptWindow* g_scriptWindow = nullptr;

// The results of the last run are cleared, and the script is posted. This must happen before the
// box is opened, so the box's loop takes the message first.
void ArmScript(std::function<void(SMessageBoxWnd&)> script) {
  g_script = std::move(script);
  g_seenText.clear();
  g_found = false;
  g_scriptWindow->PostMessage(kRunScript);
}

// The click goes to the centre of the named button. A missing name fails the test and skips the
// click.
void ClickButton(SMessageBoxWnd& box, const std::wstring& name) {
  SWindow* b = box.FindChildByName(name);
  ASSERT_NE(b, nullptr) << std::string(name.begin(), name.end());
  ClickAt(box, b->GetWindowRect().CenterPoint());
}

class MessageBoxTest : public ToolkitTest {
 public:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
    clock = std::make_shared<FakeClock>();
    scoped = std::make_unique<platform::ScopedClock>(clock);
    scriptWindow = std::make_unique<ScriptWindow>();
    // g_scriptWindow points at this window so that ArmScript can post to it. TearDown clears both.
    ASSERT_NE(scriptWindow->Create(nullptr, 0, 0), nullptr);
    g_scriptWindow = scriptWindow.get();
  }
  void TearDown() override {
    scriptWindow->DestroyWindow();
    g_scriptWindow = nullptr;
    // The program's service is removed and the script is dropped, so no later test routes through
    // them or runs a lambda holding this test's locals.
    platform::SetMessageBoxService(nullptr);
    g_script = nullptr;
    scoped.reset();
    ToolkitTest::TearDown();
  }
  std::shared_ptr<FakeClock> clock;
  std::unique_ptr<platform::ScopedClock> scoped;
  std::unique_ptr<ScriptWindow> scriptWindow;
};

TEST_F(MessageBoxTest, LooksLikeADialogWithIconTextAndButtons) {
  ArmScript([](SMessageBoxWnd& box) {
    EXPECT_TRUE(MatchesGolden(box.GetSurface(), "ctl_msgbox"));
    PressKey(VK_RETURN);
  });
  // Return picks the default first button, so OK/Cancel answers IDOK.
  EXPECT_EQ(SMessageBox(nullptr, L"磁盘空间不足，请清理后重试。\nThe disk is almost full.", L"提示", MB_OKCANCEL | MB_ICONWARNING),
            ::IDOK);
  EXPECT_TRUE(g_found);
}

TEST_F(MessageBoxTest, ButtonsKeysAndCloseOfEachType) {
  using Script = std::function<void(SMessageBoxWnd&)>;
  struct Row {
    const char* what;
    UINT type;
    std::vector<int> buttons;
    Script script;
    int result;
  };
  auto press = [](int vk) { return Script([vk](SMessageBoxWnd&) { PressKey(vk); }); };
  auto click = [](std::wstring name) { return Script([name](SMessageBoxWnd& b) { ClickButton(b, name); }); };
  auto close = Script([](SMessageBoxWnd& b) { b.PostMessage(WM_CLOSE), PumpMessages(); });
  // then runs a and then b on the same box.
  auto then = [](Script a, Script b) { return Script([a, b](SMessageBoxWnd& w) { a(w), b(w); }); };
  std::vector<Row> rows = {
      {"OK: Return", MB_OK, {::IDOK}, press(VK_RETURN), ::IDOK},
      {"OK: Escape gives OK", MB_OK | MB_ICONINFORMATION, {::IDOK}, press(VK_ESCAPE), ::IDOK},
      {"OK: closing gives OK", MB_OK, {::IDOK}, close, ::IDOK},
      {"OK/Cancel: Escape", MB_OKCANCEL, {::IDOK, ::IDCANCEL}, press(VK_ESCAPE), ::IDCANCEL},
      {"OK/Cancel: the close box", MB_OKCANCEL, {::IDOK, ::IDCANCEL}, click(L"msgbox_close"), ::IDCANCEL},
      {"Yes/No: Escape and closing do nothing", MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO},
       then(then(press(VK_ESCAPE), close), click(L"msgbox_btn7")), IDNO},
      {"Yes/No/Cancel: the second is the default", MB_YESNOCANCEL | MB_DEFBUTTON2, {IDYES, IDNO, ::IDCANCEL}, press(VK_SPACE), IDNO},
      {"Abort/Retry/Ignore: a click", MB_ABORTRETRYIGNORE | MB_ICONERROR, {IDABORT, IDRETRY, IDIGNORE}, click(L"msgbox_btn4"), IDRETRY},
      {"Retry/Cancel: Return on the first", MB_RETRYCANCEL, {IDRETRY, ::IDCANCEL}, press(VK_RETURN), IDRETRY},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<int> ids;
    // The button ids are read before the script acts, so they show the box as it opened.
    ArmScript([&](SMessageBoxWnd& box) {
      ids = box.GetButtonIds();
      row.script(box);
    });
    EXPECT_EQ(SMessageBox(nullptr, L"text", L"caption", row.type), row.result);
    EXPECT_TRUE(g_found);
    EXPECT_EQ(ids, row.buttons);
  }
}

TEST_F(MessageBoxTest, TextIsShownAsGivenNeverReadAsLayout) {
  const std::wstring text = L"<button id='1'/> & \"quotes\" ' </root>";
  int buttons = -1;
  ArmScript([&](SMessageBoxWnd& box) {
    buttons = 0;
    std::function<void(SWindow*)> count = [&](SWindow* w) {
      if (w->IsClass(L"button")) ++buttons;
      for (SWindow* c : w->GetChildren()) count(c);
    };
    count(box.GetRoot());
    PressKey(VK_RETURN);
  });
  EXPECT_EQ(SMessageBox(nullptr, text, L"<caption/>", MB_OK), ::IDOK);
  EXPECT_EQ(g_seenText, text);
  // Only two buttons exist, so the markup in the text and caption created no window.
  EXPECT_EQ(buttons, 2);  // the OK button and the close box
}

TEST_F(MessageBoxTest, TheProgramsMessageBoxServiceShowsTheBox) {
  platform::SetMessageBoxService(std::make_shared<SMessageBoxService>());
  ArmScript([](SMessageBoxWnd& box) {
    EXPECT_EQ(box.FindChildByName(L"msgbox_title")->GetWindowText(), L"GetLocalTimeValue");
    PressKey(VK_RETURN);
  });
  // MessageBoxFormat fills %u with 42 and shows the box through the installed service, with the
  // caption as the box's title.
  MessageBoxFormat(nullptr, L"ErrorCode:%u", L"GetLocalTimeValue", MB_OK, 42);
  EXPECT_TRUE(g_found);
  EXPECT_EQ(g_seenText, L"ErrorCode:42");
  // The owner is disabled while the box runs and enabled again afterwards.
  ControlHost owner(L"<SOUI width='100' height='100'><root/></SOUI>");
  HWND ownerWnd = owner.Show();
  bool disabledMeanwhile = false;
  ArmScript([&](SMessageBoxWnd&) {
    disabledMeanwhile = !platform::IsWindowEnabled(ownerWnd);
    PressKey(VK_ESCAPE);
  });
  // platform::MessageBoxW goes through the same service. Escape on Yes/No/Cancel answers IDCANCEL,
  // and the owner is disabled only while the box runs.
  EXPECT_EQ(platform::MessageBoxW(ownerWnd, L"退出?", L"确认", MB_YESNOCANCEL), ::IDCANCEL);
  EXPECT_TRUE(disabledMeanwhile);
  EXPECT_TRUE(platform::IsWindowEnabled(ownerWnd));
  owner.DestroyWindow();
}

}  // namespace
