/*
 * Shows an animated skin frame by frame. While it is registered on the host's timeline,
 * OnNextFrame takes one 10 ms tick off remainingMs_ per call and steps the frame when the time
 * runs out. Registration starts at the first paint, follows the invisible state and ends in
 * OnDestroying. Skins come from the application's pool through "skin", or from a file through
 * PlayFile.
 */
#include "uikit/SGifPlayer.h"

#include "toolkit/SApplication.h"
#include "toolkit/res/SLayoutSize.h"

using namespace SOUI;

namespace uikit {
namespace {
constexpr int kTickMs = 10;        // one timeline tick
constexpr int kZeroDelayMs = 90;   // how long a frame without a delay shows
}  // namespace

SGifPlayer::SGifPlayer() = default;

SGifPlayer::~SGifPlayer() = default;

int SGifPlayer::DelayMs() const {
  const int delay = skin_ ? skin_->GetFrameDelay(frame_) : 0;
  // The skin's delay is in hundredths of a second, so a delay of 5 shows the frame for 50 ms; 0 or
  // less falls back to kZeroDelayMs.
  return delay > 0 ? delay * 10 : kZeroDelayMs;
}

void SGifPlayer::Register() {
  // There is nothing to step when the player is already registered, has no skin or shows a still
  // image. registered_ keeps the timeline's answer, and the countdown restarts at the current
  // frame's delay.
  if (registered_ || !skin_ || skin_->GetFrameCount() < 2) return;
  registered_ = RegisterTimelineHandler(this);
  remainingMs_ = DelayMs();
}

void SGifPlayer::Unregister() {
  if (!registered_) return;
  UnregisterTimelineHandler(this);
  registered_ = false;
}

void SGifPlayer::SetSkin(SSkinAni* skin, bool owned) {
  skin_ = skin;
  ownedSkin_ = owned ? SAutoRefPtr<ISkinObj>(skin) : nullptr;  // a replaced own skin goes here
}

HRESULT SGifPlayer::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (!EqualsNoCase(name, L"skin")) return SWindow::SetAttribute(name, value, loading);
  SApplication* app = SApplication::getSingletonPtr();
  ISkinObj* skin = app ? app->GetSkin(value, GetScale()) : nullptr;
  if (!skin) return E_FAIL;
  auto* ani = sobj_cast<SSkinAni>(skin);
  if (!ani) return S_FALSE;
  SetSkin(ani, false);
  // While loading, the frame and countdown are left as they are; afterwards the new skin starts
  // over at its first frame.
  if (loading) return S_OK;
  frame_ = 0;
  remainingMs_ = DelayMs();
  Invalidate();
  return S_FALSE;
}

void SGifPlayer::OnNextFrame() {
  // The frame changes once the countdown drops below 1, so a 50 ms delay lasts five ticks and a 90
  // ms one lasts nine; the index wraps to 0 after the last frame.
  remainingMs_ -= kTickMs;
  if (remainingMs_ >= 1 || !skin_ || skin_->GetFrameCount() == 0) return;
  frame_ = (frame_ + 1) % skin_->GetFrameCount();
  Invalidate();
  remainingMs_ = DelayMs();
}

void SGifPlayer::OnPaint(IRenderTarget* rt) {
  SWindow::OnPaint(rt);
  // The first paint is the player's first showing in its host (a window made from a layout
  // has no host yet while its attributes are applied).
  if (!painted_) {
    painted_ = true;
    Register();
  }
  if (skin_ && skin_->GetFrameCount() > 0) skin_->DrawByState(rt, GetWindowRect(), frame_);
}

void SGifPlayer::OnStateChanged(DWORD oldState, DWORD newState) {
  SWindow::OnStateChanged(oldState, newState);
  // Only a change of the invisible bit matters: hiding stops the ticks and showing starts them
  // again.
  if ((oldState ^ newState) & WndState_Invisible) {
    if (newState & WndState_Invisible) {
      Unregister();
    } else {
      Register();
    }
  }
}

void SGifPlayer::OnDestroying() { Unregister(); }

CSize SGifPlayer::MeasureContent(int, int) {
  if (!skin_) return {0, 0};
  const CSize size = skin_->GetSkinSize();
  const LayoutUnit unit = SLayoutSize::GetDefUnit();
  return {SLayoutSize{static_cast<float>(size.cx), unit}.toPixelSize(GetScale()),
          SLayoutSize{static_cast<float>(size.cy), unit}.toPixelSize(GetScale())};
}

bool SGifPlayer::PlayFile(const wchar_t* skinClass, const std::wstring& path) {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return false;
  // Adopt takes the reference the factory returned, so a skin that fails the cast or decodes no
  // frame is released when made goes out of scope; SetSkin adds the player's own reference.
  SAutoRefPtr<ISkinObj> made = SAutoRefPtr<ISkinObj>::Adopt(app->CreateSkinByName(skinClass));
  auto* ani = sobj_cast<SSkinAni>(made.get());
  if (!ani || ani->LoadFromFile(path) == 0) return false;
  SetSkin(ani, true);
  frame_ = 0;
  remainingMs_ = DelayMs();
  if (GetLayoutParam().IsWrap(true) || GetLayoutParam().IsWrap(false)) RequestRelayout();
  if (IsVisible(true) && skin_->GetFrameCount() > 1) {
    Register();
  } else {
    Unregister();
  }
  Invalidate();
  return true;
}

bool SGifPlayer::PlayGifFile(const std::wstring& path) { return PlayFile(L"gif", path); }

bool SGifPlayer::PlayApngFile(const std::wstring& path) { return PlayFile(L"apng", path); }

}  // namespace uikit
