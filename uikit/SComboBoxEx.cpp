/*
 * Keeps the combo box's items in one SListBoxEx that EnsureList creates lazily and the box holds
 * one reference to. While the box is open, CreateDropDownList puts the list into the drop-down
 * window's root with a second reference, and ReleaseDropDownList takes it back out. <items> read
 * from the layout are buffered in pendingItems_ until OnInitFinished, when the list exists.
 * FireEvent catches the open list's click and selection events and turns them into the box's own
 * events. OnPaint draws the selected item's icon and text, or the placeholder, then the focus
 * rectangle and the button skin.
 */
#include "uikit/SComboBoxEx.h"

#include <algorithm>

#include "Share/Log.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/SControlAttr.h"
#include "toolkit/core/SStringUtil.h"
#include "uikit/SDlgBaseWnd.h"
#include "toolkit/window/SMeasuredWindow.h"

namespace SOUI {

namespace {

// "0" and "false" (any case) are off, anything else on.
bool AttrBool(const std::wstring& value) {
  // Surrounding spaces are trimmed, so " False " is off, while an empty value counts as on.
  std::wstring v = Trim(value);
  return !(v == L"0" || EqualsNoCase(v, L"false"));
}

}  // namespace

// ---------------------------------------------------------------- the drop-down window

SDropDownWndEx_ComboBox::~SDropDownWndEx_ComboBox() {
  // IsWindow is checked first so a window that has already been destroyed is not destroyed a
  // second time.
  if (m_hWnd && platform::IsWindow(m_hWnd)) platform::DestroyWindow(m_hWnd);
  ReleaseHostToolTip(*this, GetMsgLoop());
}

BOOL SDropDownWndEx_ComboBox::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                                   LRESULT& result, DWORD msgMapId) {
  // The base runs its own creation first and the tooltip is replaced after it; WM_CREATE is
  // reported handled whatever the base returned.
  if (msg == WM_CREATE) {
    SDropDownWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
    if (useOwnTooltip_) ReplaceHostToolTip(*this, GetMsgLoop());
    return TRUE;
  }
  // The tooltip is released before the base handles WM_DESTROY; the message still goes on to the
  // base.
  if (msg == WM_DESTROY) ReleaseHostToolTip(*this, GetMsgLoop());
  return SDropDownWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}

// ---------------------------------------------------------------- the combo box

SComboBoxEx::SComboBoxEx() {
  // Set as loading, so nothing is invalidated; the layout's own attributes override these later. A
  // dropHeight of -1 lets GetListBoxHeight fit the rows.
  SetAttribute(L"dropHeight", L"-1", true);
  SetAttribute(L"canWheel", L"0", true);
  GetEventSet()->AddEvent(EVT_CB_SELCHANGING);
  GetEventSet()->AddEvent(EVT_LB_SELCHANGED);
}

SComboBoxEx::~SComboBoxEx() { ReleaseList(); }

void SComboBoxEx::OnDestroying() {
  SComboBase::OnDestroying();
  ReleaseList();
}

// list_ is cleared first, so a second call (OnDestroying and then the destructor) returns at once.
// The owner is cut so the list's events stop reaching the box. The tree's reference is dropped
// only when the list sits in a drop-down, and the box's own reference is dropped last.
void SComboBoxEx::ReleaseList() {
  if (!list_) return;
  SListBoxEx* list = std::exchange(list_, nullptr);
  list->SetOwner(nullptr);
  if (SWindow* parent = list->GetParent()) {
    parent->RemoveChild(list);
    list->Release();  // the tree's reference
  }
  list->DestroyWindow();
  list->Release();  // ours
}

