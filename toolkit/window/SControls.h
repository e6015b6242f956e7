#pragma once
// The toolkit's basic window classes beyond "window":
//   "caption"  a caption area: pressing and dragging it moves the host window.
//   "text"     a label (the window's text; no input of its own).
//   "button"   a push button: focusable, text centred, the system button skin by default;
//              Return or Space while it has the focus clicks it.
//   "img"      a picture: its skin at the frame "iconIndex".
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
};

class SButton : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"button")
 public:
  SButton();

 protected:
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
};

class SImageWnd : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"img")
 public:
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  int GetIconIndex() const { return iconIndex_; }

 protected:
  void OnPaint(IRenderTarget* rt) override;

 private:
  int iconIndex_ = 0;
};

}  // namespace SOUI
