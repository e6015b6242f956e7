#pragma once
// "progress": a progress bar. "min" and "max" give the range (min < max, default 0..100),
// "value" the position; a value outside the range is clamped to it (and logged). The bar draws
// "bkgndSkin" over the client area and "posSkin" over the done part (defaults: the system
// progress skins), from the left, or from the bottom with "vertical"="1"; "showPercent"="1"
// writes the percentage in the middle. With "smooth"="1" the drawn position follows a new value
// over the host's 10 ms timeline (a quarter of the remaining distance a frame, at least one
// step) instead of jumping.
#include "toolkit/window/SWindow.h"

namespace SOUI {

class SProgress : public SWindow, public ITimelineHandler {
  SOUI_CLASS_NAME(SWindow, L"progress")
 public:
  SProgress();
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  // Clamps to the range; false when the value had to be clamped.
  bool SetValue(int value);
  int GetValue() const { return value_; }
  // False (range unchanged) unless min < max; the value is clamped into the new range.
  bool SetRange(int min, int max);
  void GetRange(int* min, int* max) const;
  // The position drawn now (differs from the value while a smooth move runs).
  int GetShownValue() const { return shown_; }
  CSize MeasureContent(int widthLimit, int heightLimit) override;
  // The skins at the window's present scale.
  ISkinObj* GetBkgndSkin() { return Scaled(bkgndSkin_); }
  ISkinObj* GetPosSkin() { return Scaled(posSkin_); }

  void OnNextFrame() override;
  // After XML: a bad range becomes 0..100 and the value is clamped into it (both logged).
  void OnInitFinished(pugi::xml_node node) override;

 protected:
  ~SProgress() override;
  void OnPaint(IRenderTarget* rt) override;

 private:
  ISkinObj* Scaled(SAutoRefPtr<ISkinObj>& skin);
  void StartMove();
  void StopMove();

  int min_ = 0, max_ = 100, value_ = 0, shown_ = 0;
  bool vertical_ = false, showPercent_ = false, smooth_ = false;
  SAutoRefPtr<ISkinObj> bkgndSkin_, posSkin_;
  HWND timelineHost_ = nullptr;
};

}  // namespace SOUI
