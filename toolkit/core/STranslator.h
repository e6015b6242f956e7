#pragma once
// Translation of the texts that layouts and code show. The program runs without a language
// loaded, so its translator gives every text back as it stands.
#include <string>

#include "toolkit/core/SObjRef.h"

namespace SOUI {

struct ITranslatorMgr : IObjRef {
  // The text to show for `source` in `context`.
  virtual std::wstring tr(const std::wstring& source, const std::wstring& context) const = 0;
};

class STranslatorMgr : public TObjRefImpl<ITranslatorMgr> {
 public:
  std::wstring tr(const std::wstring& source, const std::wstring&) const override { return source; }
};

}  // namespace SOUI
