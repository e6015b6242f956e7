#pragma once
// Windows paths on the machine root.
//
// Drive map. A drive letter maps to a host folder through machine.ini ([drives] C=drives/C,
// relative to the machine root unless absolute; <root>/drives/<L> by default, while that folder
// exists; an empty value means "no such drive"), or to what was given to it at run time
// (MountTable.h: a folder or a volume, on top of machine.ini's). A letter is a drive of the
// machine while its folder exists, or while a volume holds it.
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
// A letter held by a volume (MountTable.h) has the volume's own facts instead.
//
// Lookups are case-insensitive on the Windows side: an existing entry whose name differs only
// in case is found under its real name (an entry of exactly the same spelling wins).
#include <sys/stat.h>
#include <sys/types.h>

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
// Host folder of a drive letter ('C' or 'c'), normalised and without a trailing separator;
// empty when the letter has no folder (no definition, an empty [drives] value, a default folder
// that does not exist, a volume whose files cannot be reached).
std::filesystem::path DriveFolder(wchar_t letter);

// Letters (upper case, A to Z order) whose folder exists, and those a volume holds.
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

// ---- Current folder ---------------------------------------------------------------------
// The Windows current folder, always a folder on a drive ("C:\work"): where the host's current
// folder lies when that is below a drive folder, the root of the system drive otherwise.
// SetCurrentDirectoryW moves the host's current folder onto a drive.
std::wstring CurrentFolder();

// ---- Mapping ------------------------------------------------------------------------------
// Host path for a Windows path: "C:\a\b", "C:/a/b", "\\?\C:\a", "\a" and "/a" (rooted on the
// current drive), "C:a" and relative paths (from the current folder). ".." never climbs above a
// drive's root. Nothing for a path that names no drive of the machine (UNC, devices, unknown
// letter, "X:" with no folder mapped) or that a symbolic link leads out of its drive's folder.
// A host path is taken only in its explicit form (HostPathText).
std::optional<std::filesystem::path> ToHostPath(const std::wstring& windowsPath);

// Windows path for a host path below a drive folder ("C:\a\b"; the innermost drive when drive
// folders nest); a host path outside every drive comes back in its explicit form.
// ToHostPath(ToWindowsPath(p)) gives p back.
std::wstring ToWindowsPath(const std::filesystem::path& hostPath);

// The one text form in which the path calls take a host path: "\\?\" and the absolute host path,
// whose separators after the first become '\' ("\\?\/usr\share"). Only callers that mean a host
// location on purpose (the program's own folder, a test's files) write it; no Windows path has
// this form. A host path below a drive folder is confined to that drive like its Windows form.
std::wstring HostPathText(const std::filesystem::path& hostPath);
// Whether a text is a host path in that form; `text` then becomes the host path's own text
// (the prefix dropped, every separator '/').
bool TakeHostPathText(std::wstring& text);

// UTF-8 host name bytes <-> wide text.
std::wstring HostNameToWide(const std::string& bytes);
std::string WideToHostName(std::wstring_view text);

// ---- Volumes without a letter -----------------------------------------------------------
// A path beneath a volume's GUID root ("\\?\Volume{GUID}\EFI\Boot\x", or "\\.\Volume{...}\...")
// names a file of that volume, as the same path under one of its letters would: it leads to the
// folder that shows the volume's files. platform/disk installs the resolver with its devices (the
// volume's files are attached at their first use, in whatever process asks, as for a letter);
// it answers with the folder, or with nothing for a GUID of no volume, a volume whose files cannot
// be reached, and without a resolver, when such a path names nothing (ERROR_PATH_NOT_FOUND). The
// GUID root without anything after it ("\\?\Volume{GUID}") stays the volume device.
using VolumeGuidFolderResolver = std::filesystem::path (*)(const std::wstring& guidText);  // "{...}"
void SetVolumeGuidFolderResolver(VolumeGuidFolderResolver resolver);
// The "{GUID}" of a path beneath a volume's GUID root ("\\?\Volume{GUID}\" and below); empty
// for every other path.
std::wstring VolumeGuidOfPath(std::wstring_view path);

// ---- Confined access ----------------------------------------------------------------------
// Every file call reaches its file through these: a path is walked one component at a time
// from its drive's folder, with descriptors, so that nothing (a "..", a symbolic link, a folder
// renamed meanwhile) can lead out of that folder. Links are followed only while they stay
// beneath it; an absolute link target counts when it names a place beneath it.

// A descriptor closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Where a path lies: the folder it is confined to (a drive's folder; the folder of a volume
// named by its GUID root, with `drive` 0; "/" for an explicit host path) and the host names below
// it, "." and ".." already taken out.
struct Location {
  wchar_t drive = 0;  // 0 for an explicit host path and for a volume's GUID root
  std::filesystem::path base;
  std::vector<std::string> names;
  std::filesystem::path Lexical() const;  // base / names, as written
  Location Child(const std::string& name) const;
};
// The location of a Windows path (or of an explicit host path); nothing for UNC paths, devices
// and letters without a folder, and for a volume's GUID root whose files cannot be reached.
std::optional<Location> Locate(const std::wstring& path);
// The Windows error for a path Locate gives nothing for: ERROR_BAD_NETPATH for UNC paths and
// devices, ERROR_PATH_NOT_FOUND for a letter that is no drive (or whose files cannot be
// reached), as Windows answers for "Q:\x" when there is no Q:, and for a volume's GUID root
// whose files cannot be reached.
DWORD LocateError(const std::wstring& path);
// The location of a host path below a drive folder (the innermost drive), or of a host path
// outside every drive (then not confined).
Location LocateHost(const std::filesystem::path& hostPath);

