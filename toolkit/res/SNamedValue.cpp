/*
 * Fills the named string, colour and dimension tables from the children of an XML element, and
 * resolves attribute text that is either a literal or an "@string/", "@color/" or "@dim/"
 * reference. ForEachEntry walks the children and hands each name and value to a callback supplied
 * by the table's Init, which converts and stores it. Resolve looks references up in the same
 * table. Literal colours go through ParseColorLiteral and literal sizes through
 * SLayoutSize::Parse.
 */
#include "toolkit/res/SNamedValue.h"

#include "Share/Log.h"

namespace SOUI {

namespace {

// Returns -1 for a character that is not a hex digit, so the caller can reject the whole literal.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// The callback returns whether it stored the entry. Only stored entries are counted, so Init's
// result leaves out values that failed to convert.
template <class F>
int ForEachEntry(pugi::xml_node node, F add) {
  int n = 0;
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    std::wstring name = Utf8ToWide(child.attribute("name") ? child.attribute("name").value() : child.name());
    std::wstring value = Utf8ToWide(child.attribute("value") ? child.attribute("value").value() : child.text().get());
    // A child with no "name" attribute is named by its element name; an entry whose name is still
    // empty is skipped.
    if (name.empty()) continue;
    if (add(name, value)) ++n;
  }
  return n;
}

std::optional<std::wstring> RefName(const std::wstring& value, std::wstring_view prefix) {
  // The prefix is compared without case, and some text must follow it, so "@color/" alone is not a
  // reference.
  if (value.size() > prefix.size() && EqualsNoCase(std::wstring_view(value).substr(0, prefix.size()), prefix)) {
    return value.substr(prefix.size());
  }
  return std::nullopt;
}

}  // namespace

std::optional<COLORREF> ParseColorLiteral(std::wstring_view textIn) {
  std::wstring text = Trim(textIn);
  if (!text.empty() && text[0] == L'#') {
    std::vector<int> d;
    for (std::size_t i = 1; i < text.size(); ++i) {
      int h = HexDigit(text[i]);
      if (h < 0) return std::nullopt;
      d.push_back(h);
    }
    // Joins two hex digits into one byte: "3F" gives 3*16+15=63.
    auto byte = [&](std::size_t i) { return static_cast<unsigned>(d[i] * 16 + d[i + 1]); };
    // Each digit of the short form is repeated by multiplying by 17, so "#F80" gives 255, 136, 0.
    if (d.size() == 3) return RGBA(d[0] * 17, d[1] * 17, d[2] * 17, 255);
    if (d.size() == 6) return RGBA(byte(0), byte(2), byte(4), 255);
    // With eight digits, alpha comes last: "#33333388" is grey with alpha 0x88.
    if (d.size() == 8) return RGBA(byte(0), byte(2), byte(4), byte(6));
    return std::nullopt;
  }
  std::wstring folded = FoldName(text);
  bool rgba = folded.rfind(L"RGBA(", 0) == 0;
  bool rgb = !rgba && folded.rfind(L"RGB(", 0) == 0;
  if ((rgb || rgba) && folded.back() == L')') {
    std::size_t open = folded.find(L'(');
    // Takes the text between the first "(" and the final ")". For "rgb(1,2,3)", open is 3 and the
    // length is 10-3-2=5, which gives "1,2,3".
    std::vector<std::wstring> parts = Split(std::wstring_view(folded).substr(open + 1, folded.size() - open - 2), L',');
    // The count must match the form exactly: three components for rgb, four for rgba.
    if (parts.size() != (rgba ? 4u : 3u)) return std::nullopt;
    // Alpha stays at 255 when only three components are given.
    unsigned v[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < parts.size(); ++i) {
      auto n = ParseInt(parts[i]);
      if (!n || *n < 0 || *n > 255) return std::nullopt;
      v[i] = static_cast<unsigned>(*n);
    }
    return RGBA(v[0], v[1], v[2], v[3]);
  }
  return std::nullopt;
}

int SNamedString::Init(pugi::xml_node node) {
  return ForEachEntry(node, [this](const std::wstring& name, const std::wstring& value) {
    Set(name, value);
    return true;
  });
}

std::wstring SNamedString::Resolve(const std::wstring& value) const {
  auto ref = RefName(value, L"@string/");
  // Text without the prefix is returned unchanged. A missing name logs and also returns the
  // original reference text.
  if (!ref) return value;
  if (auto v = Get(*ref)) return *v;
  LOG_ERROR(L"SNamedString::Resolve,no string named,{}", *ref);
  return value;
}

int SNamedColor::Init(pugi::xml_node node) {
  return ForEachEntry(node, [this](const std::wstring& name, const std::wstring& value) {
    auto c = ParseColorLiteral(value);
    if (!c) {
      LOG_ERROR(L"SNamedColor::Init,bad colour,{}=\"{}\"", name, value);
      return false;
    }
    Set(name, *c);
    return true;
  });
}

std::optional<COLORREF> SNamedColor::Resolve(const std::wstring& value) const {
  if (auto ref = RefName(value, L"@color/")) {
    if (auto v = Get(*ref)) return v;
    LOG_ERROR(L"SNamedColor::Resolve,no colour named,{}", *ref);
    return std::nullopt;
  }
  // Text without the "@color/" prefix is parsed as a literal colour.
  auto c = ParseColorLiteral(value);
  if (!c) LOG_ERROR(L"SNamedColor::Resolve,bad colour,\"{}\"", value);
  return c;
}

int SNamedDimension::Init(pugi::xml_node node) {
  return ForEachEntry(node, [this](const std::wstring& name, const std::wstring& value) {
    auto s = SLayoutSize::Parse(value);
    if (!s) {
      LOG_ERROR(L"SNamedDimension::Init,bad size,{}=\"{}\"", name, value);
      return false;
    }
    Set(name, *s);
    return true;
  });
}

std::optional<SLayoutSize> SNamedDimension::Resolve(const std::wstring& value) const {
  if (auto ref = RefName(value, L"@dim/")) {
    if (auto v = Get(*ref)) return v;
    LOG_ERROR(L"SNamedDimension::Resolve,no dimension named,{}", *ref);
    return std::nullopt;
  }
  auto s = SLayoutSize::Parse(value);
  if (!s) LOG_ERROR(L"SNamedDimension::Resolve,bad size,\"{}\"", value);
  return s;
}

}  // namespace SOUI
