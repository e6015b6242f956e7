/*
 * Wraps Windows path, folder and drive calls made through the platform layer. The UTF-8 functions
 * convert narrow arguments to wide text with WideCopy and call the wide API into a zeroed Scratch
 * buffer. They convert the answer back into the caller's buffer with scratchToUtf8, then set the
 * last error again so the caller sees the code of the step that decided the result. Path-piece
 * functions cut at the last separator, folder functions create or remove whole trees, and drive
 * functions query free space on a path's root or across all drives. Executable paths are cached in
 * function statics once filled.
 */
#include "Utility/PathFileDisk.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "Utility/FileOperations.h"
#include "Utility/Format.h"
#include "Utility/PathText.h"
#include "Utility/RandomText.h"
#include "Utility/StringUtil.h"
#include "Utility/TextConvert.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/ShellFileOp.h"
#include "platform/fs/Volume.h"
#include "platform/module/Module.h"

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The C runtime's existence test and single-folder creation, over the drive map.
bool pathExists(const wchar_t* path) { return platform::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }
// A drive designator alone ("Q:") names a drive, which cannot be made.
bool makeFolder(const wchar_t* path) {
  if (path[0] && path[1] == L':' && !path[2]) return false;
  return platform::CreateDirectoryW(path, nullptr) != FALSE;
}

// UTF-8 of a zero-terminated wide scratch into the caller's buffer: the bytes written including
// the terminating zero, 0 on failure (last error from the conversion).
int scratchToUtf8(const wchar_t* scratch, char* buffer, int size) {
  // Passing -1 as the length converts through the terminator, so the count includes it. size is in
  // bytes, and UTF-8 can need more bytes than the text has wide characters.
  return platform::WideCharToMultiByte(CP_UTF8, 0, scratch, -1, buffer, size, nullptr, nullptr);
}

// A zero-filled wide scratch of `count` characters, freed on scope exit.
struct Scratch {
  // A count of 0 allocates nothing and leaves data null, which the callers check.
  explicit Scratch(std::size_t count) : data(count ? static_cast<wchar_t*>(std::calloc(count, sizeof(wchar_t))) : nullptr) {}
  ~Scratch() { std::free(data); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  wchar_t* data;
};

// A text from Utf8ToWideAlloc, freed on scope exit.
struct WideCopy {
  explicit WideCopy(const char* text) : data(Utf8ToWideAlloc(text)) {}
  ~WideCopy() { std::free(data); }
  WideCopy(const WideCopy&) = delete;
  WideCopy& operator=(const WideCopy&) = delete;
  wchar_t* data;
};

// The position of the separator that ends the parent part, after one final separator is set
// aside; npos when there is none. A path holding both kinds uses its last "/".
std::size_t lastComponentSeparator(std::wstring& text) {
  // Only one final separator is set aside: "C:\a\b\" becomes "C:\a\b", and the search then finds
  // the separator at 4, before "b". back() needs non-empty text; both callers check for at least
  // two characters first.
  if (isSeparator(text.back())) text.pop_back();
  std::size_t at = text.rfind(L'/');
  if (at == std::wstring::npos) at = text.rfind(L'\\');
  return at;
}

}  // namespace

// ---- The executable -----------------------------------------------------------------------

std::wstring GetExePath() {
  static std::wstring cache;
  // An empty cache, as after a failed GetModuleFileNameW, is filled again on the next call.
  if (cache.empty()) {
    wchar_t buffer[MAX_PATH] = {};
    platform::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    cache = buffer;
  }
  return cache;
}

boost::filesystem::path GetExeDir() {
  static std::wstring cache;
  if (cache.empty()) {
    wchar_t buffer[MAX_PATH] = {};
    platform::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path = buffer;
    std::size_t at = path.find_last_of(L"\\/");
    // Keeps the folder without its final separator; a name with no separator is kept whole.
    cache = at == std::wstring::npos ? path : path.substr(0, at);
  }
  // Narrow paths are UTF-8 here.
  return boost::filesystem::path(WideToUtf8(cache));
}

// ---- UTF-8 path functions -----------------------------------------------------------------

wchar_t* Utf8ToWideAlloc(const char* text) { return platform::codepage::Utf8ToWideAlloc(text); }

