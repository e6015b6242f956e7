#pragma once
// SScrollView ("scrollview"): a panel whose children lie on a view larger than the window and
// scroll with the bars.
//
// "viewSize"="w,h": each a layout size, -1 (the default height) for the children's own size in
// that direction, -2 (the default width) for the client's size. The children are laid out in
// the view, which is moved by the scroll positions; the bars show when the view is larger than
// the client. "origin" is not supported.
#include "toolkit/controls/SPanel.h"

namespace SOUI {

class SScrollView : public SPanel {
  SOUI_CLASS_NAME(SPanel, L"scrollview")
 public:
  using SPanel::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  // The view area in host client coordinates (moved by the scroll positions).
  CRect GetChildrenLayoutRect() const override;
  CSize GetViewSize() const { return view_; }
  // Scrolls so that the child's rectangle is inside the client area (as far as it fits).
  void EnsureVisible(SWindow* child);
  void UpdateChildrenPosition() override;
  // A view that wraps its width and is given less height than its children need makes room for
  // the vertical bar beside them.
  CSize MeasureContent(int widthLimit, int heightLimit) override;

 protected:
  void OnScroll(bool vertical, int code, int pos) override;
  void OnClientRectChanged() override;

 private:
  // Computes the view size and the bars for the current client size and content.
  void UpdateViewSize();

  SLayoutSize viewW_{SLayoutSize::kMatchParent, LayoutUnit::px};
  SLayoutSize viewH_{SLayoutSize::kWrapContent, LayoutUnit::px};
  CSize view_;
  bool updating_ = false;
};

}  // namespace SOUI
