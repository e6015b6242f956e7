/*
 * Implements the Windows path-name calls on top of the fs path mapping: the current folder, full
 * path names, long names and temporary file names. Full names are built purely as text, from the
 * parsed path and the current folder. That is why the current folder must be on a drive, and why
 * SetCurrentDirectoryW refuses targets without one. The buffer-filling calls share copyOut's size
 * rule.
 */
#include "platform/fs/FileApi.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cwchar>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApiDetail.h"
#include "platform/fs/PathMap.h"

namespace platform {

using namespace fileapi;

// ---- Names --------------------------------------------------------------------------------

namespace {
// When the buffer is null or too small, nothing is copied and the return counts the terminator; on
// success it does not. For "C:\a" (4 characters), a length of 4 returns 5, and a length of 5
// copies the text and returns 4. Callers tell the cases apart by comparing the result with the
// length they passed.
DWORD copyOut(const std::wstring& text, DWORD bufferLength, wchar_t* buffer) {
  if (!buffer || bufferLength < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// Joins and resolves "." and ".." by text; the root part is never climbed above.
std::wstring fullPathText(const std::wstring& path) {
  std::wstring p = path;
  std::replace(p.begin(), p.end(), L'/', L'\\');
  if (p.rfind(L"\\\\?\\", 0) == 0) return path;
  fs::WindowsPathParts parts = fs::ParseWindowsPath(p);
  std::wstring root;
  std::vector<std::wstring> comps;
  // The current folder is always on a drive.
  const fs::WindowsPathParts cwd = fs::ParseWindowsPath(fs::CurrentFolder());
  auto appendCurrent = [&] {
    root = std::wstring(1, cwd.drive) + L":\\";
    comps = cwd.components;
  };
  switch (parts.kind) {
    case fs::PathKind::DriveAbsolute:
      root = std::wstring(1, parts.drive) + L":\\";
      break;
    case fs::PathKind::DriveRelative:
      // A drive-relative path on the current drive continues from the current folder. On any other
      // drive it starts at that drive's root, since no per-drive folder is kept.
      if (cwd.drive == parts.drive)
        appendCurrent();
      else
        root = std::wstring(1, parts.drive) + L":\\";
      break;
    case fs::PathKind::Rooted:
      root = std::wstring(1, cwd.drive) + L":\\";
      break;
    case fs::PathKind::Unc:
      root = L"\\\\" + parts.server + L"\\" + parts.share + L"\\";
      break;
    case fs::PathKind::Device:
      root = L"\\\\.\\" + parts.device + L"\\";
      break;
    case fs::PathKind::Relative:
      appendCurrent();
      break;
  }
  // Example: with current folder C:\work\src, "..\b\.\c" starts from [work, src], drops src, skips
  // "." and gives C:\work\b\c. A ".." at the root is dropped, so "D:\..\x" gives D:\x.
  for (const auto& c : parts.components) {
    if (c == L".") continue;
    if (c == L"..") {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    comps.push_back(c);
  }
  std::wstring out = root;
  const wchar_t sep = L'\\';
  for (std::size_t i = 0; i < comps.size(); ++i) {
    if (i) out += sep;
    out += comps[i];
  }
  if (parts.trailingSeparator && !comps.empty()) out += sep;
  // A bare share such as \\srv\share keeps no trailing backslash unless the input had one.
  if (parts.kind == fs::PathKind::Unc && comps.empty() && !parts.trailingSeparator) out.pop_back();
  return out;
}
}  // namespace

DWORD GetCurrentDirectoryW(DWORD bufferLength, wchar_t* buffer) {
  return copyOut(fs::CurrentFolder(), bufferLength, buffer);
}

BOOL SetCurrentDirectoryW(const wchar_t* path) {
  Target t;
  // Links are followed for the last name too, so the folder a link points at becomes current.
  if (!walkTo(path, fs::kFollowLast, t)) return FALSE;
  if (!t.loc.drive) {  // the current folder is always on a drive
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // O_DIRECTORY makes a file target fail with ENOTDIR, which is reported as ERROR_DIRECTORY.
  fs::UniqueFd folder(fs::OpenResolved(t.at, O_RDONLY | O_DIRECTORY));
  if (!folder) {
    SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : openError(errno));
    return FALSE;
  }
  // fchdir on the opened descriptor changes the working folder of the whole process, for every
  // thread.
  if (::fchdir(folder.get()) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFullPathNameW(const wchar_t* path, DWORD bufferLength, wchar_t* buffer, wchar_t** filePart) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::wstring full = fullPathText(path);
  DWORD n = copyOut(full, bufferLength, buffer);
  // filePart is set only when the copy succeeded. It points into the caller's buffer just after
  // the last separator, e.g. at "b.txt" in C:\a\b.txt, and is null when the name ends in a
  // separator.
  if (filePart && n == full.size()) {
    std::size_t cut = full.find_last_of(L"\\/");
    *filePart = (cut == std::wstring::npos || cut + 1 == full.size()) ? nullptr : buffer + cut + 1;
  }
  return n;
}

DWORD GetLongPathNameW(const wchar_t* shortPath, wchar_t* longPath, DWORD bufferLength) {
  if (!shortPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // No short names are mapped: the name must exist, and it is copied back unchanged.
  if (GetFileAttributesW(shortPath) == INVALID_FILE_ATTRIBUTES) return 0;
  return copyOut(shortPath, bufferLength, longPath);
}

UINT GetTempFileNameW(const wchar_t* path, const wchar_t* prefix, UINT unique, wchar_t* tempFileName) {
  if (!path || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring folder(path);
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  std::wstring pre = prefix ? std::wstring(prefix).substr(0, 3) : std::wstring();
  // The 8 covers up to four hex digits plus ".TMP". Folder, prefix, those 8 and a terminator must
  // stay within MAX_PATH - 1.
  if (folder.size() + pre.size() + 8 + 1 > static_cast<std::size_t>(MAX_PATH) - 1) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  auto nameFor = [&](UINT n) {
    wchar_t hex[16];
    // Only the low 16 bits are used, in upper-case hex without padding: 0x12345 gives "2345.TMP"
    // and 0xA gives "A.TMP".
    std::swprintf(hex, 16, L"%X", n & 0xFFFFu);
    return folder + pre + hex + L".TMP";
  };
  auto store = [&](const std::wstring& name) {
    std::copy(name.begin(), name.end(), tempFileName);
    tempFileName[name.size()] = 0;
  };
  // With a nonzero number the name is only formed: nothing is created and the folder is not
  // checked.
  if (unique != 0) {
    store(nameFor(unique));
    return unique & 0xFFFFu;
  }
  if (!PathIsDirectoryW(folder.c_str())) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  static std::atomic<UINT> counter{0};
  // The start mixes the tick count, the process id and a shared per-process counter, so calls
  // close together in time start at different numbers. The loop then walks all 65536 values,
  // wrapping around.
  UINT start = (static_cast<UINT>(GetTickCount()) + static_cast<UINT>(::getpid()) + counter++) & 0xFFFFu;
  for (UINT i = 0; i < 0x10000u; ++i) {
    UINT n = (start + i) & 0xFFFFu;
    // Zero is skipped because a zero return means failure.
    if (n == 0) continue;
    std::wstring name = nameFor(n);
    // CREATE_NEW fails on an existing name, so claiming a number and creating the file happen in
    // one step. The file is closed but left on disk.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      store(name);
      SetLastError(ERROR_SUCCESS);
      return n;
    }
    // Only a taken name moves on to the next number; any other error stops the search with that
    // error kept.
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

}  // namespace platform
