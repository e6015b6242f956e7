/*
 * Trims, splits, replaces and case-maps wide text, and offers narrow twins that mostly round-trip
 * through the wide forms using the code-page conversions of TextConvert; it also has a loose UTF-8
 * test. Trim builds on TrimChars. TrimA and TrimCharsA wrap the wide versions, converting in
 * through Acsi2WideByte and back through WideByte2Acsi. Both SplitString overloads share one
 * template, so vectors and lists fill the same way. The only shared state is the locale object
 * that ChangeCase creates on its first call.
 */
#include "Utility/StringUtil.h"

#include <cctype>
#include <cwctype>
#include <locale>
#include <stdexcept>

#include "Utility/TextConvert.h"

std::wstring TrimChars(std::wstring text, std::wstring chars) {
  if (text.empty() || chars.empty()) return text;
  auto first = text.find_first_not_of(chars);
  // Every character of the text is in the set, as in TrimChars(L"--", L"-"), so nothing is left.
  if (first == std::wstring::npos) return L"";
  auto last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

std::string TrimCharsA(std::string text, std::string chars) {
  return WideByte2Acsi(TrimChars(Acsi2WideByte(text), Acsi2WideByte(chars)));
}

std::wstring Trim(std::wstring text) {
  if (text.empty()) return text;
  // Each pass handles one character, so the order matters: " \t x" loses the blank, then the tab,
  // and keeps the inner blank, giving " x".
  for (const wchar_t* c : {L" ", L"\t", L"\r", L"\n"}) text = TrimChars(text, c);
  return text;
}

std::string TrimA(std::string text) { return WideByte2Acsi(Trim(Acsi2WideByte(text))); }

namespace {
template <typename List>
void split(const std::wstring& text, const std::wstring& delimiters, List& pieces, bool trim) {
  std::size_t start = 0;
  std::size_t p = delimiters.empty() ? std::wstring::npos : text.find_first_of(delimiters);
  while (p != std::wstring::npos) {
    std::wstring piece = text.substr(start, p - start);
    pieces.push_back(trim ? Trim(piece) : piece);
    // Example with delimiter L",": L"a,,b," gives "a", "" and "b". After the last comma start
    // reaches the size, so no trailing piece is added.
    start = p + delimiters.size();
    if (start >= text.size()) break;
    p = text.find_first_of(delimiters, start);
  }
  // With no delimiter found, or an empty delimiter set, the whole text is the only piece; an empty
  // text adds none.
  if (start < text.size()) {
    std::wstring rest = text.substr(start);
    pieces.push_back(trim ? Trim(rest) : rest);
  }
}
}  // namespace

void SplitString(std::wstring text, std::wstring delimiters, std::vector<std::wstring>& pieces, bool trim) {
  split(text, delimiters, pieces, trim);
}
void SplitString(std::wstring text, std::wstring delimiters, std::list<std::wstring>& pieces, bool trim) {
  split(text, delimiters, pieces, trim);
}

std::wstring& ReplaceAllForward(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement) {
  if (pattern.empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(pattern, pos)) != std::wstring::npos) {
    text.replace(pos, pattern.size(), replacement);
    // Moving past the inserted text keeps a replacement that contains the pattern from being
    // matched again.
    pos += replacement.size();
  }
  return text;
}

std::wstring& ReplaceAll(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement) {
  if (pattern.empty()) return text;
  if (replacement.find(pattern) != std::wstring::npos) return ReplaceAllForward(text, pattern, replacement);
  std::size_t pos;
  while ((pos = text.find(pattern)) != std::wstring::npos) text.replace(pos, pattern.size(), replacement);
  return text;
}

std::wstring ReplaceFirst(std::wstring text, std::wstring pattern, std::wstring replacement) {
  if (text.empty() || pattern.empty()) return text;
  auto pos = text.find(pattern);
  if (pos != std::wstring::npos) text.replace(pos, pattern.size(), replacement);
  return text;
}

std::wstring ChangeCase(std::wstring text, bool toLower) {
  // Unicode case mapping from a UTF-8 locale object, without touching the process locale.
  static const std::locale* utf8 = [] {
    // Falls back to the default locale where "C.UTF-8" cannot be built; the function-local static
    // is set up only once.
    try {
      return new std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
      return new std::locale();
    }
  }();
  const auto& ct = std::use_facet<std::ctype<wchar_t>>(*utf8);
  if (toLower)
    ct.tolower(text.data(), text.data() + text.size());
  else
    ct.toupper(text.data(), text.data() + text.size());
  return text;
}

std::string ChangeCaseA(std::string text, bool toLower) {
  // Only single-byte ASCII letters change; bytes of double-byte characters stay as they are.
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A lead byte that is the last byte of the text is not skipped, but as a byte of 0x80 or more
    // it is left unchanged anyway.
    if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) {
      ++i;  // lead byte of a GBK pair: skip its trail byte
      continue;
    }
    if (c < 0x80) text[i] = static_cast<char>(toLower ? std::tolower(c) : std::toupper(c));
  }
  return text;
}

bool HasWhitespace(const std::wstring& text) { return text.find_first_of(L"\n\r \t") != std::wstring::npos; }

bool IsUtf8(const std::string& text) {
  int expected = 0;
  bool allAscii = true;
  for (unsigned char c : text) {
    if (c & 0x80) allAscii = false;
    if (expected == 0) {
      if (c < 0x80) continue;
      // expected counts the continuation bytes (0x80-0xBF) still owed: C0-DF needs 1, E0-EF 2,
      // F0-F7 3, F8-FB and FE-FF 4, FC-FD 5. C0 and C1 are accepted, and a byte 80-BF in lead
      // position fails.
      if (c >= 0xFC && c <= 0xFD) expected = 5;
      else if (c >= 0xF8) expected = 4;  // F8..FB, FE, FF
      else if (c >= 0xF0) expected = 3;
      else if (c >= 0xE0) expected = 2;
      else if (c >= 0xC0) expected = 1;
      else return false;
    } else {
      if (c < 0x80 || c > 0xBF) return false;
      --expected;
    }
  }
  // A sequence cut off at the end fails, so "\xC3" alone is false while "\xC3\xA9" is true.
  if (expected > 0) return false;
  return !allAscii;
}

namespace Utility {
std::wstring TrimChars(const std::wstring& text, const std::wstring& chars) { return ::TrimChars(text, chars); }
}  // namespace Utility
