#pragma once
// "starsrating": a row of equal stars ("starfore" unlit, "starchoose" lit, "stargap" pixels
// apart, "starnums" of them); hovering lights the stars up to the pointer ("starchoosenums"
// sets the count). The count stays when the mouse leaves; no event is raised.
#include <string>

#include "toolkit/res/SSkin.h"
#include "toolkit/window/SWindow.h"

namespace SOUI {

class SStarsRating : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"starsrating")
 public:
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  int GetChosenCount() const { return chosen_; }
  int GetStarCount() const { return count_; }
  int GetGap() const { return gap_; }

  // Decimal or 0x-prefixed hexadecimal, with an optional sign; anything else gives 0.
  static int ParseNumber(const std::wstring& text);

 protected:
  void OnPaint(IRenderTarget* rt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  CSize MeasureContent(int widthLimit, int heightLimit) override;

 private:
  // The skins for the window's current scale.
  void RefreshSkins();

  std::wstring foreName_, chooseName_;
  ISkinObj* fore_ = nullptr;
  ISkinObj* choose_ = nullptr;
  int skinScale_ = 0;
  int gap_ = 0;
  int count_ = 1;
  int chosen_ = 1;
};

}  // namespace SOUI
