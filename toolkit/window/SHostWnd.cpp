/*
 * Implements the host window: it registers one window class, binds each native window to its host
 * object, builds the toolkit tree from a layout, and turns native messages into painting, layout,
 * input, timer and tree work. A registry guarded by a mutex maps each live window handle to its
 * host. A thread-local pointer lets the window procedure bind the handle during CreateWindowExW,
 * before the handle is known. Painting collects invalid parts into one dirty rectangle, lays out,
 * draws into the off-screen surface and hands it to the presenter. Focus, capture and hover are
 * kept as SWND ids, so a destroyed toolkit window is found missing rather than used.
 */
#include "toolkit/window/SHostWnd.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "Share/Log.h"
#include "platform/core/Errors.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/window/SPresenter.h"

namespace SOUI {

namespace {

// Guards Hosts(), which FromHwnd, WndProc and the destructor may reach from different threads.
std::mutex g_hostLock;
std::map<HWND, SHostWnd*>& Hosts() {
  static std::map<HWND, SHostWnd*> hosts;
  return hosts;
}
// The host whose CreateWindowExW is running on this thread. Create saves the outer value and
// restores it, so nested creations each bind their own window.
thread_local SHostWnd* t_creating = nullptr;

std::mutex g_presenterLock;
std::shared_ptr<IHostPresenter>& PresenterSlot() {
  static std::shared_ptr<IHostPresenter> p;
  return p;
}

// The casts to short keep coordinates signed: a low word of 0xFFFF gives x = -1, as when a
// captured pointer is left of the window.
CPoint ParamPoint(LPARAM lp) { return {static_cast<short>(lp & 0xFFFF), static_cast<short>((lp >> 16) & 0xFFFF)}; }
// The inverse of ParamPoint: x = -1 packs to a low word of 0xFFFF.
LPARAM PointParam(CPoint pt) {
  return static_cast<LPARAM>((static_cast<DWORD>(pt.y & 0xFFFF) << 16) | static_cast<DWORD>(pt.x & 0xFFFF));
}

bool EnsureHostClass(const std::wstring& name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name.c_str();
  if (platform::RegisterClassExW(&wc)) return true;
  // Already registered (by an earlier host of this process) is fine.
  return platform::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Walks the whole subtree, so a removed or hidden parent also covers focus, hover, capture and
// timers held by any descendant.
void CollectSubtree(SWindow* w, std::set<SWND>& out) {
  out.insert(w->GetSwnd());
  for (SWindow* c : w->GetChildren()) CollectSubtree(c, out);
}

}  // namespace

// Returns the presenter it replaces, so the caller can restore it later.
std::shared_ptr<IHostPresenter> SetHostPresenter(std::shared_ptr<IHostPresenter> presenter) {
  std::lock_guard<std::mutex> g(g_presenterLock);
  return std::exchange(PresenterSlot(), std::move(presenter));
}

// Returns a copy of the shared pointer, so a presenter swapped out during PaintDirty stays alive
// until its Present call returns.
std::shared_ptr<IHostPresenter> GetHostPresenter() {
  std::lock_guard<std::mutex> g(g_presenterLock);
  return PresenterSlot();
}

// ---------------------------------------------------------------- life

SHostWnd::SHostWnd(const std::wstring& layoutResId) : layoutId_(layoutResId) {
  // Adopt takes over the reference of the new root, and SetContainer routes the tree's notices
  // (invalidate, layout, removal) to this host.
  root_ = SAutoRefPtr<SWindow>::Adopt(new SRootWindow());
  root_->SetContainer(this);
}

SHostWnd::~SHostWnd() {
  // Destroying the window first lets WM_NCDESTROY remove the registry entry and clear m_hWnd. The
  // sweep below then drops any entry still pointing at this object.
  if (m_hWnd && platform::IsWindow(m_hWnd)) platform::DestroyWindow(m_hWnd);
  {
    std::lock_guard<std::mutex> g(g_hostLock);
    for (auto it = Hosts().begin(); it != Hosts().end();) it = it->second == this ? Hosts().erase(it) : std::next(it);
  }
  // The tree is detached from this host before its children are destroyed.
  root_->SetContainer(nullptr);
  root_->DestroyAllChildren();
  root_ = nullptr;
}

SHostWnd* SHostWnd::FromHwnd(HWND hwnd) {
  if (!hwnd) return nullptr;
  std::lock_guard<std::mutex> g(g_hostLock);
  auto it = Hosts().find(hwnd);
  return it == Hosts().end() ? nullptr : it->second;
}

// XML text from SetLayoutXml takes precedence over the resource id. It is converted to UTF-8 for
// pugixml's load_buffer, and text that fails to parse fails Create.
bool SHostWnd::LoadLayout() {
  if (!layoutXml_.empty()) {
    std::string utf8 = WideToUtf8(layoutXml_);
    if (!layoutDoc_.load_buffer(utf8.data(), utf8.size())) {
      LOG_ERROR(L"SHostWnd::Create,layout text is not XML");
      return false;
    }
    return true;
  }
  SApplication* app = SApplication::getSingletonPtr();
  if (!app || !app->LoadXmlDocument(layoutDoc_, layoutId_)) {
    LOG_ERROR(L"SHostWnd::Create,layout not loaded,{}", layoutId_);
    return false;
  }
  return true;
}

HWND SHostWnd::Create(HWND owner, int x, int y, int cx, int cy) {
  return Create(owner, WS_POPUP, 0, x, y, cx, cy);
}

HWND SHostWnd::Create(HWND owner, DWORD style, DWORD exStyle, int x, int y, int cx, int cy) {
  // A host makes at most one window at a time; a second Create returns null while the first window
  // lives.
  if (m_hWnd) return nullptr;
  SApplication* app = SApplication::getSingletonPtr();
  if (!app || !LoadLayout()) return nullptr;
  pugi::xml_node soui = layoutDoc_.document_element();
  // The attributes are applied here, before the window exists, so translucency and the width and
  // height are known for CreateWindowExW. OnCreate applies them again through InitFromXml.
  for (pugi::xml_attribute a : soui.attributes()) {
    HRESULT hr = SetHostAttribute(Utf8ToWide(a.name()), Utf8ToWide(a.value()));
    if (hr == E_FAIL) LOG_DEBUG(L"SHostWnd::Create,unknown host attribute,{}", Utf8ToWide(a.name()));
    if (hr == E_INVALIDARG) LOG_WARN(L"SHostWnd::Create,bad host attribute,{}=\"{}\"", Utf8ToWide(a.name()), Utf8ToWide(a.value()));
  }
  if (translucent_) exStyle |= WS_EX_LAYERED;
  // When neither the caller nor the layout gives a size, the value stays 0. OnCreate then sizes
  // the window from the tree's desired size.
  if (cx <= 0) cx = std::max(0, width_.toPixelSize(scale_));
  if (cy <= 0) cy = std::max(0, height_.toPixelSize(scale_));
  if (!EnsureHostClass(app->GetHostClassName(), &SHostWnd::WndProc)) {
    LOG_ERROR(L"SHostWnd::Create,class not registered,{}", app->GetHostClassName());
    return nullptr;
  }
  SHostWnd* outer = std::exchange(t_creating, this);
  HWND hwnd = platform::CreateWindowExW(exStyle, app->GetHostClassName().c_str(), title_.c_str(), style, x, y, cx, cy,
                                        owner, nullptr, nullptr, this);
  t_creating = outer;
  if (!hwnd) {
    LOG_ERROR(L"SHostWnd::Create,window not made,{}", layoutId_);
    return nullptr;
  }
  // m_hWnd is returned rather than hwnd: if a WM_INITDIALOG handler destroyed the window, WndProc
  // has already cleared m_hWnd and the caller gets null.
  platform::SendMessageW(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(hwnd), 0);
  return m_hWnd;
}

LRESULT SHostWnd::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  SHostWnd* host = FromHwnd(hwnd);
  // The first messages (WM_NCCREATE and the like) arrive inside CreateWindowExW, before the handle
  // is registered. The host being created claims the handle on the first one, and the m_hWnd check
  // keeps it from claiming a second.
  if (!host && t_creating && !t_creating->m_hWnd) {
    host = t_creating;
    host->m_hWnd = hwnd;
    std::lock_guard<std::mutex> g(g_hostLock);
    Hosts()[hwnd] = host;
  }
  if (!host) return platform::DefWindowProcW(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  // Runs the host's message map; derived hosts override ProcessWindowMessage and call the base for
  // the rest.
  BOOL handled = host->ProcessWindowMessage(hwnd, msg, wParam, lParam, result, 0);
  // For WM_NCDESTROY the entry is removed and m_hWnd cleared before OnFinalMessage, because that
  // call may delete the host. The host is not touched afterwards, and DefWindowProcW is not
  // called.
  if (msg == WM_NCDESTROY) {
    {
      std::lock_guard<std::mutex> g(g_hostLock);
      Hosts().erase(hwnd);
    }
    host->m_hWnd = nullptr;
    host->OnFinalMessage(hwnd);  // may delete the host
    return 0;
  }
  if (!handled) result = platform::DefWindowProcW(hwnd, msg, wParam, lParam);
  return result;
}

// ---------------------------------------------------------------- attributes

HRESULT SHostWnd::SetHostAttribute(const std::wstring& name, const std::wstring& value) {
  // Returns S_OK when applied, S_FALSE for a known name that is accepted without further effect
  // here, E_INVALIDARG for a bad value, and E_FAIL for an unknown name.
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  SApplication* app = SApplication::getSingletonPtr();
  if (is(L"title")) {
    // A title may name an entry of the application's string table, and it is resolved through that
    // table. A live window gets the new text at once.
    title_ = app ? app->GetUiDef().Strings().Resolve(value) : value;
    if (m_hWnd) platform::SetWindowTextW(m_hWnd, title_.c_str());
    return S_OK;
  }
  if (is(L"name")) return name_ = value, S_FALSE;
  if (is(L"width") || is(L"height")) {
    auto s = SLayoutSize::Parse(value);
    // A negative or unparsable size is rejected, and the old value is kept.
    if (!s || s->fSize < 0) return E_INVALIDARG;
    (is(L"width") ? width_ : height_) = *s;
    return S_OK;
  }
  if (is(L"size") || is(L"minsize")) {
    auto parts = Split(value, L',');
    // Exactly two comma-separated parts are needed: "320,180" sets the width to 320 and the height
    // to 180, while "320" is rejected.
    if (parts.size() != 2) return E_INVALIDARG;
    auto w = SLayoutSize::Parse(parts[0]), h = SLayoutSize::Parse(parts[1]);
    if (!w || !h || w->fSize < 0 || h->fSize < 0) return E_INVALIDARG;
    if (is(L"size")) width_ = *w, height_ = *h;
    else minWidth_ = *w, minHeight_ = *h;
    return S_OK;
  }
  if (is(L"margin")) {
    auto r = SLayoutRect::Parse(value);
    if (!r) return E_INVALIDARG;
    margin_ = *r;
    return S_OK;
  }
  if (is(L"resizable")) return resizable_ = ParseBool(value), S_OK;
  if (is(L"translucent")) return translucent_ = ParseBool(value), S_OK;
  if (is(L"alpha")) {
    auto v = ParseInt(Trim(value));
    // Values outside 0..255 are rejected rather than clamped.
    if (!v || *v < 0 || *v > 255) return E_INVALIDARG;
    alpha_ = static_cast<BYTE>(*v);
    return S_OK;
  }
  if (is(L"scale")) {
    auto v = ParseInt(Trim(value));
    // The scale is a percentage limited to 50..500. For example, "150" is accepted and "600" is
    // rejected.
    if (!v || *v < 50 || *v > 500) return E_INVALIDARG;
    scale_ = static_cast<int>(*v);
    return S_OK;
  }
  // Accepted and kept by the window system or not needed here.
  for (const wchar_t* n : {L"bigIcon", L"smallIcon", L"appWnd", L"toolWindow", L"trCtx", L"sendWheel2Hover",
                           L"wndType", L"allowSpy", L"autoShape", L"hasMsgLoop"})
    if (is(n)) return S_FALSE;
  return E_FAIL;
}

BOOL SHostWnd::InitFromXml(pugi::xml_node xmlSoui) {
  if (!xmlSoui) return FALSE;
  for (pugi::xml_attribute a : xmlSoui.attributes()) SetHostAttribute(Utf8ToWide(a.name()), Utf8ToWide(a.value()));
  pugi::xml_node rootNode = xmlSoui.child("root");
  if (!rootNode) {
    LOG_WARN(L"SHostWnd::InitFromXml,layout has no root element,{}", layoutId_);
    return FALSE;
  }
  // The scale is set on the root before InitFromXml, so the tree is built and sized at the host's
  // scale.
  root_->SetScale(scale_);
  root_->InitFromXml(rootNode);
  return TRUE;
}

CSize SHostWnd::GetMinSize() const { return {minWidth_.toPixelSize(scale_), minHeight_.toPixelSize(scale_)}; }

// ---------------------------------------------------------------- window calls

BOOL SHostWnd::ShowWindow(int cmd) { return platform::ShowWindow(m_hWnd, cmd); }
BOOL SHostWnd::DestroyWindow() { return m_hWnd ? platform::DestroyWindow(m_hWnd) : FALSE; }
BOOL SHostWnd::MoveWindow(int x, int y, int cx, int cy) { return platform::MoveWindow(m_hWnd, x, y, cx, cy, TRUE); }
BOOL SHostWnd::SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) {
  return platform::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
}
CRect SHostWnd::GetWindowRect() const {
  RECT rc{};
  platform::GetWindowRect(m_hWnd, &rc);
  return rc;
}
CRect SHostWnd::GetClientRect() const {
  RECT rc{};
  platform::GetClientRect(m_hWnd, &rc);
  return rc;
}
BOOL SHostWnd::IsWindow() const { return m_hWnd && platform::IsWindow(m_hWnd); }
BOOL SHostWnd::IsWindowVisible() const { return m_hWnd && platform::IsWindowVisible(m_hWnd); }
LRESULT SHostWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) { return platform::SendMessageW(m_hWnd, msg, wParam, lParam); }
BOOL SHostWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) { return platform::PostMessageW(m_hWnd, msg, wParam, lParam); }
UINT_PTR SHostWnd::SetTimer(UINT_PTR id, UINT elapseMs) { return platform::SetTimer(m_hWnd, id, elapseMs, nullptr); }
BOOL SHostWnd::KillTimer(UINT_PTR id) { return platform::KillTimer(m_hWnd, id); }

