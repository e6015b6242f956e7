/*
 * Hosts an engine web view inside a control. Create makes the view once the layout is read, maps
 * the view to the control and hooks the engine callbacks with the control as their parameter;
 * Destroy undoes this. Mouse, wheel, key, focus and caret messages become engine calls in engine
 * pixels, and OnPaint copies the view's DIB into the control under a rounded clip. Each load arms
 * a watchdog that OnNextFrame counts on the host's timeline, so the control must be registered
 * there for it to run. The load callbacks disarm it and report the outcome as a posted host
 * message and as a control event.
 */
#include "uikit/SWkeWebkit.h"

#include <algorithm>
#include <cwchar>

#include "Share/CSysSpecialFolder.h"
#include "Share/Log.h"
#include "Utility/PathText.h"
#include "platform/fs/FileApi.h"
#include "platform/gdiplus/Gdi.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/WkeApi.h"
#include "uikit/WkeBridge.h"

using namespace SOUI;

namespace uikit {
namespace {

// Each live engine view is mapped to its control here so FromWebView can find it; Create adds the
// entry and Destroy removes it before the view is freed.
std::map<wkeWebView, SWkeWebkit*>& Registry() {
  static std::map<wkeWebView, SWkeWebkit*> registry;
  return registry;
}
// The screen scale in percent, 100 until InitWkeEngine reads the screen's DPI.
int g_screenScale = 100;

constexpr UINT kImeStartComposition = 0x010D;
constexpr UINT kMouseLeave = 0x02A3;
constexpr WPARAM kMoveByCaption = 0xF012;  // SC_MOVE | HTCAPTION
// At 10 ms a tick, the watchdog fires on the 3,100th tick (3,100 x 10 = 31,000).
constexpr std::uint64_t kWatchdogMs = 31000;
constexpr std::uint64_t kTickMs = 10;

const wke::Api& Wke() { return wke::Get(); }

// The cookie jar and the local storage both use this one path under the common application-data
// folder.
std::wstring StoragePath() {
  std::wstring path = CSysSpecialFolder::GetCommonAppData();
  NormalizeDirPath(path);
  path += L"Sandpiper";
  NormalizeDirPath(path);
  return path + L"cookie.dat";
}

// Keeps only the Ctrl, Shift and mouse-button bits the engine knows and drops every other bit of
// the key state.
unsigned EngineFlags(WPARAM wParam) {
  return static_cast<unsigned>(wParam) & (WKE_CONTROL | WKE_SHIFT | WKE_LBUTTON | WKE_MBUTTON | WKE_RBUTTON);
}

}  // namespace

// The scale comes from the screen DPI: 144 dpi gives 144 x 100 / 96 = 150. High-DPI support is
// switched on only when the engine exports that entry point.
void InitWkeEngine() {
  wke::LoadWkeApi(nullptr);
  if (wke::Get().wkeEnableHighDPISupport) wke::Get().wkeEnableHighDPISupport();
  g_screenScale = platform::GetDeviceCaps(nullptr, LOGPIXELSX) * 100 / 96;
}

void UninitWkeEngine() {
  if (wke::Get().wkeShutdown) wke::Get().wkeShutdown();
}

int WkeScreenScale() { return g_screenScale; }

SWkeWebkit::SWkeWebkit() : captionHeight_{40, SLayoutSize::GetDefUnit()} { GetEventSet()->AddEvent(EVT_WKE_NOTIFY); }

SWkeWebkit::~SWkeWebkit() { Destroy(); }

// Screen scale over control scale, with a control scale of 0 or less counted as 100: screen 150
// and control 125 give 1.2.
double SWkeWebkit::EngineScaleFactor() const {
  const int scale = GetScale() > 0 ? GetScale() : 100;
  return static_cast<double>(g_screenScale) / scale;
}

HRESULT SWkeWebkit::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"url")) {
    // With url_changeLoad on, assigning the URL already stored does nothing; otherwise every
    // assignment reloads. Before the view exists the URL is only stored, and Create loads it.
    if (changeLoad_ && value == url_) return S_OK;
    url_ = value;
    LoadUrl();
    return S_OK;
  }
  if (EqualsNoCase(name, L"html")) {
    html_ = value;
    LoadHtml();
    return S_OK;
  }
  if (EqualsNoCase(name, L"file")) {
    file_ = value;
    LoadFile();
    return S_OK;
  }
  if (EqualsNoCase(name, L"url_changeLoad")) {
    // Any nonzero number turns it on; text that is not a number reads as 0.
    changeLoad_ = std::wcstol(value.c_str(), nullptr, 10) != 0;
    return S_OK;
  }
  if (EqualsNoCase(name, L"corner")) {
    corner_ = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
    Invalidate();
    return S_OK;
  }
  if (EqualsNoCase(name, L"caption_height")) {
    // An unparsable value keeps the previous height; this attribute answers S_FALSE instead of
    // S_OK.
    if (auto size = SLayoutSize::Parse(value)) captionHeight_ = *size;
    return S_FALSE;
  }
  return SWindow::SetAttribute(name, value, loading);
}

