/*
 * Provides four basic window classes and registers them with the application. A caption moves its
 * host window while the left button is held, through the presenter's system move when one is
 * offered and otherwise by capturing the mouse and repositioning the host itself. A text label can
 * lay out multi-line text line by line with extra spacing, both when painting and when measuring.
 * A button clicks on Return or Space, and through an accelerator it registers with its host's
 * accelerator manager once it has a host. An image window draws its own picture or else its skin,
 * stretched, tiled or at its own size, and can keep the proportions.
 */
#include "toolkit/window/SControls.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Share/Log.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/window/SHostWnd.h"
#include "toolkit/window/SPresenter.h"

namespace SOUI {

namespace {

// Where a mouse message happened on the screen: its point is the host's client coordinates when
// it was sent. (The cursor may be elsewhere by now: input the display sent in one go is queued
// before the first of it is handled.)
POINT MessageScreenPoint(HWND host, CPoint pt) {
  // Converts the host's client coordinates to screen coordinates.
  POINT p{pt.x, pt.y};
  platform::ClientToScreen(host, &p);
  return p;
}

}  // namespace

void SCaption::OnLButtonDown(UINT, CPoint pt) {
  HWND host = GetHostHwnd();
  // A maximized host and a caption with no host do not start a drag.
  if (!host || platform::IsZoomed(host)) return;
  start_ = MessageScreenPoint(host, pt);
  // A window manager that offers to move windows does it (the user sees its own move, and the
  // window stays where the manager allows it).
  if (auto presenter = GetHostPresenter(); presenter && presenter->BeginSystemMove(host, start_)) return;
  // Without a presenter's move, the caption captures the mouse so that moves outside it still
  // arrive, and it records where the host window started.
  SetCapture();
  platform::GetWindowRect(host, &startRect_);
  dragging_ = true;
}

void SCaption::OnMouseMove(UINT, CPoint pt) {
  // A caption that lost the capture stops following the mouse.
  if (!dragging_ || !IsCapturing()) return;
  const POINT now = MessageScreenPoint(GetHostHwnd(), pt);
  // Screen points are used because the host moves under the cursor. For example, with
  // startRect_.left 100, start_.x 500 and now.x 530, the host's left edge goes to 130.
  platform::SetWindowPos(GetHostHwnd(), nullptr, startRect_.left + now.x - start_.x, startRect_.top + now.y - start_.y, 0,
                         0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SCaption::OnLButtonUp(UINT, CPoint) {
  dragging_ = false;
  ReleaseCapture();
}

HRESULT SStatic::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  // Any other attribute name goes to the base window.
  if (!EqualsNoCase(name, L"interHeight")) return SWindow::SetAttribute(name, value, loading);
  auto v = SLayoutSize::Parse(Trim(value));
  // An unparsable or negative size is rejected, and the old spacing stays.
  if (!v || v->fSize < 0) return E_INVALIDARG;
  interHeight_ = *v;
  // Outside loading, the spacing changes the text's measured height, so the label is laid out
  // again and repainted.
  if (!loading) {
    RequestRelayout();
    Invalidate();
  }
  return S_OK;
}

void SStatic::DrawText(IRenderTarget* rt, const std::wstring& text, CRect& rc, UINT format) {
  const int inter = GetInterHeight();
  // With no extra spacing, or with single-line text, the base window draws the text unchanged.
  if (inter <= 0 || (format & DT_SINGLELINE)) return SWindow::DrawText(rt, text, rc, format);
  // Lines as the text gives them; the newline that ends the last line opens no line of its own.
  std::vector<std::wstring> lines;
  // For example, "a\nb\n" splits into "a", "b" and "", and the trailing empty string is then
  // dropped. Empty text yields one empty line.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(L'\n', start);
    lines.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  const bool calcOnly = (format & DT_CALCRECT) != 0;
  // Each line is placed by y here, so vertical alignment and measuring are removed from the
  // per-line format.
  const UINT lineFormat = format & ~(DT_CALCRECT | DT_VCENTER | DT_BOTTOM);
  int y = rc.top, width = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The box is 10000 pixels tall, so measuring a line is never clipped by rc's height.
    CRect box(rc.left, y, rc.right, y + 10000);
    // An empty line is as high as a blank.
    rt->DrawText(lines[i].empty() ? std::wstring(L" ") : lines[i], box, lineFormat | DT_CALCRECT);
    // Empty lines are only measured, never drawn. In DT_CALCRECT mode nothing is drawn at all.
    if (!calcOnly && !lines[i].empty()) {
      CRect draw(rc.left, y, rc.right, y + box.Height());
      rt->DrawText(lines[i], draw, lineFormat);
    }
    if (!lines[i].empty()) width = std::max(width, box.Width());
    // The gap comes only between lines. For example, two 16-pixel lines with inter 4 end at top +
    // 36.
    y += box.Height() + (i + 1 < lines.size() ? inter : 0);
  }
  // The measured rectangle is the widest non-empty line by the total height.
  if (calcOnly) rc = CRect(rc.left, rc.top, rc.left + width, y);
}

SButton::SButton() {
  // These defaults are set with loading true, so the constructor triggers no relayout or repaint.
  SetAttribute(L"focusable", L"1", true);
  SetAttribute(L"align", L"center", true);
  SetAttribute(L"valign", L"middle", true);
  SetAttribute(L"skin", L"_skin.sys.btn.normal", true);
}

SButton::~SButton() { UnregisterAccel(); }

HRESULT SButton::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (!EqualsNoCase(name, L"accel")) return SWindow::SetAttribute(name, value, loading);
  // An empty value leaves the key at 0, which clears the accelerator: RegisterAccel then registers
  // nothing.
  CAccelerator acc;
  if (!Trim(value).empty()) {
    auto parsed = CAccelerator::Parse(Trim(value));
    if (!parsed) {
      LOG_WARN(L"SButton::SetAttribute,bad accelerator,{}", value);
      // A bad value leaves the previous accelerator in place and still registered.
      return E_INVALIDARG;
    }
    acc = *parsed;
  }
  // The old key is unregistered before the new one is stored, so the manager never keeps both.
  UnregisterAccel();
  accel_ = acc;
  RegisterAccel();
  return S_FALSE;
}

