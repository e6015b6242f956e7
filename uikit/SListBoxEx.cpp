/*
 * Implements the extended list box. SetAttribute parses layout sizes, skin names, an image type
 * and a hover colour into fields. Each item can carry a picture, either a skin frame or its own
 * copied icon. Painting clips to a rounded area and steps rows by item height plus interval. Input
 * gives selection on release under hot tracking and a tooltip for the hot row. OnPaint finds the
 * rows in sight and calls DrawItem for each, and both read GetItemPitch, GetItemPadding and
 * GetPictureSkin, which work from the fields SetAttribute fills. A scale message goes through
 * SetScale so that OnScaleChanged recomputes the scroll range and layout, and events fire at the
 * list first and then, when unhandled and bubbling, at the owner window.
 */
#include "uikit/SListBoxEx.h"

#include <algorithm>

#include "Share/Log.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/SControlAttr.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/window/SMeasuredWindow.h"

namespace SOUI {

// Returns null for a null icon, a zero or negative width or height, missing pixel bits, no
// application or no render factory. Otherwise it creates a new bitmap from the factory and
// initialises it with the icon's width, height and pixel bits. The caller then holds a reference
// of its own, apart from the icon it passed in.
SAutoRefPtr<IBitmap> CopyIcon(const IBitmap* icon) {
  if (!icon || icon->Width() <= 0 || icon->Height() <= 0 || !icon->GetPixelBits()) return nullptr;
  SApplication* app = SApplication::getSingletonPtr();
  IRenderFactory* factory = app ? app->GetRenderFactory() : nullptr;
  if (!factory) return nullptr;
  SAutoRefPtr<IBitmap> copy = factory->CreateBitmap();
  if (!copy || !copy->Init(icon->Width(), icon->Height(), icon->GetPixelBits())) return nullptr;
  return copy;
}

SListBoxEx::SListBoxEx() = default;

SListBoxEx::~SListBoxEx() = default;

// Each recognised name returns at once. done() touches the window only outside XML loading, and a
// geometry change also recomputes the scroll range. Names not handled here fall through to
// SListBox.
HRESULT SListBoxEx::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  auto done = [&](bool relayout) {
    if (!loading) {
      if (relayout) UpdateScrollRange();
      Invalidate();
    }
    return S_OK;
  };
  // Layout sizes separated by commas, exactly `count` of them.
  auto sizes = [&](std::initializer_list<SLayoutSize*> out) -> HRESULT {
    // Example: "4,2,4,2" for itemPadding gives four parts for four targets and is stored. "4,2"
    // gives E_INVALIDARG and writes nothing.
    auto parts = Split(value, L',');
    if (parts.size() != out.size()) return E_INVALIDARG;
    // Every part is parsed before any target is written, so one unparsable or negative part leaves
    // all the fields as they were.
    std::vector<SLayoutSize> parsed;
    for (const auto& p : parts) {
      auto s = ResolveSizeAttr(Trim(p));
      if (!s || s->fSize < 0) return E_INVALIDARG;
      parsed.push_back(*s);
    }
    std::size_t i = 0;
    for (SLayoutSize* o : out) *o = parsed[i++];
    return done(true);
  };
  auto skin = [&](std::wstring& out) -> HRESULT {
    // Skins do not change row geometry, so only a repaint follows, with no scroll range update.
    if (FAILED(ApplySkinNameAttr(value, GetScale(), out))) return E_INVALIDARG;
    return done(false);
  };
  if (is(L"imageType")) {
    static const std::pair<const wchar_t*, int> kTypes[] = {
        {L"icon", kImageIcon}, {L"check", kImageCheck}, {L"radio", kImageRadio}, {L"autoIcon", kImageAutoIcon}};
    for (const auto& [text, type] : kTypes) {
      // The value is compared with its case, while the name is compared without it. A value not in
      // the table returns E_FAIL and keeps the current type.
      if (value == text) {
        imageType_ = type;
        return done(false);
      }
    }
    return E_FAIL;
  }
  if (is(L"checkSkin")) return skin(checkSkin_);
  if (is(L"radioSkin")) return skin(radioSkin_);
  if (is(L"iconSize")) return sizes({&iconW_, &iconH_});
  if (is(L"itemPadding")) return sizes({&padL_, &padT_, &padR_, &padB_});
  if (is(L"interval")) return sizes({&interval_});
  if (is(L"dottedMode")) {
    dottedMode_ = value;
    return done(false);
  }
  if (is(L"colorHoverText")) {
    // An empty value gives E_FAIL and an unparsable one E_INVALIDARG. Either way the hover colour
    // stays as it was.
    if (value.empty()) return E_FAIL;
    auto c = ResolveColorAttr(value);
    if (!c) return E_INVALIDARG;
    colorHoverText_ = *c;
    return done(false);
  }
  return SListBox::SetAttribute(name, value, loading);
}