void SWkeWebkit::SetCaptionHeight(int height) {
  captionHeight_ = SLayoutSize{static_cast<float>(height), SLayoutSize::GetDefUnit()};
}

void SWkeWebkit::OnInitFinished(pugi::xml_node node) {
  SWindow::OnInitFinished(node);
  Create();
}

bool SWkeWebkit::Create() {
  // Only one attempt is made: after a failure createTried_ keeps later calls from retrying, and
  // they report false.
  if (view_ || createTried_) return view_ != nullptr;
  createTried_ = true;
  // Without every engine entry point no view is made and nothing is called.
  if (!wke::Ready()) {
    LOG_ERROR(L"SWkeWebkit::Create,web engine not ready,{}", GetName());
    return false;
  }
  view_ = Wke().wkeCreateWebView();
  if (!view_) {
    LOG_ERROR(L"SWkeWebkit::Create,wkeCreateWebView failed,{}", GetName());
    return false;
  }
  Wke().wkeSetTransparent(view_, true);
  // Registered before the callbacks are hooked, so FromWebView already finds the control when they
  // first run.
  Registry()[view_] = this;
  WkeBridge::Attach(view_);
  RegisterTimeline();
  Wke().wkeSetNavigationToNewWindowEnable(view_, false);
  Wke().wkeOnLoadUrlFail(view_, &OnLoadUrlFail, this);
  Wke().wkeOnLoadingFinish(view_, &OnLoadingFinish, this);
  Wke().wkeOnCreateView(view_, &OnCreateView, this);
  Wke().wkeOnPaintUpdated(view_, &OnPaintUpdated, this);
  Wke().wkeOnLoadUrlBegin(view_, &OnLoadUrlBegin, this);
  Wke().wkeOnLoadUrlEnd(view_, &OnLoadUrlEnd, this);
  Wke().wkeOnURLChanged(view_, &OnUrlChanged, this);
  Wke().wkeSetCookieJarFullPath(view_, StoragePath().c_str());
  Wke().wkeSetLocalStorageFullPath(view_, StoragePath().c_str());
  const COLORREF bk = GetBkgndColor();
  // COLORREF keeps red in the low byte and this setting wants it in bits 16-23, so red and blue
  // swap: 0x00112233 becomes 0x00332211, while green and the top byte stay.
  wkeViewSettings settings{0, (bk & 0xFF00FF00u) | ((bk & 0xFF) << 16) | ((bk >> 16) & 0xFF)};
  Wke().wkeSetViewSettings(view_, &settings);
  const CRect rc = GetClientRect();
  // The view is sized here only when the client rectangle already has a width or a height;
  // otherwise a later OnSize or scale change sizes it.
  if (rc.Width() > 0 || rc.Height() > 0) {
    const double f = EngineScaleFactor();
    Wke().wkeResize(view_, static_cast<int>(rc.Width() * f), static_cast<int>(rc.Height() * f));
  }
  LoadUrl();
  SWindow::SetAttribute(L"focusable", L"1", false);
  return true;
}

void SWkeWebkit::RegisterTimeline() {
  if (timelineRegistered_ || !view_ || !GetContainer()) return;
  // Stays false when registration fails, so the next paint tries again.
  timelineRegistered_ = RegisterTimelineHandler(this);
}

void SWkeWebkit::Destroy() {
  if (timelineRegistered_) {
    UnregisterTimelineHandler(this);
    timelineRegistered_ = false;
  }
  if (!view_) return;
  Registry().erase(view_);
  // The page's functions end with the view: a later view at this address starts with none.
  WkeBridge::Detach(view_);
  Wke().wkeSetHandle(view_, nullptr);
  Wke().wkeDestroyWebView(view_);
  view_ = nullptr;
}

