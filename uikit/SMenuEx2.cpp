/*
 * Implements a multi-level pop-up menu. Each level is a host window holding an SMenuExRoot2 that
 * stacks item and separator windows, built from XML or by InsertMenu. An item whose node has
 * nested item nodes owns a sub-menu. TrackPopupMenu shows the top level and creates or reuses the
 * process-wide run data `g_run`, which is reference counted across nested calls. It then runs the
 * pop-up loop until `End` sets the exit flag; EndMenu does this and posts WM_NULL to wake the
 * loop. Showing a level pushes it onto the run data's most-recent-first list and hiding forgets
 * it, and the loop uses that list to recognise menu windows, handle presses and relay tooltip
 * messages. Hovering an item starts a timer that opens its sub-menu, and commanding an item either
 * opens its sub-menu or ends the menu with its id.
 */
#include "uikit/SMenuEx2.h"

#include <algorithm>
#include <cwctype>

#include "Share/Log.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/SControlAttr.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/window/SToolTip.h"

namespace SOUI {

namespace {

// Sentinel y for iconPos: when iconPos gives only an x, the y is stored as this value in px, and
// OnPaint then centres the glyph vertically in the row.
constexpr int kIconCentred = -1000;
// Returned for WM_MOUSEACTIVATE, so clicking a menu level does not take the activation from the
// owner.
constexpr LRESULT kNoActivate = 3;  // MA_NOACTIVATE
// Used as the hit-test part of the synthetic WM_SETCURSOR sent right after the menu is shown.
constexpr WPARAM kHitClient = 1;    // HTCLIENT

// Non-null only while some TrackPopupMenu runs. It is created by the outermost call and deleted
// when its last reference is released, and EndMenu and RunData read it.
SMenuExRunData* g_run = nullptr;

// The first element of the node's document (the menu's top node).
pugi::xml_node TopNode(pugi::xml_node node) {
  for (pugi::xml_node n = node.root().first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element) return n;
  // An empty node when the document holds no element; InitFromXml then copies no top-node
  // attributes.
  return {};
}

bool HasSubMenuNode(pugi::xml_node node) {
  // The tag match is case-insensitive here. Any single element child named menuItem2 is enough for
  // the item's node to count as a sub-menu.
  for (pugi::xml_node c : node.children())
    if (c.type() == pugi::node_element && EqualsNoCase(Utf8ToWide(c.name()), L"menuItem2")) return true;
  return false;
}

// One or two layout sizes separated by a comma.
std::optional<std::pair<SLayoutSize, std::optional<SLayoutSize>>> ParseSizePair(const std::wstring& value) {
  std::vector<std::wstring> parts = Split(value, L',');
  // For example, "-8" gives one part, "4,2" gives two, and "1,2,3" or an empty split is rejected.
  if (parts.empty() || parts.size() > 2) return std::nullopt;
  auto x = ResolveSizeAttr(parts[0]);
  if (!x) return std::nullopt;
  // With a single value the second stays empty, and the caller picks the default (iconPos centres,
  // subMenuOffset repeats x).
  if (parts.size() == 1) return std::make_pair(*x, std::optional<SLayoutSize>());
  auto y = ResolveSizeAttr(parts[1]);
  if (!y) return std::nullopt;
  return std::make_pair(*x, std::optional<SLayoutSize>(*y));
}

CSize FrameOf(const SWindow& w) {
  // Sums opposite margins: margins (2,3,4,5) as left, top, right, bottom give CSize(6,8).
  CRect m = w.GetMarginRect();
  return CSize(m.left + m.right, m.top + m.bottom);
}

void DrawSkinAt(IRenderTarget* rt, ISkinObj* skin, int x, int y, CSize size, int state, BYTE alpha) {
  // A state past the skin's count falls back to 0, so a one-state skin still draws for every
  // state.
  if (state >= skin->GetStates()) state = 0;
  skin->DrawByState(rt, CRect(x, y, x + size.cx, y + size.cy), state, alpha);
}

}  // namespace

// ---------------------------------------------------------------- run data

void SMenuExRunData::PushMenu(SMenuEx2* menu) {
  // Forgetting first moves a menu that is shown again to the front instead of listing it twice.
  Forget(menu);
  // Index 0 is the most recent; PopMenu, FrontMenu and FrontMenuWindow all read it.
  shown_.insert(shown_.begin(), menu);
}

SMenuEx2* SMenuExRunData::PopMenu() {
  if (shown_.empty()) return nullptr;
  SMenuEx2* front = shown_.front();
  shown_.erase(shown_.begin());
  return front;
}

SMenuEx2* SMenuExRunData::MenuOf(HWND hwnd) const {
  // A null handle returns at once; otherwise the shown menus are scanned linearly.
  if (!hwnd) return nullptr;
  for (SMenuEx2* m : shown_)
    if (m->m_hWnd == hwnd) return m;
  return nullptr;
}

// Erase-remove drops every occurrence and is a no-op when the menu is absent.
void SMenuExRunData::Forget(SMenuEx2* menu) { shown_.erase(std::remove(shown_.begin(), shown_.end(), menu), shown_.end()); }

HWND SMenuExRunData::FrontMenuWindow() const { return shown_.empty() ? nullptr : shown_.front()->m_hWnd; }

void SMenuExRunData::OnPressInMenu(HWND hwnd) {
  // A press inside a menu closes whatever sub-menu that menu opened from its selected item.
  if (SMenuEx2* menu = MenuOf(hwnd)) menu->HideSubMenu();
}

bool SMenuExRunData::RelayToToolTip(MSG* msg) {
  SMenuEx2* menu = MenuOf(msg->hwnd);
  IToolTip* tip = menu ? menu->GetToolTip() : nullptr;
  // Only messages for a shown menu reach that menu's tooltip; the result is true when the tooltip
  // consumed the message.
  return tip && tip->PreTranslateMessage(msg);
}

// ---------------------------------------------------------------- root

HRESULT SMenuExRoot2::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  // Skin and size settings return S_FALSE. iconPos and subMenuOffset return S_OK and also
  // invalidate outside loading.
  auto size = [&](SLayoutSize& out) -> HRESULT {
    auto s = ResolveSizeAttr(Trim(value));
    if (!s) return E_INVALIDARG;
    out = *s;
    return S_FALSE;
  };
  auto skin = [&](std::wstring& out) -> HRESULT {
    out = Trim(value);
    return S_FALSE;
  };
  if (is(L"itemAlign")) {
    itemAlign_ = Trim(value);
    // The value may be a string-table reference. Without an application object, the trimmed raw
    // value is kept.
    if (SApplication* app = SApplication::getSingletonPtr()) itemAlign_ = app->GetUiDef().Strings().Resolve(itemAlign_);
    return S_FALSE;
  }
  // The names the shared root attributes know as skins or sizes are stored there; anything else
  // falls through to the later checks.
  if (std::wstring* skinName = attrs_.SkinNamed(name)) return skin(*skinName);
  if (SLayoutSize* setting = attrs_.SizeNamed(name)) return size(*setting);
  // The default of -1 (negative fSize) means MaxWidth reports no bound.
  if (is(L"maxWidth")) return size(maxWidth_);
  if (is(L"contextHelpId")) {
    auto v = ParseInt(Trim(value));
    // A non-integer value returns E_INVALIDARG and keeps the previous id.
    if (!v) return E_INVALIDARG;
    contextHelpId_ = static_cast<int>(*v);
    return S_FALSE;
  }
  if (is(L"iconPos") || is(L"subMenuOffset")) {
    auto pair = ParseSizePair(Trim(value));
    if (!pair) return E_INVALIDARG;
    if (is(L"iconPos")) {
      iconPosX_ = pair->first;
      // "iconPos=4" yields x 4 with a centred y; "iconPos=4,2" yields y 2.
      iconPosY_ = pair->second ? *pair->second : SLayoutSize{kIconCentred, LayoutUnit::px};
    } else {
      subOffsetX_ = pair->first;
      // "subMenuOffset=-8" yields (-8,-8).
      subOffsetY_ = pair->second ? *pair->second : pair->first;
    }
    if (!loading) Invalidate();
    return S_OK;
  }
  return SWindow::SetAttribute(name, value, loading);
}

