/*
 * Implements the toolkit window: a node in a tree of windows that is registered under a unique
 * nonzero SWND in a process-wide, mutex-guarded table. The tree holds one reference on each child,
 * which DestroyWindow drops. XML loading applies class defaults, a style class, the element's
 * attributes and its text, and then builds the children recursively (following include elements).
 * SetAttribute parses each value and records the raw text; outside loading it asks for relayout
 * and redraw. Layout spreads dirty flags up to the root and tells the host, painting runs
 * RedrawRegion → PaintSelf (optionally through a cached surface), and focus, capture, timers and
 * bubbled events all go to the host found at the root.
 */
#include "toolkit/window/SWindow.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "Share/Log.h"
#include "platform/core/Errors.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/SControlAttr.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/res/SNamedValue.h"
#include "toolkit/window/SHostWnd.h"

namespace SOUI {

namespace {

// Guards both the table and g_nextSwnd. Ids start at 1 and only grow, so no window gets 0.
std::mutex g_swndLock;
std::map<SWND, SWindow*>& SwndTable() {
  // A function-local static, so the table exists before the first window registers.
  static std::map<SWND, SWindow*> table;
  return table;
}
SWND g_nextSwnd = 1;

// Reads the low and high 16 bits as signed shorts so that negative coordinates survive. For
// example, lp 0x0005FFFF gives (-1, 5).
CPoint ParamPoint(LPARAM lp) {
  return {static_cast<short>(lp & 0xFFFF), static_cast<short>((lp >> 16) & 0xFFFF)};
}

// A small surface for measuring text, made once per render factory.
IRenderTarget* MeasureTarget() {
  // Kept across calls. It is rebuilt only when the application's factory changes or none exists
  // yet. A 1x1 target is enough, because it is only used to measure. There is none without an
  // application or factory, and MeasureContent then skips text.
  static SAutoRefPtr<IRenderFactory> factory;
  static SAutoRefPtr<IRenderTarget> rt;
  SApplication* app = SApplication::getSingletonPtr();
  if (!app || !app->GetRenderFactory()) return nullptr;
  if (factory.get() != app->GetRenderFactory() || !rt) {
    factory = app->GetRenderFactory();
    rt = factory->CreateRenderTarget(1, 1);
  }
  return rt;
}

}  // namespace

// ---------------------------------------------------------------- life

SWindow::SWindow() : layout_(CreateLayout(L"soui")) {
  {
    std::lock_guard<std::mutex> g(g_swndLock);
    swnd_ = g_nextSwnd++;
    SwndTable()[swnd_] = this;
  }
  // The event kinds every plain window fires (commands, hover, leave, state changes and
  // left-button presses) are added to its event set up front.
  for (int id : {EVT_CMD, EVT_MOUSE_HOVER, EVT_MOUSE_LEAVE, EVT_STATECHANGED, EVT_LBUTTONDOWN, EVT_LBUTTONUP})
    events_.AddEvent(id);
}

SWindow::~SWindow() {
  // Once erased, GetWindowFromSwnd stops returning this window. That happens only here, so a
  // destroyed window that is still referenced can still be found.
  std::lock_guard<std::mutex> g(g_swndLock);
  SwndTable().erase(swnd_);
}

void SWindow::OnFinalRelease() {
  // The last reference of a window still in a tree cannot go (the tree holds one), so only
  // destroyed or never-inserted windows get here; their children go with them.
  if (!destroyed_) OnDestroy();
  delete this;
}

// Returns null for an id that was never issued or whose window has been deleted.
SWindow* SWindow::GetWindowFromSwnd(SWND swnd) {
  std::lock_guard<std::mutex> g(g_swndLock);
  auto it = SwndTable().find(swnd);
  return it == SwndTable().end() ? nullptr : it->second;
}

// Returns the previous value.
ULONG_PTR SWindow::SetUserData(ULONG_PTR data) { return std::exchange(userData_, data); }

// ---------------------------------------------------------------- tree

SWindow* SWindow::GetRoot() {
  SWindow* w = this;
  while (w->parent_) w = w->parent_;
  return w;
}

// Siblings are found by a linear search of the parent's list. The first child has no previous
// sibling, and the last has no next one.
SWindow* SWindow::GetWindow(int relation) const {
  switch (relation) {
    case GSW_FIRSTCHILD: return children_.empty() ? nullptr : children_.front();
    case GSW_LASTCHILD: return children_.empty() ? nullptr : children_.back();
    case GSW_PARENT: return parent_;
    case GSW_PREVSIBLING:
    case GSW_NEXTSIBLING: {
      if (!parent_) return nullptr;
      const auto& s = parent_->children_;
      auto it = std::find(s.begin(), s.end(), this);
      if (relation == GSW_PREVSIBLING) return it == s.begin() ? nullptr : *(it - 1);
      return (it + 1) == s.end() ? nullptr : *(it + 1);
    }
    default: return nullptr;
  }
}

void SWindow::InsertChild(SWindow* child, SWindow* after) {
  // Refuses null, the window itself, and a child that already has a parent; such a child must be
  // removed first.
  if (!child || child == this || child->parent_) return;
  auto pos = children_.end();
  // after == nullptr inserts at the front and kLast at the end. An after that is not one of the
  // children also falls back to the end.
  if (after == nullptr) {
    pos = children_.begin();
  } else if (after != kLast) {
    auto it = std::find(children_.begin(), children_.end(), after);
    if (it != children_.end()) pos = it + 1;
  }
  children_.insert(pos, child);
  child->parent_ = this;
  // A window that is inserted again is no longer marked destroyed.
  child->destroyed_ = false;
  // The child takes the parent's scale, together with its whole subtree.
  if (child->scale_ != scale_) child->ApplyScale(scale_);
  RequestRelayout();
}

bool SWindow::RemoveChild(SWindow* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return false;
  // Invalidates this window's area and tells the host while the child is still linked. Only then
  // does it unlink the child.
  Invalidate();
  if (SHostWnd* host = GetContainer()) host->OnSwndRemoved(child);
  children_.erase(it);
  child->parent_ = nullptr;
  RequestRelayout();
  return true;
}

bool SWindow::DestroyChild(SWindow* child) {
  // Only a direct child can be destroyed through its parent.
  if (!child || child->parent_ != this) return false;
  return child->DestroyWindow();
}

void SWindow::DestroyAllChildren() {
  // Works on a copy, because each DestroyWindow erases that child from children_.
  std::vector<SWindow*> kids = children_;
  for (SWindow* c : kids) c->DestroyWindow();
}

void SWindow::OnDestroy() {
  // Set first, so a re-entrant DestroyWindow from OnDestroying returns false.
  destroyed_ = true;
  OnDestroying();
  // Children go before the host hears of this window.
  DestroyAllChildren();
  if (SHostWnd* host = GetContainer()) host->OnSwndRemoved(this);
}

bool SWindow::DestroyWindow() {
  // A second call does nothing and returns false.
  if (destroyed_) return false;
  // Holds a reference so that dropping the tree's reference below cannot delete this window before
  // the method returns.
  SAutoRefPtr<SWindow> keep(this);
  if (parent_) {
    // Invalidates while the window is still in the tree, so the host repaints the area it covered.
    Invalidate();
    OnDestroy();
    SWindow* p = parent_;
    auto& s = p->children_;
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
    parent_ = nullptr;
    p->RequestRelayout();
    Release();  // the tree's reference
  } else {
    // A root holds no tree reference, so there is none to drop.
    OnDestroy();
  }
  return true;
}

void SWindow::BringWindowToTop() {
  if (!parent_) return;
  auto& s = parent_->children_;
  // Moves the window to the end of its parent's list. Children are painted in list order and
  // hit-tested from the back, so the last one is on top.
  s.erase(std::remove(s.begin(), s.end(), this), s.end());
  s.push_back(this);
  Invalidate();
}

SWindow* SWindow::FindChildByName(const std::wstring& name, int depth) const {
  // depth 0 finds nothing, 1 searches the direct children only, and a negative depth is unlimited.
  // All children at one level are checked before any is searched deeper, so a direct child wins
  // over a deeper window with the same name.
  if (depth == 0 || name.empty()) return nullptr;
  for (SWindow* c : children_)
    if (c->name_ == name) return c;
  if (depth == 1) return nullptr;
  for (SWindow* c : children_)
    if (SWindow* f = c->FindChildByName(name, depth < 0 ? -1 : depth - 1)) return f;
  return nullptr;
}

// Same depth rules as FindChildByName. An id of 0 matches any child whose id is unset.
SWindow* SWindow::FindChildByID(int id, int depth) const {
  if (depth == 0) return nullptr;
  for (SWindow* c : children_)
    if (c->id_ == id) return c;
  if (depth == 1) return nullptr;
  for (SWindow* c : children_)
    if (SWindow* f = c->FindChildByID(id, depth < 0 ? -1 : depth - 1)) return f;
  return nullptr;
}

bool SWindow::IsDescendantOf(const SWindow* ancestor) const {
  for (const SWindow* w = parent_; w; w = w->parent_)
    if (w == ancestor) return true;
  return false;
}

// The host belongs to the root only; a window whose root has no host gets null.
SHostWnd* SWindow::GetContainer() const {
  const SWindow* w = this;
  while (w->parent_) w = w->parent_;
  return w->host_;
}

HWND SWindow::GetHostHwnd() const {
  SHostWnd* host = GetContainer();
  return host ? host->m_hWnd : nullptr;
}

// ---------------------------------------------------------------- XML

bool SWindow::InitFromXml(pugi::xml_node node) {
  // A fresh set per top-level call records the chain of includes being expanded.
  std::set<std::wstring> includes;
  return InitImpl(node, includes);
}

bool SWindow::InitImpl(pugi::xml_node node, std::set<std::wstring>& includes) {
  if (!node) return false;
  std::wstring tag = Utf8ToWide(node.name());
  // loading_ is raised only while this window's own attributes are applied. Children are created
  // after it drops.
  ++loading_;
  // Order matters: class defaults, then the style class, then the element's own attributes, so
  // each later source overrides the earlier ones.
  ApplyDefaultAttributes();
  if (pugi::xml_attribute cls = node.attribute("class")) {
    if (SetAttribute(L"class", Utf8ToWide(cls.value()), true) == E_INVALIDARG)
      LOG_WARN(L"SWindow::InitFromXml,bad attribute value,{}.class=\"{}\"", tag, Utf8ToWide(cls.value()));
  }
  for (pugi::xml_attribute attr : node.attributes()) {
    std::wstring name = Utf8ToWide(attr.name());
    // Already applied above, before the other attributes.
    if (EqualsNoCase(name, L"class")) continue;
    std::wstring value = Utf8ToWide(attr.value());
    HRESULT hr = SetAttribute(name, value, true);
    if (hr == E_FAIL)
      LOG_DEBUG(L"SWindow::InitFromXml,unknown attribute,{}.{}", tag, name);
    else if (hr == E_INVALIDARG)
      LOG_WARN(L"SWindow::InitFromXml,bad attribute value,{}.{}=\"{}\"", tag, name, value);
  }
  // The element's own text is the window text when no "text" attribute gave one
  // (<text>name</text> as <text text="name"/>), trimmed of blanks.
  if (!node.attribute("text")) {
    const std::wstring inner = Trim(Utf8ToWide(node.text().get()));
    if (!inner.empty() && SetAttribute(L"text", inner, true) == E_INVALIDARG)
      LOG_WARN(L"SWindow::InitFromXml,bad element text,{}", tag);
  }
  --loading_;
  // Children are built after the window's own attributes, and OnInitFinished runs once they all
  // exist.
  CreateChildrenImpl(node, includes);
  OnInitFinished(node);
  return true;
}

bool SWindow::CreateChildren(pugi::xml_node parentNode) {
  std::set<std::wstring> includes;
  bool ok = CreateChildrenImpl(parentNode, includes);
  // Only this public path asks for relayout and redraw; InitImpl leaves that to whoever loads the
  // tree.
  RequestRelayout();
  Invalidate();
  return ok;
}

SWindow* SWindow::CreateChildrenFromXmlText(const std::wstring& xml) {
  pugi::xml_document doc;
  std::string utf8 = WideToUtf8(xml);
  if (!doc.load_buffer(utf8.data(), utf8.size())) {
    LOG_WARN(L"SWindow::CreateChildrenFromXmlText,not XML,{}", xml.substr(0, 80));
    return nullptr;
  }
  std::size_t before = children_.size();
  CreateChildren(doc.document_element());
  // Returns the first window created, or null when the XML parsed but yielded no windows. The
  // document element itself becomes nothing: for "<root><button/></root>" only the button is made.
  return children_.size() > before ? children_[before] : nullptr;
}

bool SWindow::CreateChildrenImpl(pugi::xml_node parentNode, std::set<std::wstring>& includes) {
  SApplication* app = SApplication::getSingletonPtr();
  for (pugi::xml_node node : parentNode.children()) {
    if (node.type() != pugi::node_element) continue;
    std::wstring tag = Utf8ToWide(node.name());
    if (EqualsNoCase(tag, L"include")) {
      std::wstring src = Utf8ToWide(node.attribute("src").value());
      std::wstring key = FoldName(src);
      // A source already on the current include chain is refused. The key is erased again after
      // the recursion, so the same file may be included twice side by side; only nesting it inside
      // itself is refused.
      if (includes.count(key)) {
        LOG_ERROR(L"SWindow::CreateChildren,include cycle refused,{}", src);
        continue;
      }
      pugi::xml_document doc;
      if (!app || !app->LoadXmlDocument(doc, src)) {
        LOG_WARN(L"SWindow::CreateChildren,include not loaded,{}", src);
        continue;
      }
      includes.insert(key);
      // The included elements become children of this window itself.
      CreateChildrenImpl(doc.document_element(), includes);
      includes.erase(key);
      continue;
    }
    // A subclass may consume an element; it then creates no window.
    if (OnChildNode(node)) continue;
    SWindow* child = nullptr;
    if (app) {
      SObject* obj = app->CreateObject(tag, Window);
      // Objects created under the Window type are taken to be SWindows.
      child = static_cast<SWindow*>(obj);
    }
    if (!child) {
      LOG_WARN(L"SWindow::CreateChildren,unknown window class,{},made a plain window", tag);
      // An unknown tag still loads as a plain window, together with its subtree.
      child = new SWindow();
    }
    // Inserted before its attributes are read, so the child already has the parent's scale when it
    // loads.
    InsertChild(child);
    child->InitImpl(node, includes);
  }
  return true;
}

void SWindow::ApplyDefaultAttributes() {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return;
  // The application's default attributes for this window class, applied as if they were
  // loading-time attributes.
  pugi::xml_node def = app->GetUiDef().GetUiDef()->GetObjDefAttr(GetObjectClass());
  for (pugi::xml_attribute attr : def.attributes())
    SetAttribute(Utf8ToWide(attr.name()), Utf8ToWide(attr.value()), true);
}

HRESULT SWindow::ApplyClass(const std::wstring& className) {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return E_INVALIDARG;
  pugi::xml_node style = app->GetStylePoolMgr().GetStyle(className);
  if (!style) return E_INVALIDARG;
  for (pugi::xml_attribute attr : style.attributes()) {
    std::wstring name = Utf8ToWide(attr.name());
    // A style's own name and a nested class are not applied to the window.
    if (EqualsNoCase(name, L"name") || EqualsNoCase(name, L"class")) continue;
    SetAttribute(name, Utf8ToWide(attr.value()), true);
  }
  return S_OK;
}

// ---------------------------------------------------------------- attributes

HRESULT SWindow::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  // Returns S_OK when the value was applied and may need relayout or redraw, S_FALSE when it was
  // stored without any visual effect, E_FAIL for an unknown name and E_INVALIDARG for a bad value.
  // Only S_OK and S_FALSE values are recorded for GetAttribute.
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  auto remember = [&] {
    for (auto& [k, v] : attrs_)
      if (EqualsNoCase(k, name)) {
        v = value;
        return;
      }
    attrs_.emplace_back(name, value);
  };
  auto parseBool = [&](bool& out) {
    out = ParseBool(value);
    return S_OK;
  };
  HRESULT hr = E_FAIL;
  bool relayout = false;  // the parent lays this window out again
  bool redraw = false;

