/*
 * Answers the drive and volume queries from the fs layer's drive facts and drive map. Drive roots
 * become a letter through rootLetter, which reads a null root as the current folder's drive. Roots
 * of the form \\?\Volume{ go instead to resolvers installed through the two setters.
 * GetDiskFreeSpaceEx reports a drive letter's space from its facts and a located path with no
 * drive letter from fstatvfs. The ANSI forms convert their input with the ANSI code page and then
 * call the wide forms or the shared volumeInformation template.
 */
#include "platform/fs/Volume.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cwctype>

#include <filesystem>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"

namespace platform {

namespace {

constexpr DWORD kErrorBadLength = 24;
constexpr DWORD kErrorDirNotRoot = 144;

wchar_t currentDrive() { return fs::ParseWindowsPath(fs::CurrentFolder()).drive; }

// The letter of a root text ("C:", "C:\", "\\?\C:\"); 0 when the text is not a drive root.
wchar_t rootLetter(const wchar_t* rootPath) {
  // A null root means the drive of the current folder.
  if (!rootPath) return currentDrive();
  fs::WindowsPathParts parts = fs::ParseWindowsPath(rootPath);
  // Both "C:" and "C:\" forms are accepted, but any path component, as in "C:\a", gives 0.
  if ((parts.kind == fs::PathKind::DriveAbsolute || parts.kind == fs::PathKind::DriveRelative) &&
      parts.components.empty())
    return parts.drive;
  return 0;
}

bool copyText(const std::wstring& text, wchar_t* buffer, DWORD size) {
  // A null buffer asks for no text, so it succeeds whatever its size.
  if (!buffer) return true;
  // Room is needed for the text and its NUL: "NTFS" needs a size of at least 5.
  if (size < text.size() + 1) return false;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return true;
}

bool copyAnsi(const std::wstring& text, char* buffer, DWORD size) {
  if (!buffer) return true;
  // The size test uses the converted byte length, which can differ from the wide length in a
  // multibyte code page.
  std::string a = codepage::WideToAnsiBytes(text);
  if (size < a.size() + 1) return false;
  std::copy(a.begin(), a.end(), buffer);
  buffer[a.size()] = 0;
  return true;
}

DWORD flagsFor(const std::wstring& fileSystem) {
  std::wstring f = fs::FoldCase(fileSystem);
  // Compared after case folding, so "ntfs" and "NTFS" get the same flags; any other name gets only
  // the two basic flags.
  if (f == L"NTFS" || f == L"REFS")
    return FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | FILE_PERSISTENT_ACLS | FILE_SUPPORTS_REPARSE_POINTS;
  return FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
}

}  // namespace

BOOL GetDiskFreeSpaceExW(const wchar_t* directory, ULARGE_INTEGER* availableToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
  const std::wstring path = directory ? std::wstring(directory) : fs::CurrentFolder();
  auto loc = fs::Locate(path);
  if (!loc) {
    // A volume whose files cannot be reached yet still tells its space at its root.
    const wchar_t letter = directory ? rootLetter(directory) : 0;
    const auto facts = letter ? fs::GetDriveFacts(letter) : std::nullopt;
    if (!facts) {
      SetLastError(fs::LocateError(path));
      return FALSE;
    }
    if (availableToCaller) availableToCaller->QuadPart = facts->availableBytes;
    if (total) total->QuadPart = facts->totalBytes;
    if (totalFree) totalFree->QuadPart = facts->freeBytes;
    return TRUE;
  }
  fs::Resolved at;
  // kFollowLast follows a link in the last component, so the space is that of the folder it leads
  // to.
  if (int e = fs::Resolve(*loc, fs::kFollowLast, at)) {
    SetLastError(fs::WalkError(e));
    return FALSE;
  }
  fs::UniqueFd folder(fs::OpenResolved(at, O_RDONLY | O_DIRECTORY));
  if (!folder) {
    // ELOOP from the open is reported as access denied; any other open failure, such as a path
    // that is no folder, is reported as path not found.
    SetLastError(errno == ELOOP ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  ULONGLONG avail = 0, tot = 0, free = 0;
  // A path on a lettered drive reports the drive's configured facts, not the host file system it
  // lives on.
  if (wchar_t l = loc->drive) {
    auto facts = fs::GetDriveFacts(l);
    if (!facts) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    avail = facts->availableBytes;
    tot = facts->totalBytes;
    free = facts->freeBytes;
  } else {
    struct statvfs sv {};
    if (::fstatvfs(folder.get(), &sv) != 0) {
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    // statvfs counts in units of f_frsize bytes: 1000 available units of 4096 bytes give 4096000
    // bytes.
    avail = static_cast<ULONGLONG>(sv.f_bavail) * sv.f_frsize;
    tot = static_cast<ULONGLONG>(sv.f_blocks) * sv.f_frsize;
    free = static_cast<ULONGLONG>(sv.f_bfree) * sv.f_frsize;
  }
  if (availableToCaller) availableToCaller->QuadPart = avail;
  if (total) total->QuadPart = tot;
  if (totalFree) totalFree->QuadPart = free;
  return TRUE;
}

BOOL GetDiskFreeSpaceExA(const char* directory, ULARGE_INTEGER* availableToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
  // Null is passed on as null, so the wide form still uses the current folder.
  if (!directory) return GetDiskFreeSpaceExW(nullptr, availableToCaller, total, totalFree);
  std::wstring w = codepage::AnsiToWideBytes(directory);
  return GetDiskFreeSpaceExW(w.c_str(), availableToCaller, total, totalFree);
}

namespace {
// The function pointers are atomic, so a query on another thread sees either the old or the new
// resolver.
std::atomic<fs::VolumeDriveTypeResolver> g_volumeDriveType{nullptr};
std::atomic<fs::VolumeFactsResolver> g_volumeFacts{nullptr};

// Case-insensitive prefix test that stops at the end of path, so a text shorter than the prefix
// never matches.
bool isVolumeGuidRoot(const wchar_t* path) {
  static constexpr wchar_t kPrefix[] = L"\\\\?\\Volume{";
  for (std::size_t i = 0; kPrefix[i]; ++i)
    if (!path[i] || std::towlower(path[i]) != std::towlower(kPrefix[i])) return false;
  return true;
}
}  // namespace

void fs::SetVolumeDriveTypeResolver(VolumeDriveTypeResolver resolver) { g_volumeDriveType = resolver; }
void fs::SetVolumeFactsResolver(VolumeFactsResolver resolver) { g_volumeFacts = resolver; }

UINT GetDriveTypeW(const wchar_t* rootPath) {
  if (rootPath && isVolumeGuidRoot(rootPath)) {
    const fs::VolumeDriveTypeResolver resolver = g_volumeDriveType;
    // Read once into a local, so the test and the call use the same pointer.
    return resolver ? resolver(rootPath) : DRIVE_NO_ROOT_DIR;
  }
  wchar_t l = rootLetter(rootPath);
  if (!l) return DRIVE_NO_ROOT_DIR;
  auto facts = fs::GetDriveFacts(l);
  return facts ? facts->type : DRIVE_NO_ROOT_DIR;
}

UINT GetDriveTypeA(const char* rootPath) {
  if (!rootPath) return GetDriveTypeW(nullptr);
  std::wstring w = codepage::AnsiToWideBytes(rootPath);
  return GetDriveTypeW(w.c_str());
}

namespace {
// The facts behind both forms of GetVolumeInformation; copyOut writes label and file-system name.
template <typename CopyOut>
BOOL volumeInformation(const wchar_t* rootPath, DWORD* serialNumber, DWORD* maximumComponentLength,
                       DWORD* fileSystemFlags, CopyOut copyOut) {
  std::optional<fs::DriveFacts> facts;
  // A GUID root with no resolver leaves facts empty and falls through to ERROR_PATH_NOT_FOUND
  // below.
  if (rootPath && isVolumeGuidRoot(rootPath)) {
    const fs::VolumeFactsResolver resolver = g_volumeFacts;
    if (resolver) facts = resolver(rootPath);
  } else {
    wchar_t l = rootLetter(rootPath);
    // A text that is not a drive root, such as "C:\a", is refused before any lookup.
    if (!l) {
      SetLastError(kErrorDirNotRoot);
      return FALSE;
    }
    facts = fs::GetDriveFacts(l);
  }
  if (!facts) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // The texts are copied before the numeric outputs, so a buffer that is too small leaves those
  // outputs untouched.
  if (!copyOut(*facts)) {
    SetLastError(kErrorBadLength);
    return FALSE;
  }
  if (serialNumber) *serialNumber = facts->serial;
  // The same fixed limit is reported for every volume.
  if (maximumComponentLength) *maximumComponentLength = 255;
  if (fileSystemFlags) *fileSystemFlags = flagsFor(facts->fileSystem);
  return TRUE;
}
}  // namespace

BOOL GetVolumeInformationW(const wchar_t* rootPath, wchar_t* volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                           DWORD* maximumComponentLength, DWORD* fileSystemFlags, wchar_t* fileSystemName,
                           DWORD fileSystemNameSize) {
  return volumeInformation(rootPath, serialNumber, maximumComponentLength, fileSystemFlags, [&](const fs::DriveFacts& f) {
    return copyText(f.label, volumeName, volumeNameSize) && copyText(f.fileSystem, fileSystemName, fileSystemNameSize);
  });
}

BOOL GetVolumeInformationA(const char* rootPath, char* volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                           DWORD* maximumComponentLength, DWORD* fileSystemFlags, char* fileSystemName,
                           DWORD fileSystemNameSize) {
  // The converted text must outlive the call, so it is kept in this local; a null root stays null.
  std::wstring root = rootPath ? codepage::AnsiToWideBytes(rootPath) : std::wstring();
  return volumeInformation(rootPath ? root.c_str() : nullptr, serialNumber, maximumComponentLength, fileSystemFlags,
                           [&](const fs::DriveFacts& f) {
                             return copyAnsi(f.label, volumeName, volumeNameSize) &&
                                    copyAnsi(f.fileSystem, fileSystemName, fileSystemNameSize);
                           });
}

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  // Letter A is bit 0, so 'C' - 'A' = 2 sets bit 2 (value 4).
  for (wchar_t l : fs::MappedDrives()) mask |= 1u << (l - L'A');
  SetLastError(ERROR_SUCCESS);
  return mask;
}

DWORD GetLogicalDriveStringsW(DWORD bufferLength, wchar_t* buffer) {
  std::wstring all;
  for (wchar_t l : fs::MappedDrives()) {
    all += l;
    all += L":\\";
    // Each entry ends in its own NUL; the final NUL added when copying gives the double NUL at the
    // end.
    all += L'\0';
  }
  // With drives C and D the text holds 8 characters: a buffer smaller than 9 gets 9 back, and a
  // large enough one gets 8.
  if (!buffer || bufferLength < all.size() + 1) return static_cast<DWORD>(all.size() + 1);
  std::copy(all.begin(), all.end(), buffer);
  buffer[all.size()] = 0;
  return static_cast<DWORD>(all.size());
}

DWORD GetLogicalDriveStringsA(DWORD bufferLength, char* buffer) {
  std::string all;
  for (wchar_t l : fs::MappedDrives()) {
    // The letter is narrowed with a cast, not through the ANSI code page.
    all += static_cast<char>(l);
    all += ":\\";
    all += '\0';
  }
  if (!buffer || bufferLength < all.size() + 1) return static_cast<DWORD>(all.size() + 1);
  std::copy(all.begin(), all.end(), buffer);
  buffer[all.size()] = 0;
  return static_cast<DWORD>(all.size());
}

}  // namespace platform
