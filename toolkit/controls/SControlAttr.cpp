/*
 * Turns attribute strings into values. Colours and layout sizes go through the running
 * application's UI definition when there is one, and otherwise are parsed as literals. Skins are
 * looked up by name and scale in the application. The skin-name and "curSel" helpers write to the
 * caller's field only when the value is accepted.
 */
#include "toolkit/controls/SControlAttr.h"

#include "toolkit/SApplication.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

std::optional<COLORREF> ResolveColorAttr(const std::wstring& value) {
  if (SApplication* app = SApplication::getSingletonPtr()) return app->GetUiDef().Colors().Resolve(Trim(value));
  return ParseColorLiteral(Trim(value));
}

std::optional<SLayoutSize> ResolveSizeAttr(const std::wstring& value) {
  if (SApplication* app = SApplication::getSingletonPtr()) return app->GetUiDef().Dims().Resolve(Trim(value));
  return SLayoutSize::Parse(Trim(value));
}

ISkinObj* FindSkin(const std::wstring& name, int scale) {
  if (name.empty()) return nullptr;
  SApplication* app = SApplication::getSingletonPtr();
  return app ? app->GetSkin(name, scale) : nullptr;
}

HRESULT ApplySkinNameAttr(const std::wstring& value, int scale, std::wstring& out) {
  std::wstring name = Trim(value);
  // An empty name is accepted without a lookup, so `out` becomes empty and the skin is cleared.
  if (!name.empty() && !FindSkin(name, scale)) return E_INVALIDARG;
  out = std::move(name);
  return S_OK;
}

HRESULT ApplyCurSelAttr(const std::wstring& value, bool loading, int& pending, const std::function<bool(int)>& select) {
  auto v = ParseInt(Trim(value));
  if (!v) return E_INVALIDARG;
  // While loading, the index is only stored and `select` is not called, so it is range-checked
  // later. For example, "3" during loading sets pending to 3 and returns S_OK.
  if (loading) {
    pending = static_cast<int>(*v);
    return S_OK;
  }
  return select(static_cast<int>(*v)) ? S_OK : E_INVALIDARG;
}

}  // namespace SOUI