  if (is(L"id")) {
    // Tries a number first, then the application's name table. A name that maps to 0 is refused.
    auto v = ParseInt(Trim(value));
    if (v) {
      id_ = static_cast<int>(*v);
    } else if (SApplication* app = SApplication::getSingletonPtr(); app && app->Name2ID(value)) {
      id_ = app->Name2ID(value);
    } else {
      return E_INVALIDARG;
    }
    ownId_ = true;
    hr = S_FALSE;
  } else if (is(L"name")) {
    name_ = value;
    // A name sets the id only when none is set yet. With "id" first, that id stays; with "name"
    // first, a later "id" replaces the one taken from the name.
    if (id_ == 0)
      if (SApplication* app = SApplication::getSingletonPtr()) id_ = app->Name2ID(value);
    hr = S_FALSE;
  } else if (is(L"class")) {
    hr = ApplyClass(value);
    if (hr == E_INVALIDARG) LOG_WARN(L"SWindow::SetAttribute,no style class,{}", value);
    relayout = redraw = true;
  } else if (is(L"skin") || is(L"ncskin")) {
    SAutoRefPtr<ISkinObj> skin;
    if (!value.empty()) {
      SApplication* app = SApplication::getSingletonPtr();
      // The skin is fetched at the current scale, and its name is kept so ApplyScale can fetch it
      // again. An empty value clears the skin.
      skin = app ? app->GetSkin(value, scale_) : nullptr;
      if (!skin) return E_INVALIDARG;
    }
    if (is(L"skin")) skinNameGiven_ = value, skin_ = skin;
    else ncSkinName_ = value, ncSkin_ = skin;
    hr = S_OK, redraw = relayout = true;
  } else if (is(L"colorBkgnd") || is(L"colorText")) {
    auto c = ResolveColorAttr(value);
    if (!c) return E_INVALIDARG;
    (is(L"colorBkgnd") ? colorBkgnd_ : colorText_) = *c;
    hr = S_OK, redraw = true;
  } else if (is(L"round")) {
    // The corner radii of the background colour: "x,y" (or one value for both).
    auto parts = Split(value, L',');
    // "4" gives (4,4), "4,6" gives (4,6) and "4,6,8" is refused. Negative radii become 0.
    auto x = parts.empty() ? std::nullopt : ParseInt(Trim(parts[0]));
    auto y = parts.size() > 1 ? ParseInt(Trim(parts[1])) : x;
    if (!x || !y || parts.size() > 2) return E_INVALIDARG;
    round_ = CPoint(static_cast<int>(std::max<long long>(0, *x)), static_cast<int>(std::max<long long>(0, *y)));
    hr = S_OK, redraw = true;
  } else if (is(L"font")) {
    fontDesc_ = value;
    hr = S_OK, redraw = relayout = true;
  } else if (is(L"align")) {
    UINT h;
    if (EqualsNoCase(value, L"left")) h = DT_LEFT;
    else if (EqualsNoCase(value, L"center")) h = DT_CENTER;
    else if (EqualsNoCase(value, L"right")) h = DT_RIGHT;
    else return E_INVALIDARG;
    // Keeps the vertical bits and replaces the horizontal ones. DT_LEFT is 0, so clearing center
    // and right leaves left.
    textAlign_ = (textAlign_ & ~(DT_CENTER | DT_RIGHT)) | h;
    hr = S_OK, redraw = true;
  } else if (is(L"valign")) {
    UINT v;
    if (EqualsNoCase(value, L"top")) v = DT_TOP;
    else if (EqualsNoCase(value, L"middle") || EqualsNoCase(value, L"center")) v = DT_VCENTER;
    else if (EqualsNoCase(value, L"bottom")) v = DT_BOTTOM;
    else return E_INVALIDARG;
    // Same for the vertical bits. DT_TOP is 0.
    textAlign_ = (textAlign_ & ~(DT_VCENTER | DT_BOTTOM)) | v;
    hr = S_OK, redraw = true;
  } else if (is(L"dotted")) {
    hr = parseBool(dotted_), redraw = true;
  } else if (is(L"multiLines")) {
    hr = parseBool(multiLines_), redraw = relayout = true;
  } else if (is(L"noPrefix")) {
    hr = parseBool(noPrefix_), redraw = relayout = true;
  } else if (is(L"text")) {
    text_ = value;
    hr = S_OK, redraw = relayout = true;
  } else if (is(L"tip")) {
    tip_ = value;
    hr = S_FALSE;
  } else if (is(L"cursor")) {
    cursor_ = value;
    hr = S_FALSE;
  } else if (is(L"alpha")) {
    auto v = ParseInt(Trim(value));
    if (!v || *v < 0 || *v > 255) return E_INVALIDARG;
    alpha_ = static_cast<BYTE>(*v);
    hr = S_OK, redraw = true;
  } else if (is(L"float")) {
    hr = parseBool(float_), relayout = true;
  } else if (is(L"cache")) {
    hr = parseBool(cache_), redraw = true;
    // Switching the cache either way forces a repaint of the cache, and turning it off drops the
    // surface.
    cacheDirty_ = true;
    if (!cache_) cacheRt_ = nullptr;
  } else if (is(L"visible") || is(L"show")) {
    bool v = ParseBool(value);
    // While loading, only the state bit changes, with no host notification. SetVisible would also
    // invalidate and relayout.
    if (loading) ModifyState(v ? 0 : WndState_Invisible, v ? WndState_Invisible : 0);
    else SetVisible(v, true);
    hr = S_OK, relayout = true;
  } else if (is(L"display")) {
    hr = parseBool(display_), relayout = true;
  } else if (is(L"enable")) {
    bool v = ParseBool(value);
    if (loading) ModifyState(v ? 0 : WndState_Disable, v ? WndState_Disable : 0);
    else EnableWindow(v, true);
    hr = S_OK;
  } else if (is(L"checked") || is(L"check")) {
    bool v = ParseBool(value);
    if (loading) ModifyState(v ? WndState_Check : 0, v ? 0 : WndState_Check);
    else SetCheck(v);
    hr = S_OK;
  } else if (is(L"margin") || is(L"padding") || is(L"inset")) {
    auto r = SLayoutRect::Parse(value);
    if (!r) return E_INVALIDARG;
    (is(L"padding") ? padding_ : margin_) = *r;
    hr = S_OK, relayout = redraw = true;
    if (!loading) MarkLayoutDirty();
  } else if (is(L"layout")) {
    ILayout* l = CreateLayout(value);
    // A name CreateLayout does not know leaves the old layout in place.
    if (!l) return E_INVALIDARG;
    layout_.reset(l);
    hr = S_OK;
    MarkLayoutDirty();
    redraw = true;
  } else if (is(L"msgTransparent")) {
    hr = parseBool(msgTransparent_);
  } else if (is(L"focusable")) {
    hr = parseBool(focusable_);
  } else if (is(L"trackMouseEvent")) {
    hr = parseBool(trackMouseEvent_);
  } else if (is(L"data")) {
    auto v = ParseInt(Trim(value));
    if (!v) return E_INVALIDARG;
    userData_ = static_cast<ULONG_PTR>(*v);
    hr = S_FALSE;
  } else {
    // Any other name is tried first as a placement of this window in its parent, then as a setting
    // of its own layout for its children. A name neither knows returns E_FAIL.
    hr = layoutParam_.SetAttribute(name, value);
    if (hr == S_FALSE) hr = S_OK;  // a pos read in part: logged, taken
    if (hr == S_OK) {
      relayout = true;
    } else if (hr == E_FAIL && layout_) {
      hr = layout_->SetAttribute(name, value);
      // Also marks the ancestors dirty while loading, unlike the relayout flag used by the other
      // branches.
      if (hr == S_OK) MarkLayoutDirty(), redraw = true;
    }
    if (hr == E_FAIL) return E_FAIL;
    if (hr == E_INVALIDARG) return E_INVALIDARG;
  }
  if (hr == E_INVALIDARG) return hr;
  remember();
  // While loading, relayout and redraw are left to whoever loads the tree.
  if (!loading && !IsLoading()) {
    if (relayout) RequestRelayout();
    if (redraw) Invalidate();
  }
  return hr;
}

