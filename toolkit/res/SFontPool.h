#pragma once
// Fonts by description. A description is a comma-separated list of key:value pairs:
//   "face:Setup,size:14,bold:1"  "size:12"  "adding:2,underline:1"
// Keys: face, size (pixels at 100 %), adding (added to the default size), bold, italic,
// underline, strike (0/1), weight (100-900). Keys not given take the default font's values
// (the UI definition's "font" element). Fonts are made once per description and scale.
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "toolkit/render/IRender.h"

namespace SOUI {

// The description applied over `base`; unknown keys and bad values are logged and skipped.
FontDesc ParseFontDesc(const std::wstring& desc, const FontDesc& base);
std::wstring FontDescToString(const FontDesc& desc);

class SFontPool {
 public:
  void SetDefaultDesc(const FontDesc& desc);
  const FontDesc& GetDefaultDesc() const { return default_; }
  // The font for the description at `scale` percent (sizes scale, faces do not).
  IFont* GetFont(const std::wstring& desc, int scale);
  IFont* GetFont(const FontDesc& desc, int scale);
  void Clear() { fonts_.clear(); }

 private:
  FontDesc default_;
  std::map<std::pair<std::wstring, int>, SAutoRefPtr<IFont>> fonts_;
};

}  // namespace SOUI