void SButton::RegisterAccel() {
  // An accelerator that is already registered, or a key of 0, does nothing here.
  if (accelHost_ || accel_.GetKey() == 0) return;
  SHostWnd* host = GetContainer();
  // Before the button has a host window there is nothing to register with; the next OnSize tries
  // again.
  if (!host || !host->m_hWnd) return;
  host->GetAcceleratorMgr().RegisterAccelerator(accel_, this);
  // The host's window handle is kept, not the host pointer, so that unregistering can find the
  // host again through FromHwnd.
  accelHost_ = host->m_hWnd;
}

void SButton::UnregisterAccel() {
  if (!accelHost_) return;
  // All of this button's keys are removed from the host. When the host window no longer maps to a
  // host, only the handle is cleared.
  if (SHostWnd* host = SHostWnd::FromHwnd(accelHost_)) host->GetAcceleratorMgr().UnregisterAccelerators(this);
  accelHost_ = nullptr;
}

void SButton::OnSize(CSize) { RegisterAccel(); }

bool SButton::OnAcceleratorPressed(const CAccelerator&) {
  // A destroyed, hidden or disabled button answers false and does not click.
  if (IsDestroyed() || !IsVisible(true) || IsDisabled(true)) return false;
  FireCommand();
  return true;
}

void SButton::OnKeyDown(UINT vk, UINT, UINT) {
  if (vk == static_cast<UINT>(VK_RETURN) || vk == static_cast<UINT>(VK_SPACE)) {
    // Return and Space are consumed even while the button is disabled, but they click only while
    // it is enabled.
    if (!IsDisabled(true)) FireCommand();
    return;
  }
  // Other keys stay unhandled, so they go on to other handlers.
  SetMsgHandled(FALSE);
}

HRESULT SImageWnd::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"iconIndex")) {
    auto v = ParseInt(Trim(value));
    // A negative frame is rejected. A frame past the skin's last one falls back to frame 0 when
    // drawn.
    if (!v || *v < 0) return E_INVALIDARG;
    iconIndex_ = static_cast<int>(*v);
    if (!loading) Invalidate();
    return S_OK;
  }
  if (EqualsNoCase(name, L"tile")) {
    auto v = ParseInt(Trim(value));
    // Only the values 0, 1 and 2 are accepted.
    if (!v || *v < kTileStretch || *v > kTileRepeat) {
      LOG_WARN(L"SImageWnd::SetAttribute,bad tile mode,{}", value);
      return E_INVALIDARG;
    }
    tile_ = static_cast<int>(*v);
    if (!loading) Invalidate();
    return S_OK;
  }
  if (EqualsNoCase(name, L"keepAspect")) {
    keepAspect_ = ParseBool(Trim(value));
    if (!loading) Invalidate();
    return S_OK;
  }
  return SWindow::SetAttribute(name, value, loading);
}

