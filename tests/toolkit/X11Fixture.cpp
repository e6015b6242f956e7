/*
 * Helpers for tests against a real X server: they find and start Xvfb and openbox as background
 * tools, run the UI thread's message loop under a 20 s bound, and provide XPeer, a second xcb
 * connection. XPeer reads pixels, stacking, properties and geometry, and sends XTEST input and
 * root client messages. Each query sends one request and blocks on its reply, which is released
 * with free. Input and message methods end with Sync, a round trip that returns once the server
 * has handled every earlier request on the connection. The free functions at the end compare and
 * blend 0xAARRGGBB pixels.
 */
#include "tests/toolkit/X11Fixture.h"

#include <unistd.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/window/Window.h"
#include "toolkit/render/PngCodec.h"

namespace sandpiper::test {

// Only these two fixed paths are tried, and the first executable one wins.
std::string FindXvfb() {
  for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

bool Xvfb::Start(const std::string& path) {
  // -noreset: without it the server resets whenever its last client leaves and drops the
  // connections being set up meanwhile (a presenter connecting as a peer disconnects fails).
  server_ = std::make_unique<BackgroundTool>(std::vector<std::string>{
      path, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
  // With -displayfd 1 the server writes its display number as one line, so an empty line means no
  // number came and Start fails; a line "7" gives the display ":7".
  server_->WaitForOutput("\n");
  std::string number = server_->ReadLine();
  if (number.empty()) return false;
  display_ = ":" + number;
  return true;
}

std::string FindWindowManager() {
  for (const char* p : {"/usr/bin/openbox", "/usr/local/bin/openbox"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

bool WindowManager::Start(const std::string& path, const std::string& display) {
  platform::process::HostCommand command;
  command.argv = {path, "--sm-disable"};
  command.environment = {{"DISPLAY", display}};
  wm_ = std::make_unique<BackgroundTool>(command);
  // A separate connection is used only for polling; if it fails, Start returns false at once.
  XPeer peer(display);
  if (!peer.Ok()) return false;
  // The manager names itself early in its start and drops map requests that come before it has
  // taken the screen whole: it is ready once it has managed a window (a probe of ours, given
  // WM_STATE), mapped again each round until it is.
  xcb_connection_t* c = peer.Conn();
  xcb_window_t probe = xcb_generate_id(c);
  // The probe is 8x8 and left unmapped here, so nothing is requested of the manager before its
  // check property appears.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, peer.Root(), 0, 0, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  bool managed = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop ends on the 20 s bound, once the probe is managed, or as soon as the manager process
  // has finished.
  for (int round = 0; std::chrono::steady_clock::now() < until && !managed && !wm_->Finished(); ++round) {
    std::vector<std::uint32_t> check = peer.Property32(peer.Root(), "_NET_SUPPORTING_WM_CHECK");
    // The remap happens only after the supporting-WM check holds a nonzero window, and only on
    // rounds 0, 10, 20 and so on. With the 20 ms sleep, that is roughly every 200 ms plus the
    // round trips.
    if (!check.empty() && check[0] != 0 && round % 10 == 0) {
      xcb_unmap_window(c, probe);
      xcb_map_window(c, probe);
    }
    // The manager sets WM_STATE on a window it manages, so a nonempty property is the readiness
    // signal.
    managed = !peer.Property32(probe, "WM_STATE").empty();
    if (!managed) ::usleep(20000);
  }
  xcb_destroy_window(c, probe);
  // This round trip makes sure the destroy has been handled before Start returns.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return managed;
}

bool PumpUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // Waits up to 100 ms for input, then drains every queued message. done() is tested only
    // between drains, so it is checked about every 100 ms when idle.
    platform::MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, 0);
    MSG m{};
    while (platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) platform::DispatchMessageW(&m);
  }
  return true;
}

XPeer::XPeer(const std::string& display) {
  conn_ = xcb_connect(display.c_str(), nullptr);
  // Only the first screen's root is used; on a connection error root_ stays 0, and Ok reports the
  // error.
  if (!xcb_connection_has_error(conn_)) root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
}

XPeer::~XPeer() {
  // xcb_connect returns a connection object even on error, and it still has to be released here.
  if (conn_) xcb_disconnect(conn_);
}

bool XPeer::Ok() const { return conn_ && !xcb_connection_has_error(conn_); }

std::vector<std::uint32_t> XPeer::Image(xcb_window_t w, int x, int y, int width, int height) {
  xcb_get_image_reply_t* img = xcb_get_image_reply(
      conn_,
      xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
      nullptr);
  if (!img) return {};
  std::vector<std::uint32_t> px(static_cast<std::size_t>(width) * height);
  // A 24-bit window's top byte is padding and is masked off below; a 32-bit one keeps it as alpha.
  const bool argb = img->depth == 32;
  // The copy happens only when the reply holds 4 bytes per pixel, for example at least 8 bytes for
  // 2x1; otherwise the pixels stay zero.
  if (static_cast<std::size_t>(xcb_get_image_data_length(img)) >= px.size() * 4)
    std::memcpy(px.data(), xcb_get_image_data(img), px.size() * 4);
  if (!argb)
    for (auto& p : px) p &= 0xFFFFFFu;
  std::free(img);
  return px;
}

std::uint32_t XPeer::Pixel(xcb_window_t w, int x, int y) {
  auto px = Image(w, x, y, 1, 1);
  return px.empty() ? 0xDEADBEEF : px[0];
}

std::vector<xcb_window_t> XPeer::Stacking() {
  std::vector<xcb_window_t> out;
  // The query-tree reply lists the children from bottom to top of the stacking order, and that
  // order is kept.
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
  if (!tree) return out;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, kids[i]), nullptr);
    // Children that are not viewable, or whose attributes can't be read, are left out.
    if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) out.push_back(kids[i]);
    std::free(a);
  }
  std::free(tree);
  return out;
}

