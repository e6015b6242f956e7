#pragma once
// The first start after a re-install (launch switch "/success"), run by the entry before the
// toolkit is set up: Wi-Fi profiles back, single-instance test, desktop wait, uninstall entry
// and shortcuts, firewall rules, the installation's setup folders gone, the shell told that
// associations changed, machine id to the user's registry.
#include <functional>
#include <string>

class CSingleExe;

struct FirstStartOptions {
  // Whether the shell's desktop exists yet; tried every second until true or until the wait
  // below has passed (then the first start goes on without the desktop).
  std::function<bool()> desktopReady;
  unsigned desktopWaitMs = 120000;
};

// Gives `single` the program's instance settings (mutex "MUTEX_SANDPIPER", class
// "MainClsKitewingApp", title "Pebble一键重装系统", 3000 ms search). False when another instance
// runs (its window brought to the front; nothing else done); true when the sequence ran.
bool RunFirstStartIntegration(CSingleExe& single, const FirstStartOptions& options);

// The setup folders the installation leaves on the system drive ("<drive>:\Windows\Setup\Scripts",
// "\Drivers", "\Upgrades").
std::wstring FirstStartSetupFolder(int index);
