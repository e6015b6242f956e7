#pragma once
// The one case folding of every Windows-side name comparison: file and folder names, registry
// key and value names, INI sections and keys, window classes, machine.ini sections and keys.
//
// A character folds to its simple upper-case form (one character to one character, as Windows
// compares names), for the whole Basic Multilingual Plane: "Äpfel" and "äpfel", "Σ", "σ" and
// "ς", "Ж" and "ж" are the same name. Characters beyond it stay as they are, as they do on
// Windows, whose names are compared by 16-bit units. The table is built into the program, so
// the result never depends on the C locale or on setlocale.
#include <string>
#include <string_view>

namespace platform {

wchar_t FoldCase(wchar_t c);
std::wstring FoldCase(std::wstring_view text);
bool EqualNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace platform
