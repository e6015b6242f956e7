/*
 * Implements a single-line text edit kept in the window text. `caret_` and `anchor_` are indices
 * into that text; the selection lies between them and Clamp keeps them in range. Typing, deleting
 * and clipboard actions go through ReplaceSel or DeleteRange. These store the new text, move the
 * caret, restart its blink, scroll it into view and raise EN_CHANGE. Hit-testing, scrolling and
 * painting share one list of caret x offsets. The list is measured on a private 1x1 render target
 * and cached until the shown text or the font changes.
 */
#include "toolkit/controls/SEdit.h"

#include <algorithm>

#include "Share/Log.h"
#include "platform/window/Clipboard.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/SControlAttr.h"

namespace SOUI {

namespace {

// The high bit of GetKeyState is set while the key is down.
bool KeyDown(int vk) { return (platform::GetKeyState(vk) & 0x8000) != 0; }

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == 0x3000; }

CPoint ParamPoint(LPARAM lp) {
  // The casts to short keep negative coordinates, such as a drag left of the window.
  return {static_cast<short>(lp & 0xFFFF), static_cast<short>((lp >> 16) & 0xFFFF)};
}

// The text up to its first line break, without characters a single line cannot hold.
std::wstring SingleLine(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\r' || c == L'\n') break;
    // Control characters are dropped, while text after the first line break is cut off.
    if (c < 0x20 || c == 0x7F) continue;
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // a surrogate is never a character of its own
    if (static_cast<std::uint32_t>(c) > 0x10FFFF) continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

SEdit::SEdit() {
  SetAttribute(L"focusable", L"1", true);
  SetAttribute(L"valign", L"middle", true);
  SetAttribute(L"cursor", L"ibeam", true);
  GetEventSet()->AddEvent(EVT_RE_NOTIFY);
}

HRESULT SEdit::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  HRESULT hr = S_OK;
  if (is(L"password")) {
    password_ = ParseBool(value);
  } else if (is(L"passwordChar")) {
    // The mask character must be exactly one printable unit.
    if (value.size() != 1 || value[0] < 0x20) return E_INVALIDARG;
    passwordChar_ = value[0];
  } else if (is(L"readOnly")) {
    readOnly_ = ParseBool(value);
    // S_FALSE skips the repaint at the end, which only runs for S_OK.
    hr = S_FALSE;
  } else if (is(L"maxBuf") || is(L"maxLength")) {
    auto v = ParseInt(Trim(value));
    // 0 is accepted and means no limit, since ReplaceSel only limits when maxLength_ > 0.
    if (!v || *v < 0 || *v > 0x7FFFFFFF) {
      LOG_WARN(L"SEdit::SetAttribute,bad length,{}={}", name, value);
      return E_INVALIDARG;
    }
    maxLength_ = static_cast<int>(*v);
    hr = S_FALSE;
  } else if (is(L"cueText")) {
    cueText_ = value;
  } else if (is(L"cueColor") || is(L"colorSelBkgnd") || is(L"colorSelText")) {
    auto c = ResolveColorAttr(value);
    if (!c) return E_INVALIDARG;
    (is(L"cueColor") ? cueColor_ : is(L"colorSelBkgnd") ? selBkgnd_ : selText_) = *c;
  } else {
    hr = SWindow::SetAttribute(name, value, loading);
    if (is(L"text") && SUCCEEDED(hr)) {
      // The box edits the text as shown ("@string/..." resolved), not the reference.
      std::wstring shown = GetWindowText();
      if (shown != GetText()) SetWindowText(shown);
      caret_ = anchor_ = static_cast<int>(GetText().size());
      scrollX_ = 0;
    }
    return hr;
  }
  if (!loading && hr == S_OK) Invalidate();
  return hr;
}

void SEdit::SetText(const std::wstring& text) {
  SetWindowText(text);
  caret_ = anchor_ = static_cast<int>(text.size());
  EnsureCaretVisible();
  Notify(EN_CHANGE);
}

void SEdit::Clamp() {
  int len = GetTextLength();
  caret_ = std::clamp(caret_, 0, len);
  anchor_ = std::clamp(anchor_, 0, len);
}

std::pair<int, int> SEdit::GetSel() const {
  int len = GetTextLength();
  int c = std::clamp(caret_, 0, len), a = std::clamp(anchor_, 0, len);
  return {std::min(c, a), std::max(c, a)};
}

void SEdit::SetSel(int start, int end) {
  int len = GetTextLength();
  if (end < 0) end = len;
  if (start < 0) start = len;
  anchor_ = std::clamp(start, 0, len);
  caret_ = std::clamp(end, 0, len);
  EnsureCaretVisible();
  Invalidate();
}

int SEdit::GetCaretPos() const { return std::clamp(caret_, 0, GetTextLength()); }

std::wstring SEdit::GetSelText() const {
  auto [s, e] = GetSel();
  return GetText().substr(s, e - s);
}

std::wstring SEdit::GetShownText() const {
  std::wstring text = GetText();
  if (password_) return std::wstring(text.size(), passwordChar_);
  return text;
}

void SEdit::SetCueColor(COLORREF color) {
  cueColor_ = color;
  Invalidate();
}

void SEdit::Notify(int code) {
  EventEditNotify evt(this);
  evt.iNotify = code;
  FireEvent(evt);
}

bool SEdit::ReplaceSel(const std::wstring& input) {
  if (readOnly_) return false;
  Clamp();
  std::wstring text = GetText();
  auto [s, e] = GetSel();
  std::wstring add = SingleLine(input);
  bool cut = false;
  if (maxLength_ > 0) {
    // Room is the limit minus the text that remains once the selection is replaced. For example,
    // limit 10, text 8 and selection 2 give room 4. Pasting "abcdef" then inserts "abcd" and
    // raises EN_CHANGE followed by EN_MAXTEXT.
    long long room = static_cast<long long>(maxLength_) - static_cast<long long>(text.size() - (e - s));
    if (room < 0) room = 0;
    if (static_cast<long long>(add.size()) > room) {
      add.resize(static_cast<std::size_t>(room));
      cut = true;
    }
  }
  // With nothing left to insert and no selection, the text is unchanged; only a cut input reports
  // EN_MAXTEXT.
  if (add.empty() && s == e) {
    if (cut) Notify(EN_MAXTEXT);
    return false;
  }
  text.replace(s, e - s, add);
  SetWindowText(text);
  caret_ = anchor_ = s + static_cast<int>(add.size());
  RestartBlink();
  EnsureCaretVisible();
  Notify(EN_CHANGE);
  if (cut) Notify(EN_MAXTEXT);
  // Returns false when only a selection was removed, even though the text changed.
  return !add.empty();
}

bool SEdit::DeleteRange(int from, int to) {
  if (readOnly_ || from >= to) return false;
  std::wstring text = GetText();
  text.erase(from, to - from);
  SetWindowText(text);
  caret_ = anchor_ = from;
  RestartBlink();
  EnsureCaretVisible();
  Notify(EN_CHANGE);
  return true;
}

bool SEdit::Copy() {
  auto [s, e] = GetSel();
  // Cut goes through Copy, so a password box can neither copy nor cut.
  if (password_ || s == e) return false;  // a password never leaves the box
  platform::SetClipboardText(GetSelText());
  return true;
}

bool SEdit::Cut() {
  if (readOnly_ || !Copy()) return false;
  auto [s, e] = GetSel();
  return DeleteRange(s, e);
}

bool SEdit::Paste() {
  auto text = platform::GetClipboardText();
  if (!text) return false;
  return ReplaceSel(*text);
}

void SEdit::MoveCaret(int pos, bool extend) {
  caret_ = std::clamp(pos, 0, GetTextLength());
  if (!extend) anchor_ = caret_;
  RestartBlink();
  EnsureCaretVisible();
  Invalidate();
}

int SEdit::WordLeft(int pos) const {
  // Skips spaces left of pos, then the word before them. In "ab  cd", position 6 gives 4, and 4
  // gives 0.
  std::wstring text = GetText();
  while (pos > 0 && IsSpace(text[pos - 1])) --pos;
  while (pos > 0 && !IsSpace(text[pos - 1])) --pos;
  return pos;
}

int SEdit::WordRight(int pos) const {
  std::wstring text = GetText();
  int len = static_cast<int>(text.size());
  while (pos < len && !IsSpace(text[pos])) ++pos;
  while (pos < len && IsSpace(text[pos])) ++pos;
  return pos;
}

// ---------------------------------------------------------------- input

BOOL SEdit::ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (msg == WM_CHAR) {
    // Marked handled in advance; OnChar clears the mark for Tab, Return and Escape so those keys
    // are left for others.
    SetMsgHandled(TRUE);
    result = 0;
    OnChar(static_cast<UINT>(wParam));
    return IsMsgHandled();
  }
  if (msg == WM_LBUTTONDBLCLK) {
    SetMsgHandled(TRUE);
    result = 0;
    OnLButtonDblClk(ParamPoint(lParam));
    return TRUE;
  }
  return SWindow::ProcessSwndMessage(msg, wParam, lParam, result);
}

