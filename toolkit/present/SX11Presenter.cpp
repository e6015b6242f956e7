/*
 * Shows the toolkit's top-level windows on an X11 display through xcb. Connect opens the
 * connection, interns the atoms, loads the keyboard map and detects a compositing manager. Install
 * puts the connection's descriptor into the platform loop and makes the presenter the window back
 * end and the host presenter. The window system then calls OnCreated, OnChanged, OnDestroyed and
 * Present to mirror each top-level window as an X window, recorded in windows_ under lock_.
 * Handle, on the UI thread, turns X events into injected input and window calls. Without a
 * compositing manager, layered windows are blended here by Compose, from the last frames of the
 * windows beneath them.
 */
#include "toolkit/present/SX11Presenter.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Share/Log.h"
#include "platform/window/Window.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

std::shared_ptr<SX11Presenter> SX11Presenter::Connect(const std::string& display) {
  std::shared_ptr<SX11Presenter> p(new SX11Presenter());
  // When Init fails the half-made presenter is dropped, and its destructor disconnects whatever
  // connection was opened.
  if (!p->Init(display)) return nullptr;
  return p;
}

bool SX11Presenter::Init(const std::string& display) {
  int screenNo = 0;
  // An empty name passes null, so xcb takes the display from the environment; screenNo receives
  // the screen number that the name selects.
  conn_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNo);
  // A null connection counts as XCB_CONN_ERROR, so both failure kinds end Init with the same log
  // line.
  if (const int error = conn_ ? xcb_connection_has_error(conn_) : XCB_CONN_ERROR) {
    LOG_INFO(L"SX11Presenter::Connect,no display,{},xcb error {}", Utf8ToWide(display), error);
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
  screen_ = it.data;
  // Only a 24-bit root is accepted, because PutPixels sends ordinary windows 32-bit words at depth
  // 24.
  if (!screen_ || screen_->root_depth != 24) {
    LOG_ERROR(L"SX11Presenter::Connect,the display's root is not 24-bit,{}", screen_ ? screen_->root_depth : 0);
    return false;
  }
  gc_ = xcb_generate_id(conn_);
  std::uint32_t gcValues[] = {0};
  // Graphics exposures are off, so put_image through this context brings back no GraphicsExpose or
  // NoExpose events.
  xcb_create_gc(conn_, gc_, screen_->root, XCB_GC_GRAPHICS_EXPOSURES, gcValues);
  // A compositing manager owns the screen's _NET_WM_CM_S<n> selection.
  std::string cmName = "_NET_WM_CM_S" + std::to_string(screenNo);
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, Atom(cmName.c_str())), nullptr);
  // A failed reply counts as no compositing manager; std::free of the null reply does nothing.
  composited_ = owner && owner->owner != XCB_NONE;
  std::free(owner);
  // FindArgbVisual clears composited_ again when the screen offers no 32-bit TrueColor visual, so
  // the log below reports the final choice.
  if (composited_) FindArgbVisual();
  LOG_INFO(L"SX11Presenter::Connect,translucent windows blended by {}",
           composited_ ? L"the compositing manager" : L"the presenter");
  wmProtocols_ = Atom("WM_PROTOCOLS");
  wmDelete_ = Atom("WM_DELETE_WINDOW");
  netWmName_ = Atom("_NET_WM_NAME");
  utf8String_ = Atom("UTF8_STRING");
  wmChangeState_ = Atom("WM_CHANGE_STATE");
  wmState_ = Atom("WM_STATE");
  netSupported_ = Atom("_NET_SUPPORTED");
  netSupportingWmCheck_ = Atom("_NET_SUPPORTING_WM_CHECK");
  netWmPid_ = Atom("_NET_WM_PID");
  netWmIcon_ = Atom("_NET_WM_ICON");
  netWmMoveResize_ = Atom("_NET_WM_MOVERESIZE");
  netActiveWindow_ = Atom("_NET_ACTIVE_WINDOW");
  netWmWindowType_ = Atom("_NET_WM_WINDOW_TYPE");
  netWmTypeNormal_ = Atom("_NET_WM_WINDOW_TYPE_NORMAL");
  netWmTypeDialog_ = Atom("_NET_WM_WINDOW_TYPE_DIALOG");
  motifWmHints_ = Atom("_MOTIF_WM_HINTS");
  wmInstance_ = program_invocation_short_name;
  wmClass_ = wmInstance_;
  // The class is the instance name with its first letter in upper case, for example "demo" gives
  // the class "Demo".
  if (!wmClass_.empty()) wmClass_[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(wmClass_[0])));
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  minKeycode_ = setup->min_keycode;
  // The whole keycode range is fetched once. keysyms_ is a flat table of keysymsPerKeycode_
  // entries per keycode, starting at minKeycode_, and KeysymToVk reads it.
  xcb_get_keyboard_mapping_reply_t* km = xcb_get_keyboard_mapping_reply(
      conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
  if (km) {
    keysymsPerKeycode_ = km->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(km);
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(km));
    std::free(km);
  }
  return true;
}