void SWkeWebkit::OnDestroying() {
  Destroy();
  SWindow::OnDestroying();
}

SWkeWebkit* SWkeWebkit::FromWebView(wkeWebView view) {
  auto it = Registry().find(view);
  return it == Registry().end() ? nullptr : it->second;
}

void SWkeWebkit::ArmWatchdog() {
  if (!watchdogEnabled_) return;
  if (url_.empty() || (url_.size() >= 8 && EqualsNoCase(std::wstring_view(url_).substr(0, 8), L"file:///"))) return;
  // Clearing the fired mark keeps this load's callbacks from being swallowed, and the count
  // restarts from 0.
  watchdogFired_ = false;
  watchdogTicks_ = 0;
  watchdogArmed_ = true;
}

void SWkeWebkit::LoadUrl() {
  if (!view_) return;
  ArmWatchdog();
  Wke().wkeLoadURLW(view_, url_.c_str());
}

void SWkeWebkit::LoadHtml() {
  if (!view_) return;
  ArmWatchdog();
  Wke().wkeLoadHTMLW(view_, html_.c_str());
}

void SWkeWebkit::LoadFile() {
  if (!view_) return;
  ArmWatchdog();
  Wke().wkeLoadFileW(view_, file_.c_str());
}

void SWkeWebkit::OnNextFrame() {
  // Counts only while armed with a view and a URL; each call is one timeline tick.
  if (!view_ || !watchdogEnabled_ || !watchdogArmed_ || url_.empty()) return;
  ++watchdogTicks_;
  // Tick 3,099 gives 30,990 ms and waits; tick 3,100 gives 31,000 ms and fires.
  if (watchdogTicks_ * kTickMs < kWatchdogMs) return;
  SAutoRefPtr<SWindow> keep(this);  // a subscriber may destroy the control
  // Set before the stop so that the fail or finish callback the stop triggers sees it and stays
  // silent.
  watchdogFired_ = true;
  Wke().wkeStopLoading(view_);
  PostToHost(kWkeLoadTimedOut);
  FireWkeNotify(EventWkeNotify::TimedOut);
  watchdogTicks_ = 0;
  watchdogArmed_ = false;
}

void SWkeWebkit::PostToHost(int value) {
  if (!GetContainer()) return;
  // Posted, so the host handles it from its queue later. The value goes through INT_PTR so -9999
  // and -9998 keep their sign in wParam, and lParam carries the control.
  platform::PostMessageW(GetHostHwnd(), UM_WKE_LOAD_RESULT, static_cast<WPARAM>(static_cast<INT_PTR>(value)),
                         reinterpret_cast<LPARAM>(this));
}

void SWkeWebkit::FireWkeNotify(int code, const char* url, wkeNetJob job) {
  EventWkeNotify evt(this);
  evt.code = code;
  evt.url = url;
  evt.job = job;
  FireEvent(evt);
}

void SWkeWebkit::OnLoadUrlFail(wkeWebView, void* param, const char*, wkeNetJob) {
  auto* self = static_cast<SWkeWebkit*>(param);
  // The timeout was already reported, so the mark is cleared and nothing more is said.
  if (self->watchdogFired_) {
    self->watchdogFired_ = false;  // the watchdog's own stop
    return;
  }
  // A real failure disarms the watchdog, posts kWkeLoadFailed to the host and fires LoadFailed.
  self->watchdogTicks_ = 0;
  self->watchdogArmed_ = false;
  self->PostToHost(kWkeLoadFailed);
  self->FireWkeNotify(EventWkeNotify::LoadFailed);
}

void SWkeWebkit::OnLoadingFinish(wkeWebView view, void* param, const wkeString, wkeLoadingResult, const wkeString) {
  auto* self = static_cast<SWkeWebkit*>(param);
  if (self->watchdogFired_) {
    self->watchdogFired_ = false;
    return;
  }
  self->watchdogTicks_ = 0;
  self->watchdogArmed_ = false;
  // The watchdog is disarmed whatever the outcome, but only a successful load posts 0 and fires
  // Loaded.
  if (!Wke().wkeIsLoadingSucceeded(view)) return;
  self->PostToHost(0);
  self->FireWkeNotify(EventWkeNotify::Loaded);
}

