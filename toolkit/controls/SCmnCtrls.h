#pragma once
// Small built-in controls:
//   "link"    a text that underlines itself under the mouse, in "colorHover" there (default a
//             darker blue); a click fires the command event (whoever handles it opens "href", which
//             the link only keeps). Its cursor is "hand".
//   "imgbtn"  a button drawn by its skin alone (no default skin, no focus).
//   "icon"    an icon: "src" = an icon resource name, optionally ":size" (default 16 pixels at
//             100 %), loaded again at the new size when the scale changes; drawn at its size,
//             centred. SetIcon gives one by bitmap (kept as given).
//   "check"   a check box: its box skin ("skin", default the system check box, 8 frames) at the
//             left, the text after it; a click or Space toggles the check state and then fires
//             the command event.
#include <string>

#include "toolkit/window/SControls.h"

namespace SOUI {

class SLink : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"link")
 public:
  SLink();
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  const std::wstring& GetHref() const { return href_; }

 protected:
  void OnPaint(IRenderTarget* rt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnMouseHover(UINT flags, CPoint pt) override;
  void OnMouseLeave() override;

 private:
  std::wstring href_;
  COLORREF colorHover_ = RGBA(0x1F, 0x5F, 0xC0, 255);
};

class SImageButton : public SButton {
  SOUI_CLASS_NAME(SButton, L"imgbtn")
 public:
  SImageButton();
};

class SIconWnd : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"icon")
 public:
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  // Gives the icon (the window keeps a reference); null clears it.
  void SetIcon(IBitmap* icon);
  IBitmap* GetIcon() const { return icon_; }
  CSize MeasureContent(int widthLimit, int heightLimit) override;

 protected:
  void OnPaint(IRenderTarget* rt) override;

 private:
  // Loads the icon resource at size_ for the window's scale.
  bool LoadIcon(const std::wstring& res, int size);

  SAutoRefPtr<IBitmap> icon_;
  std::wstring res_;     // the resource the icon came from (empty: given by SetIcon)
  int size_ = 16;        // at 100 %
  int loadedScale_ = 100;
};

class SCheckBox : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"check")
 public:
  SCheckBox();
  CSize MeasureContent(int widthLimit, int heightLimit) override;
  static constexpr int kTextGap = 4;

 protected:
  void OnPaint(IRenderTarget* rt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;

 private:
  void Toggle();
};

}  // namespace SOUI
