/*
 * Implements a combo box that keeps its own items in items_. The chosen item is shown either as
 * painted text (a drop list) or in a child edit. On demand it opens a drop-down window holding a
 * fresh list box built from the items. DropDown reads the result only after the drop-down window
 * ends; on kChosen it passes the list's selection to Choose, which fires the selection event only
 * when the selection really changes. SetCurSel changes the selection silently and rewrites the
 * edit's text. Edit attributes given before the edit exists are queued and replayed when
 * CreateEdit makes it.
 */
#include "toolkit/controls/SComboBase.h"

#include <algorithm>

#include "Share/Log.h"
#include "platform/window/Window.h"
#include "toolkit/controls/SControlAttr.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

// The edit part: an edit that leaves the keys of the box (Up, Down, F4, Alt+Down) to its combo.
class SComboEdit : public SEdit {
 public:
  // owner_ is the combo this edit is a child of; every key it forwards goes there.
  explicit SComboEdit(SComboBase* owner) : owner_(owner) {}

 protected:
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override {
    int key = static_cast<int>(vk);
    // These keys move the selection or open the list instead of moving the caret.
    if (key == VK_UP || key == VK_DOWN || key == VK_F4) {
      owner_->OnKeyDown(vk, repeat, flags);
      return;
    }
    SEdit::OnKeyDown(vk, repeat, flags);
  }
  BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    // Alt+Down arrives as a system key, so it is passed to the combo, which opens the list.
    if (msg == WM_SYSKEYDOWN && static_cast<int>(wParam) == VK_DOWN)
      return owner_->ProcessSwndMessage(msg, wParam, lParam, result);
    return SEdit::ProcessSwndMessage(msg, wParam, lParam, result);
  }

 private:
  SComboBase* owner_;
};

SComboBase::SComboBase() {
  SetAttribute(L"focusable", L"1", true);
  SetAttribute(L"skin", L"_skin.sys.btn.normal", true);
  SetAttribute(L"valign", L"middle", true);
  // The events are registered here so that handlers can subscribe to selection changes and to
  // opening.
  GetEventSet()->AddEvent(EVT_CB_SELCHANGE);
  GetEventSet()->AddEvent(EVT_CB_DROPDOWN);
}

SComboBase::~SComboBase() = default;

HRESULT SComboBase::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  if (is(L"btnSkin")) {
    if (FAILED(ApplySkinNameAttr(value, GetScale(), btnSkin_))) return E_INVALIDARG;
    if (!loading) Invalidate();
    return S_OK;
  }
  if (is(L"dropHeight")) {
    auto s = ResolveSizeAttr(value);
    // -1: as high as the rows need.
    if (!s || (s->fSize <= 0 && s->fSize != -1)) return E_INVALIDARG;
    dropHeight_ = *s;
    return S_FALSE;
  }
  if (is(L"dropDown")) {
    // A true value makes a pure drop list. At run time the edit is created or destroyed to match;
    // during loading OnInitFinished decides instead.
    dropList_ = ParseBool(value);
    if (!loading) {
      if (!dropList_ && !edit_) CreateEdit();
      if (dropList_ && edit_) {
        DestroyChild(edit_);
        edit_ = nullptr;
        Invalidate();
      }
    }
    return S_OK;
  }
  if (is(L"maxBuf") || is(L"maxLength") || is(L"cueText") || is(L"cueColor") || is(L"readOnly")) {
    // The edit's attributes go straight to it once it exists. Before that they are queued in order
    // and replayed by CreateEdit.
    if (edit_) return edit_->SetAttribute(name, value, loading);
    editAttrs_.emplace_back(name, value);
    return S_OK;
  }
  if (is(L"curSel")) return ApplyCurSelAttr(value, loading, initSel_, [this](int index) { return SetCurSel(index); });
  return SWindow::SetAttribute(name, value, loading);
}

