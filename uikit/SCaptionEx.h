#pragma once
// "captionex": a caption area with a choice of what a drag moves.
//   mode 1 (the default): exactly the toolkit's caption; a drag moves the host window.
//   mode 0: a drag moves this control inside its parent by the mouse's offset; a double click
//           does nothing.
//   any other mode: the left button and the mouse moves are swallowed.
#include "toolkit/window/SControls.h"

namespace SOUI {

class SCaptionEx : public SCaption {
  SOUI_CLASS_NAME(SCaption, L"captionex")
 public:
  SCaptionEx* SetDragMode(int mode) {
    dragMode_ = mode;
    return this;
  }
  int GetDragMode() const { return dragMode_; }
  bool IsDragging() const { return dragging_ != 0; }

  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  int dragMode_ = 1;
  int dragging_ = 0;
  POINT lastPoint_{};  // host coordinates at the last step of a mode-0 drag
};

}  // namespace SOUI
