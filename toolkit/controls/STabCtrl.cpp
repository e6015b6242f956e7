/*
 * A tab control draws a strip of tabs, one per STabPage child in child order, and shows only the
 * selected page below the strip. The tab rectangles are recomputed on each call from the page
 * titles, "tabWidth" and "tabInterval", so hit tests and painting always use the same geometry.
 * Each change of selection or of the tab sizes goes through ArrangePages, which repositions every
 * page and sets its visibility. During XML loading, "curSel" is only stored; OnInitFinished
 * validates it once the pages exist. Mouse clicks and the Left and Right keys select through
 * SetCurSel, which fires EVT_TAB_SELCHANGED.
 */
#include "toolkit/controls/STabCtrl.h"

#include <algorithm>

#include "Share/Log.h"
#include "toolkit/SApplication.h"

namespace SOUI {

// ---------------------------------------------------------------- page

HRESULT STabPage::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"title")) {
    title_ = value;
    if (!loading)
      if (SWindow* p = GetParent()) p->Invalidate();
    return S_OK;
  }
  return SWindow::SetAttribute(name, value, loading);
}

// Going through SetAttribute with loading false also redraws the tab strip.
void STabPage::SetTitle(const std::wstring& title) { SetAttribute(L"title", title, false); }

// ---------------------------------------------------------------- tab control

STabCtrl::STabCtrl() {
  SetAttribute(L"focusable", L"1", true);
  // Registering the event lets handlers subscribe to selection changes.
  GetEventSet()->AddEvent(EVT_TAB_SELCHANGED);
}

HRESULT STabCtrl::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  if (is(L"tabHeight") || is(L"tabWidth") || is(L"tabInterval")) {
    auto v = SLayoutSize::Parse(Trim(value));
    // Negative layout sizes are refused here because the three sizes measure real lengths in
    // pixels or dp.
    if (!v || v->fSize < 0) return E_INVALIDARG;
    (is(L"tabHeight") ? tabHeight_ : is(L"tabWidth") ? tabWidth_ : tabInterval_) = *v;
    if (!loading) ArrangePages();
    return S_OK;
  }
  if (is(L"tabSkin")) {
    SAutoRefPtr<ISkinObj> skin;
    if (!value.empty()) {
      SApplication* app = SApplication::getSingletonPtr();
      skin = app ? app->GetSkin(value, GetScale()) : nullptr;
      if (!skin) return E_INVALIDARG;
    }
    tabSkin_ = skin;
    if (!loading) Invalidate();
    return S_OK;
  }
  if (is(L"curSel")) {
    auto v = ParseInt(Trim(value));
    if (!v) return E_INVALIDARG;
    if (loading) {
      // The pages are not created yet while loading, so the index is kept and checked in
      // OnInitFinished.
      initialSel_ = static_cast<int>(*v);
      return S_OK;
    }
    return SetCurSel(static_cast<int>(*v)) ? S_OK : E_INVALIDARG;
  }
  return SWindow::SetAttribute(name, value, loading);
}

void STabCtrl::OnInitFinished(pugi::xml_node node) {
  SWindow::OnInitFinished(node);
  std::vector<STabPage*> pages = Pages();
  for (SWindow* c : GetChildren())
    if (!sobj_cast<STabPage>(c)) LOG_WARN(L"STabCtrl::InitFromXml,a child that is no page,{}", c->GetObjectClass());
  int sel = initialSel_;
  if (sel < 0 || sel >= static_cast<int>(pages.size())) {
    if (!pages.empty()) LOG_WARN(L"STabCtrl::InitFromXml,curSel {} outside {} pages,0 taken", sel, pages.size());
    // With pages present, a bad index falls back to the first one; with none, the selection is -1.
    sel = pages.empty() ? -1 : 0;
  }
  curSel_ = sel;
  ArrangePages();
}

std::vector<STabPage*> STabCtrl::Pages() const {
  std::vector<STabPage*> pages;
  for (SWindow* c : GetChildren())
    if (auto* p = sobj_cast<STabPage>(c)) pages.push_back(p);
  return pages;
}

