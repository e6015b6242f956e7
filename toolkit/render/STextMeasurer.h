#pragma once
// Measuring text the way the toolkit draws it, for code that sizes windows to their text. The
// core utilities' text-measuring service (fixed metrics until now) plugs its real measurer in
// here: one line's extent, and the calculate-only form of DrawText.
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

}  // namespace SOUI
