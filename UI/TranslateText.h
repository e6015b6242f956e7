#pragma once
// The texts the main window's parts show go through the toolkit's translator with the context
// "text"; without a toolkit application the text stays as it is.
#include <string>

#include "toolkit/SApplication.h"

inline std::wstring TranslateText(const wchar_t* text) {
  SOUI::SApplication* app = SOUI::SApplication::getSingletonPtr();
  return app ? app->tr(text, L"text") : std::wstring(text);
}
