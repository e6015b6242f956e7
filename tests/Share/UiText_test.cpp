/*
 * Checks the UI text helpers against fake measurers, so every pixel width in the expectations is
 * exact: middle, end, file-name and path elision, stepping over surrogate pairs and combining
 * marks, window text measurement, and small helpers driven through fake controls. Most tests build
 * a Fixed, whose ScopedTextMeasurer puts the FixedTextMeasurer in use for the test's scope.
 * TableMeasurer and RecordingMeasurer are put in use the same way when a test needs other widths
 * or wants to see the draw calls. Each elision table also checks that no result holds a lone
 * surrogate unit.
 */
#include "Share/UiText.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using ui_text::FixedTextMeasurer;
using ui_text::ScopedTextMeasurer;

// A window whose text rectangle and format a test sets.
struct Window : IMeasuredWindow {
  // 100 pixels wide by default; the elision functions fall back to this rectangle when they are
  // given an empty one.
  RECT textRect{0, 0, 100, 20};
  UINT format = 0;
  RECT GetTextRect() const override { return textRect; }
  UINT GetTextFormat() const override { return format; }
};

// The left edge is 10, not 0, so the cases show that only the width counts: Width(70) is {10, 0,
// 80, 20}.
RECT Width(LONG w) { return RECT{10, 0, 10 + w, 20}; }

// The fixed metrics: 7 pixels a character, 14 a wide one, "..." is 21.
struct Fixed {
  FixedTextMeasurer measurer;
  // Declared after measurer, so it is built after the measurer it points to and destroyed before
  // it.
  ScopedTextMeasurer scoped{&measurer};
  Window window;
};

// A high unit (0xD800 to 0xDBFF) must be followed by a low unit (0xDC00 to 0xDFFF), and ++i then
// skips that low half; any low unit met on its own is lone.
bool HasLoneSurrogate(const std::wstring& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// A shortened result keeps as many characters at each end: "abc...hij" is 21 + 21 + 21 = 63
// pixels, while four at each end would be 77, over 70. "ab...jk" is 49 in 50, and the emoji row is
// 14 + 21 + 14 = 49 in 50. A bare "..." is kept when it fits, as at 21.
TEST(ElideTextMiddle, Table) {
  Fixed f;
  // With a 32-bit wchar_t this literal is one unit, so it and the two-unit pair below test
  // different storage; with a 16-bit wchar_t they are the same.
  const std::wstring emoji = L"\U0001F600";
  const std::wstring pair = std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)};  // a pair stored as two units
  struct Case {
    std::wstring text;
    LONG width;
    std::wstring expected;
  } cases[] = {
      {L"abcdefghij", 71, L"abcdefghij"},  // one pixel narrower than the rectangle: unchanged
      {L"abcdefghij", 70, L"abc...hij"},   // exactly as wide: shortened
      {L"abcdefghij", 20, L""},            // narrower than "..."
      {L"abcdefghij", 21, L"..."},
      {L"abcdefghijk", 50, L"ab...jk"},
      {L"中文字符测试", 60, L"中...试"},
      {emoji + emoji + emoji + emoji + emoji, 50, emoji + L"..." + emoji},
      {pair + pair + pair + pair + pair, 50, pair + L"..." + pair},
      {L"e\u0301e\u0301e\u0301e\u0301e\u0301", 30, L"..."},
      {L"ae\u0301e\u0301e\u0301e\u0301e\u0301b", 49, L"ae\u0301...e\u0301b"},
  };
  for (const Case& c : cases) {
    const std::wstring got = ElideTextMiddle(&f.window, c.text, Width(c.width));
    EXPECT_EQ(got, c.expected) << "width " << c.width;
    EXPECT_FALSE(HasLoneSurrogate(got));
  }
}

// At 70 pixels the 70-pixel text is cut, and at 71 it stays whole.
TEST(ElideTextMiddle, EmptyRectangleUsesTheWindowsTextRectangle) {
  Fixed f;
  f.window.textRect = RECT{5, 5, 75, 25};  // 70 wide
  EXPECT_EQ(ElideTextMiddle(&f.window, L"abcdefghij", RECT{0, 0, 0, 0}), L"abc...hij");
  f.window.textRect = RECT{5, 5, 76, 25};
  EXPECT_EQ(ElideTextMiddle(&f.window, L"abcdefghij", RECT{0, 0, 0, 0}), L"abcdefghij");
}