bool SComboBase::OnChildNode(pugi::xml_node node) {
  std::wstring tag = Utf8ToWide(node.name());
  if (EqualsNoCase(tag, L"listStyle")) {
    listStyle_.reset();
    // A copy is kept because its attributes are applied to each new drop-down list, after the
    // defaults, so they override them.
    listStyle_.append_copy(node);
    return true;
  }
  if (!EqualsNoCase(tag, L"items")) return false;
  // Only element children named "item" count. The text comes from the "text" attribute, else the
  // trimmed inner text. A missing or unparsable icon becomes -1 and data becomes 0: <item
  // data="x">Red</item> gives "Red", -1, 0.
  for (pugi::xml_node item : node.children()) {
    if (item.type() != pugi::node_element || !EqualsNoCase(Utf8ToWide(item.name()), L"item")) continue;
    std::wstring text = Utf8ToWide(item.attribute("text").value());
    if (text.empty()) text = Trim(Utf8ToWide(item.text().get()));
    int icon = static_cast<int>(ParseInt(Utf8ToWide(item.attribute("icon").as_string("-1"))).value_or(-1));
    LPARAM data = static_cast<LPARAM>(ParseInt(Utf8ToWide(item.attribute("data").as_string("0"))).value_or(0));
    items_.push_back({text, icon, data});
  }
  return true;
}

void SComboBase::OnInitFinished(pugi::xml_node node) {
  SWindow::OnInitFinished(node);
  // The edit is made after all attributes are read, so queued edit attributes and the final
  // dropDown value apply.
  if (!dropList_ && !edit_) CreateEdit();
  // The initial selection is applied only now, when the items from <items> exist; an out-of-range
  // index is logged and refused.
  if (initSel_ != -1) SetCurSel(initSel_);
}

// ---------------------------------------------------------------- the edit part

void SComboBase::CreateEdit() {
  // edit_ is a plain pointer to a child of this window. A later dropDown change removes it with
  // DestroyChild and clears the pointer.
  edit_ = new SComboEdit(this);
  InsertChild(edit_);
  edit_->SetScale(GetScale());
  for (const auto& [name, value] : editAttrs_) edit_->SetAttribute(name, value, true);
  editAttrs_.clear();
  // Change notices are watched to tell typing apart from the combo's own text updates.
  edit_->SubscribeEvent(EVT_RE_NOTIFY, Subscriber(&SComboBase::OnEditNotify, this));
  CRect rc = EditRect();
  edit_->Move(rc.left, rc.top, rc.Width(), rc.Height());
  SyncEditText();
  Invalidate();
}

CRect SComboBase::EditRect() const {
  CRect text = GetChildrenLayoutRect();
  text.left += 4;
  // If the layout rect starts at 0 and the drop button at 100, the edit spans 4 to 98. max keeps
  // the width from going negative.
  text.right = std::max(text.left, GetDropButtonRect().left - 2);
  return text;
}

void SComboBase::UpdateChildrenPosition() {
  SWindow::UpdateChildrenPosition();
  if (edit_) {
    CRect rc = EditRect();
    edit_->Move(rc.left, rc.top, rc.Width(), rc.Height());
  }
}

void SComboBase::SyncEditText() {
  if (!edit_) return;
  // updatingEdit_ marks the coming change notice as the combo's own, so OnEditNotify keeps the
  // selection.
  updatingEdit_ = true;
  edit_->SetText(GetLBText(GetCurSel()));
  edit_->SetSel(0, -1);
  updatingEdit_ = false;
}

bool SComboBase::OnEditNotify(EventArgs* evt) {
  auto* notify = static_cast<EventEditNotify*>(evt);
  // Typing: the text no longer is the chosen item's.
  if (notify->iNotify == EN_CHANGE && !updatingEdit_ && GetCurSel() != -1) {
    // Typing drops the selection without firing a selection event; GetText then returns the edit's
    // text.
    ClearSelectionForTyping();
    Invalidate();
  }
  return false;  // the notification goes on as from any edit
}