// ---------------------------------------------------------------- items

int SListBoxEx::InsertItemWithIcon(int index, const std::wstring& text, const IBitmap* icon, LPARAM data) {
  // The icon is copied before anything is inserted, so a failed copy inserts no item. A null icon
  // gives a null copy, and the item is then inserted without an own icon.
  SAutoRefPtr<IBitmap> copy = CopyIcon(icon);
  if (icon && !copy) {
    LOG_WARN(L"SListBoxEx::InsertItemWithIcon,icon not copied,{}", text);
    return -1;
  }
  int at = InsertString(index, text, -1, data);
  // Only a non-negative position from InsertString indexes items_, and the copy's reference moves
  // into that item.
  if (at >= 0) items_[at].iconHandle = copy;
  return at;
}

int SListBoxEx::GetItemIconIndex(int index) const { return index >= 0 && index < GetCount() ? items_[index].icon : 0; }

IBitmap* SListBoxEx::GetItemIconHandle(int index) const {
  return index >= 0 && index < GetCount() ? items_[index].iconHandle.get() : nullptr;
}

ISkinObj* SListBoxEx::GetPictureSkin(int kind) const {
  switch (kind) {
    case kImageIcon: return FindSkin(iconSkinName_, GetScale());
    case kImageCheck: return FindSkin(checkSkin_, GetScale());
    case kImageRadio: return FindSkin(radioSkin_, GetScale());
    default: return nullptr;
  }
}

// Example: item height 24 and interval 4 px give a pitch of 28. Painting and the scroll-position
// division in OnPaint both step by this pitch.
int SListBoxEx::GetItemPitch() const { return GetItemHeight() + ToPixels(interval_); }

CRect SListBoxEx::GetItemPadding() const {
  return CRect(ToPixels(padL_), ToPixels(padT_), ToPixels(padR_), ToPixels(padB_));
}

// ---------------------------------------------------------------- events

bool SListBoxEx::FireEvent(EventArgs& evt) {
  // Without an owner, the base list box routes the event as any window's.
  if (!owner_) return SListBox::FireEvent(evt);
  // Both references keep the list and the owner alive while handlers run, since a handler may
  // release either of them.
  SAutoRefPtr<SWindow> keep(this);
  SAutoRefPtr<SWindow> owner(owner_);
  GetEventSet()->FireEvent(evt);
  // The owner sees the event only when no handler at the list marked it handled, the event bubbles
  // and the list's event set is not muted.
  if (evt.handled == 0 && evt.bubbleUp && !GetEventSet()->IsMuted()) owner->FireEvent(evt);
  return evt.handled > 0;
}

// ---------------------------------------------------------------- size

CSize SListBoxEx::GetDesiredSize(int widthLimit, int heightLimit) {
  (void)widthLimit, (void)heightLimit;
  // The width adds up the picture width (the iconSize width for autoIcon, else the picture skin's
  // width), a positive icon-x, a positive text-x, the measured longest text and the left and right
  // margins. Example: 16 + 4 + 100 + 2 + 2 = 124.
  int picture = 0;
  if (imageType_ == kImageAutoIcon) picture = ToPixels(iconW_);
  else if (ISkinObj* s = GetPictureSkin(imageType_)) picture = s->GetSkinSize().cx;
  int width = picture;
  if (ToPixels(iconX_) > 0) width += ToPixels(iconX_);
  if (ToPixels(textX_) > 0) width += ToPixels(textX_);
  const Item* longest = nullptr;
  // "Longest" is by character count, not measured width, and the first of equal lengths wins.
  for (const Item& item : items_)
    if (!longest || item.text.size() > longest->text.size()) longest = &item;
  if (longest) {
    SMeasuredWindow measured(this, GetClientRect(), GetTextFormat());
    width += MeasureWindowText(&measured, longest->text).cx;
  }
  CRect m = GetMarginPixels(), p = GetPaddingRect();
  width += m.left + m.right;
  int count = GetCount();
  // Example: 3 rows of 24 px, interval 4 and zero margins and padding give 72 + 2 × 4 = 80. With
  // no rows the interval term is 0, not negative.
  int height = m.top + m.bottom + count * GetItemHeight() + std::max(0, count - 1) * ToPixels(interval_) + p.top + p.bottom;
  return CSize(width, height);
}

