#pragma once
// The program's theme name and theme style. Start-up sets them once; every window, dialog and
// web-page address reads them. Until start-up sets them both are "default".
#include <string>

// A copy of the theme name.
std::wstring GetAppTheme();
// A copy of the theme style (the theme name when the style was given empty).
std::wstring GetAppThemeStyle();
// Sets both; an empty style falls back to the theme name.
void SetThemeNames(const std::wstring& theme, const std::wstring& style);