wkeWebView SWkeWebkit::OnCreateView(wkeWebView, void* param, wkeNavigationType, const wkeString,
                                    const wkeWindowFeatures*) {
  auto* self = static_cast<SWkeWebkit*>(param);
  SAutoRefPtr<SWindow> keep(self);  // a handler may destroy the control
  self->FireWkeNotify(EventWkeNotify::NewView);
  // The control's own view is handed back as the view for the new-window request.
  return self->view_;
}

void SWkeWebkit::OnPaintUpdated(wkeWebView, void* param, HDC, int, int, int, int) {
  auto* self = static_cast<SWkeWebkit*>(param);
  self->Invalidate();
  self->FireWkeNotify(EventWkeNotify::Painted);
}

bool SWkeWebkit::OnLoadUrlBegin(wkeWebView, void* param, const char* url, wkeNetJob job) {
  static_cast<SWkeWebkit*>(param)->FireWkeNotify(EventWkeNotify::LoadBegin, url, job);
  // LoadBegin is the only notification that carries the URL and the job.
  return false;
}

void SWkeWebkit::OnLoadUrlEnd(wkeWebView, void* param, const char*, wkeNetJob, void*, int) {
  static_cast<SWkeWebkit*>(param)->FireWkeNotify(EventWkeNotify::LoadEnd);
}

void SWkeWebkit::OnUrlChanged(wkeWebView, void* param, const wkeString) {
  static_cast<SWkeWebkit*>(param)->FireWkeNotify(EventWkeNotify::UrlChanged);
}

CSize SWkeWebkit::GetContentSize() {
  if (!view_) return {0, 0};
  const double f = EngineScaleFactor();
  // Engine pixels back to control pixels: contents 300 wide at factor 1.5 give 200.
  return {static_cast<int>(Wke().wkeContentsWidth(view_) / f), static_cast<int>(Wke().wkeContentsHeight(view_) / f)};
}

CSize SWkeWebkit::GetDesiredSize(int, int) { return GetContentSize(); }

void SWkeWebkit::AttachHostWnd() {
  // Without a container the handle is cleared rather than set.
  if (view_) Wke().wkeSetHandle(view_, GetContainer() ? GetHostHwnd() : nullptr);
}

void SWkeWebkit::DetachHostWnd() {
  if (view_) Wke().wkeSetHandle(view_, nullptr);
}

void SWkeWebkit::ShowDevTools() {
  static const wchar_t kInspector[] = L"C:\\devtools\\front_end\\inspector.html";
  if (!view_ || !platform::PathFileExistsW(kInspector)) return;
  Wke().wkeSetDebugConfig(view_, "showDevTools", "C:\\devtools\\front_end\\inspector.html");
}

int SWkeWebkit::CursorForKind(int kind) {
  switch (kind) {
    case 1: return 32515;  // IDC_CROSS
    case 2: return 32649;  // IDC_HAND
    case 3: return 32513;  // IDC_IBEAM
    case 4: return 32514;  // IDC_WAIT
    case 5: return 32651;  // IDC_HELP
    case 6: case 13: case 15: case 19: return 32644;  // IDC_SIZEWE
    case 7: case 10: case 14: case 18: return 32645;  // IDC_SIZENS
    case 8: case 12: case 16: return 32643;  // IDC_SIZENESW
    case 9: case 11: case 17: return 32642;  // IDC_SIZENWSE
    case 29: return 32646;  // IDC_SIZEALL
    default: return 32512;  // IDC_ARROW
  }
}

// Without a view the kind is 0, which gives the arrow cursor.
int SWkeWebkit::QueryCursor() { return CursorForKind(view_ ? Wke().wkeGetCursorInfoType(view_) : 0); }

void SWkeWebkit::OnSize(CSize size) {
  SWindow::OnSize(size);
  ResizeView();
}

// The engine view follows the engine scale factor, also when the pixel size stays.
void SWkeWebkit::OnScaleChanged(int scale) {
  SWindow::OnScaleChanged(scale);
  ResizeView();
  Invalidate();
}

void SWkeWebkit::ResizeView() {
  if (!view_) return;
  const double f = EngineScaleFactor();
  const CRect rc = GetClientRect();
  // Resized every time, to 0 by 0 as well when the client rectangle is empty.
  Wke().wkeResize(view_, static_cast<int>(rc.Width() * f), static_cast<int>(rc.Height() * f));
}

