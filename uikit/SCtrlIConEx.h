#pragma once
// "iconex": the toolkit's icon window that loads its icon by resource name and size ("src2" =
// "NAME:SIZE", the size at 100 %), loads it again at the new size when the display scale
// changes, and draws it scaled into its client rectangle keeping its aspect ratio, centred.
//
// An icon loaded from "src2" is the control's own; one given with SetIcon stays the caller's
// (the control only holds a reference and never changes it).
#include <string>

#include "toolkit/controls/SCmnCtrls.h"

namespace SOUI {

class SCtrlIConEx : public SIconWnd {
  SOUI_CLASS_NAME(SIconWnd, L"iconex")
 public:
  // Icon size of a "src2" without a usable size, at 100 %.
  static constexpr int kDefaultSize = 16;
  static constexpr int kMaxSize = 256;

  using SIconWnd::SetAttribute;
  // "src2": S_FALSE (a name that loads nothing leaves no icon, logged); the rest goes to the
  // icon window.
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  // Shows a caller's icon; the same icon again changes nothing. Clears src2.
  void SetIcon(IBitmap* icon);

  int GetBaseSize() const { return baseSize_; }
  const std::wstring& GetSrc2() const { return src2_; }
  // The size of the icon held (0 x 0 without one).
  CSize GetIconSize() const { return iconSize_; }

 protected:
  void OnPaint(IRenderTarget* rt) override;
  CSize MeasureContent(int widthLimit, int heightLimit) override;
  void OnScaleChanged(int scale) override;

 private:
  void LoadIconFromSrc2(const std::wstring& value);
  // Loads src2 at baseSize for the current scale; no icon when it cannot be loaded.
  void ReloadAtScale();
  void ReloadIfScaleChanged();
  void UpdateIconSize();

  int baseSize_ = 0;
  std::wstring src2_;
  CSize iconSize_;
  int loadedScale_ = 0;
};

}  // namespace SOUI
