/*
 * Keeps the theme name and style in one function-local static guarded by a mutex. Getters return
 * copies under the lock, and the setter replaces both together, so a reader never sees a name from
 * one call paired with a style from another.
 */
#include "Share/AppTheme.h"

#include <mutex>

namespace {

struct ThemeNames {
  std::mutex mutex;
  std::wstring AppThemeName = L"default";
  std::wstring AppThemeStyle = L"default";
};

ThemeNames& Names() {
  static ThemeNames names;
  return names;
}

}  // namespace

std::wstring GetAppTheme() {
  auto& names = Names();
  std::lock_guard lock(names.mutex);
  return names.AppThemeName;
}

std::wstring GetAppThemeStyle() {
  auto& names = Names();
  std::lock_guard lock(names.mutex);
  return names.AppThemeStyle;
}

void SetThemeNames(const std::wstring& theme, const std::wstring& style) {
  auto& names = Names();
  std::lock_guard lock(names.mutex);
  names.AppThemeName = theme;
  names.AppThemeStyle = style.empty() ? theme : style;
}