HRESULT SComboBoxEx::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  // A value that does not parse returns E_INVALIDARG and leaves the field as it was. Otherwise the
  // given code is returned, and the box repaints only at run time and only for S_OK.
  auto size = [&](SLayoutSize& out, HRESULT ok) -> HRESULT {
    auto s = ResolveSizeAttr(value);
    if (!s) return E_INVALIDARG;
    out = *s;
    if (!loading && ok == S_OK) Invalidate();
    return ok;
  };
  if (is(L"dropDwonWrapContent")) {
    dropWrapContent_ = AttrBool(value);
    return S_OK;
  }
  if (is(L"dropDwonOffsetX")) return size(dropOffsetX_, S_OK);
  if (is(L"dropDwonOffsetY")) return size(dropOffsetY_, S_OK);
  if (is(L"dropDwonMinWidth")) return size(dropMinWidth_, S_OK);
  if (is(L"dropDwonMaxWidth")) return size(dropMaxWidth_, S_OK);
  if (is(L"x-offset")) return size(textOffsetX_, S_FALSE);
  if (is(L"y-offset")) return size(textOffsetY_, S_FALSE);
  if (is(L"spacing")) return size(textSpacing_, S_FALSE);
  if (is(L"cusToolTip")) {
    cusToolTip_ = AttrBool(value);
    return S_OK;
  }
  if (is(L"dottedMode")) {
    dottedMode_ = value;
    if (!loading) Invalidate();
    return S_OK;
  }
  if (is(L"placeholderText")) {
    placeholderText_ = value;
    if (!loading) Invalidate();
    return S_OK;
  }
  if (is(L"placeholderColorText")) {
    // An empty value returns E_FAIL and an unreadable one returns E_INVALIDARG; both keep the old
    // colour.
    if (value.empty()) return E_FAIL;
    auto c = ResolveColorAttr(value);
    if (!c) return E_INVALIDARG;
    placeholderColor_ = *c;
    if (!loading) Invalidate();
    return S_FALSE;
  }
  return SComboBase::SetAttribute(name, value, loading);
}

// ---------------------------------------------------------------- the list

bool SComboBoxEx::OnChildNode(pugi::xml_node node) {
  // Only <item> elements under <items> are read; other nodes are skipped. A missing or unreadable
  // icon or data becomes 0, so <item text="A" icon="x"/> gives icon 0 and data 0. Returning true
  // keeps the base from handling <items>.
  std::wstring tag = Utf8ToWide(node.name());
  if (!EqualsNoCase(tag, L"items")) return SComboBase::OnChildNode(node);
  for (pugi::xml_node item : node.children()) {
    if (item.type() != pugi::node_element || !EqualsNoCase(Utf8ToWide(item.name()), L"item")) continue;
    std::wstring text = Utf8ToWide(item.attribute("text").value());
    int icon = static_cast<int>(ParseInt(Utf8ToWide(item.attribute("icon").as_string("0"))).value_or(0));
    LPARAM data = static_cast<LPARAM>(ParseInt(Utf8ToWide(item.attribute("data").as_string("0"))).value_or(0));
    pendingItems_.push_back({text, icon, data});
  }
  return true;
}

// Buffered items are appended in document order before the base runs, so a "curSel" can refer to
// them.
void SComboBoxEx::OnInitFinished(pugi::xml_node node) {
  if (!list_) CreateListBox(GetListStyle());
  for (const PendingItem& item : pendingItems_) list_->AddString(item.text, item.icon, item.data);
  pendingItems_.clear();
  SComboBase::OnInitFinished(node);  // selects "curSel" when it is not -1
}

SListBoxEx* SComboBoxEx::EnsureList() {
  if (!list_) CreateListBox(GetListStyle());
  return list_;
}

void SComboBoxEx::CreateListBox(pugi::xml_node style) {
  std::wstring cls = L"listboxEx";
  if (style) {
    if (pugi::xml_attribute a = style.attribute("wndclass")) cls = Utf8ToWide(a.value());
  }
  SObject* obj = SApplication::getSingleton().CreateObject(cls, SWindow::GetClassType());
  // Any object that is not a kind of listboxEx is released, and a plain list takes its place.
  auto* list = obj && obj->IsClass(SListBoxEx::GetClassName()) ? static_cast<SListBoxEx*>(obj) : nullptr;
  if (!list) {
    LOG_WARN(L"SComboBoxEx::CreateListBox,\"{}\" is no kind of listboxEx,a plain listboxEx is used", cls);
    if (obj) obj->Release();
    list = new SListBoxEx();
  }
  // While closed the list has no parent and no host: nothing it does reaches a window that may
  // have gone (the box can outlive its host or move to another one).
  list_ = list;
  list->SetScale(GetScale());
  if (style) {
    // The style is copied into a separate document so that removing "wndclass" leaves the layout's
    // XML untouched, and the list never receives "wndclass" as an attribute.
    pugi::xml_document doc;
    pugi::xml_node copy = doc.append_copy(style);
    copy.remove_attribute("wndclass");
    list->InitFromXml(copy);
  } else {
    // Without a <listStyle>, an empty "listStyle" node initialises the list with its defaults.
    pugi::xml_document doc;
    list->InitFromXml(doc.append_child("listStyle"));
  }
  // These are set after InitFromXml, so they override whatever the style gave.
  list->SetAttribute(L"pos", L"0,0,-0,-0", true);
  list->SetAttribute(L"hotTrack", L"1", true);
  list->SetOwner(this);
  // FireEvent recognises the list's events by this id.
  list->SetID(kListId);
  list->SetVisible(false, false);
  list->SSendMessage(UM_SETSCALE, static_cast<WPARAM>(GetScale()));
}