void SX11Presenter::FindArgbVisual() {
  // The inner break only leaves the visual loop; the check on argbVisual_ below stops the depth
  // loop at the first match.
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d)) {
    if (d.data->depth != 32) continue;
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR) continue;
      argbVisual_ = v.data->visual_id;
      break;
    }
    if (argbVisual_) break;
  }
  if (!argbVisual_) {
    LOG_ERROR(L"SX11Presenter::Connect,a compositing manager runs but the screen has no 32-bit visual");
    composited_ = false;
    return;
  }
  argbColormap_ = xcb_generate_id(conn_);
  // A window whose visual differs from the root's needs a colormap of that visual; OnCreated
  // passes this one to every ARGB window.
  xcb_create_colormap(conn_, XCB_COLORMAP_ALLOC_NONE, argbColormap_, screen_->root, argbVisual_);
  // A graphics context serves drawables of its own depth: made on a 32-bit pixmap.
  xcb_pixmap_t pix = xcb_generate_id(conn_);
  xcb_create_pixmap(conn_, 32, pix, screen_->root, 1, 1);
  argbGc_ = xcb_generate_id(conn_);
  std::uint32_t gcValues[] = {0};
  xcb_create_gc(conn_, argbGc_, pix, XCB_GC_GRAPHICS_EXPOSURES, gcValues);
  // The pixmap only fixed the context's depth, so it is freed at once; argbGc_ is then used for
  // any 32-bit window of the screen.
  xcb_free_pixmap(conn_, pix);
}

std::vector<std::uint32_t> SX11Presenter::Property32(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
  std::vector<std::uint32_t> out;
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, property, type, 0, 4096), nullptr);
  // A missing property, another format or another type all give an empty vector, which callers
  // read as "absent".
  if (r && r->format == 32 && r->type == type) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return out;
}

bool SX11Presenter::HasWindowManager() {
  // EWMH: the root names a check window that names itself.
  std::vector<std::uint32_t> check = Property32(screen_->root, netSupportingWmCheck_, XCB_ATOM_WINDOW);
  // A check property left by a manager that has gone is caught by the second read: the named
  // window must name itself.
  if (check.empty() || check[0] == XCB_NONE) return false;
  std::vector<std::uint32_t> self = Property32(check[0], netSupportingWmCheck_, XCB_ATOM_WINDOW);
  return !self.empty() && self[0] == check[0];
}

bool SX11Presenter::WindowManagerSupports(const char* atomName) {
  // Each call asks the server again, so support is judged when the call is made and not cached.
  if (!HasWindowManager()) return false;
  const xcb_atom_t wanted = Atom(atomName);
  std::vector<std::uint32_t> supported = Property32(screen_->root, netSupported_, XCB_ATOM_ATOM);
  return std::find(supported.begin(), supported.end(), wanted) != supported.end();
}

void SX11Presenter::SetWmClass(const std::string& instance, const std::string& className) {
  // Only windows created afterwards use these names, because SetDesktopProperties writes WM_CLASS
  // just once, when each window is made.
  wmInstance_ = instance;
  wmClass_ = className;
}

void SX11Presenter::SetIcon(IBitmap* icon) {
  icon_.clear();
  if (icon && icon->Width() > 0 && icon->Height() > 0) {
    const std::uint32_t w = icon->Width(), h = icon->Height();
    // The property holds width, height, then the pixels row by row, one CARDINAL each: 2 + w*h
    // words.
    icon_.reserve(2 + static_cast<std::size_t>(w) * h);
    icon_.push_back(w);
    icon_.push_back(h);
    const std::uint32_t* px = icon->GetPixelBits();
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
      // The property wants straight (not premultiplied) alpha.
      const std::uint32_t p = px[i], a = p >> 24;
      if (a == 0 || a == 255) {
        icon_.push_back(a == 0 ? 0 : p);
        continue;
      }
      std::uint32_t out = a << 24;
      for (int shift = 0; shift < 24; shift += 8)
        out |= std::min<std::uint32_t>(255, (((p >> shift) & 0xFF) * 255 + a / 2) / a) << shift;
      icon_.push_back(out);
    }
  }
  std::vector<xcb_window_t> ids;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Ids are gathered under the lock and the properties are written outside it. Override-redirect
    // windows never carry an icon, because SetDesktopProperties also skips them.
    for (auto& [hwnd, n] : windows_)
      if (!n.overrideRedirect) ids.push_back(n.window);
  }
  for (xcb_window_t w : ids) PutIcon(w);
  xcb_flush(conn_);
}

void SX11Presenter::PutIcon(xcb_window_t w) {
  // An empty icon_, because none was given or the bitmap had no size, removes the property instead
  // of writing an empty one.
  if (icon_.empty())
    xcb_delete_property(conn_, w, netWmIcon_);
  else
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, netWmIcon_, XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(icon_.size()), icon_.data());
}

void SX11Presenter::SendToRoot(xcb_window_t w, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1, std::uint32_t d2,
                               std::uint32_t d3, std::uint32_t d4) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = type;
  ev.data.data32[0] = d0, ev.data.data32[1] = d1, ev.data.data32[2] = d2, ev.data.data32[3] = d3;
  ev.data.data32[4] = d4;
  // The message goes to the root with the substructure masks, where a window manager listens. w
  // names the window the request is about.
  xcb_send_event(conn_, 0, screen_->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
}