std::wstring SWindow::GetAttribute(const std::wstring& name) const {
  for (auto& [k, v] : attrs_)
    if (EqualsNoCase(k, name)) return v;
  return {};
}

// ---------------------------------------------------------------- state

DWORD SWindow::ModifyState(DWORD add, DWORD remove, bool update) {
  DWORD old = state_;
  // remove wins over add for the same bit. For example, state 0x3 with add 0x4 and remove 0x1
  // gives 0x6.
  state_ = (state_ | add) & ~remove;
  if (old != state_) {
    // A state handler may drop the last outside reference; this one keeps the window alive through
    // the call.
    SAutoRefPtr<SWindow> keep(this);
    OnStateChanged(old, state_);
    if (update) Invalidate();
  }
  return old;
}

void SWindow::OnStateChanged(DWORD oldState, DWORD newState) {
  // No state events are fired while attributes are loading.
  if (IsLoading()) return;
  EventSwndStateChanged evt(this);
  evt.oldState = oldState;
  evt.newState = newState;
  FireEvent(evt);
}

bool SWindow::IsVisible(bool checkParents) const {
  // With checkParents false, the loop stops after this window's own flag.
  for (const SWindow* w = this; w; w = checkParents ? w->parent_ : nullptr)
    if (w->state_ & WndState_Invisible) return false;
  return true;
}