void SHostWnd::CenterWindow(HWND over) {
  CRect area;
  RECT r{};
  // A window over which to centre wins only when its rectangle can be read; otherwise the
  // monitor's work area is used.
  const bool overWindow = over && platform::GetWindowRect(over, &r);
  if (overWindow) {
    area = r;
  } else {
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    platform::GetMonitorInfoW(platform::MonitorFromWindow(m_hWnd, 0), &mi);
    area = mi.rcWork;
  }
  CRect me = GetWindowRect();
  int x = area.left + (area.Width() - me.Width()) / 2, y = area.top + (area.Height() - me.Height()) / 2;
  // Only on the work area is the window kept on screen. For an area 1080 high and a window 1200
  // high, y = (1080-1200)/2 = -60, clamped to 0. For an area 1920 wide and a window 2000 wide, x
  // becomes 1920-2000 = -80, so its right edge stays at 1920.
  if (!overWindow) {
    if (me.Height() > area.Height()) y = area.top;
    if (me.Width() > area.Width()) x = area.right - me.Width();
  }
  SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

SMessageLoop* SHostWnd::GetMsgLoop() {
  SApplication* app = SApplication::getSingletonPtr();
  return app ? app->GetMsgLoop() : nullptr;
}

// ---------------------------------------------------------------- message map

BOOL SHostWnd::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
  // The flag is saved and restored because a handler may send another message to this window. The
  // inner message must not overwrite the outer one's answer.
  BOOL saved = msgHandled_;
  msgHandled_ = TRUE;
  result = 0;
  switch (msg) {
    case WM_CREATE: result = OnCreate(reinterpret_cast<const CREATESTRUCTW*>(lParam)); break;
    case WM_DESTROY: OnDestroy(); break;
    // The width and height are the low and high words of lParam, read unsigned.
    case WM_SIZE: OnSize(static_cast<UINT>(wParam), CSize(static_cast<int>(lParam & 0xFFFF), static_cast<int>((lParam >> 16) & 0xFFFF))); break;
    case WM_PAINT: OnPaintMessage(); break;
    case UM_RELAYOUT:
      // The flag is cleared before laying out, so a layout request made during UpdateLayout posts
      // a new UM_RELAYOUT rather than being dropped.
      layoutPending_ = false;
      root_->UpdateLayout();
      break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
    case WM_MOUSELEAVE: OnMouseEvent(msg, wParam, lParam); break;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_CHAR: OnKeyEvent(msg, wParam, lParam); break;
    case WM_TIMER: OnTimer(wParam); break;
    case WM_CLOSE: OnClose(); break;
    case WM_ACTIVATE:
      // The activated host takes the keyboard focus, so key messages reach OnKeyEvent.
      if ((wParam & 0xFFFF) != WA_INACTIVE) platform::SetFocus(m_hWnd);
      break;
    case WM_CAPTURECHANGED:
      // lParam is the window gaining the capture. When another window takes it, the toolkit window
      // holding the capture loses it and its pushed-down state.
      if (reinterpret_cast<HWND>(lParam) != m_hWnd && capture_) {
        SWND lost = std::exchange(capture_, 0);
        if (SWindow* w = SWindow::GetWindowFromSwnd(lost)) w->ModifyState(0, WndState_PushDown, true);
      }
      break;
    // Unknown messages report unhandled, and WndProc passes them to DefWindowProcW.
    default: msgHandled_ = FALSE; break;
  }
  BOOL handled = msgHandled_;
  msgHandled_ = saved;
  return handled;
}

