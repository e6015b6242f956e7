#pragma once
// The program's /uidemo switch: opens the toolkit demo host (res/layout/demo_main.xml) while the
// real pages do not exist yet. With /snapshot=<file.png> it draws the host off-screen, writes the
// picture and ends; otherwise it needs a display ($DISPLAY or /display=:N) and shows the host in
// a real X11 window until it is closed.
#include <string>

// Returns the program's exit code: 0 done, 2 no display, 3 the demo could not start.
int RunToolkitDemo(const std::wstring& snapshotPath, const std::wstring& display);
