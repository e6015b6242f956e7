/*
 * Converts between wide text and narrow code pages through the platform's MultiByteToWideChar and
 * WideCharToMultiByte. The plain forms measure with length -1 and so end at the first NUL, except
 * the whole-length forms, which measure the exact stored length. Checked forms run through
 * checkedToWide and checkedToNarrow, which report failure by return value and, when an error
 * pointer is given, by a formatted text naming the caller. Their value forms wrap them in valueOf
 * with no error pointer. The Acsi-to-wide direction uses the ANSI code page, while WideByte2Acsi
 * and WideToOem write the OEM code page. Acsi2Utf8 and Utf82Acsi chain two checked steps through a
 * wide intermediate.
 */
#include "Utility/TextConvert.h"

#include <algorithm>
#include <vector>

#include "Utility/Format.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"

using platform::MultiByteToWideChar;
using platform::WideCharToMultiByte;

namespace {

// Plain forms that stop at the first NUL: ask with length -1 (the count includes the NUL),
// convert into a buffer of that size, drop the NUL.
std::wstring toWideUpToNul(UINT cp, const std::string& in) {
  // The empty check comes first because a length of -1 would still count the terminating NUL and
  // measure 1.
  if (in.empty()) return {};
  int count = MultiByteToWideChar(cp, 0, in.c_str(), -1, nullptr, 0);
  if (count == 0) return {};
  // One spare element past the measured count keeps the buffer NUL-terminated. The wstring is then
  // built up to the first NUL, so an input of "ab\0cd" yields L"ab".
  std::vector<wchar_t> buf(static_cast<std::size_t>(count) + 1, L'\0');
  if (MultiByteToWideChar(cp, 0, in.c_str(), -1, buf.data(), count) == 0) return {};
  return std::wstring(buf.data());
}

std::string toNarrowUpToNul(UINT cp, const std::wstring& in) {
  if (in.empty()) return {};
  int count = WideCharToMultiByte(cp, 0, in.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (count == 0) return {};
  std::vector<char> buf(static_cast<std::size_t>(count) + 1, '\0');
  if (WideCharToMultiByte(cp, 0, in.c_str(), -1, buf.data(), count, nullptr, nullptr) == 0) return {};
  return std::string(buf.data());
}

// The value form of a checked conversion: the output, or empty when the conversion failed.
template <typename Out, typename In>
Out valueOf(bool (*convert)(const In&, Out&, std::wstring*), const In& in) {
  Out out;
  // No error pointer is passed, so no error text is formatted; a failed conversion gives a
  // default-constructed, empty result.
  return convert(in, out, nullptr) ? out : Out();
}

void storeError(std::wstring* error, const std::wstring& text) {
  if (error) *error = text;
}

bool checkedToWide(const wchar_t* name, UINT cp, const std::string& in, std::wstring& out, std::wstring* error) {
  // With length -1, an empty input still measures 1 (its NUL), so it succeeds with an empty output
  // rather than failing here.
  int required = MultiByteToWideChar(cp, 0, in.c_str(), -1, nullptr, 0);
  if (required == 0) {
    if (error)
      storeError(error, FormatWString(L"Err:%s,无法获取转换大小,%d", name, static_cast<int>(platform::GetLastError())));
    return false;
  }
  std::vector<wchar_t> buf(static_cast<std::size_t>(required), L'\0');
  int written = MultiByteToWideChar(cp, 0, in.c_str(), -1, buf.data(), required);
  // The measured count includes the NUL, so success means exactly that count was written; out is
  // then cut at the first NUL, dropping it and anything after an embedded NUL.
  if (written == required) {
    out = std::wstring(buf.data(), std::find(buf.begin(), buf.end(), L'\0') - buf.begin());
    return true;
  }
  if (error)
    storeError(error, FormatWString(L"Err:%s,转换长度不一致,%d!=%d,%d", name, written, required,
                                    static_cast<int>(platform::GetLastError())));
  return false;
}

bool checkedToNarrow(const wchar_t* name, UINT cp, const std::wstring& in, std::string& out, std::wstring* error) {
  int required = WideCharToMultiByte(cp, 0, in.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (required == 0) {
    if (error)
      storeError(error, FormatWString(L"Err:%s,无法获取转换大小,%d", name, static_cast<int>(platform::GetLastError())));
    return false;
  }
  std::vector<char> buf(static_cast<std::size_t>(required), '\0');
  int written = WideCharToMultiByte(cp, 0, in.c_str(), -1, buf.data(), required, nullptr, nullptr);
  // Same rule as checkedToWide: the written count, NUL included, must equal the measured one.
  if (written == required) {
    out = std::string(buf.data(), std::find(buf.begin(), buf.end(), '\0') - buf.begin());
    return true;
  }
  if (error)
    storeError(error, FormatWString(L"Err:%s,转换长度不一致,%d!=%d,%d", name, written, required,
                                    static_cast<int>(platform::GetLastError())));
  return false;
}

}  // namespace

// WideToAnsi and AnsiToWide use the ANSI code page and the UTF-8 pair uses CP_UTF8; all four end
// at the first NUL.
std::string WideToAnsi(const std::wstring& text) { return toNarrowUpToNul(CP_ACP, text); }
std::wstring AnsiToWide(const std::string& text) { return toWideUpToNul(CP_ACP, text); }
std::wstring Utf8ToWide(const std::string& text) { return toWideUpToNul(CP_UTF8, text); }
std::string WideToUtf8(const std::wstring& text) { return toNarrowUpToNul(CP_UTF8, text); }
// Goes through the value form of WideByte2Acsi, which writes the OEM code page, so a refused
// conversion gives an empty text.
std::string WideToOem(const std::wstring& text) { return WideByte2Acsi(text); }
std::wstring CopyWideString(const std::wstring& text) { return text; }

std::string WideToUtf8WholeLength(const std::wstring& text) {
  if (text.empty()) return {};
  int n = static_cast<int>(text.size());
  // The explicit length n makes the count exclude a terminator and include embedded NULs, so the
  // result is built from count bytes rather than up to the first NUL.
  int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return {};
  std::vector<char> buf(static_cast<std::size_t>(count) + 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), n, buf.data(), count, nullptr, nullptr);
  return std::string(buf.data(), static_cast<std::size_t>(count));
}

std::wstring Utf8ToWideSkipBom(const std::string& text) {
  std::size_t start = 0;
  // The mark is only looked for when more than two bytes exist; an input of exactly EF BB BF
  // leaves n at 0 and gives an empty text.
  if (text.size() > 2 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    start = 3;
  int n = static_cast<int>(text.size() - start);
  if (n <= 0) return {};
  int count = MultiByteToWideChar(CP_UTF8, 0, text.data() + start, n, nullptr, 0);
  if (count <= 0) return {};
  std::vector<wchar_t> buf(static_cast<std::size_t>(count) + 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data() + start, n, buf.data(), count);
  return std::wstring(buf.data(), static_cast<std::size_t>(count));
}

bool Unicode2Utf8(const std::wstring& in, std::string& out, std::wstring* error) {
  return checkedToNarrow(L"Unicode2Utf8", CP_UTF8, in, out, error);
}
bool Utf82Unicode(const std::string& in, std::wstring& out, std::wstring* error) {
  return checkedToWide(L"Utf82Unicode", CP_UTF8, in, out, error);
}
bool Acsi2WideByte(const std::string& in, std::wstring& out, std::wstring* error) {
  return checkedToWide(L"Acsi2WideByte", CP_ACP, in, out, error);
}
bool WideByte2Acsi(const std::wstring& in, std::string& out, std::wstring* error) {
  // CP_OEMCP here, unlike the CP_ACP of Acsi2WideByte, so the two directions of the narrow pair
  // use different code pages.
  return checkedToNarrow(L"WideByte2Acsi", CP_OEMCP, in, out, error);
}
bool Acsi2Utf8(const std::string& in, std::string& out, std::wstring* error) {
  std::wstring wide;
  // The first failing step sets the error text and ends the chain; out is then left as it was.
  if (!Acsi2WideByte(in, wide, error)) return false;
  return Unicode2Utf8(wide, out, error);
}
bool Utf82Acsi(const std::string& in, std::string& out, std::wstring* error) {
  std::wstring wide;
  if (!Utf82Unicode(in, wide, error)) return false;
  return WideByte2Acsi(wide, out, error);
}

std::string Unicode2Utf8(const std::wstring& in) { return valueOf<std::string>(Unicode2Utf8, in); }
std::wstring Utf82Unicode(const std::string& in) { return valueOf<std::wstring>(Utf82Unicode, in); }
std::wstring Acsi2WideByte(const std::string& in) { return valueOf<std::wstring>(Acsi2WideByte, in); }
std::string WideByte2Acsi(const std::wstring& in) { return valueOf<std::string>(WideByte2Acsi, in); }
std::string Acsi2Utf8(const std::string& in) { return valueOf<std::string>(Acsi2Utf8, in); }
std::string Utf82Acsi(const std::string& in) { return valueOf<std::string>(Utf82Acsi, in); }

namespace Utility {
// These differ from the global ones only in the name placed in the error text.
bool Acsi2WideByte(const std::string& in, std::wstring& out, std::wstring* error) {
  return checkedToWide(L"Utility::Acsi2WideByte", CP_ACP, in, out, error);
}
bool WideByte2Acsi(const std::wstring& in, std::string& out, std::wstring* error) {
  return checkedToNarrow(L"Utility::WideByte2Acsi", CP_OEMCP, in, out, error);
}
std::wstring Acsi2WideByte(const std::string& in) { return valueOf<std::wstring>(Utility::Acsi2WideByte, in); }
std::string WideByte2Acsi(const std::wstring& in) { return valueOf<std::string>(Utility::WideByte2Acsi, in); }
}  // namespace Utility
