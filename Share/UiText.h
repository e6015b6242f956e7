#pragma once
// Measuring and shortening captions the way a toolkit window draws them, scaling pixel sizes,
// fitting rectangles, and three helpers over toolkit controls.
//
// Measuring goes through a measurer service (ui_text::SetTextMeasurer). It stands for the
// toolkit's render target and its window text drawing; the default is a fixed-metrics measurer
// until the toolkit plugs in its font metrics. A window is seen through IMeasuredWindow: its
// text rectangle and text format.
//
// Wide text is one wchar_t per character here. A character is stepped over together with the
// combining marks that follow it, and a surrogate pair stored as two units stays whole, so no
// shortened text ever splits a character.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/WinTypes.h"
#include "platform/window/WindowTypes.h"

// A width and height in pixels.
struct TextSize {
  LONG cx;
  LONG cy;
};

constexpr UINT DT_TOP = 0x0;
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_CALCRECT = 0x400;
constexpr UINT DT_END_ELLIPSIS = 0x8000;

namespace ui_text {

// A toolkit window as the measuring functions see it.
class IMeasuredWindow {
 public:
  virtual ~IMeasuredWindow() = default;
  // The client rectangle less the inner margins (padding) of the window's style.
  virtual RECT GetTextRect() const = 0;
  // The DT_ format of the window's style.
  virtual UINT GetTextFormat() const = 0;
};

class ITextMeasurer {
 public:
  virtual ~ITextMeasurer() = default;
  // Whether a render target can be made for the window (fonts and colours prepared as for
  // painting: its parents' settings first, then its own).
  virtual bool Prepare(const IMeasuredWindow& window) = 0;
  // The render target's measurement of a text in the window's font.
  virtual TextSize MeasureText(const IMeasuredWindow& window, std::wstring_view text) = 0;
  // The window's own text drawing in calculate-only mode: the text laid out in `bounds` with
  // `format` (which holds DT_CALCRECT); the calculated rectangle comes back in `bounds`.
  virtual void CalcText(const IMeasuredWindow& window, std::wstring_view text, RECT& bounds, UINT format) = 0;
};

// Fixed metrics: every character is `narrowWidth` pixels wide, East Asian wide characters
// (CJK, Hangul, full-width forms, characters beyond the Basic Multilingual Plane) twice that,
// combining marks 0; a line is `lineHeight` pixels high. Text drawing breaks lines at line
// feeds unless DT_SINGLELINE, and with DT_WORDBREAK also before a character that would pass the
// right edge (after the last blank of the line when there is one).
class FixedTextMeasurer : public ITextMeasurer {
 public:
  explicit FixedTextMeasurer(int narrowWidth = 7, int lineHeight = 16) : narrow_(narrowWidth), line_(lineHeight) {}
  bool Prepare(const IMeasuredWindow&) override { return available_; }
  TextSize MeasureText(const IMeasuredWindow& window, std::wstring_view text) override;
  void CalcText(const IMeasuredWindow& window, std::wstring_view text, RECT& bounds, UINT format) override;

  int CharWidth(wchar_t c) const;
  // A measurer that cannot make a render target (every function returns its input).
  void SetAvailable(bool available) { available_ = available; }

 private:
  int narrow_;
  int line_;
  bool available_ = true;
};

// Replaces the measurer; returns the previous one. Null restores the fixed measurer.
ITextMeasurer* SetTextMeasurer(ITextMeasurer* measurer);
ITextMeasurer& TextMeasurer();

class ScopedTextMeasurer {
 public:
  explicit ScopedTextMeasurer(ITextMeasurer* measurer) : previous_(SetTextMeasurer(measurer)) {}
  ~ScopedTextMeasurer() { SetTextMeasurer(previous_); }
  ScopedTextMeasurer(const ScopedTextMeasurer&) = delete;
  ScopedTextMeasurer& operator=(const ScopedTextMeasurer&) = delete;

 private:
  ITextMeasurer* previous_;
};

// One character step forward and back (a character and the combining marks after it).
std::size_t CharNext(std::wstring_view text, std::size_t pos);
std::size_t CharPrev(std::wstring_view text, std::size_t pos);

}  // namespace ui_text

using ui_text::IMeasuredWindow;

// A rectangle of all zeros stands for the window's text rectangle.
std::wstring ElideTextMiddle(const IMeasuredWindow* window, const std::wstring& text, const RECT& rect);
std::wstring ElideTextEnd(const IMeasuredWindow* window, const std::wstring& text, const RECT& rect);
std::wstring ElideFileName(const IMeasuredWindow* window, const std::wstring& text, const RECT& rect);
std::wstring CompactPathToWindow(const IMeasuredWindow* window, const std::wstring& path);
TextSize MeasureWindowText(const IMeasuredWindow* window, const std::wstring& text);
TextSize MeasureWindowTextWrapped(const IMeasuredWindow* window, const std::wstring& text, bool unbounded);
int ScaleByPercent(int value, int percent);
bool FitRectInside(RECT* rect, const RECT* bound);

// Selects the first item whose display text equals the text exactly. The combo box is any
// toolkit control with GetCount(), GetLBText(int) and SetCurSel(int).
template <typename ComboBox>
bool SelectComboItemByText(ComboBox* combo, const std::wstring& text) {
  if (!combo) return false;
  const int count = combo->GetCount();
  for (int i = 0; i < count; ++i) {
    if (combo->GetLBText(i) == text) {
      combo->SetCurSel(i);
      return true;
    }
  }
  return false;
}

// Sets a rich edit's text and tooltip without firing its change events, keeping the selection
// when it has the focus (an empty selection at 0 grows to the whole new text). The control has
// MuteEvents(bool), GetSel(LONG&, LONG&), SetSel(LONG, LONG), SetWindowText(text),
// SetToolTipText(text) and IsFocused().
template <typename RichEdit>
void SetRichEditTextQuietly(RichEdit* edit, const std::wstring& text) {
  if (!edit) return;
  edit->MuteEvents(true);
  LONG start = 0, end = 0;
  edit->GetSel(start, end);
  edit->SetWindowText(text);
  edit->SetToolTipText(text);
  if (edit->IsFocused()) {
    if (start == 0 && end == 0 && !text.empty()) end = static_cast<LONG>(text.size());
    edit->SetSel(start, end);
  }
  edit->MuteEvents(false);
}

// Registers the drop target for every childless descendant of the window (children visited by
// index from the first) and then for the window itself. The window has GetChildrenCount(),
// GetChild(int) and RegisterDropTarget(target) (which keeps an existing target).
template <typename Window, typename DropTarget>
void RegisterDropTargetTree(Window* window, DropTarget* target) {
  if (!window) return;
  const int count = window->GetChildrenCount();
  for (int i = 0; i < count; ++i) {
    Window* child = window->GetChild(i);
    if (!child) continue;
    if (child->GetChildrenCount() > 0)
      RegisterDropTargetTree(child, target);
    else
      child->RegisterDropTarget(target);
  }
  window->RegisterDropTarget(target);
}
