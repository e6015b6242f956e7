#pragma once
// Tests on a real X server: an Xvfb of the test's own, a bounded wait that keeps the UI thread's
// loop running, and what another client of the server sees (pixels, stacking) and sends (XTEST
// pointer and keys, as a user's input arrives).
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/RunTool.h"

namespace sandpiper::test {

// The Xvfb binary, empty when it is not installed.
std::string FindXvfb();

// An Xvfb on the display number it picks itself (-displayfd 1: the number on its standard output
// once it accepts connections; -noreset, as the demo's own); stopped when the object goes.
class Xvfb {
 public:
  bool Start(const std::string& path);
  const std::string& Display() const { return display_; }

 private:
  std::unique_ptr<BackgroundTool> server_;
  std::string display_;
};

// A real window manager from Debian (openbox, EWMH) on a display; empty path when it is not
// installed. Start waits until it has taken the screen (its _NET_SUPPORTING_WM_CHECK is set).
std::string FindWindowManager();
class WindowManager {
 public:
  bool Start(const std::string& path, const std::string& display);

 private:
  std::unique_ptr<BackgroundTool> wm_;
};

// Runs the calling thread's message loop until done() or 20 s of real time pass (a failure
// guard, not a synchronisation): false when the bound passed.
bool PumpUntil(const std::function<bool()>& done);

// A second client of the server: what a user and a screenshot tool see.
class XPeer {
 public:
  explicit XPeer(const std::string& display);
  ~XPeer();
  bool Ok() const;
  xcb_connection_t* Conn() const { return conn_; }
  xcb_window_t Root() const { return root_; }
  // One pixel of a window (0x00RRGGBB of a 24-bit window, 0xAARRGGBB of a 32-bit one);
  // 0xDEADBEEF when the server refuses.
  std::uint32_t Pixel(xcb_window_t w, int x, int y);
  // A rectangle of a window, rows top-down (empty when the server refuses).
  std::vector<std::uint32_t> Image(xcb_window_t w, int x, int y, int width, int height);
  // The root's children that are mapped, bottom first (the server's stacking order).
  std::vector<xcb_window_t> Stacking();
  // XTEST input at screen coordinates; each waits until the server has taken it.
  void MoveTo(int x, int y);
  void Button(bool down);
  void Click(int x, int y);
  void Key(std::uint32_t keysym);
  // What a window manager and a task bar read and send: an atom, a 32-bit property as a list
  // (empty when the window has none), an 8-bit one as bytes, whether a window is viewable, its
  // top-left corner on the root, and a client message to the root as EWMH pagers send them.
  xcb_atom_t Atom(const char* name);
  std::vector<std::uint32_t> Property32(xcb_window_t w, const char* name);
  std::string Property8(xcb_window_t w, const char* name);
  bool Viewable(xcb_window_t w);
  std::pair<int, int> RootPosition(xcb_window_t w);
  void SendToRoot(xcb_window_t w, const char* type, std::uint32_t d0, std::uint32_t d1 = 0, std::uint32_t d2 = 0);

 private:
  void Sync();
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

// Writes 0x??RRGGBB pixels as an opaque PNG (for people to look at).
bool SaveRgbPng(const std::vector<std::uint32_t>& pixels, int width, int height, const std::string& path);

// Premultiplied ARGB src over dst (each of the four bytes), as a compositor blends.
std::uint32_t BlendOver(std::uint32_t src, std::uint32_t dst);
// The largest difference between two pixels' colour bytes (alpha left out).
int ColourDistance(std::uint32_t a, std::uint32_t b);

}  // namespace sandpiper::test
