#include "toolkit/render/STextMeasurer.h"

namespace SOUI {

STextMeasurer::STextMeasurer(IRenderFactory* factory) : rt_(factory ? factory->CreateRenderTarget(0, 0) : nullptr) {}

CSize STextMeasurer::MeasureText(IFont* font, std::wstring_view text) {
  if (!rt_) return {};
  rt_->SelectFont(font);
  return rt_->MeasureText(text);
}

CSize STextMeasurer::CalcTextSize(IFont* font, std::wstring_view text, UINT format, int width) {
  if (!rt_ || text.empty()) return {};
  rt_->SelectFont(font);
  CRect rc(0, 0, width, 10000);
  rt_->DrawText(text, rc, format | DT_CALCRECT);
  return rc.Size();
}

}  // namespace SOUI