bool SMenuExRoot2::InitFromXml(pugi::xml_node node) {
  // A sub-menu's root first takes the attributes of the menu's top node.
  pugi::xml_node top = TopNode(node);
  // Top-node attributes are applied before SWindow::InitFromXml reads the node's own, so a
  // sub-menu's own attributes override the inherited ones. The top node itself skips this pass.
  if (top && top != node)
    for (pugi::xml_attribute a : top.attributes()) SetAttribute(Utf8ToWide(a.name()), Utf8ToWide(a.value()), true);
  bool ok = SWindow::InitFromXml(node);
  // The root draws no caption, so any window text set during init is cleared.
  SetWindowText(L"");
  return ok;
}

void SMenuExRoot2::CopySettings(const SMenuExRoot2& o) {
  itemAlign_ = o.itemAlign_;
  attrs_ = o.attrs_;
  // Private settings are copied directly; the window attributes below are read back from the other
  // root and re-applied.
  maxWidth_ = o.maxWidth_, iconPosX_ = o.iconPosX_, iconPosY_ = o.iconPosY_, subOffsetX_ = o.subOffsetX_, subOffsetY_ = o.subOffsetY_;
  // The window style and the frame skin.
  for (const wchar_t* a : {L"class", L"colorBkgnd", L"ncskin", L"skin", L"margin", L"padding", L"font", L"colorText", L"alpha"}) {
    std::wstring v = o.GetAttribute(a);
    // Empty values are skipped, so this root keeps its defaults for attributes the other root
    // never set.
    if (!v.empty()) SetAttribute(a, v, true);
  }
}

// An empty name returns null without a lookup; skins are looked up at the root's scale.
ISkinObj* SMenuExRoot2::Skin(const std::wstring& name) const { return name.empty() ? nullptr : FindSkin(name, GetScale()); }

SWindow* SMenuExRoot2::CreateMenuItem(const std::wstring& name) {
  // These two tags are matched case-sensitively and receive the root's item or separator skin
  // name; every other name goes through the class factory.
  if (name == L"menuItem2") return new SMenuExItem2(menu_, attrs_.itemSkin);
  if (name == L"sep2") return new SMenuExSep2(menu_, attrs_.sepSkin);
  SApplication* app = SApplication::getSingletonPtr();
  // Null without an application or when no window class has that name.
  if (!app || !app->GetFactoryMgr().HasClass(name, Window)) return nullptr;
  return sobj_cast<SWindow>(app->CreateObject(name, Window));
}

bool SMenuExRoot2::OnChildNode(pugi::xml_node node) {
  std::wstring tag = Utf8ToWide(node.name());
  // Returning false leaves "include" nodes to the base handling.
  if (tag == L"include") return false;
  SWindow* entry = CreateMenuItem(tag);
  if (!entry) {
    LOG_WARN(L"SMenuExRoot2::OnChildNode,no window class,{}", tag);
    // An unknown tag is logged and still reported as handled, so the node is skipped.
    return true;
  }
  // The entry is inserted and given the root's scale before its XML is read.
  InsertChild(entry);
  entry->SetScale(GetScale());
  entry->InitFromXml(node);
  return true;
}

