#include "platform/profile/Profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/FoldCase.h"
#include "platform/core/Random.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/PathMap.h"

namespace platform {

namespace {

enum class Encoding { Ansi, Utf8Bom, Utf16Le, Utf16Be };

// One line of a profile file. A line read from the file keeps its bytes (its line end included)
// and is written back exactly so; a line made or changed here has none and is encoded.
struct Line {
  std::wstring text;  // without the line end
  std::optional<std::string> bytes;
  bool ended = true;  // the bytes end with a line end (only the last line of a file may not)

  Line() = default;
  Line(std::wstring t) : text(std::move(t)) {}  // NOLINT: a new line from its text
  operator std::wstring_view() const { return text; }
};

struct Document {
  Encoding encoding = Encoding::Ansi;
  std::string bom;  // the byte-order mark as read
  std::vector<Line> lines;
  std::string tail;  // a UTF-16 file's odd last byte, written back last
  std::wstring eol = L"\r\n";  // for lines made here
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

bool sameText(std::wstring_view a, std::wstring_view b) { return EqualNoCase(a, b); }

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

// ---- what may be written ----
// A name or value that would add a line, or a name that would not read back as itself, is
// refused: a line end in anything; "=" in a key or a key that starts a comment or a section
// header; "]" in a section name.

bool hasLineEnd(std::wstring_view s) { return s.find_first_of(L"\r\n") != std::wstring_view::npos; }

bool validSection(std::wstring_view section) { return !hasLineEnd(section) && section.find(L']') == std::wstring_view::npos; }

bool validKey(std::wstring_view key) {
  std::wstring_view t = trimView(key);
  return !hasLineEnd(key) && key.find(L'=') == std::wstring_view::npos && (t.empty() || (t[0] != L';' && t[0] != L'['));
}

// A line of a whole section: no line end and no section header.
bool validSectionLine(std::wstring_view line) {
  std::wstring_view t = trimView(line);
  return !hasLineEnd(line) && (t.empty() || t[0] != L'[');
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

// ---- encodings ----

bool ansiUsable() {
  if (MultiByteToWideChar(CP_ACP, 0, "A", 1, nullptr, 0) == 1) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

std::string swapPairs(std::string_view bytes) {
  std::string out(bytes);
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

std::wstring decodeText(Encoding encoding, std::string_view bytes) {
  switch (encoding) {
    case Encoding::Utf16Le: return codepage::FromUtf16LEBytes(bytes);
    case Encoding::Utf16Be: return codepage::FromUtf16LEBytes(swapPairs(bytes));
    case Encoding::Utf8Bom: return codepage::Utf8ToWideBytes(bytes);
    case Encoding::Ansi: break;
  }
  return codepage::Decode(CP_ACP, bytes);
}

std::string encodeText(Encoding encoding, std::wstring_view text) {
  switch (encoding) {
    case Encoding::Utf16Le: return codepage::ToUtf16LEBytes(text);
    case Encoding::Utf16Be: return swapPairs(codepage::ToUtf16LEBytes(text));
    case Encoding::Utf8Bom: return codepage::WideToUtf8Bytes(text);
    case Encoding::Ansi: break;
  }
  return codepage::Encode(CP_ACP, text);
}

// Splits a file into lines, each keeping its bytes. Fails (last error set) when the file is in
// the ANSI code page and that code page cannot be converted.
std::optional<Document> decode(const std::string& bytes) {
  Document doc;
  auto starts = [&](std::string_view bom) { return bytes.compare(0, bom.size(), bom) == 0; };
  if (starts("\xFF\xFE")) {
    doc.encoding = Encoding::Utf16Le;
    doc.bom = bytes.substr(0, 2);
  } else if (starts("\xFE\xFF")) {
    doc.encoding = Encoding::Utf16Be;
    doc.bom = bytes.substr(0, 2);
  } else if (starts("\xEF\xBB\xBF")) {
    doc.encoding = Encoding::Utf8Bom;
    doc.bom = bytes.substr(0, 3);
  } else if (!ansiUsable()) {
    return std::nullopt;
  }
  // The line feed in the file's own code units (the ANSI code pages never use its byte inside a
  // character).
  const bool wide = doc.encoding == Encoding::Utf16Le || doc.encoding == Encoding::Utf16Be;
  const std::size_t unit = wide ? 2 : 1;
  const std::string lf = doc.encoding == Encoding::Utf16Le   ? std::string("\n\0", 2)
                         : doc.encoding == Encoding::Utf16Be ? std::string("\0\n", 2)
                                                             : std::string("\n");
  const std::string cr = doc.encoding == Encoding::Utf16Le   ? std::string("\r\0", 2)
                         : doc.encoding == Encoding::Utf16Be ? std::string("\0\r", 2)
                                                             : std::string("\r");
  // A UTF-16 file of an odd length: its last byte belongs to no code unit. It stays the file's
  // last byte, whatever lines are added before it.
  std::size_t size = bytes.size();
  if (wide && (size - doc.bom.size()) % 2 != 0) {
    doc.tail = bytes.substr(size - 1);
    --size;
  }
  // Lines made here end as most lines of the file do (CR LF when as many end each way). Blank
  // lines count only in a file of nothing else: empty lines at the top of a CR LF file say
  // nothing about how its entries end.
  std::size_t crlfLines = 0, lfLines = 0, crlfBlank = 0, lfBlank = 0;
  std::size_t start = doc.bom.size();
  while (start < size) {
    std::size_t end = start;
    while (end + unit <= size && bytes.compare(end, unit, lf) != 0) end += unit;
    bool ended = end + unit <= size;
    std::size_t next = ended ? end + unit : size;
    std::size_t textEnd = ended ? end : next;
    bool crlf = ended && textEnd - start >= unit && bytes.compare(textEnd - unit, unit, cr) == 0;
    if (crlf) textEnd -= unit;
    Line line(decodeText(doc.encoding, std::string_view(bytes).substr(start, textEnd - start)));
    if (ended && trimView(line.text).empty()) ++(crlf ? crlfBlank : lfBlank);
    else if (ended) ++(crlf ? crlfLines : lfLines);
    line.bytes = bytes.substr(start, next - start);
    line.ended = ended;
    doc.lines.push_back(std::move(line));
    start = next;
  }
  if (crlfLines + lfLines == 0) {
    crlfLines = crlfBlank;
    lfLines = lfBlank;
  }
  doc.eol = lfLines > crlfLines ? L"\n" : L"\r\n";
  return doc;
}

std::string encode(const Document& doc) {
  std::string out = doc.bom;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const Line& line = doc.lines[i];
    if (!line.bytes) {
      out += encodeText(doc.encoding, line.text + doc.eol);
      continue;
    }
    out += *line.bytes;
    // A last line without a line end gets one when lines follow it now.
    if (!line.ended && i + 1 < doc.lines.size()) out += encodeText(doc.encoding, doc.eol);
  }
  return out + doc.tail;
}

// ---- files ----

// Walks a profile file's path to its folder, confined to its drive (platform/fs/PathMap.h);
// false with the last error set when the path names no drive or cannot be walked (a missing
// folder, a link that leads out of the drive).
bool walkTo(const wchar_t* file, fs::Resolved& at) {
  std::wstring name = file;
  if (name.find(L'\\') == std::wstring::npos && name.find(L'/') == std::wstring::npos) {
    wchar_t windows[MAX_PATH];
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    name = std::wstring(windows, n) + L"\\" + name;
  }
  auto loc = fs::Locate(name);
  if (!loc) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (int e = fs::Resolve(*loc, fs::kFollowLast, at)) {
    SetLastError(fs::WalkError(e));
    return false;
  }
  if (at.name.empty()) {  // a drive's root is no file
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// ---- file access: every open, creation, rename and removal of a profile file is in the three
// functions below, each relative to the folder the walk opened ----

// Reads a whole file; false with errno set when it cannot be opened or read. mode: the file's
// permission bits when asked. forWriting: the file must be writable.
bool readFile(const fs::Resolved& at, bool forWriting, std::string& out, mode_t* mode = nullptr) {
  out.clear();
  int fd = fs::OpenResolved(at, forWriting ? O_RDWR : O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && mode) *mode = st.st_mode & 07777;
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

// Locks the folder of a profile file against other writers, also in other processes (a
// writer replaces the file, so the file itself cannot carry the lock); -1 with errno set when
// the folder cannot be opened. Closing the descriptor unlocks.
int lockFolder(const fs::Resolved& at) {
  int fd = ::openat(at.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return fd;
}

// Writes a new file beside the file and renames it over it, so that a failure at any point (a
// full disk, a file-size limit) leaves the old file whole; the new file keeps the old one's
// permission bits when asked (a new file gets the usual ones). False with errno set on failure
// (nothing is left behind).
bool replaceFile(const fs::Resolved& at, const std::string& bytes, std::optional<mode_t> mode) {
  const int folder = at.folder.get();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    unsigned int r = 0;
    rand_s(&r);
    temp = "." + at.name + "." + std::to_string(::getpid()) + "-" + std::to_string(r);
    fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = !mode || ::fchmod(fd, *mode) == 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  int e = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::renameat(folder, temp.c_str(), folder, at.name.c_str()) == 0) return true;
  if (ok) e = errno;
  ::unlinkat(folder, temp.c_str(), 0);
  errno = e;
  return false;
}

// Reads a profile file; nothing (with the last error set) when it cannot be read.
std::optional<Document> load(const wchar_t* file) {
  if (!file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  fs::Resolved at;
  if (!walkTo(file, at)) return std::nullopt;
  std::string bytes;
  if (!readFile(at, false, bytes)) {
    SetLastErrorFromErrno(errno);
    return std::nullopt;
  }
  return decode(bytes);
}

// Applies an edit to a file while no other writer runs; a missing file is taken as empty (and
// made, ANSI, when the edit changes it) when asked, else the call does nothing. The file is
// replaced whole or not at all.
template <typename Edit>
BOOL modify(const wchar_t* file, bool createIfMissing, Edit edit) {
  if (!file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  fs::Resolved at;
  if (!walkTo(file, at)) return FALSE;
  std::lock_guard<std::mutex> guard(processLock());
  int folder = lockFolder(at);
  if (folder < 0) {
    int e = errno;
    SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(e));
    return FALSE;
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{folder};

  std::string bytes;
  mode_t existing = 0;
  std::optional<mode_t> mode;
  if (readFile(at, true, bytes, &existing)) {
    mode = existing;
  } else {
    int e = errno;
    if (e != ENOENT) {
      SetLastError(ErrnoToWin32(e));
      return FALSE;
    }
    if (!createIfMissing) return TRUE;  // nothing to delete
  }
  std::optional<Document> doc = decode(bytes);
  if (!doc) return FALSE;
  if (!edit(*doc)) return TRUE;
  if (doc->encoding == Encoding::Ansi && !ansiUsable()) return FALSE;
  if (!replaceFile(at, encode(*doc), mode)) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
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
    // A new section goes after everything, the file's blank lines at its end included.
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
  if (!section || !validSection(section) || (key && !validKey(key)) || (value && hasLineEnd(value))) {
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
  if (!section || !validSection(section)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring sec = section;
  std::vector<std::wstring> items;
  for (const wchar_t* p = lines; p && *p; p += std::wcslen(p) + 1) {
    if (!validSectionLine(p)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    items.emplace_back(p);
  }
  return modify(file, lines != nullptr, [&](Document& doc) {
    std::size_t header = findSection(doc, sec);
    if (!lines) {
      if (header == std::wstring::npos) return false;
      eraseSection(doc, header);
      return true;
    }
    if (header == std::wstring::npos) {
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
