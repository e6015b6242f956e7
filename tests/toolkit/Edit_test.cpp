// The single-line edit: its look in each state, typing (Chinese text, surrogate pairs, the
// length limit in characters), keys, the program's clipboard, mouse selection, caret blinking.
#include "platform/core/Clock.h"
#include "platform/window/Clipboard.h"
#include "platform/window/Window.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/toolkit/ControlTestHost.h"
#include "tests/toolkit/CountingRenderTarget.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/SEdit.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// The edit shows its cue text while empty. The button named other is a second control a click can
// move focus to.
const wchar_t* kEditLayout =
    L"<SOUI width='300' height='120'><root colorBkgnd='#FFFFFF'>"
    L" <edit name='ed' pos='10,10,@200,@30' ncskin='_skin.sys.border' margin='1' padding='4,0,4,0' colorBkgnd='#FFFFFF' cueText='请输入' font='size:14'/>"
    L" <button name='other' pos='10,60,@80,@30' text='other'/>"
    L"</root></SOUI>";

// An edit that measures through a counting render target.
class CountingEdit : public SEdit {
 public:
  // Stays null until the edit first asks for its measurer.
  SAutoRefPtr<CountingRenderTarget> counter;

 protected:
  // Creates the counting wrapper on first use around a 1x1 target from the application's render
  // factory, then returns the same wrapper every time. The wrapper holds its own reference to the
  // real target, so the local one may go.
  IRenderTarget* Measurer() override {
    if (!counter) {
      SAutoRefPtr<IRenderTarget> real = SApplication::getSingletonPtr()->GetRenderFactory()->CreateRenderTarget(1, 1);
      counter = SAutoRefPtr<CountingRenderTarget>::Adopt(new CountingRenderTarget(real));
    }
    return counter;
  }
};

class EditTest : public ToolkitTest {
 public:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
    // The fake clock is installed before the host exists, so the edit's caret blinking follows
    // clock->Advance rather than real time.
    clock = std::make_shared<FakeClock>();
    scoped = std::make_unique<platform::ScopedClock>(clock);
    host = std::make_unique<ControlHost>(kEditLayout);
    ASSERT_NE(host->Show(), nullptr);
    edit = host->FindChildByName2<SEdit>(L"ed");
    ASSERT_NE(edit, nullptr);
    // Records each notify code in arrival order; tests clear `notices` before the action they
    // check.
    edit->SubscribeEvent(EVT_RE_NOTIFY, Subscriber([this](EventArgs* e) {
      notices.push_back(static_cast<EventEditNotify*>(e)->iNotify);
      return true;
    }));
    // Each test starts with no clipboard text.
    platform::EmptyClipboard();
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the window goes first, then the clock scope is
    // released.
    host->DestroyWindow();
    host.reset();
    scoped.reset();
    ToolkitTest::TearDown();
  }
  void Focus() {
    // Focus arrives through injected mouse input, the same path a user's click takes. An ASSERT
    // failure here returns only from Focus, not from the calling test.
    ClickAt(*host, edit->GetWindowRect().CenterPoint());
    ASSERT_TRUE(edit->IsFocused());
  }

  std::shared_ptr<FakeClock> clock;
  std::unique_ptr<platform::ScopedClock> scoped;
  std::unique_ptr<ControlHost> host;
  SEdit* edit = nullptr;
  std::vector<int> notices;
};

TEST_F(EditTest, LooksInEachState) {
  struct Row {
    const char* what;
    std::function<void(EditTest&)> set;
  };
  // The rows build on each other, so their order matters. For example, the selection row selects
  // 2..7 of the text set two rows earlier, and the password row puts the caret at 8, the end of
  // "hello 世界".
  std::vector<Row> rows = {
      {"empty with its cue text", [](EditTest&) {}},
      {"text, no focus", [](EditTest& t) { t.edit->SetText(L"hello 世界"); }},
      {"focused, caret at the end", [](EditTest& t) { t.edit->SetFocus(); }},
      {"selection", [](EditTest& t) { t.edit->SetSel(2, 7); }},
      {"password", [](EditTest& t) {
         t.edit->SetAttribute(L"password", L"1");
         t.edit->SetSel(8, 8);
       }},
      {"long text scrolled to the caret", [](EditTest& t) {
         // Password is turned off first so the long text shows as characters. The scroll position
         // is positive because 40 characters do not fit in the box.
         t.edit->SetAttribute(L"password", L"0");
         t.edit->SetText(L"0123456789abcdefghijklmnopqrstuvwxyz-END");
         EXPECT_GT(t.edit->GetScrollPos(), 0);
       }},
      {"disabled", [](EditTest& t) {
         // Focus is removed first so the disabled state is drawn without a caret.
         t.edit->KillFocus();
         t.edit->SetText(L"disabled 禁用");
         t.edit->EnableWindow(false);
       }},
  };
  // One 220x40 cell per row holds the edit plus its default pad of 4 on each side.
  StateStrip strip(220, 40, static_cast<int>(rows.size()));
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.set(*this);
    strip.Add(*host, edit);
  }
  EXPECT_TRUE(MatchesGolden(strip.Target(), "ctl_edit"));
}

