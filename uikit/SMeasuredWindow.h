#pragma once
// A toolkit window as the text measuring and elision helpers (Share/UiText.h) see it: a text
// rectangle and format given by the caller, and the window's own font.
#include "Share/UiText.h"
#include "toolkit/render/STextMeasurer.h"
#include "toolkit/window/SWindow.h"

namespace SOUI {

class SMeasuredWindow : public ui_text::IMeasuredWindow, public IMeasuredFont {
 public:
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
