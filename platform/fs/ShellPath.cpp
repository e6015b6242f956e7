/*
 * Wide-string path helpers that find or cut parts of a path in place; most accept both '\\' and
 * '/', while PathRemoveFileSpecW splits only at '\\' and ':'.
 */
#include "platform/fs/ShellPath.h"

#include <cwchar>
#include <string_view>

namespace platform {

wchar_t* PathFindFileNameW(const wchar_t* path) {
  if (!path) return nullptr;
  const wchar_t* last = path;
  for (const wchar_t* p = path; *p; ++p) {
    // Trailing separators are not counted: "C:\\dir\\file" gives "file", but "C:\\dir\\" gives
    // "dir\\".
    if ((*p == L'\\' || *p == L':' || *p == L'/') && p[1] && p[1] != L'\\' && p[1] != L'/') last = p + 1;
  }
  return const_cast<wchar_t*>(last);
}

wchar_t* PathFindExtensionW(const wchar_t* path) {
  if (!path) return nullptr;
  const wchar_t* dot = nullptr;
  const wchar_t* p = path;
  for (; *p; ++p) {
    // A separator or a space resets the dot, so "file.tar.gz" gives ".gz" and "a.b\\c" gives the
    // terminating NUL. A non-null path never gives null.
    if (*p == L'\\' || *p == L'/' || *p == L' ')
      dot = nullptr;
    else if (*p == L'.')
      dot = p;
  }
  return const_cast<wchar_t*>(dot ? dot : p);
}

BOOL PathRemoveFileSpecW(wchar_t* path) {
  if (!path) return FALSE;
  wchar_t* p = path;
  wchar_t* spec = path;
  // Up to two leading backslashes, as in a UNC path, are skipped.
  if (*p == L'\\') spec = ++p;
  if (*p == L'\\') spec = ++p;
  while (*p) {
    if (*p == L'\\') {
      spec = p;
    } else if (*p == L':') {
      // After a colon the cut moves past it and past one following backslash, so "C:\\file"
      // becomes "C:\\", "C:\\dir\\file" becomes "C:\\dir", and "C:\\" is left alone with FALSE.
      spec = ++p;
      if (*p == L'\\') ++spec;
      if (!*p) break;
    }
    ++p;
  }
  if (*spec) {
    *spec = 0;
    return TRUE;
  }
  return FALSE;
}

void PathStripPathW(wchar_t* path) {
  if (!path) return;
  wchar_t* name = PathFindFileNameW(path);
  // wmemmove because the name and the start of the buffer overlap; the NUL moves too.
  if (name != path) std::wmemmove(path, name, std::wcslen(name) + 1);
}

void PathRemoveExtensionW(wchar_t* path) {
  if (!path) return;
  *PathFindExtensionW(path) = 0;
}

int _wsplitpath_s(const wchar_t* path, wchar_t* drive, std::size_t driveSize, wchar_t* dir, std::size_t dirSize,
                  wchar_t* fname, std::size_t fnameSize, wchar_t* ext, std::size_t extSize) {
  // A buffer and its size must be given together or both left out; otherwise every given buffer is
  // emptied and EINVAL is returned.
  auto mismatch = [](wchar_t* b, std::size_t n) { return (b == nullptr) != (n == 0); };
  if (!path || mismatch(drive, driveSize) || mismatch(dir, dirSize) || mismatch(fname, fnameSize) ||
      mismatch(ext, extSize)) {
    if (drive && driveSize) *drive = 0;
    if (dir && dirSize) *dir = 0;
    if (fname && fnameSize) *fname = 0;
    if (ext && extSize) *ext = 0;
    return EINVAL;
  }
  std::wstring_view s(path);
  std::wstring_view d, folder, name, extension;
  // "C:\\a\\b.c.d" splits into "C:", "\\a\\", "b.c" and ".d"; the drive is taken only when the
  // second character is ':'.
  if (s.size() >= 2 && s[1] == L':') {
    d = s.substr(0, 2);
    s.remove_prefix(2);
  }
  std::size_t lastSep = s.find_last_of(L"\\/");
  if (lastSep != std::wstring_view::npos) {
    folder = s.substr(0, lastSep + 1);
    s.remove_prefix(lastSep + 1);
  }
  std::size_t dot = s.find_last_of(L'.');
  if (dot != std::wstring_view::npos) {
    name = s.substr(0, dot);
    extension = s.substr(dot);
  } else {
    name = s;
  }
  // Each part needs room for its NUL. If any part is too big, every given buffer is emptied and
  // nothing is partly copied.
  auto fits = [](wchar_t* b, std::size_t n, std::wstring_view v) { return !b || v.size() + 1 <= n; };
  if (!fits(drive, driveSize, d) || !fits(dir, dirSize, folder) || !fits(fname, fnameSize, name) ||
      !fits(ext, extSize, extension)) {
    if (drive) *drive = 0;
    if (dir) *dir = 0;
    if (fname) *fname = 0;
    if (ext) *ext = 0;
    return ERANGE;
  }
  auto put = [](wchar_t* b, std::wstring_view v) {
    if (!b) return;
    std::wmemcpy(b, v.data(), v.size());
    b[v.size()] = 0;
  };
  put(drive, d);
  put(dir, folder);
  put(fname, name);
  put(ext, extension);
  return 0;
}

}  // namespace platform