void SX11Presenter::SetDesktopProperties(xcb_window_t w, const platform::WindowFacts& f, bool overrideRedirect) {
  // WM_CLASS: instance and class, each ended by a NUL.
  std::string cls = wmInstance_ + '\0' + wmClass_ + '\0';
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(cls.size()), cls.data());
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, netWmPid_, XCB_ATOM_CARDINAL, 32, 1, &pid);
  if (overrideRedirect) return;
  // WM_HINTS: input (InputHint) and the initial state (StateHint: 1 normal, 3 iconic).
  std::uint32_t hints[9] = {1 | 2, 1, f.iconic ? 3u : 1u, 0, 0, 0, 0, 0, 0};
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
  // WM_NORMAL_HINTS: the program places and sizes its windows (USPosition, USSize, PPosition,
  // PSize), so a manager keeps them where they were made.
  std::uint32_t size[18] = {1 | 2 | 4 | 8,
                            static_cast<std::uint32_t>(f.rect.left),
                            static_cast<std::uint32_t>(f.rect.top),
                            static_cast<std::uint32_t>(std::max<int>(1, f.rect.right - f.rect.left)),
                            static_cast<std::uint32_t>(std::max<int>(1, f.rect.bottom - f.rect.top))};
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, size);
  // No frame from the window manager: the host draws its own caption.
  std::uint32_t motif[5] = {2, 0, 0, 0, 0};
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, motifWmHints_, motifWmHints_, 32, 5, motif);
  // Listing WM_DELETE_WINDOW makes a manager's close button send a client message, which Handle
  // turns into WM_CLOSE, instead of ending the connection.
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, wmProtocols_, XCB_ATOM_ATOM, 32, 1, &wmDelete_);
  // An owned window is its owner's transient (a dialog over the main window, its mask).
  xcb_window_t owner = f.owner ? NativeWindow(f.owner) : 0;
  if (owner)
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
  const xcb_atom_t type = owner ? netWmTypeDialog_ : netWmTypeNormal_;
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, netWmWindowType_, XCB_ATOM_ATOM, 32, 1, &type);
  PutIcon(w);
}

SX11Presenter::~SX11Presenter() {
  // Events that the loop's check pulled from xcb but OnEvents never handled belong to the
  // presenter and are freed here.
  for (xcb_generic_event_t* e : queued_) std::free(e);
  if (conn_) xcb_disconnect(conn_);
}

xcb_atom_t SX11Presenter::Atom(const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : 0;
  std::free(r);
  return a;
}

bool SX11Presenter::Install() {
  // A second Install changes nothing. shared_from_this below needs the presenter to be owned by a
  // shared_ptr, as Connect makes it.
  if (installed_) return true;
  int fd = xcb_get_file_descriptor(conn_);
  watch_ = platform::WatchDescriptor(
      fd, POLLIN, [this](int, short revents) {
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
          LOG_ERROR(L"SX11Presenter,the display connection ended");
          // On hang-up or error the watch removes itself, so the loop stops waking for a dead
          // descriptor.
          platform::UnwatchDescriptor(watch_);
          watch_ = 0;
          return;
        }
        OnEvents();
      },
      [this]() {
        // xcb may already hold events read from the socket, which the descriptor will not signal
        // again. This check flushes requests, moves one such event into queued_, and reports true
        // while any event is queued.
        xcb_flush(conn_);
        if (xcb_generic_event_t* e = xcb_poll_for_queued_event(conn_)) {
          queued_.push_back(e);
          return true;
        }
        return !queued_.empty();
      });
  if (!watch_) return false;
  platform::SetWindowBackEnd(shared_from_this());
  SetHostPresenter(shared_from_this());
  installed_ = true;
  return true;
}

void SX11Presenter::Uninstall() {
  if (!installed_) return;
  installed_ = false;
  // The watch, back end and host presenter are released before the windows go, so no later call or
  // event reaches a window being destroyed.
  if (watch_) platform::UnwatchDescriptor(watch_), watch_ = 0;
  platform::SetWindowBackEnd(nullptr);
  SetHostPresenter(nullptr);
  std::lock_guard<std::mutex> g(lock_);
  // Every X window is destroyed and forgotten, so later window system calls find no entry and do
  // nothing.
  for (auto& [hwnd, n] : windows_) xcb_destroy_window(conn_, n.window);
  windows_.clear();
  xcb_flush(conn_);
}

std::uint32_t SX11Presenter::NativeWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = windows_.find(hwnd);
  // 0 when the window has no X window here.
  return it == windows_.end() ? 0 : it->second.window;
}

bool SX11Presenter::IsMapped(HWND hwnd) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = windows_.find(hwnd);
  return it != windows_.end() && it->second.mapped;
}

HWND SX11Presenter::WindowOf(xcb_window_t w) {
  std::lock_guard<std::mutex> g(lock_);
  // A linear search over all mirrored windows, taken under the lock for each event.
  for (auto& [hwnd, n] : windows_)
    if (n.window == w) return hwnd;
  return nullptr;
}

void SX11Presenter::SetTitle(xcb_window_t w, const std::wstring& title) {
  std::string utf8 = WideToUtf8(title);
  // The same UTF-8 bytes go into WM_NAME and into _NET_WM_NAME, the latter typed UTF8_STRING.
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(utf8.size()), utf8.data());
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, netWmName_, utf8String_, 8,
                      static_cast<std::uint32_t>(utf8.size()), utf8.data());
}

