// "textloadanimate": glyph stepping on timer 89 (fake clock), wrapping, a text below the range,
// the operations, hidden controls, destruction; and the icon font made at build time (checked
// with fontconfig's own fc-scan, drawn and looked at).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/core/Clock.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/uikit/UikitFixture.h"
#include "toolkit/SApplication.h"
#include "toolkit/render/SFontMap.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/STextLoadAnimateControl.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// Counts each WM_TIMER that reaches the host's message processing before passing it on, which lets
// a test see whether the control's timer still fires.
class AnimHost : public SHostWnd {
 public:
  explicit AnimHost(const std::wstring& control) {
    SetLayoutXml(L"<SOUI width='120' height='60'><root colorBkgnd='#FFFFFF'>" + control + L"</root></SOUI>");
  }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId) override {
    if (msg == WM_TIMER) ++timers;
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
  }
  int timers = 0;
};

// SetUp installs a FakeClock through ScopedClock, so timers fire only when Advance moves the
// clock.
class TextLoadAnimateTest : public UikitTest {
 protected:
  void SetUp() override {
    UikitTest::SetUp();
    app->RegisterWindowClass<STextLoadAnimateControl>();
    clock = std::make_shared<FakeClock>();
    scoped = std::make_unique<platform::ScopedClock>(clock);
  }
  void TearDown() override {
    // The host is released while the fake clock is still installed, and only then is the clock
    // scope ended.
    host.reset();
    scoped.reset();
    UikitTest::TearDown();
  }
  STextLoadAnimateControl* Make(const std::wstring& attrs) {
    host = std::make_unique<AnimHost>(L"<textloadanimate name='t' pos='0,0' size='60,60' " + attrs + L"/>");
    EXPECT_NE(host->Create(nullptr, 10, 10), nullptr);
    return host->FindChildByName2<STextLoadAnimateControl>(L"t");
  }
  // Moving the clock only makes timers due, and pumping messages is what delivers them.
  void Advance(int ms) {
    clock->Advance(ms);
    PumpMessages();
  }
  // Returns the code of the text's first character, or -1 when the text is empty.
  static int Glyph(STextLoadAnimateControl* c) {
    std::wstring t = c->GetWindowText(true);
    return t.empty() ? -1 : static_cast<int>(t[0]);
  }
  std::shared_ptr<FakeClock> clock;
  std::unique_ptr<platform::ScopedClock> scoped;
  std::unique_ptr<AnimHost> host;
};

TEST_F(TextLoadAnimateTest, CreationPicksTheRangeAndStartsTheTimerOnlyWhenAskedTo) {
  struct Case {
    const wchar_t* attrs;
    int first, last;
    bool running;
  };
  // Style 1 takes the range E052 to E0CB, and with no styleType, styleType 5 or non-numeric x the
  // range is E100 to E176. The values 0x1, true and 1 are read as set, while FALSE and 0 leave the
  // control stopped.
  const Case cases[] = {
      {L"", 0xE100, 0xE176, false},
      {L"styleType='1' start='1'", 0xE052, 0xE0CB, true},
      {L"styleType='0x1' start='true'", 0xE052, 0xE0CB, true},
      {L"styleType='5' start='FALSE'", 0xE100, 0xE176, false},
      {L"styleType='x' start='0'", 0xE100, 0xE176, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.attrs, c.attrs + wcslen(c.attrs)));
    STextLoadAnimateControl* t = Make(c.attrs);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetFirstGlyph(), c.first);
    EXPECT_EQ(t->GetLastGlyph(), c.last);
    EXPECT_EQ(t->IsRunning(), c.running);
    EXPECT_EQ(Glyph(t), c.first);
    // 20 ms is expected to step a running control by exactly one glyph, while a stopped one keeps
    // its first glyph.
    Advance(20);
    EXPECT_EQ(Glyph(t), c.running ? c.first + 1 : c.first);
  }
}

