#pragma once
// Presenters show host surfaces to people. Every host draws into its off-screen surface; after
// each frame it hands the surface and the rectangle that changed to the presenter installed
// here. With none installed (the default, and what tests use) surfaces are only kept: tests
// snapshot them (SHostWnd::SnapshotToPng) and drive hosts with injected input.
//
// The X11 presenter (SX11Presenter.h) gives visible hosts real windows on a display.
#include <memory>

#include "platform/window/WindowTypes.h"
#include "toolkit/render/IRender.h"

namespace SOUI {

class IHostPresenter {
 public:
  virtual ~IHostPresenter() = default;
  // On the host's thread after a frame: rc (client coordinates) of surface changed.
  virtual void Present(HWND hwnd, IRenderTarget* surface, const CRect& rc) = 0;
  // On the host's thread, when a press on a caption starts a drag at screenPoint: true when the
  // window system took the move over (a window manager moves the window until the button is
  // released; the caption then does nothing); false to let the caption move it itself.
  virtual bool BeginSystemMove(HWND hwnd, POINT screenPoint) {
    (void)hwnd, (void)screenPoint;
    return false;
  }
};

// Installs the presenter (null: none); returns the previous one.
std::shared_ptr<IHostPresenter> SetHostPresenter(std::shared_ptr<IHostPresenter> presenter);
std::shared_ptr<IHostPresenter> GetHostPresenter();

}  // namespace SOUI