void SEdit::OnChar(UINT unit) {
  Clamp();
  wchar_t c = static_cast<wchar_t>(unit);
  // A high surrogate waits in pendingHigh_ for the low unit that should follow it.
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (pendingHigh_) LOG_WARN(L"SEdit::OnChar,a high surrogate without its low one,dropped,{:#x}", static_cast<unsigned>(pendingHigh_));
    pendingHigh_ = c;
    return;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (!pendingHigh_) {
      LOG_WARN(L"SEdit::OnChar,a low surrogate without its high one,dropped,{:#x}", unit);
      return;
    }
    c = static_cast<wchar_t>(0x10000 + ((static_cast<unsigned>(pendingHigh_) - 0xD800) << 10) + (unit - 0xDC00));
    pendingHigh_ = 0;
  } else if (pendingHigh_) {
    LOG_WARN(L"SEdit::OnChar,a high surrogate without its low one,dropped,{:#x}", static_cast<unsigned>(pendingHigh_));
    pendingHigh_ = 0;
  }
  if (unit > 0x10FFFF) {
    LOG_WARN(L"SEdit::OnChar,not a character,{:#x}", unit);
    return;
  }
  if (c < 0x20 || c == 0x7F) {
    // Control characters (Tab, Return, Escape, Ctrl+letter) are keys, not text.
    if (c == L'\t' || c == L'\r' || c == 0x1B) SetMsgHandled(FALSE);
    return;
  }
  ReplaceSel(std::wstring(1, c));
}

