#pragma once
// Measuring text the way the toolkit draws it, for code that sizes windows to their text: one
// line's extent, and the calculate-only form of DrawText. SUiTextMeasurer puts it behind the
// core utilities' measurer service (ui_text::SetTextMeasurer) in place of its fixed metrics.
#include <string_view>

#include "toolkit/render/IRender.h"

namespace SOUI {

class STextMeasurer {
 public:
  explicit STextMeasurer(IRenderFactory* factory);

  // Width and line height of one line of text in `font` (the default font when null).
  CSize MeasureText(IFont* font, std::wstring_view text);
  // The size DrawText needs with DT_CALCRECT added to `format`, in a rectangle `width` wide
  // (10000 when not given, so that only line ends and word breaks narrower than that matter).
  CSize CalcTextSize(IFont* font, std::wstring_view text, UINT format, int width = 10000);

 private:
  SAutoRefPtr<IRenderTarget> rt_;
};

// The font a measured window draws its text with. Windows that the measuring helpers see
// implement it beside ui_text::IMeasuredWindow; a window without it measures in the default font.
struct IMeasuredFont {
  virtual ~IMeasuredFont() = default;
  virtual IFont* GetMeasureFont() const = 0;
};

class SUiTextMeasurer : public ui_text::ITextMeasurer {
 public:
  explicit SUiTextMeasurer(IRenderFactory* factory) : measurer_(factory), ok_(factory != nullptr) {}
  bool Prepare(const ui_text::IMeasuredWindow&) override { return ok_; }
  TextSize MeasureText(const ui_text::IMeasuredWindow& window, std::wstring_view text) override;
  void CalcText(const ui_text::IMeasuredWindow& window, std::wstring_view text, RECT& bounds, UINT format) override;

 private:
  static IFont* FontOf(const ui_text::IMeasuredWindow& window);
  STextMeasurer measurer_;
  bool ok_;
};

}  // namespace SOUI