// ---- Window system side (any thread; xcb serialises requests itself) ----

void SX11Presenter::OnCreated(const platform::WindowFacts& f) {
  // Child and message-only windows get no X window of their own.
  if (!f.topLevel || f.messageOnly) return;
  Native n;
  n.window = xcb_generate_id(conn_);
  n.rect = f.rect;
  n.layered = (f.exStyle & WS_EX_LAYERED) != 0;
  // Menus, drop-down lists and tooltips never take the activation: no manager places, frames or
  // focuses them.
  n.overrideRedirect = (f.exStyle & WS_EX_NOACTIVATE) != 0;
  const std::uint32_t overrideRedirect = n.overrideRedirect ? 1 : 0;
  // X rejects zero sizes, so an empty rectangle still gives a 1x1 window.
  int w = std::max<int>(1, f.rect.right - f.rect.left), h = std::max<int>(1, f.rect.bottom - f.rect.top);
  const std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                               XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_LEAVE_WINDOW |
                               XCB_EVENT_MASK_FOCUS_CHANGE;
  if (n.layered && composited_) {
    // An ARGB window: the compositing manager blends it with what lies beneath.
    n.depth = 32;
    std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
                         XCB_CW_COLORMAP;
    // The values follow the mask's bits in ascending order, as X requires. The border pixel and
    // colormap must be given because the window's depth differs from its parent's.
    std::uint32_t values[] = {0, 0, overrideRedirect, events, argbColormap_};
    xcb_create_window(conn_, 32, n.window, screen_->root, static_cast<std::int16_t>(f.rect.left),
                      static_cast<std::int16_t>(f.rect.top), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, argbVisual_, mask, values);
  } else {
    std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
    // A layered window without compositing starts black, the colour Compose also starts from;
    // other windows start white.
    std::uint32_t values[] = {n.layered ? screen_->black_pixel : screen_->white_pixel, overrideRedirect, events};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, n.window, screen_->root, static_cast<std::int16_t>(f.rect.left),
                      static_cast<std::int16_t>(f.rect.top), static_cast<std::uint16_t>(w),
                      static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, mask,
                      values);
  }
  // The properties come before any map, so a window manager sees class, hints and type when it
  // first handles the window.
  SetDesktopProperties(n.window, f, n.overrideRedirect);
  SetTitle(n.window, f.title);
  // Hidden windows, and minimised ones with no manager to keep an icon, stay unmapped.
  if (f.visible && !f.iconic) {
    xcb_map_window(conn_, n.window), n.visible = true;
  } else if (f.visible && !n.overrideRedirect && HasWindowManager()) {
    // Made minimised: mapped with the iconic initial state, the manager keeps it as an icon.
    xcb_map_window(conn_, n.window), n.iconified = true;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    // The entry exists before Restack, which only orders windows found in windows_.
    windows_[f.window] = n;
  }
  // A new X window starts above all others; the window system may order it below some.
  Restack(false);
}

void SX11Presenter::OnChanged(const platform::WindowFacts& f, DWORD changes) {
  // The entry is copied out so that the X requests run without the lock.
  Native n;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = windows_.find(f.window);
    if (it == windows_.end()) return;
    n = it->second;
  }
  bool shown = f.visible && !f.iconic;
  if ((changes & (platform::WindowChange::Visible | platform::WindowChange::Placement)) && shown != n.visible) {
    if (shown) {
      // Mapping an iconified window asks the manager to restore it (ICCCM).
      n.iconified = false;
      xcb_map_window(conn_, n.window);
    } else if (f.visible && f.iconic && !n.overrideRedirect && HasWindowManager()) {
      // Minimised: the manager iconifies it (its task bar or icon list gives it back).
      n.iconified = true;
      SendToRoot(n.window, wmChangeState_, 3);
    } else {
      // Hidden, or minimised with no manager: unmapped.
      n.iconified = f.visible && f.iconic;
      xcb_unmap_window(conn_, n.window);
    }
    n.visible = shown;
  } else if ((changes & platform::WindowChange::Visible) && !f.visible && n.iconified) {
    // Hidden while iconified by the manager: withdrawn.
    n.iconified = false;
    xcb_unmap_window(conn_, n.window);
    // ICCCM withdrawal of an iconic window: the unmap alone tells the manager nothing, since the
    // window is already unmapped, so a synthetic UnmapNotify follows. Handle ignores it by its
    // synthetic bit.
    xcb_unmap_notify_event_t un{};
    un.response_type = XCB_UNMAP_NOTIFY;
    un.event = screen_->root;
    un.window = n.window;
    xcb_send_event(conn_, 0, screen_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&un));
  }
  if ((changes & (platform::WindowChange::Position | platform::WindowChange::Placement)) &&
      std::memcmp(&f.rect, &n.rect, sizeof(RECT)) != 0) {
    std::uint32_t v[] = {static_cast<std::uint32_t>(f.rect.left), static_cast<std::uint32_t>(f.rect.top),
                         static_cast<std::uint32_t>(std::max<int>(1, f.rect.right - f.rect.left)),
                         static_cast<std::uint32_t>(std::max<int>(1, f.rect.bottom - f.rect.top))};
    xcb_configure_window(conn_, n.window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, v);
    n.rect = f.rect;
  }
  if (changes & platform::WindowChange::Text) SetTitle(n.window, f.title);
  xcb_flush(conn_);
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = windows_.find(f.window);
    // Only visible, rect and iconified are written back; mapped and frame may have been changed
    // meanwhile by OnMapped or Present.
    if (it != windows_.end()) it->second.visible = n.visible, it->second.rect = n.rect, it->second.iconified = n.iconified;
  }
  // The top X window is raised only when the window is now first in the window system's order.
  if (changes & platform::WindowChange::ZOrder) Restack(platform::GetWindow(f.window, GW_HWNDFIRST) == f.window);
  const DWORD beneath = platform::WindowChange::Position | platform::WindowChange::Visible |
                        platform::WindowChange::Placement | platform::WindowChange::ZOrder;
  // Without compositing, any change to what lies beneath translucent windows recomposes all of
  // them from their last frames.
  if (!composited_ && (changes & beneath)) ComposeAbove(nullptr, nullptr);
}