// The list kept outside the tree while the box is closed takes the box's scale at once.
void SComboBoxEx::OnScaleChanged(int scale) {
  SComboBase::OnScaleChanged(scale);
  // The message is sent only when the scales differ.
  if (list_ && list_->GetScale() != GetScale()) list_->SSendMessage(UM_SETSCALE, static_cast<WPARAM>(GetScale()));
  Invalidate();
}

std::unique_ptr<SDropDownWnd> SComboBoxEx::CreateDropDownWnd() {
  if (cusToolTip_) return std::make_unique<SDropDownWndEx_ComboBox>();
  return SComboBase::CreateDropDownWnd();
}

SListBox* SComboBoxEx::CreateDropDownList(SWindow* root) {
  SListBoxEx* list = EnsureList();
  // Whatever the root held before is destroyed, so the list is its only child.
  root->DestroyAllChildren();
  list->SSendMessage(UM_SETSCALE, static_cast<WPARAM>(GetScale()));
  root->InsertChild(list);
  // This balances the Release in ReleaseDropDownList or ReleaseList.
  list->AddRef();  // the tree's reference; ours stays with the box
  list->SetVisible(true, false);
  root->UpdateLayout();
  // The open list shows the box's current selection.
  list->SetCurSel(GetCurSel());
  Invalidate();
  return list;
}

void SComboBoxEx::ReleaseDropDownList(SWindow* root, SListBox* list) {
  // A list that is not ours, or is not in this root, is ignored, so a repeated release drops no
  // extra reference.
  if (list != list_ || list->GetParent() != root) return;
  root->RemoveChild(list);
  list->Release();  // the tree's reference
  list_->SetVisible(false, false);
  Invalidate();
}

// Example: 5 rows of 20 px with margins 2 and 2 give 104; a dropHeight of 80 gives min(80, 104) =
// 80, and a dropHeight of zero or less gives 104. An empty list uses dropHeight when it is
// positive, otherwise just the margins.
int SComboBoxEx::GetListBoxHeight() {
  SListBoxEx* list = EnsureList();
  int dropHeight = ToPixels(GetDropHeight());
  int count = list->GetCount();
  CRect m = list->GetMarginPixels();
  int items = count * list->GetItemHeight() + m.top + m.bottom;
  if (count == 0) return dropHeight > 0 ? dropHeight : m.top + m.bottom;
  return dropHeight > 0 ? std::min(dropHeight, items) : items;
}

// The steps run in order: the base rectangle, widening to the content, the minimum and then the
// maximum (so the maximum wins when the two clash), the margins, then the offset. Example: width
// 100 with content 150 and wrap on gives 150; a maximum of 120 gives 120; margins of 3 and 3 make
// it 126 wide; a Y offset of 5 moves it up 5 when it opens above.
bool SComboBoxEx::GetDropDownRect(int height, CRect& screen) {
  bool below = SComboBase::GetDropDownRect(height, screen);
  SListBoxEx* list = EnsureList();
  int desired = list->GetDesiredSize(-1, -1).cx;
  if (dropWrapContent_ && screen.Width() < desired) screen.right = screen.left + desired;
  int minW = ToPixels(dropMinWidth_), maxW = ToPixels(dropMaxWidth_);
  if (minW > 0 && screen.Width() < minW) screen.right = screen.left + minW;
  if (maxW > 0 && screen.Width() > maxW) screen.right = screen.left + maxW;
  CRect m = list->GetMarginPixels();
  screen.left -= m.left;
  screen.right += m.right;
  int dy = ToPixels(dropOffsetY_);
  screen.OffsetRect(ToPixels(dropOffsetX_), below ? dy : -dy);
  return below;
}

// ---------------------------------------------------------------- items and selection

int SComboBoxEx::GetCount() const { return list_ ? list_->GetCount() : 0; }