bool SImageWnd::TileToExpandMode(int tile, ExpandMode* mode) {
  switch (tile) {
    case kTileStretch: *mode = EM_STRETCH; return true;
    case kTileNone: *mode = EM_NULL; return true;
    case kTileRepeat: *mode = EM_TILE; return true;
    default: return false;
  }
}

void SImageWnd::SetFilterLevel(FilterLevel filter) {
  if (filter_ == filter) return;
  filter_ = filter;
  Invalidate();
}

void SImageWnd::SetImage(IBitmap* image) {
  // A new picture changes MeasureContent's result, so the window is laid out again as well as
  // repainted.
  if (image_ == image) return;
  image_ = image;
  RequestRelayout();
  Invalidate();
}

CSize SImageWnd::MeasureContent(int, int) {
  if (image_) return image_->Size();
  if (ISkinObj* skin = GetSkin()) return skin->GetSkinSize();
  return {};
}

namespace {

// The largest rectangle of the proportions of `content` centred in rc (rc itself when either
// has no area).
CRect FitCentred(const CRect& rc, CSize content) {
  if (content.cx <= 0 || content.cy <= 0 || rc.Width() <= 0 || rc.Height() <= 0) return rc;
  // The calculation uses long long so the multiplication cannot overflow. For example, rc 200x100
  // with content 400x100 gives 200x50 at top + 25, while content 100x100 gives 100x100 at left +
  // 50.
  long long w = rc.Width(), h = static_cast<long long>(rc.Width()) * content.cy / content.cx;
  if (h > rc.Height()) {
    h = rc.Height();
    w = static_cast<long long>(rc.Height()) * content.cx / content.cy;
  }
  int left = rc.left + static_cast<int>((rc.Width() - w) / 2), top = rc.top + static_cast<int>((rc.Height() - h) / 2);
  return CRect(left, top, left + static_cast<int>(w), top + static_cast<int>(h));
}

}  // namespace

void SImageWnd::DrawImage(IRenderTarget* rt, const CRect& rc, const IBitmap* image, BYTE alpha) const {
  ExpandMode mode{};
  // Nothing is drawn without a picture, for an empty picture, or for a tile value outside 0 to 2.
  if (!image || image->Width() <= 0 || image->Height() <= 0 || !TileToExpandMode(tile_, &mode)) return;
  // Only a stretched picture keeps its proportions; tiled pictures and pictures at their own size
  // fill rc unchanged.
  CRect dest = keepAspect_ && mode == EM_STRETCH ? FitCentred(rc, image->Size()) : rc;
  rt->DrawBitmapEx(dest, image, CRect(0, 0, image->Width(), image->Height()), mode, alpha, filter_);
}

void SImageWnd::DrawSkin(IRenderTarget* rt, const CRect& rc, BYTE alpha) const {
  ISkinObj* skin = GetSkin();
  if (!skin) return;
  CRect dest = keepAspect_ ? FitCentred(rc, skin->GetSkinSize()) : rc;
  // Which skin frame is drawn depends on the skin's state count: an iconIndex_ at or past that
  // count draws frame 0.
  skin->DrawByState(rt, dest, iconIndex_ < skin->GetStates() ? iconIndex_ : 0, alpha);
}

void SImageWnd::OnPaint(IRenderTarget* rt) {
  // The window's own picture takes precedence over the skin.
  if (image_) {
    DrawImage(rt, GetClientRect(), image_, GetAlpha());
    return;
  }
  if (GetSkin()) {
    DrawSkin(rt, GetClientRect(), GetAlpha());
    return;
  }
  SWindow::OnPaint(rt);
}

void RegisterBuiltinWindows() {
  // Without an application singleton, no classes are registered.
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return;
  app->RegisterWindowClass<SWindow>();
  app->RegisterWindowClass<SRootWindow>();
  app->RegisterWindowClass<SCaption>();
  app->RegisterWindowClass<SStatic>();
  app->RegisterWindowClass<SButton>();
  app->RegisterWindowClass<SImageWnd>();
}

}  // namespace SOUI
