/*
 * Extends the image window with a picture loaded by URL in the background and drawn over the skin.
 * SetUrl gives a CLoadFile task the shared holder_, this window and its host, and queues the task
 * on a one-thread pool. A UM_IMAGE_LOADED message whose lParam is this window triggers a repaint.
 * OnPaint draws the skin, which may keep its ratio and be clipped to a circle, then draws the held
 * bitmap across the window.
 */
#include "uikit/SImageWndEx.h"

#include <climits>
#include <cwchar>
#include <mutex>
#include <optional>

#include "Share/Log.h"
#include "toolkit/SApplication.h"
#include "toolkit/core/SStringUtil.h"
#include "uikit/CLoadFile.h"

namespace SOUI {

namespace {

// Names of the loader tasks: a counter of the process, changed on the UI thread only.
std::uint64_t g_loadCounter = 0;

// A tuning number: decimal, or hexadecimal with "0x"; anything else (or beyond 32 bits) is 0.
std::int32_t TuningNumber(const std::wstring& value) {
  auto v = ParseInt(Trim(value));
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return 0;
  return static_cast<std::int32_t>(*v);
}

// The leading decimal number of the text (0 when it has none).
long LeadingDecimal(const std::wstring& value) { return std::wcstol(value.c_str(), nullptr, 10); }

std::optional<FilterLevel> FilterByName(const std::wstring& value) {
  // Names match exactly, case included.
  if (value == L"none") return FilterLevel::None;
  if (value == L"low") return FilterLevel::Low;
  if (value == L"medium") return FilterLevel::Medium;
  if (value == L"high") return FilterLevel::High;
  return std::nullopt;
}

}  // namespace

SImageWndEx::SImageWndEx()
    : holder_(std::make_shared<CASyncBitmap>()), loaderPool_(std::make_unique<WorkerThreadPool>()) {
  // With one thread, the loads for this window run one at a time.
  loaderPool_->SetMaxThreads(1);
}

SImageWndEx::~SImageWndEx() {
  // Stops every task and waits for the running one before the holder goes.
  loaderPool_.reset();
  holder_.reset();
}

std::uint64_t SImageWndEx::GetStartedLoads() { return g_loadCounter; }

HRESULT SImageWndEx::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"url")) {
    SetUrl(value);
  } else if (EqualsNoCase(name, L"url_toconn")) {
    connectTimeoutMs_ = TuningNumber(value);
    // Timeouts and retries return S_FALSE and take effect at the next SetUrl, which passes them to
    // its task.
    return S_FALSE;
  } else if (EqualsNoCase(name, L"url_tosend")) {
    sendTimeoutMs_ = TuningNumber(value);
    return S_FALSE;
  } else if (EqualsNoCase(name, L"url_torecv")) {
    receiveTimeoutMs_ = TuningNumber(value);
    return S_FALSE;
  } else if (EqualsNoCase(name, L"url_retries")) {
    retries_ = TuningNumber(value);
    return S_FALSE;
  } else if (EqualsNoCase(name, L"url_changeLoad")) {
    // Any text that starts with a non-zero number turns this on: "1" or "2x" do, "0" or "abc" do
    // not.
    changeLoad_ = LeadingDecimal(value) != 0;
  } else if (EqualsNoCase(name, L"keepSkinRatio")) {
    keepSkinRatio_ = ParseBool(value);
  } else if (EqualsNoCase(name, L"wndShapeChange")) {
    wndShapeChange_ = ParseBool(value);
  } else if (EqualsNoCase(name, L"shape")) {
    if (value == L"none") {
      shapeIsPlain_ = kShapePlain;
    } else if (value == L"circle") {
      shapeIsPlain_ = kShapeCircle;
    } else {
      LOG_WARN(L"SImageWndEx::SetAttribute,unknown shape,{}", value);
      return E_FAIL;
    }
  } else if (EqualsNoCase(name, L"filter")) {
    auto filter = FilterByName(value);
    if (!filter) {
      LOG_WARN(L"SImageWndEx::SetAttribute,unknown filter,{}", value);
      return E_FAIL;
    }
    SetFilterLevel(*filter);
  } else {
    return SImageWnd::SetAttribute(name, value, loading);
  }
  // Except for the tuning numbers and rejected values, every attribute handled here repaints when
  // it is set after loading.
  if (!loading) Invalidate();
  return S_OK;
}

