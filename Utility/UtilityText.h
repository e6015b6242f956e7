#pragma once
// Text helpers of the Utility unit: lower-casing by the C run time's mapping, whitespace trims,
// GUID texts and MD5 digests of files and texts (32 upper-case hexadecimal digits).
#include <cstdint>
#include <functional>
#include <string>

#include "Utility/StringUtil.h"

// A copy with every character mapped by towlower / tolower of the C run time (in the "C"
// locale the program runs in: A-Z only, as Windows' run time maps them there).
std::wstring ToLowerW(std::wstring text);
std::string ToLowerA(std::string text);

namespace Utility {

// The general trims (StringUtil.h): four passes (blank, tab, CR, LF), each removing the run of
// its one character at both ends; the narrow forms go through the ANSI code page.
using ::Trim;
using ::TrimA;
using ::TrimCharsA;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters, upper case); empty on failure.
std::wstring CreateGuidString();
// The format filled with Data1, Data2, Data3, Data4[0] * 256 + Data4[1] and the six bytes
// Data4[2..7] as one unsigned 64-bit number (Data4[2] its lowest byte); empty on failure.
// "%08X-%04X-%04X-%04X-%012llX" gives 36 characters.
std::wstring NewGuidString(const std::wstring& format);
// Exactly 38 characters between "{" and "}"; nothing else is checked.
bool IsGuidString(const std::wstring& text);

// (bytes hashed so far, file size) → true to go on.
using Md5Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;
// The file's MD5 read in 8192-byte blocks; the text is set only on success. False when the
// file cannot be opened or the callback declines.
bool GetFileMd5(const std::wstring& path, std::string& hex, const Md5Progress& progress);
std::string Md5OfString(const std::string& text);
bool Md5OfString(const std::string& text, std::string& hex);

}  // namespace Utility