std::vector<HWND> SX11Presenter::StackedWindows() {
  HWND any = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (windows_.empty()) return {};
    any = windows_.begin()->first;
  }
  std::vector<HWND> order;
  // The walk runs top to bottom through the window system's order, keeping only mirrored windows.
  // Any mirrored window serves as the start, since GW_HWNDFIRST leads to the first window.
  for (HWND h = platform::GetWindow(any, GW_HWNDFIRST); h; h = platform::GetWindow(h, GW_HWNDNEXT)) {
    std::lock_guard<std::mutex> g(lock_);
    if (windows_.count(h)) order.push_back(h);
  }
  return order;
}

void SX11Presenter::Restack(bool raise) {
  std::vector<xcb_window_t> ids;
  for (HWND h : StackedWindows()) {
    // The lock is taken per step, so windows destroyed during the walk are simply skipped.
    std::lock_guard<std::mutex> g(lock_);
    auto it = windows_.find(h);
    if (it != windows_.end()) ids.push_back(it->second.window);
  }
  if (ids.empty()) return;
  if (raise) {
    std::uint32_t v[] = {XCB_STACK_MODE_ABOVE};
    // Only the top window is moved relative to other clients' windows; the rest are placed
    // relative to it.
    xcb_configure_window(conn_, ids[0], XCB_CONFIG_WINDOW_STACK_MODE, v);
  }
  for (std::size_t i = 1; i < ids.size(); ++i) {
    // Each window goes directly below the one before it, for example with A, B, C: B below A, then
    // C below B.
    std::uint32_t v[] = {ids[i - 1], XCB_STACK_MODE_BELOW};
    xcb_configure_window(conn_, ids[i], XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, v);
  }
  xcb_flush(conn_);
}

namespace {

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // Rectangles that do not meet give an all-zero one, which Empty reports as empty.
  if (r.right <= r.left || r.bottom <= r.top) return RECT{0, 0, 0, 0};
  return r;
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Premultiplied src over dst, each of the four bytes.
std::uint32_t Over(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t keep = 255 - (src >> 24);
  // keep is 255 minus the source alpha; 0 means an opaque source, which replaces the destination
  // whole.
  if (keep == 0) return src;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // The premultiplied source adds directly, and the destination is scaled by keep with rounding.
    // For example, source alpha 128 gives keep 127, destination 200 becomes (200*127+127)/255 =
    // 100, and a source channel of 60 gives 160.
    std::uint32_t c = ((src >> shift) & 0xFF) + (((dst >> shift) & 0xFF) * keep + 127) / 255;
    out |= std::min<std::uint32_t>(c, 255) << shift;
  }
  return out;
}

}  // namespace

void SX11Presenter::ComposeAbove(HWND from, const RECT* screenRect) {
  // The walk goes from the top down; windows below from are unaffected by its change, so the walk
  // stops after it. A null from recomposes every layered window.
  for (HWND h : StackedWindows()) {
    RECT rect{};
    bool compose = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto it = windows_.find(h);
      if (it != windows_.end() && it->second.layered && it->second.visible && it->second.frame) {
        // With a screen area, only the part of each window inside it is recomposed.
        rect = screenRect ? Intersect(*screenRect, it->second.rect) : it->second.rect;
        compose = !Empty(rect);
      }
    }
    if (compose) Compose(h, rect);
    if (h == from) break;
  }
}