void XPeer::Sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

void XPeer::MoveTo(int x, int y) {
  xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), 0);
  Sync();
}

void XPeer::Button(bool down) {
  // Detail 1 is the first pointer button.
  xcb_test_fake_input(conn_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  Sync();
}

void XPeer::Click(int x, int y) {
  MoveTo(x, y);
  Button(true);
  Button(false);
}

void XPeer::Key(std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  xcb_get_keyboard_mapping_reply_t* km = xcb_get_keyboard_mapping_reply(
      conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
  if (!km) return;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(km);
  int n = xcb_get_keyboard_mapping_keysyms_length(km);
  std::uint8_t code = 0;
  for (int i = 0; i < n && !code; ++i)
    if (syms[i] == keysym) code = static_cast<std::uint8_t>(setup->min_keycode + i / km->keysyms_per_keycode);
  std::free(km);
  // If the keysym is in no keycode's entries, nothing is sent.
  if (!code) return;
  xcb_test_fake_input(conn_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(conn_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  Sync();
}

xcb_atom_t XPeer::Atom(const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : 0;
  std::free(r);
  return a;
}

std::vector<std::uint32_t> XPeer::Property32(xcb_window_t w, const char* name) {
  std::vector<std::uint32_t> out;
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
  if (r && r->format == 32) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    // The value length is in bytes here, so dividing by 4 gives the element count.
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return out;
}

std::string XPeer::Property8(xcb_window_t w, const char* name) {
  std::string out;
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
  if (r && r->format == 8)
    out.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
  std::free(r);
  return out;
}

bool XPeer::Viewable(xcb_window_t w) {
  xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
  bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(a);
  return viewable;
}

std::pair<int, int> XPeer::RootPosition(xcb_window_t w) {
  xcb_translate_coordinates_reply_t* t =
      xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, w, root_, 0, 0), nullptr);
  // (-1, -1) marks a failed translation.
  std::pair<int, int> at = t ? std::pair<int, int>(t->dst_x, t->dst_y) : std::pair<int, int>(-1, -1);
  std::free(t);
  return at;
}

void XPeer::SendToRoot(xcb_window_t w, const char* type, std::uint32_t d0, std::uint32_t d1, std::uint32_t d2) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = Atom(type);
  ev.data.data32[0] = d0, ev.data.data32[1] = d1, ev.data.data32[2] = d2;
  // The event is not propagated and goes to the root with the substructure masks, the way EWMH
  // messages reach the window manager.
  xcb_send_event(conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  Sync();
}

bool SaveRgbPng(const std::vector<std::uint32_t>& pixels, int width, int height, const std::string& path) {
  std::vector<std::uint32_t> opaque(pixels);
  // The top byte is forced to 0xFF so the padding byte of a 24-bit capture is not taken as
  // transparency; the stride is width * 4 bytes.
  for (auto& p : opaque) p |= 0xFF000000u;
  return SOUI::WritePngFile(path, opaque.data(), width, height, width * 4);
}

std::uint32_t BlendOver(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t keep = 255 - (src >> 24);
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // Each byte, alpha included, is src + round(dst * (255 - srcAlpha) / 255). With src 0x80800000
    // over 0xFFFFFFFF, keep is 127: red is 128 + 127 = 255 and green is 0 + 127, giving
    // 0xFFFF7F7F.
    std::uint32_t c = ((src >> shift) & 0xFF) + (((dst >> shift) & 0xFF) * keep + 127) / 255;
    // Sums above 255 are clamped, so inputs that are not premultiplied can't carry into the next
    // byte.
    out |= std::min<std::uint32_t>(c, 255) << shift;
  }
  return out;
}

int ColourDistance(std::uint32_t a, std::uint32_t b) {
  int d = 0;
  // Only bytes 0, 8 and 16 are compared, and the result is the largest single-channel difference,
  // not a sum.
  for (int shift = 0; shift < 24; shift += 8)
    d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return d;
}

}  // namespace sandpiper::test
