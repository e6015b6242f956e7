#pragma once
// The theme-style rule shared by the window bases and the start-up code.
//
// A "themeStyle" node lists one "style" child per theme:
//
//   <themeStyle src="UIDEFGLOBAL:global_theme_style">       (optional: take the children from
//     <style theme="default"> <class name="..." .../> </style>     that resource's "themeStyle")
//     <style theme="dark" src="XML:dark_styles"/>            (a style kept in a resource)
//   </themeStyle>
//
// The first "style" whose "theme" equals the theme name (case-sensitive) fills the pool; later
// ones are never read, even when the first one adds nothing. A null pool means the global style
// pool of the current UI definition.
#include <pugixml.hpp>

#include <string>

#include "toolkit/res/SStylePool.h"

namespace SOUI {

// -1 for an empty node, else 0 (whether or not a style matched).
int ApplyThemeStyle(pugi::xml_node node, const std::wstring& themeName, SStylePool* pool);

}  // namespace SOUI
