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
// - it speaks to a window manager as desktop programs do: WM_CLASS, WM_HINTS, WM_NORMAL_HINTS
//   (the program places its windows), _NET_WM_NAME, _NET_WM_PID, _NET_WM_ICON, WM_TRANSIENT_FOR
//   for owned windows; menus and tooltips (WS_EX_NOACTIVATE) are override-redirect. A minimised
//   window is iconified by request (ICCCM WM_CHANGE_STATE) where a manager runs, and unmapped
//   where none does; restoring maps it again. An iconify or restore the manager makes on its own
//   (its task bar) reaches the window as SC_MINIMIZE / SC_RESTORE. A caption drag is handed to
//   the manager through _NET_WM_MOVERESIZE where it offers that;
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
  // Whether an EWMH window manager runs now (_NET_SUPPORTING_WM_CHECK), and whether it lists
  // the named atom in _NET_SUPPORTED.
  bool HasWindowManager();
  bool WindowManagerSupports(const char* atomName);
  // WM_CLASS of the windows made from now on (instance and class names); the program's name by
  // default.
  void SetWmClass(const std::string& instance, const std::string& className);
  // The icon the window manager shows for every window (_NET_WM_ICON), now and for windows made
  // later; null clears it. Premultiplied ARGB, as the toolkit's bitmaps are.
  void SetIcon(IBitmap* icon);

  // IWindowBackEnd
  void OnCreated(const platform::WindowFacts& facts) override;
  void OnChanged(const platform::WindowFacts& facts, DWORD changes) override;
  void OnInvalidated(HWND, const RECT&) override {}
  void OnDestroyed(HWND hwnd) override;
  // IHostPresenter
  void Present(HWND hwnd, IRenderTarget* surface, const CRect& rc) override;
  bool BeginSystemMove(HWND hwnd, POINT screenPoint) override;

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
  // The desktop properties of a new X window (class, hints, icon, owner, type).
  void SetDesktopProperties(xcb_window_t w, const platform::WindowFacts& facts, bool overrideRedirect);
  void PutIcon(xcb_window_t w);
  // A 32-bit property of a window as a list (empty when it has none).
  std::vector<std::uint32_t> Property32(xcb_window_t w, xcb_atom_t property, xcb_atom_t type);
  void SendToRoot(xcb_window_t w, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1 = 0, std::uint32_t d2 = 0,
                  std::uint32_t d3 = 0, std::uint32_t d4 = 0);
  // The map or unmap seen for an X window: what the window manager did of its own accord
  // becomes the window's SC_MINIMIZE or SC_RESTORE.
  void OnMapped(HWND hwnd, bool mapped);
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
    bool overrideRedirect = false;  // no window manager handles it (menus, tooltips)
    bool iconified = false;         // minimised: iconified by request, or unmapped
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
  xcb_atom_t wmChangeState_ = 0, wmState_ = 0, netSupported_ = 0, netSupportingWmCheck_ = 0, netWmPid_ = 0,
             netWmIcon_ = 0, netWmMoveResize_ = 0, netActiveWindow_ = 0, netWmWindowType_ = 0,
             netWmTypeNormal_ = 0, netWmTypeDialog_ = 0, motifWmHints_ = 0;
  std::string wmInstance_, wmClass_;
  std::vector<std::uint32_t> icon_;  // _NET_WM_ICON: width, height, then non-premultiplied ARGB rows
  int minKeycode_ = 0, keysymsPerKeycode_ = 0;
  std::vector<std::uint32_t> keysyms_;
  std::mutex lock_;
  std::map<HWND, Native> windows_;
  std::deque<xcb_generic_event_t*> queued_;
  UINT_PTR watch_ = 0;
  bool installed_ = false;
};

}  // namespace SOUI