// Width is the widest child plus the horizontal margins, and height is the sum of the children
// plus the vertical margins. Children reporting 2000 or more, such as separators at 10000, don't
// widen it. Example: items 120 and 90 wide, each 24 high, a separator 5 high, margins 2 all round
// give 124 by 57, and a minWidth of 140 then gives 140 by 57.
CSize SMenuExRoot2::GetDesiredSize(int, int) {
  CSize size;
  for (SWindow* c : GetChildren()) {
    CSize s = c->GetDesiredSize(-1, -1);
    if (s.cx < 2000) size.cx = std::max(size.cx, s.cx);
    size.cy += s.cy;
  }
  CSize frame = FrameOf(*this);
  size.cx += frame.cx;
  size.cy += frame.cy;
  if (MaxWidth() != -1 && MaxWidth() < size.cx) size.cx = MaxWidth();
  // The minimum is applied after the maximum, so it wins when the two conflict.
  size.cx = std::max(size.cx, MinWidth());
  return size;
}

// Children are stacked top to bottom at their desired height across the full client width; hidden
// items report 0 height and take no room.
void SMenuExRoot2::UpdateChildrenPosition() {
  CRect client = GetClientRect();
  int y = client.top;
  for (SWindow* c : GetChildren()) {
    int h = c->GetDesiredSize(-1, -1).cy;
    c->Move(CRect(client.left, y, client.right, y + h));
    y += h;
  }
}

// ---------------------------------------------------------------- items

SMenuExItem2::SMenuExItem2(SMenuEx2* owner, const std::wstring& skin) : bgSkin_(skin), ownerMenu_(owner) {
  // Mouse tracking gives the item the hover and leave events that drive the sub-menu timer.
  SWindow::SetAttribute(L"align", L"left", true);
  SWindow::SetAttribute(L"trackMouseEvent", L"1", true);
}

SMenuExItem2::~SMenuExItem2() = default;

// Null when the item has no owner menu; sizing and painting then fall back to the base behaviour
// or draw nothing extra.
SMenuExRoot2* SMenuExItem2::Root() const { return ownerMenu_ ? ownerMenu_->GetMenuRoot() : nullptr; }

HRESULT SMenuExItem2::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  // The shared item attributes are tried first; an empty result means the name is not one of them.
  if (auto handled = attrs_.Apply(*this, name, value, loading)) return *handled;
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  if (is(L"autoIcon")) return ApplyMenuIntAttr(*this, value, loading, autoIcon_);
  // A further left shift of the text, added by GetTextRect.
  if (is(L"text-x")) {
    auto s = ResolveSizeAttr(Trim(value));
    if (!s) return E_INVALIDARG;
    textX_ = *s;
    return S_FALSE;
  }
  return SWindow::SetAttribute(name, value, loading);
}

bool SMenuExItem2::OnChildNode(pugi::xml_node node) {
  // The passed node is a child of this item's node, so its parent is the item node.
  if (!HasSubMenuNode(node.parent())) return false;  // ordinary child windows of the item
  // The first child node builds the sub-menu from the whole item node, which IniMenu accepts as
  // "menuItem2". Later children find subMenu_ already set and are only claimed.
  if (!subMenu_) {
    subMenu_.reset(new SMenuEx2(this));
    // The sub-menu's window gets the owner menu's parent window. Failure is logged, but the child
    // nodes are still claimed so they never become windows inside the item.
    if (!subMenu_->IniMenu(node.parent(), ownerMenu_ ? ownerMenu_->parentHwnd_ : nullptr))
      LOG_ERROR(L"SMenuExItem2,sub-menu not made,{}", GetID());
  }
  return true;
}

void SMenuExItem2::OnInitFinished(pugi::xml_node node) {
  SWindow::OnInitFinished(node);
  // The item's text is taken from the node after the base init has run.
  TakeMenuItemText(*this, node);
}

void SMenuExItem2::CreateEmptySubMenu() {
  // A no-op when a sub-menu exists already or there is no root to copy settings from.
  if (subMenu_ || !Root()) return;
  subMenu_.reset(new SMenuEx2(this));
  subMenu_->IniEmptyMenu(*Root());
}

void SMenuExItem2::SetIcon(IBitmap* icon, int width, int height) {
  // Ignored unless autoIcon is set; the smart pointer keeps a reference to the bitmap.
  if (!autoIcon_) return;
  iconHandle_ = icon;
  iconWidth_ = width;
  iconHeight_ = height;
  Invalidate();
}

CSize SMenuExItem2::GetDesiredSize(int widthLimit, int heightLimit) {
  // Hidden items take no room in the root's stack.
  if (!IsVisible()) return {};
  SMenuExRoot2* root = Root();
  CSize size = SWindow::GetDesiredSize(widthLimit, heightLimit);
  if (!root) return size;
  const SLayoutParam& lp = GetLayoutParam();
  if (lp.width.fSize < 0) {
    // Auto width adds the text offset, the icon bar and, for items with a sub-menu, the arrow. For
    // example, a base of 60 with offset 5, bar 24 and arrow 8 gives 97.
    size.cx += root->TextOffset() + root->IconBarWidth();
    if (subMenu_)
      if (ISkinObj* arrow = root->Skin(root->ArrowSkin())) size.cx += arrow->GetSkinSize().cx;
  }
  // Auto height always uses the root's item height.
  if (lp.height.fSize < 0) size.cy = root->ItemHeight();
  return size;
}

