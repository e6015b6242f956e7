/*
 * Wraps CBase64Ex for narrow byte strings, and for wide text turns the text into UTF-16 code units
 * stored two bytes each, low byte first, before encoding; decoding undoes both steps.
 */
#include "Utility/UtilityBase64.h"

#include "Utility/CBase64Ex.h"
#include "platform/codepage/CodePage.h"

namespace Utility {

std::string Base64EncodeA(const std::string& bytes) {
  if (bytes.empty()) return {};
  CBase64Ex base64;
  return base64.Encode(bytes.data(), bytes.size());
}

std::string Base64DecodeA(const std::string& text) {
  if (text.empty()) return {};
  CBase64Ex base64;
  return base64.Decode(text.data(), text.size());
}

std::wstring Base64EncodeW(const std::wstring& text) {
  const std::u16string units = platform::codepage::ToUtf16(text);
  std::string bytes;
  for (char16_t unit : units) {
    // Low byte first: U+00E9 becomes the bytes E9 00, U+4E2D becomes 2D 4E.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  const std::string encoded = Base64EncodeA(bytes);
  // Base64 output is ASCII, so each byte widens to the same character.
  return std::wstring(encoded.begin(), encoded.end());
}

std::wstring Base64DecodeW(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) {
    // Narrowing a wider character would cut it to its low byte, so the whole text is refused
    // first.
    if (c > 0x7F) return {};  // not Base64
    narrow.push_back(static_cast<char>(c));
  }
  const std::string bytes = Base64DecodeA(narrow);
  std::u16string units;
  // The condition i + 1 < size leaves out an odd final byte.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return platform::codepage::FromUtf16(units);
}

}  // namespace Utility
