/*
 * Implements the link, imgbtn, icon and check controls. Each paints its own text and selects its
 * font and text colour into the render target only while drawing, then restores both. Link and
 * check box decide what counts as a click from the push-down state read before the base mouse-up
 * handler runs. The icon reloads its resource whenever the window's scale differs from the scale
 * it was loaded at.
 */
#include "toolkit/controls/SCmnCtrls.h"

#include "Share/Log.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/SControlAttr.h"

namespace SOUI {

namespace {
// Uses the first valid colour found on the window or its nearest ancestor; if none is set
// anywhere, it falls back to opaque black.
COLORREF InheritedTextColor(SWindow* wnd) {
  COLORREF color = CR_INVALID;
  for (SWindow* w = wnd; w && color == CR_INVALID; w = w->GetParent()) color = w->GetTextColor();
  return color == CR_INVALID ? RGBA(0, 0, 0, 255) : color;
}
}  // namespace

// ---------------------------------------------------------------- link

SLink::SLink() {
  SetAttribute(L"colorText", L"#2F80ED", true);
  SetAttribute(L"cursor", L"hand", true);
}

HRESULT SLink::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"href")) {
    href_ = value;
    return S_FALSE;
  }
  if (EqualsNoCase(name, L"colorHover")) {
    auto c = ResolveColorAttr(value);
    // A colour that does not parse is refused, and the previous hover colour is kept.
    if (!c) return E_INVALIDARG;
    colorHover_ = *c;
    if (!loading) Invalidate();
    return S_OK;
  }
  return SWindow::SetAttribute(name, value, loading);
}

void SLink::OnPaint(IRenderTarget* rt) {
  CRect client = GetClientRect();
  if (GetBkgndColor() != CR_INVALID) rt->FillSolidRect(client, GetBkgndColor());
  if (ISkinObj* skin = GetSkin()) skin->DrawByState(rt, client, StateToSkinIndex(GetState(), skin), GetAlpha());
  std::wstring text = GetWindowText();
  if (text.empty()) return;
  // A disabled link draws grey and is never underlined, even under the mouse.
  bool hover = (GetState() & WndState_Hover) != 0 && !IsDisabled(true);
  COLORREF color = IsDisabled(true) ? RGBA(0xA0, 0xA0, 0xA0, 255) : hover ? colorHover_ : InheritedTextColor(this);
  COLORREF oldColor = rt->SetTextColor(color);
  SAutoRefPtr<IFont> oldFont = rt->SelectFont(GetFont());
  CRect rc = GetChildrenLayoutRect();
  UINT fmt = GetTextFormat() | DT_SINGLELINE;
  // Word breaking is removed so that the text stays on a single line and the underline can be one
  // rule.
  fmt &= ~static_cast<UINT>(DT_WORDBREAK);
  std::wstring shown;
  // shown receives the text as actually drawn, for example with an ellipsis, so the underline can
  // match that width.
  rt->DrawText(text, rc, fmt, &shown);
  if (hover) {
    // Underline the text as placed (after any ellipsis).
    CSize size = rt->MeasureText(shown);
    int left = rc.left;
    UINT align = GetTextAlign();
    // The underline follows the alignment. With a rect 100 wide and text 60 wide, centred text
    // gives left = rc.left + 20.
    if (align & DT_CENTER) left = rc.left + (rc.Width() - size.cx) / 2;
    else if (align & DT_RIGHT) left = rc.right - size.cx;
    int top = rc.top;
    if (align & DT_VCENTER) top = rc.top + (rc.Height() - size.cy) / 2;
    else if (align & DT_BOTTOM) top = rc.bottom - size.cy;
    int baseline = top + size.cy - 1;
    // The rule is clipped to the rect: it starts no further left than rc.left and is at most
    // rc.Width() long.
    left = std::max(left, static_cast<int>(rc.left));
    rt->FillSolidRect(CRect(left, baseline, left + std::min(static_cast<int>(size.cx), rc.Width()), baseline + 1), color);
  }
  rt->SelectFont(oldFont);
  rt->SetTextColor(oldColor);
}

