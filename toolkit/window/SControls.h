#pragma once
// The toolkit's basic window classes beyond "window":
//   "caption"  a caption area: pressing and dragging it moves the host window.
//   "text"     a label (the window's text; no input of its own); with "multiLines" its lines
//              (at line feeds and wrapped) get "interHeight" extra pixels between them.
//   "button"   a push button: focusable, text centred, the system button skin by default;
//              Return or Space while it has the focus clicks it; "accel" ("ctrl+s", "alt+f4",
//              "esc"...) clicks it from anywhere in its host while it is shown and enabled.
//   "img"      a picture: its skin at the frame "iconIndex", or a picture code gives it, drawn
//              stretched, at its own size or tiled ("tile" 0, 1, 2) with the window's filter
//              level; "keepAspect" keeps a stretched picture's proportions, centred.
#include "toolkit/window/SAccelerator.h"
#include "toolkit/window/SWindow.h"

namespace SOUI {

class SCaption : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"caption")
 protected:
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;

 private:
  bool dragging_ = false;
  POINT start_{};  // the cursor on the screen when the drag began
  RECT startRect_{};
};

class SStatic : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"text")
 public:
  using SWindow::SetAttribute;
  // "interHeight" (a layout size, 0 by default); the rest goes to the window.
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  // The extra room between lines in pixels at the window's scale.
  int GetInterHeight() const { return ToPixels(interHeight_); }

 protected:
  // Multi-line text with extra line spacing goes line by line (painting and DT_CALCRECT alike).
  void DrawText(IRenderTarget* rt, const std::wstring& text, CRect& rc, UINT format) override;

 private:
  SLayoutSize interHeight_{0};
};

class SButton : public SWindow, public IAcceleratorTarget {
  SOUI_CLASS_NAME(SWindow, L"button")
 public:
  SButton();
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  bool OnAcceleratorPressed(const CAccelerator& acc) override;
  // The accelerator's key code in CAccelerator::GetAcc form (0: none).
  DWORD GetAccelKey() const { return accel_.GetKey() ? accel_.GetAcc() : 0; }

 protected:
  ~SButton() override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
  // The host is known once the button is placed: the accelerator is registered there.
  void OnSize(CSize size) override;

 private:
  void RegisterAccel();
  void UnregisterAccel();
  CAccelerator accel_;
  HWND accelHost_ = nullptr;
};

class SImageWnd : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"img")
 public:
  // How the window's own picture fills the client area ("tile").
  enum TileMode : int { kTileStretch = 0, kTileNone = 1, kTileRepeat = 2 };

  using SWindow::SetAttribute;
  // "iconIndex" (the skin's frame), "tile" (0, 1 or 2), "keepAspect" (boolean); the rest goes to
  // the window.
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  int GetIconIndex() const { return iconIndex_; }
  int GetTileMode() const { return tile_; }
  bool IsKeepAspect() const { return keepAspect_; }
  // The filter a scaled picture is drawn with (none by default).
  void SetFilterLevel(FilterLevel filter);
  FilterLevel GetFilterLevel() const { return filter_; }
  // A picture of the window's own, drawn in place of the skin; null shows the skin again.
  void SetImage(IBitmap* image);
  IBitmap* GetImage() const { return image_; }

  // The picture's size, or without one the skin's; 0 x 0 without either.
  CSize MeasureContent(int widthLimit, int heightLimit) override;

  // The expand mode of a tile setting: 0 stretch, 1 none (own size from the top-left), 2 tile;
  // false for any other value.
  static bool TileToExpandMode(int tile, ExpandMode* mode);

 protected:
  void OnPaint(IRenderTarget* rt) override;
  // Draws all of the picture into rc by the tile mode and the filter level; with keepAspect a
  // stretched picture keeps its proportions, centred in rc.
  void DrawImage(IRenderTarget* rt, const CRect& rc, const IBitmap* image, BYTE alpha) const;
  // Draws the skin's frame iconIndex (frame 0 when the skin has fewer) into rc, or with
  // keepAspect into the largest rectangle of the skin's proportions centred in rc.
  void DrawSkin(IRenderTarget* rt, const CRect& rc, BYTE alpha) const;

 private:
  int iconIndex_ = 0;
  int tile_ = kTileStretch;
  bool keepAspect_ = false;
  FilterLevel filter_ = FilterLevel::None;
  SAutoRefPtr<IBitmap> image_;
};

}  // namespace SOUI
