/*
 * Runs pop-up menu trees. Each SMenuEx is its own non-activating topmost pop-up window, and its
 * SMenuExRoot stacks SMenuExItem entries and separators read from XML. An entry with menuItem or
 * sep children owns a hidden sub-menu built from them, and that sub-menu copies the parent root's
 * settings. TrackPopupMenu creates the process-wide run data on the outermost call, shows the menu
 * and runs RunPopupMenuLoop until an entry, a key or the loop ends the run; nested calls share the
 * data through a count. While a menu runs, key messages go to OnMenuKey, and hovering selects an
 * entry and starts a timer that opens its sub-menu.
 */
#include "toolkit/controls/SMenuEx.h"

#include <algorithm>
#include <cwctype>

#include "Share/Log.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/SControlAttr.h"
#include "toolkit/controls/SPopupMenuLoop.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

namespace {

// These are the timer id and the delay in milliseconds before a hovered entry opens its sub-menu.
constexpr UINT_PTR kHoverTimer = 100;
constexpr UINT kHoverMs = 500;

// The state of the running menu tree: one per process while a menu runs.
struct RunData {
  // Newest first, so front() is the most recently shown menu; FrontMenuWindow uses it.
  std::vector<SMenuEx*> shown;  // most recent first
  bool exit = false;
  // The value stays -1 until End sets it.
  int command = -1;
  HWND owner = nullptr;
  int scale = 100;
  // Counts the TrackPopupMenu calls that share this data; the last one to return deletes it.
  int refs = 0;

  SMenuEx* MenuOf(HWND hwnd) const {
    for (SMenuEx* m : shown)
      if (m->m_hWnd == hwnd) return m;
    return nullptr;
  }
  void End(int id) {
    exit = true;
    command = id;
  }
};
// Null while no menu runs.
RunData* g_run = nullptr;

}  // namespace

// ---------------------------------------------------------------- root

HRESULT SMenuExRoot::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto size = [&](SLayoutSize& out) -> HRESULT {
    // Rejects values that do not resolve to a size and negative sizes.
    auto s = ResolveSizeAttr(value);
    if (!s || s->fSize < 0) return E_INVALIDARG;
    out = *s;
    return S_OK;
  };
  auto skin = [&](std::wstring& out) -> HRESULT {
    // Skin names resolve at the root's scale; a change after loading redraws.
    if (FAILED(ApplySkinNameAttr(value, GetScale(), out))) return E_INVALIDARG;
    if (!loading) Invalidate();
    return S_OK;
  };
  // Sizes are tried first, then skin names, then the base class.
  if (SLayoutSize* setting = attrs_.SizeNamed(name)) return size(*setting);
  if (std::wstring* skinName = attrs_.SkinNamed(name)) return skin(*skinName);
  return SWindow::SetAttribute(name, value, loading);
}

void SMenuExRoot::CopySettings(const SMenuExRoot& o) {
  attrs_ = o.attrs_;
  // Only these attributes are copied, and only when the source has a non-empty value.
  for (const wchar_t* a : {L"colorBkgnd", L"ncskin", L"margin", L"font", L"colorText"}) {
    std::wstring v = o.GetAttribute(a);
    if (!v.empty()) SetAttribute(a, v, true);
  }
}

ISkinObj* SMenuExRoot::Skin(const std::wstring& name) const { return FindSkin(name, GetScale()); }

bool SMenuExRoot::OnChildNode(pugi::xml_node node) {
  std::wstring tag = Utf8ToWide(node.name());
  SMenuExItem* item = nullptr;
  if (tag == L"menuItem") item = new SMenuExItem(menu_, this);
  else if (tag == L"sep") item = new SMenuExSep(menu_, this);
  else return false;  // any other window class
  // The entry joins the root and takes its scale before it reads its XML.
  InsertChild(item);
  item->SetScale(GetScale());
  item->InitFromXml(node);
  return true;
}