void SLink::OnLButtonUp(UINT flags, CPoint pt) {
  bool wasPushed = (GetState() & WndState_PushDown) != 0;
  // The reference keeps the object alive through the base handler, whose command handlers may
  // destroy the window; IsDestroyed is checked afterwards.
  SAutoRefPtr<SWindow> keep(this);
  SWindow::OnLButtonUp(flags, pt);
  // A link without id or name clicks too.
  if (!IsDestroyed() && wasPushed && GetID() == 0 && GetName().empty() && GetWindowRect().PtInRect(pt) &&
      !IsDisabled(true))
    FireCommand();
}

void SLink::OnMouseHover(UINT flags, CPoint pt) {
  SWindow::OnMouseHover(flags, pt);
  // Repaints so the underline appears when hover starts and disappears on leave.
  Invalidate();
}

void SLink::OnMouseLeave() {
  SWindow::OnMouseLeave();
  Invalidate();
}

// ---------------------------------------------------------------- imgbtn

SImageButton::SImageButton() {
  SetAttribute(L"skin", L"", true);
  SetAttribute(L"focusable", L"0", true);
}

// ---------------------------------------------------------------- icon

HRESULT SIconWnd::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (!EqualsNoCase(name, L"src")) return SWindow::SetAttribute(name, value, loading);
  std::wstring res = value;
  int size = 16;
  // The value is split at the last colon, and only an integer after it counts as a size. "logo:32"
  // loads "logo" at 32, while "IMG:logo" stays whole at 16. Sizes of 0 or less, or above 1024, are
  // refused.
  if (auto colon = value.rfind(L':'); colon != std::wstring::npos) {
    auto v = ParseInt(Trim(std::wstring_view(value).substr(colon + 1)));
    if (v) {
      if (*v <= 0 || *v > 1024) {
        LOG_WARN(L"SIconWnd::SetAttribute,bad icon size,{}", value);
        return E_INVALIDARG;
      }
      size = static_cast<int>(*v);
      res = value.substr(0, colon);
    }
  }
  // A failed load leaves the previous icon, resource and size unchanged, because LoadIcon assigns
  // them only on success.
  if (!LoadIcon(res, size)) {
    LOG_WARN(L"SIconWnd::SetAttribute,no icon,{}", value);
    return E_INVALIDARG;
  }
  if (!loading) {
    RequestRelayout();
    Invalidate();
  }
  return S_OK;
}

bool SIconWnd::LoadIcon(const std::wstring& res, int size) {
  SApplication* app = SApplication::getSingletonPtr();
  // Pixels are rounded from the scale percentage: 16 at 150 gives (2400 + 50) / 100 = 24, and 16
  // at 125 gives 20. The result is never below 1.
  int px = std::max(1, (size * GetScale() + 50) / 100);
  SAutoRefPtr<IBitmap> icon = app ? app->LoadIcon(res, px, px) : nullptr;
  if (!icon) return false;
  icon_ = icon;
  res_ = res;
  size_ = size;
  loadedScale_ = GetScale();
  return true;
}

void SIconWnd::SetIcon(IBitmap* icon) {
  icon_ = icon;
  res_.clear();
  // Converts the bitmap's width back to 100 %: 24 pixels at scale 150 gives size_ 16. Clearing
  // res_ means a scale change never reloads this icon.
  if (icon) size_ = icon->Width() * 100 / std::max(1, GetScale());
  RequestRelayout();
  Invalidate();
}

CSize SIconWnd::MeasureContent(int widthLimit, int heightLimit) {
  // This reload is lazy. If it fails, the old bitmap stays and loadedScale_ stays stale, so the
  // reload is retried at every measure and paint.
  if (!res_.empty() && loadedScale_ != GetScale()) LoadIcon(res_, size_);
  if (!icon_) return SWindow::MeasureContent(widthLimit, heightLimit);
  return icon_->Size();
}

void SIconWnd::OnPaint(IRenderTarget* rt) {
  SWindow::OnPaint(rt);
  if (!res_.empty() && loadedScale_ != GetScale()) LoadIcon(res_, size_);
  if (!icon_) return;
  CRect rc = GetClientRect();
  // The icon is drawn at its own size, centred, and shrunk only when the client rect is smaller.
  int w = std::min(icon_->Width(), rc.Width()), h = std::min(icon_->Height(), rc.Height());
  rt->DrawIconEx(rc.left + (rc.Width() - w) / 2, rc.top + (rc.Height() - h) / 2, icon_, w, h);
}