int SComboBoxEx::InsertItem(int index, const std::wstring& text, int icon, LPARAM data) {
  return EnsureList()->InsertString(index, text, icon, data);
}

int SComboBoxEx::InsertItemWithIcon(int index, const std::wstring& text, const IBitmap* icon, LPARAM data) {
  return EnsureList()->InsertItemWithIcon(index, text, icon, data);
}

bool SComboBoxEx::DeleteItem(int index) {
  // Only deleting the selected item resyncs the edit text.
  int before = GetCurSel();
  if (!EnsureList()->DeleteString(index)) return false;
  if (before == index) SyncEditText();
  Invalidate();
  return true;
}

void SComboBoxEx::ResetContent() {
  // The selection is cleared first, so the change is reported and the edit text synced before the
  // items go.
  SetCurSel(-1);
  EnsureList()->DeleteAll();
  Invalidate();
}

std::wstring SComboBoxEx::GetLBText(int index) const { return list_ ? list_->GetText(index) : std::wstring(); }

LPARAM SComboBoxEx::GetItemData(int index) const { return list_ ? list_->GetItemData(index) : 0; }

bool SComboBoxEx::SetItemData(int index, LPARAM data) { return EnsureList()->SetItemData(index, data); }

int SComboBoxEx::GetCurSel() const { return list_ ? list_->GetCurSel() : -1; }

bool SComboBoxEx::SetCurSel(int index) {
  SListBoxEx* list = EnsureList();
  // OnSelChanged runs only when the index really changed; selecting the current item again returns
  // true without a notification.
  int before = list->GetCurSel();
  if (!list->SetCurSel(index)) return false;
  if (list->GetCurSel() != before) OnSelChanged();
  return true;
}

void SComboBoxEx::SetPlaceholderText(const std::wstring& text) {
  placeholderText_ = text;
  Invalidate();
}

bool SComboBoxEx::IsFocused() const { return GetEdit() ? GetEdit()->IsFocused() : SWindow::IsFocused(); }

void SComboBoxEx::OnSelChanged() {
  // While the edit is pushing its own text, it is not overwritten from the selection.
  if (GetEdit() && !IsUpdatingEdit()) SyncEditText();
  Invalidate();
  SComboBase::OnSelChanged();
}

void SComboBoxEx::ClearSelectionForTyping() {
  // This goes to the list directly, bypassing SetCurSel, so no selection change is reported.
  if (list_) list_->SetCurSel(-1);
}

bool SComboBoxEx::FireEvent(EventArgs& evt) {
  // Only events from our list, with the list's id and while a drop-down exists, are taken over;
  // all other events go to the base.
  if (!list_ || evt.sender != list_ || evt.idFrom != kListId || !GetDropDownWnd()) return SComboBase::FireEvent(evt);
  // The reference keeps the box alive through handlers that might destroy it.
  SAutoRefPtr<SWindow> keep(this);
  if (evt.GetID() == EVT_CMD) {
    if (SDropDownWnd* drop = GetDropDownWnd()) drop->EndDropDown(SDropDownWnd::kChosen);
  } else if (evt.GetID() == EVT_LB_SELCHANGED) {
    auto& changed = static_cast<EventLBSelChanged&>(evt);
    EventCBSelChanging changing(this);
    changing.nOldSel = changed.nOldSel;
    changing.nNewSel = changed.nNewSel;
    // OnSelChanged raises the box's change event first; the changing event follows only if the box
    // survived that event.
    OnSelChanged();
    if (!IsDestroyed()) SComboBase::FireEvent(changing);
  }
  // The list's event is marked handled and reported as consumed.
  evt.handled = std::max(evt.handled, 1);
  return true;
}

// ---------------------------------------------------------------- painting

CRect SComboBoxEx::GetIconRect() const {
  ISkinObj* icons = list_ ? list_->GetPictureSkin(SListBoxEx::kImageIcon) : nullptr;
  if (!icons) return CRect();
  CRect client = GetClientRect();
  CSize s = icons->GetSkinSize();
  // Example: a client 30 px high and a 16 px skin give top = client.top + 7, at the client's left
  // edge.
  int top = client.top + (client.Height() - s.cy) / 2;
  return CRect(client.left, top, client.left + s.cx, top + s.cy);
}