void SWindow::SetVisible(bool visible, bool update) {
  if (visible == IsVisible()) return;
  // Invalidates before hiding, because InvalidateRect does nothing once the window is invisible.
  if (!visible) Invalidate();
  ModifyState(visible ? 0 : WndState_Invisible, visible ? WndState_Invisible : 0);
  if (!visible)
    if (SHostWnd* host = GetContainer()) host->OnSwndHidden(this);
  RequestRelayout();
  if (update && visible) Invalidate();
}

bool SWindow::IsDisabled(bool checkParents) const {
  for (const SWindow* w = this; w; w = checkParents ? w->parent_ : nullptr)
    if (w->state_ & WndState_Disable) return true;
  return false;
}

void SWindow::EnableWindow(bool enable, bool update) {
  // Disabling also clears hover and push-down, so a window that is enabled again does not show a
  // stale press. Enabling clears only the disable bit.
  ModifyState(enable ? 0 : WndState_Disable, enable ? WndState_Disable : WndState_Hover | WndState_PushDown, update);
}

void SWindow::SetCheck(bool check) { ModifyState(check ? WndState_Check : 0, check ? 0 : WndState_Check, true); }

// The skin index is 0 for normal, 1 for hover, 2 for pushed and 3 for disabled; checked adds 4
// when the skin has at least 8 states, and an index out of range falls back to 0. For example,
// checked and hover on an 8-state skin gives 5, on a 4-state skin gives 1, and pushed on a 2-state
// skin gives 0.
int SWindow::StateToSkinIndex(DWORD state, const ISkinObj* skin) const {
  int index = 0;
  if (state & WndState_Disable) index = 3;
  else if (state & WndState_PushDown) index = 2;
  else if (state & WndState_Hover) index = 1;
  if ((state & WndState_Check) && skin && skin->GetStates() >= 8) index += 4;
  if (skin && index >= skin->GetStates()) index = 0;
  return index;
}

