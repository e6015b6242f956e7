#pragma once
// Version resources of Windows program files (PE images) on the machine's drives, and loading
// of libraries by Windows name.
//
// A bare module name ("kernel32", "D3DCompiler_47.dll") is looked for in the system folder and
// then the Windows folder, ".dll" added when it has no extension; other names are Windows paths.
#include "platform/core/WinTypes.h"

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BDu;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "the Windows layout");

namespace platform {

// Size of the file's version block; 0 with the last error when it has none.
DWORD GetFileVersionInfoSizeW(const wchar_t* fileName, DWORD* handle);
BOOL GetFileVersionInfoW(const wchar_t* fileName, DWORD handle, DWORD length, void* data);
// Only the root block ("\") is answered: its VS_FIXEDFILEINFO inside the given block.
BOOL VerQueryValueW(const void* block, const wchar_t* subBlock, void** buffer, UINT* length);

// Loads a host shared library found under the Windows name (its initialisation runs); null
// with ERROR_MOD_NOT_FOUND when no such file exists and ERROR_BAD_EXE_FORMAT when it does not
// load.
HMODULE LoadLibraryW(const wchar_t* fileName);
BOOL FreeLibrary(HMODULE module);

}  // namespace platform
