#pragma once
// A toolkit window as the text-measuring and elision helpers of the core utilities see it
// (MeasureWindowText, ElideTextEnd, ElideTextMiddle): a text rectangle and format — the window's
// own, or ones the caller gives — and, for the toolkit's measurer (SUiTextMeasurer), its font.
#include "Share/UiText.h"
#include "toolkit/render/STextMeasurer.h"
#include "toolkit/window/SWindow.h"

namespace SOUI {

class SMeasuredWindow : public ui_text::IMeasuredWindow, public IMeasuredFont {
 public:
  // The window's children layout rectangle and its own text format.
  explicit SMeasuredWindow(SWindow* wnd) : wnd_(wnd), rc_(wnd->GetChildrenLayoutRect()), format_(wnd->GetTextFormat()) {}
  // A part of the window (a row, a cell) drawn with the given format in the window's font.
  SMeasuredWindow(SWindow* wnd, const CRect& rc, UINT format) : wnd_(wnd), rc_(rc), format_(format) {}
  RECT GetTextRect() const override { return rc_; }
  UINT GetTextFormat() const override { return format_; }
  IFont* GetMeasureFont() const override { return wnd_->GetFont(); }

 private:
  SWindow* wnd_;
  CRect rc_;
  UINT format_;
};

}  // namespace SOUI