void SWkeWebkit::OnPaint(IRenderTarget* rt) {
  // Reset first so LastPaintPath reads 0 whenever this paint draws nothing.
  lastPaintPath_ = 0;
  RegisterTimeline();  // a control made before its host had one registers at its first paint
  if (!view_) return;
  const CRect client = GetClientRect();
  SApplication* app = SApplication::getSingletonPtr();
  // Without an application or a region the corners stay square and only the client rectangle
  // clips.
  SAutoRefPtr<IRegion> region = app ? app->GetRenderFactory()->CreateRegion() : nullptr;
  if (region) {
    region->CombineRect(client, RGN_COPY);
    // The client rectangle cut to a rounded rectangle with corner_ as both ellipse sizes; corner_
    // 0 keeps square corners.
    region->CombineRoundRect(client, CPoint(corner_, corner_), RGN_AND);
    rt->PushClipRegion(region, RGN_AND);
  } else {
    rt->PushClipRect(client, RGN_AND);
  }
  const CRect visible = rt->GetClipBox() & client;
  const double f = EngineScaleFactor();
  const int scaledWidth = static_cast<int>(visible.Width() * f);
  const int scaledHeight = static_cast<int>(visible.Height() * f);
  HDC dc = Wke().wkeGetViewDC(view_);
  BITMAP bitmap{};
  HGDIOBJ selected = dc ? platform::GetCurrentObject(dc, OBJ_BITMAP) : nullptr;
  // Copies only when the view's DC has a bitmap whose bits are reachable and some part is visible.
  if (selected && platform::GetObjectW(selected, sizeof bitmap, &bitmap) && bitmap.bmBits && !visible.IsRectEmpty()) {
    const int width = std::abs(bitmap.bmWidth), height = std::abs(bitmap.bmHeight);
    // The source starts where the visible part starts, in engine pixels, and stays inside the DIB.
    CRect src(static_cast<int>((visible.left - client.left) * f), static_cast<int>((visible.top - client.top) * f), 0, 0);
    // Client (0,0,200,100), visible (50,20,150,80), factor 1.5: the source is (75,30,225,120)
    // before it is cut to the DIB's size.
    src.right = src.left + scaledWidth;
    src.bottom = src.top + scaledHeight;
    src = src & CRect(0, 0, width, height);
    const auto* bits = static_cast<const std::uint32_t*>(bitmap.bmBits);
    const BYTE alpha = GetAlpha();
    if (!src.IsRectEmpty()) {
      // A style alpha below 255 comes before the scale test; otherwise the factor chooses path 2
      // or 3, and path 3 needs a nonzero scaled size.
      if (alpha != 255) {
        rt->AlphaBlendBits(visible, bits, width, height, bitmap.bmWidthBytes, src, alpha);
        lastPaintPath_ = 1;
      } else if (static_cast<int>(f * 100) == 100) {
        rt->AlphaBlendBits(visible, bits, width, height, bitmap.bmWidthBytes, src, 255);
        lastPaintPath_ = 2;
      } else if (scaledWidth && scaledHeight) {
        rt->AlphaBlendBits(visible, bits, width, height, bitmap.bmWidthBytes, src, 255);
        lastPaintPath_ = 3;
      }
    }
  }
  rt->PopClip();
}

BOOL SWkeWebkit::OnMouse(UINT msg, WPARAM wParam, LPARAM lParam) {
  const CRect client = GetClientRect();
  const double f = EngineScaleFactor();
  // Client-relative position in engine pixels: a mouse at x 110, client left 10 and factor 1.5
  // give 150.
  const int x = static_cast<int>((static_cast<short>(lParam & 0xFFFF) - client.left) * f);
  const int y = static_cast<int>((static_cast<short>((lParam >> 16) & 0xFFFF) - client.top) * f);
  const unsigned flags = EngineFlags(wParam);
  // A left press within the caption height moves the window: the engine still sees the press, then
  // the host gets a caption move, sent so this returns only after the host has handled it.
  if (msg == WM_LBUTTONDOWN && y <= ToPixels(captionHeight_)) {
    dragging_ = true;
    SAutoRefPtr<SWindow> keep(this);
    Wke().wkeFireMouseEvent(view_, msg, x, y, flags);
    if (GetContainer()) platform::SendMessageW(GetHostHwnd(), WM_SYSCOMMAND, kMoveByCaption, 0);
    SetFocus();
    // dragging_ is true only inside this block; button-ups arriving meanwhile are dropped without
    // releasing capture or reaching the engine.
    dragging_ = false;
    return TRUE;
  }
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      SetFocus();
      // Capture keeps moves and the matching button-up coming to the control after the mouse
      // leaves it.
      SetCapture();
      Wke().wkeFireMouseEvent(view_, msg, x, y, flags);
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      if (dragging_) break;
      ReleaseCapture();
      Wke().wkeFireMouseEvent(view_, msg, x, y, flags);
      break;
    default:
      Wke().wkeFireMouseEvent(view_, msg, x, y, flags);
      break;
  }
  return TRUE;
}