TEST_F(TextLoadAnimateTest, GlyphsStepWrapAndJumpFromBelowTheRange) {
  struct Case {
    const char* what;
    const wchar_t* attrs;
    std::wstring text;
    int next;
  };
  // Stepping adds one and wraps from the last glyph to the first. A first character outside the
  // range, whether below like 'a' or above like E100 under style 1, and an empty text all restart
  // at the range's first glyph.
  const Case cases[] = {
      {"style 1 steps by one", L"styleType='1'", std::wstring(1, 0xE060), 0xE061},
      {"style 1 wraps after 0xE0CB", L"styleType='1'", std::wstring(1, 0xE0CB), 0xE052},
      {"the default range wraps after 0xE176", L"", std::wstring(1, 0xE176), 0xE100},
      {"a text below the range jumps to the first glyph", L"", L"abc", 0xE100},
      {"a text above the range starts again too", L"styleType='1'", std::wstring(1, 0xE100), 0xE052},
      {"an empty text gets the first glyph", L"", L"", 0xE100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With changeTime 50, the 49 ms advance leaves the text as it was and the 50th millisecond
    // brings the step.
    STextLoadAnimateControl* t = Make(std::wstring(c.attrs) + L" start='1' changeTime='50'");
    ASSERT_NE(t, nullptr);
    t->SetWindowText(c.text);
    Advance(49);
    EXPECT_EQ(t->GetWindowText(true), c.text);
    Advance(1);
    EXPECT_EQ(Glyph(t), c.next);
    // Only the abc case has more than one character, and its tail bc is expected to survive the
    // step.
    if (c.text.size() > 1) {
      EXPECT_EQ(t->GetWindowText(true).substr(1), c.text.substr(1));  // only the first changes
    }
  }
}

TEST_F(TextLoadAnimateTest, Operations) {
  STextLoadAnimateControl* t = Make(L"");
  ASSERT_NE(t, nullptr);
  // SetStyleType: out of range gives 2; while stopped the text stays.
  t->SetStyleType(7);
  // Both 7 and -1 fall outside the accepted styles and are expected to be read as style 2.
  EXPECT_EQ(t->GetStyleType(), 2);
  t->SetStyleType(1);
  EXPECT_EQ(t->GetFirstGlyph(), 0xE052);
  // The range changes at once, but a stopped control keeps showing the glyph it had.
  EXPECT_EQ(Glyph(t), 0xE100);
  t->SetStyleType(-1);
  EXPECT_EQ(t->GetStyleType(), 2);
  // SetChangeTime: 0 gives 20 ms.
  t->SetChangeTime(0);
  EXPECT_EQ(t->GetChangeTime(), 20);
  t->Start();
  EXPECT_TRUE(t->IsRunning());
  Advance(20);
  EXPECT_EQ(Glyph(t), 0xE101);
  // The new interval applies to the running timer: nothing happens at 99 ms and the step comes at
  // 100.
  t->SetChangeTime(100);
  Advance(99);
  EXPECT_EQ(Glyph(t), 0xE101);
  Advance(1);
  EXPECT_EQ(Glyph(t), 0xE102);
  // SetStyleType while running: the new range's first glyph at once, then stepping goes on.
  t->SetStyleType(1);
  // While running, the text jumps to the new range's first glyph, and the next step comes one
  // interval of 100 ms later.
  EXPECT_EQ(Glyph(t), 0xE052);
  Advance(100);
  EXPECT_EQ(Glyph(t), 0xE053);
  t->Start();  // running: nothing
  EXPECT_EQ(Glyph(t), 0xE053);
  t->Stop();
  EXPECT_FALSE(t->IsRunning());
  Advance(500);
  EXPECT_EQ(Glyph(t), 0xE053);
  // "start" set later raises the flag only: no timer, and Start does nothing.
  t->SetAttribute(L"start", L"1");
  EXPECT_TRUE(t->IsRunning());
  Advance(500);
  EXPECT_EQ(Glyph(t), 0xE053);
}

TEST_F(TextLoadAnimateTest, AHiddenControlKeepsItsGlyphUntilShown) {
  STextLoadAnimateControl* t = Make(L"start='1'");
  ASSERT_NE(t, nullptr);
  // While hidden, 100 ms (five 20 ms intervals) brings no step. After the control is shown again,
  // one interval brings a single step from the kept glyph, without catching up on the missed ones.
  t->SetVisible(false);
  Advance(100);
  EXPECT_EQ(Glyph(t), 0xE100);
  t->SetVisible(true);
  Advance(20);
  EXPECT_EQ(Glyph(t), 0xE101);
}

TEST_F(TextLoadAnimateTest, DestructionKillsTheTimer) {
  STextLoadAnimateControl* t = Make(L"start='1'");
  ASSERT_NE(t, nullptr);
  Advance(20);
  // The count is read after the timer has fired at least once, so an unchanged count after 200 ms
  // more shows that destruction stopped the timer.
  int before = host->timers;
  EXPECT_GT(before, 0);
  t->DestroyWindow();
  Advance(200);
  EXPECT_EQ(host->timers, before);
}

TEST_F(TextLoadAnimateTest, TheIconFontCoversBothRangesAndDraws) {
  std::string font = std::string(SANDPIPER_TOOLKIT_UIRES_DIR) + "/gen/fonts/sandpiper_icons.ttf";
  // fc-scan prints the family and the charset as hex code ranges. The two expected ranges are the
  // same first and last glyphs that the creation test checks for style 1 and the default.
  std::string command = "fc-scan --format '%{family}|%{charset}' '" + font + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256] = {};
  std::string out;
  while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(out, "SandpiperIcons|20 e052-e0cb e100-e176");  // the space and both ranges
  EXPECT_TRUE(RegisterIconFont());
  EXPECT_TRUE(SFontMap::Instance().IsInstalledFamily(kIconFontFamily));
  // Each pair draws the first glyph of one range at size 48, in blue and centred, and compares the
  // host surface with a stored golden image.
  for (auto [attrs, golden] : {std::pair{L"styleType='1' font='face:SandpiperIcons,size:48'", "textload_style1_first"},
                               std::pair{L"font='face:SandpiperIcons,size:48'", "textload_style2_first"}}) {
    SCOPED_TRACE(golden);
    STextLoadAnimateControl* t = Make(std::wstring(attrs) + L" colorText='#2f80ed' align='center'");
    ASSERT_NE(t, nullptr);
    host->UpdateWindow();
    EXPECT_TRUE(MatchesGolden(host->GetSurface(), golden));
  }
  // Expects no logged line that mentions RegisterIconFont.
  EXPECT_FALSE(log->Contains("RegisterIconFont"));
}

}  // namespace