TEST_F(EditTest, TypingAndKeys) {
  using Step = std::function<void(EditTest&)>;
  // Each helper captures its arguments by value and returns a step to run later, so rows can be
  // built before any state exists.
  auto type = [](std::wstring s) { return Step([s](EditTest& t) { TypeText(*t.host, s); }); };
  auto units = [](std::u16string s) { return Step([s](EditTest& t) { TypeUnits(*t.host, s); }); };
  auto key = [](int vk, std::vector<int> mods = {}) { return Step([vk, mods](EditTest&) { PressKey(vk, mods); }); };
  auto attr = [](std::wstring n, std::wstring v) { return Step([n, v](EditTest& t) { t.edit->SetAttribute(n, v); }); };
  auto clip = [](std::wstring v) { return Step([v](EditTest&) { platform::SetClipboardText(v); }); };
  struct Row {
    const char* what;
    std::vector<Step> steps;
    std::wstring text;
    std::pair<int, int> sel;
    std::wstring clipboard;  // "-" when the clipboard should be empty
  };
  // One code point: TypeText splits it into the units D83D DE00.
  const std::wstring emoji = L"\U0001F600";
  // Positions and limits count characters, not UTF-16 units: a😀b ends at 3. With maxBuf 3, only
  // ab😀 is kept. With maxBuf 4 after typing x, only three of the six pasted characters fit, giving
  // x中文中.
  std::vector<Row> rows = {
      {"plain typing", {type(L"abc")}, L"abc", {3, 3}, L"-"},
      {"Chinese text", {type(L"中文输入")}, L"中文输入", {4, 4}, L"-"},
      {"a surrogate pair is one character", {units(u"a\xD83D\xDE00" u"b")}, L"a" + emoji + L"b", {3, 3}, L"-"},
      {"lone surrogates are dropped", {units(u"\xDE00x\xD83Dy")}, L"xy", {2, 2}, L"-"},
      {"control characters are not text", {units(u"a\x01\x1B\tb")}, L"ab", {2, 2}, L"-"},
      {"the limit counts characters", {attr(L"maxBuf", L"3"), type(L"ab" + emoji + L"cd")}, L"ab" + emoji, {3, 3}, L"-"},
      {"shift+left selects across a pair",
       {type(L"a" + emoji + L"b"), key(VK_LEFT, {VK_SHIFT}), key(VK_LEFT, {VK_SHIFT})}, L"a" + emoji + L"b", {1, 3}, L"-"},
      {"backspace removes a pair whole", {type(L"x" + emoji), key(VK_BACK)}, L"x", {1, 1}, L"-"},
      {"home, delete, end", {type(L"abc"), key(VK_HOME), key(VK_DELETE), key(VK_END)}, L"bc", {2, 2}, L"-"},
      {"ctrl+left and ctrl+right by word",
       {type(L"one two three"), key(VK_LEFT, {VK_CONTROL}), key(VK_LEFT, {VK_CONTROL}), key(VK_RIGHT, {VK_CONTROL, VK_SHIFT})},
       L"one two three", {4, 8}, L"-"},
      {"select all, copy, paste at the end",
       {type(L"ab" + emoji), key('A', {VK_CONTROL}), key('C', {VK_CONTROL}), key(VK_END), key('V', {VK_CONTROL})},
       L"ab" + emoji + L"ab" + emoji, {6, 6}, L"ab" + emoji},
      {"cut a selection", {type(L"hello"), key(VK_LEFT, {VK_SHIFT}), key(VK_LEFT, {VK_SHIFT}), key('X', {VK_CONTROL})}, L"hel", {3, 3}, L"lo"},
      {"typing replaces the selection", {type(L"hello"), key('A', {VK_CONTROL}), type(L"世")}, L"世", {1, 1}, L"-"},
      {"paste keeps the first line", {clip(L"ab\r\ncd"), key('V', {VK_CONTROL})}, L"ab", {2, 2}, L"ab\r\ncd"},
      {"paste is cut to the limit", {attr(L"maxBuf", L"4"), clip(L"中文中文中文"), type(L"x"), key('V', {VK_CONTROL})}, L"x中文中", {4, 4}, L"中文中文中文"},
      {"a password is never copied", {attr(L"password", L"1"), type(L"secret"), key('A', {VK_CONTROL}), key('C', {VK_CONTROL}), key('X', {VK_CONTROL})},
       L"secret", {0, 6}, L"-"},
      {"read-only: no change, copy allowed",
       {Step([](EditTest& t) { t.edit->SetText(L"fixed"); }), attr(L"readOnly", L"1"), type(L"zz"), key(VK_BACK),
        key(VK_HOME, {VK_SHIFT}), key('C', {VK_CONTROL})},
       L"fixed", {0, 5}, L"fixed"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Unlike the look test, every row starts from the same state: attributes reset, text and
    // clipboard empty, focus set by a click.
    edit->SetAttribute(L"maxBuf", L"0");
    edit->SetAttribute(L"password", L"0");
    edit->SetAttribute(L"readOnly", L"0");
    edit->SetText(L"");
    platform::EmptyClipboard();
    Focus();
    for (auto& step : row.steps) step(*this);
    EXPECT_EQ(edit->GetText(), row.text);
    EXPECT_EQ(edit->GetSel(), row.sel);
    auto c = platform::GetClipboardText();
    // A "-" row expects no clipboard text at all, not empty text.
    if (row.clipboard == L"-") EXPECT_FALSE(c.has_value());
    else EXPECT_EQ(c.value_or(L"<none>"), row.clipboard);
  }
  // The lone-surrogate row is expected to leave a log entry mentioning surrogates.
  EXPECT_TRUE(log->Contains("surrogate"));
}

TEST_F(EditTest, NamedStringsAreEditedAsShown) {
  edit->SetAttribute(L"text", L"@string/tip_caption");
  // The named string is resolved when set. The caret sits after its 2 characters, not after the
  // 19-character name.
  EXPECT_EQ(edit->GetText(), L"提示");
  EXPECT_EQ(edit->GetCaretPos(), 2);
}

TEST_F(EditTest, ChangeAndLimitNotices) {
  Focus();
  edit->SetAttribute(L"maxBuf", L"2");
  notices.clear();
  TypeText(*host, L"abc");
  EXPECT_EQ(edit->GetText(), L"ab");
  // With a limit of 2, typing "abc" changes the text twice; the refused c gives EN_MAXTEXT and no
  // change.
  EXPECT_EQ(notices, (std::vector<int>{EN_CHANGE, EN_CHANGE, EN_MAXTEXT}));
  notices.clear();
  PressKey(VK_LEFT);  // moving the caret changes nothing
  EXPECT_TRUE(notices.empty());
  // Bad limits are refused and leave the old one.
  EXPECT_EQ(edit->SetAttribute(L"maxBuf", L"-5"), E_INVALIDARG);
  EXPECT_EQ(edit->SetAttribute(L"maxBuf", L"many"), E_INVALIDARG);
  EXPECT_EQ(edit->GetMaxLength(), 2);
  // Selections outside the text are clamped, never out of range.
  edit->SetSel(-2, 99);
  // With text "ab", a negative position lands at the end: (-2, 99) gives (2, 2), and (0, -1)
  // selects (0, 2).
  EXPECT_EQ(edit->GetSel(), (std::pair<int, int>{2, 2}));
  edit->SetSel(0, -1);
  EXPECT_EQ(edit->GetSel(), (std::pair<int, int>{0, 2}));
}

TEST_F(EditTest, MouseSelection) {
  // 13 characters: the caret positions checked below run from 0 to 13.
  edit->SetText(L"alpha beta 中文");
  host->UpdateWindow();
  CRect rc = edit->GetChildrenLayoutRect();
  int y = rc.CenterPoint().y;
  // A press far left puts the caret at 0, far right at the end.
  ClickAt(*host, CPoint(rc.left + 1, y));
  EXPECT_EQ(edit->GetSel(), (std::pair<int, int>{0, 0}));
  ClickAt(*host, CPoint(rc.right - 2, y));
  EXPECT_EQ(edit->GetCaretPos(), 13);
  // Dragging from the start to the end selects everything; the capture follows the mouse
  // outside the box.
  MouseAt(*host, WM_MOUSEMOVE, CPoint(rc.left + 1, y));
  MouseAt(*host, WM_LBUTTONDOWN, CPoint(rc.left + 1, y));
  // The drag leaves the box 40 pixels right and 30 down, then releases outside it; the selection
  // still reaches 13 because the edit keeps the mouse capture.
  MouseAt(*host, WM_MOUSEMOVE, CPoint(rc.right + 40, y + 30));
  MouseAt(*host, WM_LBUTTONUP, CPoint(rc.right + 40, y + 30));
  EXPECT_EQ(edit->GetSel(), (std::pair<int, int>{0, 13}));
  // A double click selects the word under the mouse.
  DoubleClickAt(*host, CPoint(rc.left + 3, y));
  EXPECT_EQ(edit->GetSelText(), L"alpha");
  // A click elsewhere takes the focus away; the caret stops blinking.
  ClickAt(*host, host->FindChildByName(L"other")->GetWindowRect().CenterPoint());
  EXPECT_FALSE(edit->IsFocused());
}

TEST_F(EditTest, CaretBlinksOnTheClock) {
  Focus();
  TypeText(*host, L"ab");
  host->UpdateWindow();
  CRect rc = edit->GetChildrenLayoutRect();
  // The caret is a text-coloured column right after the text.
  auto caretColumn = [&] {
    host->UpdateWindow();
    // The caret is the rightmost dark column inside the content rectangle, so the box's right edge
    // moves with it while the text ink stays put.
    CRect ink = DarkBox(host->GetSurface(), rc);
    return ink;
  };
  CRect on = caretColumn();
  // One blink period hides the caret and a second brings it back. The next advance leaves it
  // hidden before "c" is typed, so the final check shows that typing restores it.
  clock->Advance(SEdit::kCaretBlinkMs);
  PumpMessages();
  CRect off = caretColumn();
  EXPECT_GT(on.right, off.right);  // the caret column is gone
  clock->Advance(SEdit::kCaretBlinkMs);
  PumpMessages();
  EXPECT_EQ(caretColumn(), on);
  // Typing shows the caret at once.
  clock->Advance(SEdit::kCaretBlinkMs);
  PumpMessages();
  TypeText(*host, L"c");
  EXPECT_GT(caretColumn().right, on.right);
}

}  // namespace

