#pragma once
// A toolkit window as the text-measuring helpers of the core utilities see it
// (MeasureWindowText and the elision helpers): its text rectangle, its text format and, for the
// toolkit's measurer (SUiTextMeasurer), its font.
#include "Share/UiText.h"
#include "toolkit/render/STextMeasurer.h"
#include "toolkit/window/SWindow.h"

namespace SOUI {

class SMeasuredWindow : public ui_text::IMeasuredWindow, public IMeasuredFont {
 public:
  explicit SMeasuredWindow(SWindow* wnd) : wnd_(wnd) {}
  RECT GetTextRect() const override { return wnd_->GetChildrenLayoutRect(); }
  UINT GetTextFormat() const override { return wnd_->GetTextFormat(); }
  IFont* GetMeasureFont() const override { return wnd_->GetFont(); }

 private:
  SWindow* wnd_;
};

}  // namespace SOUI
