#pragma once
// MD5 digests as 32 hexadecimal characters: flag 0 gives upper case, any other flag lower case.
#include <cstdint>
#include <string>

// Digest of `length` bytes (a negative length counts as none).
std::string Md5HexOfBytes(const void* bytes, std::int32_t length, int flag);
// Digest of a zero-terminated narrow text up to its terminator (a null text counts as empty).
std::string Md5Hex(const char* text, int flag);
// Digest of the text's bytes in the OEM code page (936, GBK, by default), as wide text.
std::wstring Md5HexW(const std::wstring& text, int flag);
// Digest of a file's contents, streamed; 32 zeros when the file cannot be opened.
std::wstring GetFileMd5HexW(const std::wstring& path, int flag);
// True when both files exist and their contents have the same digest.
bool IsSameFileMd5(const std::wstring& first, const std::wstring& second);
