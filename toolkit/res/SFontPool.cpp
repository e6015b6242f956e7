/*
 * Parses font descriptions, which are comma-separated key:value items applied over a base
 * FontDesc, and caches one created IFont per description and scale. The cache key is the canonical
 * string from FontDescToString plus the scale, so descriptions spelled differently that parse
 * alike share one font. SetDefaultDesc empties the cache because string descriptions are parsed
 * over the default.
 */
#include "toolkit/res/SFontPool.h"

#include "Share/Log.h"
#include "toolkit/SApplication.h"
#include "toolkit/res/SLayoutSize.h"

namespace SOUI {

FontDesc ParseFontDesc(const std::wstring& desc, const FontDesc& base) {
  FontDesc out = base;
  if (Trim(desc).empty()) return out;
  // Malformed, out-of-range or unknown items are logged and skipped while the rest still apply;
  // for a repeated key the later item wins.
  for (const std::wstring& item : Split(desc, L',')) {
    if (item.empty()) continue;
    auto kv = SplitFirst(item, L':');
    if (!kv) {
      LOG_ERROR(L"ParseFontDesc,\"{}\" is not key:value,in \"{}\"", item, desc);
      continue;
    }
    std::wstring key = Trim(kv->first), value = Trim(kv->second);
    auto num = [&](int lo, int hi) -> std::optional<int> {
      auto v = ParseInt(value);
      if (!v || *v < lo || *v > hi) {
        LOG_ERROR(L"ParseFontDesc,bad value {}:{},in \"{}\"", key, value, desc);
        return std::nullopt;
      }
      return static_cast<int>(*v);
    };
    if (EqualsNoCase(key, L"face")) {
      out.face = value;
    } else if (EqualsNoCase(key, L"size")) {
      if (auto v = num(1, 500)) out.size = *v;
    } else if (EqualsNoCase(key, L"adding")) {
      // adding is relative to base, not to a size set earlier in the string: with base 12,
      // "size:20,adding:2" gives 14, while "adding:2,size:20" gives 20.
      if (auto v = num(-100, 100)) out.size = std::max(1, base.size + *v);
    } else if (EqualsNoCase(key, L"bold")) {
      // bold only picks weight 700 or 400, so a later weight item overrides it.
      out.weight = ParseBool(value) ? 700 : 400;
    } else if (EqualsNoCase(key, L"weight")) {
      if (auto v = num(100, 1000)) out.weight = *v;
    } else if (EqualsNoCase(key, L"italic")) {
      out.italic = ParseBool(value);
    } else if (EqualsNoCase(key, L"underline")) {
      out.underline = ParseBool(value);
    } else if (EqualsNoCase(key, L"strike")) {
      out.strike = ParseBool(value);
    } else {
      LOG_ERROR(L"ParseFontDesc,unknown key \"{}\",in \"{}\"", key, desc);
    }
  }
  return out;
}

std::wstring FontDescToString(const FontDesc& d) {
  return L"face:" + d.face + L",size:" + std::to_wstring(d.size) + L",weight:" + std::to_wstring(d.weight) +
         L",italic:" + (d.italic ? L"1" : L"0") + L",underline:" + (d.underline ? L"1" : L"0") + L",strike:" +
         (d.strike ? L"1" : L"0");
}

void SFontPool::SetDefaultDesc(const FontDesc& desc) {
  default_ = desc;
  fonts_.clear();
}

IFont* SFontPool::GetFont(const std::wstring& desc, int scale) { return GetFont(ParseFontDesc(desc, default_), scale); }

IFont* SFontPool::GetFont(const FontDesc& descIn, int scale) {
  SApplication* app = SApplication::getSingletonPtr();
  // Without an application nothing is created or cached.
  if (!app) return nullptr;
  if (scale <= 0) scale = 100;
  // The key holds the unscaled description; the size is scaled only after a miss, and is kept at
  // least 1.
  auto key = std::make_pair(FontDescToString(descIn), scale);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  FontDesc desc = descIn;
  desc.size = std::max(1, ScaleValue(static_cast<float>(desc.size), scale));
  SAutoRefPtr<IFont> font = app->GetRenderFactory()->CreateFont(desc);
  fonts_.emplace(key, font);
  return font;
}

}  // namespace SOUI
