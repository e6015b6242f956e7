#pragma once
// "skinani": the base of animated skins. It keeps the frames (a bitmap and a delay in
// hundredths of a second each) and the current frame; a frame is drawn as the state of the same
// number, stretched into the destination. Subclasses fill the frames from a file or from
// memory (LoadFromFile / LoadFromMemory return the frame count, 0 when nothing decoded).
#include <string>
#include <vector>

#include "toolkit/res/SSkin.h"

namespace SOUI {

struct SAniFrame {
  SAutoRefPtr<IBitmap> bitmap;
  int delay = 0;  // hundredths of a second
};

class SSkinAni : public SSkinObjBase {
  SOUI_CLASS_NAME(SSkinObjBase, L"skinani")
 public:
  virtual int LoadFromFile(const std::wstring& path) = 0;
  virtual int LoadFromMemory(const void* data, std::size_t size) = 0;

  int GetFrameCount() const { return static_cast<int>(frames_.size()); }
  int GetCurrentFrame() const { return current_; }
  void SetCurrentFrame(int frame);
  // The delay of a frame (-1: the current one); -1 when the skin has fewer than 2 frames or
  // the index is out of range.
  int GetFrameDelay(int frame = -1) const;
  const std::vector<SAniFrame>& Frames() const { return frames_; }
  // The first frame's size (0 x 0 without frames).
  CSize GetSkinSize() const override;

 protected:
  void OnDraw(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const override;
  void OnScaleTo(int fromScale, int toScale) override;
  void SetFrames(std::vector<SAniFrame> frames);
  void CopyAni(const SSkinAni& o) {
    CopyBase(o);
    frames_ = o.frames_;
    current_ = o.current_;
  }

  std::vector<SAniFrame> frames_;
  int current_ = 0;
};

}  // namespace SOUI