// Widths from a table (7 for anything not in it, 0 for a surrogate unit not in it).
struct TableMeasurer : ui_text::ITextMeasurer {
  std::map<wchar_t, LONG> widths;
  bool Prepare(const IMeasuredWindow&) override { return true; }
  // Every text is 16 pixels high, and widths add up unit by unit, so a stored pair costs what its
  // two units cost together.
  TextSize MeasureText(const IMeasuredWindow&, std::wstring_view text) override {
    LONG w = 0;
    for (wchar_t c : text) {
      auto it = widths.find(c);
      w += it != widths.end() ? it->second : (c >= 0xD800 && c <= 0xDFFF) ? 0 : 7;
    }
    return {w, 16};
  }
  // Ignores the format, so wrapping never happens with this measurer.
  void CalcText(const IMeasuredWindow& window, std::wstring_view text, RECT& r, UINT) override {
    r.right = r.left + MeasureText(window, text).cx;
    r.bottom = r.top + 16;
  }
};

// "W" is 30 pixels, over the 25 available, and there is nothing else to keep, so only the 21-pixel
// "..." remains.
TEST(ElideTextMiddle, SingleCharacterThatDoesNotFitLeavesTheEllipsis) {
  TableMeasurer m;
  m.widths[L'W'] = 30;
  ScopedTextMeasurer scoped(&m);
  Window w;
  EXPECT_EQ(ElideTextMiddle(&w, L"W", Width(25)), L"...");
}

// An end result needs at least one character before "...": 28 pixels holds "a..." (7 + 21), while
// 27 gives empty text rather than a bare "...". At 42, "abc..." is 21 + 21 and fits, while
// "abcd..." would need 49.
TEST(ElideTextEnd, Table) {
  Fixed f;
  const std::wstring emoji = L"\U0001F600";
  struct Case {
    std::wstring text;
    LONG width;
    std::wstring expected;
  } cases[] = {
      {L"", 50, L""},
      {L"abcdef", 43, L"abcdef"},
      {L"abcdef", 42, L"abc..."},  // the prefix stops where it reaches the width
      {L"abcdefghij", 56, L"abcde..."},
      {L"abcdef", 28, L"a..."},
      {L"abcdef", 27, L""},  // not even one character and "..." fit
      {L"中文字符测试", 64, L"中文字..."},
      {emoji + emoji + emoji + L"abc", 50, emoji + emoji + L"..."},
      {L"xe\u0301e\u0301e\u0301e\u0301", 35, L"xe\u0301..."},
  };
  for (const Case& c : cases) {
    const std::wstring got = ElideTextEnd(&f.window, c.text, Width(c.width));
    EXPECT_EQ(got, c.expected) << "width " << c.width;
    EXPECT_FALSE(HasLoneSurrogate(got));
  }
}

// "ab" plus the pair plus "..." is 14 + 0 + 20 + 21 = 55 pixels, so 50 must drop the whole pair
// ("ab...", 35), and 56 is the first width that keeps it. The full text is 62, so every width in
// the loop shortens it.
TEST(ElideTextEnd, NeverCutsAStoredSurrogatePair) {
  // The high unit measures nothing alone here, so a cut between the two units would fit.
  TableMeasurer m;
  m.widths[wchar_t(0xDE00)] = 20;
  ScopedTextMeasurer scoped(&m);
  Window w;
  const std::wstring text = std::wstring(L"ab") + wchar_t(0xD83D) + wchar_t(0xDE00) + L"cdef";
  for (LONG width = 20; width <= 60; ++width) {
    const std::wstring got = ElideTextEnd(&w, text, Width(width));
    EXPECT_FALSE(HasLoneSurrogate(got)) << width;
  }
  EXPECT_EQ(ElideTextEnd(&w, text, Width(50)), L"ab...");
  EXPECT_EQ(ElideTextEnd(&w, text, Width(56)), std::wstring(L"ab") + wchar_t(0xD83D) + wchar_t(0xDE00) + L"...");
}