// ---------------------------------------------------------------- painting

void SListBoxEx::OnPaint(IRenderTarget* rt) {
  CRect c = GetClientRect();
  // Rows are clipped to the client area less padding, intersected with the rounded rectangle of
  // the round radius. The clip is popped at the end.
  c.DeflateRect(GetPaddingRect());
  SAutoRefPtr<IRegion> rgn = SApplication::getSingleton().GetRenderFactory()->CreateRegion();
  rgn->CombineRect(c, RGN_COPY);
  rgn->CombineRoundRect(c, GetRoundRadius(), RGN_AND);
  rt->PushClipRegion(rgn, RGN_AND);
  SPanel::OnPaint(rt);
  int h = GetItemHeight();
  // With an item height below 1 no rows are drawn, only the panel.
  if (h >= 1) {
    int pitch = GetItemPitch();
    // Example: scroll position 100 and pitch 28 give first row 3. Its top is c.top + 84 − 100,
    // which is 16 px above the clip.
    int first = GetScrollPos(true) / pitch;
    // This covers the rows that fit the height, rounded up, plus one for a row cut at the top.
    // Height 100 and pitch 28 give (100 + 27) / 28 + 1 = 5.
    int visible = (c.Height() + pitch - 1) / pitch + 1;
    CRect pad = GetItemPadding();
    // The list's font is selected for all rows and the previous one is restored after the loop.
    SAutoRefPtr<IFont> oldFont = rt->SelectFont(GetFont());
    for (int i = first; i < GetCount() && i < first + visible; ++i) {
      int top = c.top + pitch * i - GetScrollPos(true);
      CRect rc(c.left + pad.left, top + pad.top, c.right - pad.right, top + h - pad.bottom);
      DrawItem(rt, rc, i);
    }
    rt->SelectFont(oldFont);
  }
  rt->PopClip();
}

void SListBoxEx::DrawItem(IRenderTarget* rt, const CRect& rc, int index) {
  if (index < 0 || index >= GetCount()) return;
  const Item& item = items_[index];
  int h = GetItemHeight();
  COLORREF bg = crItemBg_;
  COLORREF text = crText_;
  int state = 0;
  // Odd rows use the second background colour when one is set. Selection or hot colours below can
  // still replace it.
  if ((index & 1) && crItemBg2_ != CR_INVALID) bg = crItemBg2_;
  ISkinObj* itemSkin = FindSkin(itemSkinName_, GetScale());
  // With an item skin, the selected row draws skin state 2 and the hot row state 1, and the state
  // is clamped to the skin's last state at 288. Without an item skin, the selected or hot
  // background colour is used instead.
  if (index == curSel_) {
    if (itemSkin) state = 2;
    else if (crItemSelBg_ != CR_INVALID) bg = crItemSelBg_;
    if (crSelText_ != CR_INVALID) text = crSelText_;
  } else if (index == hotItem_ && hotTrack_) {
    if (itemSkin) state = 1;
    else if (crItemHotBg_ != CR_INVALID) bg = crItemHotBg_;
    if (colorHoverText_ != CR_INVALID) text = colorHoverText_;
  }
  if (bg != CR_INVALID) rt->FillSolidRect(rc, bg);
  if (itemSkin) itemSkin->DrawByState(rt, rc, std::min(state, itemSkin->GetStates() - 1), GetAlpha());
  COLORREF oldText = CR_INVALID;
  bool textSet = text != CR_INVALID;
  if (textSet) oldText = rt->SetTextColor(text);

  // The picture: placed at "icon-x" ("icon-y"), else at the left, centred vertically.
  int px = ToPixels(iconX_), py = ToPixels(iconY_);
  auto place = [&](CSize size) {
    // The offsets apply only when icon-x or icon-y was given. Otherwise x is the row's left edge
    // and y centres the picture in the item height. Example: height 24 with a 16 px picture gives
    // y = top + 4.
    int x = rc.left + (iconXGiven_ ? px : 0);
    int y = rc.top + (iconYGiven_ ? py : std::max(0, (h - size.cy) / 2));
    return CRect(x, y, x + size.cx, y + size.cy);
  };
  CRect picture;
  ISkinObj* pictureSkin = GetPictureSkin(imageType_);
  // autoIcon draws the item's own icon at iconSize. The other types draw a frame of the picture
  // skin, and nothing is drawn when item.icon is -1.
  if (imageType_ == kImageAutoIcon && item.iconHandle) {
    picture = place(GetIconSize());
    rt->DrawIconEx(picture.left, picture.top, item.iconHandle, picture.Width(), picture.Height());
  } else if (item.icon != -1 && pictureSkin) {
    picture = place(pictureSkin->GetSkinSize());
    // The icon type uses item.icon as the frame, while check and radio use the row state (0 plain,
    // 1 hot, 2 selected). A frame the skin does not have falls back to 0.
    int frame = imageType_ == kImageIcon ? item.icon : state;
    if (frame < 0 || frame >= pictureSkin->GetStates()) frame = 0;
    pictureSkin->DrawByState(rt, picture, frame, GetAlpha());
  }

  CRect rcText = rc;
  // The text starts after the drawn picture's width (0 when none was drawn), plus text-x when it
  // was given.
  rcText.left = rc.left + picture.Width() + (textXGiven_ ? ToPixels(textX_) : 0);
  UINT fmt = DT_SINGLELINE;
  if (textYGiven_) rcText.top = rc.top + ToPixels(textY_);
  else fmt |= DT_VCENTER;
  fmt |= GetTextAlign() & (DT_CENTER | DT_RIGHT);
  std::wstring shown = item.text;
  // The text is elided here against the narrower of the padded client width and the text
  // rectangle. DT_END_ELLIPSIS is also added to the format.
  if (IsDotted()) {
    CRect width = GetClientRect();
    width.DeflateRect(GetPaddingRect());
    SMeasuredWindow measured(this, CRect(0, 0, std::max(0, std::min(width.Width(), rcText.Width())), std::max(1, rcText.Height())), fmt);
    shown = dottedMode_ == L"middle" ? ElideTextMiddle(&measured, shown, measured.GetTextRect())
                                     : ElideTextEnd(&measured, shown, measured.GetTextRect());
    fmt |= DT_END_ELLIPSIS;
  }
  rt->DrawText(shown, rcText, fmt);
  if (textSet) rt->SetTextColor(oldText);
}