int PathFileExistsUtf8(const char* path) {
  WideCopy wide(path);
  return platform::PathFileExistsW(wide.data);
}

int GetTempPathUtf8(DWORD size, char* buffer) {
  // The scratch holds size wide characters, and the same number is given to the conversion as
  // bytes; a null buffer gives no scratch.
  Scratch scratch(buffer ? size : 0);
  DWORD got = platform::GetTempPathW(size, scratch.data);
  DWORD saved = platform::GetLastError();
  int result = 0;
  // GetTempPathW returns the length without the terminator when the folder fits and the size
  // needed otherwise, so got < size means the whole folder was written.
  if (got != 0 && got < size && scratch.data) {
    result = scratchToUtf8(scratch.data, buffer, static_cast<int>(size));
    saved = result ? saved : platform::GetLastError();
  } else if (got != 0) {
    // The folder did not fit: nothing was written.
    saved = scratch.data ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER;
  }
  // Restores the error code chosen above, since the calls after the API call may have changed it.
  platform::SetLastError(saved);
  return result;
}

int GetModuleDirUtf8(DWORD size, char* buffer) {
  Scratch scratch(buffer ? size : 0);
  // A null buffer and a failed allocation both report ERROR_OUTOFMEMORY.
  if (!buffer || !scratch.data) {
    platform::SetLastError(ERROR_OUTOFMEMORY);
    return 0;
  }
  DWORD n = platform::GetModuleFileNameW(nullptr, scratch.data, size);
  DWORD saved = platform::GetLastError();
  int result = 0;
  if (n > 0) {
    // Cuts at the last backslash from index 1 onward, leaving the folder without it; if none is
    // found, the full module path is converted.
    for (DWORD i = n - 1; i >= 1; --i) {
      if (scratch.data[i] == L'\\') {
        scratch.data[i] = L'\0';
        break;
      }
    }
    result = scratchToUtf8(scratch.data, buffer, static_cast<int>(size));
    if (!result) saved = platform::GetLastError();
  }
  platform::SetLastError(saved);
  return result;
}

// buffer must hold MAX_PATH bytes, the size passed to the conversion.
int GetTempFileNameUtf8(const char* folder, const char* prefix, UINT unique, char* buffer) {
  WideCopy wideFolder(folder);
  WideCopy widePrefix(prefix);
  Scratch scratch(MAX_PATH);
  if (!scratch.data) {
    platform::SetLastError(ERROR_OUTOFMEMORY);
    return 0;
  }
  // When unique is 0, GetTempFileNameW also creates the file.
  UINT got = platform::GetTempFileNameW(wideFolder.data, widePrefix.data, unique, scratch.data);
  DWORD saved = platform::GetLastError();
  int result = 0;
  if (got != 0) {
    result = scratchToUtf8(scratch.data, buffer, MAX_PATH);
    if (!result) saved = platform::GetLastError();
  }
  platform::SetLastError(saved);
  return result;
}

int FormatMessageUtf8(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                      void* arguments) {
  return static_cast<int>(platform::FormatMessageUtf8(flags, source, messageId, languageId, buffer, size, arguments));
}

// ---- Path pieces --------------------------------------------------------------------------

bool GetPathLastComponent(const std::wstring& path, std::wstring& name) {
  name.clear();
  // Texts under two characters have no last component. name is cleared first, so it is empty on
  // every false return.
  if (path.size() < 2) return false;
  std::wstring text = path;
  std::size_t at = lastComponentSeparator(text);
  // A text with no separator, or one that ends in two separators, gives false.
  if (at == std::wstring::npos || at + 1 == text.size()) return false;
  name = text.substr(at + 1);
  return true;
}

bool GetPathParent(const std::wstring& path, std::wstring& folder) {
  // Unlike GetPathLastComponent, this leaves folder untouched on a false return.
  if (path.size() < 2) return false;
  std::wstring text = path;
  std::size_t at = lastComponentSeparator(text);
  if (at == std::wstring::npos) return false;
  // The parent keeps its trailing separator: "C:\a\b" gives "C:\a\".
  folder = text.substr(0, at + 1);
  return true;
}

// ---- Folders ------------------------------------------------------------------------------