void SEdit::OnKeyDown(UINT vk, UINT, UINT) {
  Clamp();
  bool ctrl = KeyDown(VK_CONTROL), shift = KeyDown(VK_SHIFT);
  auto [s, e] = GetSel();
  switch (static_cast<int>(vk)) {
    case VK_LEFT:
      // With a selection and no Shift, Left and Right collapse it to its start or end instead of
      // moving.
      if (s != e && !shift) MoveCaret(s, false);
      else MoveCaret(ctrl ? WordLeft(caret_) : caret_ - 1, shift);
      return;
    case VK_RIGHT:
      if (s != e && !shift) MoveCaret(e, false);
      else MoveCaret(ctrl ? WordRight(caret_) : caret_ + 1, shift);
      return;
    case VK_HOME: MoveCaret(0, shift); return;
    case VK_END: MoveCaret(GetTextLength(), shift); return;
    case VK_BACK:
      if (s != e) DeleteRange(s, e);
      else if (caret_ > 0) DeleteRange(ctrl ? WordLeft(caret_) : caret_ - 1, caret_);
      return;
    case VK_DELETE:
      // Shift+Delete cuts; Ctrl+Delete deletes to the end of the word.
      if (shift) Cut();
      else if (s != e) DeleteRange(s, e);
      else if (caret_ < GetTextLength()) DeleteRange(caret_, ctrl ? WordRight(caret_) : caret_ + 1);
      return;
    case VK_INSERT:
      if (ctrl) Copy();
      else if (shift) Paste();
      return;
    default: break;
  }
  // Ctrl with Alt held is not treated as a shortcut.
  if (ctrl && !KeyDown(VK_MENU)) {
    switch (vk) {
      case 'A': SetSel(0, -1); return;
      case 'C': Copy(); return;
      case 'X': Cut(); return;
      case 'V': Paste(); return;
      default: break;
    }
  }
  // Keys not used here are marked unhandled, so others can act on them.
  SetMsgHandled(FALSE);
}

void SEdit::OnLButtonDown(UINT, CPoint pt) {
  SetFocus();
  // The capture keeps mouse moves coming during a drag that leaves the box.
  SetCapture();
  dragging_ = true;
  MoveCaret(HitTest(pt), KeyDown(VK_SHIFT));
}

