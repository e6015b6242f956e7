#pragma once
// The program's /uidemo switch: opens the toolkit demo host (res/layout/demo_main.xml), the
// toolkit's own controls and a modal dialog; /uidemo=parts opens the program's demo main window
// instead (its caption and bottom parts with logging handlers, and the tip dialog over it,
// app/PartsDemo.h), /uidemo=main the program's main window (UI/MainDlg.h) with its three pages.
// With /snapshot=<file.png> it draws the host off-screen, writes the picture and ends (for
// "parts" also <file>-tip.png, the tip dialog as it shows over the window); otherwise it needs a
// display ($DISPLAY or /display=:N) and shows the host in a real X11 window until it is closed.
// The toolkit is set up as the program sets it up (app/ToolkitSetup.h).
#include <string>

// Returns the program's exit code: 0 done, 2 no display, 3 the demo could not start.
int RunToolkitDemo(const std::wstring& snapshotPath, const std::wstring& display, const std::wstring& page = L"");