// ---------------------------------------------------------------- geometry

CRect SWindow::GetClientRect() const {
  CRect rc = rcWindow_;
  CRect m = margin_.toPixelRect(scale_);
  rc.DeflateRect(m);
  // Never inverted: a 10x10 window with a margin of 8 on every side deflates to (8,8,2,2), which
  // is clamped to an empty rectangle at (8,8).
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

CRect SWindow::GetChildrenLayoutRect() const {
  CRect rc = GetClientRect();
  rc.DeflateRect(padding_.toPixelRect(scale_));
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

void SWindow::Move(const CRect& rcIn) {
  CRect rc = rcIn;
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  // Both the old and the new area are invalidated, so the area the window left is repainted too.
  bool changed = !(rc == rcWindow_);
  if (changed) {
    InvalidateRect(rcWindow_);
    bool resized = rc.Size() != rcWindow_.Size();
    rcWindow_ = rc;
    // Only a change of size invalidates the cache; a pure move reuses it.
    if (resized) cacheDirty_ = true;
    InvalidateRect(rcWindow_);
    OnSize(rc.Size());
  }
  // Children are laid out again when the rectangle changed or a layout is pending.
  if (changed || layoutDirty_) UpdateChildrenPosition();
}

void SWindow::Move(int x, int y, int cx, int cy) {
  // Clears pos and marks the window float. A negative cx or cy keeps the current width or height:
  // Move(5,5,-1,20) keeps the width.
  float_ = true;
  layoutParam_.pos.clear();
  if (cx < 0) cx = rcWindow_.Width();
  if (cy < 0) cy = rcWindow_.Height();
  Move(CRect(x, y, x + cx, y + cy));
}

CSize SWindow::MeasureContent(int widthLimit, int heightLimit) {
  CSize need;
  // The children's extent comes from the layout. The text's extent is measured below, and each
  // dimension takes the larger of the two.
  if (!children_.empty() && layout_) need = layout_->MeasureChildren(this, widthLimit, heightLimit);
  std::wstring text = GetWindowText();
  if (!text.empty()) {
    if (IRenderTarget* rt = MeasureTarget()) {
      SAutoRefPtr<IFont> old = rt->SelectFont(GetFont());
      // Without a width limit, 10000 acts as an unbounded width.
      CRect rc(0, 0, widthLimit > 0 ? widthLimit : 10000, 10000);
      // Alignment and ellipsis bits are dropped and DT_CALCRECT is added, so rc then holds the
      // text's extent.
      UINT fmt = (GetTextFormat() & ~(DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM | DT_END_ELLIPSIS)) | DT_CALCRECT;
      DrawText(rt, text, rc, fmt);  // a class that draws its text its own way measures it so
      rt->SelectFont(old);
      need.cx = std::max(need.cx, rc.Width());
      need.cy = std::max(need.cy, rc.Height());
    }
  }
  // The skin's size counts only for a window with no children and no text.
  if (children_.empty() && text.empty() && skin_) need = skin_->GetSkinSize();
  return need;
}

// A fixed size is used in pixels; wrap and match start at -1, and match takes the limit when it is
// not negative. Otherwise the content is measured inside the limit less margin and padding. For
// example, a wrapped width with limit 200, margins 4+4 and padding 2+2 gives an inner limit of
// 188; content 50 wide yields w = 62.
CSize SWindow::GetDesiredSize(int widthLimit, int heightLimit) {
  CRect m = margin_.toPixelRect(scale_), p = padding_.toPixelRect(scale_);
  int extraW = m.left + m.right + p.left + p.right, extraH = m.top + m.bottom + p.top + p.bottom;
  int w = layoutParam_.width.fSize == SLayoutSize::kWrapContent || layoutParam_.width.fSize == SLayoutSize::kMatchParent
              ? -1 : ToPixels(layoutParam_.width);
  int h = layoutParam_.height.fSize == SLayoutSize::kWrapContent || layoutParam_.height.fSize == SLayoutSize::kMatchParent
              ? -1 : ToPixels(layoutParam_.height);
  if (layoutParam_.IsMatch(true) && widthLimit >= 0) w = widthLimit;
  if (layoutParam_.IsMatch(false) && heightLimit >= 0) h = heightLimit;
  if (w < 0 || h < 0) {
    int innerW = (w >= 0 ? w : widthLimit) >= 0 ? std::max(0, (w >= 0 ? w : widthLimit) - extraW) : -1;
    int innerH = (h >= 0 ? h : heightLimit) >= 0 ? std::max(0, (h >= 0 ? h : heightLimit) - extraH) : -1;
    CSize content = MeasureContent(innerW, innerH);
    if (w < 0) w = content.cx + extraW;
    if (h < 0) h = content.cy + extraH;
  }
  return {w, h};
}

void SWindow::MarkLayoutDirty() {
  // Every ancestor is marked, so a layout pass that starts at the root finds its way down to this
  // window.
  for (SWindow* w = this; w; w = w->parent_) w->layoutDirty_ = true;
  if (SHostWnd* host = GetContainer()) host->OnLayoutRequested();
}

void SWindow::RequestRelayout() {
  if (IsLoading()) return;
  (parent_ ? parent_ : this)->MarkLayoutDirty();
}

void SWindow::UpdateLayout() {
  if (!layoutDirty_) return;
  UpdateChildrenPosition();
}

void SWindow::UpdateChildrenPosition() {
  layoutDirty_ = false;
  if (layout_) layout_->LayoutChildren(this);
  // Only children marked dirty are descended into.
  for (SWindow* c : children_)
    if (c->layoutDirty_) c->UpdateChildrenPosition();
}

void SWindow::ApplyScale(int scale) {
  const bool changed = scale_ != scale;
  scale_ = scale;
  // Skins are fetched again at the new scale even when it did not change, and the whole subtree is
  // flagged for cache and layout. OnScaleChanged runs only on a real change.
  if (!skinNameGiven_.empty())
    if (SApplication* app = SApplication::getSingletonPtr()) skin_ = app->GetSkin(skinNameGiven_, scale_);
  if (!ncSkinName_.empty())
    if (SApplication* app = SApplication::getSingletonPtr()) ncSkin_ = app->GetSkin(ncSkinName_, scale_);
  cacheDirty_ = true;
  layoutDirty_ = true;
  for (SWindow* c : children_) c->ApplyScale(scale);
  if (changed) OnScaleChanged(scale);
}

void SWindow::SetScale(int scale) {
  // Zero and negative scales are ignored.
  if (scale <= 0) return;
  ApplyScale(scale);
  MarkLayoutDirty();
  Invalidate();
}

// ---------------------------------------------------------------- painting

void SWindow::Invalidate() { InvalidateRect(rcWindow_); }

void SWindow::InvalidateRect(const CRect& rc) {
  if (rc.IsRectEmpty()) return;
  // Cached surfaces of this window and its ancestors are marked stale before the visibility check.
  // The host hears only about visible windows, and only the part inside this window.
  for (SWindow* w = this; w; w = w->parent_)
    if (w->cache_) w->cacheDirty_ = true;
  if (!IsVisible(true)) return;
  if (SHostWnd* host = GetContainer()) host->OnInvalidateRect(rc & rcWindow_);
}

IFont* SWindow::GetFont() {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return nullptr;
  // Uses the font of the nearest window up the chain that names one, or the default at this
  // window's scale.
  for (SWindow* w = this; w; w = w->parent_)
    if (!w->fontDesc_.empty()) return app->GetFont(w->fontDesc_, scale_);
  return app->GetFont(L"", scale_);
}

UINT SWindow::GetTextFormat() const {
  UINT fmt = textAlign_;
  // For example, dotted and centered without multiLines gives DT_CENTER | DT_END_ELLIPSIS |
  // DT_SINGLELINE.
  if (dotted_) fmt |= DT_END_ELLIPSIS;
  if (multiLines_) fmt |= DT_WORDBREAK;
  else fmt |= DT_SINGLELINE;
  if (noPrefix_) fmt |= DT_NOPREFIX;
  return fmt;
}

// Subclasses override this both to draw and to measure (MeasureContent calls it with DT_CALCRECT).
void SWindow::DrawText(IRenderTarget* rt, const std::wstring& text, CRect& rc, UINT format) {
  rt->DrawText(text, rc, format);
}

void SWindow::OnNcPaint(IRenderTarget* rt) {
  if (!ncSkin_) return;
  CRect client = GetClientRect();
  // With no margin there is no frame to draw.
  if (client == rcWindow_) return;
  // The frame only: the client area is clipped out by drawing the skin around it.
  CRect r = rcWindow_;
  // Top, bottom, left and right strips: the whole skin is drawn four times, each time clipped to
  // one strip.
  rt->PushClipRect(CRect(r.left, r.top, r.right, client.top));
  ncSkin_->DrawByState(rt, r, StateToSkinIndex(state_, ncSkin_), alpha_);
  rt->PopClip();
  rt->PushClipRect(CRect(r.left, client.bottom, r.right, r.bottom));
  ncSkin_->DrawByState(rt, r, StateToSkinIndex(state_, ncSkin_), alpha_);
  rt->PopClip();
  rt->PushClipRect(CRect(r.left, client.top, client.left, client.bottom));
  ncSkin_->DrawByState(rt, r, StateToSkinIndex(state_, ncSkin_), alpha_);
  rt->PopClip();
  rt->PushClipRect(CRect(client.right, client.top, r.right, client.bottom));
  ncSkin_->DrawByState(rt, r, StateToSkinIndex(state_, ncSkin_), alpha_);
  rt->PopClip();
}

void SWindow::OnPaint(IRenderTarget* rt) {
  CRect client = GetClientRect();
  if (colorBkgnd_ != CR_INVALID) {
    COLORREF c = colorBkgnd_;
    // Scales the colour's own alpha by alpha_. For example, 255 with alpha_ 128 gives 255*128/255
    // = 128.
    if (alpha_ != 255) c = (c & 0x00FFFFFFu) | (static_cast<COLORREF>(GetAValue(c) * alpha_ / 255) << 24);
    if (round_.x > 0 && round_.y > 0)
      rt->FillRoundRect(client, round_, c);
    else
      rt->FillSolidRect(client, c);
  }
  if (skin_) skin_->DrawByState(rt, client, StateToSkinIndex(state_, skin_), alpha_);
  std::wstring text = GetWindowText();
  if (!text.empty()) {
    COLORREF color = CR_INVALID;
    // Uses the text colour of the nearest window up the chain that sets one, black when none does,
    // and grey whenever the window or an ancestor is disabled.
    for (SWindow* w = this; w && color == CR_INVALID; w = w->parent_) color = w->colorText_;
    if (color == CR_INVALID) color = RGBA(0, 0, 0, 255);
    if (IsDisabled(true)) color = RGBA(0xA0, 0xA0, 0xA0, 255);
    COLORREF oldColor = rt->SetTextColor(color);
    SAutoRefPtr<IFont> oldFont = rt->SelectFont(GetFont());
    CRect rc = GetChildrenLayoutRect();
    DrawText(rt, text, rc, GetTextFormat());
    rt->SelectFont(oldFont);
    rt->SetTextColor(oldColor);
  }
}

void SWindow::PaintSelf(IRenderTarget* rt, const CRect& clip) {
  // Every PushClipRect here is matched by a PopClip, so the target's clip stack is left as it was
  // found.
  rt->PushClipRect(rcWindow_ & clip);
  ++paintCount_;
  OnNcPaint(rt);
  OnPaint(rt);
  CRect client = GetClientRect() & clip;
  if (!client.IsRectEmpty()) {
    rt->PushClipRect(client);
    // A copy is walked, in case painting changes the children. Later children paint over earlier
    // ones.
    for (SWindow* c : std::vector<SWindow*>(children_)) c->RedrawRegion(rt, client);
    rt->PopClip();
  }
  rt->PopClip();
}

void SWindow::RedrawRegion(IRenderTarget* rt, const CRect& clip) {
  if (!IsVisible()) return;
  CRect area = rcWindow_ & clip;
  if (area.IsRectEmpty()) return;
  if (!cache_) {
    PaintSelf(rt, clip);
    return;
  }
  SApplication* app = SApplication::getSingletonPtr();
  // The surface is made again when missing or resized, at least 1x1 in size.
  if (!cacheRt_ || cacheRt_->GetSize() != rcWindow_.Size()) {
    if (!app) return PaintSelf(rt, clip);
    cacheRt_ = app->GetRenderFactory()->CreateRenderTarget(std::max(1, rcWindow_.Width()), std::max(1, rcWindow_.Height()));
    cacheDirty_ = true;
  }
  if (cacheDirty_) {
    cacheRt_->ClearRect(CRect(0, 0, rcWindow_.Width(), rcWindow_.Height()), 0);
    // Shifts the viewport so window coordinates land at the surface origin, and paints the whole
    // window rectangle so the cache is complete whatever the current clip. The shift is undone
    // afterwards.
    cacheRt_->OffsetViewportOrg(-rcWindow_.left, -rcWindow_.top);
    PaintSelf(cacheRt_, rcWindow_);
    cacheRt_->OffsetViewportOrg(rcWindow_.left, rcWindow_.top);
    cacheDirty_ = false;
  }
  rt->PushClipRect(area);
  // The whole cached image is copied, and the clip limits it to the area being redrawn.
  rt->BitBlt(rcWindow_, cacheRt_, 0, 0, false);
  rt->PopClip();
}

// ---------------------------------------------------------------- text

std::wstring SWindow::GetWindowText(bool raw) const {
  if (raw) return text_;
  SApplication* app = SApplication::getSingletonPtr();
  if (!app || text_.empty()) return text_;
  // Text is resolved through the string table, then translated.
  std::wstring t = app->GetUiDef().Strings().Resolve(text_);
  return app->tr(t, L"");
}

void SWindow::SetWindowText(const std::wstring& text) {
  text_ = text;
  RequestRelayout();
  Invalidate();
}

// ---------------------------------------------------------------- focus, capture

void SWindow::SetFocus() {
  // The host tracks focus by id, not by pointer.
  if (SHostWnd* host = GetContainer()) host->SetFocusSwnd(swnd_);
}
void SWindow::KillFocus() {
  if (SHostWnd* host = GetContainer(); host && host->GetFocusSwnd() == swnd_) host->SetFocusSwnd(0);
}
bool SWindow::IsFocused() const {
  SHostWnd* host = GetContainer();
  return host && host->GetFocusSwnd() == swnd_;
}
SWND SWindow::SetCapture() {
  SHostWnd* host = GetContainer();
  return host ? host->SetCaptureSwnd(swnd_) : 0;
}
bool SWindow::ReleaseCapture() {
  SHostWnd* host = GetContainer();
  return host && host->ReleaseCaptureSwnd(swnd_);
}
bool SWindow::IsCapturing() const {
  SHostWnd* host = GetContainer();
  return host && host->GetCaptureSwnd() == swnd_;
}

// ---------------------------------------------------------------- messages

LRESULT SWindow::SSendMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL* handled) {
  // Saves and restores msgHandled_ so that a nested SSendMessage from inside a handler cannot
  // change the outer call's result. The reference keeps the window alive until the call ends.
  SAutoRefPtr<SWindow> keep(this);
  BOOL saved = msgHandled_;
  LRESULT result = 0;
  BOOL h = ProcessSwndMessage(msg, wParam, lParam, result);
  msgHandled_ = saved;
  if (handled) *handled = h;
  return result;
}

BOOL SWindow::ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // Starts TRUE; a handler may clear msgHandled_ to report the message as unhandled.
  msgHandled_ = TRUE;
  result = 0;
  switch (msg) {
    case WM_LBUTTONDOWN: OnLButtonDown(static_cast<UINT>(wParam), ParamPoint(lParam)); break;
    case WM_LBUTTONUP: OnLButtonUp(static_cast<UINT>(wParam), ParamPoint(lParam)); break;
    case WM_MOUSEMOVE: OnMouseMove(static_cast<UINT>(wParam), ParamPoint(lParam)); break;
    case WM_MOUSEHOVER: OnMouseHover(static_cast<UINT>(wParam), ParamPoint(lParam)); break;
    case WM_MOUSELEAVE: OnMouseLeave(); break;
    case WM_SETFOCUS: OnSetFocus(); break;
    case WM_KILLFOCUS: OnKillFocus(); break;
    // Per WM_KEYDOWN, the low word of lParam is the repeat count and the high word the flags.
    case WM_KEYDOWN: OnKeyDown(static_cast<UINT>(wParam), static_cast<UINT>(lParam & 0xFFFF), static_cast<UINT>(lParam >> 16)); break;
    case WM_TIMER: OnTimer(static_cast<int>(wParam)); break;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      // A wheel turn nobody below took goes up to the window that scrolls.
      if (!parent_) return FALSE;
      BOOL handled = FALSE;
      result = parent_->SSendMessage(msg, wParam, lParam, &handled);
      return handled;
    }
    default: return FALSE;
  }
  return msgHandled_;
}

