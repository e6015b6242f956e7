/*
 * Builds, once for the whole process, the table of the program's window, DC and module-file
 * services given to every loaded module; `size` records the table's own size.
 */
#include "platform/module/HostImports.h"

namespace platform {

const HostImports& ProgramHostImports() {
  static const HostImports imports{
      sizeof(HostImports),
      &platform::RegisterClassExW,
      &platform::CreateWindowExW,
      &platform::DestroyWindow,
      &platform::DefWindowProcW,
      &platform::PostMessageW,
      &platform::IsWindow,
      &platform::CreateCompatibleDC,
      &platform::CreateDIBSection,
      &platform::SelectObject,
      &platform::DeleteDC,
      &platform::DeleteObject,
      &platform::GetDeviceCaps,
      &platform::GetModuleFileNameW,
  };
  return imports;
}

}  // namespace platform