void SX11Presenter::Compose(HWND layered, const RECT& screenRect) {
  std::vector<HWND> order = StackedWindows();
  auto at = std::find(order.begin(), order.end(), layered);
  if (at == order.end()) return;
  struct Layer {
    SAutoRefPtr<IBitmap> frame;
    RECT rect;
    bool layered;
  };
  std::vector<Layer> layers;  // bottom first, the translucent window last
  xcb_window_t target = 0;
  RECT area{};
  {
    std::lock_guard<std::mutex> g(lock_);
    auto self = windows_.find(layered);
    if (self == windows_.end() || !self->second.visible || !self->second.frame) return;
    target = self->second.window;
    area = Intersect(screenRect, self->second.rect);
    // Layers are gathered from the bottom up to the translucent window itself, so layers.back()
    // below is always that window, checked visible with a frame just above.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      auto n = windows_.find(*it);
      if (n != windows_.end() && n->second.visible && n->second.frame)
        layers.push_back({n->second.frame, n->second.rect, n->second.layered});
      if (*it == layered) break;
    }
  }
  if (Empty(area)) return;
  const int w = area.right - area.left, h = area.bottom - area.top;
  // The canvas starts opaque black; only this program's own windows are blended in, so anything
  // else beneath shows as black.
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h, 0xFF000000u);
  for (const Layer& l : layers) {
    RECT part = Intersect(area, RECT{l.rect.left, l.rect.top, l.rect.left + static_cast<LONG>(l.frame->Width()),
                                     l.rect.top + static_cast<LONG>(l.frame->Height())});
    // Each layer is clipped both to its frame and to its window, since a frame can be smaller or
    // larger than the window's current rectangle.
    part = Intersect(part, l.rect);
    if (Empty(part)) continue;
    const std::uint32_t* px = l.frame->GetPixelBits();
    const int stride = static_cast<int>(l.frame->Width());
    for (LONG y = part.top; y < part.bottom; ++y) {
      // For example, a layer at (100, 50) with part.left 120 and y 60 starts at row 10, column 20
      // of its frame.
      const std::uint32_t* src = px + static_cast<std::size_t>(y - l.rect.top) * stride + (part.left - l.rect.left);
      std::uint32_t* dst = &out[static_cast<std::size_t>(y - area.top) * w + (part.left - area.left)];
      for (LONG x = part.left; x < part.right; ++x, ++src, ++dst)
        *dst = l.layered ? Over(*src, *dst) : (*src | 0xFF000000u);
    }
  }
  RECT client = area;
  const RECT& own = layers.back().rect;
  client.left -= own.left, client.right -= own.left, client.top -= own.top, client.bottom -= own.top;
  // The result goes into the translucent window at depth 24, in its client coordinates.
  PutPixels(target, 24, out.data(), w, RECT{client.left, client.top, client.right, client.bottom});
}

void SX11Presenter::OnMapped(HWND hwnd, bool mapped) {
  bool restoredByManager = false, iconifiedByManager = false;
  xcb_window_t w = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    Native& n = it->second;
    // OnMapped runs from MapNotify and UnmapNotify on the UI thread; mapped records the server's
    // actual state.
    n.mapped = mapped;
    w = n.window;
    if (mapped && n.iconified) {
      // The manager gave an icon back (its task bar) without our asking.
      n.iconified = false;
      n.visible = true;
      restoredByManager = true;
    } else if (!mapped && n.visible && !n.iconified && !n.overrideRedirect) {
      iconifiedByManager = true;  // to be checked: an unmap we did not make
    }
  }
  if (restoredByManager) {
    // The window system is asked to restore only when it still thinks the window minimised, so a
    // restore that it started itself is not repeated.
    if (platform::IsIconic(hwnd)) platform::PostMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    return;
  }
  if (!iconifiedByManager) return;
  // A manager that iconified the window on its own (its minimise) says so in WM_STATE.
  std::vector<std::uint32_t> state = Property32(w, wmState_, wmState_);
  // Unmaps that this program made, and a manager's withdrawals, leave no IconicState (3), so they
  // go no further.
  if (state.empty() || state[0] != 3) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    it->second.iconified = true;
    it->second.visible = false;
  }
  if (!platform::IsIconic(hwnd)) platform::PostMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

bool SX11Presenter::BeginSystemMove(HWND hwnd, POINT screenPoint) {
  xcb_window_t w = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = windows_.find(hwnd);
    // Override-redirect windows are placed by this program alone, and hidden ones have nothing to
    // move.
    if (it == windows_.end() || it->second.overrideRedirect || !it->second.visible) return false;
    w = it->second.window;
  }
  if (!WindowManagerSupports("_NET_WM_MOVERESIZE")) return false;
  // Only while the button is still down: a manager whose move starts after the release would
  // wait for a release that never comes.
  xcb_query_pointer_reply_t* ptr = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, w), nullptr);
  // Bit 1 of the mask is the left button.
  const bool held = ptr && (ptr->mask & XCB_BUTTON_MASK_1);
  std::free(ptr);
  if (!held) return false;
  // The press's implicit grab is ours: given up, so that the manager can grab the pointer.
  xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
  // EWMH values: direction 8 is a move, the drag uses button 1, and source 1 marks a request from
  // an application.
  constexpr std::uint32_t kMove = 8, kButton1 = 1, kSourceApplication = 1;
  SendToRoot(w, netWmMoveResize_, static_cast<std::uint32_t>(screenPoint.x), static_cast<std::uint32_t>(screenPoint.y),
             kMove, kButton1, kSourceApplication);
  xcb_flush(conn_);
  return true;
}

void SX11Presenter::OnDestroyed(HWND hwnd) {
  xcb_window_t w = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    w = it->second.window;
    // The entry is erased before the X window is destroyed, so no other path looks up the id after
    // it is gone.
    windows_.erase(it);
  }
  xcb_destroy_window(conn_, w);
  xcb_flush(conn_);
  // What lay beneath the translucent windows may be gone.
  if (!composited_) ComposeAbove(nullptr, nullptr);
}

