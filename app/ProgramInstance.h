#pragma once
// How a running program is found on its machine: the single-instance guard's mutex, and the
// class and title of the main window that a second start brings to the front.
#include "Share/CSingleExe.h"

inline constexpr const wchar_t* kProgramMutexName = L"MUTEX_SANDPIPER";
// Also the toolkit application's class, which every host window of the program has.
inline constexpr const wchar_t* kProgramWindowClass = L"MainClsKitewingApp";
inline constexpr const wchar_t* kProgramWindowTitle = L"Pebble一键重装系统";
inline constexpr int kProgramWindowSearchMs = 3000;

// Gives `single` the program's instance settings: the names above and the search for the other
// instance's window (at most kProgramWindowSearchMs).
inline void NameProgramInstance(CSingleExe& single) {
  single.SetMutexName(kProgramMutexName);
  single.SetWndClass(kProgramWindowClass);
  single.SetWndTitle(kProgramWindowTitle);
  single.SetFindTimeout(kProgramWindowSearchMs);
}
