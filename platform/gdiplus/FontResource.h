#pragma once
// Fonts a program registers for itself from memory (AddFontMemResourceEx), as GDI keeps them:
// private to the process, gone when removed or when the process ends. Here each added font is
// kept in an anonymous in-memory file whose path the drawing side hands to fontconfig as an
// application font (toolkit/render/SFontMap.h follows the list: ProcessFontFiles and its
// generation). Only TrueType and OpenType data (one font or a collection) is taken.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

namespace platform {

// Copies `size` bytes of font data and registers them for this process. Returns the handle
// (never null on success) and the number of fonts in `*fonts`; null with ERROR_INVALID_PARAMETER
// for no data, no `fonts` or a reserved argument, ERROR_INVALID_DATA for data that is not a
// font, or the error of the in-memory file.
HANDLE AddFontMemResourceEx(const void* data, DWORD size, void* reserved, DWORD* fonts);
// Takes a font added above away again; FALSE with ERROR_INVALID_HANDLE for any other handle.
BOOL RemoveFontMemResourceEx(HANDLE font);

namespace fonts {

// The files of the fonts registered now, oldest first (paths a font library can open).
std::vector<std::string> ProcessFontFiles();
// Changes with every registration and removal.
std::uint64_t ProcessFontsGeneration();

}  // namespace fonts
}  // namespace platform