void SImageWndEx::SetUrl(const std::wstring& url) {
  // Without url_changeLoad each call starts a new load, even for the same URL.
  if (changeLoad_ && url == url_) return;
  // The holder is given the shape and, as its target, the base window's content size measured with
  // no limits (-1).
  const CSize size = SImageWnd::MeasureContent(-1, -1);
  holder_->SetActive(!url.empty());
  holder_->SetTarget(shapeIsPlain_, RECT{0, 0, size.cx, size.cy});
  url_ = url;
  auto task = std::make_shared<CLoadFile>();
  task->SetUrl(url);
  task->SetHostWindow(GetHostHwnd());
  task->SetHolder(holder_);
  task->SetOwner(this);
  task->SetTimeouts(connectTimeoutMs_, sendTimeoutMs_, receiveTimeoutMs_);
  task->SetRetries(retries_);
  // Each task is named by the next counter value, so no two tasks in the process share a name.
  loaderPool_->AddTask(std::to_wstring(g_loadCounter++), task, false);
  if (url.empty()) Invalidate();  // the picture is gone at once
}

BOOL SImageWndEx::ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (msg == UM_IMAGE_LOADED) {
    result = 0;
    // A load finished for another window is passed on unhandled.
    if (lParam != reinterpret_cast<LPARAM>(this)) return FALSE;
    Invalidate();
    return TRUE;
  }
  return SImageWnd::ProcessSwndMessage(msg, wParam, lParam, result);
}

// The target size is measured at the current scale, so the URL is loaded again for the new scale.
void SImageWndEx::OnScaleChanged(int scale) {
  SImageWnd::OnScaleChanged(scale);
  // Nothing to fetch again without a URL.
  if (!url_.empty()) SetUrl(url_);
}

void SImageWndEx::DrawSkinKeepingRatio(IRenderTarget* rt) {
  ISkinObj* skin = GetSkin();
  const CSize skinSize = skin->GetSkinSize();
  const CRect client = GetClientRect();
  int w = 0, h = 0;
  // A skin with a zero side draws at 0x0 in the centre.
  if (skinSize.cx > 0 && skinSize.cy > 0) {
    const float ratio = static_cast<float>(skinSize.cx) / static_cast<float>(skinSize.cy);
    // Only a skin larger than the client in either direction shrinks: the width fits first, then
    // the height if the result is still too tall. A 200x100 skin in a 100x40 client gives 100x50,
    // which is too tall, so it becomes 80x40.
    if (client.Width() < skinSize.cx || client.Height() < skinSize.cy) {
      w = client.Width();
      h = static_cast<int>(static_cast<float>(w) / ratio);
      if (client.Height() < h) {
        h = client.Height();
        w = static_cast<int>(static_cast<float>(h) * ratio);
      }
    } else {
      // Room for the whole skin: it keeps its own size.
      w = skinSize.cx;
      h = skinSize.cy;
    }
  }
  const int left = client.left + (client.Width() - w) / 2, top = client.top + (client.Height() - h) / 2;
  // An icon index past the skin's states draws state 0.
  const int frame = GetIconIndex() < skin->GetStates() ? GetIconIndex() : 0;
  skin->DrawByState(rt, CRect(left, top, left + w, top + h), frame, GetAlpha());
}

void SImageWndEx::OnPaint(IRenderTarget* rt) {
  const CRect rc = GetWindowRect();
  bool clipped = false;
  // The clip is the ellipse inscribed in the window rectangle; without an application nothing is
  // clipped.
  if (wndShapeChange_ && shapeIsPlain_ == kShapeCircle) {
    if (SApplication* app = SApplication::getSingletonPtr()) {
      SAutoRefPtr<IRegion> region = app->GetRenderFactory()->CreateRegion();
      region->CombineRect(rc, RGN_COPY);
      region->CombineEllipse(rc, RGN_AND);
      rt->PushClipRegion(region, RGN_AND);
      clipped = true;
    }
  }
  if (keepSkinRatio_ && GetSkin())
    DrawSkinKeepingRatio(rt);
  else
    SImageWnd::OnPaint(rt);
  {
    // The holder's lock is held while its bitmap is read and drawn.
    std::lock_guard<std::mutex> guard(holder_->Lock());
    SAutoRefPtr<IBitmap> picture = holder_->GetBitmap();
    ExpandMode mode{};
    // The picture is stretched over the whole window rectangle by the tile mode's expand mode;
    // nothing is drawn for an empty bitmap or a tile mode with no expand mode.
    if (picture && picture->Width() > 0 && picture->Height() > 0 && TileToExpandMode(GetTileMode(), &mode))
      rt->DrawBitmapEx(rc, picture, CRect(0, 0, picture->Width(), picture->Height()), mode, 255, GetFilterLevel());
  }
  // The clip is popped only if one was pushed.
  if (clipped) rt->PopClip();
}

}  // namespace SOUI
