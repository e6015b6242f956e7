/*
 * Wraps Windows path, folder, size and shell calls behind std::wstring helpers that report failure
 * through their return values. The two module-folder getters keep separate static caches but fill
 * them under one mutex in cachedModuleDir. AddLongPathPrefix, RemoveTrailingSlash and JoinPath
 * build the texts that the recursive size walk and the search give to FindFirstFileW.
 * withoutRedirection wraps the existence tests, deletion and searches so that the earlier
 * redirection state comes back through a ScopeGuard even when the body throws. Copy, move and
 * delete go through SHFileOperationW with NUL-terminated lists.
 */
#include "Utility/UtilityFileSystem.h"

#include <cstring>
#include <mutex>

#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/LocalTime.h"
#include "platform/core/Uuid.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/ShellFileOp.h"
#include "platform/fs/Volume.h"
#include "platform/module/Module.h"

namespace Utility {

namespace {

// Four characters, which is why every test compares the first 4 units.
constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr WORD kShellFlags = 0x614;  // FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI
// Width in wide characters of the stack buffers that fillShellBuffer fills.
constexpr std::size_t kShellBuffer = 260;
// GetLastError code after CreateDirectoryW; only this code makes CreateUniqueDirectory try another
// name.
constexpr DWORD kErrorDupName = 52;

bool endsWithSeparator(const std::wstring& s) { return !s.empty() && (s.back() == L'\\' || s.back() == L'/'); }

// Runs `body` with WOW64 file-system redirection switched off for this thread.
template <typename F>
auto withoutRedirection(F body) {
  // Receives the thread's earlier redirection state so that the revert can restore it exactly.
  void* saved = nullptr;
  platform::Wow64DisableWow64FsRedirection(&saved);
  // The guard runs after body returns or throws, so redirection is never left off for the thread.
  ScopeGuard restore([&saved] { platform::Wow64RevertWow64FsRedirection(saved); });
  return body();
}

// The program's folder, cut at the last separator; empty when the program's path is unknown.
std::wstring computeModuleDir() {
  wchar_t buf[MAX_PATH] = {};
  DWORD n = platform::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  // A result equal to MAX_PATH means the name was cut, so nothing is returned rather than a wrong
  // folder.
  if (n == 0 || n >= static_cast<DWORD>(MAX_PATH)) return {};
  std::wstring path(buf, n);
  std::size_t cut = path.find_last_of(L"\\/");
  // "C:\App\prog.exe" gives "C:\App"; a name with no separator gives empty text.
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

std::wstring cachedModuleDir(std::wstring& cache) {
  // One lock shared by both public getters, each of which passes its own cache.
  static std::mutex lock;
  std::lock_guard guard(lock);
  // An empty result is not cached, so a later call tries again.
  if (cache.empty()) cache = computeModuleDir();
  return cache;
}

// A path copied into one of the shell's fixed buffers with its double NUL; false when it does
// not fit (258 UTF-16 units at most), so a cut path is never handed on.
bool fillShellBuffer(const std::wstring& path, wchar_t (&buffer)[kShellBuffer]) {
  if (platform::codepage::Utf16Length(path) > kShellBuffer - 2) return false;
  // Zeroing the whole buffer first supplies the two terminating NULs after the copied text.
  std::memset(buffer, 0, sizeof buffer);
  std::copy(path.begin(), path.end(), buffer);
  return true;
}

int shellPair(UINT func, const std::wstring& source, const std::wstring& destination) {
  wchar_t from[kShellBuffer], to[kShellBuffer];
  if (!fillShellBuffer(source, from) || !fillShellBuffer(destination, to)) return -1;
  SHFILEOPSTRUCTW op{};
  op.wFunc = func;
  op.pFrom = from;
  op.pTo = to;
  op.fFlags = kShellFlags;
  // Any non-zero result, including the -1 for a path that does not fit, makes ShellMove and
  // ShellCopy return false.
  return platform::SHFileOperationW(&op);
}

std::uint64_t entrySize(const WIN32_FIND_DATAW& d) {
  // High part 1 and low part 5 give 4294967301.
  return (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) + d.nFileSizeLow;
}

bool isDots(const wchar_t* name) { return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0; }

// Sum below a folder. Links (reparse points) are counted as entries of size 0 and never
// walked, so a link back up the tree cannot make the walk endless. With prefixedChildren each
// sub-folder is named by the folder's own text, "\" and the entry name (the long-path walk);
// otherwise the entry is joined to the folder as a path element.
std::uint64_t directorySum(const std::wstring& folder, bool prefixedChildren) {
  // "C:\Data\" becomes "\\?\C:\Data\*"; a folder that already carries the prefix is not prefixed
  // twice.
  std::wstring search = RemoveTrailingSlash(AddLongPathPrefix(folder)) + L"\\*";
  WIN32_FIND_DATAW d;
  HANDLE h = platform::FindFirstFileW(search.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return 0;
  std::uint64_t total = 0;
  do {
    if (isDots(d.cFileName)) continue;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      total += entrySize(d);
      continue;
    }
    // In the long-path walk the folder already holds "\\?\", so each child built here keeps it.
    std::wstring child = prefixedChildren ? RemoveTrailingSlash(folder) + L"\\" + d.cFileName : JoinPath(folder, d.cFileName);
    total += directorySum(child, prefixedChildren);
  } while (platform::FindNextFileW(h, &d));
  platform::FindClose(h);
  return total;
}

void search(const std::wstring& folder, std::vector<std::wstring>& found, int depth, const std::wstring& pattern,
            bool samePatternBelow) {
  if (!platform::PathFileExistsW(folder.c_str())) return;
  // The existence test above uses the folder as given, while the listing uses the prefixed form.
  std::wstring text = RemoveTrailingSlash(AddLongPathPrefix(folder)) + L"\\" + pattern;
  WIN32_FIND_DATAW d;
  HANDLE h = platform::FindFirstFileW(text.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (isDots(d.cFileName)) continue;
    // Results are built from the folder as passed, so they carry a prefix only if the caller's
    // folder did.
    std::wstring full = folder + L"\\" + d.cFileName;
    found.push_back(full);
    // Depth 1 lists only the first level. Only entries that matched the pattern are seen here, so
    // only matching folders are descended into; below that the pattern is "*" unless
    // samePatternBelow is set.
    if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && depth > 1)
      search(full, found, depth - 1, samePatternBelow ? pattern : L"*", samePatternBelow);
  } while (platform::FindNextFileW(h, &d));
  platform::FindClose(h);
}

}  // namespace

// ---- Paths, folders and drives ------------------------------------------------------------

std::wstring GetModuleDir() {
  // Separate from GetModuleDirWithSlash's cache; both are filled through the same locked helper.
  static std::wstring cache;
  return cachedModuleDir(cache);
}

std::wstring GetModuleDirWithSlash() {
  static std::wstring cache;
  std::wstring dir = cachedModuleDir(cache);
  // computeModuleDir never leaves a final separator, so any non-empty result gets one here.
  if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
  return dir;
}

int GetSystemDriveLetter() {
  wchar_t buf[MAX_PATH] = {};
  if (platform::GetWindowsDirectoryW(buf, MAX_PATH) == 0) return 0;
  // Only the low 8 bits of the first character are kept.
  return static_cast<int>(buf[0] & 0xFF);
}

wchar_t GetSystemDriveLetterW() {
  wchar_t buf[MAX_PATH] = {};
  if (platform::GetWindowsDirectoryW(buf, MAX_PATH) == 0) return 0;
  return buf[0];
}

char GetSystemDriveLetterA() {
  char buf[MAX_PATH] = {};
  if (platform::GetWindowsDirectoryA(buf, MAX_PATH) == 0) return 0;
  return buf[0];
}

std::wstring GetWindowsDriveRoot() { return std::wstring(1, static_cast<wchar_t>(GetSystemDriveLetter())) + L":\\"; }

std::wstring GetSystemDriveRoot() {
  wchar_t buf[MAX_PATH] = {};
  UINT n = platform::GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0 || n >= static_cast<UINT>(MAX_PATH)) return {};
  std::wstring dir(buf, n);
  // The first "\" ends the drive part: "D:\Windows\system32" gives "D:\".
  std::size_t cut = dir.find(L'\\');
  return cut == std::wstring::npos ? std::wstring() : dir.substr(0, cut + 1);
}