TEST(CharNext, StepsOverASurrogatePairAndTheMarksAfterACharacter) {
  // "a", U+1F600 stored as two units, "b", "e" with a combining acute, "c".
  const std::wstring text = std::wstring(L"a") + wchar_t(0xD83D) + wchar_t(0xDE00) + L"be\u0301c";
  // Indices: 0 "a", 1 and 2 the pair, 3 "b", 4 "e", 5 the acute, 6 "c", size 7. From 1 the step
  // goes to 3 and from 4 to 6, and at or past the end it gives the size.
  const std::size_t forward[][2] = {{0, 1}, {1, 3}, {3, 4}, {4, 6}, {6, 7}, {7, 7}, {99, 7}};
  for (const auto& [from, to] : forward) EXPECT_EQ(ui_text::CharNext(text, from), to) << "from " << from;
  // From 5, inside "e" with its mark, CharPrev goes back to the base at 4; 99 is held to the size
  // 7 first, so it gives 6.
  const std::size_t back[][2] = {{7, 6}, {6, 4}, {5, 4}, {4, 3}, {3, 1}, {1, 0}, {0, 0}, {99, 6}};
  for (const auto& [from, to] : back) EXPECT_EQ(ui_text::CharPrev(text, from), to) << "from " << from;
  // A lone high unit at the end is one character of its own.
  const std::wstring lone = std::wstring(L"x") + wchar_t(0xD83D);
  EXPECT_EQ(ui_text::CharNext(lone, 1), 2u);
}

// The 16-character name is 112 pixels and, unlike the middle form, stays whole at exactly its
// width. A shortened name keeps the part from the last dot, after a blank: "repor... .docx" is 35
// + 21 + 42 = 98 in 100, and "arch... .gz" is 28 + 21 + 28 = 77 in 80.
TEST(ElideFileName, KeepsTheExtension) {
  Fixed f;
  struct Case {
    std::wstring text;
    LONG width;
    std::wstring expected;
  } cases[] = {
      {L"report-2024.docx", 112, L"report-2024.docx"},  // fits exactly
      {L"report-2024.docx", 100, L"repor... .docx"},
      {L"report-2024.docx", 70, L"r... .docx"},
      {L"report-2024.docx", 69, L""},  // even one character does not fit
      {L"archive.tar.gz", 80, L"arch... .gz"},
  };
  for (const Case& c : cases) EXPECT_EQ(ElideFileName(&f.window, c.text, Width(c.width)), c.expected) << c.width;
}

TEST(ElideFileName, WithoutADotUsesTheEndFormOverTheWindowsOwnRectangle) {
  Fixed f;
  // 42 pixels holds "abc..." (21 + 21) but not "abcd..." (49).
  f.window.textRect = RECT{0, 0, 42, 20};
  // The given rectangle only decides that the name is too long; the end form uses the window's.
  EXPECT_EQ(ElideFileName(&f.window, L"abcdefghij", Width(60)), L"abc...");
}

// The 35-character path is 245 pixels. At 140, "C:\Use" plus "..." plus "\report.txt" is 42 + 21 +
// 77. At 98 only "...\report.txt" fits. At 90 the name itself is cut at its end: "report.tx..." is
// 84, while one more letter would make 91.
TEST(CompactPathToWindow, Table) {
  Fixed f;
  const std::wstring path = L"C:\\Users\\User\\Documents\\report.txt";  // 35 characters
  struct Case {
    LONG width;
    std::wstring expected;
  } cases[] = {
      {245, path},
      {140, L"C:\\Use...\\report.txt"},
      {98, L"...\\report.txt"},
      {90, L"report.tx..."},
      {20, L""},
  };
  for (const Case& c : cases) {
    f.window.textRect = RECT{0, 0, c.width, 20};
    EXPECT_EQ(CompactPathToWindow(&f.window, path), c.expected) << c.width;
  }
}

// Records the format of the window text drawing.
struct RecordingMeasurer : FixedTextMeasurer {
  std::vector<UINT> formats;
  std::vector<RECT> bounds;
  // Records the format and the rectangle before the base class grows the rectangle to the measured
  // size.
  void CalcText(const IMeasuredWindow& w, std::wstring_view text, RECT& r, UINT format) override {
    formats.push_back(format);
    bounds.push_back(r);
    FixedTextMeasurer::CalcText(w, text, r, format);
  }
};

