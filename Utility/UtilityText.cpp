/*
 * Lower-casing, GUID text and MD5 helpers, each standing alone. The GUID functions draw a fresh
 * GUID from COM. They either format it in registry form, or split its fields into numbers for a
 * caller-supplied format. The MD5 functions run one context through init, update and final, and
 * turn the 16-byte digest into hexadecimal through hexOf.
 */
#include "Utility/UtilityText.h"

#include <cctype>
#include <cwctype>
#include <vector>

#include "Utility/Format.h"
#include "Utility/Md5.h"
#include "Utility/UtilityFileSystem.h"
#include "platform/core/Com.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"

std::wstring ToLowerW(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
  return text;
}

std::string ToLowerA(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
  // which it does not accept.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

namespace Utility {

namespace {

constexpr std::size_t kGuidTextLength = 38;
constexpr std::size_t kMd5Block = 8192;

std::string hexOf(const unsigned char digest[16]) {
  char hex[MAX_PATH] = {};
  MD5DigestToHex(digest, hex, sizeof hex, 0);
  return hex;
}

}  // namespace

std::wstring CreateGuidString() {
  GUID guid{};
  if (FAILED(platform::CoCreateGuid(&guid))) return {};
  wchar_t* text = nullptr;
  // StringFromCLSID allocates the text with the COM allocator, so the text is copied and then
  // freed with CoTaskMemFree.
  if (FAILED(platform::StringFromCLSID(guid, &text)) || !text) return {};
  std::wstring result(text);
  platform::CoTaskMemFree(text);
  return result;
}

std::wstring NewGuidString(const std::wstring& format) {
  GUID guid{};
  if (FAILED(platform::CoCreateGuid(&guid))) return {};
  // For example, Data4 starting 0x12, 0x34 gives 0x1234. The loop then shifts in Data4[7] down to
  // Data4[2], so Data4[2] ends up as the lowest byte.
  const unsigned int pair = static_cast<unsigned int>(guid.Data4[0]) * 256u + guid.Data4[1];
  unsigned long long node = 0;
  for (int i = 7; i >= 2; --i) node = (node << 8) | guid.Data4[i];
  return FormatWString(format, static_cast<unsigned int>(guid.Data1), static_cast<unsigned int>(guid.Data2),
                       static_cast<unsigned int>(guid.Data3), pair, node);
}

bool IsGuidString(const std::wstring& text) {
  // Only the length and the braces are checked, so any 36 characters between braces pass.
  return text.size() == kGuidTextLength && text.front() == L'{' && text.back() == L'}';
}

bool GetFileMd5(const std::wstring& path, std::string& hex, const Md5Progress& progress) {
  MD5Context context;
  MD5Init(&context);
  HANDLE file = platform::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The size is taken from the path, not from the open handle, and is only used as the callback's
  // total.
  const std::uint64_t total = GetFileSize(path);
  std::uint64_t done = 0;
  std::vector<unsigned char> block(kMd5Block);
  for (;;) {
    DWORD read = 0;
    if (!platform::ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &read, nullptr)) read = 0;
    if (read == 0) break;
    MD5Update(&context, block.data(), read);
    done += read;
    // The handle is closed before returning false, so no exit path leaves it open.
    if (progress && !progress(done, total)) {
      platform::CloseHandle(file);
      return false;
    }
  }
  platform::CloseHandle(file);
  unsigned char digest[16];
  MD5Final(digest, &context);
  // The output text is assigned only here, after the whole file has been hashed.
  hex = hexOf(digest);
  return true;
}

std::string Md5OfString(const std::string& text) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()), static_cast<std::uint32_t>(text.size()));
  unsigned char digest[16];
  MD5Final(digest, &context);
  return hexOf(digest);
}

bool Md5OfString(const std::string& text, std::string& hex) {
  hex = Md5OfString(text);
  return true;
}

}  // namespace Utility
