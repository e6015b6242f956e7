#pragma once
// The Utility namespace's helpers for paths, folders and files: where the program lives, which
// drive holds Windows, existence tests, sizes, free room, the product's temporary folder, the
// shell's known folders, and whole-tree copy, move, delete and search.
//
// Helpers whose names end in NoRedirect and the two searches switch WOW64 file-system
// redirection off for the call (a no-op on this machine, kept so the calls read as on Windows)
// and hand Windows the path with the "\\?\" prefix; results given back carry no prefix.
// Nothing logs or throws; failures come back as false, empty text, an empty optional or 0.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/core/WinTypes.h"
#include "platform/fs/KnownFolders.h"

namespace Utility {

// ---- Paths, folders and drives ------------------------------------------------------------
// Folder of the program without a final separator (cached once found).
std::wstring GetModuleDir();
// The same with a final "\" (its own cache).
std::wstring GetModuleDirWithSlash();
// Letter of the Windows folder's drive (low 8 bits); 0 when it cannot be read.
int GetSystemDriveLetter();
wchar_t GetSystemDriveLetterW();
char GetSystemDriveLetterA();
// "C:\" for the Windows drive.
std::wstring GetWindowsDriveRoot();
// The system folder cut after its first "\" ("D:\" for D:\Windows\system32); empty on failure.
std::wstring GetSystemDriveRoot();
std::wstring GetKnownFolderPath(const KNOWNFOLDERID& id, HANDLE token);
// A CSIDL folder with a final "\"; empty when the shell cannot name it.
std::wstring GetSpecialFolderPath(int csidl);
// The folder "Sandpiper" in the user's temporary folder (or in ProgramData when there is no
// temporary folder), created when missing. The path holds the Windows text (UTF-8 in the
// path's native string).
std::filesystem::path GetProductTempDirectory();
// All free bytes of the volume of a path (asked for its first three characters, "C:\"); empty
// for a path shorter than three characters or when the volume cannot be asked.
std::optional<std::uint64_t> GetDiskFreeBytes(const std::wstring& path);

// ---- Existence and deletion ---------------------------------------------------------------
bool PathIsDirectoryNoRedirect(const std::wstring& path);
bool PathFileExistsNoRedirect(const std::wstring& path);
bool DeleteFileNoRedirect(const std::wstring& path);
bool IsExistingDirectory(const std::wstring& path);
// Whether a path names a symbolic link (of a file or a folder, or one leading nowhere) itself.
bool IsLink(const std::wstring& path);
// Opens a file for writing (CreateFileW's access, sharing and disposition) without following a
// link in its last name: a link found there is deleted (only the link, nothing it leads to) and
// the file opened or created in its place. INVALID_HANDLE_VALUE with the last error on failure.
HANDLE CreateFileNoLink(const std::wstring& path, DWORD access, DWORD share, DWORD disposition);

// ---- Long-path prefix and separators ------------------------------------------------------
std::wstring AddLongPathPrefix(const std::wstring& path);
std::wstring StripLongPathPrefix(const std::wstring& path);
// Drops one final "\" or "/".
std::wstring RemoveTrailingSlash(const std::wstring& path);
// Appends `separator` unless the path ends in "\" or "/"; empty stays empty.
std::wstring AppendPathSeparator(const std::wstring& path, wchar_t separator);
// folder + "\" (when missing) + name, then one final "\" dropped.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// ---- Sizes --------------------------------------------------------------------------------
// Size from the 64-bit file status; 0 when it cannot be read.
std::uint64_t GetFileSize(const std::wstring& path);
// Only the low 32 bits of the size, from a directory listing; 0 when nothing is found.
std::uint64_t GetFileSizeLow32(const std::wstring& path);
// Sum of the sizes of every file below a folder; empty when the folder does not exist or is a
// file (an empty folder gives 0). Symbolic links and junctions are not followed.
std::optional<std::uint64_t> GetDirectorySize(const std::wstring& folder);
// The same walk through "\\?\" paths; 0 for a folder that cannot be listed.
std::int64_t GetDirectorySizeLongPath(const std::wstring& folder);

// ---- Whole-tree shell operations (no user interface, nothing to a recycle bin) ----------
// Source and destination must each fit the shell's 260-character buffers (258 characters and
// two NULs); a longer text gives false and nothing is done.
bool ShellMove(const std::wstring& source, const std::wstring& destination);
bool MoveFiles(const std::wstring& source, const std::wstring& destination);
bool ShellCopy(const std::wstring& source, const std::wstring& destination);
bool CopyFiles(const std::wstring& source, const std::wstring& destination);
// The shell operation's result (0 = success); optionally renaming on collision.
int MoveFilesEx(const std::wstring& source, std::wstring& destination, bool renameOnCollision);
// Deletes a file or a whole folder: the shell operation's result (0 = success). An empty path
// or a drive root is refused with a non-zero result.
int ShellDelete(const std::wstring& path);

// ---- Searches -----------------------------------------------------------------------------
// Appends every entry of the folder that matches the pattern (folders too) as folder + "\" +
// name; descends into sub-folders while depth is above 1, matching everything below the first
// level.
void FindFilesRecursive(const std::wstring& folder, std::vector<std::wstring>& found, int depth,
                        const std::wstring& pattern);
// The same with the same pattern at every level.
void SearchFiles(const std::wstring& folder, std::vector<std::wstring>& found, int depth, const std::wstring& pattern);

// ---- Temporary folders ----------------------------------------------------------------------
// Creates a new folder below base named by a new UUID and the current time in seconds; empty
// on failure, with the Windows error code in `error`.
std::optional<std::filesystem::path> CreateUniqueDirectory(const std::wstring& base, std::error_code& error);
std::optional<std::filesystem::path> CreateUniqueDirectory(const std::wstring& base);

}  // namespace Utility
