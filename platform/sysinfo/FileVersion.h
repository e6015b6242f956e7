#pragma once
// Version resources of Windows program files (PE images) on the machine's drives.
//
// A bare module name ("kernel32", "D3DCompiler_47.dll") is searched as LoadLibraryW searches
// (platform/module/Module.h); other names are Windows paths.
#include "platform/core/Errors.h"
#include "platform/core/WinTypes.h"

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BDu;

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

}  // namespace platform
