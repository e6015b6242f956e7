#include "platform/profile/Profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/PathMap.h"

namespace platform {

namespace {

enum class Encoding { Ansi, Utf8Bom, Utf16Le, Utf16Be };

struct Document {
  Encoding encoding = Encoding::Ansi;
  std::vector<std::wstring> lines;
  std::wstring eol = L"\r\n";
};

std::mutex& processLock() {
  static std::mutex m;
  return m;
}

std::wstring_view trimView(std::wstring_view s) {
  const wchar_t* ws = L" \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::wstring_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::wstring trim(std::wstring_view s) { return std::wstring(trimView(s)); }

bool sameText(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// ---- line classification (views into the line, no copies of long values) ----

bool isHeader(std::wstring_view line, std::wstring* name = nullptr) {
  std::wstring_view t = trimView(line);
  if (t.empty() || t[0] != L'[') return false;
  if (name) {
    auto close = t.find(L']');
    *name = trim(t.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1));
  }
  return true;
}

bool isEntry(std::wstring_view line) {
  std::wstring_view t = trimView(line);
  return !t.empty() && t[0] != L';' && t[0] != L'[';
}

std::wstring_view entryKey(std::wstring_view line) {
  std::wstring_view t = trimView(line);
  auto eq = t.find(L'=');
  return trimView(eq == std::wstring_view::npos ? t : t.substr(0, eq));
}

std::wstring_view entryValue(std::wstring_view line) {
  std::wstring_view t = trimView(line);
  auto eq = t.find(L'=');
  if (eq == std::wstring_view::npos) return {};
  std::wstring_view v = trimView(t.substr(eq + 1));
  if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

// Index of the section's header line, or npos.
std::size_t findSection(const Document& doc, const std::wstring& section) {
  std::wstring name;
  for (std::size_t i = 0; i < doc.lines.size(); ++i)
    if (isHeader(doc.lines[i], &name) && sameText(name, section)) return i;
  return std::wstring::npos;
}

// One past the last line of the section that starts at header.
std::size_t sectionEnd(const Document& doc, std::size_t header) {
  std::size_t i = header + 1;
  while (i < doc.lines.size() && !isHeader(doc.lines[i])) ++i;
  return i;
}

std::size_t findEntry(const Document& doc, std::size_t header, const std::wstring& key) {
  std::size_t end = sectionEnd(doc, header);
  for (std::size_t i = header + 1; i < end; ++i)
    if (isEntry(doc.lines[i]) && sameText(entryKey(doc.lines[i]), key)) return i;
  return std::wstring::npos;
}

// ---- files ----

std::optional<std::filesystem::path> hostPathOf(const wchar_t* file) {
  std::wstring name = file;
  if (name.find(L'\\') == std::wstring::npos && name.find(L'/') == std::wstring::npos) {
    wchar_t windows[MAX_PATH];
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::nullopt;
    name = std::wstring(windows, n) + L"\\" + name;
  }
  return fs::ToHostPath(name);
}

Document decode(const std::string& bytes) {
  Document doc;
  std::wstring text;
  auto starts = [&](std::initializer_list<unsigned char> bom) {
    if (bytes.size() < bom.size()) return false;
    std::size_t i = 0;
    for (unsigned char b : bom)
      if (static_cast<unsigned char>(bytes[i++]) != b) return false;
    return true;
  };
  if (starts({0xFF, 0xFE})) {
    doc.encoding = Encoding::Utf16Le;
    text = codepage::FromUtf16LEBytes(std::string_view(bytes).substr(2));
  } else if (starts({0xFE, 0xFF})) {
    doc.encoding = Encoding::Utf16Be;
    std::string swapped = bytes.substr(2);
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    text = codepage::FromUtf16LEBytes(swapped);
  } else if (starts({0xEF, 0xBB, 0xBF})) {
    doc.encoding = Encoding::Utf8Bom;
    text = codepage::Utf8ToWideBytes(std::string_view(bytes).substr(3));
  } else {
    doc.encoding = Encoding::Ansi;
    text = codepage::Decode(GetACP(), bytes);
  }
  auto crlf = text.find(L"\r\n");
  auto lf = text.find(L'\n');
  if (lf != std::wstring::npos && (crlf == std::wstring::npos || crlf > lf)) doc.eol = L"\n";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    std::wstring line = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    doc.lines.push_back(line);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return doc;
}

std::string encode(const Document& doc) {
  std::wstring text;
  for (const auto& line : doc.lines) text += line + doc.eol;
  switch (doc.encoding) {
    case Encoding::Utf16Le: return std::string("\xFF\xFE", 2) + codepage::ToUtf16LEBytes(text);
    case Encoding::Utf16Be: {
      std::string b = codepage::ToUtf16LEBytes(text);
      for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
      return std::string("\xFE\xFF", 2) + b;
    }
    case Encoding::Utf8Bom: return "\xEF\xBB\xBF" + codepage::WideToUtf8Bytes(text);
    case Encoding::Ansi: break;
  }
  return codepage::Encode(GetACP(), text);
}

bool readAll(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Reads a profile file; nothing (with the last error set) when it cannot be read.
std::optional<Document> load(const wchar_t* file) {
  if (!file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  auto host = hostPathOf(file);
  if (!host) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return std::nullopt;
  }
  ::flock(fd, LOCK_SH);
  std::string bytes;
  bool ok = readAll(fd, bytes);
  ::close(fd);
  if (!ok) {
    SetLastError(ERROR_READ_FAULT);
    return std::nullopt;
  }
  return decode(bytes);
}

// Applies an edit to a file under an exclusive lock, creating the file (ANSI) when asked.
template <typename Edit>
BOOL modify(const wchar_t* file, bool createIfMissing, Edit edit) {
  if (!file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto host = hostPathOf(file);
  if (!host) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(processLock());
  int flags = O_RDWR | O_CLOEXEC | (createIfMissing ? O_CREAT : 0);
  int fd = ::open(host->c_str(), flags, 0666);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT && !createIfMissing) return TRUE;  // nothing to delete
    SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(e));
    return FALSE;
  }
  ::flock(fd, LOCK_EX);
  std::string bytes;
  BOOL result = FALSE;
  if (readAll(fd, bytes)) {
    Document doc = decode(bytes);
    if (edit(doc)) {
      std::string out = encode(doc);
      bool written = ::ftruncate(fd, 0) == 0;
      std::size_t done = 0;
      while (written && done < out.size()) {
        ssize_t n = ::pwrite(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) written = false;
        else done += static_cast<std::size_t>(n);
      }
      if (written) result = TRUE;
      else SetLastError(ERROR_WRITE_FAULT);
    } else {
      result = TRUE;
    }
  } else {
    SetLastError(ERROR_READ_FAULT);
  }
  ::close(fd);
  return result;
}

// ---- buffers ----

DWORD copyValue(std::wstring_view value, wchar_t* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::size_t n = std::min<std::size_t>(value.size(), size - 1);
  std::wmemcpy(buffer, value.data(), n);
  buffer[n] = L'\0';
  return static_cast<DWORD>(n);
}

DWORD copyList(const std::vector<std::wstring>& items, wchar_t* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::wstring all;
  for (const auto& item : items) {
    all += item;
    all += L'\0';
  }
  if (all.size() + 1 <= size) {
    std::wmemcpy(buffer, all.data(), all.size());
    buffer[all.size()] = L'\0';
    if (all.empty() && size > 1) buffer[1] = L'\0';
    return static_cast<DWORD>(all.size());
  }
  if (size < 2) {
    buffer[0] = L'\0';
    return 0;
  }
  std::wmemcpy(buffer, all.data(), size - 2);
  buffer[size - 2] = L'\0';
  buffer[size - 1] = L'\0';
  return size - 2;
}

std::vector<std::wstring> sectionNames(const Document& doc) {
  std::vector<std::wstring> names;
  std::wstring name;
  for (const auto& line : doc.lines)
    if (isHeader(line, &name)) names.push_back(name);
  return names;
}

std::vector<std::wstring> sectionLines(const Document& doc, std::size_t header, bool keysOnly) {
  std::vector<std::wstring> out;
  std::size_t end = sectionEnd(doc, header);
  for (std::size_t i = header + 1; i < end; ++i)
    if (isEntry(doc.lines[i])) out.emplace_back(keysOnly ? entryKey(doc.lines[i]) : trimView(doc.lines[i]));
  return out;
}

void insertEntry(Document& doc, const std::wstring& section, const std::wstring& line) {
  std::size_t header = findSection(doc, section);
  if (header == std::wstring::npos) {
    while (!doc.lines.empty() && trim(doc.lines.back()).empty()) doc.lines.pop_back();
    doc.lines.push_back(L"[" + section + L"]");
    doc.lines.push_back(line);
    return;
  }
  std::size_t end = sectionEnd(doc, header);
  std::size_t at = end;
  while (at > header + 1 && trimView(doc.lines[at - 1]).empty()) --at;
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), line);
}

void eraseSection(Document& doc, std::size_t header) {
  std::size_t end = sectionEnd(doc, header);
  doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(header),
                  doc.lines.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               wchar_t* buffer, DWORD size, const wchar_t* file) {
  std::wstring def = defaultValue ? defaultValue : L"";
  while (!def.empty() && def.back() == L' ') def.pop_back();
  if (!buffer || size == 0) return 0;
  auto doc = load(file);
  if (!section) return copyList(doc ? sectionNames(*doc) : std::vector<std::wstring>{}, buffer, size);
  std::size_t header = doc ? findSection(*doc, section) : std::wstring::npos;
  if (!key) {
    return copyList(header == std::wstring::npos ? std::vector<std::wstring>{} : sectionLines(*doc, header, true),
                    buffer, size);
  }
  if (header != std::wstring::npos) {
    std::size_t entry = findEntry(*doc, header, key);
    if (entry != std::wstring::npos) {
      SetLastError(ERROR_SUCCESS);
      return copyValue(entryValue(doc->lines[entry]), buffer, size);
    }
  }
  if (doc) SetLastError(ERROR_FILE_NOT_FOUND);
  return copyValue(def, buffer, size);
}

UINT GetPrivateProfileIntW(const wchar_t* section, const wchar_t* key, INT defaultValue, const wchar_t* file) {
  wchar_t buf[64];
  DWORD n = GetPrivateProfileStringW(section, key, L"", buf, 64, file);
  if (n == 0) return static_cast<UINT>(defaultValue);
  std::wstring s(buf, n);
  std::size_t i = 0;
  while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == L'-' || s[i] == L'+')) negative = s[i++] == L'-';
  unsigned base = 10;
  if (i + 1 < s.size() && s[i] == L'0') {
    wchar_t p = static_cast<wchar_t>(std::towlower(s[i + 1]));
    if (p == L'x') base = 16;
    else if (p == L'o') base = 8;
    else if (p == L'b') base = 2;
    if (base != 10) i += 2;
  }
  UINT value = 0;
  for (; i < s.size(); ++i) {
    wchar_t c = static_cast<wchar_t>(std::towlower(s[i]));
    unsigned d;
    if (c >= L'0' && c <= L'9') d = static_cast<unsigned>(c - L'0');
    else if (c >= L'a' && c <= L'f') d = static_cast<unsigned>(c - L'a' + 10);
    else break;
    if (d >= base) break;
    value = value * base + d;
  }
  return negative ? static_cast<UINT>(0u - value) : value;
}

BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* file) {
  if (!section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring sec = section;
  bool deleting = !key || !value;
  return modify(file, !deleting, [&](Document& doc) {
    std::size_t header = findSection(doc, sec);
    if (!key) {
      if (header == std::wstring::npos) return false;
      eraseSection(doc, header);
      return true;
    }
    std::size_t entry = header == std::wstring::npos ? std::wstring::npos : findEntry(doc, header, key);
    if (!value) {
      if (entry == std::wstring::npos) return false;
      doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(entry));
      return true;
    }
    std::wstring line = std::wstring(key) + L"=" + value;
    if (entry != std::wstring::npos)
      doc.lines[entry] = line;
    else
      insertEntry(doc, sec, line);
    return true;
  });
}

DWORD GetPrivateProfileSectionW(const wchar_t* section, wchar_t* buffer, DWORD size, const wchar_t* file) {
  if (!buffer || size == 0) return 0;
  auto doc = load(file);
  std::size_t header = doc && section ? findSection(*doc, section) : std::wstring::npos;
  return copyList(header == std::wstring::npos ? std::vector<std::wstring>{} : sectionLines(*doc, header, false),
                  buffer, size);
}

BOOL WritePrivateProfileSectionW(const wchar_t* section, const wchar_t* lines, const wchar_t* file) {
  if (!section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring sec = section;
  std::vector<std::wstring> items;
  for (const wchar_t* p = lines; p && *p; p += std::wcslen(p) + 1) items.emplace_back(p);
  return modify(file, lines != nullptr, [&](Document& doc) {
    std::size_t header = findSection(doc, sec);
    if (!lines) {
      if (header == std::wstring::npos) return false;
      eraseSection(doc, header);
      return true;
    }
    if (header == std::wstring::npos) {
      while (!doc.lines.empty() && trim(doc.lines.back()).empty()) doc.lines.pop_back();
      doc.lines.push_back(L"[" + sec + L"]");
      doc.lines.insert(doc.lines.end(), items.begin(), items.end());
      return true;
    }
    std::size_t end = sectionEnd(doc, header);
    while (end > header + 1 && trimView(doc.lines[end - 1]).empty()) --end;  // keep the blank lines after it
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(header + 1),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(end));
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(header + 1), items.begin(), items.end());
    return true;
  });
}

DWORD GetPrivateProfileSectionNamesW(wchar_t* buffer, DWORD size, const wchar_t* file) {
  return GetPrivateProfileStringW(nullptr, nullptr, nullptr, buffer, size, file);
}

}  // namespace platform
