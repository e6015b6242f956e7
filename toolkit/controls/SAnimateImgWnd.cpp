/*
 * Plays a skin's states as animation frames. Start registers the window as a timeline handler of
 * its host and remembers that host's HWND. OnNextFrame adds each timeline tick to elapsed_ and
 * advances frame_ once for every speed_ milliseconds. Stop unregisters through the HWND it
 * remembered.
 */
#include "toolkit/controls/SAnimateImgWnd.h"

#include "Share/Log.h"
#include "toolkit/window/SHostWnd.h"

namespace SOUI {

SAnimateImgWnd::~SAnimateImgWnd() { Stop(); }

HRESULT SAnimateImgWnd::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  if (is(L"speed")) {
    auto v = ParseInt(Trim(value));
    if (!v || *v < 10 || *v > 60000) {
      LOG_WARN(L"SAnimateImgWnd::SetAttribute,bad speed,{}", value);
      return E_INVALIDARG;
    }
    speed_ = static_cast<int>(*v);
    return S_FALSE;
  }
  if (is(L"autoStart")) {
    autoStart_ = ParseBool(value);
    return S_FALSE;
  }
  if (is(L"repeat")) {
    auto v = ParseInt(Trim(value));
    if (!v || *v < -1 || *v > 0x7FFFFFFF) return E_INVALIDARG;
    repeat_ = static_cast<int>(*v);
    return S_FALSE;
  }
  HRESULT hr = SWindow::SetAttribute(name, value, loading);
  // A new skin may have fewer states than the old one, so a frame past the new count falls back to
  // 0.
  if (is(L"skin") && SUCCEEDED(hr) && frame_ >= GetFrameCount()) frame_ = 0;
  return hr;
}

int SAnimateImgWnd::GetFrameCount() const { return GetSkin() ? GetSkin()->GetStates() : 0; }

bool SAnimateImgWnd::Start() {
  if (timelineHost_) return true;
  if (GetFrameCount() < 1) return false;
  if (!RegisterTimelineHandler(this)) return false;
  timelineHost_ = GetHostHwnd();
  rounds_ = 0;
  elapsed_ = 0;
  return true;
}

void SAnimateImgWnd::Stop() {
  if (!timelineHost_) return;
  if (SHostWnd* host = SHostWnd::FromHwnd(timelineHost_)) host->UnregisterTimelineHandler(this);
  timelineHost_ = nullptr;
}

void SAnimateImgWnd::OnSize(CSize) {
  // autoStarted_ lets the automatic start happen only once, so a later Stop is not undone by the
  // next resize.
  if (autoStart_ && !autoStarted_ && GetContainer()) {
    autoStarted_ = true;
    Start();
  }
}

void SAnimateImgWnd::OnNextFrame() {
  if (IsDestroyed()) {
    Stop();
    return;
  }
  int count = GetFrameCount();
  if (count < 1) return;
  elapsed_ += static_cast<int>(SHostWnd::kTimelineMs);
  if (elapsed_ < speed_) return;
  // The remainder carries over, so the rate holds on average. With speed 25 and 10 ms ticks,
  // elapsed goes 10, 20, 30, and the third tick advances and leaves 5. Two ticks later (15, then
  // 25) it advances again and leaves 0.
  elapsed_ -= speed_;
  if (frame_ + 1 >= count) {
    ++rounds_;
    // The round is counted when the last frame would wrap. With repeat 2, the second wrap stops
    // play with frame_ still on the last frame.
    if (repeat_ >= 0 && rounds_ >= repeat_) {
      Stop();
      return;
    }
    frame_ = 0;
  } else {
    ++frame_;
  }
  Invalidate();
}

void SAnimateImgWnd::OnPaint(IRenderTarget* rt) {
  if (GetBkgndColor() != CR_INVALID) rt->FillSolidRect(GetClientRect(), GetBkgndColor());
  if (ISkinObj* skin = GetSkin()) skin->DrawByState(rt, GetClientRect(), frame_ < skin->GetStates() ? frame_ : 0, GetAlpha());
}

}  // namespace SOUI