void SComboBase::ClearSelectionForTyping() { curSel_ = -1; }

std::wstring SComboBase::GetText() const { return edit_ ? edit_->GetText() : GetLBText(GetCurSel()); }

// ---------------------------------------------------------------- items

int SComboBase::InsertItem(int index, const std::wstring& text, int icon, LPARAM data) {
  // -1 appends. A selection at or after the insert shifts, so it stays on the same item: with
  // curSel_ 2, inserting at 1 makes it 3.
  if (index == -1) index = GetCount();
  if (index < 0 || index > GetCount()) {
    LOG_WARN(L"SComboBase::InsertItem,index out of range,{},count {}", index, GetCount());
    return -1;
  }
  items_.insert(items_.begin() + index, Item{text, icon, data});
  if (curSel_ >= index) ++curSel_;
  Invalidate();
  return index;
}

bool SComboBase::DeleteItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  items_.erase(items_.begin() + index);
  // Deleting the selected item leaves no selection and empties the edit; a selection after it
  // moves down by one.
  if (curSel_ == index) {
    curSel_ = -1;
    SyncEditText();
  } else if (curSel_ > index) {
    --curSel_;
  }
  Invalidate();
  return true;
}

void SComboBase::ResetContent() {
  items_.clear();
  curSel_ = -1;
  SyncEditText();
  Invalidate();
}

// An out-of-range index, such as -1 for no selection, gives an empty text.
std::wstring SComboBase::GetLBText(int index) const { return index >= 0 && index < GetCount() ? items_[index].text : L""; }

LPARAM SComboBase::GetItemData(int index) const { return index >= 0 && index < GetCount() ? items_[index].data : 0; }

bool SComboBase::SetCurSel(int index) {
  // -1 is allowed and clears the selection. No event is fired here; Choose fires it.
  if (index < -1 || index >= GetCount()) {
    LOG_WARN(L"SComboBase::SetCurSel,index refused,{},count {}", index, GetCount());
    return false;
  }
  curSel_ = index;
  SyncEditText();
  Invalidate();
  return true;
}

void SComboBase::Choose(int index) {
  // Choose ignores -1, out-of-range indexes and the current item, so the event fires only on a
  // real change.
  if (index < 0 || index >= GetCount() || index == GetCurSel()) return;
  if (SetCurSel(index)) OnSelChanged();
}

void SComboBase::OnSelChanged() {
  EventCBSelChange evt(this);
  evt.nCurSel = GetCurSel();
  FireEvent(evt);
}

// ---------------------------------------------------------------- drop-down

CRect SComboBase::GetDropButtonRect() const {
  CRect client = GetClientRect();
  int w = client.Height();
  // The button is as wide as the client is high, narrowed to the skin's width when that is
  // smaller: height 24 with a 16-wide skin gives 16.
  if (ISkinObj* btn = FindSkin(btnSkin_, GetScale())) w = std::min(w, std::max(1, btn->GetSkinSize().cx));
  return CRect(client.right - w, client.top, client.right, client.bottom);
}

bool SComboBase::OnListClick(EventArgs* evt) {
  auto* up = static_cast<EventLButtonUp*>(evt);
  int index = list_ ? list_->HitTest(CPoint(up->pt.x, up->pt.y)) : -1;
  // A release outside every row leaves the list open. A row click selects it in the list and ends
  // with kChosen, which DropDown then applies.
  if (index >= 0 && dropDown_) {
    list_->SetCurSel(index);
    dropDown_->EndDropDown(SDropDownWnd::kChosen);
  }
  return true;
}

std::unique_ptr<SDropDownWnd> SComboBase::CreateDropDownWnd() { return std::make_unique<SDropDownWnd>(); }

