#include "toolkit/controls/SControlAttr.h"

#include "toolkit/SApplication.h"
#include "toolkit/res/SNamedValue.h"

namespace SOUI {

std::optional<COLORREF> ResolveColorAttr(const std::wstring& value) {
  if (SApplication* app = SApplication::getSingletonPtr()) return app->GetUiDef().Colors().Resolve(value);
  return ParseColorLiteral(value);
}

}  // namespace SOUI