void SEdit::OnMouseMove(UINT, CPoint pt) {
  if (!dragging_ || !IsCapturing()) return;
  int pos = HitTest(pt);
  if (pos != caret_) MoveCaret(pos, true);
}

void SEdit::OnLButtonUp(UINT, CPoint) {
  dragging_ = false;
  ReleaseCapture();
}

void SEdit::OnLButtonDblClk(CPoint pt) {
  Clamp();
  // In a password box a double click selects the whole text rather than a word.
  if (password_) {
    SetSel(0, -1);
    return;
  }
  std::wstring text = GetText();
  int pos = HitTest(pt), len = static_cast<int>(text.size());
  int s = pos, e = pos;
  // A click on a space selects the spaces from there on; otherwise the whole word around the click
  // is selected. In "ab cd", a click at 1 selects 0 to 2.
  if (pos < len && IsSpace(text[pos])) {
    while (e < len && IsSpace(text[e])) ++e;
  } else {
    while (s > 0 && !IsSpace(text[s - 1])) --s;
    while (e < len && !IsSpace(text[e])) ++e;
  }
  SetSel(s, e);
}

void SEdit::OnSetFocus() {
  RestartBlink();
  Invalidate();
}

void SEdit::OnKillFocus() {
  // Focus loss drops a surrogate half that is still waiting and ends any drag.
  KillTimer(kCaretTimer);
  pendingHigh_ = 0;
  dragging_ = false;
  Invalidate();
}

void SEdit::OnTimer(int id) {
  if (id != kCaretTimer) return SWindow::OnTimer(id);
  caretOn_ = !caretOn_;
  Invalidate();
}

void SEdit::RestartBlink() {
  caretOn_ = true;
  // The blink timer runs only while focused; otherwise the caret is just marked visible.
  if (IsFocused()) SetTimer(kCaretTimer, kCaretBlinkMs);
}

void SEdit::OnSize(CSize) { EnsureCaretVisible(); }

// ---------------------------------------------------------------- geometry

IRenderTarget* SEdit::Measurer() {
  if (!measurer_) {
    SApplication* app = SApplication::getSingletonPtr();
    if (!app || !app->GetRenderFactory()) return nullptr;
    // Used only to measure text, never to draw.
    measurer_ = app->GetRenderFactory()->CreateRenderTarget(1, 1);
  }
  return measurer_;
}

const std::vector<int>& SEdit::CaretOffsets() {
  std::wstring shown = GetShownText();
  IFont* font = GetFont();
  // The cache is keyed by the shown text (masked for passwords) and the font pointer.
  if (offsetsValid_ && offsetsFont_ == font && offsetsText_ == shown) return offsets_;
  IRenderTarget* rt = Measurer();
  if (!rt) {
    offsetsValid_ = false;
    // Without a render target every offset is 0, so hit-testing always returns 0 and nothing
    // scrolls.
    offsets_.assign(shown.size() + 1, 0);
    return offsets_;
  }
  // One layout of the whole text; kept until the text or the font changes.
  SAutoRefPtr<IFont> old = rt->SelectFont(font);
  // Entry i is used as the caret's x before character i, and the last entry as the width of the
  // whole text.
  offsets_ = rt->MeasureCaretOffsets(shown);
  rt->SelectFont(old);
  offsetsText_ = std::move(shown);
  offsetsFont_ = font;
  offsetsValid_ = true;
  return offsets_;
}

int SEdit::TextOriginX(const std::vector<int>& offsets) {
  CRect rc = GetChildrenLayoutRect();
  int total = offsets.back();
  // Text narrower than the area is placed by its alignment and not scrolled. With width 100, text
  // 40 and centring, it starts at left + 30. Wider text starts at left minus the scroll.
  if (total < rc.Width()) {
    UINT align = GetTextAlign();
    if (align & DT_CENTER) return rc.left + (rc.Width() - total) / 2;
    // One pixel is kept free at the right for the caret.
    if (align & DT_RIGHT) return rc.right - total - 1;
    return rc.left;
  }
  return rc.left - scrollX_;
}

int SEdit::HitTest(CPoint pt) {
  const std::vector<int>& offsets = CaretOffsets();
  int x = pt.x - TextOriginX(offsets);
  int best = 0;
  // Picks the caret position whose offset is nearest to the click; ties keep the earlier position.
  for (std::size_t i = 1; i < offsets.size(); ++i)
    if (std::abs(offsets[i] - x) < std::abs(offsets[best] - x)) best = static_cast<int>(i);
  return best;
}

