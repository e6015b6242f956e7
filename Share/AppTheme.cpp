#include "Share/AppTheme.h"

#include <mutex>

namespace {

struct ThemeNames {
  std::mutex mutex;
  std::wstring theme = L"default";
  std::wstring style = L"default";
};

ThemeNames& Names() {
  static ThemeNames names;
  return names;
}

}  // namespace

std::wstring GetAppTheme() {
  auto& names = Names();
  std::lock_guard lock(names.mutex);
  return names.theme;
}

std::wstring GetAppThemeStyle() {
  auto& names = Names();
  std::lock_guard lock(names.mutex);
  return names.style;
}

void SetAppTheme(const std::wstring& theme, const std::wstring& style) {
  auto& names = Names();
  std::lock_guard lock(names.mutex);
  names.theme = theme;
  names.style = style.empty() ? theme : style;
}
