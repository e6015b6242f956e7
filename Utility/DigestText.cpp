/*
 * Turns MD5 digests into hex text for buffers, narrow and wide strings and files, all through the
 * one hexOf formatter.
 */
#include "Utility/DigestText.h"

#include <cstring>

#include "Utility/Md5.h"
#include "Utility/PathText.h"
#include "Utility/TextConvert.h"

namespace {

std::string hexOf(const unsigned char digest[16], int flag) {
  // Zeroed, so the returned string ends at the terminator the formatter leaves.
  char text[260] = {};
  MD5DigestToHex(digest, text, sizeof(text), flag);
  return text;
}

}  // namespace

std::string Md5HexOfBytes(const void* bytes, std::int32_t length, int flag) {
  unsigned char digest[16] = {};
  MD5Buffer(static_cast<const unsigned char*>(bytes), length, digest);
  return hexOf(digest, flag);
}

std::string Md5Hex(const char* text, int flag) {
  std::size_t length = text ? std::strlen(text) : 0;
  return Md5HexOfBytes(text, static_cast<std::int32_t>(length), flag);
}

std::wstring Md5HexW(const std::wstring& text, int flag) {
  // Hashes the text's OEM-code-page bytes rather than its UTF-16 units, so the digest equals that
  // of the same narrow text.
  std::string oem = WideByte2Acsi(text);
  return Acsi2WideByte(Md5Hex(oem.c_str(), flag));
}

std::wstring GetFileMd5HexW(const std::wstring& path, int flag) {
  unsigned char digest[16] = {};
  MD5File(path.c_str(), digest);
  return AnsiToWide(hexOf(digest, flag));
}

bool IsSameFileMd5(const std::wstring& first, const std::wstring& second) {
  if (!IsPathExist(first) || !IsPathExist(second)) return false;
  return GetFileMd5HexW(first, 1) == GetFileMd5HexW(second, 1);
}