CRect SComboBoxEx::GetTextRect() const {
  CRect rc = EditRect();
  // Example: an EditRect left of 10, an x-offset of 4 and a 16 px icon give a left of 30. The
  // clamps below keep the width and height from going negative.
  rc.left += ToPixels(textOffsetX_) + GetIconRect().Width();
  rc.top += ToPixels(textOffsetY_);
  rc.right -= ToPixels(textSpacing_);
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

std::wstring SComboBoxEx::Shorten(const std::wstring& text, const CRect& rc, UINT format) {
  // Any dottedMode other than "middle" elides at the end.
  if (!IsDotted() || rc.Width() <= 0) return text;
  SMeasuredWindow measured(this, rc, format);
  return dottedMode_ == L"middle" ? ElideTextMiddle(&measured, text, rc) : ElideTextEnd(&measured, text, rc);
}

void SComboBoxEx::OnPaint(IRenderTarget* rt) {
  SWindow::OnPaint(rt);
  SAutoRefPtr<IFont> oldFont = rt->SelectFont(GetFont());
  // Word-breaking and the toolkit's ellipsis are removed, so the text is one centred line and
  // Shorten does the eliding.
  UINT fmt = (GetTextFormat() & ~(DT_WORDBREAK | DT_END_ELLIPSIS)) | DT_SINGLELINE | DT_VCENTER;
  CRect text = GetTextRect();
  int sel = GetCurSel();
  // With an edit part, the edit shows the text itself, so the item is drawn only when there is
  // none.
  if (sel != -1 && !GetEdit()) {
    ISkinObj* icons = list_->GetPictureSkin(SListBoxEx::kImageIcon);
    int icon = list_->GetItemIconIndex(sel);
    // An icon index beyond the skin's states falls back to frame 0.
    if (icon != -1 && icons) icons->DrawByState(rt, GetIconRect(), icon < icons->GetStates() ? icon : 0, GetAlpha());
    // Without a text colour the text is opaque black; a disabled box uses grey instead.
    COLORREF color = GetTextColor() == CR_INVALID ? RGBA(0, 0, 0, 255) : GetTextColor();
    if (IsDisabled(true)) color = RGBA(0xA0, 0xA0, 0xA0, 255);
    COLORREF old = rt->SetTextColor(color);
    rt->DrawText(Shorten(GetLBText(sel), text, fmt), text, fmt);
    rt->SetTextColor(old);
  } else if (!placeholderText_.empty()) {
    COLORREF old = rt->SetTextColor(placeholderColor_);
    rt->DrawText(Shorten(placeholderText_, text, fmt), text, fmt);
    rt->SetTextColor(old);
  }
  rt->SelectFont(oldFont);
  // This checks the box's own focus, not the edit's, and draws a dotted grey rectangle inset by 2
  // px.
  if (SWindow::IsFocused()) {
    CRect focus = GetClientRect();
    focus.DeflateRect(2, 2);
    SAutoRefPtr<IPen> pen = SApplication::getSingleton().GetRenderFactory()->CreatePen(PS_DOT, RGBA(0x80, 0x80, 0x80, 255), 1);
    SAutoRefPtr<IPen> oldPen = rt->SelectPen(pen);
    rt->DrawRectangle(focus);
    rt->SelectPen(oldPen);
  }
  if (ISkinObj* btn = FindSkin(GetBtnSkinName(), GetScale())) {
    DWORD state = GetState();
    // Disabled uses frame 3, dropped, pushed or checked uses 2, hover uses 1, otherwise 0; a frame
    // the skin lacks falls back to 0.
    int frame = IsDisabled(true) ? 3
                : (IsDropped() || (state & WndState_PushDown) || (state & WndState_Check)) ? 2
                : (state & WndState_Hover) ? 1
                                           : 0;
    // At the skin's own size, centred in the button's rectangle (a picture is not stretched).
    CRect area = GetDropButtonRect();
    // Example: a 16x16 skin in a 20x30 area is drawn at (left+2, top+7), 16x16; a skin larger than
    // the area is cut down to the area.
    CSize s = btn->GetSkinSize();
    s.cx = std::min(s.cx, area.Width());
    s.cy = std::min(s.cy, area.Height());
    CRect at(area.left + (area.Width() - s.cx) / 2, area.top + (area.Height() - s.cy) / 2, 0, 0);
    at.right = at.left + s.cx;
    at.bottom = at.top + s.cy;
    btn->DrawByState(rt, at, frame < btn->GetStates() ? frame : 0, GetAlpha());
  }
}

}  // namespace SOUI