int STabCtrl::GetItemCount() const { return static_cast<int>(Pages().size()); }

STabPage* STabCtrl::GetItem(int index) const {
  std::vector<STabPage*> pages = Pages();
  if (index < 0 || index >= static_cast<int>(pages.size())) return nullptr;
  return pages[index];
}

void STabCtrl::ArrangePages() {
  // Each page sits below the tab strip and fills the rest: left 0, top the tab height, right and
  // bottom at the far edges.
  std::wstring pos = L"0," + tabHeight_.toString() + L",-0,-0";
  std::vector<STabPage*> pages = Pages();
  for (int i = 0; i < static_cast<int>(pages.size()); ++i) {
    pages[i]->SetAttribute(L"pos", pos, IsLoading());
    bool show = i == curSel_;
    // While loading, only the invisible state flag is changed directly; afterwards SetVisible is
    // used.
    if (IsLoading()) pages[i]->ModifyState(show ? 0 : WndState_Invisible, show ? WndState_Invisible : 0);
    else pages[i]->SetVisible(show, true);
  }
  RequestRelayout();
  Invalidate();
}

bool STabCtrl::SetCurSel(int index) {
  int count = GetItemCount();
  if (index < 0 || index >= count) {
    LOG_WARN(L"STabCtrl::SetCurSel,index {} outside {} pages,refused", index, count);
    return false;
  }
  // Selecting the current page again succeeds without firing an event.
  if (index == curSel_) return true;
  int old = curSel_;
  curSel_ = index;
  ArrangePages();
  EventTabSelChanged evt(this);
  // The old index is -1 when nothing was selected before.
  evt.uOldSel = old;
  evt.uNewSel = index;
  FireEvent(evt);
  return true;
}

int STabCtrl::InsertItem(const std::wstring& title) {
  auto* page = new STabPage();
  page->SetTitle(title);
  page->SetScale(GetScale());
  InsertChild(page);
  // The first page added is selected without a selection event.
  if (curSel_ < 0) curSel_ = 0;
  ArrangePages();
  return GetItemCount() - 1;
}

int STabCtrl::TabWidth(STabPage* page) {
  int fixed = ToPixels(tabWidth_);
  if (fixed > 0) return fixed;
  SApplication* app = SApplication::getSingletonPtr();
  // Without a render factory, text cannot be measured, so a fixed width of 80 is used.
  if (!app || !app->GetRenderFactory()) return 80;
  // One small render target per thread is created once and reused just for measuring text.
  static thread_local SAutoRefPtr<IRenderTarget> rt;
  if (!rt) rt = app->GetRenderFactory()->CreateRenderTarget(1, 1);
  SAutoRefPtr<IFont> old = rt->SelectFont(GetFont());
  // A measured tab is its title width plus 20 units of padding at the window's scale.
  int w = rt->MeasureText(page->GetTitle()).cx + ScaleValue(20, GetScale());
  rt->SelectFont(old);
  return w;
}

CRect STabCtrl::GetTabRect(int index) {
  std::vector<STabPage*> pages = Pages();
  if (index < 0 || index >= static_cast<int>(pages.size())) return CRect();
  CRect rc = GetChildrenLayoutRect();
  int x = rc.left, gap = ToPixels(tabInterval_), h = ToPixels(tabHeight_);
  // The tabs run left to right with the gap between them: widths 60 and 80 with a gap of 4 put tab
  // 2 at left + 144.
  for (int i = 0; i < index; ++i) x += TabWidth(pages[i]) + gap;
  return CRect(x, rc.top, x + TabWidth(pages[index]), rc.top + h);
}

int STabCtrl::HitTabTest(CPoint pt) {
  int count = GetItemCount();
  for (int i = 0; i < count; ++i)
    if (GetTabRect(i).PtInRect(pt)) return i;
  return -1;
}