void SEdit::EnsureCaretVisible() {
  const std::vector<int>& offsets = CaretOffsets();
  CRect rc = GetChildrenLayoutRect();
  int width = rc.Width() - 1;  // room for the caret at the end
  int total = offsets.back();
  int caretX = offsets[std::clamp(caret_, 0, static_cast<int>(offsets.size()) - 1)];
  if (width <= 0 || total <= width) {
    scrollX_ = 0;
    return;
  }
  // These steps keep the caret inside the visible width. With width 99, text 300 wide and the
  // caret at 250 while scrolled to 0, the scroll becomes 151. It is then kept within 0 to 201.
  if (caretX - scrollX_ > width) scrollX_ = caretX - width;
  if (caretX - scrollX_ < 0) scrollX_ = caretX;
  scrollX_ = std::clamp(scrollX_, 0, std::max(0, total - width));
}

// ---------------------------------------------------------------- painting

void SEdit::OnPaint(IRenderTarget* rt) {
  CRect client = GetClientRect();
  // A background colour is filled first, and the state skin is drawn over it.
  if (GetBkgndColor() != CR_INVALID) rt->FillSolidRect(client, GetBkgndColor());
  if (ISkinObj* skin = GetSkin()) skin->DrawByState(rt, client, StateToSkinIndex(GetState(), skin), GetAlpha());

  Clamp();
  CRect rc = GetChildrenLayoutRect();
  IFont* font = GetFont();
  SAutoRefPtr<IFont> oldFont = rt->SelectFont(font);
  // Without a font, the line height is that of one measured character.
  int lineHeight = font ? font->Height() : rt->MeasureText(L"X").cy;
  int y = rc.top;
  UINT align = GetTextAlign();
  if (align & DT_VCENTER) y = rc.top + (rc.Height() - lineHeight) / 2;
  else if (align & DT_BOTTOM) y = rc.bottom - lineHeight;

  COLORREF color = CR_INVALID;
  // The text colour comes from the nearest ancestor that has one, otherwise black; a disabled box
  // is grey.
  for (SWindow* w = this; w && color == CR_INVALID; w = w->GetParent()) color = w->GetTextColor();
  if (color == CR_INVALID) color = RGBA(0, 0, 0, 255);
  if (IsDisabled(true)) color = RGBA(0xA0, 0xA0, 0xA0, 255);
  COLORREF oldColor = rt->SetTextColor(color);
  rt->PushClipRect(rc);

  std::wstring shown = GetShownText();
  bool focused = IsFocused();
  // An empty box shows the cue text and draws the caret at the aligned origin of an empty line.
  if (shown.empty()) {
    if (!cueText_.empty()) {
      rt->SetTextColor(cueColor_);
      CRect cue = rc;
      rt->DrawText(cueText_, cue, (align & (DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM)) | DT_SINGLELINE | DT_NOPREFIX);
      rt->SetTextColor(color);
    }
    if (focused && caretOn_ && !IsDisabled(true)) {
      std::vector<int> offsets{0};
      int x = TextOriginX(offsets);
      rt->FillSolidRect(CRect(x, y, x + 1, y + lineHeight), color);
    }
  } else {
    const std::vector<int>& offsets = CaretOffsets();
    int x0 = TextOriginX(offsets);
    rt->TextOut(x0, y, shown);
    auto [s, e] = GetSel();
    // The selection shows only while focused. The text is drawn again in the selection colour,
    // clipped to the selected span.
    if (s != e && focused) {
      CRect sel(x0 + offsets[s], y, x0 + offsets[e], y + lineHeight);
      rt->FillSolidRect(sel, selBkgnd_);
      rt->PushClipRect(sel);
      rt->SetTextColor(selText_);
      rt->TextOut(x0, y, shown);
      rt->SetTextColor(color);
      rt->PopClip();
    }
    if (focused && caretOn_ && !IsDisabled(true)) {
      // The caret is a 1-pixel bar the height of the line.
      int x = x0 + offsets[caret_];
      rt->FillSolidRect(CRect(x, y, x + 1, y + lineHeight), color);
    }
  }
  rt->PopClip();
  rt->SetTextColor(oldColor);
  rt->SelectFont(oldFont);
}

}  // namespace SOUI
