#pragma once
// What the two window bases (SDlgBase, SDlgBaseWnd) share: message receivers, the reflection of
// native children's notifications, growth to the minimum size when the display changes, and the
// private theme-style pool.
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "toolkit/res/SStylePool.h"
#include "toolkit/window/SHostWnd.h"
#include "toolkit/window/SWindow.h"

namespace SOUI {

constexpr UINT WM_DISPLAYCHANGE = 0x007E;
// A native child's notification comes back to it as its number plus this.
constexpr UINT OCM_BASE = 0x2000;

// Child windows that see a host's commands, timers, copied data and user messages before the
// host does. Receivers are kept by handle, so one destroyed while registered simply drops out.
class SMsgReceivers {
 public:
  // Duplicates are allowed (the window then sees the message twice).
  void Add(SWindow* wnd);
  // Removes every registration of the window; how many there were.
  int Remove(SWindow* wnd);
  void RemoveAll() { swnds_.clear(); }
  std::size_t Count();
  // Sends the message to each live receiver in order; true (result 0) at the first that handles it.
  bool Dispatch(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

 private:
  void Prune();
  std::vector<SWND> swnds_;
};

// Reflects a native child's notification back to the child as msg + OCM_BASE. True when the
// message counts as handled (the colour messages go on when the child replied 0).
bool ReflectNotifications(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

// WM_DISPLAYCHANGE: a host lower than its minimum height grows to its minimum size, within the
// new screen size (lParam: width in the low word, height in the high word).
void GrowToMinSizeOnDisplayChange(SHostWnd& host, LPARAM lParam);

// Refills a window's private style pool from the layout's "themeStyle" and keeps it on the
// style-pool manager while it has entries. `pushed` tracks whether the pool is on the manager.
void InitPrivateStylePool(SStylePool* pool, bool& pushed, pugi::xml_node layoutRoot, const std::wstring& themeName);
// Takes the pool off the manager (the window object goes).
void ReleasePrivateStylePool(SStylePool* pool, bool& pushed);

}  // namespace SOUI