// A location walked to the folder that holds its last component.
struct Resolved {
  UniqueFd folder;             // that folder (an O_PATH descriptor)
  std::string name;            // the last component's real name; empty when the location is the folder itself
  std::vector<std::string> names;  // the real names of `folder` below the base
  std::filesystem::path host;      // the host path walked (links replaced by where they lead)
  // The walk found no entry `name` (a path to create): callers need not look again. False when
  // it is there, and when the walk did not tell.
  bool missing = false;
  // The walk did not look for `name` at all (kLastUnlooked): whether it is there is for the
  // caller's exclusive create to find out.
  bool unlooked = false;
};
// Walk flags.
constexpr unsigned kFollowLast = 1;     // a link in the last component is followed too
constexpr unsigned kCreateFolders = 2;  // missing folders on the way are created
// The last component is not looked for where its folder finds names without regard to case
// (FolderIgnoresCase: no links there, and no other spelling to find): the caller creates it
// exclusively first, and learns from that whether it was there. On a FUSE volume the look is a
// request to its server, and the exclusive create asks the server again whatever the look found.
constexpr unsigned kLastUnlooked = 4;
// 0, or the errno value of the failure: ENOENT (a folder on the way is missing), ENOTDIR (a
// file stands where a folder must be), EXDEV (a link leads out of the base), ELOOP (too many
// links), or what the host reported. The last component need not exist. Names are matched
// without regard to case on drives (an entry of exactly the same spelling wins). On ENOENT and
// ENOTDIR `out.host` still holds the host path the location would have.
int Resolve(const Location& where, unsigned flags, Resolved& out);
// Walks `names` below the folder a walk resolved (`tree`: the folder itself, or the entry `name`
// of it) without following any symbolic link: a link met on the way, the last component
// included, fails with ELOOP. This is the walk for writing into a tree that came from outside
// (a mounted or extracted image), whose links may lead anywhere on its drive. Names are matched
// without regard to case, as a walk's are; kCreateFolders creates missing folders on the way.
// EINVAL for no names or a name that is empty, "." or "..". The last component need not exist.
int ResolveNoLinks(const Resolved& tree, const std::vector<std::string>& names, unsigned flags, Resolved& out);
// Opens a resolved location (open(2) flags; O_NOFOLLOW is added, so a link swapped in after
// the walk fails with ELOOP). -1 with errno on failure.
int OpenResolved(const Resolved& at, int flags, mode_t mode = 0);
// A host path that names an open descriptor itself ("/proc/self/fd/N"): host calls that take
// only a path (chmod, exec, a library's fopen) reach through it the file a walk opened, whatever
// is renamed or linked in its place meanwhile.
std::string FdPath(int fd);
// Opens a Windows path confined to its drive (Locate, Resolve with kFollowLast, OpenResolved);
// -1 with errno on failure (EINVAL: a UNC path or a device; ENOENT: a letter that is no drive).
int OpenConfined(const std::wstring& path, int flags, mode_t mode = 0);
// The Windows error for an errno value of a walk or an open: EXDEV (a link leads out of the
// drive) -> ERROR_ACCESS_DENIED, ENOENT of a folder on the way and ENOTDIR ->
// ERROR_PATH_NOT_FOUND, EINVAL (UNC, device) -> ERROR_BAD_NETPATH, others as ErrnoToWin32.
DWORD WalkError(int err);

// The name of the entry of an open folder that equals `name` without regard to case (an entry
// of exactly that spelling wins); `name` itself when there is none.
std::string EntryName(int folder, const std::string& name);
// Whether the file system of an open folder finds names without regard to case itself (FAT under
// the kernel or our FAT driver, exFAT): a name it does not find is not there in another case.
bool FolderIgnoresCase(int folder);
// Whether an open file or folder lies under FUSE (our FAT driver, ntfs-3g, wimlib's image mounts).
bool OnFuse(int fd);

// One write at the file's position (`offset` negative) or at `offset`, as write and pwrite do
// (the count written, or -1 and errno). With `pastCache` (a file under FUSE), a write of several
// pages goes past the page cache: the kernel hands a buffered write to a FUSE server that did
// not ask for large writes a page at a time (wimlib's image mount: 512 requests for a 2 MiB
// file), and a write past the cache as requests of the mount's largest size. The file's own
// open flags are as they were afterwards.
ssize_t WriteSome(int fd, const void* data, std::size_t size, off_t offset, bool pastCache);
// One read, as read and pread do; with `pastCache`, the read goes past the page cache where the
// file system takes it (a file opened with FILE_FLAG_NO_BUFFERING: what is read is what the file
// system holds, and the read leaves no copy in memory), else through the cache.
ssize_t ReadSome(int fd, void* buffer, std::size_t size, off_t offset, bool pastCache);
// Writes all `size` bytes at the file's position with WriteSome (an interrupted write goes on).
// 0 or the errno value.
int WriteAll(int fd, const void* data, std::size_t size, bool pastCache);

// Copies the bytes of an open file into another from where each stands, then the permission
// bits and times. 0 or the errno value (ENOSPC when the volume is full).
int CopyOpenFile(int from, int to);
// The permission bits and times of `source` given to an open file (a file system without Unix
// permission bits keeps its own). 0 or the errno value.
int CopyModeAndTimes(int to, const struct stat& source);

// Whether a symbolic link at `names` below the folder `treeFd` leads, by a relative target and
// without ever leaving that folder, to an existing entry below it (so that a copy of the tree
// may hold the same link).
bool LinkStaysInTree(int treeFd, const std::vector<std::string>& names);

}  // namespace platform::fs