CRect SMenuExItem2::GetTextRect() const {
  CRect rc = GetClientRect();
  SMenuExRoot2* root = Root();
  if (!root) return rc;
  // Example: client 0..140, text-x 0, offset 5, icon bar 24 and arrow 8 give text from 29 to 132.
  rc.left += ToPixels(textX_) + root->TextOffset() + root->IconBarWidth();
  if (subMenu_)
    if (ISkinObj* arrow = root->Skin(root->ArrowSkin())) rc.right -= arrow->GetSkinSize().cx;
  return rc;
}

void SMenuExItem2::PaintBackground(IRenderTarget* rt) {
  SMenuExRoot2* root = Root();
  ISkinObj* bg = root ? root->Skin(bgSkin_) : nullptr;
  if (!bg) return;
  // Disabled is state 2, checked, hovered or pressed is state 1, and anything else is 0. Select
  // marks the current item with SetCheck, so the selection draws as state 1.
  int state = IsDisabled(true) ? 2 : (IsChecked() || (GetState() & (WndState_Hover | WndState_PushDown))) ? 1 : 0;
  if (state >= bg->GetStates()) state = 0;
  bg->DrawByState(rt, GetClientRect(), state, GetAlpha());
}

void SMenuExItem2::OnPaint(IRenderTarget* rt) {
  PaintBackground(rt);
  SMenuExRoot2* root = Root();
  CRect rc = GetClientRect();
  // The text.
  std::wstring text = GetWindowText();
  if (!text.empty()) {
    CRect rcText = GetTextRect();
    COLORREF color = GetTextColor();
    // The colour comes from the nearest ancestor that has one, with opaque black as the fallback.
    // A disabled item is always grey.
    for (SWindow* w = GetParent(); w && color == CR_INVALID; w = w->GetParent()) color = w->GetTextColor();
    if (color == CR_INVALID) color = RGBA(0, 0, 0, 255);
    if (IsDisabled(true)) color = RGBA(0xA0, 0xA0, 0xA0, 255);
    COLORREF oldColor = rt->SetTextColor(color);
    SAutoRefPtr<IFont> oldFont = rt->SelectFont(GetFont());
    rt->DrawText(text, rcText, GetTextAlign() | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    // The font and colour are restored so the render target is left as it was found.
    rt->SelectFont(oldFont);
    rt->SetTextColor(oldColor);
  }
  // Without a root, no mark, icon or arrow skin can be resolved.
  if (!root) return;
  // The mark or icon at iconPos (a y of -1000 centres it in the row).
  CPoint pos = root->IconPos();
  auto place = [&](CSize glyph) {
    // Example: a 24-high row and a 16-high glyph give y = top + 4; otherwise the y is top +
    // iconPos y.
    int y = pos.y == kIconCentred ? rc.top + (rc.Height() - glyph.cy) / 2 : rc.top + pos.y;
    return CPoint(rc.left + pos.x, y);
  };
  ISkinObj* mark = root->Skin(root->CheckSkin());
  // Radio, check, auto icon and skin icon are tried in that order, and only one glyph is drawn.
  if (attrs_.radio) {
    if (mark) {
      CPoint at = place(mark->GetSkinSize());
      // A radio item uses the check skin's state 1 when checked and 2 when not; a skin lacking
      // those states falls back to 0.
      DrawSkinAt(rt, mark, at.x, at.y, mark->GetSkinSize(), attrs_.check ? 1 : 2, GetAlpha());
    }
  } else if (attrs_.check) {
    if (mark) {
      CPoint at = place(mark->GetSkinSize());
      DrawSkinAt(rt, mark, at.x, at.y, mark->GetSkinSize(), 0, GetAlpha());
    }
  } else if (autoIcon_ && iconHandle_) {
    CSize s(iconWidth_, iconHeight_);
    CPoint at = place(s);
    rt->DrawIconEx(at.x, at.y, iconHandle_, s.cx, s.cy);
  } else if (ISkinObj* icons = root->Skin(root->IconSkin()); icons && attrs_.icon >= 0) {
    CPoint at = place(icons->GetSkinSize());
    DrawSkinAt(rt, icons, at.x, at.y, icons->GetSkinSize(), attrs_.icon, GetAlpha());
  }
  // The sub-menu arrow, right-aligned and centred.
  if (subMenu_)
    if (ISkinObj* arrow = root->Skin(root->ArrowSkin())) {
      CSize s = arrow->GetSkinSize();
      // The arrow uses state 1 while the item is hovered.
      DrawSkinAt(rt, arrow, rc.right - s.cx, rc.top + (rc.Height() - s.cy) / 2, s, (GetState() & WndState_Hover) ? 1 : 0, GetAlpha());
    }
}

SMenuExSep2::SMenuExSep2(SMenuEx2* owner, const std::wstring& skin) : SMenuExItem2(owner, skin) {
  // Separators are disabled, so GetNextMenuItem steps over them, and they track no mouse events.
  EnableWindow(false, false);
  SWindow::SetAttribute(L"trackMouseEvent", L"0", true);
}

CSize SMenuExSep2::GetDesiredSize(int, int) {
  if (!IsVisible()) return {};
  int h = 0;
  // An explicit height wins. Otherwise the skin's height is used, at least 1, and the height is 0
  // when there is no skin.
  if (GetLayoutParam().height.fSize >= 0) {
    h = ToPixels(GetLayoutParam().height);
  } else if (SMenuExRoot2* root = Root()) {
    if (ISkinObj* skin = root->Skin(bgSkin_)) h = std::max(1, static_cast<int>(skin->GetSkinSize().cy));
  }
  return CSize(10000, h + FrameOf(*this).cy);  // never widens the menu
}

void SMenuExSep2::OnPaint(IRenderTarget* rt) {
  SMenuExRoot2* root = Root();
  // Always drawn in state 0 across the whole client rectangle.
  if (ISkinObj* skin = root ? root->Skin(bgSkin_) : nullptr) skin->DrawByState(rt, GetClientRect(), 0, GetAlpha());
}

// ---------------------------------------------------------------- menu

SMenuEx2::SMenuEx2() : SMenuEx2(nullptr) {}

SMenuEx2::SMenuEx2(SMenuExItem2* parentItem) : parentItem_(parentItem) {
  // A placeholder layout; CreateMenuWindow replaces it before the window is made.
  SetLayoutXml(L"<SOUI translucent=\"1\"><root/></SOUI>");
}

SMenuEx2::~SMenuEx2() {
  // The menu is removed from the run data first, so the loop cannot find it afterwards.
  if (g_run) g_run->Forget(this);
  if (m_hWnd && platform::IsWindow(m_hWnd)) DestroyWindow();
}

SMenuExRunData* SMenuEx2::RunData() { return g_run; }

bool SMenuEx2::LoadMenu(const std::wstring& resId, HWND parent) {
  pugi::xml_document doc;
  if (!LoadMenuResource(resId, L"SMenuEx2", L"SMenuEx2", doc)) return false;
  return LoadMenu(doc.document_element(), parent);
}

bool SMenuEx2::LoadMenu(pugi::xml_node node, HWND parent) {
  if (!IniMenu(node, parent)) {
    LOG_WARN(L"SMenuEx2::LoadMenu,menu not made,{}", Utf8ToWide(node.name()));
    return false;
  }
  return true;
}

bool SMenuEx2::CreateMenuWindow(HWND parent, const std::wstring& trCtx) {
  std::wstring xml = L"<SOUI translucent=\"1\" sendWheel2Hover=\"1\"";
  // The context is escaped because it is spliced into an XML attribute.
  if (!trCtx.empty()) xml += L" trCtx=\"" + XmlEscape(trCtx) + L"\"";
  xml += L"><root/></SOUI>";
  SetLayoutXml(xml);
  parentHwnd_ = parent;
  // Created at 1x1 and without activation; ShowMenu later sizes it and places it above the other
  // windows.
  return Create(parent, WS_POPUP, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, 0, 1, 1) != nullptr;
}

bool SMenuEx2::IniMenu(pugi::xml_node node, HWND parent) {
  // Refuses a second init of the same window and any tag other than the two menu tags.
  if (m_hWnd) return false;
  std::string name = node.name();
  if (name != "menuRoot2" && name != "menuItem2") return false;
  // Only top-level menus read trCtx; sub-menus pass an empty one.
  std::wstring trCtx = parentItem_ ? L"" : Utf8ToWide(node.attribute("trCtx").value());
  if (!CreateMenuWindow(parent, trCtx)) return false;
  menuRoot_ = new SMenuExRoot2(this);
  GetRoot()->InsertChild(menuRoot_);
  menuRoot_->InitFromXml(node);
  // Set after the XML is read, so the root always fills the host and any pos in the XML is
  // replaced.
  menuRoot_->SetAttribute(L"pos", L"0,0,-0,-0", true);
  return true;
}

bool SMenuEx2::IniEmptyMenu(const SMenuExRoot2& settings) {
  // Empty sub-menus are made with no parent window.
  if (m_hWnd || !CreateMenuWindow(nullptr, L"")) return false;
  menuRoot_ = new SMenuExRoot2(this);
  GetRoot()->InsertChild(menuRoot_);
  menuRoot_->CopySettings(settings);
  menuRoot_->SetAttribute(L"pos", L"0,0,-0,-0", true);
  return true;
}

void SMenuEx2::EndMenu(int id) {
  if (!g_run) return;
  g_run->End(id);
  // WM_NULL wakes a loop that is waiting for messages. It goes to the owner if there is one, else
  // to the front menu, and nothing is posted when neither exists.
  HWND wake = g_run->GetOwner() ? g_run->GetOwner() : g_run->FrontMenuWindow();
  if (wake) platform::PostMessageW(wake, WM_NULL, 0, 0);
}

void SMenuEx2::NotifyPopup(int index) {
  if (popupNotified_ || !g_run) return;
  HWND owner = g_run->GetOwner();
  if (!owner || !platform::IsWindow(owner)) return;
  // The flag is never cleared here, so the owner receives WM_INITMENUPOPUP at most once per menu
  // object; wParam carries this menu and lParam the index.
  popupNotified_ = 1;
  platform::SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(this), index);
}