std::wstring GetKnownFolderPath(const KNOWNFOLDERID& id, HANDLE token) {
  wchar_t* path = nullptr;
  if (platform::SHGetKnownFolderPath(id, 0, token, &path) != S_OK) {
    // The out pointer is freed on the failure path as well.
    platform::CoTaskMemFree(path);
    return {};
  }
  std::wstring out(path);
  platform::CoTaskMemFree(path);
  return out;
}

std::wstring GetSpecialFolderPath(int csidl) {
  wchar_t buf[MAX_PATH] = {};
  if (FAILED(platform::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf))) return {};
  std::wstring out(buf);
  if (out.empty() || out.back() != L'\\') out += L'\\';
  return out;
}

std::filesystem::path GetProductTempDirectory() {
  wchar_t buf[MAX_PATH] = {};
  DWORD n = platform::GetTempPathW(MAX_PATH, buf);
  // GetTempPathW returns the length without the NUL; 0 or a length above MAX_PATH leads to the
  // ProgramData folder instead.
  std::wstring folder = (n >= 1 && n <= static_cast<DWORD>(MAX_PATH)) ? std::wstring(buf, n)
                                                                     : GetKnownFolderPath(FOLDERID_ProgramData, nullptr);
  if (!folder.empty() && !endsWithSeparator(folder)) folder += L'\\';
  folder += L"Sandpiper";
  // SHCreateDirectoryExW also creates any missing parent folders.
  if (!PathIsDirectoryNoRedirect(folder)) platform::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // The path is built from UTF-8 text, not from the wide string.
  return std::filesystem::path(WideToUtf8(folder));
}

