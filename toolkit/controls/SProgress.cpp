/*
 * Draws a progress bar: a background skin over the client area and a position skin over the done
 * fraction, with an optional percentage text. The range and value setters keep min below max and
 * clamp the value, but while XML is loading they only store values, and OnInitFinished checks them
 * once at the end. In smooth mode, SetValue only moves the target value_. OnNextFrame, driven by
 * the host's timeline, then steps the drawn shown_ towards it and unregisters once they meet. The
 * skins are re-scaled lazily whenever they are fetched for painting.
 */
#include "toolkit/controls/SProgress.h"

#include <algorithm>

#include "Share/Log.h"
#include "toolkit/SApplication.h"
#include "toolkit/window/SHostWnd.h"

namespace SOUI {

SProgress::SProgress() {
  // Called with loading true, so a missing system skin only logs a warning and leaves the skin
  // null; painting then skips it.
  SetAttribute(L"bkgndSkin", L"_skin.sys.prog.bkgnd", true);
  SetAttribute(L"posSkin", L"_skin.sys.prog.bar", true);
}

// Unregistering here keeps the host's timeline from calling OnNextFrame on a destroyed bar.
SProgress::~SProgress() { StopMove(); }

HRESULT SProgress::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  if (is(L"bkgndSkin") || is(L"posSkin")) {
    SAutoRefPtr<ISkinObj> skin;
    if (!value.empty()) {
      SApplication* app = SApplication::getSingletonPtr();
      skin = app ? app->GetSkin(value, GetScale()) : nullptr;
      if (!skin) {
        LOG_WARN(L"SProgress::SetAttribute,no skin,{}={}", name, value);
        return E_INVALIDARG;
      }
    }
    (is(L"bkgndSkin") ? bkgndSkin_ : posSkin_) = skin;
  } else if (is(L"min") || is(L"max")) {
    auto v = ParseInt(Trim(value));
    // ParseInt yields a wider integer, so out-of-int values are refused here rather than
    // truncated; "value" below clamps instead.
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return E_INVALIDARG;
    // The other bound keeps its present value, so setting only "max" to 50 checks the range
    // min_..50.
    int lo = is(L"min") ? static_cast<int>(*v) : min_, hi = is(L"max") ? static_cast<int>(*v) : max_;
    if (loading) {
      // While loading, "min", "max" and "value" may come in any order: checked at the end.
      (is(L"min") ? min_ : max_) = static_cast<int>(*v);
      return S_OK;
    }
    if (!SetRange(lo, hi)) return E_INVALIDARG;
    return S_OK;
  } else if (is(L"value")) {
    auto v = ParseInt(Trim(value));
    if (!v) return E_INVALIDARG;
    long long clamped = std::clamp<long long>(*v, INT32_MIN, INT32_MAX);
    if (loading) {
      value_ = shown_ = static_cast<int>(clamped);
      return S_OK;
    }
    SetValue(static_cast<int>(clamped));
    return S_OK;
  } else if (is(L"vertical")) {
    vertical_ = ParseBool(value);
  } else if (is(L"showPercent")) {
    showPercent_ = ParseBool(value);
  } else if (is(L"smooth")) {
    smooth_ = ParseBool(value);
    // Turning smoothing off ends any running move and snaps the drawn position to the value at
    // once.
    if (!smooth_) StopMove(), shown_ = value_;
  } else {
    return SWindow::SetAttribute(name, value, loading);
  }
  if (!loading) Invalidate();
  return S_OK;
}

void SProgress::OnInitFinished(pugi::xml_node node) {
  SWindow::OnInitFinished(node);
  if (min_ >= max_) {
    LOG_WARN(L"SProgress::OnInitFinished,empty range {}..{},0..100 taken", min_, max_);
    min_ = 0;
    max_ = 100;
  }
  if (value_ < min_ || value_ > max_) {
    LOG_WARN(L"SProgress::OnInitFinished,value {} outside {}..{},clamped", value_, min_, max_);
    value_ = shown_ = std::clamp(value_, min_, max_);
  }
}

bool SProgress::SetRange(int min, int max) {
  if (min >= max) {
    LOG_WARN(L"SProgress::SetRange,empty range {}..{} refused", min, max);
    return false;
  }
  min_ = min;
  max_ = max;
  value_ = std::clamp(value_, min_, max_);
  shown_ = std::clamp(shown_, min_, max_);
  Invalidate();
  return true;
}

void SProgress::GetRange(int* min, int* max) const {
  if (min) *min = min_;
  if (max) *max = max_;
}

