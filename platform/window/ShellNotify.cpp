/*
 * Keeps this process's shell change registrations in a table keyed by an increasing id, guarded by
 * one lock, and delivers device and media events to windows by posting messages.
 * SHChangeNotifyRegister turns each entry's item list into a path and stores it. NotifyShellChange
 * scans the table under the lock, drops registrations whose window is gone and collects the
 * matching targets, then posts to them after releasing the lock. BroadcastDeviceChange copies the
 * top-level z-order and posts to each live window. Notices sent through SHChangeNotify are only
 * appended to a separate locked list that callers can read back or clear.
 */
#include "platform/window/ShellNotify.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/FoldCase.h"
#include "platform/window/Window.h"
#include "platform/window/WindowInternal.h"

namespace platform {

namespace {

struct Registration {
  HWND window = nullptr;
  // A set of SHCNRF_ bits. NotifyShellChange delivers only when the interrupt-level or shell-level
  // bit is set.
  int sources = 0;
  LONG events = 0;
  UINT message = 0;
  std::vector<std::pair<std::wstring, bool>> items;  // the folder's path, recursive
};

std::mutex g_lock;
std::map<ULONG, Registration> g_registrations;
// Pre-incremented before use, so the first id is 1 and 0 stays free as the failure value of
// SHChangeNotifyRegister.
ULONG g_nextId = 0;

// Empty when the list is null or cannot be turned into a path. The result is bounded by a MAX_PATH
// buffer.
std::optional<std::wstring> ItemPath(PCIDLIST_ABSOLUTE list) {
  wchar_t path[MAX_PATH] = {};
  if (!list || !SHGetPathFromIDListW(list, path)) return std::nullopt;
  return std::wstring(path);
}

// Media events belong to the desktop's tree: a registration on the desktop folder, recursive.
bool CoversMedia(const Registration& r) {
  // Looked up on every call. If no desktop path is known, no registration covers media events.
  const std::optional<std::wstring> desktop = fs::KnownFolderPath(L"Desktop");
  if (!desktop) return false;
  for (const auto& [path, recursive] : r.items)
    if (recursive && EqualNoCase(path, *desktop)) return true;
  return false;
}

}  // namespace

ULONG SHChangeNotifyRegister(HWND window, int sources, LONG events, UINT message, int entryCount,
                             const SHChangeNotifyEntry* entries) {
  if (!IsWindow(window) || entryCount < 1 || !entries) return 0;
  Registration r{window, sources, events, message, {}};
  // If any entry fails to resolve, the whole call returns 0 and nothing is stored.
  for (int i = 0; i < entryCount; ++i) {
    std::optional<std::wstring> path = ItemPath(entries[i].pidl);
    if (!path) return 0;
    r.items.emplace_back(*path, entries[i].fRecursive != FALSE);
  }
  std::lock_guard lock(g_lock);
  const ULONG id = ++g_nextId;
  g_registrations.emplace(id, std::move(r));
  return id;
}

BOOL SHChangeNotifyDeregister(ULONG registration) {
  std::lock_guard lock(g_lock);
  return g_registrations.erase(registration) ? TRUE : FALSE;
}

void BroadcastDeviceChange(WPARAM event) {
  std::vector<HWND> windows;
  {
    std::lock_guard lock(window_internal::R().mutex);
    // Copied under the registry lock so that PostMessageW, which takes locks of its own, runs
    // after the lock is released.
    windows = window_internal::R().zorder;
  }
  for (HWND h : windows)
    if (IsWindow(h)) PostMessageW(h, WM_DEVICECHANGE, event, 0);
}

void NotifyShellChange(LONG event) {
  std::vector<std::pair<HWND, UINT>> targets;
  {
    std::lock_guard lock(g_lock);
    for (auto it = g_registrations.begin(); it != g_registrations.end();) {
      const Registration& r = it->second;
      // Registrations of destroyed windows are removed during the scan, so the table does not grow
      // with dead windows.
      if (!IsWindow(r.window)) {
        it = g_registrations.erase(it);
        continue;
      }
      if ((r.events & event) && (r.sources & (SHCNRF_InterruptLevel | SHCNRF_ShellLevel)) && CoversMedia(r))
        targets.emplace_back(r.window, r.message);
      ++it;
    }
  }
  // Posted outside g_lock. lParam carries the event bits and wParam is 0.
  for (const auto& [window, message] : targets) PostMessageW(window, message, 0, static_cast<LPARAM>(event));
}

namespace {

// These are function-local statics, so they are built on first use.
std::mutex& NoticeLock() {
  static std::mutex lock;
  return lock;
}
std::vector<ShellChangeNotice>& Notices() {
  static std::vector<ShellChangeNotice> notices;
  return notices;
}

}  // namespace

void SHChangeNotify(LONG event, UINT flags, const void* item1, const void* item2) {
  std::lock_guard guard(NoticeLock());
  Notices().push_back({event, flags, item1 != nullptr, item2 != nullptr});
}

std::vector<ShellChangeNotice> ShellChangeNotices() {
  std::lock_guard guard(NoticeLock());
  // Returns a copy, so callers may read it while new notices keep arriving.
  return Notices();
}

void ResetShellChangeNotices() {
  std::lock_guard guard(NoticeLock());
  Notices().clear();
}

}  // namespace platform