int SMenuEx2::TrackPopupMenu(UINT flags, int x, int y, HWND owner, int scale) {
  if (!m_hWnd || !menuRoot_) return -1;
  // Only the outermost call creates the run data; nested calls reuse it, and their owner and scale
  // are then not used.
  if (!g_run) g_run = new SMenuExRunData(owner, scale);
  g_run->AddRef();
  // The owner is used when it is a live, enabled window, otherwise the active window. Its
  // top-level ancestor is brought to the foreground, since losing the foreground ends the loop.
  HWND active = owner && platform::IsWindow(owner) && platform::IsWindowEnabled(owner) ? owner : platform::GetActiveWindow();
  HWND top = active;
  while (top && platform::GetParent(top)) top = platform::GetParent(top);
  if (top) platform::SetForegroundWindow(top);
  ShowMenu(flags, x, y);
  // Sets the cursor over the new menu at once, without waiting for mouse input.
  platform::SendMessageW(m_hWnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(m_hWnd), MAKELPARAM(kHitClient, WM_MOUSEMOVE));
  RunPopupMenuLoop(top, *g_run);
  // Hiding also closes every open sub-menu beneath this level.
  HideMenu(false);
  if (active && platform::IsWindow(active)) {
    POINT pt{};
    platform::GetCursorPos(&pt);
    platform::ScreenToClient(active, &pt);
    // A synthetic mouse move at the current cursor lets the previously active window refresh its
    // hover state.
    platform::PostMessageW(active, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
  }
  // The id is read before Release, which may delete the run data.
  int id = g_run->GetCmdID();
  if (!g_run->Release()) {
    delete g_run;
    g_run = nullptr;
  }
  if (!(flags & TPM_RETURNCMD)) {
    // WM_COMMAND carries the low 16 bits of the id, so an id of -1 arrives as 0xFFFF.
    if (owner && platform::IsWindow(owner)) platform::SendMessageW(owner, WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF), 0);
    return 1;
  }
  return id;
}

