/*
 * Holds the XML handling that both menus share: loading a menu layout, applying an entry's own
 * attributes and element text, and mapping a root's size and skin attribute names to the fields
 * they set.
 */
#include "toolkit/controls/SMenuAttr.h"

#include "Share/Log.h"
#include "toolkit/SApplication.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

bool LoadMenuResource(const std::wstring& resId, const wchar_t* defaultType, const wchar_t* who,
                      pugi::xml_document& doc) {
  // Example: "main" with the type "SMENUEX" becomes "SMENUEX:main"; an id that already contains
  // ':' is used as given.
  const std::wstring id = resId.find(L':') == std::wstring::npos ? defaultType + (L":" + resId) : resId;
  SApplication* app = SApplication::getSingletonPtr();
  // A missing application singleton fails the same way as a failed load.
  if (!app || !app->LoadXmlDocument(doc, id)) {
    LOG_WARN(L"{}::LoadMenu,menu resource not loaded,{}", who, id);
    return false;
  }
  return true;
}

HRESULT ApplyMenuIntAttr(SWindow& entry, const std::wstring& value, bool loading, int& out) {
  auto v = ParseInt(Trim(value));
  if (!v) return E_INVALIDARG;
  // The parsed number is narrowed to int.
  out = static_cast<int>(*v);
  // While loading, nothing is redrawn.
  if (!loading) entry.Invalidate();
  return S_OK;
}

std::optional<HRESULT> SMenuItemAttrs::Apply(SWindow& entry, const std::wstring& name, const std::wstring& value,
                                             bool loading) {
  // Names match in any letter case.
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  if (is(L"check")) return ApplyMenuIntAttr(entry, value, loading, check);
  if (is(L"radio")) return ApplyMenuIntAttr(entry, value, loading, radio);
  if (is(L"icon")) return ApplyMenuIntAttr(entry, value, loading, icon);
  if (is(L"hotKey")) {
    // Only the first character is kept, untrimmed; an empty value sets 0. The result is S_FALSE
    // and nothing is redrawn.
    hotKey = value.empty() ? 0 : value[0];
    return S_FALSE;
  }
  if (is(L"disable")) {
    // A true value disables the entry.
    entry.EnableWindow(!ParseBool(Trim(value)), !loading);
    return S_OK;
  }
  // nullopt tells the caller to hand the name to its base class.
  return std::nullopt;
}

void TakeMenuItemText(SWindow& entry, pugi::xml_node node) {
  // Text that is already set, for example by a "text" attribute, wins.
  if (!entry.GetWindowText(true).empty()) return;
  // Only pcdata or cdata children count; child elements are skipped.
  for (pugi::xml_node c : node.children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      entry.SetWindowText(Trim(Utf8ToWide(c.value())));
      return;
    }
}

// The pointer aims into this object, so the caller writes the setting in place.
SLayoutSize* SMenuRootAttrs::SizeNamed(const std::wstring& name) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  if (is(L"itemHeight")) return &itemHeight;
  if (is(L"iconBarWidth")) return &iconBarWidth;
  if (is(L"textOffset")) return &textOffset;
  if (is(L"minWidth")) return &minWidth;
  return nullptr;
}

std::wstring* SMenuRootAttrs::SkinNamed(const std::wstring& name) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  if (is(L"itemSkin")) return &itemSkin;
  if (is(L"sepSkin")) return &sepSkin;
  if (is(L"checkSkin")) return &checkSkin;
  if (is(L"arrowSkin")) return &arrowSkin;
  if (is(L"iconSkin")) return &iconSkin;
  return nullptr;
}

}  // namespace SOUI
