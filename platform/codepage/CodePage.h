#pragma once
// Code-page conversion with the Windows rules of MultiByteToWideChar and WideCharToMultiByte:
// a length of -1 converts up to and including the terminating NUL (and counts it), an output
// size of 0 asks for the size, a short output buffer fails with ERROR_INSUFFICIENT_BUFFER, and
// invalid input becomes a replacement character (U+FFFD when decoding, the default character
// '?' when encoding) unless the caller asks for strict checking.
//
// The ANSI and OEM code pages come from machine.ini, [codepage] ansi= and oem=, both 936 (GBK)
// by default. Wide text is wchar_t (UTF-32 here); where 16-bit units matter use the UTF-16
// helpers below.
#include <string>
#include <string_view>
#include "platform/core/WinTypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

namespace platform {

UINT GetACP();
UINT GetOEMCP();

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, wchar_t* dst, int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefaultChar);

namespace codepage {

// A new wide copy of a UTF-8 text that the caller frees with std::free; null for null input or
// a text that does not convert; an empty text gives an allocated empty text.
wchar_t* Utf8ToWideAlloc(const char* text);

// Whole-length conversions (embedded NULs are converted like any character). These are the
// building blocks for code that is not itself a Windows-shaped conversion.
std::wstring Decode(UINT codePage, std::string_view bytes);
std::string Encode(UINT codePage, std::wstring_view text);

inline std::wstring Utf8ToWideBytes(std::string_view bytes) { return Decode(CP_UTF8, bytes); }
inline std::string WideToUtf8Bytes(std::wstring_view text) { return Encode(CP_UTF8, text); }
inline std::wstring AnsiToWideBytes(std::string_view bytes) { return Decode(CP_ACP, bytes); }
inline std::string WideToAnsiBytes(std::wstring_view text) { return Encode(CP_ACP, text); }

// UTF-16 at the boundaries where 16-bit units matter.
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view text);
// Number of UTF-16 units the text takes (characters above U+FFFF take two).
std::size_t Utf16Length(std::wstring_view text);
// UTF-16LE bytes without a byte-order mark, and back (an odd last byte is dropped).
std::string ToUtf16LEBytes(std::wstring_view text);
std::wstring FromUtf16LEBytes(std::string_view bytes);

}  // namespace codepage
}  // namespace platform