void SWindow::OnLButtonDown(UINT, CPoint pt) {
  if (focusable_) SetFocus();
  SetCapture();
  ModifyState(WndState_PushDown, 0, true);
  EventLButtonDown evt(this);
  evt.pt = pt;
  FireEvent(evt);
}

void SWindow::OnLButtonUp(UINT, CPoint pt) {
  // Read before ReleaseCapture, whose handlers may change the state.
  bool wasPushed = (state_ & WndState_PushDown) != 0;
  ReleaseCapture();
  // Each step below may run handlers that destroy the window, so each is followed by a check.
  if (destroyed_) return;
  ModifyState(0, WndState_PushDown, true);
  if (destroyed_) return;
  EventLButtonUp up(this);
  up.pt = pt;
  FireEvent(up);
  // A command needs the press to have started here, the release to fall inside the window, and the
  // window and its ancestors to be enabled. The window also needs an id or a name.
  if (destroyed_ || !wasPushed || !rcWindow_.PtInRect(pt) || IsDisabled(true)) return;
  if (id_ != 0 || !name_.empty()) FireCommand();
}

void SWindow::OnMouseHover(UINT, CPoint) {
  ModifyState(WndState_Hover, 0, true);
  if (trackMouseEvent_ && !destroyed_) {
    EventSwndMouseHover evt(this);
    FireEvent(evt);
  }
}