SListBox* SComboBase::CreateDropDownList(SWindow* root) {
  // The root is emptied first, so each drop-down shows a new list built from the current items.
  root->DestroyAllChildren();
  auto* list = new SListBox();
  root->InsertChild(list);
  list->SetScale(GetScale());
  list->SetAttribute(L"ncskin", L"_skin.sys.border", true);
  list->SetAttribute(L"margin", L"1", true);
  list->SetAttribute(L"hotTrack", L"1", true);
  if (pugi::xml_node style = listStyle_.first_child())
    for (pugi::xml_attribute a : style.attributes()) list->SetAttribute(Utf8ToWide(a.name()), Utf8ToWide(a.value()), true);
  // pos is set last, so the list always fills the root whatever the style gave.
  list->SetAttribute(L"pos", L"0,0,-0,-0", true);
  for (const Item& i : items_) list->AddString(i.text, i.icon, i.data);
  list->SubscribeEvent(EVT_LBUTTONUP, Subscriber(&SComboBase::OnListClick, this));
  return list;
}

void SComboBase::ReleaseDropDownList(SWindow* root, SListBox* list) {
  (void)list;
  root->DestroyAllChildren();
}

int SComboBase::GetListBoxHeight() {
  // An empty combo still gets one row. With 5 rows of 20 pixels the height is 102; a positive
  // dropHeight of 60 caps it at 60, while -1 leaves 102.
  int rows = std::max(1, GetCount()) * (list_ ? list_->GetItemHeight() : 0) + 2;
  return dropHeight_.fSize > 0 ? std::min(rows, ToPixels(dropHeight_)) : rows;
}

bool SComboBase::GetDropDownRect(int height, CRect& screen) {
  CRect rc = GetWindowRect();
  HWND host = GetHostHwnd();
  POINT below{rc.left, rc.bottom}, above{rc.left, rc.top};
  platform::ClientToScreen(host, &below);
  platform::ClientToScreen(host, &above);
  screen = CRect(below.x, below.y, below.x + rc.Width(), below.y + height);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  if (platform::GetMonitorInfoW(platform::MonitorFromWindow(host, MONITOR_DEFAULTTONEAREST), &mi) &&
      screen.bottom > mi.rcWork.bottom && above.y - mi.rcWork.top > mi.rcWork.bottom - below.y) {
    screen = CRect(above.x, above.y - height, above.x + rc.Width(), above.y);
    return false;
  }
  return true;
}

bool SComboBase::DropDown() {
  if (IsDropped() || IsDisabled(true)) return false;
  EventCBDropdown evt(this);
  FireEvent(evt);
  // A handler can veto the drop-down by clearing bDropdown.
  if (!evt.bDropdown) return false;
  HWND host = GetHostHwnd();
  if (!host) return false;
  if (!dropDown_) {
    dropDown_ = CreateDropDownWnd();
    // The window is made once and reused; on failure it is reset so the next attempt tries again.
    if (!dropDown_ || !dropDown_->CreateDropDown(host)) {
      dropDown_.reset();
      return false;
    }
  }
  list_ = CreateDropDownList(dropDown_->GetRoot());
  if (!list_) return false;
  CRect screen;
  GetDropDownRect(GetListBoxHeight(), screen);
  // Sized (still hidden) first, so that the list is laid out at its size before it scrolls.
  platform::SetWindowPos(dropDown_->m_hWnd, nullptr, screen.left, screen.top, screen.Width(), screen.Height(),
                         SWP_NOACTIVATE | SWP_NOZORDER);
  dropDown_->GetRoot()->UpdateLayout();
  list_->SetCurSel(GetCurSel());
  list_->EnsureVisible(GetCurSel());
  list_->SetFocus();
  // The reference keeps the combo alive while the drop-down is open, even if a handler destroys
  // it; IsDestroyed is checked once it returns.
  SAutoRefPtr<SWindow> keep(this);
  Invalidate();
  int code = dropDown_->DropDown(screen, GetWindowRect());
  // The chosen row is read before the list is released.
  int chosen = list_ ? list_->GetCurSel() : -1;
  if (dropDown_ && list_) ReleaseDropDownList(dropDown_->GetRoot(), list_);
  list_ = nullptr;
  if (IsDestroyed()) return true;
  Invalidate();
  // Only kChosen commits the row; a cancelled drop-down keeps the old selection.
  if (code == SDropDownWnd::kChosen) Choose(chosen);
  return true;
}