CSize SMenuExRoot::GetDesiredSize(int, int) {
  CSize size;
  for (SWindow* c : GetChildren()) {
    if (!c->IsVisible()) continue;
    CSize s = c->GetDesiredSize(-1, -1);
    // Separators report a width of 10000, so this filter keeps them from widening the menu.
    if (s.cx < 2000) size.cx = std::max(size.cx, s.cx);
    size.cy += s.cy;
  }
  // The frame ("margin") around the entries, also before the window has a place (the client
  // rectangle of an unplaced window is empty, which took the frame for nothing).
  const CRect frame = GetMarginRect();
  size.cx += frame.left + frame.right;
  size.cy += frame.top + frame.bottom;
  // The minimum width applies to the width including the frame.
  size.cx = std::max(size.cx, ToPixels(attrs_.minWidth));
  return size;
}

void SMenuExRoot::UpdateChildrenPosition() {
  SWindow::UpdateChildrenPosition();
  CRect client = GetClientRect();
  int y = client.top;
  for (SWindow* c : GetChildren()) {
    if (!c->IsVisible()) continue;
    // Visible children are stacked at full client width and their desired heights. Example:
    // entries of 26 and 26 and a separator of 7 start at top, top + 26 and top + 52.
    int h = c->GetDesiredSize(-1, -1).cy;
    c->Move(CRect(client.left, y, client.right, y + h));
    y += h;
  }
}

// ---------------------------------------------------------------- items

SMenuExItem::SMenuExItem(SMenuEx* owner, SMenuExRoot* root) : owner_(owner), root_(root) {
  // Entries track the mouse; the separator constructor turns this off again.
  SetAttribute(L"trackMouseEvent", L"1", true);
  SetAttribute(L"valign", L"middle", true);
}

SMenuExItem::~SMenuExItem() = default;

HRESULT SMenuExItem::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  // The entry's own attributes come first, then the base class.
  if (auto handled = attrs_.Apply(*this, name, value, loading)) return *handled;
  return SWindow::SetAttribute(name, value, loading);
}

bool SMenuExItem::OnChildNode(pugi::xml_node node) {
  std::wstring tag = Utf8ToWide(node.name());
  // Any other child is left to the caller.
  if (tag != L"menuItem" && tag != L"sep") return false;
  if (!subMenu_) {
    // The first entry of a sub-menu: the whole list becomes the sub-menu, made hidden now.
    subMenu_.reset(new SMenuEx(this));
    // The sub-menu gets the owner menu's window as its parent and copies this root's settings.
    subMenu_->IniMenu(node.parent(), owner_ ? owner_->m_hWnd : nullptr, root_);
  }
  return true;
}

void SMenuExItem::OnInitFinished(pugi::xml_node node) {
  SWindow::OnInitFinished(node);
  // This runs after the base init, so text set while loading keeps priority.
  TakeMenuItemText(*this, node);
}

CSize SMenuExItem::GetDesiredSize(int widthLimit, int heightLimit) {
  if (!IsVisible()) return {};
  CSize size = SWindow::GetDesiredSize(widthLimit, heightLimit);
  // Width is the base size plus the text offset, the icon bar, the arrow (only with a sub-menu)
  // and 8 px. Height is always the root's item height.
  size.cx += root_->TextOffset() + root_->IconBarWidth();
  if (subMenu_)
    if (ISkinObj* arrow = root_->Skin(root_->ArrowSkin())) size.cx += arrow->GetSkinSize().cx;
  size.cx += 8;  // room after the text
  size.cy = root_->ItemHeight();
  return size;
}

