#pragma once
// The program's services that a run-time loaded module uses in place of the system libraries a
// Windows module imports (user32's windows and messages, gdi32's memory DCs). The services live
// in the program (static libraries), so a module cannot link them itself: its window would sit
// in a second window table that the program's message loops never serve.
//
// A module that needs them exports
//     extern "C" void SandpiperBindHostImports(const platform::HostImports* imports);
// and LoadLibraryW calls it once, right after the library is first loaded, with the program's
// table (which lives as long as the process). A module checks `size` before it uses a field
// added later.
#include <cstddef>

#include "platform/gdiplus/Gdi.h"
#include "platform/module/Module.h"
#include "platform/window/Window.h"

namespace platform {

struct HostImports {
  std::size_t size;  // sizeof(HostImports) of the program
  // Windows and messages (platform/window).
  decltype(&platform::RegisterClassExW) registerClassEx;
  decltype(&platform::CreateWindowExW) createWindowEx;
  decltype(&platform::DestroyWindow) destroyWindow;
  decltype(&platform::DefWindowProcW) defWindowProc;
  decltype(&platform::PostMessageW) postMessage;
  decltype(&platform::IsWindow) isWindow;
  // Memory DCs holding a DIB section (platform/gdiplus/Gdi.h).
  decltype(&platform::CreateCompatibleDC) createCompatibleDc;
  decltype(&platform::CreateDIBSection) createDibSection;
  decltype(&platform::SelectObject) selectObject;
  decltype(&platform::DeleteDC) deleteDc;
  decltype(&platform::DeleteObject) deleteObject;
  decltype(&platform::GetDeviceCaps) getDeviceCaps;
  // The program's own file (platform/module).
  decltype(&platform::GetModuleFileNameW) getModuleFileName;
};

// The program's table.
const HostImports& ProgramHostImports();

// The name of the export LoadLibraryW looks for.
inline constexpr char kBindHostImportsExport[] = "SandpiperBindHostImports";
using BindHostImportsProc = void (*)(const HostImports*);

}  // namespace platform