// The alignment flags are dropped, DT_CALCRECT is added, and the rectangle reaches to 10000 on
// both axes, so the window's size never bounds the measure; "hello" is 5 x 7 = 35 wide.
TEST(MeasureWindowText, DrawsInCalculateModeWithoutAlignment) {
  RecordingMeasurer m;
  ScopedTextMeasurer scoped(&m);
  Window w;
  w.format = DT_CENTER | DT_VCENTER | DT_RIGHT | DT_BOTTOM | DT_SINGLELINE | DT_END_ELLIPSIS;
  TextSize s = MeasureWindowText(&w, L"hello");
  EXPECT_EQ(s.cx, 35);
  EXPECT_EQ(s.cy, 16);
  ASSERT_EQ(m.formats.size(), 1u);
  EXPECT_EQ(m.formats[0], DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT);
  EXPECT_EQ(m.bounds[0].right, 10000);
  EXPECT_EQ(m.bounds[0].bottom, 10000);

  w.format = 0;
  // The wider line, "cde", is 21 pixels, and two lines are 2 x 16 = 32 high.
  s = MeasureWindowText(&w, L"ab\ncde");
  EXPECT_EQ(s.cx, 21);
  EXPECT_EQ(s.cy, 32);
  s = MeasureWindowText(&w, L"");
  EXPECT_EQ(s.cx, 0);
  EXPECT_EQ(s.cy, 0);
  s = MeasureWindowText(nullptr, L"x");
  EXPECT_EQ(s.cx, 0);
}

// At 70 pixels "hello world" (77) cannot share a line, so each 35-pixel word takes its own: 3 x 16
// = 48. Unbounded, the 17 characters make one 119-pixel line.
TEST(MeasureWindowTextWrapped, BreaksToTheWindowsWidthUnlessUnbounded) {
  Fixed f;
  f.window.textRect = RECT{0, 0, 70, 20};
  f.window.format = DT_WORDBREAK;
  TextSize s = MeasureWindowTextWrapped(&f.window, L"hello world again", false);
  EXPECT_EQ(s.cx, 35);
  EXPECT_EQ(s.cy, 48);
  s = MeasureWindowTextWrapped(&f.window, L"hello world again", true);
  EXPECT_EQ(s.cx, 119);
  EXPECT_EQ(s.cy, 16);
}

TEST(UiText, WithoutARenderTargetTextComesBackUnchanged) {
  FixedTextMeasurer m;
  m.SetAvailable(false);
  ScopedTextMeasurer scoped(&m);
  Window w;
  EXPECT_EQ(ElideTextMiddle(&w, L"abcdefghijklmnop", Width(30)), L"abcdefghijklmnop");
  EXPECT_EQ(ElideTextEnd(&w, L"abcdefghijklmnop", Width(30)), L"abcdefghijklmnop");
  EXPECT_EQ(ElideFileName(&w, L"abcdefghijklmnop.txt", Width(30)), L"abcdefghijklmnop.txt");
  EXPECT_EQ(CompactPathToWindow(&w, L"C:\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m"), L"C:\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m");
  EXPECT_EQ(MeasureWindowText(&w, L"abc").cx, 0);
}

// Halves round upward: 1.5 gives 2, -4.5 gives -4, 3.5 gives 4 and -0.5 gives 0, while 1.49 gives
// 1 and 18.75 gives 19.
TEST(ScaleByPercent, Table) {
  struct Case {
    int value, percent, expected;
  } cases[] = {{15, 125, 19}, {-3, 150, -4}, {1, 150, 2}, {1, 149, 1}, {100, 100, 100}, {0, 250, 0}, {7, 50, 4}, {-1, 50, 0}};
  for (const Case& c : cases) EXPECT_EQ(ScaleByPercent(c.value, c.percent), c.expected) << c.value << " " << c.percent;
}

// A rectangle no larger than the bound is shifted inside it with its size kept. One wider or
// taller than the bound, or a null argument, gives false and leaves the rectangle as it was.
TEST(FitRectInside, Table) {
  const RECT bound{0, 0, 100, 50};
  struct Case {
    RECT in;
    bool ok;
    RECT out;
  } cases[] = {
      {{-10, -5, 20, 10}, true, {0, 0, 30, 15}},
      {{90, 45, 120, 60}, true, {70, 35, 100, 50}},
      {{10, 10, 20, 20}, true, {10, 10, 20, 20}},
      {{-5, -5, 95, 45}, true, {0, 0, 100, 50}},  // exactly as large as the bound
      {{0, 0, 101, 10}, false, {0, 0, 101, 10}},
      {{0, 0, 10, 51}, false, {0, 0, 10, 51}},
  };
  for (const Case& c : cases) {
    RECT r = c.in;
    EXPECT_EQ(FitRectInside(&r, &bound), c.ok);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.bottom, c.out.bottom);
  }
  RECT r{};
  EXPECT_FALSE(FitRectInside(nullptr, &bound));
  EXPECT_FALSE(FitRectInside(&r, nullptr));
}