void SMenuEx2::ShowMenu(UINT flags, int x, int y) {
  NotifyPopup(0);
  // The run data's scale is used when a menu runs, else 100.
  int scale = g_run ? g_run->GetScale() : 100;
  if (GetScale() != scale) SetScale(scale);
  menuRoot_->SetScale(scale);
  CSize size = menuRoot_->GetDesiredSize(10000, 10000);
  menuRoot_->Move(CRect(0, 0, size.cx, size.cy));
  // Example: TPM_RIGHTALIGN at x 500 with width 140 gives x 360.
  if (flags & TPM_CENTERALIGN) x -= size.cx / 2;
  else if (flags & TPM_RIGHTALIGN) x -= size.cx;
  if (flags & TPM_VCENTERALIGN) y -= size.cy / 2;
  else if (flags & TPM_BOTTOMALIGN) y -= size.cy;
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  // The monitor is taken from the window's current position, before it is moved.
  platform::GetMonitorInfoW(platform::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  CRect mon(mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom);
  CPoint off = parentItem_ ? menuRoot_->SubMenuOffset() : CPoint();
  CRect rc(x, y, x + size.cx, y + size.cy);
  bool inside = rc.left >= mon.left && rc.top >= mon.top && rc.right <= mon.right && rc.bottom <= mon.bottom;
  // When the menu fits, only the sub-menu offset is added; top-level menus use (0,0).
  if (inside) {
    rc.MoveToXY(x + off.x, y + off.y);
  } else if (!parentItem_) {
    // A top-level menu that overflows to the right is placed to the left of x. For example, x
    // 1900, width 140 and monitor right 1920 give left 1760.
    int left = rc.right > mon.right ? x - size.cx - off.x : x + off.x;
    int top = rc.top;
    if (rc.top < mon.top) top = y + size.cy;
    if (rc.bottom > mon.bottom) top = y - size.cy;
    rc.MoveToXY(left, top);
  } else {
    int parentWidth = 0;
    if (SMenuEx2* parent = parentItem_->GetOwnerMenu()) parentWidth = parent->GetWindowRect().Width();
    // A sub-menu that overflows flips to the left of its parent menu. Example: parent 1700..1840,
    // x 1840, width 140, offset -8 and monitor right 1920 give left 1840 - 140 - 140 + 8 = 1568.
    int left = rc.right > mon.right ? x - size.cx - parentWidth - off.x : x + off.x;
    rc.MoveToXY(left, rc.top);
    // The sub-menu is then shifted back fully inside the monitor on each axis.
    if (rc.left < mon.left) rc.OffsetRect(mon.left - rc.left, 0);
    else if (rc.right > mon.right) rc.OffsetRect(mon.right - rc.right, 0);
    if (rc.top < mon.top) rc.OffsetRect(0, mon.top - rc.top);
    else if (rc.bottom > mon.bottom) rc.OffsetRect(0, mon.bottom - rc.bottom);
  }
  platform::SetWindowPos(m_hWnd, HWND_TOPMOST, rc.left, rc.top, size.cx, size.cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  UpdateWindow();
  // Pushed after showing, so the newest level becomes the front menu.
  if (g_run) g_run->PushMenu(this);
}

void SMenuEx2::HideMenu(bool keepParentSelection) {
  // A no-op for a menu that is not visible.
  if (!m_hWnd || !platform::IsWindowVisible(m_hWnd)) return;
  HideSubMenu();
  KillTimer(kMenuHoverTimer);
  hoverTimerItem_ = nullptr;
  platform::ShowWindow(m_hWnd, SW_HIDE);
  Select(nullptr);
  if (g_run) g_run->Forget(this);
  // Escape and Left pass true, so the parent item stays highlighted when a sub-menu is closed by
  // key.
  if (parentItem_ && !keepParentSelection)
    if (SMenuEx2* parent = parentItem_->GetOwnerMenu()) parent->Select(nullptr);
}

void SMenuEx2::HideSubMenu() {
  if (selectedItem_ && selectedItem_->GetSubMenu()) selectedItem_->GetSubMenu()->HideMenu(false);
}

void SMenuEx2::Select(SMenuExItem2* item) {
  // The previous item is unmarked only when it differs from the new one; null clears the
  // selection.
  if (selectedItem_ && selectedItem_ != item) selectedItem_->SetCheck(false);
  selectedItem_ = item;
  if (selectedItem_) {
    selectedItem_->SetCheck(true);
    selectedItem_->Invalidate();
  }
}

int SMenuEx2::PositionOf(SWindow* entry) const {
  // The entry's index among its siblings, or -1.
  SWindow* parent = entry ? entry->GetParent() : nullptr;
  if (!parent) return -1;
  const auto& kids = parent->GetChildren();
  auto it = std::find(kids.begin(), kids.end(), entry);
  return it == kids.end() ? -1 : static_cast<int>(it - kids.begin());
}

void SMenuEx2::ShowSubMenu(SMenuExItem2* item, bool selectFirst) {
  // The pending hover timer is cancelled whether or not a sub-menu opens.
  KillTimer(kMenuHoverTimer);
  hoverTimerItem_ = nullptr;
  SMenuEx2* sub = item ? item->GetSubMenu() : nullptr;
  if (!sub || !sub->m_hWnd) return;
  sub->NotifyPopup(PositionOf(item));
  // A sub-menu opened from another item is closed before this one is shown.
  if (selectedItem_ != item) HideSubMenu();
  Select(item);
  if (!platform::IsWindowVisible(sub->m_hWnd)) {
    // The anchor: the item's row across the whole menu, in screen coordinates.
    CRect host = GetWindowRect();
    CRect row = item->GetWindowRect();
    // The sub-menu is anchored at the host's right edge on the item's row; since it is shown only
    // when not already visible, repeated hovers don't move it.
    sub->ShowMenu(0, host.right, host.top + row.top);
  }
  if (selectFirst) sub->Select(sub->FirstEnabled());
}

// The search starts after (or before) `from`, wraps at the ends, and skips non-items, disabled
// entries and hidden ones. `tries` caps it at one pass, after which it returns null. Example: [A,
// sep, B] from A forward gives B.
SMenuExItem2* SMenuEx2::GetNextMenuItem(SWindow* from, bool forward, int tries) const {
  if (!menuRoot_) return nullptr;
  const auto& kids = menuRoot_->GetChildren();
  int n = static_cast<int>(kids.size());
  if (tries >= n) return nullptr;
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (kids[i] == from) at = i;
  // A null or unknown `from` starts at the first child (forward) or the last.
  int next = at < 0 ? -1 : at + (forward ? 1 : -1);
  if (next < 0 || next >= n) next = forward ? 0 : n - 1;
  auto* candidate = sobj_cast<SMenuExItem2>(kids[next]);
  // Disabled entries (and windows that are not entries) are stepped over.
  if (!candidate || candidate->IsDisabled(true) || !candidate->IsVisible())
    return GetNextMenuItem(kids[next], forward, tries + 1);
  return candidate;
}

SMenuExItem2* SMenuEx2::FirstEnabled() const { return GetNextMenuItem(nullptr, true, 0); }

SWindow* SMenuEx2::FindMenuItem(UINT position, UINT flags) const {
  if (!menuRoot_) return nullptr;
  // A position counts every child of the root, separators included; otherwise `position` is an id
  // looked up among the root's descendants.
  if (flags & MF_BYPOSITION) {
    int pos = static_cast<int>(position);
    const auto& kids = menuRoot_->GetChildren();
    if (pos < 0 || pos >= static_cast<int>(kids.size())) return nullptr;
    return kids[pos];
  }
  return menuRoot_->FindChildByID(static_cast<int>(position), -1);
}

SMenuExItem2* SMenuEx2::GetMenuItem(int id) const {
  return menuRoot_ ? sobj_cast<SMenuExItem2>(menuRoot_->FindChildByID(id, -1)) : nullptr;
}

SMenuEx2* SMenuEx2::GetSubMenu(int id) const {
  SMenuExItem2* item = GetMenuItem(id);
  return item ? item->GetSubMenu() : nullptr;
}

void SMenuEx2::SetContextHelpId(int id) {
  if (menuRoot_) menuRoot_->SetContextHelpId(id);
}

int SMenuEx2::GetContextHelpId() const { return menuRoot_ ? menuRoot_->GetContextHelpId() : 0; }

BOOL SMenuEx2::InsertMenu(UINT position, UINT flags, int newId, const std::wstring& text, int icon) {
  if (!menuRoot_) return FALSE;
  SWindow* target = FindMenuItem(position, flags);
  // Inserts into the target's root; when the target's parent is not a root, it appends to this
  // menu instead.
  SMenuExRoot2* root = target ? sobj_cast<SMenuExRoot2>(target->GetParent()) : menuRoot_;
  if (!root) root = menuRoot_, target = nullptr;
  SWindow* entry = root->CreateMenuItem((flags & MF_SEPARATOR) ? L"sep2" : L"menuItem2");
  if (target) {
    const auto& kids = root->GetChildren();
    auto it = std::find(kids.begin(), kids.end(), target);
    // The new entry is placed after the target's previous sibling, or first when the target is
    // first, so it lands just before the target.
    root->InsertChild(entry, it == kids.begin() ? nullptr : *(it - 1));
  } else {
    root->InsertChild(entry);
  }
  entry->SetScale(root->GetScale());
  root->RequestRelayout();
  root->Invalidate();
  if (flags & MF_SEPARATOR) return TRUE;
  // CreateMenuItem with "menuItem2" builds an SMenuExItem2.
  auto* item = static_cast<SMenuExItem2*>(entry);
  item->SetWindowText(text);
  if (!root->ItemAlign().empty()) item->SetAttribute(L"align", root->ItemAlign(), true);
  item->SetAttribute(L"icon", std::to_wstring(icon), true);
  if (flags & MF_POPUP) item->CreateEmptySubMenu();
  item->SetAttribute(L"id", std::to_wstring(newId), true);
  if (flags & MF_CHECKED) item->SetAttribute(L"check", L"1", true);
  return TRUE;
}

BOOL SMenuEx2::DeleteMenu(UINT position, UINT flags) {
  SWindow* target = FindMenuItem(position, flags);
  if (!target) return FALSE;
  SWindow* parent = target->GetParent();
  if (auto* item = sobj_cast<SMenuExItem2>(target)) {
    SMenuEx2* owner = item->GetOwnerMenu();
    // The owner's selection and hover-timer pointers to the item are cleared before it is
    // destroyed, so later keys and timers don't reach it.
    if (owner && owner->selectedItem_ == item) {
      owner->HideSubMenu();
      owner->selectedItem_ = nullptr;
    }
    if (owner && owner->hoverTimerItem_ == item) {
      owner->KillTimer(kMenuHoverTimer);
      owner->hoverTimerItem_ = nullptr;
    }
  }
  target->DestroyWindow();
  if (parent) {
    parent->RequestRelayout();
    parent->Invalidate();
  }
  return TRUE;
}

BOOL SMenuEx2::CheckMenuItem(UINT position, UINT flags) {
  // The check bit is cleared, so only MF_BYPOSITION decides the lookup.
  SWindow* target = FindMenuItem(position, flags & ~MF_CHECKED);
  if (!target) return FALSE;
  target->SetAttribute(L"check", (flags & MF_CHECKED) ? L"1" : L"0", false);
  return TRUE;
}

BOOL SMenuEx2::CheckMenuRadioItem(UINT first, UINT last, UINT chosen, UINT flags) {
  SWindow* a = FindMenuItem(first, flags);
  SWindow* b = FindMenuItem(last, flags);
  SWindow* c = FindMenuItem(chosen, flags);
  // All three entries must be direct children of this menu's root.
  if (!a || !b || !c || a->GetParent() != menuRoot_ || b->GetParent() != menuRoot_ || c->GetParent() != menuRoot_)
    return FALSE;
  int pa = PositionOf(a), pb = PositionOf(b), pc = PositionOf(c);
  // The range is normalised: first 2, last 0 and chosen 1 give 0..2 with 1 checked.
  if (pa > pb) std::swap(pa, pb);
  if (pc < pa || pc > pb) return FALSE;
  const auto kids = menuRoot_->GetChildren();
  for (int i = pa; i <= pb; ++i) {
    // Every entry in the range, separators included, becomes a radio, and only the chosen one is
    // checked.
    kids[i]->SetAttribute(L"radio", L"1", false);
    kids[i]->SetAttribute(L"check", i == pc ? L"1" : L"0", false);
  }
  return TRUE;
}

// Returning true consumes the key. Callers check menuRoot_ before calling, since the hot-key scan
// uses it.
bool SMenuEx2::OnMenuKey(UINT vk) {
  switch (static_cast<int>(vk)) {
    case VK_RETURN:
      if (selectedItem_) selectedItem_->FireCommand();
      return true;
    case VK_ESCAPE:
    case VK_LEFT:
      // In a sub-menu, Escape or Left closes only that level and keeps the parent item
      // highlighted; in the top menu it ends the loop with id 0.
      if (parentItem_) HideMenu(true);
      else EndMenu(0);
      return true;
    case VK_UP:
    case VK_DOWN: {
      // The old item is unmarked by hand and the field cleared, so Select marks `next` even when
      // it is the same item.
      if (selectedItem_) selectedItem_->SetCheck(false);
      SMenuExItem2* next = GetNextMenuItem(selectedItem_, vk == static_cast<UINT>(VK_DOWN), 0);
      selectedItem_ = nullptr;
      Select(next);
      return true;
    }
    case VK_RIGHT:
      if (selectedItem_ && selectedItem_->GetSubMenu()) ShowSubMenu(selectedItem_, true);
      return true;
    default: break;
  }
  bool printable = (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || vk == static_cast<UINT>(VK_SPACE);
  // Digits, letters and space are consumed even when no hot key matches; the first item whose hot
  // key matches case-insensitively is fired.
  if (!printable) return false;
  for (SWindow* c : menuRoot_->GetChildren()) {
    auto* item = sobj_cast<SMenuExItem2>(c);
    if (!item || !item->GetHotKey()) continue;
    if (std::towlower(item->GetHotKey()) != std::towlower(static_cast<wint_t>(vk))) continue;
    item->FireCommand();
    break;
  }
  return true;
}

BOOL SMenuEx2::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD msgMapId) {
  if (msg == WM_MOUSEACTIVATE) {
    result = kNoActivate;
    return TRUE;
  }
  if (msg == WM_TIMER && wParam == kMenuHoverTimer) {
    result = 0;
    // Opens the hover item's sub-menu, or stops a timer left with no item.
    if (hoverTimerItem_) ShowSubMenu(hoverTimerItem_, false);
    else KillTimer(kMenuHoverTimer);
    return TRUE;
  }
  if (msg == WM_KEYDOWN && menuRoot_) {
    result = 0;
    // Keys that OnMenuKey declines go on to the host window.
    if (OnMenuKey(static_cast<UINT>(wParam))) return TRUE;
  }
  return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}

BOOL SMenuEx2::_HandleEvent(EventArgs* evt) {
  SObject* sender = evt->Sender();
  auto* item = sobj_cast<SMenuExItem2>(sender);
  if (item) {
    // Items of another menu level are left to that level.
    if (item->GetOwnerMenu() != this) return FALSE;
    switch (evt->GetID()) {
      case EVT_MOUSE_HOVER:
        if (item->GetSubMenu()) {
          SetTimer(kMenuHoverTimer, kMenuHoverMs);
          hoverTimerItem_ = item;
        }
        // Hovering any item closes the sub-menu that is open now; a hovered item with its own
        // sub-menu reopens it when the timer fires.
        HideSubMenu();
        return TRUE;
      case EVT_MOUSE_LEAVE:
        if (item->GetSubMenu()) {
          KillTimer(kMenuHoverTimer);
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
  // Events of other windows inside the menu go to the owner.
  HWND owner = g_run ? g_run->GetOwner() : nullptr;
  if (!owner || !platform::IsWindow(owner)) return FALSE;
  // Sent synchronously, so the event pointer stays valid while the owner handles it; a non-zero
  // reply counts as handled.
  return platform::SendMessageW(owner, UM_MENUEVENT, 0, reinterpret_cast<LPARAM>(evt)) != 0;
}

}  // namespace SOUI
