#pragma once
// "animateimg": plays the frames of its skin (a frame strip such as an "imglist" with "states")
// one after another on the host's 10 ms timeline. "speed" is the time a frame shows in ms
// (default 50, at least 10), "autoStart" (default 1) starts it when it is first placed in a
// shown host, "repeat" the number of rounds (-1, the default: for ever); after the last round it
// stays on the last frame. Start/Stop/IsPlaying control it from code.
#include "toolkit/window/SWindow.h"

namespace SOUI {

class SAnimateImgWnd : public SWindow, public ITimelineHandler {
  SOUI_CLASS_NAME(SWindow, L"animateimg")
 public:
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  // Starts from the current frame; false when the window has no host yet or no frames.
  bool Start();
  void Stop();
  bool IsPlaying() const { return timelineHost_ != nullptr; }
  int GetFrame() const { return frame_; }
  int GetFrameCount() const;
  int GetSpeed() const { return speed_; }

  void OnNextFrame() override;

 protected:
  ~SAnimateImgWnd() override;
  void OnPaint(IRenderTarget* rt) override;
  void OnSize(CSize size) override;

 private:
  int speed_ = 50;
  bool autoStart_ = true;
  bool autoStarted_ = false;
  int repeat_ = -1;
  int rounds_ = 0;
  int frame_ = 0;
  int elapsed_ = 0;
  HWND timelineHost_ = nullptr;
};

}  // namespace SOUI