struct FakeCombo {
  std::vector<std::wstring> items;
  int selected = -1;
  int GetCount() const { return static_cast<int>(items.size()); }
  std::wstring GetLBText(int i) const { return items[static_cast<std::size_t>(i)]; }
  void SetCurSel(int i) { selected = i; }
};

TEST(SelectComboItemByText, FirstExactMatch) {
  // The match is case-sensitive, so "windows 11" at 1 is passed over, and the first of the two
  // equal items, 2, is chosen; a failed search leaves the selection alone.
  FakeCombo combo{{L"Windows 10", L"windows 11", L"Windows 11", L"Windows 11"}};
  EXPECT_TRUE(SelectComboItemByText(&combo, L"Windows 11"));
  EXPECT_EQ(combo.selected, 2);
  combo.selected = -1;
  EXPECT_FALSE(SelectComboItemByText(&combo, L"Windows 7"));
  EXPECT_EQ(combo.selected, -1);
  // The type is spelled out because nullptr gives nothing to deduce it from.
  EXPECT_FALSE(SelectComboItemByText<FakeCombo>(nullptr, L"x"));
}

struct FakeRichEdit {
  bool focused = false;
  LONG start = 0, end = 0;
  std::wstring text, tip;
  std::vector<std::string> calls;
  bool muted = false;
  void MuteEvents(bool m) {
    muted = m;
    calls.push_back(m ? "mute" : "unmute");
  }
  void GetSel(LONG& s, LONG& e) const { s = start, e = end; }
  void SetSel(LONG s, LONG e) {
    calls.push_back("setsel");
    start = s, end = e;
  }
  void SetWindowText(const std::wstring& t) {
    EXPECT_TRUE(muted);
    text = t;
    start = end = static_cast<LONG>(t.size());  // setting text moves the caret to the end
  }
  void SetToolTipText(const std::wstring& t) { tip = t; }
  bool IsFocused() const { return focused; }
};

// A focused edit gets its selection put back with SetSel between mute and unmute, and an empty
// selection at 0 grows to the whole new text. An unfocused edit gets no SetSel, so its caret stays
// at the end, where setting the text left it.
TEST(SetRichEditTextQuietly, SetsTextAndTipMutedAndKeepsTheSelectionWhenFocused) {
  FakeRichEdit edit;
  edit.focused = true;
  SetRichEditTextQuietly(&edit, L"hello");
  EXPECT_EQ(edit.text, L"hello");
  EXPECT_EQ(edit.tip, L"hello");
  EXPECT_EQ(edit.start, 0);
  EXPECT_EQ(edit.end, 5);  // an empty selection at 0 grows to the whole text
  EXPECT_EQ(edit.calls, (std::vector<std::string>{"mute", "setsel", "unmute"}));

  edit.start = 1, edit.end = 3;
  SetRichEditTextQuietly(&edit, L"world!");
  EXPECT_EQ(edit.start, 1);
  EXPECT_EQ(edit.end, 3);

  FakeRichEdit unfocused;
  SetRichEditTextQuietly(&unfocused, L"abc");
  EXPECT_EQ(unfocused.calls, (std::vector<std::string>{"mute", "unmute"}));
  EXPECT_EQ(unfocused.end, 3);
}

struct FakeWindow {
  std::string name;
  std::vector<FakeWindow*> children;
  std::vector<std::string>* log;
  int GetChildrenCount() const { return static_cast<int>(children.size()); }
  FakeWindow* GetChild(int i) const { return children[static_cast<std::size_t>(i)]; }
  void RegisterDropTarget(int*) { log->push_back(name); }
};

// Depth first, each window registers after all its children.
TEST(RegisterDropTargetTree, ChildlessDescendantsFirstThenEachParent) {
  std::vector<std::string> log;
  FakeWindow a1{"a1", {}, &log}, a2{"a2", {}, &log}, b{"b", {}, &log};
  FakeWindow a{"a", {&a1, &a2}, &log};
  FakeWindow root{"root", {&a, &b}, &log};
  int target = 0;
  RegisterDropTargetTree(&root, &target);
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "a", "b", "root"}));
}

}  // namespace
