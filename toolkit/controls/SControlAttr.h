#pragma once
// Small attribute readers shared by the toolkit's controls.
#include <optional>
#include <string>

#include "toolkit/core/STypes.h"

namespace SOUI {

// A colour value: "@color/name" from the UI definition or a literal ("#RRGGBB", "#RRGGBBAA",
// "rgb(r,g,b)", "rgba(r,g,b,a)").
std::optional<COLORREF> ResolveColorAttr(const std::wstring& value);

}  // namespace SOUI
