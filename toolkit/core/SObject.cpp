/*
 * The base SetAttribute knows no attribute and answers E_FAIL. InitFromXml sends each attribute
 * through the virtual SetAttribute with loading set.
 */
#include "toolkit/core/SObject.h"

#include "Share/Log.h"

namespace SOUI {

HRESULT SObject::SetAttribute(const std::wstring&, const std::wstring&, bool) { return E_FAIL; }

bool SObject::InitFromXml(pugi::xml_node node) {
  if (!node) return false;
  for (pugi::xml_attribute attr : node.attributes()) {
    std::wstring name = Utf8ToWide(attr.name());
    std::wstring value = Utf8ToWide(attr.value());
    HRESULT hr = SetAttribute(name, value, true);
    // Unknown names are logged at debug level and bad values as warnings. Neither stops loading,
    // and OnInitFinished still runs; only a null node returns false.
    if (hr == E_FAIL) {
      LOG_DEBUG(L"SObject::InitFromXml,unknown attribute,{}.{}", std::wstring(GetObjectClass()), name);
    } else if (hr == E_INVALIDARG) {
      LOG_WARN(L"SObject::InitFromXml,bad attribute value,{}.{}=\"{}\"", std::wstring(GetObjectClass()), name, value);
    }
  }
  OnInitFinished(node);
  return true;
}

}  // namespace SOUI
