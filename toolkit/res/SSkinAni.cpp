/*
 * Keeps an animated skin's frames and draws the frame whose index equals the requested state,
 * stretched into the destination. SetFrames replaces the list, resets the current frame to 0 and
 * sets the state count from the frame count.
 */
#include "toolkit/res/SSkinAni.h"

#include <algorithm>

namespace SOUI {

void SSkinAni::SetFrames(std::vector<SAniFrame> frames) {
  frames_ = std::move(frames);
  current_ = 0;
  // Kept at 1 or more, so a skin with no frames still reports one state.
  states_ = std::max(1, GetFrameCount());
}

void SSkinAni::SetCurrentFrame(int frame) {
  if (frame >= 0 && frame < GetFrameCount()) current_ = frame;
}

int SSkinAni::GetFrameDelay(int frame) const {
  if (GetFrameCount() < 2) return -1;
  if (frame == -1) frame = current_;
  if (frame < 0 || frame >= GetFrameCount()) return -1;
  return frames_[static_cast<std::size_t>(frame)].delay;
}

CSize SSkinAni::GetSkinSize() const {
  if (frames_.empty() || !frames_[0].bitmap) return {};
  return frames_[0].bitmap->Size();
}

void SSkinAni::OnDraw(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const {
  if (state < 0 || state >= GetFrameCount()) return;
  const IBitmap* bitmap = frames_[static_cast<std::size_t>(state)].bitmap;
  if (!bitmap) return;
  rt->DrawBitmapEx(rc, bitmap, CRect(0, 0, bitmap->Width(), bitmap->Height()), EM_STRETCH, alpha);
}

void SSkinAni::OnScaleTo(int fromScale, int toScale) {
  for (auto& frame : frames_) {
    if (!frame.bitmap) continue;
    // Each side is scaled by toScale/fromScale with integer division, e.g. 40x3 from 100 to 150
    // gives 60x4. The max(1, ...) keeps a tiny frame from reaching 0.
    const int w = std::max(1, frame.bitmap->Width() * toScale / fromScale);
    const int h = std::max(1, frame.bitmap->Height() * toScale / fromScale);
    frame.bitmap = frame.bitmap->Scale(w, h, FilterLevel::High);
  }
}

}  // namespace SOUI
