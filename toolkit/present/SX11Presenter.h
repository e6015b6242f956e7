#pragma once
// The X11 presenter: real windows for people. Installed on the UI thread, it is both the window
// system's display back end (platform/window/WindowBackEnd.h) and the toolkit's host presenter
// (window/SPresenter.h):
//
// - every top-level window of this process gets an X window (no frame: hosts draw their own
//   caption) that follows it: shown, hidden, moved, resized, renamed, destroyed;
// - each frame a host paints is copied into its X window (the rectangle that changed);
// - the connection's descriptor joins the UI thread's queue wait (WatchDescriptor): pointer and
//   key events come back as injected input, exposure as invalidation, the close request as
//   WM_CLOSE, a resize or move made on the screen as SetWindowPos;
// - a press activates as on Windows (platform::ActivateOnPress: a disabled window brings its
//   owner's enabled popup forward instead), and the X windows are stacked as the window system
//   orders them (owned windows above their owners, top-most ones above the rest);
// - translucent (WS_EX_LAYERED) windows: where a compositing manager runs (the screen's
//   _NET_WM_CM_S<n> selection has an owner when the presenter connects) they get a 32-bit ARGB
//   visual and the manager blends them; where none runs, the presenter blends each one itself
//   over the last frames of this program's windows beneath it (bottom to top, black where none
//   is), and blends it again whenever a frame, a place or the stacking beneath it changes.
//
// It needs a display with a 24-bit TrueColor root visual (Xvfb gives one). Connect fails (null)
// when there is no display; the program then stays off-screen.
#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window/WindowBackEnd.h"
#include "toolkit/window/SPresenter.h"

namespace SOUI {

class SX11Presenter : public platform::IWindowBackEnd,
                      public IHostPresenter,
                      public std::enable_shared_from_this<SX11Presenter> {
 public:
  // Connects to the display named (null or empty: $DISPLAY). Null when none answers.
  static std::shared_ptr<SX11Presenter> Connect(const std::string& display = {});
  ~SX11Presenter() override;

  // Becomes the window back end and the host presenter, and watches the connection on the
  // calling thread (the UI thread). Windows made before are not shown.
  bool Install();
  void Uninstall();

  // The size of the X screen (the window system's monitor is a machine setting and may differ).
  CSize ScreenSize() const { return {screen_->width_in_pixels, screen_->height_in_pixels}; }
  // The X window of a window (0 when it has none) and whether the server has mapped it.
  std::uint32_t NativeWindow(HWND hwnd);
  bool IsMapped(HWND hwnd);
  // Whether a compositing manager blends translucent windows (else the presenter does).
  bool HasCompositor() const { return composited_; }

  // IWindowBackEnd
  void OnCreated(const platform::WindowFacts& facts) override;
  void OnChanged(const platform::WindowFacts& facts, DWORD changes) override;
  void OnInvalidated(HWND, const RECT&) override {}
  void OnDestroyed(HWND hwnd) override;
  // IHostPresenter
  void Present(HWND hwnd, IRenderTarget* surface, const CRect& rc) override;

 private:
  SX11Presenter() = default;
  bool Init(const std::string& display);
  void OnEvents();
  void Handle(xcb_generic_event_t* ev);
  HWND WindowOf(xcb_window_t w);
  xcb_atom_t Atom(const char* name);
  int KeysymToVk(xcb_keycode_t code) const;
  void SetTitle(xcb_window_t w, const std::wstring& title);
  void FindArgbVisual();
  // Stacks the X windows as the window system orders its top-level windows; raise: the top one
  // goes above every other window of the screen too.
  void Restack(bool raise);
  // This program's windows that have an X window, top first.
  std::vector<HWND> StackedWindows();
  // Where no compositing manager runs: blends the translucent window over what lies beneath it
  // within screenRect and puts the result into its X window.
  void Compose(HWND layered, const RECT& screenRect);
  // Composes every shown translucent window at or above `from` (all when null) that overlaps
  // screenRect (null: the whole of each).
  void ComposeAbove(HWND from, const RECT* screenRect);
  // Puts the pixels of rc (window coordinates) into an X window; px is rc's top-left pixel,
  // stride the words from one row to the next.
  void PutPixels(xcb_window_t w, int depth, const std::uint32_t* px, int stride, const RECT& rc);

  struct Native {
    xcb_window_t window = 0;
    RECT rect{};  // what the server has, as far as we know
    bool visible = false;
    bool mapped = false;
    bool layered = false;  // WS_EX_LAYERED when made
    int depth = 24;        // 32 for a translucent window with a compositing manager
    SAutoRefPtr<IBitmap> frame;  // the last frame presented (premultiplied ARGB)
  };

  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = 0;
  bool composited_ = false;
  xcb_visualid_t argbVisual_ = 0;
  xcb_colormap_t argbColormap_ = 0;
  xcb_gcontext_t argbGc_ = 0;
  xcb_atom_t wmProtocols_ = 0, wmDelete_ = 0, netWmName_ = 0, utf8String_ = 0;
  int minKeycode_ = 0, keysymsPerKeycode_ = 0;
  std::vector<std::uint32_t> keysyms_;
  std::mutex lock_;
  std::map<HWND, Native> windows_;
  std::deque<xcb_generic_event_t*> queued_;
  UINT_PTR watch_ = 0;
  bool installed_ = false;
};

}  // namespace SOUI