bool SProgress::SetValue(int value) {
  bool inside = min_ < max_ && value >= min_ && value <= max_;
  if (!inside) LOG_WARN(L"SProgress::SetValue,value {} outside {}..{},clamped", value, min_, max_);
  // With an empty range, which only a failed load could leave, the value falls to min_.
  value_ = min_ < max_ ? std::clamp(value, min_, max_) : min_;
  // Without a container there is no host timeline to drive frames, so the drawn position jumps.
  if (smooth_ && GetContainer()) StartMove();
  else shown_ = value_;
  Invalidate();
  return inside;
}

void SProgress::StartMove() {
  // A move already running keeps going: OnNextFrame reads value_ each frame, so it simply heads
  // for the new target.
  if (shown_ == value_ || timelineHost_) return;
  // The host handle is stored so StopMove can find the same host again; if registration fails, the
  // bar jumps instead.
  if (RegisterTimelineHandler(this)) timelineHost_ = GetHostHwnd();
  else shown_ = value_;
}

void SProgress::StopMove() {
  if (!timelineHost_) return;
  if (SHostWnd* host = SHostWnd::FromHwnd(timelineHost_)) host->UnregisterTimelineHandler(this);
  timelineHost_ = nullptr;
}

void SProgress::OnNextFrame() {
  long long diff = static_cast<long long>(value_) - shown_;
  if (diff == 0) {
    StopMove();
    return;
  }
  // Each frame covers a quarter of the remaining distance, at least one unit: from 0 towards 100
  // the drawn values go 25, 43, 57..., and at a distance of 3 the step becomes 1.
  long long step = diff / 4;
  if (step == 0) step = diff > 0 ? 1 : -1;
  shown_ = static_cast<int>(shown_ + step);
  Invalidate();
  if (shown_ == value_) StopMove();
}

ISkinObj* SProgress::Scaled(SAutoRefPtr<ISkinObj>& skin) {
  // The stored skin is replaced by its scaled copy, so the scaling happens once per change of
  // scale, not on every paint.
  if (skin && skin->GetScale() != GetScale()) skin = skin->Scale(GetScale());
  return skin;
}

CSize SProgress::MeasureContent(int, int) {
  ISkinObj* bkgnd = GetBkgndSkin();
  return bkgnd ? bkgnd->GetSkinSize() : CSize(16, 8);
}

void SProgress::OnPaint(IRenderTarget* rt) {
  SWindow::OnPaint(rt);
  // Called only to refresh bkgndSkin_ and posSkin_ to the current scale before they are used
  // below.
  GetBkgndSkin();
  GetPosSkin();
  CRect rc = GetClientRect();
  if (bkgndSkin_) bkgndSkin_->DrawByState(rt, rc, 0, GetAlpha());
  long long range = static_cast<long long>(max_) - min_;
  long long done = range > 0 ? static_cast<long long>(shown_) - min_ : 0;
  if (posSkin_ && done > 0) {
    CRect bar = rc;
    // The done length is proportional: a 200 px wide client with range 0..100 and shown 30 gives a
    // 60 px bar.
    if (vertical_) bar.top = rc.bottom - static_cast<int>(rc.Height() * done / range);
    else bar.right = rc.left + static_cast<int>(rc.Width() * done / range);
    if (!bar.IsRectEmpty()) {
      // The bar's skin keeps its rounded ends by drawing full size, clipped to the done part
      // when that is narrower than the skin's own size.
      CSize min = posSkin_->GetSkinSize();
      if ((!vertical_ && bar.Width() < min.cx) || (vertical_ && bar.Height() < min.cy)) {
        CRect full = bar;
        // With a 10 px wide skin and a 4 px bar, the skin is drawn 10 px wide (never past the
        // client edge) and clipped to the 4 px.
        if (vertical_) full.top = std::max(rc.top, static_cast<int>(bar.bottom - min.cy));
        else full.right = std::min(rc.right, static_cast<int>(bar.left + min.cx));
        rt->PushClipRect(bar);
        posSkin_->DrawByState(rt, full, 0, GetAlpha());
        rt->PopClip();
      } else {
        posSkin_->DrawByState(rt, bar, 0, GetAlpha());
      }
    }
  }
  if (showPercent_ && range > 0) {
    // The percentage is truncated by integer division: 2 done out of 3 reads 66%.
    std::wstring text = std::to_wstring(done * 100 / range) + L"%";
    COLORREF color = CR_INVALID;
    // The text colour comes from the nearest window up the parent chain that sets one, falling
    // back to opaque black.
    for (SWindow* w = this; w && color == CR_INVALID; w = w->GetParent()) color = w->GetTextColor();
    COLORREF oldColor = rt->SetTextColor(color == CR_INVALID ? RGBA(0, 0, 0, 255) : color);
    SAutoRefPtr<IFont> oldFont = rt->SelectFont(GetFont());
    CRect trc = rc;
    rt->DrawText(text, trc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    rt->SelectFont(oldFont);
    rt->SetTextColor(oldColor);
  }
}

}  // namespace SOUI