std::optional<std::uint64_t> GetDiskFreeBytes(const std::wstring& path) {
  if (path.size() <= 2) return std::nullopt;
  // "C:\Users\x" is asked as "C:\".
  std::wstring root = path.substr(0, 3);
  ULARGE_INTEGER avail{}, total{}, free{};
  if (!platform::GetDiskFreeSpaceExW(root.c_str(), &avail, &total, &free)) return std::nullopt;
  // The volume's total free bytes, not the caller's available share (avail).
  return free.QuadPart;
}

// ---- Existence and deletion ---------------------------------------------------------------

bool PathIsDirectoryNoRedirect(const std::wstring& path) {
  // The prefix is added inside the lambda, so the Windows call sees it while redirection is off.
  return withoutRedirection([&] { return platform::PathIsDirectoryW(AddLongPathPrefix(path).c_str()) != FALSE; });
}

bool PathFileExistsNoRedirect(const std::wstring& path) {
  return withoutRedirection([&] { return platform::PathFileExistsW(AddLongPathPrefix(path).c_str()) != FALSE; });
}

bool DeleteFileNoRedirect(const std::wstring& path) {
  return withoutRedirection([&] { return platform::DeleteFileW(AddLongPathPrefix(path).c_str()) != FALSE; });
}

bool IsExistingDirectory(const std::wstring& path) {
  // Unlike the NoRedirect helpers, the path is used as given: no prefix and no change to
  // redirection.
  DWORD a = platform::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsLink(const std::wstring& path) {
  const DWORD attributes = platform::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

HANDLE CreateFileNoLink(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
  const auto open = [&] {
    // FILE_FLAG_OPEN_REPARSE_POINT makes a link in the last name fail with
    // ERROR_STOPPED_ON_SYMLINK instead of being followed.
    return platform::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE file = open();
  // A success, or any other failure, is returned as it is.
  if (file != INVALID_HANDLE_VALUE || platform::GetLastError() != ERROR_STOPPED_ON_SYMLINK) return file;
  // DeleteFileW on the link removes only the link itself.
  if (!platform::DeleteFileW(path.c_str())) return INVALID_HANDLE_VALUE;
  // A link put back in its place meanwhile fails this open as well.
  return open();
}

// ---- Long-path prefix and separators ------------------------------------------------------

std::wstring AddLongPathPrefix(const std::wstring& path) {
  // On a text shorter than four units the comparison covers the whole text and does not match.
  if (path.compare(0, 4, kLongPrefix) == 0) return path;
  return kLongPrefix + path;
}

std::wstring StripLongPathPrefix(const std::wstring& path) {
  if (path.compare(0, 4, kLongPrefix) == 0) return path.substr(4);
  return path;
}

std::wstring RemoveTrailingSlash(const std::wstring& path) {
  // Only one separator goes: "C:\a\\" becomes "C:\a\".
  if (endsWithSeparator(path)) return path.substr(0, path.size() - 1);
  return path;
}

std::wstring AppendPathSeparator(const std::wstring& path, wchar_t separator) {
  if (path.empty() || endsWithSeparator(path)) return path;
  return path + separator;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  std::wstring out = folder;
  if (out.empty() || out.back() != L'\\') out += L'\\';
  out += name;
  // JoinPath("C:\A", "b\") gives "C:\A\b"; an empty name gives "C:\A".
  if (!out.empty() && out.back() == L'\\') out.pop_back();
  return out;
}

// ---- Sizes --------------------------------------------------------------------------------

std::uint64_t GetFileSize(const std::wstring& path) {
  struct _stat64 st {};
  // A path that cannot be read and an empty file both give 0.
  if (platform::_wstat64(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t GetFileSizeLow32(const std::wstring& path) {
  WIN32_FIND_DATAW d;
  // Reads only the first match of the path, which may contain wildcards.
  HANDLE h = platform::FindFirstFileW(path.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return 0;
  platform::FindClose(h);
  return d.nFileSizeLow;
}

std::optional<std::uint64_t> GetDirectorySize(const std::wstring& folder) {
  // Both tests run with redirection off, but the walk below runs with the thread's current
  // redirection state.
  if (!PathFileExistsNoRedirect(folder) || !PathIsDirectoryNoRedirect(folder)) return std::nullopt;
  return directorySum(folder, false);
}

std::int64_t GetDirectorySizeLongPath(const std::wstring& folder) {
  // With the prefix already on the folder, the walk keeps "\\?\" on every sub-folder it builds.
  return static_cast<std::int64_t>(directorySum(AddLongPathPrefix(folder), true));
}

// ---- Whole-tree shell operations ----------------------------------------------------------

bool ShellMove(const std::wstring& source, const std::wstring& destination) {
  return shellPair(FO_MOVE, source, destination) == 0;
}

bool MoveFiles(const std::wstring& source, const std::wstring& destination) { return ShellMove(source, destination); }

bool ShellCopy(const std::wstring& source, const std::wstring& destination) {
  return shellPair(FO_COPY, source, destination) == 0;
}

bool CopyFiles(const std::wstring& source, const std::wstring& destination) { return ShellCopy(source, destination); }

int MoveFilesEx(const std::wstring& source, std::wstring& destination, bool renameOnCollision) {
  // The added NUL together with the string's own terminator gives the double NUL that the shell
  // expects.
  std::wstring from = source + L'\0';
  std::wstring to = destination + L'\0';
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_MOVE;
  op.pFrom = from.c_str();
  op.pTo = to.c_str();
  // 0x61C is kShellFlags plus bit 0x8, the rename-on-collision flag.
  op.fFlags = renameOnCollision ? 0x61C : kShellFlags;
  int result = platform::SHFileOperationW(&op);
  // Reading back up to the first NUL drops the added terminator.
  destination = to.c_str();
  return result;
}

int ShellDelete(const std::wstring& path) {
  std::wstring from = path + L'\0';
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  // Without the undo flag, nothing goes to the recycle bin.
  op.fFlags = FOF_NO_UI;
  return platform::SHFileOperationW(&op);
}

// ---- Searches -----------------------------------------------------------------------------

void FindFilesRecursive(const std::wstring& folder, std::vector<std::wstring>& found, int depth,
                        const std::wstring& pattern) {
  withoutRedirection([&] {
    search(folder, found, depth, pattern, false);
    // The lambda has to return a value so that withoutRedirection has a return type to deduce.
    return 0;
  });
}

void SearchFiles(const std::wstring& folder, std::vector<std::wstring>& found, int depth, const std::wstring& pattern) {
  withoutRedirection([&] {
    search(folder, found, depth, pattern, true);
    return 0;
  });
}

// ---- Temporary folders ----------------------------------------------------------------------

std::optional<std::filesystem::path> CreateUniqueDirectory(const std::wstring& base, std::error_code& error) {
  for (;;) {
    std::wstring name = AddLongPathPrefix(base);
    UUID uuid{};
    // When no UUID is available, the name falls back to base followed by the time alone.
    if (platform::UuidCreate(&uuid) != RPC_S_UUID_NO_ADDRESS) {
      RPC_CSTR text = nullptr;
      if (platform::UuidToStringA(&uuid, &text) != RPC_S_OUT_OF_MEMORY && text) {
        // Base and UUID are joined with "\", so the new folder lies below base.
        name = JoinPath(name, Utf8ToWide(reinterpret_cast<const char*>(text)));
        platform::RpcStringFreeA(&text);
      }
    }
    // The seconds are appended straight after the UUID (or after base) with no separator.
    name += std::to_wstring(platform::Time64Now());
    if (platform::CreateDirectoryW(name.c_str(), nullptr)) {
      error.clear();
      // The prefix is stripped before the path is returned.
      return std::filesystem::path(WideToUtf8(StripLongPathPrefix(name)));
    }
    const DWORD code = platform::GetLastError();
    error = std::error_code(static_cast<int>(code), std::system_category());
    // Only a duplicate name loops; a new UUID gives a different name on the next try.
    if (code != kErrorDupName) return std::nullopt;
  }
}

std::optional<std::filesystem::path> CreateUniqueDirectory(const std::wstring& base) {
  // The error code is thrown away.
  std::error_code ignored;
  return CreateUniqueDirectory(base, ignored);
}

}  // namespace Utility
