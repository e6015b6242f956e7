#pragma once
// Text helpers shared by the toolkit's attribute parsers: comparison without regard to case
// (the platform's one case folding, as Windows compares resource and class names), splitting,
// number parsing, and the UTF-8 <-> wide conversions at the edge of pugixml and pango.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SOUI {

// The folded form of a name, for keys of maps that ignore case.
std::wstring FoldName(std::wstring_view text);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
// Ordering for maps keyed without regard to case.
struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::wstring_view a, std::wstring_view b) const;
};

std::wstring Trim(std::wstring_view text);
// Splits at every separator; pieces are trimmed; empty pieces are kept.
std::vector<std::wstring> Split(std::wstring_view text, wchar_t sep);
// Splits at the first separator: {before, after}; nullopt when there is none.
std::optional<std::pair<std::wstring, std::wstring>> SplitFirst(std::wstring_view text, wchar_t sep);

// Integers in decimal or hexadecimal with "0x"; nullopt for anything else (trailing text too).
std::optional<long long> ParseInt(std::wstring_view text);
std::optional<double> ParseFloat(std::wstring_view text);
// Booleans as the layouts write them: off for "0" or "false" (any case), on for anything else.
bool ParseBool(std::wstring_view text);

// Text made safe for an XML attribute value or element text: the five markup characters as
// entities, and tab, line feed and carriage return as character references (so that attribute
// normalisation keeps them).
std::wstring XmlEscape(std::wstring_view text);

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

}  // namespace SOUI