// Laying out, placing the caret, hitting a point, painting and typing each measure the text
// once (or not at all), so the work grows with the text's length, not with its square.
TEST_F(EditTest, ALongTextIsMeasuredOncePerChange) {
  auto* counting = new CountingEdit;
  host->GetRoot()->InsertChild(counting);
  counting->SetAttribute(L"font", L"size:14");
  counting->Move(CRect(10, 90, 210, 110));
  host->UpdateWindow();
  struct Step {
    const char* what;
    std::function<void(CountingEdit&)> run;
  };
  const std::vector<Step> steps = {
      {"set the text", [](CountingEdit& e) { e.SetText(e.GetText()); }},
      {"caret to the middle", [](CountingEdit& e) { e.SetSel(e.GetTextLength() / 2, e.GetTextLength() / 2); }},
      {"caret home, then end", [](CountingEdit& e) {
         e.SetSel(0, 0);
         // (-1, -1) puts the caret at the end, as the clamping test shows.
         e.SetSel(-1, -1);
       }},
      {"a click places the caret", [this](CountingEdit& e) { ClickAt(*host, e.GetWindowRect().CenterPoint()); }},
      {"painting", [this](CountingEdit& e) {
         e.Invalidate();
         host->UpdateWindow();
       }},
      {"typing a character", [this](CountingEdit&) { TypeText(*host, L"x"); }},
      {"backspace", [](CountingEdit&) { PressKey(VK_BACK); }},
  };
  // Two lengths with per-length bounds: work that grew with the square of the length would break
  // the bound at both.
  for (std::size_t length : {2000u, 4000u}) {
    std::wstring text;
    // The piece mixes Chinese, ASCII, a tab and an e followed by a combining accent. It is
    // repeated, then cut to the exact length.
    const std::wstring piece = L"重装 system\t\u00E9\u0301";
    while (text.size() < length) text += piece;
    text.resize(length);
    counting->SetText(text);
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.what) + " at " + std::to_string(length) + " characters");
      counting->counter->ResetCounts();
      step.run(*counting);
      // One measurement of the whole text per change, each of at most length + 1 characters.
      EXPECT_LE(counting->counter->measureCalls, 2u);
      // At 2000 characters the bound is 4002; the +1 leaves room for the character a step has just
      // typed.
      EXPECT_LE(counting->counter->measuredChars, 2 * (length + 1));
    }
  }
}