BOOL SWkeWebkit::ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (!view_) return SWindow::ProcessSwndMessage(msg, wParam, lParam, result);
  const double f = EngineScaleFactor();
  // The contiguous range from WM_MOUSEMOVE to WM_MBUTTONDBLCLK: moves, presses, releases and
  // double clicks.
  if (msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK) {
    result = 0;
    return OnMouse(msg, wParam, lParam);
  }
  switch (msg) {
    case WM_MOUSEWHEEL: {
      // The wheel position is taken relative to the window rectangle, not the client rectangle
      // used by the other mouse messages.
      const CRect rc = GetWindowRect();
      const int x = static_cast<int>((static_cast<short>(lParam & 0xFFFF) - rc.left) * f);
      const int y = static_cast<int>((static_cast<short>((lParam >> 16) & 0xFFFF) - rc.top) * f);
      const int delta = static_cast<short>((wParam >> 16) & 0xFFFF);
      result = 0;
      // The default handling runs only when the engine does not take the wheel.
      if (Wke().wkeFireMouseWheelEvent(view_, x, y, delta, EngineFlags(wParam & 0xFFFF))) return TRUE;
      return SWindow::ProcessSwndMessage(msg, wParam, lParam, result);
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR: {
      const unsigned high = static_cast<unsigned>((lParam >> 16) & 0xFFFF);
      // From lParam's high word: bit 14 (the key was already down) marks a repeat, and bit 8 marks
      // an extended key.
      const unsigned flags = ((high & 0x4000) ? WKE_REPEAT : 0) | ((high & 0x0100) ? WKE_EXTENDED : 0);
      const auto code = static_cast<unsigned>(wParam);
      // WM_CHAR reaches the engine as a key press; a key the engine does not take falls through to
      // the default handling.
      const bool taken = msg == WM_KEYDOWN ? Wke().wkeFireKeyDownEvent(view_, code, flags, false)
                         : msg == WM_KEYUP ? Wke().wkeFireKeyUpEvent(view_, code, flags, false)
                                           : Wke().wkeFireKeyPressEvent(view_, code, flags, false);
      result = 0;
      if (taken) return TRUE;
      return SWindow::ProcessSwndMessage(msg, wParam, lParam, result);
    }
    case WM_SETFOCUS: {
      // The default handling runs first, then the engine gets the focus.
      const BOOL handled = SWindow::ProcessSwndMessage(msg, wParam, lParam, result);
      if (view_) Wke().wkeSetFocus(view_);
      return handled;
    }
    case WM_KILLFOCUS:
      Wke().wkeKillFocus(view_);
      return SWindow::ProcessSwndMessage(msg, wParam, lParam, result);
    case WM_MOUSELEAVE:
      Wke().wkeMouseEvent(view_, kMouseLeave, 0, 0, 0);
      result = 0;
      return TRUE;
    case kImeStartComposition: {
      // The candidate and composition windows go below the caret (the window system has no
      // input-method windows of its own, so the forms are only kept).
      const wkeRect caret = Wke().wkeGetCaret(view_);
      const CRect rc = GetClientRect();
      // Caret at x 5, y 10 with height 16 in a client at (100,50): position (105,76), and the area
      // starts at (105,60).
      imePosition_ = CPoint(rc.left + caret.x, rc.top + caret.y + caret.h);
      imeArea_ = CRect(rc.left + caret.x, rc.top + caret.y, rc.left + caret.x + caret.w, rc.top + caret.y + caret.h);
      result = 0;
      return TRUE;
    }
    default:
      return SWindow::ProcessSwndMessage(msg, wParam, lParam, result);
  }
}

}  // namespace uikit
