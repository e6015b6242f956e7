/*
 * Implements the Windows volume-management calls on top of the platform's list of disks and
 * volumes and its table of drive-letter definitions. Incoming names ("\\?\Volume{GUID}\", "X:\"
 * roots, DOS device names) are resolved by the helpers in the anonymous namespace into a
 * disk::Volume or a letter's definition. Results are copied into caller buffers, and the calls
 * fail with Windows error codes when a buffer is null or too small. MountedVolume wraps a Volume
 * so that a letter can hold it, and the drive table asks it for the device path, the files folder
 * and the drive facts only when it needs them. Volume enumeration keeps its names in a VolumeFind
 * behind a registered handle. The ANSI forms convert through the code page and call the wide
 * forms.
 */
#include "platform/disk/VolumeApi.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/disk/Backend.h"
#include "platform/disk/Disks.h"
#include "platform/disk/FatLabel.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/MountTable.h"
#include "platform/fs/PathMap.h"

namespace platform {

namespace {

using disk::Volume;

// Returns FALSE, which converts to false, so the bool helpers can use it as well.
BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// `size` counts characters including the terminating NUL, so "abc" needs 4. A null or short buffer
// gets nothing written and fails with ERROR_FILENAME_EXCED_RANGE.
bool copyOut(const std::wstring& text, wchar_t* buffer, DWORD size) {
  if (!buffer || text.size() + 1 > size) return fail(ERROR_FILENAME_EXCED_RANGE);
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
// ASCII only: subtracting 32 maps 'a'..'z' onto 'A'..'Z', and every other character is returned
// unchanged.
wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

// A snapshot of the GUID names taken by FindFirstVolumeW; `next` indexes the name FindNextVolumeW
// hands out next. Volumes that appear later are not in the list.
class VolumeFind final : public KernelObject {
 public:
  std::vector<std::wstring> names;
  std::size_t next = 0;
};

// A volume as a drive letter holds it (platform/fs/MountTable.h).
class MountedVolume final : public fs::IMountedVolume {
 public:
  explicit MountedVolume(Volume v) : volume_(std::move(v)) {}
  std::wstring DevicePath() const override { return volume_.DevicePath(); }
  // The volume's files (VolumeFiles.h); nothing while they cannot be reached.
  std::filesystem::path Folder() const override {
    // AttachVolumeFiles sets the last error when it fails. The caller's error is put back because
    // a failure here shows only as an empty path.
    const DWORD error = GetLastError();
    const auto folder = disk::AttachVolumeFiles(volume_);
    SetLastError(error);
    return folder ? *folder : std::filesystem::path();
  }
  fs::DriveFacts Facts() const override {
    fs::DriveFacts f;
    const auto device = disk::FindDevice(volume_.diskNumber);
    // A disk that cannot be found counts as fixed.
    f.type = device && device->identity.removable ? fs::DRIVE_REMOVABLE : fs::DRIVE_FIXED;
    const disk::FileSystemInfo info = disk::ProbeVolume(volume_);
    f.fileSystem = disk::WindowsFileSystemName(info.name);
    f.label = info.label;
    f.serial = info.serial;
    // A probe that reports no size falls back to the partition's length. Free space is 0 when the
    // probe could not tell it.
    f.totalBytes = info.totalBytes ? info.totalBytes : volume_.partition.length;
    f.freeBytes = info.freeKnown ? info.freeBytes : 0;
    // A mount that serves the volume counts its room as it is now; the bytes on the disk lag
    // behind what was written under the letter until the next flush.
    if (const auto live = disk::MountedVolumeFreeBytes(volume_)) f.freeBytes = *live;
    // No quota is modelled: available equals free.
    f.availableBytes = f.freeBytes;
    return f;
  }

 private:
  Volume volume_;
};

// "\\?\Volume{GUID}\" or without the backslash: the volume.
std::optional<Volume> volumeOfName(std::wstring name) {
  // The trailing backslash is optional here, so both "\\?\Volume{x}\" and "\\?\Volume{x}" resolve.
  if (!name.empty() && name.back() == L'\\') name.pop_back();
  const std::wstring prefix = L"\\\\?\\Volume{";
  // The prefix is compared without regard to case.
  if (name.size() < prefix.size() || !fs::EqualNoCase(name.substr(0, prefix.size()), prefix)) return std::nullopt;
  // The prefix is 11 characters long, so the substring starting at 10 keeps the "{":
  // "\\?\Volume{abc}" passes "{abc}" on.
  return disk::FindVolumeByGuid(name.substr(prefix.size() - 1));
}

// "X:\" (the form the mount-point calls take): the letter, or 0.
wchar_t letterOfRoot(const wchar_t* mountPoint) {
  if (!mountPoint) return 0;
  std::wstring m = mountPoint;
  // A "\\?\" or "\\.\" prefix is dropped first, so "\\?\c:\" gives 'C'. Anything other than
  // exactly letter, colon and separator (for example "C:\dir\") gives 0.
  if (m.size() >= 4 && (m.compare(0, 4, L"\\\\?\\") == 0 || m.compare(0, 4, L"\\\\.\\") == 0)) m = m.substr(4);
  if (m.size() == 3 && isLetter(m[0]) && m[1] == L':' && (m[2] == L'\\' || m[2] == L'/')) return upper(m[0]);
  return 0;
}

std::optional<Volume> volumeOfLetter(wchar_t letter) {
  // Only the letter's current definition counts. A definition without a target, or one whose
  // target names no volume, gives nothing.
  const auto d = fs::CurrentDriveDefinition(letter);
  if (!d || d->target.empty()) return std::nullopt;
  return disk::FindVolumeByDevicePath(d->target);
}

// A null pointer becomes an empty string. Callers keep null and empty apart by checking the
// original pointer, not this result.
std::wstring ansiIn(const char* text) { return text ? codepage::AnsiToWideBytes(text) : std::wstring(); }

// The targets of one DOS name; empty when unknown.
std::vector<std::wstring> targetsOf(const std::wstring& name) {
  std::vector<std::wstring> out;
  if (name.size() == 2 && isLetter(name[0]) && name[1] == L':') {
    for (const fs::DriveDefinition& d : fs::DriveDefinitions(upper(name[0])))
      out.push_back(d.volume || fs::EqualNoCase(d.target.substr(0, std::min<std::size_t>(d.target.size(), 8)), L"\\Device\\")
                        ? d.target
                        : L"\\??\\" + d.target);
    return out;
  }
  // Accepts 1 to 4 decimal digits, so the value tops out at 9999 and cannot overflow. "0012" gives
  // 12; an empty string, a sign or any other character is refused.
  auto number = [](const std::wstring& text, int& n) {
    if (text.empty() || text.size() > 4) return false;
    n = 0;
    for (wchar_t c : text) {
      if (c < L'0' || c > L'9') return false;
      n = n * 10 + (c - L'0');
    }
    return true;
  };
  int n = 0, p = 0;
  auto startsWith = [&](const std::wstring& prefix) {
    return name.size() >= prefix.size() && fs::EqualNoCase(name.substr(0, prefix.size()), prefix);
  };
  // "PhysicalDrive" is 13 characters, so "PhysicalDrive2" yields 2 and "\Device\Harddisk2\DR0",
  // but only if disk 2 exists.
  if (startsWith(L"PhysicalDrive") && number(name.substr(13), n)) {
    if (disk::FindDevice(n)) out.push_back(L"\\Device\\Harddisk" + std::to_wstring(n) + L"\\DR0");
    return out;
  }
  if (startsWith(L"Volume{")) {
    // "Volume{" is 7 characters; starting at 6 keeps the brace for FindVolumeByGuid.
    if (auto v = disk::FindVolumeByGuid(name.substr(6))) out.push_back(v->DevicePath());
    return out;
  }
  if (startsWith(L"Harddisk")) {
    // For "Harddisk1Partition2", "Partition" is found at 9. The disk digits lie between 8 and 9
    // ("1"), and the partition digits start at 9 + 9 = 18 ("2"). A name without "Partition", or
    // with non-digits, yields nothing.
    const auto at = fs::FoldCase(name).find(fs::FoldCase(L"Partition"));
    if (at != std::wstring::npos && number(name.substr(8, at - 8), n) && number(name.substr(at + 9), p)) {
      // Partition 0 names the whole disk, the same target as PhysicalDriveN.
      if (p == 0) {
        if (disk::FindDevice(n)) out.push_back(L"\\Device\\Harddisk" + std::to_wstring(n) + L"\\DR0");
      } else if (auto v = disk::FindPartitionDevice(n, static_cast<DWORD>(p))) {
        // A partition without a volume is named by its partition device.
        out.push_back(v->volumeNumber ? v->DevicePath()
                                      : L"\\Device\\Harddisk" + std::to_wstring(n) + L"\\Partition" + std::to_wstring(p));
      }
    }
  }
  // Any other name (and any name that failed to parse) gives an empty list, which callers turn
  // into ERROR_FILE_NOT_FOUND.
  return out;
}

// Lists every name targetsOf can resolve: letters with any definition, then one name per disk,
// then two names per volume (its GUID form and its disk/partition form).
std::vector<std::wstring> allNames() {
  std::vector<std::wstring> out;
  for (wchar_t c = L'A'; c <= L'Z'; ++c)
    if (!fs::DriveDefinitions(c).empty()) out.push_back(std::wstring(1, c) + L":");
  for (const disk::Device& d : disk::ListDevices()) out.push_back(L"PhysicalDrive" + std::to_wstring(d.number));
  for (const Volume& v : disk::ListVolumes()) {
    // Drops the 4-character "\\?\" prefix and the trailing backslash: "\\?\Volume{x}\" becomes
    // "Volume{x}".
    out.push_back(v.GuidName().substr(4, v.GuidName().size() - 5));
    out.push_back(L"Harddisk" + std::to_wstring(v.diskNumber) + L"Partition" + std::to_wstring(v.partitionNumber));
  }
  return out;
}

}  // namespace

// ---- Volume enumeration ---------------------------------------------------------------------
HANDLE FindFirstVolumeW(wchar_t* volumeName, DWORD bufferLength) {
  auto find = std::make_shared<VolumeFind>();
  for (const Volume& v : disk::ListVolumes()) find->names.push_back(v.GuidName());
  if (find->names.empty()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // On a short buffer the find object is never registered, so no handle is left open; copyOut has
  // already set the error.
  if (!copyOut(find->names[0], volumeName, bufferLength)) return INVALID_HANDLE_VALUE;
  // Index 0 has just been handed out.
  find->next = 1;
  return RegisterHandle(find);
}

BOOL FindNextVolumeW(HANDLE handle, wchar_t* volumeName, DWORD bufferLength) {
  auto find = LookupHandleAs<VolumeFind>(handle);
  if (!find) return fail(ERROR_INVALID_HANDLE);
  // Running past the end keeps the handle valid until FindVolumeClose.
  if (find->next >= find->names.size()) return fail(ERROR_NO_MORE_FILES);
  // `next` advances only after a successful copy, so retrying with a larger buffer returns the
  // same name.
  if (!copyOut(find->names[find->next], volumeName, bufferLength)) return FALSE;
  ++find->next;
  return TRUE;
}

BOOL FindVolumeClose(HANDLE handle) {
  // Only handles that hold a VolumeFind are closed here; any other kind of handle gets
  // ERROR_INVALID_HANDLE.
  if (!LookupHandleAs<VolumeFind>(handle)) return fail(ERROR_INVALID_HANDLE);
  return CloseHandle(handle);
}

HANDLE FindFirstVolumeA(char* volumeName, DWORD bufferLength) {
  // An intermediate wide buffer of MAX_PATH + 1 characters; the caller's byte limit is checked
  // after conversion.
  std::vector<wchar_t> wide(MAX_PATH + 1);
  HANDLE h = FindFirstVolumeW(wide.data(), static_cast<DWORD>(wide.size()));
  if (h == INVALID_HANDLE_VALUE) return h;
  const std::string text = codepage::WideToAnsiBytes(wide.data());
  if (!volumeName || text.size() + 1 > bufferLength) {
    // Closes the enumeration that was just opened, so a failed call returns no live handle.
    FindVolumeClose(h);
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  std::memcpy(volumeName, text.c_str(), text.size() + 1);
  return h;
}

BOOL FindNextVolumeA(HANDLE find, char* volumeName, DWORD bufferLength) {
  std::vector<wchar_t> wide(MAX_PATH + 1);
  if (!FindNextVolumeW(find, wide.data(), static_cast<DWORD>(wide.size()))) return FALSE;
  const std::string text = codepage::WideToAnsiBytes(wide.data());
  // The limit is in bytes of the ANSI text plus its NUL.
  if (!volumeName || text.size() + 1 > bufferLength) return fail(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(volumeName, text.c_str(), text.size() + 1);
  return TRUE;
}

// ---- DOS device names -----------------------------------------------------------------------
DWORD QueryDosDeviceW(const wchar_t* deviceName, wchar_t* targetPath, DWORD maxChars) {
  // A null name lists every known name instead of resolving one.
  const std::vector<std::wstring> items = deviceName ? targetsOf(deviceName) : allNames();
  if (items.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::wstring multi;
  // Builds a multi-string: each item followed by a NUL, then one more NUL. {"A", "BC"} becomes
  // "A\0BC\0\0", which is 6 characters, and the return value counts both final NULs.
  for (const std::wstring& t : items) multi += t + L'\0';
  multi += L'\0';
  // Nothing is copied unless the whole list fits.
  if (!targetPath || multi.size() > maxChars) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wmemcpy(targetPath, multi.data(), multi.size());
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(multi.size());
}

DWORD QueryDosDeviceA(const char* deviceName, char* targetPath, DWORD maxChars) {
  // Sized from maxChars, with at least 1 so data() is usable when maxChars is 0. The byte count is
  // checked again after conversion because one wide character can take several ANSI bytes.
  std::vector<wchar_t> wide(std::max<DWORD>(maxChars, 1));
  const std::wstring name = ansiIn(deviceName);
  const DWORD n = QueryDosDeviceW(deviceName ? name.c_str() : nullptr, wide.data(), static_cast<DWORD>(wide.size()));
  if (n == 0) return 0;
  // The string_view spans all n characters, so the embedded NUL separators survive the conversion.
  const std::string text = codepage::WideToAnsiBytes(std::wstring_view(wide.data(), n));
  if (!targetPath || text.size() > maxChars) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(targetPath, text.data(), text.size());
  return static_cast<DWORD>(text.size());
}

namespace {
// Removes a letter's definition. When that lets a volume go whose files could not all be put
// into it (the flush of the staged files failed), the letter is gone all the same and the call
// fails with the flush's error: the caller learns that files it wrote are not on the volume.
BOOL removeLetter(wchar_t letter, const std::wstring& target, bool exact) {
  DWORD releaseError = ERROR_SUCCESS;
  // If no definition was removed, the call returns FALSE with whatever last error
  // RemoveDriveDefinition left.
  if (!fs::RemoveDriveDefinition(letter, target, exact, &releaseError)) return FALSE;
  return releaseError == ERROR_SUCCESS ? TRUE : fail(releaseError);
}
}  // namespace

BOOL DefineDosDeviceW(DWORD flags, const wchar_t* deviceName, const wchar_t* targetPath) {
  if (!deviceName) return fail(ERROR_INVALID_PARAMETER);
  const std::wstring name = deviceName;
  // Only the "X:" form is accepted; "X:\", device names and longer names are refused.
  if (name.size() != 2 || !isLetter(name[0]) || name[1] != L':') return fail(ERROR_INVALID_PARAMETER);
  const wchar_t letter = upper(name[0]);
  if (flags & DDD_REMOVE_DEFINITION) {
    // A null target on removal is passed as an empty string; RemoveDriveDefinition decides how
    // that matches.
    const std::wstring target = targetPath ? targetPath : L"";
    return removeLetter(letter, target, (flags & DDD_EXACT_MATCH_ON_REMOVE) != 0);
  }
  // Defining a letter requires a non-empty target.
  if (!targetPath || !*targetPath) return fail(ERROR_INVALID_PARAMETER);
  const std::wstring target = targetPath;
  if (flags & DDD_RAW_TARGET_PATH) {
    if (auto v = disk::FindVolumeByDevicePath(target)) {
      if (!fs::DefineDriveVolume(letter, std::make_shared<MountedVolume>(*v))) return FALSE;
      return TRUE;
    }
    if (target.rfind(L"\\??\\", 0) == 0) {
      const auto host = fs::ToHostPath(target.substr(4));
      if (!host) return fail(ERROR_PATH_NOT_FOUND);
      return fs::DefineDriveFolder(letter, *host, target.substr(4)) ? TRUE : FALSE;
    }
    return fail(ERROR_FILE_NOT_FOUND);
  }
  // Without DDD_RAW_TARGET_PATH the target is a Windows path; a path that cannot be mapped to the
  // host gets ERROR_PATH_NOT_FOUND.
  const auto host = fs::ToHostPath(target);
  if (!host) return fail(ERROR_PATH_NOT_FOUND);
  return fs::DefineDriveFolder(letter, *host, target) ? TRUE : FALSE;
}

BOOL DefineDosDeviceA(DWORD flags, const char* deviceName, const char* targetPath) {
  const std::wstring name = ansiIn(deviceName), target = ansiIn(targetPath);
  // A null argument stays null, so the checks in the wide form still see it.
  return DefineDosDeviceW(flags, deviceName ? name.c_str() : nullptr, targetPath ? target.c_str() : nullptr);
}

// ---- Mount points ---------------------------------------------------------------------------
BOOL SetVolumeMountPointW(const wchar_t* mountPoint, const wchar_t* volumeName) {
  if (!mountPoint || !volumeName) return fail(ERROR_INVALID_PARAMETER);
  const wchar_t letter = letterOfRoot(mountPoint);
  // Only drive roots are accepted as mount points.
  if (!letter) return fail(ERROR_NOT_SUPPORTED);
  const std::wstring name = volumeName;
  // The volume name must end in a backslash here, although volumeOfName itself would accept it
  // without one.
  if (name.empty() || name.back() != L'\\') return fail(ERROR_INVALID_NAME);
  const auto volume = volumeOfName(name);
  if (!volume) return fail(ERROR_FILE_NOT_FOUND);
  // Unlike DefineDosDeviceW, this refuses to stack on a letter that already has any definition.
  if (fs::CurrentDriveDefinition(letter)) return fail(ERROR_DIR_NOT_EMPTY);
  return fs::DefineDriveVolume(letter, std::make_shared<MountedVolume>(*volume)) ? TRUE : FALSE;
}

BOOL SetVolumeMountPointA(const char* mountPoint, const char* volumeName) {
  const std::wstring m = ansiIn(mountPoint), v = ansiIn(volumeName);
  return SetVolumeMountPointW(mountPoint ? m.c_str() : nullptr, volumeName ? v.c_str() : nullptr);
}

BOOL DeleteVolumeMountPointW(const wchar_t* mountPoint) {
  const wchar_t letter = letterOfRoot(mountPoint);
  // A null pointer gives ERROR_INVALID_PARAMETER; a non-null path that is not a drive root gives
  // ERROR_NOT_SUPPORTED.
  if (!letter) return fail(mountPoint ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
  // Takes the first definition, in DriveDefinitions' order, whose target starts with
  // "\Device\HarddiskVolume" (compared with case), and removes exactly that target. Folder
  // definitions are skipped; if the letter has no volume definition the call gets
  // ERROR_INVALID_PARAMETER.
  for (const fs::DriveDefinition& d : fs::DriveDefinitions(letter)) {
    if (d.target.rfind(L"\\Device\\HarddiskVolume", 0) != 0) continue;
    return removeLetter(letter, d.target, true);
  }
  return fail(ERROR_INVALID_PARAMETER);
}

BOOL DeleteVolumeMountPointA(const char* mountPoint) {
  const std::wstring m = ansiIn(mountPoint);
  return DeleteVolumeMountPointW(mountPoint ? m.c_str() : nullptr);
}

BOOL GetVolumeNameForVolumeMountPointW(const wchar_t* mountPoint, wchar_t* volumeName, DWORD bufferLength) {
  if (!mountPoint) return fail(ERROR_INVALID_PARAMETER);
  const std::wstring m = mountPoint;
  // Both the letter form and the GUID form need the trailing backslash.
  if (m.empty() || m.back() != L'\\') return fail(ERROR_INVALID_NAME);
  std::optional<Volume> volume;
  if (const wchar_t letter = letterOfRoot(mountPoint)) {
    // A letter with no definition gets ERROR_FILE_NOT_FOUND, while a letter defined as a folder
    // gets ERROR_INVALID_PARAMETER.
    if (!fs::CurrentDriveDefinition(letter)) return fail(ERROR_FILE_NOT_FOUND);
    volume = volumeOfLetter(letter);
    if (!volume) return fail(ERROR_INVALID_PARAMETER);  // a folder drive has no volume name
  } else {
    volume = volumeOfName(m);
    if (!volume) return fail(ERROR_INVALID_NAME);
  }
  return copyOut(volume->GuidName(), volumeName, bufferLength) ? TRUE : FALSE;
}

BOOL GetVolumeNameForVolumeMountPointA(const char* mountPoint, char* volumeName, DWORD bufferLength) {
  const std::wstring m = ansiIn(mountPoint);
  // Same conversion pattern as FindFirstVolumeA: a wide buffer of MAX_PATH + 1, then the byte
  // check.
  std::vector<wchar_t> wide(MAX_PATH + 1);
  if (!GetVolumeNameForVolumeMountPointW(mountPoint ? m.c_str() : nullptr, wide.data(), static_cast<DWORD>(wide.size())))
    return FALSE;
  const std::string text = codepage::WideToAnsiBytes(wide.data());
  if (!volumeName || text.size() + 1 > bufferLength) return fail(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(volumeName, text.c_str(), text.size() + 1);
  return TRUE;
}

BOOL GetVolumePathNamesForVolumeNameW(const wchar_t* volumeName, wchar_t* volumePathNames, DWORD bufferLength,
                                      DWORD* returnLength) {
  if (!volumeName) return fail(ERROR_INVALID_PARAMETER);
  const std::wstring name = volumeName;
  if (name.empty() || name.back() != L'\\') return fail(ERROR_INVALID_NAME);
  const auto volume = volumeOfName(name);
  if (!volume) return fail(ERROR_INVALID_NAME);
  std::wstring list;
  // Each letter is checked against its current definition only, and volumes are compared by their
  // GUID names.
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const auto held = volumeOfLetter(letter);
    // Each entry is "X:\" plus a NUL (4 characters). A volume on D and F gives "D:\\0F:\\0\0",
    // which is 9 characters.
    if (held && held->GuidName() == volume->GuidName()) list += std::wstring(1, letter) + L":\\" + L'\0';
  }
  list += L'\0';
  // Set before the size check so that a caller getting ERROR_MORE_DATA learns the length it needs.
  if (returnLength) *returnLength = static_cast<DWORD>(list.size());
  if (!volumePathNames || list.size() > bufferLength) return fail(ERROR_MORE_DATA);
  std::wmemcpy(volumePathNames, list.data(), list.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetVolumeInformationByHandleW(HANDLE volume, wchar_t* volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                                   DWORD* maximumComponentLength, DWORD* fileSystemFlags, wchar_t* fileSystemName,
                                   DWORD fileSystemNameSize) {
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  // A failed ioctl returns FALSE with the ioctl's error. Partition number 0 below means the handle
  // is a whole disk.
  if (!DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr))
    return FALSE;
  if (number.PartitionNumber == 0) return fail(ERROR_INVALID_PARAMETER);
  const auto v = disk::FindVolumeByPartition(static_cast<int>(number.DeviceNumber), number.PartitionNumber);
  if (!v) return fail(ERROR_UNRECOGNIZED_VOLUME);
  const disk::FileSystemInfo info = disk::ProbeVolume(*v);
  const std::wstring fileSystem = disk::WindowsFileSystemName(info.name);
  // A null buffer skips that field. A short buffer fails the whole call, and the label may already
  // have been copied by then.
  auto put = [](const std::wstring& text, wchar_t* buffer, DWORD size) {
    if (!buffer) return true;
    if (text.size() + 1 > size) return false;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return true;
  };
  if (!put(info.label, volumeName, volumeNameSize) || !put(fileSystem, fileSystemName, fileSystemNameSize))
    return fail(ERROR_FILENAME_EXCED_RANGE);
  if (serialNumber) *serialNumber = info.serial;
  // The 255 and the flags value are fixed for every file system.
  if (maximumComponentLength) *maximumComponentLength = 255;
  if (fileSystemFlags) *fileSystemFlags = 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

std::optional<fs::DriveFacts> disk::VolumeFactsOfRoot(const wchar_t* volumeRoot) {
  if (!volumeRoot) return std::nullopt;
  const auto volume = volumeOfName(volumeRoot);
  if (!volume) return std::nullopt;
  // A temporary MountedVolume reuses Facts without defining any letter.
  return MountedVolume(*volume).Facts();
}

BOOL SetVolumeLabelW(const wchar_t* rootPath, const wchar_t* label) {
  if (!rootPath) return fail(ERROR_INVALID_PARAMETER);
  std::optional<Volume> volume;
  // Resolves the root the same way as GetVolumeNameForVolumeMountPointW, but with different
  // errors: an undefined letter gets ERROR_PATH_NOT_FOUND and a folder drive gets
  // ERROR_NOT_SUPPORTED.
  if (const wchar_t letter = letterOfRoot(rootPath)) {
    if (!fs::CurrentDriveDefinition(letter)) return fail(ERROR_PATH_NOT_FOUND);
    volume = volumeOfLetter(letter);
    if (!volume) return fail(ERROR_NOT_SUPPORTED);  // a folder drive
  } else {
    const std::wstring name = rootPath;
    if (name.empty() || name.back() != L'\\') return fail(ERROR_INVALID_NAME);
    volume = volumeOfName(name);
    if (!volume) return fail(ERROR_INVALID_NAME);
  }
  const auto device = disk::FindDevice(volume->diskNumber);
  if (!device) return fail(ERROR_FILE_NOT_FOUND);
  int error = 0;
  // The disk is opened for writing. EROFS maps to ERROR_WRITE_PROTECT; any other open failure maps
  // to ERROR_ACCESS_DENIED.
  auto backend = disk::OpenBackend(*device, true, &error);
  if (!backend) return fail(error == EROFS ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED);
  // A volume that another handle holds locked (a format in progress) is not touched.
  if (backend->Lock(volume->partition.start, volume->partition.length)) return fail(ERROR_ACCESS_DENIED);
  // A damaged volume's label is not written: its root folder is found through the fields that
  // are wrong. NTFS and exFAT keep their labels where only their own tools write.
  const disk::FileSystemInfo info = disk::ProbeVolume(*volume);
  // Every return after a successful Lock passes through Unlock first, as it does here.
  if (info.damaged) {
    backend->Unlock();
    return fail(ERROR_UNRECOGNIZED_VOLUME);
  }
  const std::string& fileSystem = info.name;
  // Only the "NTFS" and "exFAT" names go to the label tools; every other name goes to
  // WriteFatLabel, which writes through the locked backend at the partition's start. A null label
  // is passed as an empty one.
  const DWORD result = fileSystem == "NTFS" || fileSystem == "exFAT"
                           ? disk::WriteToolVolumeLabel(*volume, label ? label : L"")
                           : disk::WriteFatLabel(*backend, volume->partition.start, label ? label : L"");
  backend->Unlock();
  // `result` is a Windows error code, so any value other than ERROR_SUCCESS becomes the last
  // error.
  return result == ERROR_SUCCESS ? TRUE : fail(result);
}

}  // namespace platform
