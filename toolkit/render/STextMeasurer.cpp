/*
 * Measures text by laying it out in a zero-size render target made once from the factory,
 * selecting the requested font before each measurement. SUiTextMeasurer adapts this to the ui_text
 * measurer interface and takes the font from the window's IMeasuredFont side.
 */
#include "toolkit/render/STextMeasurer.h"

namespace SOUI {

// With a null factory rt_ stays null and every measurement returns an empty size.
STextMeasurer::STextMeasurer(IRenderFactory* factory) : rt_(factory ? factory->CreateRenderTarget(0, 0) : nullptr) {}

CSize STextMeasurer::MeasureText(IFont* font, std::wstring_view text) {
  if (!rt_) return {};
  rt_->SelectFont(font);
  return rt_->MeasureText(text);
}

CSize STextMeasurer::CalcTextSize(IFont* font, std::wstring_view text, UINT format, int width) {
  if (!rt_ || text.empty()) return {};
  rt_->SelectFont(font);
  // The height of 10000 keeps height from limiting the layout, and DT_CALCRECT makes DrawText
  // write the needed size into rc without drawing.
  CRect rc(0, 0, width, 10000);
  rt_->DrawText(text, rc, format | DT_CALCRECT);
  return rc.Size();
}

IFont* SUiTextMeasurer::FontOf(const ui_text::IMeasuredWindow& window) {
  auto* f = dynamic_cast<const IMeasuredFont*>(&window);
  return f ? f->GetMeasureFont() : nullptr;
}

TextSize SUiTextMeasurer::MeasureText(const ui_text::IMeasuredWindow& window, std::wstring_view text) {
  CSize sz = measurer_.MeasureText(FontOf(window), text);
  return {sz.cx, sz.cy};
}

void SUiTextMeasurer::CalcText(const ui_text::IMeasuredWindow& window, std::wstring_view text, RECT& bounds,
                               UINT format) {
  CRect rc(bounds);
  // The width of bounds is the wrap width; only right and bottom are changed.
  CSize sz = measurer_.CalcTextSize(FontOf(window), text, format & ~DT_CALCRECT, rc.Width());
  bounds.right = bounds.left + sz.cx;
  bounds.bottom = bounds.top + sz.cy;
}

}  // namespace SOUI