void SWindow::OnMouseLeave() {
  ModifyState(0, WndState_Hover, true);
  if (trackMouseEvent_ && !destroyed_) {
    EventSwndMouseLeave evt(this);
    FireEvent(evt);
  }
}

// ---------------------------------------------------------------- events

bool SWindow::FireEvent(EventArgs& evt) {
  SAutoRefPtr<SWindow> keep(this);
  // The handle is taken before any handler runs.
  HWND hostWnd = GetHostHwnd();
  events_.FireEvent(evt);
  // An event goes to the host only if no handler here marked it handled, it bubbles, and this
  // window's events are not muted.
  if (evt.handled == 0 && evt.bubbleUp && !events_.IsMuted()) {
    // The host is found again by its handle: a handler may have destroyed it.
    if (SHostWnd* host = SHostWnd::FromHwnd(hostWnd)) host->OnFireEvent(evt);
  }
  return evt.handled > 0;
}

bool SWindow::FireCommand() {
  EventCmd evt(this);
  return FireEvent(evt);
}

// ---------------------------------------------------------------- timers

bool SWindow::SetTimer(int id, UINT elapseMs) {
  SHostWnd* host = GetContainer();
  // Timer ids are limited to 0..255. Without a host the call fails.
  if (!host || id < 0 || id > 255) return false;
  return host->SetSwndTimer(swnd_, id, elapseMs);
}