void STabCtrl::OnPaint(IRenderTarget* rt) {
  SWindow::OnPaint(rt);
  // The stored skin is replaced by its copy at the present scale, so rescaling happens once per
  // change of scale.
  if (tabSkin_ && tabSkin_->GetScale() != GetScale()) tabSkin_ = tabSkin_->Scale(GetScale());
  std::vector<STabPage*> pages = Pages();
  CRect area = GetChildrenLayoutRect();
  int h = ToPixels(tabHeight_);
  // The line under the tabs.
  rt->FillSolidRect(CRect(area.left, area.top + h - 1, area.right, area.top + h), RGBA(0xD9, 0xD9, 0xD9, 255));
  COLORREF color = CR_INVALID;
  for (SWindow* w = this; w && color == CR_INVALID; w = w->GetParent()) color = w->GetTextColor();
  if (color == CR_INVALID) color = RGBA(0x33, 0x33, 0x33, 255);
  // A disabled control greys its titles whatever colour it inherits.
  if (IsDisabled(true)) color = RGBA(0xA0, 0xA0, 0xA0, 255);
  COLORREF oldColor = rt->SetTextColor(color);
  SAutoRefPtr<IFont> oldFont = rt->SelectFont(GetFont());
  for (int i = 0; i < static_cast<int>(pages.size()); ++i) {
    CRect tab = GetTabRect(i);
    bool selected = i == curSel_, hover = i == hoverTab_;
    if (tabSkin_) {
      int state = selected ? 2 : hover ? 1 : 0;
      // State indexes are 0 normal, 1 hover and 2 selected; a skin with fewer states draws state 0
      // instead.
      tabSkin_->DrawByState(rt, tab, state < tabSkin_->GetStates() ? state : 0, GetAlpha());
    } else {
      rt->FillSolidRect(tab, selected ? RGBA(0xFF, 0xFF, 0xFF, 255) : hover ? RGBA(0xE5, 0xF1, 0xFB, 255) : RGBA(0xF0, 0xF0, 0xF0, 255));
      if (selected) rt->FillSolidRect(CRect(tab.left, tab.bottom - 2, tab.right, tab.bottom), RGBA(0x2F, 0x80, 0xED, 255));
    }
    CRect trc = tab;
    rt->DrawText(pages[i]->GetTitle(), trc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  }
  if (IsFocused() && curSel_ >= 0) {
    CRect tab = GetTabRect(curSel_);
    tab.DeflateRect(2, 2);
    // A dotted rectangle inset by 2 pixels marks the selected tab while the control has focus.
    SAutoRefPtr<IPen> pen = SApplication::getSingleton().GetRenderFactory()->CreatePen(PS_DOT, RGBA(0x80, 0x80, 0x80, 255), 1);
    SAutoRefPtr<IPen> oldPen = rt->SelectPen(pen);
    rt->DrawRectangle(tab);
    rt->SelectPen(oldPen);
  }
  rt->SelectFont(oldFont);
  rt->SetTextColor(oldColor);
}

void STabCtrl::OnLButtonDown(UINT, CPoint pt) {
  if (IsFocusable()) SetFocus();
  int hit = HitTabTest(pt);
  if (hit >= 0) SetCurSel(hit);
}

void STabCtrl::OnMouseMove(UINT, CPoint pt) {
  int hit = HitTabTest(pt);
  if (hit != hoverTab_) {
    hoverTab_ = hit;
    Invalidate();
  }
}

void STabCtrl::OnMouseLeave() {
  SWindow::OnMouseLeave();
  if (hoverTab_ != -1) {
    hoverTab_ = -1;
    Invalidate();
  }
}

void STabCtrl::OnKeyDown(UINT vk, UINT, UINT) {
  int count = GetItemCount();
  if (count > 0 && vk == static_cast<UINT>(VK_LEFT)) {
    // At the first or last tab, the key selects the same page again, which changes nothing and
    // fires no event.
    SetCurSel(curSel_ > 0 ? curSel_ - 1 : 0);
  } else if (count > 0 && vk == static_cast<UINT>(VK_RIGHT)) {
    SetCurSel(curSel_ + 1 < count ? curSel_ + 1 : count - 1);
  } else {
    // Other keys stay unhandled so they can go on to other handlers.
    SetMsgHandled(FALSE);
  }
}

}  // namespace SOUI
