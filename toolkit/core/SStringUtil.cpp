/*
 * Text helpers that the toolkit's parsers share: case-insensitive comparison, trimming and
 * splitting, strict number parsing that returns nullopt on bad input, boolean parsing, XML
 * escaping and UTF-8 conversion.
 */
#include "toolkit/core/SStringUtil.h"

#include <cwctype>

#include "platform/codepage/CodePage.h"
#include "platform/core/FoldCase.h"

namespace SOUI {

std::wstring FoldName(std::wstring_view text) { return platform::FoldCase(text); }

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) { return platform::EqualNoCase(a, b); }

// Compares the case-folded characters one by one; on a tie, the shorter string sorts first, so
// "ab" < "ABC".
bool NoCaseLess::operator()(std::wstring_view a, std::wstring_view b) const {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    wchar_t x = platform::FoldCase(a[i]), y = platform::FoldCase(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::wstring Trim(std::wstring_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::iswspace(static_cast<wint_t>(text[b]))) ++b;
  while (e > b && std::iswspace(static_cast<wint_t>(text[e - 1]))) --e;
  return std::wstring(text.substr(b, e - b));
}

// Always returns at least one piece, each one trimmed, and keeps empty pieces: "a, ,b" gives "a",
// "", "b".
std::vector<std::wstring> Split(std::wstring_view text, wchar_t sep) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = text.find(sep, start);
    out.push_back(Trim(text.substr(start, pos == std::wstring_view::npos ? std::wstring_view::npos : pos - start)));
    if (pos == std::wstring_view::npos) break;
    start = pos + 1;
  }
  return out;
}

std::optional<std::pair<std::wstring, std::wstring>> SplitFirst(std::wstring_view text, wchar_t sep) {
  // Splits at the first separator only: "a=b=c" gives "a" and "b=c".
  std::size_t pos = text.find(sep);
  if (pos == std::wstring_view::npos) return std::nullopt;
  return std::make_pair(std::wstring(text.substr(0, pos)), std::wstring(text.substr(pos + 1)));
}

std::optional<long long> ParseInt(std::wstring_view text) {
  std::wstring t = Trim(text);
  if (t.empty()) return std::nullopt;
  bool neg = false;
  std::size_t i = 0;
  if (t[0] == L'-' || t[0] == L'+') {
    neg = t[0] == L'-';
    i = 1;
  }
  int base = 10;
  // An optional sign comes first, then "0x" switches to hex, so "-0x1F" gives -31. A lone sign or
  // a bare "0x" leaves no digits and is refused.
  if (t.size() > i + 1 && t[i] == L'0' && (t[i + 1] == L'x' || t[i + 1] == L'X')) {
    base = 16;
    i += 2;
  }
  if (i >= t.size()) return std::nullopt;
  unsigned long long v = 0;
  for (; i < t.size(); ++i) {
    wchar_t c = t[i];
    int d;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (base == 16 && c >= L'a' && c <= L'f') d = c - L'a' + 10;
    else if (base == 16 && c >= L'A' && c <= L'F') d = c - L'A' + 10;
    else return std::nullopt;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // Being checked after each digit, the value stays small enough that the next multiply-and-add
    // cannot wrap.
    if (v > 0xFFFFFFFFFFFFull) return std::nullopt;  // far beyond any size or id the toolkit takes
  }
  long long r = static_cast<long long>(v);
  return neg ? -r : r;
}

std::optional<double> ParseFloat(std::wstring_view text) {
  std::wstring t = Trim(text);
  if (t.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    double v = std::stod(t, &used);
    // The whole trimmed text must be a number: "1.5px" is refused. stod throws when there are no
    // digits or the value is out of range, and both give nullopt.
    if (used != t.size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool ParseBool(std::wstring_view text) {
  std::wstring t = Trim(text);
  // Only "0" and "false" (any case) count as false; any other text, such as "no", is true.
  return !(t == L"0" || EqualsNoCase(t, L"false"));
}

std::wstring XmlEscape(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      // Tab, newline and carriage return become character references because XML attribute-value
      // normalisation would otherwise turn them into spaces.
      case L'\t': out += L"&#9;"; break;
      case L'\n': out += L"&#10;"; break;
      case L'\r': out += L"&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::wstring Utf8ToWide(std::string_view text) { return platform::codepage::Utf8ToWideBytes(text); }
std::string WideToUtf8(std::wstring_view text) { return platform::codepage::WideToUtf8Bytes(text); }

}  // namespace SOUI