void SComboBase::CloseUp() {
  // CloseUp ends the drop-down as cancelled, so DropDown returns without choosing.
  if (IsDropped()) dropDown_->EndDropDown(SDropDownWnd::kCancelled);
}

// ---------------------------------------------------------------- painting and input

void SComboBase::OnPaint(IRenderTarget* rt) {
  SWindow::OnPaint(rt);
  CRect btn = GetDropButtonRect();
  if (ISkinObj* skin = FindSkin(btnSkin_, GetScale())) {
    // Button skin states are 3 disabled, 2 open, 1 hover and 0 normal; a state the skin lacks
    // falls back to 0.
    int state = IsDisabled(true) ? 3 : IsDropped() ? 2 : (GetState() & WndState_Hover) ? 1 : 0;
    CSize s = skin->GetSkinSize();
    CRect at(btn.left, btn.top + (btn.Height() - s.cy) / 2, btn.left + s.cx, btn.top + (btn.Height() - s.cy) / 2 + s.cy);
    skin->DrawByState(rt, at, state < skin->GetStates() ? state : 0, GetAlpha());
  }
  if (edit_) return;  // the edit part draws the text
  CRect text = EditRect();
  // A drop list draws with its own text colour or black, and grey when disabled.
  COLORREF color = GetTextColor() == CR_INVALID ? RGBA(0, 0, 0, 255) : GetTextColor();
  if (IsDisabled(true)) color = RGBA(0xA0, 0xA0, 0xA0, 255);
  COLORREF old = rt->SetTextColor(color);
  SAutoRefPtr<IFont> oldFont = rt->SelectFont(GetFont());
  rt->DrawText(GetLBText(GetCurSel()), text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  rt->SelectFont(oldFont);
  rt->SetTextColor(old);
}

void SComboBase::OnLButtonDown(UINT flags, CPoint pt) {
  SWindow::OnLButtonDown(flags, pt);
  ReleaseCapture();
  ModifyState(0, WndState_PushDown, true);
  // With an edit, a click on the text area only focuses the edit and only the drop button opens
  // the list; a drop list opens on any click.
  if (edit_) {
    edit_->SetFocus();  // typing goes on in the edit after the list has closed
    if (!GetDropButtonRect().PtInRect(pt)) return;
  }
  DropDown();
}

BOOL SComboBase::ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (msg == WM_SYSKEYDOWN && static_cast<int>(wParam) == VK_DOWN && !IsDropped()) {
    result = 0;
    DropDown();  // Alt+Down
    return TRUE;
  }
  return SWindow::ProcessSwndMessage(msg, wParam, lParam, result);
}

void SComboBase::OnKeyDown(UINT vk, UINT, UINT) {
  if (IsDropped()) return;  // the open list has the keys
  bool alt = (platform::GetKeyState(VK_MENU) & 0x8000) != 0;
  switch (static_cast<int>(vk)) {
    case VK_F4: DropDown(); return;
    case VK_DOWN:
      // Down clamps at the last item and from no selection picks item 0. In an empty combo min
      // gives -1, which Choose ignores.
      if (alt) DropDown();
      else Choose(std::min(GetCount() - 1, GetCurSel() + 1));
      return;
    case VK_UP:
      // Up stops at the first item and does nothing when there is no selection.
      if (GetCurSel() > 0) Choose(GetCurSel() - 1);
      return;
    default: SetMsgHandled(FALSE);
  }
}

}  // namespace SOUI
