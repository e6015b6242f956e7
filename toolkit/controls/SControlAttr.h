#pragma once
// Attribute values shared by the toolkit's controls: colours and layout sizes through the UI
// definition's named values ("@color/", "@dim/"), and skins by name at a scale.
#include <functional>
#include <optional>
#include <string>

#include "toolkit/core/STypes.h"
#include "toolkit/res/SLayoutSize.h"
#include "toolkit/res/SSkin.h"

namespace SOUI {

// A colour value: "@color/name" from the UI definition or a literal ("#RRGGBB", "#RRGGBBAA",
// "rgb(r,g,b)", "rgba(r,g,b,a)").
std::optional<COLORREF> ResolveColorAttr(const std::wstring& value);
std::optional<SLayoutSize> ResolveSizeAttr(const std::wstring& value);
// The skin of that name at the scale; null when there is none.
ISkinObj* FindSkin(const std::wstring& name, int scale);
// A skin-name attribute: the trimmed name goes to `out` (empty clears it); a name with no skin at
// the scale is E_INVALIDARG and leaves `out` as it was.
HRESULT ApplySkinNameAttr(const std::wstring& value, int scale, std::wstring& out);
// A "curSel" value of a list control: while loading it waits in `pending` until the items are
// there; later it selects at once through `select`. E_INVALIDARG for text that is no number or
// an index `select` refuses.
HRESULT ApplyCurSelAttr(const std::wstring& value, bool loading, int& pending, const std::function<bool(int)>& select);

}  // namespace SOUI
