/*
 * Registers the program's embedded font from its own module's resources for this process, and
 * removes it again by handle.
 */
#include "app/ProgramFont.h"

#include "Share/Log.h"
#include "platform/core/Errors.h"
#include "platform/fs/Resource.h"
#include "platform/gdiplus/FontResource.h"

HANDLE AddProgramFont() {
  HRSRC found = platform::FindResourceW(nullptr, MAKEINTRESOURCEW(kProgramFontResourceId), L"RESDATA");
  if (!found) {
    LOG_WARN(L"AddProgramFont,没有字体资源,{}", kProgramFontResourceId);
    return nullptr;
  }
  HGLOBAL loaded = platform::LoadResource(nullptr, found);
  // A failed load gives null bytes, and null bytes or a zero size skip registration, ending in the
  // error log with the last error.
  const void* bytes = loaded ? platform::LockResource(loaded) : nullptr;
  const DWORD size = platform::SizeofResource(nullptr, found);
  HANDLE font = nullptr;
  DWORD fonts = 0;
  if (bytes && size > 0) font = platform::AddFontMemResourceEx(bytes, size, nullptr, &fonts);
  // The resource is freed on every path where it loaded.
  if (loaded) platform::FreeResource(loaded);
  if (font)
    LOG_INFO(L"AddProgramFont,已注册字体,{} 个", fonts);
  else
    LOG_ERROR(L"AddProgramFont,字体注册失败,{}", platform::GetLastError());
  return font;
}

void RemoveProgramFont(HANDLE font) {
  if (font) platform::RemoveFontMemResourceEx(font);
}