// ---------------------------------------------------------------- check

SCheckBox::SCheckBox() {
  SetAttribute(L"focusable", L"1", true);
  SetAttribute(L"valign", L"middle", true);
  SetAttribute(L"skin", L"_skin.sys.checkbox", true);
}

CSize SCheckBox::MeasureContent(int widthLimit, int heightLimit) {
  CSize box = GetSkin() ? GetSkin()->GetSkinSize() : CSize(16, 16);
  std::wstring text = GetWindowText();
  if (text.empty()) return box;
  // The text gets the width left after the box and the gap: a limit of 100 with a 16-pixel box
  // leaves 80. A limit of 0 or less passes through unchanged.
  CSize t = SWindow::MeasureContent(widthLimit > 0 ? std::max(0, widthLimit - box.cx - kTextGap) : widthLimit, heightLimit);
  return {box.cx + kTextGap + t.cx, std::max(box.cy, t.cy)};
}

void SCheckBox::OnPaint(IRenderTarget* rt) {
  CRect client = GetClientRect();
  if (GetBkgndColor() != CR_INVALID) rt->FillSolidRect(client, GetBkgndColor());
  CRect rc = GetChildrenLayoutRect();
  // Without a skin, the text still starts after a 16-pixel box space, matching the fallback in
  // MeasureContent.
  CSize box(16, 16);
  if (ISkinObj* skin = GetSkin()) {
    box = skin->GetSkinSize();
    CRect rcBox(rc.left, rc.top + (rc.Height() - box.cy) / 2, rc.left + box.cx, rc.top + (rc.Height() - box.cy) / 2 + box.cy);
    skin->DrawByState(rt, rcBox, StateToSkinIndex(GetState(), skin), GetAlpha());
  }
  std::wstring text = GetWindowText();
  if (text.empty()) return;
  COLORREF color = IsDisabled(true) ? RGBA(0xA0, 0xA0, 0xA0, 255) : InheritedTextColor(this);
  COLORREF oldColor = rt->SetTextColor(color);
  SAutoRefPtr<IFont> oldFont = rt->SelectFont(GetFont());
  CRect rcText = rc;
  rcText.left += box.cx + kTextGap;
  DrawText(rt, text, rcText, GetTextFormat());
  if (IsFocused()) {
    CRect calc = rcText;
    rt->DrawText(text, calc, GetTextFormat() | DT_CALCRECT);
    int w = std::min(calc.Width(), rcText.Width());
    // y is the bottom of the text when it is vertically centred, so the grey focus line sits just
    // under it.
    int y = rcText.top + (rcText.Height() + calc.Height()) / 2;
    rt->FillSolidRect(CRect(rcText.left, y, rcText.left + w, y + 1), RGBA(0x80, 0x80, 0x80, 255));
  }
  rt->SelectFont(oldFont);
  rt->SetTextColor(oldColor);
}

void SCheckBox::Toggle() { SetCheck(!IsChecked()); }

void SCheckBox::OnLButtonUp(UINT flags, CPoint pt) {
  // The click is judged before the base handler runs, because that handler's processing of the
  // push-down state would otherwise hide the press.
  bool click = (GetState() & WndState_PushDown) != 0 && GetWindowRect().PtInRect(pt) && !IsDisabled(true);
  // The state changes before the command event, so its handlers see the new state.
  if (click) Toggle();
  SWindow::OnLButtonUp(flags, pt);
}

void SCheckBox::OnKeyDown(UINT vk, UINT, UINT) {
  if (vk == static_cast<UINT>(VK_SPACE) && !IsDisabled(true)) {
    Toggle();
    // Space toggles any enabled box, but it fires the command only when the box has an id or a
    // name; all other keys stay unhandled.
    if (GetID() != 0 || !GetName().empty()) FireCommand();
    return;
  }
  SetMsgHandled(FALSE);
}

}  // namespace SOUI
