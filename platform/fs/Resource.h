#pragma once
// Resources of the program's own module: typed, numbered blobs found, loaded and sized the
// Windows way. On this machine the program's resources are a process-wide table that the
// program's resource bundle (and tests) fill with RegisterResource.
#include <string>

#include "platform/core/Errors.h"
#include "platform/core/WinTypes.h"

struct HRSRC__;
using HRSRC = HRSRC__*;

// A numeric resource id in the name argument.
inline const wchar_t* MAKEINTRESOURCEW(int id) {
  return reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(static_cast<WORD>(id)));
}
inline bool IS_INTRESOURCE(const wchar_t* name) { return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0; }

namespace platform {

// The program's module (null) only. Names and types are numbers (MAKEINTRESOURCEW) or texts,
// texts compared without regard to case. ERROR_RESOURCE_TYPE_NOT_FOUND /
// ERROR_RESOURCE_NAME_NOT_FOUND when missing; ERROR_MOD_NOT_FOUND for another module.
HRSRC FindResourceW(HMODULE module, const wchar_t* name, const wchar_t* type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
void* LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL loaded);

namespace resource {
// Adds or replaces a resource of the program; type and name are texts or "#<number>".
void RegisterResource(const std::wstring& type, const std::wstring& name, std::string bytes);
void RemoveResource(const std::wstring& type, const std::wstring& name);
}  // namespace resource

}  // namespace platform