int CreateDirectoryRecursive(const wchar_t* path) {
  // A null path returns 22, other failures -1, and success 0.
  if (!path) return 22;
  if (platform::PathIsDirectoryW(path)) return 0;
  std::wstring copy = path;
  while (!copy.empty() && isSeparator(copy.back())) copy.pop_back();
  for (std::size_t i = 0; i < copy.size(); ++i) {
    if (!isSeparator(copy[i])) continue;
    std::wstring prefix = copy.substr(0, i);
    // Each prefix ending before a separator is created if missing. A missing drive prefix such as
    // "C:" fails because makeFolder refuses it. The separator is then rewritten as '/', so the
    // final call sees forward slashes.
    if (!pathExists(prefix.c_str()) && !makeFolder(prefix.c_str())) return -1;
    copy[i] = L'/';
  }
  if (makeFolder(copy.c_str())) return 0;
  // A failed creation still counts as success when the folder exists by now.
  return platform::PathIsDirectoryW(copy.c_str()) ? 0 : -1;
}

int CreateDirectoryRecursiveA(const char* path) {
  if (!path) return CreateDirectoryRecursive(nullptr);
  std::wstring wide;
  Acsi2WideByte(path, wide, nullptr);
  return CreateDirectoryRecursive(wide.c_str());
}

int CreateFolder(const std::wstring& path) {
  // SHCreateDirectoryExW creates all missing levels, and its already-exists codes count as
  // success.
  if (IsPathExist(path)) return 0;
  int result = platform::SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
  return result == 0 || result == static_cast<int>(ERROR_FILE_EXISTS) || result == static_cast<int>(ERROR_ALREADY_EXISTS)
             ? 0
             : -1;
}

int CreateParentFolder(const std::wstring& filePath) {
  if (IsPathExist(filePath)) return 0;
  std::wstring drive, folder, name, extension, firstFolder, driveAndFolder;
  // Only the drive and folder parts are created; the file itself is not.
  if (!SplitFullPath(filePath, drive, folder, name, extension, firstFolder, driveAndFolder)) return -1;
  return CreateFolder(drive + folder);
}

bool DeleteFolderContents(const std::wstring& pathOrPattern, bool removeSubfolders) {
  if (pathOrPattern.empty()) return true;
  // A text containing "*." or ".*" is used as the search pattern, and entries are joined to its
  // folder. Any other text is a folder, searched with "*.*" after a separator is added.
  bool isPattern = pathOrPattern.find(L"*.") != std::wstring::npos || pathOrPattern.find(L".*") != std::wstring::npos;
  std::wstring prefix;
  std::wstring search;
  if (isPattern) {
    search = pathOrPattern;
    prefix = GetDirectoryOfPath(pathOrPattern);
  } else {
    prefix = pathOrPattern;
    if (!isSeparator(prefix.back())) prefix += L'\\';
    search = prefix + L"*.*";
  }
  WIN32_FIND_DATAW entry;
  std::memset(&entry, 0, sizeof(entry));
  HANDLE find = platform::FindFirstFileW(search.c_str(), &entry);
  // An empty result or a missing folder counts as success; the function returns true in every
  // case.
  if (find == INVALID_HANDLE_VALUE) return true;
  do {
    std::wstring name = entry.cFileName;
    // continue in a do-while still runs FindNextFileW in the condition, so skipping "." and ".."
    // does not stop the walk.
    if (name == L"." || name == L"..") continue;
    std::wstring entryPath = prefix + name;
    bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool isLink = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (isFolder && isLink) {
      // A link to a folder elsewhere is never entered: only the link itself goes.
      if (removeSubfolders) platform::DeleteFileW(entryPath.c_str());
    } else if (isFolder) {
      // Subfolders are always emptied of files; the folders themselves are removed only when
      // removeSubfolders is set.
      DeleteFolderContents(entryPath, removeSubfolders);
      if (removeSubfolders) platform::RemoveDirectoryW(entryPath.c_str());
    } else {
      DeletePath(entryPath);
    }
  } while (platform::FindNextFileW(find, &entry));
  platform::FindClose(find);
  return true;
}

bool DeleteFolder(const std::wstring& path, bool removeSubfolders) {
  DeleteFolderContents(path, removeSubfolders);
  // RemoveDirectoryW fails on a folder that still holds entries, as when subfolders were kept.
  return platform::RemoveDirectoryW(path.c_str()) != FALSE;
}

