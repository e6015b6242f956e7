#pragma once
// Conversions between wide text and the UTF-8, ANSI and OEM code pages.
//
// Plain conversions never fail visibly: a refused conversion gives an empty string. They stop
// at the first NUL of the input unless their name says otherwise.
//
// Checked conversions return true on success; on failure they return false and, when an error
// text is wanted, store "Err:<name>,<reason>". Each has a value form that takes only the input.
#include <string>

std::string WideToAnsi(const std::wstring& text);
std::wstring AnsiToWide(const std::string& text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// The whole stored length, embedded NULs included (the JSON wrapper's form).
std::string WideToUtf8WholeLength(const std::wstring& text);
// The whole stored length after a leading EF BB BF (skipped only when the input is longer than
// 2 bytes).
std::wstring Utf8ToWideSkipBom(const std::string& text);
std::string WideToOem(const std::wstring& text);
std::wstring CopyWideString(const std::wstring& text);

bool Unicode2Utf8(const std::wstring& in, std::string& out, std::wstring* error);
bool Utf82Unicode(const std::string& in, std::wstring& out, std::wstring* error);
bool Acsi2WideByte(const std::string& in, std::wstring& out, std::wstring* error);
// Note: writes the OEM code page, as the name's callers expect.
bool WideByte2Acsi(const std::wstring& in, std::string& out, std::wstring* error);
bool Acsi2Utf8(const std::string& in, std::string& out, std::wstring* error);
bool Utf82Acsi(const std::string& in, std::string& out, std::wstring* error);

std::string Unicode2Utf8(const std::wstring& in);
std::wstring Utf82Unicode(const std::string& in);
std::wstring Acsi2WideByte(const std::string& in);
std::string WideByte2Acsi(const std::wstring& in);
std::string Acsi2Utf8(const std::string& in);
std::string Utf82Acsi(const std::string& in);

namespace Utility {
bool Acsi2WideByte(const std::string& in, std::wstring& out, std::wstring* error);
bool WideByte2Acsi(const std::wstring& in, std::string& out, std::wstring* error);
std::wstring Acsi2WideByte(const std::string& in);
std::string WideByte2Acsi(const std::wstring& in);
}  // namespace Utility