void SWindow::KillTimer(int id) {
  if (SHostWnd* host = GetContainer()) host->KillSwndTimer(swnd_, id);
}

bool SWindow::RegisterTimelineHandler(ITimelineHandler* handler) {
  SHostWnd* host = GetContainer();
  return host && host->RegisterTimelineHandler(handler);
}

bool SWindow::UnregisterTimelineHandler(ITimelineHandler* handler) {
  SHostWnd* host = GetContainer();
  return host && host->UnregisterTimelineHandler(handler);
}

// ---------------------------------------------------------------- hit testing

SWindow* SWindow::SwndFromPoint(CPoint pt, bool includeMsgTransparent) {
  // Returns null when the point is outside or the window is hidden. Children are searched only
  // inside the client area, last child first, so the margin area belongs to this window.
  if (!IsVisible() || !rcWindow_.PtInRect(pt)) return nullptr;
  if (GetClientRect().PtInRect(pt)) {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      SWindow* hit = (*it)->SwndFromPoint(pt, includeMsgTransparent);
      if (hit) return hit;
    }
  }
  // A transparent window answers null, so its parent goes on with the siblings below it and then
  // itself.
  if (msgTransparent_ && !includeMsgTransparent) return nullptr;
  return this;
}

bool SWindow::TakesClicks() const {
  // An id of its own ("id") makes a command source; the id every listed name gets from the name
  // table does not (the main window's title text is named, and still drags its caption).
  if ((ownId_ && id_ != 0) || focusable_) return true;
  // The plain classes "window", "text" and "img" take clicks only with an id of their own or
  // focus; any other class always does.
  const std::wstring_view cls = GetObjectClass();
  return cls != L"window" && cls != L"text" && cls != L"img";
}

}  // namespace SOUI
