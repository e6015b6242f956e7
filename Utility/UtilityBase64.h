#pragma once
// Base64 of byte strings in narrow text (and of wide text as UTF-16): the standard alphabet, "=" fill to a multiple of four,
// no line breaks. Decoding skips carriage returns and line feeds and refuses anything else that
// is not Base64 (see CBase64Ex); a refused or empty text decodes to "".
#include <string>

namespace Utility {

std::string Base64EncodeA(const std::string& bytes);
std::string Base64DecodeA(const std::string& text);
// The same over the text's UTF-16 code units (two bytes each, low byte first); decoding reads
// the bytes back as UTF-16 (an odd last byte is dropped). Empty on failure.
std::wstring Base64EncodeW(const std::wstring& text);
std::wstring Base64DecodeW(const std::wstring& text);

}  // namespace Utility
