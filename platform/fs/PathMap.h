#pragma once
// Windows paths on the machine root.
//
// Drive map. A drive letter maps to a host folder through machine.ini ([drives] C=drives/C,
// relative to the machine root unless absolute; <root>/drives/<L> by default; an empty value
// means "no such drive"). A letter is a drive of the machine while its folder exists.
//
// Drive facts. What a volume would tell Windows comes from a section per letter, all optional:
//   [drive.C]
//   Type=fixed            ; fixed, removable, remote, cdrom, ramdisk, unknown, or the number
//   FileSystem=NTFS
//   Label=System
//   Serial=1A2B3C4D       ; hexadecimal volume serial number
//   TotalBytes=...        ; capacity; the host file system's figure when absent
//   FreeBytes=...         ; all free bytes; the host file system's figure when absent
//   AvailableBytes=...    ; free bytes for the caller; FreeBytes when absent
// Code that gives a letter to a volume writes these facts with Machine::Set.
//
// Lookups are case-insensitive on the Windows side: an existing entry whose name differs only
// in case is found under its real name (an entry of exactly the same spelling wins).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/WinTypes.h"

namespace platform::fs {

// ---- Case ---------------------------------------------------------------------------------
// The platform's one case folding (platform/core/FoldCase.h), here for the path code.
wchar_t FoldCase(wchar_t c);
std::wstring FoldCase(std::wstring_view text);
bool EqualNoCase(std::wstring_view a, std::wstring_view b);

// ---- Grammar ------------------------------------------------------------------------------
enum class PathKind {
  Relative,       // a\b
  DriveRelative,  // C:a\b (relative to the drive's current folder)
  DriveAbsolute,  // C:\a\b
  Rooted,         // \a\b (root of the current drive)
  Unc,            // \\server\share\a (kept as text; never mapped to a host folder)
  Device,         // \\.\PhysicalDrive0, \\?\Volume{...} (not files)
};

// A Windows path taken apart. Both separators are accepted; "\\?\" (long-path) and "\\.\"
// (device) prefixes and "\\?\UNC\server\share" are recognised.
struct WindowsPathParts {
  PathKind kind = PathKind::Relative;
  bool longPrefix = false;        // began with "\\?\"
  bool devicePrefix = false;      // began with "\\.\"
  wchar_t drive = 0;              // upper-case letter for the two drive kinds
  std::wstring server, share;     // Unc
  std::wstring device;            // Device: the name after the prefix
  std::vector<std::wstring> components;  // names after the root, empty ones dropped
  bool trailingSeparator = false;
};
WindowsPathParts ParseWindowsPath(std::wstring_view path);

// True when the text holds '*' or '?' (the '?' of a "\\?\" prefix does not count).
bool HasWildcard(std::wstring_view text);
// Windows name matching: '*' any run, '?' one character, case-insensitive; "*.*" matches every
// name and a pattern ending in '.' matches names without an extension ("*." ).
bool MatchWildcard(std::wstring_view pattern, std::wstring_view name);

// ---- Drive map ----------------------------------------------------------------------------
// Host folder of a drive letter ('C' or 'c'); empty when the letter is not a drive.
std::filesystem::path DriveFolder(wchar_t letter);

// Letters (upper case, A to Z order) whose folder exists.
std::vector<wchar_t> MappedDrives();

// The drive letter a host path lies on (0 when it lies on none).
wchar_t DriveOfHostPath(const std::filesystem::path& hostPath);

// The drive of the system ("C" unless [windows] SystemDrive says otherwise).
wchar_t SystemDriveLetter();

// Drive types (GetDriveTypeW values).
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

struct DriveFacts {
  wchar_t letter = 0;
  std::filesystem::path folder;
  UINT type = DRIVE_FIXED;
  std::wstring fileSystem = L"NTFS";
  std::wstring label;
  DWORD serial = 0;
  ULONGLONG totalBytes = 0;
  ULONGLONG freeBytes = 0;
  ULONGLONG availableBytes = 0;
};
// The facts of a mapped drive; nothing when the letter has no existing folder or the host file
// system cannot be asked for a figure that machine.ini does not give.
std::optional<DriveFacts> GetDriveFacts(wchar_t letter);

// ---- Mapping ------------------------------------------------------------------------------
// Host path for a Windows path: "C:\a\b", "C:/a/b", "\\?\C:\a", "\a" (on the current drive, or
// the system drive when the current folder is on none) and relative paths (resolved from the
// host's current folder). A host path that starts with '/' is taken as it is (also behind a
// "\\?\" prefix). Nothing for a
// path that names no drive of the machine (UNC, devices, unknown letter, "X:" with no folder
// mapped).
std::optional<std::filesystem::path> ToHostPath(const std::wstring& windowsPath);

// Windows path for a host path below a drive folder ("C:\a\b"); a host path outside every
// drive comes back as its own text. ToHostPath(ToWindowsPath(p)) gives p back.
std::wstring ToWindowsPath(const std::filesystem::path& hostPath);

// Whether a text is a host path ("/usr/x", also "\\?\/usr/x"); the prefix is dropped from
// `text` when it is.
bool TakeHostPathText(std::wstring& text);

// UTF-8 host name bytes <-> wide text.
std::wstring HostNameToWide(const std::string& bytes);
std::string WideToHostName(std::wstring_view text);

}  // namespace platform::fs
