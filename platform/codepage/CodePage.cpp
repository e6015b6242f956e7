/*
 * Implements the Windows code-page conversion calls. UTF-8 goes through its own decoder and
 * encoder, and other code pages go through iconv converters cached per thread, code page and
 * direction. MultiByteToWideChar and WideCharToMultiByte validate their arguments and resolve the
 * ANSI and OEM aliases to the configured code pages. They then convert into a temporary string and
 * only afterwards copy it out or report the needed size. The codepage helpers add allocating and
 * string-returning forms and conversions between wide text and UTF-16.
 */
#include "platform/codepage/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "platform/core/Errors.h"
#include "platform/core/Machine.h"

namespace platform {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// CP_ACP, CP_THREAD_ACP and CP_OEMCP become the configured numbers, and any other value, CP_UTF8
// included, passes through unchanged.
UINT resolve(UINT cp) {
  switch (cp) {
    case CP_ACP:
    case CP_THREAD_ACP: return GetACP();
    case CP_OEMCP: return GetOEMCP();
    default: return cp;
  }
}


// Strict-aware UTF-8 decoder; returns false on invalid input when strict.
bool decodeUtf8(std::string_view in, std::wstring& out, bool strict) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size(), i = 0;
  out.reserve(out.size() + n);
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they can only begin overlong forms. Bytes 0xF5 and up,
    // and stray continuation bytes, fall to the invalid branch.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      // Narrowing the second byte's range rejects overlong three-byte forms (E0) and surrogates
      // (ED). For four-byte forms it rejects overlong ones (F0) and code points above U+10FFFF
      // (F4).
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      if (strict) return false;
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    bool ok = true;
    // Example: E2 82 AC starts cp at 0x2, which becomes 0x82 after the byte 0x82 and then 0x20AC
    // after 0xAC.
    for (; got < need; ++got, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      unsigned char cc = p[j];
      unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      if (cc < l || cc > h) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      if (strict) return false;
      out.push_back(kReplacement);  // one replacement for the maximal invalid subpart
      // j stops at the offending byte, not past it, so that byte is decoded afresh. E2 82 41
      // therefore gives one U+FFFD followed by "A".
      i = j;
      continue;
    }
    // The whole code point goes into one wide character, and ToUtf16 later splits values above
    // U+FFFF into surrogate pairs.
    out.push_back(static_cast<wchar_t>(cp));
    i = j;
  }
  return true;
}

