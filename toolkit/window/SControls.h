#pragma once
// The toolkit's basic window classes beyond "window":
//   "caption"  a caption area: pressing and dragging it moves the host window.
//   "text"     a label (the window's text; no input of its own).
//   "button"   a push button: focusable, text centred, the system button skin by default;
//              Return or Space while it has the focus clicks it; "accel" ("ctrl+s", "alt+f4",
//              "esc"...) clicks it from anywhere in its host while it is shown and enabled.
//   "img"      a picture: its skin at the frame "iconIndex".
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
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  int GetIconIndex() const { return iconIndex_; }

 protected:
  void OnPaint(IRenderTarget* rt) override;

 private:
  int iconIndex_ = 0;
};

}  // namespace SOUI
