/*
 * Reads and writes keys of one section of one INI file through the Windows private-profile
 * functions, passing the stored file and section on every call. Every typed getter except
 * GetIntNative goes through GetString with an empty default, so a missing key and an empty value
 * both give the caller's default. Every typed writer formats its value as text and goes through
 * WriteString. file_ is set only by SetFile, which also gives a new file its byte-order mark.
 */
#include "Utility/CFileIni.h"

#include "Utility/Format.h"
#include "Utility/WideNumber.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/profile/Profile.h"

using namespace platform;

namespace {
// The buffer starts at 520 characters and doubles on each retry while the doubled size stays
// within kBufferLimit: 520, 1040, … up to 532,480 (520 doubled ten times), since 1,064,960 would
// pass the limit.
constexpr DWORD kFirstBuffer = 520;
constexpr DWORD kBufferLimit = 0x100000;
}  // namespace

void CFileIni::SetFile(const std::wstring& path) {
  file_ = path;
  // An existing path returns before any write, and CREATE_NEW below fails if the file appears in
  // between, so an existing file is never overwritten.
  if (PathFileExistsW(path.c_str()) == TRUE) return;
  // A new file starts as UTF-16LE so that the profile functions write Unicode into it. It is
  // made through the file calls, so it lands where they would put it and nowhere else.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // file_ keeps the path even when the file cannot be created; nothing reports that.
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  // Only the two bytes FF FE, the UTF-16LE byte-order mark, are written.
  WriteFile(h, "\xFF\xFE", 2, &written, nullptr);
  CloseHandle(h);
}

std::wstring CFileIni::GetString(const std::wstring& key, const std::wstring& defaultValue) const {
  std::wstring result = defaultValue;
  std::wstring buffer(kFirstBuffer, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    // The call copies at most size - 1 characters plus a terminator and returns the count copied,
    // and a cut value also returns size - 1. Only a count below size - 1 proves the value fit:
    // with 520 characters, a 519-character value returns 519 and forces a retry at 1040.
    DWORD n = GetPrivateProfileStringW(section_.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(), size,
                                       file_.c_str());
    if (n < size - 1) {
      result.assign(buffer.data(), n);
      break;
    }
    // Leaving here keeps result at defaultValue, so a value too long for the largest buffer reads
    // as missing.
    if (size * 2 > kBufferLimit) break;
    buffer.assign(static_cast<std::size_t>(size) * 2, L'\0');
  }
  return result;
}

std::int32_t CFileIni::GetInt(const std::wstring& key, std::int32_t defaultValue) const {
  std::wstring text = GetString(key, L"");
  // Any non-empty text goes to the converter, even one that holds no number; only empty text gives
  // the default.
  return text.empty() ? defaultValue : WideToInt32(text);
}

std::int64_t CFileIni::GetInt64(const std::wstring& key, std::int64_t defaultValue) const {
  std::wstring text = GetString(key, L"");
  return text.empty() ? defaultValue : WideToInt64(text);
}

bool CFileIni::GetBool(const std::wstring& key, bool defaultValue) const {
  std::wstring text = GetString(key, L"");
  // Only a number above zero reads as true: "1" and "5" give true, "0" and "-1" give false.
  return text.empty() ? defaultValue : WideToInt32(text) > 0;
}

float CFileIni::GetFloat(const std::wstring& key, float defaultValue) const {
  std::wstring text = GetString(key, L"");
  return text.empty() ? defaultValue : static_cast<float>(WideToDouble(text));
}

double CFileIni::GetDouble(const std::wstring& key, double defaultValue) const {
  std::wstring text = GetString(key, L"");
  return text.empty() ? defaultValue : WideToDouble(text);
}

std::uint32_t CFileIni::GetIntNative(const std::wstring& key, std::uint32_t defaultValue) const {
  // The missing-key case and the parsing are left to GetPrivateProfileIntW; the default goes
  // through INT only to fit its parameter.
  return GetPrivateProfileIntW(section_.c_str(), key.c_str(), static_cast<INT>(defaultValue), file_.c_str());
}

std::vector<std::wstring> CFileIni::GetStringList(const std::wstring& key, const std::wstring& separator) const {
  std::vector<std::wstring> pieces;
  std::wstring text = GetString(key, L"");
  if (text.empty()) return pieces;
  // With no separator the whole value is one trimmed piece; an empty separator would otherwise be
  // found at start again on every pass.
  if (separator.empty()) {
    pieces.push_back(Trim(text));
    return pieces;
  }
  std::size_t start = 0;
  for (;;) {
    // Example: "a, ,b," with "," gives "a", "", "b" and a last "" from the text after the final
    // separator.
    std::size_t at = text.find(separator, start);
    if (at == std::wstring::npos) {
      pieces.push_back(Trim(text.substr(start)));
      break;
    }
    pieces.push_back(Trim(text.substr(start, at - start)));
    // The search resumes after the whole separator, so a separator of several characters never
    // matches overlapping itself.
    start = at + separator.size();
  }
  return pieces;
}

bool CFileIni::WriteString(const std::wstring& key, const wchar_t* text) {
  return WritePrivateProfileStringW(section_.c_str(), key.c_str(), text, file_.c_str()) == TRUE;
}

// The std::wstring overload always passes a non-null pointer, so it never deletes the key.
bool CFileIni::WriteString(const std::wstring& key, const std::wstring& text) { return WriteString(key, text.c_str()); }

bool CFileIni::WriteInt(const std::wstring& key, std::int32_t value) {
  return WriteString(key, FormatWString(L"%d", value));
}

bool CFileIni::WriteUInt(const std::wstring& key, std::uint32_t value) {
  return WriteInt(key, static_cast<std::int32_t>(value));
}

bool CFileIni::WriteInt64(const std::wstring& key, std::int64_t value) {
  // %I64i is the Microsoft size prefix for a 64-bit integer.
  return WriteString(key, FormatWString(L"%I64i", value));
}

bool CFileIni::WriteByte(const std::wstring& key, std::uint8_t value) {
  return WriteString(key, FormatWString(L"%d", static_cast<int>(value)));
}

bool CFileIni::WriteBool(const std::wstring& key, bool value) {
  return WriteString(key, FormatWString(L"%d", value ? 1 : 0));
}

bool CFileIni::WriteFloat(const std::wstring& key, float value) {
  // %f keeps six digits after the point, so 0.0000001 is written as "0.000000" and reads back as
  // 0.
  return WriteString(key, FormatWString(L"%f", static_cast<double>(value)));
}

bool CFileIni::WriteDouble(const std::wstring& key, double value) {
  return WriteString(key, FormatWString(L"%f", value));
}

bool CFileIni::WriteStringList(const std::wstring& key, const std::vector<std::wstring>& items,
                               const std::wstring& separator) {
  std::wstring text;
  for (const auto& item : items) {
    // Whether text is empty, not a first-item flag, decides whether a separator goes in: {"", "",
    // "a"} gives "a", while {"a", "", "b"} gives "a,,b".
    if (text.empty())
      text = item;
    else
      text += separator + item;
  }
  return WriteString(key, text);
}

std::wstring CFileIni::Trim(const std::wstring& text) const {
  std::wstring out = text;
  // The characters are stripped one after another, so "\t x \t" loses its tabs but keeps the
  // blanks the tab pass uncovered, giving " x ".
  for (wchar_t c : {L' ', L'\t', L'\r', L'\n'}) {
    std::size_t b = 0;
    while (b < out.size() && out[b] == c) ++b;
    out.erase(0, b);
    std::size_t e = out.size();
    while (e > 0 && out[e - 1] == c) --e;
    out.erase(e);
  }
  return out;
}
