#pragma once
// SHeaderCtrlEx ("header2"): the column header of the multi-column list view.
//
// Over the toolkit's header:
// - Columns from <items><item width="80" itemPadding="8,0,4,0" userData="7" sortFlag="1"
//   visible="1">名称</item></items>: the title is the trimmed text through the named strings;
//   the width is the number written, taken as pixels whatever its unit ("80dp" is 80 pixels);
//   a negative width reads as 0; the padding is in the default unit.
// - "matchParent"="1": the columns share the control's width in proportion to the widths
//   declared (their weights), what integer division leaves over going to the first weighted
//   column; weight-0 columns keep their widths; dividers cannot be dragged ("fixWidth" on).
//   Columns added later (InsertColumn) weigh 0; a deleted column takes its weight with it.
// - "dividerSkin": a one-pixel divider left of every column but the first, and with
//   "dividerRight"="1" also right of the last; a hidden column draws only its dividers.
// - The sort mark ("sortSkin") sits 2 pixels inside the column's right edge (left edge for
//   right-aligned titles), centred vertically: frame 0 ascending, 1 descending.
// - The toolkit shows no cursors, so no resize cursor is ever shown over the dividers.
#include <vector>

#include "toolkit/controls/SHeaderCtrl.h"

namespace SOUI {

class SHeaderCtrlEx : public SHeaderCtrl {
  SOUI_CLASS_NAME(SHeaderCtrl, L"header2")
 public:
  SHeaderCtrlEx() = default;
  using SHeaderCtrl::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  // A column with weight 0 (it keeps its width when the columns are fitted).
  int InsertColumn(int index, const std::wstring& text, int width, LPARAM data);
  bool DeleteColumn(int index);
  // Shares the window's width among the weighted columns (matchParent 1 only).
  void FitColumns();
  const std::vector<int>& GetWeights() const { return weights_; }
  int GetMatchParent() const { return matchParent_; }

 protected:
  bool OnChildNode(pugi::xml_node node) override;
  void OnSize(CSize size) override;
  void OnPaint(IRenderTarget* rt) override;
  void DrawItem(IRenderTarget* rt, const CRect& rc, int index, int state) override;

 private:
  std::vector<int> weights_;
  int matchParent_ = 0;
  bool dividerRight_ = false;
  std::wstring dividerSkinName_;
};

}  // namespace SOUI