// Rows, their pitch and the scroll range are in pixels at the new scale.
void SListBoxEx::OnScaleChanged(int scale) {
  SListBox::OnScaleChanged(scale);
  UpdateScrollRange();
  RequestRelayout();
  Invalidate();
}

// ---------------------------------------------------------------- input

BOOL SListBoxEx::ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (msg == UM_SETSCALE) {
    result = 0;
    int scale = static_cast<int>(wParam);
    // A zero or negative scale is ignored, but the message is still reported as handled.
    if (scale > 0) SetScale(scale);  // OnScaleChanged does the rest
    return TRUE;
  }
  if (msg == UM_SETLANGUAGE) {
    result = 0;
    // Only a repaint is needed, because item texts are redrawn from items_ on the next paint.
    Invalidate();
    return TRUE;
  }
  return SListBox::ProcessSwndMessage(msg, wParam, lParam, result);
}

void SListBoxEx::OnLButtonDown(UINT flags, CPoint pt) {
  // Under hot tracking the choice waits for the release.
  if (HitTest(pt) < 0 || hotTrack_) {
    // A press on no item also goes only to SPanel, which selects nothing.
    SPanel::OnLButtonDown(flags, pt);
    return;
  }
  SListBox::OnLButtonDown(flags, pt);
}

void SListBoxEx::OnLButtonUp(UINT flags, CPoint pt) {
  // During a scroll bar drag, the release does not select.
  if (hotTrack_ && !IsScrollBarDragging()) {
    int index = HitTest(pt);
    if (index >= 0) {
      if (index != hotItem_) {
        // The previous and the new hot rows are both redrawn, so the hot colours move along.
        RedrawItem(hotItem_);
        hotItem_ = index;
        RedrawItem(hotItem_);
      }
      // The selection notification may destroy the list. The reference keeps it alive until
      // IsDestroyed is checked, and the base release handler is skipped in that case.
      SAutoRefPtr<SWindow> keep(this);
      NotifySelChange(index);
      if (IsDestroyed()) return;
    }
  }
  SListBox::OnLButtonUp(flags, pt);
}

void SListBoxEx::OnMouseMove(UINT flags, CPoint pt) {
  int before = hotItem_;
  SListBox::OnMouseMove(flags, pt);
  // The tooltip changes only when the hot row moves onto a real item. Leaving all rows keeps the
  // last text.
  if (hotItem_ != before && hotItem_ >= 0) SetToolTipText(GetText(hotItem_));
}

}  // namespace SOUI
