/*
 * Paints an item panel's background by state and reports presses on the panel to its owner.
 * Presses on the panel itself come through OnLButtonDown; presses on windows inside it come
 * through left-button-down subscriptions that HookChildren adds to the whole subtree, so both
 * paths end in OnItemPanelPressed.
 */
#include "toolkit/controls/SItemPanel.h"

#include "toolkit/controls/SControlAttr.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

HRESULT SItemPanel::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  // The tile view's size attributes are accepted with S_FALSE, so templates that carry them load
  // without error.
  if (is(L"itemWidth") || is(L"itemHeight")) return S_FALSE;
  COLORREF* target = is(L"colorNormal") ? &crNormal_ : is(L"colorHover") ? &crHover_ : is(L"colorSelected") ? &crSelected_ : nullptr;
  if (target) {
    auto c = ResolveColorAttr(value);
    // An unresolvable colour returns E_INVALIDARG and keeps the previous colour.
    if (!c) return E_INVALIDARG;
    *target = *c;
    if (!loading) Invalidate();
    return S_OK;
  }
  return SWindow::SetAttribute(name, value, loading);
}

void SItemPanel::OnPaint(IRenderTarget* rt) {
  COLORREF bg = crNormal_;
  // The checked colour wins over hover; a state whose colour is CR_INVALID falls through to the
  // next, and nothing is filled when all are CR_INVALID.
  if (IsChecked() && crSelected_ != CR_INVALID) bg = crSelected_;
  else if ((GetState() & WndState_Hover) && crHover_ != CR_INVALID) bg = crHover_;
  if (bg != CR_INVALID) rt->FillSolidRect(GetClientRect(), bg);
  // The background is filled before the base paint, so the base drawing lands on top of it.
  SWindow::OnPaint(rt);
}

void SItemPanel::OnLButtonDown(UINT flags, CPoint pt) {
  SWindow::OnLButtonDown(flags, pt);
  if (owner_) owner_->OnItemPanelPressed(this);
}

bool SItemPanel::OnChildPressed(EventArgs*) {
  if (owner_) owner_->OnItemPanelPressed(this);
  return false;  // the child's own handling goes on
}

void SItemPanel::HookTree(SWindow* wnd) {
  for (SWindow* c : wnd->GetChildren()) {
    c->SubscribeEvent(EVT_LBUTTONDOWN, Subscriber(&SItemPanel::OnChildPressed, this));
    // The tree is walked depth first, so windows at every depth get the subscription, not only
    // direct children.
    HookTree(c);
  }
}

void SItemPanel::HookChildren() { HookTree(this); }

}  // namespace SOUI
