#pragma once
// String operations in narrow (byte) and wide twins with identical logic, plus text-encoding
// detection by byte-order mark and UTF-8 validity, and conversion between wide text and the
// code page of an encoding. A character is one element of the string; nothing here looks at
// surrogate pairs or combining marks. Nothing logs, throws or keeps state beyond two constant
// tables.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace string_twins {

enum class TextEncoding : int { Ansi = 0, Utf8 = 1, Utf16LE = 2, Utf16BE = 3 };

// 1 - editDistance / max(length): 1.0 for equal texts (and two empty ones), 0.0 for texts with
// nothing in common. Time and memory grow with the product of the lengths (meant for names).
double StringSimilarity(const std::string& a, const std::string& b);
double StringSimilarity(const std::wstring& a, const std::wstring& b);

std::uint64_t CommonPrefixLength(const std::string& a, const std::string& b);
std::uint64_t CommonPrefixLength(const std::wstring& a, const std::wstring& b);

// True for an empty prefix, else when the text begins with it.
bool StartsWith(const std::string& text, const std::string& prefix);
bool StartsWith(const std::wstring& text, const std::wstring& prefix);

// True for an empty argument; false when the text is shorter than the argument; otherwise
// whether the text's last character occurs anywhere in the argument.
bool EndsWithCharOf(const std::string& text, const std::string& characters);
bool EndsWithCharOf(const std::wstring& text, const std::wstring& characters);

// The text without leading and trailing blanks, tabs, line feeds and carriage returns.
std::string TrimWhitespace(const std::string& text);
std::wstring TrimWhitespace(const std::wstring& text);

// The non-empty pieces between occurrences of the delimiter (which must not be empty).
std::vector<std::string> Split(const std::string& text, const std::string& delimiter);
std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& delimiter);

// Split at "\n", then one trailing "\r" removed from every piece (so an empty CR LF line
// survives as an empty piece).
std::vector<std::string> SplitLines(const std::string& text);
std::vector<std::wstring> SplitLines(const std::wstring& text);

// Every character mapped in the current C locale.
std::string ToLower(std::string text);
std::wstring ToLower(std::wstring text);
std::string ToUpper(std::string text);
std::wstring ToUpper(std::wstring text);

// Strict UTF-8: no overlong forms, nothing above U+10FFFF, no cut sequence (surrogate code
// points pass). An empty text is valid.
bool IsValidUtf8(const std::string& text);
// The encoding whose byte-order mark starts the text (UTF-8, then UTF-16LE, then UTF-16BE);
// Ansi (0) when none does.
TextEncoding DetectBom(const std::string& text);
// DetectBom; without a mark, Utf8 when the text is valid UTF-8 (pure ASCII included), else Ansi.
TextEncoding DetectTextEncoding(const std::string& text);

// The code page of each encoding that has one: Ansi 0 (the ANSI code page), Utf8 65001. The
// conversions below take it from here; an encoding not in it fails them.
const std::map<TextEncoding, unsigned int>& CodePageByEncoding();

// Conversions through the code page of an encoding (Ansi: the ANSI code page, Utf8: UTF-8).
// False, and the output untouched, for an encoding without a code page (the UTF-16 forms).
bool WideToEncoding(const std::wstring& text, TextEncoding encoding, std::string& out);
bool EncodingToWide(const std::string& text, TextEncoding encoding, std::wstring& out);
// Like WideToEncoding on a string of UTF-16LE bytes (an odd last byte is ignored); false also
// when the conversion yields nothing, so an empty input gives false.
bool Utf16BytesToEncoding(const std::string& utf16le, TextEncoding encoding, std::string& out);

}  // namespace string_twins
