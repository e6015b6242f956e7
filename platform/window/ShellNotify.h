#pragma once
// Device-change notices, as Windows gives them to a program's windows:
// - WM_DEVICECHANGE to every top-level window of the process (BroadcastDeviceChange, posted:
//   wParam the event, lParam 0; no DEV_BROADCAST record is attached);
// - shell change notifications (SHChangeNotifyRegister): a window registers for events on a
//   folder item list and gets its message for each matching event (NotifyShellChange, posted:
//   wParam 0, lParam the event). The only events raised here are media inserted and removed,
//   which belong to the desktop folder's tree: a registration receives them when it is on the
//   desktop folder and recursive, asks for them and names an interrupt- or shell-level source.
// platform/disk raises both when a disk of machine.ini is plugged or unplugged.
#include <vector>

#include "platform/fs/KnownFolders.h"
#include "platform/window/WindowTypes.h"

constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr WPARAM DBT_CUSTOMEVENT = 0x8006;

constexpr int SHCNRF_InterruptLevel = 0x0001;
constexpr int SHCNRF_ShellLevel = 0x0002;
constexpr int SHCNRF_RecursiveInterrupt = 0x1000;
constexpr int SHCNRF_NewDelivery = 0x8000;
constexpr LONG SHCNE_MEDIAINSERTED = 0x00000020;
constexpr LONG SHCNE_MEDIAREMOVED = 0x00000040;
constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;
constexpr UINT SHCNF_IDLIST = 0x0000;
constexpr UINT SHCNF_PATHW = 0x0005;

struct SHChangeNotifyEntry {
  PCIDLIST_ABSOLUTE pidl;
  BOOL fRecursive;
};

namespace platform {

// Registers `window` for `events` on the entries' items; the registration id (never 0), or 0
// for a window that is not live, no entry or a null item list.
ULONG SHChangeNotifyRegister(HWND window, int sources, LONG events, UINT message, int entryCount,
                             const SHChangeNotifyEntry* entries);
BOOL SHChangeNotifyDeregister(ULONG registration);

// Posts WM_DEVICECHANGE (wParam `event`, lParam 0) to every live top-level window of the process.
void BroadcastDeviceChange(WPARAM event);
// Posts each matching registration's message for a media event (SHCNE_MEDIAINSERTED or
// SHCNE_MEDIAREMOVED); registrations of windows that are gone are dropped.
void NotifyShellChange(LONG event);

// What a program tells the shell (SHChangeNotify): no shell listens here, so each notice is only
// recorded (event, flags and whether items came with it); registrations hear nothing of it.
void SHChangeNotify(LONG event, UINT flags, const void* item1, const void* item2);
struct ShellChangeNotice {
  LONG event = 0;
  UINT flags = 0;
  bool item1 = false;
  bool item2 = false;
  bool operator==(const ShellChangeNotice&) const = default;
};
// The notices of this process so far, oldest first; ResetShellChangeNotices forgets them.
std::vector<ShellChangeNotice> ShellChangeNotices();
void ResetShellChangeNotices();

}  // namespace platform