void SX11Presenter::Present(HWND hwnd, IRenderTarget* surface, const CRect& rcIn) {
  if (!surface) return;
  SAutoRefPtr<IBitmap> snap = surface->GetSnapshot();
  Native n;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    // The snapshot is kept as the window's last frame, for Compose to use when this window lies
    // beneath a translucent one or is translucent itself.
    it->second.frame = snap;
    n = it->second;
  }
  // The update is clipped to the snapshot; an area wholly outside it puts nothing.
  CRect rc = rcIn & CRect(0, 0, snap->Width(), snap->Height());
  if (rc.IsRectEmpty()) return;
  if (!n.layered || composited_)
    PutPixels(n.window, n.depth,
              snap->GetPixelBits() + static_cast<std::size_t>(rc.top) * snap->Width() + rc.left,
              static_cast<int>(snap->Width()), RECT{rc.left, rc.top, rc.right, rc.bottom});
  if (!composited_) {
    // For example, a window at left 100 updating from client x 10 gives a screen left of 110; the
    // windows from this one upward are recomposed over that area.
    RECT onScreen{n.rect.left + rc.left, n.rect.top + rc.top, n.rect.left + rc.right, n.rect.top + rc.bottom};
    ComposeAbove(hwnd, &onScreen);
  }
}

void SX11Presenter::PutPixels(xcb_window_t w, int depth, const std::uint32_t* px, int stride, const RECT& rc) {
  // Premultiplied ARGB words in native order are what a ZPixmap of 32 bits a pixel takes on a
  // little-endian server (at depth 24 the top byte is ignored; at depth 32 it is the alpha a
  // compositing manager blends with). Rows go in bands that fit a request.
  std::uint32_t maxBytes = xcb_get_maximum_request_length(conn_) * 4 - 64;
  int width = rc.right - rc.left;
  if (width <= 0 || rc.bottom <= rc.top) return;
  // A row wider than a whole request still gets a band of one row.
  int rowsPerBand = std::max<int>(1, static_cast<int>(maxBytes / (static_cast<std::uint32_t>(width) * 4)));
  std::vector<std::uint32_t> band;
  for (int y = rc.top; y < rc.bottom; y += rowsPerBand) {
    int rows = std::min<int>(rowsPerBand, rc.bottom - y);
    band.resize(static_cast<std::size_t>(rows) * width);
    for (int r = 0; r < rows; ++r)
      std::memcpy(&band[static_cast<std::size_t>(r) * width], px + static_cast<std::size_t>(y - rc.top + r) * stride,
                  static_cast<std::size_t>(width) * 4);
    // The context must match the target's depth, so 32-bit windows use argbGc_.
    xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, depth == 32 ? argbGc_ : gc_, static_cast<std::uint16_t>(width),
                  static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(rc.left), static_cast<std::int16_t>(y), 0,
                  static_cast<std::uint8_t>(depth), static_cast<std::uint32_t>(band.size() * 4),
                  reinterpret_cast<const std::uint8_t*>(band.data()));
  }
  xcb_flush(conn_);
}

// ---- Events (the UI thread, inside its queue wait) ----

void SX11Presenter::OnEvents() {
  // Events that the loop's check stashed come first, then those xcb has read since, so their order
  // is kept.
  while (!queued_.empty()) {
    xcb_generic_event_t* e = queued_.front();
    queued_.pop_front();
    Handle(e);
    std::free(e);
  }
  while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
    Handle(e);
    std::free(e);
  }
  // Once the connection has failed, the descriptor is no longer watched, so the loop does not spin
  // on it.
  if (xcb_connection_has_error(conn_) && watch_) {
    LOG_ERROR(L"SX11Presenter,the display connection failed");
    platform::UnwatchDescriptor(watch_);
    watch_ = 0;
  }
}

int SX11Presenter::KeysymToVk(xcb_keycode_t code) const {
  if (keysymsPerKeycode_ <= 0) return 0;
  // Only the first keysym of each keycode is used; for example keycode 38, with minKeycode_ 8 and
  // 4 keysyms per code, reads entry 120.
  std::size_t i = static_cast<std::size_t>(code - minKeycode_) * keysymsPerKeycode_;
  if (i >= keysyms_.size()) return 0;
  std::uint32_t s = keysyms_[i];
  // Lower-case letters map to the upper-case codes, which double as the virtual-key codes of
  // letter keys; digits map to themselves.
  if (s >= 'a' && s <= 'z') return static_cast<int>(s - 'a' + 'A');
  if ((s >= 'A' && s <= 'Z') || (s >= '0' && s <= '9')) return static_cast<int>(s);
  // Twelve consecutive keysyms map onto VK_F1 onward.
  if (s >= 0xffbe && s <= 0xffc9) return VK_F1 + static_cast<int>(s - 0xffbe);
  switch (s) {
    case 0x20: return VK_SPACE;
    case 0xff08: return VK_BACK;
    case 0xff09: return VK_TAB;
    case 0xff0d: return VK_RETURN;
    case 0xff1b: return VK_ESCAPE;
    case 0xff50: return VK_HOME;
    case 0xff51: return VK_LEFT;
    case 0xff52: return VK_UP;
    case 0xff53: return VK_RIGHT;
    case 0xff54: return VK_DOWN;
    case 0xff55: return VK_PRIOR;
    case 0xff56: return VK_NEXT;
    case 0xff57: return VK_END;
    case 0xff63: return VK_INSERT;
    case 0xffff: return VK_DELETE;
    case 0xffe1:
    case 0xffe2: return VK_SHIFT;
    case 0xffe3:
    case 0xffe4: return VK_CONTROL;
    case 0xffe9:
    case 0xffea: return VK_MENU;
    // Keys not listed give 0, and Handle drops them.
    default: return 0;
  }
}