int SHostWnd::OnCreate(const CREATESTRUCTW* cs) {
  SApplication* app = SApplication::getSingletonPtr();
  int cx = cs ? cs->cx : 0, cy = cs ? cs->cy : 0;
  InitFromXml(layoutDoc_.document_element());
  // For example, with no size given, a desired size of 300x200 and a minsize of 320,180, the
  // window becomes 320x200.
  if (cx <= 0 || cy <= 0) {
    CSize want = root_->GetDesiredSize(-1, -1);
    if (cx <= 0) cx = want.cx;
    if (cy <= 0) cy = want.cy;
    CSize min = GetMinSize();
    cx = std::max(cx, min.cx), cy = std::max(cy, min.cy);
    platform::SetWindowPos(m_hWnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ResizeSurface(CSize(cx, cy));
  root_->Move(CRect(0, 0, cx, cy));
  OnInvalidateRect(CRect(0, 0, cx, cy));
  if (IToolTipFactory* factory = app ? app->GetToolTipFactory() : nullptr) {
    tooltip_ = factory->CreateToolTip(m_hWnd);
    // The loop is remembered, so OnDestroy removes the filter from the same loop GetMsgLoop
    // returned here.
    if (tooltip_ && (tooltipLoop_ = GetMsgLoop())) tooltipLoop_->AddMessageFilter(tooltip_);
  }
  return 0;
}

void SHostWnd::OnDestroy() {
  // Timers are killed while the handle is still valid; the focus, capture and hover ids are
  // dropped without notices.
  for (auto& [tid, who] : swndTimers_) platform::KillTimer(m_hWnd, tid);
  swndTimers_.clear();
  if (timelineRunning_) platform::KillTimer(m_hWnd, kTimelineTimerId), timelineRunning_ = false;
  timeline_.clear();
  focus_ = capture_ = hover_ = 0;
  if (tooltip_) {
    if (tooltipLoop_) tooltipLoop_->RemoveMessageFilter(tooltip_);
    SApplication* app = SApplication::getSingletonPtr();
    if (IToolTipFactory* factory = app ? app->GetToolTipFactory() : nullptr) factory->DestroyToolTip(tooltip_);
    tooltip_ = nullptr;
    tooltipLoop_ = nullptr;
  }
}

// A plain host closes by destroying its window; SHostDialog overrides this.
void SHostWnd::OnClose() { DestroyWindow(); }

void SHostWnd::ResizeSurface(CSize size) {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return;
  // The surface is never smaller than 1x1, so a zero-sized window still has one. It is resized
  // only when its size differs.
  int w = std::max(1, size.cx), h = std::max(1, size.cy);
  if (!surface_) surface_ = app->GetRenderFactory()->CreateRenderTarget(w, h);
  else if (surface_->GetSize() != CSize(w, h)) surface_->Resize(CSize(w, h));
}

void SHostWnd::OnSize(UINT kind, CSize size) {
  // A minimized window reports a size of zero, and keeping the surface and layout at the last real
  // size avoids relaying out to nothing.
  if (kind == SIZE_MINIMIZED) return;
  CSize min = GetMinSize();
  // For example, with a minimum of 320x180 a WM_SIZE of 300x200 asks for 320x200 and returns; the
  // next WM_SIZE passes. A maximized window keeps whatever size the window system gives it.
  if ((size.cx < min.cx || size.cy < min.cy) && kind != SIZE_MAXIMIZED) {
    // Grows to the layout's minimum size; the resulting WM_SIZE lays the tree out.
    platform::SetWindowPos(m_hWnd, nullptr, 0, 0, std::max(size.cx, min.cx), std::max(size.cy, min.cy),
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  ResizeSurface(size);
  root_->Move(CRect(0, 0, size.cx, size.cy));
  OnInvalidateRect(CRect(0, 0, size.cx, size.cy));
}

// ---------------------------------------------------------------- painting

void SHostWnd::OnInvalidateRect(const CRect& rcIn) {
  if (!m_hWnd || !surface_) return;
  CSize sz = surface_->GetSize();
  // The rectangle is clipped to the surface, and an empty result is ignored.
  CRect rc = rcIn & CRect(0, 0, sz.cx, sz.cy);
  if (rc.IsRectEmpty()) return;
  dirty_ = dirty_ | rc;
  // While painting, the window is not invalidated; PaintDirty invalidates whatever dirty_ still
  // holds once it finishes.
  if (!painting_) platform::InvalidateRect(m_hWnd, &rc, FALSE);
}

void SHostWnd::OnLayoutRequested() {
  // Requests are merged: one UM_RELAYOUT is posted and the rest are ignored until it arrives.
  if (!m_hWnd || layoutPending_) return;
  layoutPending_ = true;
  platform::PostMessageW(m_hWnd, UM_RELAYOUT, 0, 0);
}

void SHostWnd::OnPaintMessage() { PaintDirty(); }

void SHostWnd::UpdateWindow() { PaintDirty(); }

void SHostWnd::PaintDirty() {
  // The painting_ flag stops a nested paint, for example one started through UpdateWindow from a
  // draw handler.
  if (!m_hWnd || !surface_ || painting_) return;
  // Layout runs first, since moving windows invalidates areas that must be drawn in this same
  // pass.
  root_->UpdateLayout();
  painting_ = true;
  CSize sz = surface_->GetSize();
  // What the window system was told is invalid too (an exposure on the screen, a caller's
  // InvalidateRect of the host window).
  RECT update{};
  if (platform::GetUpdateRect(m_hWnd, &update, FALSE)) dirty_ = dirty_ | CRect(update);
  CRect rc = dirty_ & CRect(0, 0, sz.cx, sz.cy);
  dirty_.SetRectEmpty();
  // The whole window is validated, so the window system does not send WM_PAINT again for what is
  // drawn here.
  platform::ValidateRect(m_hWnd, nullptr);
  if (!rc.IsRectEmpty()) {
    surface_->PushClipRect(rc, RGN_COPY);
    // A translucent host clears to transparent (0); any other host clears to opaque white.
    surface_->ClearRect(rc, translucent_ ? 0u : RGBA(255, 255, 255, 255));
    root_->RedrawRegion(surface_, rc);
    OnCommitSurface(surface_, rc);
    surface_->PopClip();
    ++frames_;
  }
  painting_ = false;
  // Areas invalidated while drawing were only added to dirty_, so the window is invalidated for
  // them now and a later WM_PAINT draws them.
  if (!dirty_.IsRectEmpty()) platform::InvalidateRect(m_hWnd, &dirty_, FALSE);
  // Presenting comes after painting_ is cleared, and only when something was drawn.
  if (!rc.IsRectEmpty())
    if (auto presenter = GetHostPresenter()) presenter->Present(m_hWnd, surface_, rc);
}

bool SHostWnd::SnapshotToPng(const std::string& path) {
  PaintDirty();
  // Fails when no surface exists yet, that is, before the window was created.
  return surface_ && surface_->SaveToPng(path);
}

// ---------------------------------------------------------------- input

void SHostWnd::SetHover(SWindow* wnd, CPoint pt) {
  SWND now = wnd ? wnd->GetSwnd() : 0;
  // Nothing happens when the hover window stays the same.
  if (now == hover_) return;
  SWND old = std::exchange(hover_, now);
  if (SWindow* o = SWindow::GetWindowFromSwnd(old)) o->SSendMessage(WM_MOUSELEAVE);
  // The leave handler may have destroyed the new window.
  wnd = SWindow::GetWindowFromSwnd(now);
  // The leave handler may also have changed hover_. In that case the new window gets no hover and
  // the tooltip is left as it is.
  if (wnd && hover_ == now) {
    if (!wnd->IsDisabled(true)) wnd->SSendMessage(WM_MOUSEHOVER, 0, PointParam(pt));
    UpdateTooltip(SWindow::GetWindowFromSwnd(now));
  } else if (!wnd) {
    UpdateTooltip(nullptr);
  }
}

void SHostWnd::UpdateTooltip(SWindow* wnd) {
  if (!tooltip_) return;
  // A window without tooltip text clears the tip, so the old one does not linger over it.
  if (wnd && !wnd->GetToolTipText().empty()) {
    tipId_ = {wnd->GetSwnd(), 0};
    tipText_ = wnd->GetToolTipText();
    tooltip_->UpdateTip(tipId_, wnd->GetWindowRect(), tipText_, scale_);
  } else {
    tipId_ = {};
    tipText_.clear();
    tooltip_->ClearTip();
  }
}

// A window whose tip follows the pointer inside it (a list's row) changed its text: the tooltip
// gets the new one.
void SHostWnd::RefreshTooltipText() {
  // Only the hover window's text is compared, and the tip is updated only when its text changed.
  if (!tooltip_ || !hover_) return;
  SWindow* wnd = SWindow::GetWindowFromSwnd(hover_);
  if (wnd && wnd->GetToolTipText() != tipText_) UpdateTooltip(wnd);
}

void SHostWnd::OnMouseEvent(UINT msg, WPARAM wParam, LPARAM lParam) {
  CPoint pt = ParamPoint(lParam);
  // Wheel messages carry screen coordinates, which are converted here to client coordinates like
  // the other mouse messages.
  if (msg == WM_MOUSEWHEEL || msg == WM_MOUSEHWHEEL) {
    POINT p{pt.x, pt.y};
    platform::ScreenToClient(m_hWnd, &p);
    pt = CPoint(p.x, p.y);
  }
  if (tooltip_) {
    MSG m{m_hWnd, msg, wParam, lParam, 0, {pt.x, pt.y}};
    tooltip_->RelayEvent(&m);
  }
  if (msg == WM_MOUSELEAVE) {
    // While a toolkit window holds the capture, the pointer leaving the host keeps the hover as it
    // is.
    if (!capture_) SetHover(nullptr, pt);
    return;
  }
  SWindow* target = nullptr;
  if (capture_) {
    target = SWindow::GetWindowFromSwnd(capture_);
    // A capture holder that has been destroyed is forgotten, and the message goes to the window
    // under the pointer.
    if (!target) capture_ = 0;
  }
  if (!capture_) {
    target = root_->SwndFromPoint(pt);
    // As a caption's hit test: a press on what takes no clicks inside a caption is the caption's.
    if (msg == WM_LBUTTONDOWN) {
      // The walk goes up from the hit window, and a window that takes clicks stops it. A press on
      // a label inside a caption goes to the caption, but a press on a button there stays with the
      // button.
      for (SWindow* w = target; w; w = w->GetParent()) {
        if (w->IsClass(L"caption")) {
          target = w;
          break;
        }
        if (w->TakesClicks()) break;
      }
    }
    if (msg == WM_MOUSEMOVE || msg == WM_LBUTTONDOWN) SetHover(target, pt);
    // The target is looked up again by its SWND, since the hover and leave handlers may have
    // destroyed it.
    target = SWindow::GetWindowFromSwnd(target ? target->GetSwnd() : 0);
  } else if (msg == WM_MOUSEMOVE) {
    // While captured, the target counts as hovered only while the pointer is inside its rectangle,
    // yet it keeps getting the moves.
    SetHover(target->GetWindowRect().PtInRect(pt) ? target : nullptr, pt);
    target = SWindow::GetWindowFromSwnd(capture_);
  }
  // Disabled windows, or those with a disabled parent, get no mouse messages.
  if (!target || target->IsDisabled(true)) return;
  target->SSendMessage(msg, wParam, PointParam(pt));
  if ((msg == WM_MOUSEWHEEL || msg == WM_MOUSEHWHEEL) && !capture_ && m_hWnd) {
    // The wheel moved what lies under the pointer: the window there now hears where the pointer
    // is, as after a move (a list's row under it becomes its hot row and its tip).
    SWindow* under = root_->SwndFromPoint(pt);
    SetHover(under, pt);
    under = SWindow::GetWindowFromSwnd(under ? under->GetSwnd() : 0);
    // LOWORD(wParam) passes the wheel message's key-state flags as the move's wParam.
    if (under && !under->IsDisabled(true)) under->SSendMessage(WM_MOUSEMOVE, LOWORD(wParam), PointParam(pt));
  }
  // Handlers above may have changed the hover window's tip text, and this picks up the change.
  RefreshTooltipText();
}

void SHostWnd::OnKeyEvent(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Accelerators are matched only on key-down. A key that one of them consumes goes no further.
  if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) {
    // The high bit of GetKeyState is set while that modifier key is held down.
    CAccelerator acc(static_cast<WORD>(wParam), (platform::GetKeyState(VK_CONTROL) & 0x8000) != 0,
                     (platform::GetKeyState(VK_MENU) & 0x8000) != 0, (platform::GetKeyState(VK_SHIFT) & 0x8000) != 0);
    if (accel_.ProcessAccelerator(acc)) return;
  }
  SWindow* focus = SWindow::GetWindowFromSwnd(focus_);
  BOOL handled = FALSE;
  if (focus && !focus->IsDisabled(true)) focus->SSendMessage(msg, wParam, lParam, &handled);
  // A key the focused window left unhandled is reported as unhandled, so DefWindowProcW gets it
  // (for example WM_SYSKEYDOWN for Alt+F4).
  if (!handled) msgHandled_ = FALSE;
}

void SHostWnd::SetFocusSwnd(SWND swnd) {
  if (swnd == focus_) return;
  SWND old = std::exchange(focus_, swnd);
  if (SWindow* o = SWindow::GetWindowFromSwnd(old)) o->SSendMessage(WM_KILLFOCUS, swnd);
  // The kill-focus handler may have moved the focus again, and then the window asked for gets no
  // WM_SETFOCUS.
  if (focus_ == swnd)
    if (SWindow* n = SWindow::GetWindowFromSwnd(swnd)) n->SSendMessage(WM_SETFOCUS, old);
}

SWND SHostWnd::SetCaptureSwnd(SWND swnd) {
  SWND old = std::exchange(capture_, swnd);
  // The host takes the system capture too, so mouse messages from outside the window still reach
  // it.
  if (m_hWnd && platform::GetCapture() != m_hWnd) platform::SetCapture(m_hWnd);
  return old;
}

bool SHostWnd::ReleaseCaptureSwnd(SWND swnd) {
  // Only the current holder can release the capture, and zero never releases it.
  if (capture_ != swnd || !swnd) return false;
  capture_ = 0;
  if (m_hWnd && platform::GetCapture() == m_hWnd) platform::ReleaseCapture();
  return true;
}

// ---------------------------------------------------------------- events

void SHostWnd::OnFireEvent(EventArgs& evt) {
  // An event the host's event map handles has its handled count raised.
  if (_HandleEvent(&evt)) ++evt.handled;
}

// ---------------------------------------------------------------- timers

bool SHostWnd::SetSwndTimer(SWND swnd, int id, UINT elapseMs) {
  if (!m_hWnd) return false;
  UINT_PTR tid = 0;
  // A second call for the same (swnd, id) pair reuses that pair's system id and restarts its timer
  // with the new interval. A new pair takes the next id: kSwndTimerBase for the first, then
  // kSwndTimerBase+1.
  for (auto& [t, who] : swndTimers_)
    if (who == std::make_pair(swnd, id)) tid = t;
  if (!tid) tid = nextTimer_++;
  if (!platform::SetTimer(m_hWnd, tid, elapseMs, nullptr)) return false;
  swndTimers_[tid] = {swnd, id};
  return true;
}

void SHostWnd::KillSwndTimer(SWND swnd, int id) {
  // A pair that is not registered is ignored.
  for (auto it = swndTimers_.begin(); it != swndTimers_.end(); ++it) {
    if (it->second == std::make_pair(swnd, id)) {
      if (m_hWnd) platform::KillTimer(m_hWnd, it->first);
      swndTimers_.erase(it);
      return;
    }
  }
}

bool SHostWnd::RegisterTimelineHandler(ITimelineHandler* handler) {
  // Null and duplicate handlers are rejected. The shared timer is started with the first handler,
  // and only while the window exists.
  if (!handler || std::find(timeline_.begin(), timeline_.end(), handler) != timeline_.end()) return false;
  timeline_.push_back(handler);
  if (!timelineRunning_ && m_hWnd) timelineRunning_ = platform::SetTimer(m_hWnd, kTimelineTimerId, kTimelineMs, nullptr) != 0;
  return true;
}

// The timer is not stopped here; OnTimer stops it on the next tick after the list becomes empty.
bool SHostWnd::UnregisterTimelineHandler(ITimelineHandler* handler) {
  auto it = std::find(timeline_.begin(), timeline_.end(), handler);
  if (it == timeline_.end()) return false;
  timeline_.erase(it);
  return true;
}

void SHostWnd::OnTimer(UINT_PTR id) {
  if (id == kTimelineTimerId) {
    // Handlers run from a copy, so they may register or unregister during the round. Removed ones
    // are skipped, and new ones first run on the next tick.
    std::vector<ITimelineHandler*> round = timeline_;
    for (ITimelineHandler* h : round)
      if (std::find(timeline_.begin(), timeline_.end(), h) != timeline_.end()) h->OnNextFrame();
    if (timeline_.empty() && m_hWnd) platform::KillTimer(m_hWnd, kTimelineTimerId), timelineRunning_ = false;
    return;
  }
  auto it = swndTimers_.find(id);
  if (it == swndTimers_.end()) {
    // An id the host does not own goes on unhandled, to the derived host or to DefWindowProcW.
    msgHandled_ = FALSE;
    return;
  }
  auto [swnd, tid] = it->second;
  SWindow* w = SWindow::GetWindowFromSwnd(swnd);
  // The window that set the timer is gone, so the system timer and its entry are removed.
  if (!w) {
    platform::KillTimer(m_hWnd, id);
    swndTimers_.erase(it);
    return;
  }
  // The window receives its own id, not the system timer id.
  w->SSendMessage(WM_TIMER, static_cast<WPARAM>(tid));
}

// ---------------------------------------------------------------- tree notices

void SHostWnd::OnSwndRemoved(SWindow* wnd) {
  std::set<SWND> gone;
  CollectSubtree(wnd, gone);
  // Removed windows are dropped without kill-focus or leave notices. Their tip, their timers and,
  // if they held it, the system capture go with them.
  if (gone.count(focus_)) focus_ = 0;
  if (gone.count(hover_)) hover_ = 0;
  if (gone.count(capture_)) {
    capture_ = 0;
    if (m_hWnd && platform::GetCapture() == m_hWnd) platform::ReleaseCapture();
  }
  if (tooltip_ && gone.count(tipId_.swnd)) tipId_ = {}, tooltip_->ClearTip();
  for (auto it = swndTimers_.begin(); it != swndTimers_.end();) {
    if (gone.count(it->second.first)) {
      if (m_hWnd) platform::KillTimer(m_hWnd, it->first);
      it = swndTimers_.erase(it);
    } else {
      ++it;
    }
  }
}

void SHostWnd::OnSwndHidden(SWindow* wnd) {
  std::set<SWND> gone;
  CollectSubtree(wnd, gone);
  // Unlike removal, hiding goes through the setters, so the hidden windows still get kill-focus,
  // leave and capture-release handling.
  if (gone.count(focus_)) SetFocusSwnd(0);
  if (gone.count(hover_)) SetHover(nullptr, CPoint());
  if (gone.count(capture_)) ReleaseCaptureSwnd(capture_);
}

// ---------------------------------------------------------------- scale

void SHostWnd::SetScale(int scale, const RECT* suggested) {
  // Zero, a negative value or the current scale is ignored.
  if (scale <= 0 || scale == scale_) return;
  int old = scale_;
  scale_ = scale;
  root_->SetScale(scale);
  if (!m_hWnd) return;
  CRect rc = GetWindowRect();
  // The window is sized in proportion: 400x300 at 100 becomes 600x450 at 150. A suggested
  // rectangle gives only the new position.
  int cx = rc.Width() * scale / old, cy = rc.Height() * scale / old;
  int x = suggested ? suggested->left : rc.left, y = suggested ? suggested->top : rc.top;
  platform::SetWindowPos(m_hWnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
  root_->UpdateLayout();
  OnInvalidateRect(CRect(0, 0, cx, cy));
}

}  // namespace SOUI