bool encodeUtf8(std::wstring_view in, std::string& out, bool strict, bool* usedDefault) {
  out.reserve(out.size() + in.size());
  for (wchar_t wc : in) {
    char32_t c = static_cast<char32_t>(wc);
    // Outside strict mode, surrogates and values beyond U+10FFFF become U+FFFD, written as EF BF
    // BD.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      if (strict) return false;
      if (usedDefault) *usedDefault = true;
      c = kReplacement;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// Any code page not listed becomes "CP" plus its number, so 1251 asks iconv for "CP1251".
std::string iconvName(UINT cp) {
  switch (cp) {
    case 936: return "CP936";
    case 950: return "CP950";
    case 932: return "CP932";
    case 949: return "CP949";
    case 437: return "CP437";
    case 1252: return "CP1252";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 54936: return "GB18030";
    default: return "CP" + std::to_string(cp);
  }
}

struct IconvCloser {
  void operator()(void* cd) const {
    if (cd && cd != reinterpret_cast<void*>(-1)) iconv_close(static_cast<iconv_t>(cd));
  }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

// One converter per thread, code page and direction.
iconv_t converter(UINT cp, bool toWide) {
  // Each thread gets its own descriptors, because a descriptor carries conversion state. The cache
  // lives until the thread ends.
  thread_local std::map<std::pair<UINT, bool>, IconvPtr> cache;
  auto key = std::make_pair(cp, toWide);
  auto it = cache.find(key);
  if (it == cache.end()) {
    std::string name = iconvName(cp);
    iconv_t cd = toWide ? iconv_open("WCHAR_T", name.c_str()) : iconv_open(name.c_str(), "WCHAR_T");
    // A failed open is cached as null, so it is not retried, and validCodePage reports that code
    // page as invalid.
    it = cache.emplace(key, IconvPtr(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd)).first;
  }
  return static_cast<iconv_t>(it->second.get());
}

bool decodeIconv(UINT cp, std::string_view in, std::wstring& out, bool strict) {
  iconv_t cd = converter(cp, true);
  if (!cd) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Clears shift state left in the cached descriptor by an earlier call.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  std::vector<wchar_t> buf(in.size() + 4);
  while (srcLeft > 0) {
    char* dst = reinterpret_cast<char*>(buf.data());
    std::size_t dstLeft = buf.size() * sizeof(wchar_t);
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    std::size_t produced = (buf.size() * sizeof(wchar_t) - dstLeft) / sizeof(wchar_t);
    out.append(buf.data(), produced);
    if (r == static_cast<std::size_t>(-1)) {
      // On E2BIG, what was produced has already been appended, so the loop calls iconv again with
      // the rest of the input.
      if (errno == E2BIG) continue;
      if (strict) return false;
      out.push_back(kReplacement);
      // Outside strict mode, one U+FFFD replaces one input byte, and the state is reset before
      // going on.
      ++src;
      --srcLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return true;
}

bool encodeIconv(UINT cp, std::wstring_view in, std::string& out, bool strict, const char* defaultChar,
                 bool* usedDefault) {
  iconv_t cd = converter(cp, false);
  if (!cd) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = reinterpret_cast<char*>(const_cast<wchar_t*>(in.data()));
  std::size_t srcLeft = in.size() * sizeof(wchar_t);
  std::vector<char> buf(in.size() * 4 + 16);
  while (srcLeft > 0) {
    char* dst = buf.data();
    std::size_t dstLeft = buf.size();
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf.data(), buf.size() - dstLeft);
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      if (strict) return false;
      // A null or empty default falls back to "?", and the whole wide character that failed is
      // skipped.
      out.append(defaultChar && *defaultChar ? defaultChar : "?");
      if (usedDefault) *usedDefault = true;
      src += sizeof(wchar_t);
      srcLeft -= sizeof(wchar_t);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return true;
}

bool decode(UINT cp, std::string_view in, std::wstring& out, bool strict) {
  cp = resolve(cp);
  if (cp == CP_UTF8) return decodeUtf8(in, out, strict);
  return decodeIconv(cp, in, out, strict);
}

bool encode(UINT cp, std::wstring_view in, std::string& out, bool strict, const char* defaultChar,
            bool* usedDefault) {
  cp = resolve(cp);
  if (cp == CP_UTF8) return encodeUtf8(in, out, strict, usedDefault);
  return encodeIconv(cp, in, out, strict, defaultChar, usedDefault);
}

// Opens and caches a decoder as a side effect of the check.
bool validCodePage(UINT cp) {
  cp = resolve(cp);
  if (cp == CP_UTF8) return true;
  return converter(cp, true) != nullptr;
}

}  // namespace

// Read from the machine configuration, with a default of 936 when the setting is absent.
UINT GetACP() { return static_cast<UINT>(Machine::GetInt(L"codepage", L"ansi", 936)); }
UINT GetOEMCP() { return static_cast<UINT>(Machine::GetInt(L"codepage", L"oem", 936)); }

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, wchar_t* dst, int dstLen) {
  // Each of these cases fails with ERROR_INVALID_PARAMETER before anything is converted.
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst) || !validCodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With a length of -1 the terminator is included, so the result counts it too.
  std::string_view in = srcLen == -1 ? std::string_view(src, std::strlen(src) + 1)
                                     : std::string_view(src, static_cast<std::size_t>(srcLen));
  std::wstring out;
  if (!decode(codePage, in, out, (flags & MB_ERR_INVALID_CHARS) != 0)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // An output size of 0 only asks for the needed count, and nothing is written.
  if (dstLen == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<std::size_t>(dstLen)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(out.begin(), out.end(), dst);
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefaultChar) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst) || !validCodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // UTF-8 accepts neither a default character nor the used-default flag.
  if (resolve(codePage) == CP_UTF8 && (defaultChar || usedDefaultChar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring_view in = srcLen == -1 ? std::wstring_view(src, std::wcslen(src) + 1)
                                      : std::wstring_view(src, static_cast<std::size_t>(srcLen));
  std::string out;
  bool used = false;
  if (!encode(codePage, in, out, (flags & WC_ERR_INVALID_CHARS) != 0, defaultChar, &used)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
  if (dstLen == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<std::size_t>(dstLen)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  return static_cast<int>(out.size());
}

namespace codepage {

wchar_t* Utf8ToWideAlloc(const char* text) {
  if (!text) return nullptr;
  // An empty text yields an allocated single terminator, not null. Every result comes from calloc
  // and must be released with free.
  if (!*text) return static_cast<wchar_t*>(std::calloc(1, sizeof(wchar_t)));
  int count = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (count <= 1) return nullptr;
  auto* wide = static_cast<wchar_t*>(std::calloc(static_cast<std::size_t>(count), sizeof(wchar_t)));
  if (!wide) return nullptr;
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, count) != count) {
    std::free(wide);
    return nullptr;
  }
  return wide;
}

// Because the conversion is not strict, the result is empty only for empty input or a code page
// without a converter.
std::wstring Decode(UINT codePage, std::string_view bytes) {
  std::wstring out;
  if (!decode(codePage, bytes, out, false)) return {};
  return out;
}

std::string Encode(UINT codePage, std::wstring_view text) {
  std::string out;
  if (!encode(codePage, text, out, false, nullptr, nullptr)) return {};
  return out;
}

std::u16string ToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    if (c > 0x10FFFF) c = kReplacement;
    // Example: U+1F600 minus 0x10000 is 0xF600, which gives the high unit 0xD83D and the low unit
    // 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::wstring FromUtf16(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else {
      out.push_back(static_cast<wchar_t>(u));  // a lone surrogate is kept as Windows keeps it
    }
  }
  return out;
}

// Counts the same units ToUtf16 would produce, so a text's room in a UTF-16 field can be checked
// without converting it.
std::size_t Utf16Length(std::wstring_view text) {
  std::size_t n = 0;
  for (wchar_t wc : text) n += static_cast<char32_t>(wc) >= 0x10000 && static_cast<char32_t>(wc) <= 0x10FFFF ? 2 : 1;
  return n;
}

// Writes the low byte first, whatever the host's byte order; on the way back an odd trailing byte
// is dropped.
std::string ToUtf16LEBytes(std::wstring_view text) {
  std::u16string u = ToUtf16(text);
  std::string out(u.size() * 2, '\0');
  for (std::size_t i = 0; i < u.size(); ++i) {
    out[2 * i] = static_cast<char>(u[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(u[i] >> 8);
  }
  return out;
}

std::wstring FromUtf16LEBytes(std::string_view bytes) {
  std::u16string u(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < u.size(); ++i)
    u[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return FromUtf16(u);
}

}  // namespace codepage
}  // namespace platform