void SX11Presenter::Handle(xcb_generic_event_t* ev) {
  auto screenPoint = [](HWND hwnd, int x, int y) {
    POINT p{x, y};
    platform::ClientToScreen(hwnd, &p);
    return p;
  };
  // The top bit marks an event sent by a client, so it is masked off before the type is compared.
  switch (ev->response_type & 0x7F) {
    case XCB_EXPOSE: {
      auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
      if (HWND h = WindowOf(e->window)) {
        RECT r{e->x, e->y, e->x + e->width, e->y + e->height};
        // The exposed area is already in client coordinates; it is invalidated without erasing.
        platform::InvalidateRect(h, &r, FALSE);
      }
      break;
    }
    case XCB_MAP_NOTIFY: {
      auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
      if (HWND h = WindowOf(e->window)) OnMapped(h, true);
      break;
    }
    case XCB_UNMAP_NOTIFY: {
      auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(ev);
      // Our own synthetic withdrawal notice comes back through the root; only the window's
      // own notices count.
      if (ev->response_type & 0x80) break;
      if (HWND h = WindowOf(e->window)) OnMapped(h, false);
      break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      auto* e = reinterpret_cast<xcb_button_press_event_t*>(ev);
      HWND h = WindowOf(e->event);
      if (!h) break;
      bool down = (ev->response_type & 0x7F) == XCB_BUTTON_PRESS;
      POINT p = screenPoint(h, e->event_x, e->event_y);
      // Buttons 4 to 7 are wheel steps: 4 and 5 vertical, 6 and 7 horizontal, with 4 and 7
      // positive. Only presses count, so each step gives one message.
      if (e->detail >= 4 && e->detail <= 7) {
        if (down)
          platform::InjectMouseInput(e->detail <= 5 ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL, p,
                                     (e->detail == 4 || e->detail == 7) ? WHEEL_DELTA : -WHEEL_DELTA);
        break;
      }
      // As on Windows: a disabled window is not activated; its owner's enabled popup comes
      // forward instead.
      if (down) platform::ActivateOnPress(h);
      // Buttons other than 1 and 3 all become middle-button messages.
      UINT msg = e->detail == 1 ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP)
                 : e->detail == 3 ? (down ? WM_RBUTTONDOWN : WM_RBUTTONUP)
                                  : (down ? WM_MBUTTONDOWN : WM_MBUTTONUP);
      platform::InjectMouseInput(msg, p);
      break;
    }
    case XCB_MOTION_NOTIFY: {
      auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
      if (HWND h = WindowOf(e->event)) platform::InjectMouseInput(WM_MOUSEMOVE, screenPoint(h, e->event_x, e->event_y));
      break;
    }
    case XCB_LEAVE_NOTIFY: {
      auto* e = reinterpret_cast<xcb_leave_notify_event_t*>(ev);
      if (HWND h = WindowOf(e->event)) platform::PostMessageW(h, WM_MOUSELEAVE, 0, 0);
      break;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
      auto* e = reinterpret_cast<xcb_key_press_event_t*>(ev);
      int vk = KeysymToVk(e->detail);
      // The keycode goes along as the scan code.
      if (vk) platform::InjectKeyInput(vk, (ev->response_type & 0x7F) == XCB_KEY_PRESS, e->detail);
      break;
    }
    case XCB_FOCUS_IN: {
      auto* e = reinterpret_cast<xcb_focus_in_event_t*>(ev);
      // Focus that follows the pointer (no window manager) is no activation.
      if (e->detail == XCB_NOTIFY_DETAIL_POINTER || e->detail == XCB_NOTIFY_DETAIL_POINTER_ROOT ||
          e->detail == XCB_NOTIFY_DETAIL_NONE)
        break;
      HWND h = WindowOf(e->event);
      // A window that is already foreground is not activated again.
      if (h && platform::GetForegroundWindow() != h) platform::ActivateOnPress(h);
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
      HWND h = WindowOf(e->window);
      if (!h) break;
      RECT now{};
      platform::GetWindowRect(h, &now);
      // A synthetic notice (from a window manager) carries root coordinates; a real one from a
      // reparenting manager does not, so only its size is taken.
      int x = (ev->response_type & 0x80) ? e->x : now.left, y = (ev->response_type & 0x80) ? e->y : now.top;
      RECT want{x, y, x + e->width, y + e->height};
      {
        std::lock_guard<std::mutex> g(lock_);
        // The rectangle is recorded before SetWindowPos, so the OnChanged that follows finds it
        // unchanged and sends no configure request back.
        windows_[h].rect = want;
      }
      if (std::memcmp(&want, &now, sizeof(RECT)) != 0)
        platform::SetWindowPos(h, nullptr, x, y, e->width, e->height, SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
      if (e->type == wmProtocols_ && e->data.data32[0] == wmDelete_)
        if (HWND h = WindowOf(e->window)) platform::PostMessageW(h, WM_CLOSE, 0, 0);
      break;
    }
    default: break;
  }
}

}  // namespace SOUI
