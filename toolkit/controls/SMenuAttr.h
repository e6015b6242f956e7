#pragma once
// What the toolkit's menu (SMenuEx) and the program's menu (SMenuEx2) read alike from their
// XML: an entry's "check", "radio", "icon", "hotKey" and "disable" attributes and its text from
// the element's content, and the sizes and skin names of a menu's root under their shared names
// and defaults. How a root checks a size or a skin name stays each menu's own.
#include <optional>
#include <string>

#include "toolkit/window/SWindow.h"

namespace SOUI {

// A number attribute of a menu entry: E_INVALIDARG (and `out` kept) for text that is no number;
// after loading the entry is redrawn.
HRESULT ApplyMenuIntAttr(SWindow& entry, const std::wstring& value, bool loading, int& out);

// An entry's own attributes.
struct SMenuItemAttrs {
  int check = 0, radio = 0, icon = -1;
  wchar_t hotKey = 0;  // the first character of "hotKey"

  // Applies "check", "radio", "icon" (numbers), "hotKey" or "disable" (enables or disables the
  // entry) to `entry` and these values; nullopt for any other name.
  std::optional<HRESULT> Apply(SWindow& entry, const std::wstring& name, const std::wstring& value, bool loading);
};

// A menu's layout from the application's resources: `resId` as given when it names its type
// ("LAYOUT:menu"), else under the menu's own resource type (`defaultType`, "SMENUEX"). False,
// with a warning naming `who`, when it cannot be loaded.
bool LoadMenuResource(const std::wstring& resId, const wchar_t* defaultType, const wchar_t* who,
                      pugi::xml_document& doc);

// An entry without a "text" attribute takes the first text of its element, trimmed.
void TakeMenuItemText(SWindow& entry, pugi::xml_node node);

// A menu root's settings that both menus name alike, with their defaults.
struct SMenuRootAttrs {
  SLayoutSize itemHeight{26, LayoutUnit::dp}, iconBarWidth{24, LayoutUnit::dp}, textOffset{0};
  SLayoutSize minWidth{100, LayoutUnit::dp};
  std::wstring itemSkin = L"_skin.sys.menu.skin", sepSkin = L"_skin.sys.menu.sep";
  std::wstring checkSkin = L"_skin.sys.menu.check", arrowSkin = L"_skin.sys.menu.arrow", iconSkin;

  // The size an attribute sets ("itemHeight", "iconBarWidth", "textOffset", "minWidth", in any
  // case), or null.
  SLayoutSize* SizeNamed(const std::wstring& name);
  // The skin name an attribute sets ("itemSkin", "sepSkin", "checkSkin", "arrowSkin",
  // "iconSkin", in any case), or null.
  std::wstring* SkinNamed(const std::wstring& name);
};

}  // namespace SOUI