// ---- Drives -------------------------------------------------------------------------------

bool GetDiskSpace(const std::wstring& path, ULONGLONG& freeBytes, ULONGLONG& totalBytes, std::wstring& error) {
  freeBytes = 0;
  totalBytes = 0;
  error.clear();
  // The "\\?\" prefix is removed, and a bare drive such as "D:" becomes "D:\" before the length
  // check.
  std::wstring root = ReplaceFirst(path, L"\\\\?\\", L"");
  if (root.size() == 2 && root[1] == L':') root += L'\\';
  NormalizeSlashes(root);
  if (root.size() < 3) {
    error = FormatWString(L"Err:%s,路径非法,%s", L"GetDiskSpace", root);
    return false;
  }
  // Only the first three characters are kept, so "D:\data\x" is queried as "D:\".
  root.resize(3);
  ULARGE_INTEGER available{}, total{}, totalFree{};
  if (!platform::GetDiskFreeSpaceExW(root.c_str(), &available, &total, &totalFree)) {
    // The texts stay short: the path is cut to its root of 3 characters first.
    error = FormatWString(L"Err:%s,无法获取磁盘容量,%s,%d", L"GetDiskSpace", root,
                          static_cast<int>(platform::GetLastError()));
    return false;
  }
  // freeBytes is the space available to the calling user, which can be less than the volume's
  // total free space.
  freeBytes = available.QuadPart;
  totalBytes = total.QuadPart;
  return true;
}

bool HasEnoughDiskSpace(const std::wstring& path, ULONGLONG neededBytes, ULONGLONG reserveBytes) {
  ULONGLONG freeBytes = 0, totalBytes = 0;
  std::wstring error;
  if (!GetDiskSpace(path, freeBytes, totalBytes, error)) return false;
  // A failed query counts as not enough space.
  return freeBytes >= neededBytes + reserveBytes;
}

bool GetDiskFreeRatio(const std::wstring& path, float& ratio, std::wstring& error) {
  ratio = 0;
  ULONGLONG freeBytes = 0, totalBytes = 0;
  if (!GetDiskSpace(path, freeBytes, totalBytes, error)) return false;
  // A total of 0 leaves ratio at 0 while still returning true.
  if (totalBytes != 0) ratio = static_cast<float>(static_cast<double>(freeBytes) / static_cast<double>(totalBytes));
  return true;
}

std::wstring FindDriveWithMostFreeSpace(bool testWritable, UINT excludedDriveType) {
  // A first call with no buffer returns the size needed. The vector is one larger and zero-filled,
  // so the list of zero-terminated roots ends with an empty string.
  DWORD needed = platform::GetLogicalDriveStringsW(0, nullptr);
  if (needed == 0) return {};
  std::vector<wchar_t> roots(needed + 1, L'\0');
  if (platform::GetLogicalDriveStringsW(needed + 1, roots.data()) == 0) return {};
  std::wstring best;
  ULONGLONG bestMebibytes = 0;
  // Each root is followed by its terminator, and the walk stops at the empty string that ends the
  // list.
  for (const wchar_t* root = roots.data(); *root; root += std::wcslen(root) + 1) {
    if (platform::GetDriveTypeW(root) == excludedDriveType) continue;
    ULARGE_INTEGER available{}, total{}, totalFree{};
    if (!platform::GetDiskFreeSpaceExW(root, &available, &total, &totalFree)) continue;
    ULONGLONG mebibytes = available.QuadPart >> 20;
    // Free space is compared in whole MiB and must be strictly greater. Ties keep the earlier
    // drive, and a drive with less than 1 MiB free is never chosen.
    if (mebibytes <= bestMebibytes) continue;
    if (testWritable) {
      std::wstring prefix = GetRandomString(8);
      wchar_t name[MAX_PATH] = {};
      // The writability test creates a temporary file with a random prefix in the root and deletes
      // it; a drive where this fails is skipped.
      if (platform::GetTempFileNameW(root, prefix.c_str(), 0, name) == 0) continue;
      DeletePath(name);
    }
    best = root;
    bestMebibytes = mebibytes;
  }
  // Empty when no drive qualified.
  return best;
}
