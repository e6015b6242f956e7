/*
 * Narrow and wide overloads of small text helpers, each pair sharing one template, plus UTF-8
 * validation, byte-order-mark detection and conversion between wide text and a code page. The
 * conversions accept only encodings listed in CodePageByEncoding and return false for any other.
 */
#include "Utility/StringTwins.h"

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <map>

#include "Utility/UtilityText.h"
#include "platform/codepage/CodePage.h"

namespace string_twins {

// Only Ansi and Utf8 have a code page here, so the UTF-16 encodings that DetectBom can report are
// refused by the conversion functions.
const std::map<TextEncoding, UINT>& CodePageByEncoding() {
  static const std::map<TextEncoding, UINT> table = {
      {TextEncoding::Ansi, CP_ACP},
      {TextEncoding::Utf8, CP_UTF8},
  };
  return table;
}

namespace {

struct ByteOrderMark {
  TextEncoding encoding;
  std::string bytes;
};

const std::vector<ByteOrderMark>& byteOrderMarks() {
  static const std::vector<ByteOrderMark> marks = {
      {TextEncoding::Utf8, std::string("\xEF\xBB\xBF", 3)},
      {TextEncoding::Utf16LE, std::string("\xFF\xFE", 2)},
      {TextEncoding::Utf16BE, std::string("\xFE\xFF", 2)},
  };
  return marks;
}

// Levenshtein distance, with insert, delete and substitute each costing 1, over a full (m+1)×(n+1)
// table, scaled by the longer length: "kitten" and "sitting" differ by 3 of 7, giving 1 − 3/7 ≈
// 0.571, and equal strings give 1.
template <typename S>
double similarity(const S& a, const S& b) {
  const std::size_t m = a.size();
  const std::size_t n = b.size();
  std::vector<std::int32_t> d((m + 1) * (n + 1));
  auto at = [&](std::size_t i, std::size_t j) -> std::int32_t& { return d[i * (n + 1) + j]; };
  for (std::size_t i = 0; i <= m; ++i) at(i, 0) = static_cast<std::int32_t>(i);
  for (std::size_t j = 0; j <= n; ++j) at(0, j) = static_cast<std::int32_t>(j);
  for (std::size_t i = 1; i <= m; ++i) {
    for (std::size_t j = 1; j <= n; ++j) {
      std::int32_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
    }
  }
  std::int32_t longest = static_cast<std::int32_t>(std::max(m, n));
  // Only two empty strings reach here; they count as identical.
  if (longest == 0) return 1.0;
  return 1.0 - static_cast<double>(at(m, n)) / static_cast<double>(longest);
}

template <typename S>
std::uint64_t commonPrefix(const S& a, const S& b) {
  // "abcd" and "abxy" give 2; an empty string on either side gives 0.
  std::size_t limit = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

template <typename S>
bool startsWith(const S& text, const S& prefix) {
  if (prefix.empty()) return true;
  // find == 0 gives the same answer as comparing the front, but scans the whole text when the
  // prefix is not at position 0.
  return text.find(prefix) == 0;
}

template <typename S>
bool endsWithCharOf(const S& text, const S& characters) {
  // True when the last character of text is any of characters. An empty set matches everything,
  // and text shorter than the set gives false even when its last character is in it: "a" against
  // "ab" is false.
  if (characters.empty()) return true;
  if (text.size() < characters.size()) return false;
  return characters.find(text.back()) != S::npos;
}

template <typename S>
S trimWhitespace(const S& text) {
  if (text.empty()) return {};
  using C = typename S::value_type;
  // The trailing zero ends the list as a C string, so only space, tab, LF and CR are trimmed; text
  // made only of them gives empty.
  const C set[] = {C(' '), C('\t'), C('\n'), C('\r'), C(0)};
  std::size_t first = text.find_first_not_of(set);
  if (first == S::npos) return {};
  std::size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

template <typename S>
std::vector<S> split(const S& text, const S& delimiter) {
  std::vector<S> pieces;
  if (text.empty() || delimiter.empty()) return pieces;
  std::size_t start = 0;
  for (std::size_t p = text.find(delimiter); p != S::npos; p = text.find(delimiter, start)) {
    // Empty pieces are skipped, so "a,,b," split on "," gives "a" and "b"; empty text or an empty
    // delimiter gives no pieces.
    if (p > start) pieces.push_back(text.substr(start, p - start));
    start = p + delimiter.size();
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

template <typename S>
std::vector<S> splitLines(const S& text) {
  using C = typename S::value_type;
  // Split drops empty lines, so "a\n\nb" gives two lines, but a CRLF blank line leaves a "\r" that
  // becomes "" below: "a\r\n\r\nb" gives "a", "" and "b".
  std::vector<S> pieces = split(text, S(1, C('\n')));
  for (S& piece : pieces)
    if (!piece.empty() && piece.back() == C('\r')) piece.pop_back();
  return pieces;
}

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

bool narrowFromWide(UINT codePage, const std::wstring& text, std::string& out) {
  int length = static_cast<int>(text.size());
  // Two passes: the first asks for the byte count, the second writes. Empty input skips both, and
  // a failed conversion also leaves the output empty, yet the result is still true.
  int size = length ? platform::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr) : 0;
  std::string converted;
  if (size > 0) {
    converted.resize(static_cast<std::size_t>(size));
    int written =
        platform::WideCharToMultiByte(codePage, 0, text.data(), length, converted.data(), size, nullptr, nullptr);
    converted.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  }
  out = std::move(converted);
  return true;
}

}  // namespace

double StringSimilarity(const std::string& a, const std::string& b) { return similarity(a, b); }
double StringSimilarity(const std::wstring& a, const std::wstring& b) { return similarity(a, b); }

std::uint64_t CommonPrefixLength(const std::string& a, const std::string& b) { return commonPrefix(a, b); }
std::uint64_t CommonPrefixLength(const std::wstring& a, const std::wstring& b) { return commonPrefix(a, b); }

bool StartsWith(const std::string& text, const std::string& prefix) { return startsWith(text, prefix); }
bool StartsWith(const std::wstring& text, const std::wstring& prefix) { return startsWith(text, prefix); }

bool EndsWithCharOf(const std::string& text, const std::string& characters) {
  return endsWithCharOf(text, characters);
}
bool EndsWithCharOf(const std::wstring& text, const std::wstring& characters) {
  return endsWithCharOf(text, characters);
}

std::string TrimWhitespace(const std::string& text) { return trimWhitespace(text); }
std::wstring TrimWhitespace(const std::wstring& text) { return trimWhitespace(text); }

std::vector<std::string> Split(const std::string& text, const std::string& delimiter) {
  return split(text, delimiter);
}
std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& delimiter) {
  return split(text, delimiter);
}

std::vector<std::string> SplitLines(const std::string& text) { return splitLines(text); }
std::vector<std::wstring> SplitLines(const std::wstring& text) { return splitLines(text); }

std::string ToLower(std::string text) { return ToLowerA(std::move(text)); }
std::wstring ToLower(std::wstring text) { return ToLowerW(std::move(text)); }
std::string ToUpper(std::string text) {
  // The unsigned char cast keeps bytes above 0x7F from reaching toupper as negative values; each
  // code unit is mapped on its own by the current C locale.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
std::wstring ToUpper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
  return text;
}

bool IsValidUtf8(const std::string& text) {
  const std::size_t n = text.size();
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t r = 0;
  while (r < n) {
    unsigned char lead = byte(r);
    if (lead < 0x80) {
      r += 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // The bounds test makes a sequence cut short by the end of the text invalid; leads C0 and C1
      // never get here, since they could only encode ASCII in two bytes.
      if (r + 1 >= n || !isContinuation(byte(r + 1))) return false;
      r += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (r + 2 >= n || !isContinuation(byte(r + 1)) || !isContinuation(byte(r + 2))) return false;
      // An E0 lead needs a second byte of at least A0, refusing three-byte forms of values that
      // fit in two.
      if (lead == 0xE0 && byte(r + 1) < 0xA0) return false;
      r += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (r + 3 >= n || !isContinuation(byte(r + 1)) || !isContinuation(byte(r + 2)) ||
          !isContinuation(byte(r + 3)))
        return false;
      // F0 with a second byte below 90 would be an overlong form; F4 with 90 or more would lie
      // beyond U+10FFFF.
      if (lead == 0xF0 && byte(r + 1) < 0x90) return false;
      if (lead == 0xF4 && byte(r + 1) >= 0x90) return false;
      r += 4;
    } else {
      // Stray continuation bytes (80 to BF) and leads F5 to FF end up here.
      return false;
    }
  }
  return true;
}

// A mark longer than the text is skipped. Ansi here only means no mark matched, not that the text
// was checked.
TextEncoding DetectBom(const std::string& text) {
  for (const ByteOrderMark& mark : byteOrderMarks()) {
    if (mark.bytes.size() > text.size()) continue;
    if (text.compare(0, mark.bytes.size(), mark.bytes) == 0) return mark.encoding;
  }
  return TextEncoding::Ansi;
}

TextEncoding DetectTextEncoding(const std::string& text) {
  TextEncoding bom = DetectBom(text);
  // Without a mark, valid UTF-8 reports Utf8, which includes plain ASCII and empty text.
  if (bom == TextEncoding::Ansi && IsValidUtf8(text)) return TextEncoding::Utf8;
  return bom;
}

bool WideToEncoding(const std::wstring& text, TextEncoding encoding, std::string& out) {
  auto found = CodePageByEncoding().find(encoding);
  if (found == CodePageByEncoding().end()) return false;
  return narrowFromWide(found->second, text, out);
}

bool EncodingToWide(const std::string& text, TextEncoding encoding, std::wstring& out) {
  auto found = CodePageByEncoding().find(encoding);
  if (found == CodePageByEncoding().end()) return false;
  int length = static_cast<int>(text.size());
  int size = length ? platform::MultiByteToWideChar(found->second, 0, text.data(), length, nullptr, 0) : 0;
  std::wstring converted;
  if (size > 0) {
    converted.resize(static_cast<std::size_t>(size));
    int written = platform::MultiByteToWideChar(found->second, 0, text.data(), length, converted.data(), size);
    converted.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  }
  out = std::move(converted);
  return true;
}

bool Utf16BytesToEncoding(const std::string& utf16le, TextEncoding encoding, std::string& out) {
  auto found = CodePageByEncoding().find(encoding);
  if (found == CodePageByEncoding().end()) return false;
  std::wstring wide = platform::codepage::FromUtf16LEBytes(utf16le);
  int length = static_cast<int>(wide.size());
  // Unlike WideToEncoding, empty input or a failed size query returns false here; narrowFromWide
  // then asks for the size again.
  if (length == 0) return false;
  if (platform::WideCharToMultiByte(found->second, 0, wide.data(), length, nullptr, 0, nullptr, nullptr) <= 0)
    return false;
  return narrowFromWide(found->second, wide, out);
}

}  // namespace string_twins