void SMenuExItem::OnPaint(IRenderTarget* rt) {
  CRect rc = GetClientRect();
  if (ISkinObj* bg = root_->Skin(root_->ItemSkin())) {
    // States are 2 for disabled, 1 for checked or hovered or pushed, and 0 otherwise. The checked
    // flag is what SMenuEx::Select sets on the selected entry.
    int state = IsDisabled(true) ? 2 : (IsChecked() || (GetState() & (WndState_Hover | WndState_PushDown))) ? 1 : 0;
    // A skin with fewer states falls back to state 0.
    if (state >= bg->GetStates()) state = 0;
    bg->DrawByState(rt, rc, state, GetAlpha());
  }
  // The text after the icon bar (and the arrow's room at the right).
  std::wstring text = GetWindowText();
  CRect rcText = rc;
  rcText.left += root_->IconBarWidth() + root_->TextOffset();
  ISkinObj* arrow = subMenu_ ? root_->Skin(root_->ArrowSkin()) : nullptr;
  if (arrow) rcText.right -= arrow->GetSkinSize().cx;
  COLORREF color = GetTextColor();
  // Without its own colour, the entry takes the first valid colour up its parents, then black; a
  // disabled entry is always grey.
  for (SWindow* w = GetParent(); w && color == CR_INVALID; w = w->GetParent()) color = w->GetTextColor();
  if (color == CR_INVALID) color = RGBA(0, 0, 0, 255);
  if (IsDisabled(true)) color = RGBA(0xA0, 0xA0, 0xA0, 255);
  COLORREF oldColor = rt->SetTextColor(color);
  SAutoRefPtr<IFont> oldFont = rt->SelectFont(GetFont());
  rt->DrawText(text, rcText, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  // The font and colour are restored so later drawing on the target is unaffected.
  rt->SelectFont(oldFont);
  rt->SetTextColor(oldColor);
  // The mark or icon, centred in the icon bar.
  auto centred = [&](ISkinObj* skin, int state) {
    CSize s = skin->GetSkinSize();
    int x = rc.left + (root_->IconBarWidth() - s.cx) / 2, y = rc.top + (rc.Height() - s.cy) / 2;
    skin->DrawByState(rt, CRect(x, y, x + s.cx, y + s.cy), state < skin->GetStates() ? state : 0, GetAlpha());
  };
  // With the check skin, a check-only entry draws frame 0 and a checked radio draws frame 1; an
  // unchecked radio draws nothing. The icon is drawn only when neither check nor radio is set.
  if (attrs_.radio || attrs_.check) {
    if (ISkinObj* mark = root_->Skin(root_->CheckSkin())) {
      if (!attrs_.radio) centred(mark, 0);
      else if (attrs_.check) centred(mark, 1);
    }
  } else if (ISkinObj* icons = root_->Skin(root_->IconSkin()); icons && attrs_.icon >= 0) {
    centred(icons, attrs_.icon);
  }
  if (arrow) {
    CSize s = arrow->GetSkinSize();
    int x = rc.right - s.cx, y = rc.top + (rc.Height() - s.cy) / 2;
    // The arrow uses state 1 while the entry is selected or hovered.
    arrow->DrawByState(rt, CRect(x, y, x + s.cx, y + s.cy), (IsChecked() || (GetState() & WndState_Hover)) ? 1 : 0, GetAlpha());
  }
}

SMenuExSep::SMenuExSep(SMenuEx* owner, SMenuExRoot* root) : SMenuExItem(owner, root) {
  // The separator is disabled, so NextItem and hot keys skip it.
  EnableWindow(false, false);
  SetAttribute(L"trackMouseEvent", L"0", true);
}

CSize SMenuExSep::GetDesiredSize(int, int) {
  if (!IsVisible()) return {};
  int h = 3;
  if (ISkinObj* skin = root_->Skin(root_->SepSkin())) h = std::max(1, skin->GetSkinSize().cy);
  // A positive layout height overrides the skin's height; otherwise the height is 3, or the skin
  // height but at least 1. 4 px of padding is added.
  if (GetLayoutParam().height.fSize > 0) h = ToPixels(GetLayoutParam().height);
  return CSize(10000, h + 4);  // never widens the menu
}

void SMenuExSep::OnPaint(IRenderTarget* rt) {
  CRect rc = GetClientRect();
  rc.left += root_->IconBarWidth();
  ISkinObj* skin = root_->Skin(root_->SepSkin());
  int h = skin ? std::max(1, skin->GetSkinSize().cy) : 1;
  // The line is centred vertically and runs from the icon bar to 2 px before the right edge.
  CRect line(rc.left, rc.top + (rc.Height() - h) / 2, rc.right - 2, rc.top + (rc.Height() - h) / 2 + h);
  if (skin) skin->DrawByState(rt, line, 0, GetAlpha());
  else rt->FillSolidRect(line, RGBA(0xD0, 0xD0, 0xD0, 255));
}

// ---------------------------------------------------------------- menu

SMenuEx::SMenuEx() : SMenuEx(nullptr) {}

// The layout starts with an empty root; IniMenu adds the menu root into it.
SMenuEx::SMenuEx(SMenuExItem* parentItem) : parentItem_(parentItem) { SetLayoutXml(L"<SOUI><root/></SOUI>"); }

SMenuEx::~SMenuEx() {
  // Removes the menu from the shown list so the running tree holds no pointer to it.
  if (g_run) g_run->shown.erase(std::remove(g_run->shown.begin(), g_run->shown.end(), this), g_run->shown.end());
}

bool SMenuEx::LoadMenu(const std::wstring& resId, HWND parent) {
  pugi::xml_document doc;
  if (!LoadMenuResource(resId, L"SMENUEX", L"SMenuEx", doc)) return false;
  return LoadMenu(doc.document_element(), parent);
}

bool SMenuEx::LoadMenu(pugi::xml_node node, HWND parent) {
  // A menu loads only once.
  if (m_hWnd) {
    LOG_WARN(L"SMenuEx::LoadMenu,menu loaded already");
    return false;
  }
  if (std::string(node.name()) != "menuRoot") {
    LOG_WARN(L"SMenuEx::LoadMenu,not a menu,top element {}", Utf8ToWide(node.name()));
    return false;
  }
  return IniMenu(node, parent, nullptr);
}

bool SMenuEx::IniMenu(pugi::xml_node node, HWND parent, const SMenuExRoot* settingsFrom) {
  if (m_hWnd) return false;
  // The window starts at 1x1; ShowMenu sizes and places it.
  HWND hwnd = Create(parent, WS_POPUP, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, 0, 1, 1);
  if (!hwnd) {
    LOG_ERROR(L"SMenuEx::IniMenu,menu window not made");
    return false;
  }
  menuRoot_ = new SMenuExRoot(this);
  GetRoot()->InsertChild(menuRoot_);
  menuRoot_->SetAttribute(L"pos", L"0,0,-0,-0", true);
  // A sub-menu copies the parent root's settings and only builds children from the node. A top
  // menu reads the whole node and then clears any text its root took from it.
  if (settingsFrom) {
    menuRoot_->CopySettings(*settingsFrom);
    menuRoot_->CreateChildren(node);
  } else {
    menuRoot_->InitFromXml(node);
    menuRoot_->SetWindowText(L"");
  }
  // The default border skin and margin 1 apply only when no ncskin is set; a missing background
  // becomes white.
  if (menuRoot_->GetNcSkin() == nullptr && menuRoot_->GetAttribute(L"ncskin").empty()) {
    menuRoot_->SetAttribute(L"ncskin", L"_skin.sys.menu.border", true);
    if (menuRoot_->GetAttribute(L"margin").empty()) menuRoot_->SetAttribute(L"margin", L"1", true);
  }
  if (menuRoot_->GetBkgndColor() == CR_INVALID) menuRoot_->SetAttribute(L"colorBkgnd", L"#FFFFFF", true);
  return true;
}

// Searches depth first through sub-menus; the first entry with the id wins.
SMenuExItem* SMenuEx::GetMenuItem(int id) const {
  if (!menuRoot_) return nullptr;
  for (SWindow* c : menuRoot_->GetChildren()) {
    auto* item = sobj_cast<SMenuExItem>(c);
    if (!item) continue;
    if (item->GetID() == id) return item;
    if (item->GetSubMenu())
      if (SMenuExItem* found = item->GetSubMenu()->GetMenuItem(id)) return found;
  }
  return nullptr;
}

std::vector<SMenuEx*> SMenuEx::GetShownMenus() { return g_run ? g_run->shown : std::vector<SMenuEx*>(); }

void SMenuEx::EndMenu(int id) {
  if (!g_run) return;
  g_run->End(id);
  // Posts WM_NULL so the owner's queue gets a message after the exit flag is set.
  if (g_run->owner) platform::PostMessageW(g_run->owner, WM_NULL, 0, 0);
}

int SMenuEx::TrackPopupMenu(UINT flags, int x, int y, HWND owner, int scale) {
  if (!m_hWnd || !menuRoot_) return -1;
  // Only the outermost call creates the run data; nested calls keep its owner and scale.
  bool created = !g_run;
  if (created) {
    g_run = new RunData();
    g_run->owner = owner;
    g_run->scale = scale > 0 ? scale : 100;
  }
  ++g_run->refs;
  // Uses the owner if it is a live, enabled window, else the active window, then brings its
  // top-level ancestor to the foreground.
  HWND active = owner && platform::IsWindow(owner) && platform::IsWindowEnabled(owner) ? owner : platform::GetActiveWindow();
  HWND top = active;
  while (top && platform::GetParent(top)) top = platform::GetParent(top);
  if (top) platform::SetForegroundWindow(top);
  ShowMenu(flags, x, y);
  RunMenu(top);
  HideMenu(false);
  // Posts the current cursor position to the window as a mouse move once the menu is gone.
  if (active && platform::IsWindow(active)) {
    POINT pt{};
    platform::GetCursorPos(&pt);
    platform::ScreenToClient(active, &pt);
    platform::PostMessageW(active, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
  }
  // The command is read before the run data may be deleted.
  int id = g_run->command;
  if (--g_run->refs == 0) {
    delete g_run;
    g_run = nullptr;
  }
  if (!(flags & TPM_RETURNCMD)) {
    // Without TPM_RETURNCMD, the command's low 16 bits go to the owner as WM_COMMAND and the call
    // returns 1. Example: -1 is sent as 0xFFFF.
    if (owner && platform::IsWindow(owner)) platform::SendMessageW(owner, WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF), 0);
    return 1;
  }
  return id;
}

void SMenuEx::ShowMenu(UINT flags, int x, int y) {
  int scale = g_run ? g_run->scale : 100;
  if (GetScale() != scale) SetScale(scale);
  menuRoot_->SetScale(scale);
  CSize size = menuRoot_->GetDesiredSize(10000, 10000);
  // Example: a 120x80 menu with TPM_RIGHTALIGN at x = 500 starts at x = 380.
  if (flags & TPM_CENTERALIGN) x -= size.cx / 2;
  else if (flags & TPM_RIGHTALIGN) x -= size.cx;
  if (flags & TPM_VCENTERALIGN) y -= size.cy / 2;
  else if (flags & TPM_BOTTOMALIGN) y -= size.cy;
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  platform::GetMonitorInfoW(platform::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  CRect mon(mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom);
  CRect rc(x, y, x + size.cx, y + size.cy);
  if (!mon.IsRectEmpty()) {
    if (rc.right > mon.right) {
      // Left of the point; a sub-menu goes left of its parent menu.
      int parentW = 0;
      if (parentItem_ && parentItem_->GetOwnerMenu()) parentW = parentItem_->GetOwnerMenu()->GetWindowRect().Width();
      // Example: the parent is at left 900 with width 150, so the sub-menu is asked for x = 1050.
      // A width of 120 moves it to 1050 - 120 - 150 = 780, ending at the parent's left edge.
      rc.MoveToXY(x - size.cx - parentW, rc.top);
    }
    // A sub-menu that overflows the bottom is pinned to the monitor bottom; a top menu flips above
    // the point.
    if (rc.bottom > mon.bottom) rc.MoveToXY(rc.left, parentItem_ ? mon.bottom - size.cy : y - size.cy);
    // Clamping left and top last means those edges win when the menu is larger than the monitor.
    if (rc.left < mon.left) rc.MoveToXY(mon.left, rc.top);
    if (rc.top < mon.top) rc.MoveToXY(rc.left, mon.top);
  }
  platform::SetWindowPos(m_hWnd, HWND_TOPMOST, rc.left, rc.top, size.cx, size.cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  UpdateWindow();
  // Added at the front only after the window is shown.
  if (g_run) g_run->shown.insert(g_run->shown.begin(), this);
}

void SMenuEx::HideMenu(bool keepParentSelection) {
  if (!m_hWnd || !platform::IsWindowVisible(m_hWnd)) return;
  // Open sub-menus are hidden first; that is recursive through HideMenu.
  HideSubMenu();
  KillTimer(kHoverTimer);
  hoverTimerItem_ = nullptr;
  platform::ShowWindow(m_hWnd, SW_HIDE);
  Select(nullptr);
  if (g_run) g_run->shown.erase(std::remove(g_run->shown.begin(), g_run->shown.end(), this), g_run->shown.end());
  // Unless asked to keep it, the parent menu's highlight of this sub-menu's entry is cleared too.
  if (parentItem_ && !keepParentSelection && parentItem_->GetOwnerMenu()) parentItem_->GetOwnerMenu()->Select(nullptr);
}

void SMenuEx::HideSubMenu() {
  if (selected_ && selected_->GetSubMenu()) selected_->GetSubMenu()->HideMenu(true);
}

void SMenuEx::Select(SMenuExItem* item) {
  if (item == selected_) return;
  // The selection is shown through the entry's checked flag, which OnPaint reads.
  if (selected_) selected_->SetCheck(false);
  selected_ = item;
  if (selected_) selected_->SetCheck(true);
}

void SMenuEx::ShowSubMenu(SMenuExItem* item, bool selectFirst) {
  KillTimer(kHoverTimer);
  hoverTimerItem_ = nullptr;
  SMenuEx* sub = item ? item->GetSubMenu() : nullptr;
  if (!sub) return;
  // Switching to another entry closes the old entry's sub-menu first.
  if (selected_ != item) HideSubMenu();
  Select(item);
  // An already open sub-menu only gets its entry selected.
  if (platform::IsWindowVisible(sub->m_hWnd)) return;
  CRect rc = item->GetWindowRect();
  CRect host = GetWindowRect();
  // The sub-menu opens at the host's right edge, level with the entry's top.
  sub->ShowMenu(0, host.left + host.Width(), host.top + rc.top);
  if (selectFirst) sub->Select(sub->NextItem(nullptr, true));
}

SMenuExItem* SMenuEx::NextItem(SMenuExItem* from, bool forward) const {
  const auto& kids = menuRoot_->GetChildren();
  int n = static_cast<int>(kids.size());
  if (n == 0) return nullptr;
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (kids[i] == from) start = i;
  for (int step = 1; step <= n; ++step) {
    // Without a start, forward begins at row 0 and backward at n - 1; otherwise the search wraps.
    // Example: n = 5, start 4 forward gives 0; start 0 backward gives ((-1) % 5 + 5) % 5 = 4.
    int i = start < 0 ? (forward ? step - 1 : n - step) : ((start + (forward ? step : -step)) % n + n) % n;
    auto* item = sobj_cast<SMenuExItem>(kids[i]);
    // Separators and disabled or hidden entries are skipped; null when none qualifies.
    if (item && !item->IsSeparator() && !item->IsDisabled(true) && item->IsVisible()) return item;
  }
  return nullptr;
}

bool SMenuEx::OnMenuKey(UINT vk) {
  switch (static_cast<int>(vk)) {
    case VK_RETURN:
      if (selected_) {
        // Return opens a sub-menu with its first entry selected; an entry with id 0 does nothing.
        if (selected_->GetSubMenu()) ShowSubMenu(selected_, true);
        else if (selected_->GetID() != 0) EndMenu(selected_->GetID());
      }
      return true;
    case VK_ESCAPE:
    case VK_LEFT:
      // Escape or Left closes only a sub-menu and keeps its parent entry selected. Escape on the
      // top menu ends the run with 0, and Left there does nothing.
      if (parentItem_) HideMenu(true);
      else if (vk == static_cast<UINT>(VK_ESCAPE)) EndMenu(0);
      return true;
    case VK_UP:
    case VK_DOWN:
      Select(NextItem(selected_, vk == static_cast<UINT>(VK_DOWN)));
      return true;
    case VK_RIGHT:
      if (selected_ && selected_->GetSubMenu()) ShowSubMenu(selected_, true);
      return true;
    default: break;
  }
  // Only digits and letters can be hot keys; their virtual-key codes equal the upper-case
  // characters and are compared in lower case.
  bool printable = (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z');
  if (!printable) return false;
  for (SWindow* c : menuRoot_->GetChildren()) {
    auto* item = sobj_cast<SMenuExItem>(c);
    if (!item || !item->GetHotKey() || item->IsDisabled(true)) continue;
    if (std::towlower(item->GetHotKey()) != std::towlower(static_cast<wint_t>(vk))) continue;
    if (item->GetSubMenu()) ShowSubMenu(item, true);
    else if (item->GetID() != 0) EndMenu(item->GetID());
    return true;
  }
  // A digit or letter that matches no entry is still consumed; other keys return false.
  return true;
}

BOOL SMenuEx::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD msgMapId) {
  if (msg == WM_KEYDOWN) {
    result = 0;
    // Keys OnMenuKey leaves unhandled fall through to the host window.
    if (OnMenuKey(static_cast<UINT>(wParam))) return TRUE;
  } else if (msg == WM_TIMER && wParam == kHoverTimer) {
    result = 0;
    // When the delay ends, the hovered entry's sub-menu opens without selecting inside it;
    // ShowSubMenu stops the timer.
    if (hoverTimerItem_) ShowSubMenu(hoverTimerItem_, false);
    return TRUE;
  }
  return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}

BOOL SMenuEx::_HandleEvent(EventArgs* evt) {
  auto* item = sobj_cast<SMenuExItem>(evt->Sender());
  // Events from entries of other menus are left alone.
  if (!item || item->GetOwnerMenu() != this) return FALSE;
  switch (evt->GetID()) {
    case EVT_MOUSE_HOVER:
      if (item->GetSubMenu()) {
        // Hovering selects the entry at once; only an entry with a sub-menu starts the delayed
        // opening.
        hoverTimerItem_ = item;
        SetTimer(kHoverTimer, kHoverMs);
      }
      if (selected_ != item) {
        HideSubMenu();
        Select(item);
      }
      return TRUE;
    case EVT_MOUSE_LEAVE:
      // Leaving cancels the pending timer only when it belongs to this entry.
      if (item == hoverTimerItem_) {
        KillTimer(kHoverTimer);
        hoverTimerItem_ = nullptr;
      }
      return TRUE;
    case EVT_CMD:
      if (item->GetSubMenu()) ShowSubMenu(item, false);
      else if (item->GetID() != 0) EndMenu(item->GetID());
      return TRUE;
    default: return FALSE;
  }
}

void SMenuEx::RunMenu(HWND top) {
  // The tracker over this process's run data.
  struct Tracker : IPopupMenuTracker {
    // The menu counts as ended when there is no run data or its exit flag is set.
    bool IsMenuEnded() const override { return !g_run || g_run->exit; }
    void EndMenuWith(int id) override {
      if (g_run) g_run->End(id);
    }
    bool IsMenuWindow(HWND hwnd) const override { return g_run && g_run->MenuOf(hwnd); }
    HWND FrontMenuWindow() const override { return g_run && !g_run->shown.empty() ? g_run->shown.front()->m_hWnd : nullptr; }
    // A quit ends the run with 0.
    void OnQuit() override { EndMenuWith(0); }
  } tracker;
  RunPopupMenuLoop(top, tracker);
}

}  // namespace SOUI
