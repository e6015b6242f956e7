#pragma once
// Drive letters at run time: the mount table.
//
// A letter stands for a host folder or for a volume (platform/disk). machine.ini's [drives]
// gives every letter its first definition (PathMap.h); definitions made at run time go on top,
// newest first, as DefineDosDevice stacks them: the newest one counts, removing it brings back
// the one below, and a letter whose definitions are all removed (machine.ini's included) is no
// drive any more. The drive map (DriveFolder, MappedDrives, GetDriveFacts), GetLogicalDrives
// and every path call consult the table.
//
// The run-time definitions belong to the machine: they are kept in "mounts.state" in the
// machine root (never in machine.ini, whose text stays as written), so the stand-in tools the
// program starts see the letters it gave. A process sees another's change at its next lookup.
// A volume object lives in the process that defined it; other processes see the folder and
// facts it gave when it was defined.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/PathMap.h"

namespace platform::fs {

// A volume that a letter can stand for; platform/disk implements it.
class IMountedVolume {
 public:
  virtual ~IMountedVolume() = default;
  // The device path behind its letters, as QueryDosDevice gives it ("\Device\HarddiskVolume3").
  virtual std::wstring DevicePath() const = 0;
  // The host folder whose contents are the volume's files; empty while its files cannot be
  // reached (a RAW volume): the letter is still a drive, but no path on it opens.
  virtual std::filesystem::path Folder() const = 0;
  // What the volume tells of itself: type, file-system name, label, serial, total, free and
  // available bytes (letter and folder are filled in by the table).
  virtual DriveFacts Facts() const = 0;
};

struct DriveDefinition {
  std::wstring target;                     // what it names: the folder as given, or the device path
  std::filesystem::path folder;            // the host folder the letter leads to
  std::shared_ptr<IMountedVolume> volume;  // the volume, in the process that defined it
  // A volume's facts as recorded when the letter was given; a live `volume` is asked itself.
  std::optional<DriveFacts> facts;
  bool fromMachineIni = false;
};

// Puts a host folder on top of a letter's definitions. `target` is the text the definition
// answers to (the folder's host path when empty). False for a character that is no letter, or
// when the machine root cannot be written (with the last error).
bool DefineDriveFolder(wchar_t letter, const std::filesystem::path& folder, const std::wstring& target = {});
// Puts a volume on top of a letter's definitions; its target is its device path.
bool DefineDriveVolume(wchar_t letter, const std::shared_ptr<IMountedVolume>& volume);
// Removes one definition of a letter: the newest when `target` is empty, else the newest whose
// target begins with `target` (is `target`, when `exact`), compared without regard to case.
// False with ERROR_FILE_NOT_FOUND when none matches. `releaseError` (optional) receives what
// the release handler answered when the removal let a volume go (0 otherwise): the letter is
// gone either way.
bool RemoveDriveDefinition(wchar_t letter, const std::wstring& target = {}, bool exact = false,
                           DWORD* releaseError = nullptr);
// Called in the process that removed a volume's last letter, with the volume's device path:
// platform/disk puts what was written under the letter into the volume then, and answers 0 or
// the Win32 error that kept it from doing so.
using VolumeReleaseHandler = DWORD (*)(const std::wstring& devicePath);
void SetVolumeReleaseHandler(VolumeReleaseHandler handler);
// The folder of a volume whose letter another process gave (this process holds no volume
// object for it), by its device path; platform/disk answers with the volume's files, attaching
// them again when the attachment died with a server. Without a resolver the recorded folder is
// used as it stands.
using VolumeFolderResolver = std::filesystem::path (*)(const std::wstring& devicePath);
void SetVolumeFolderResolver(VolumeFolderResolver resolver);
// Volumes whose letter shows a staging folder (platform/disk's mtools way): what is written
// below the folder reaches the volume only when the volume is flushed. Where a caller relies on
// the volume itself, the file calls ask through this seam, which platform/disk installs (without
// it no file is staged):
// - an unbuffered copy (CopyFileExW with COPY_FILE_NO_BUFFERING) onto such a volume puts the
//   volume's staged changes into it before the copy counts any byte as done;
// - a file opened with FILE_FLAG_NO_BUFFERING for reading only reads what the volume holds (the
//   staged changes are put in first), not the staging folder.
// A reader of one file's bytes as its volume holds them.
class IVolumeFileReader {
 public:
  virtual ~IVolumeFileReader() = default;
  // Up to `size` bytes at `offset` into *done (fewer at the end of the file): ERROR_SUCCESS, or
  // the Win32 error (ERROR_DEVICE_NOT_CONNECTED when the volume's disk is gone or cut short).
  virtual DWORD ReadAt(ULONGLONG offset, void* buffer, DWORD size, DWORD* done) = 0;
};
struct StagedVolumeFiles {
  // Whether the host file lies on a staged volume.
  bool (*holds)(const std::filesystem::path& hostFile) = nullptr;
  // Puts what is staged on the file's volume into it: ERROR_SUCCESS or the Win32 error.
  DWORD (*writeThrough)(const std::filesystem::path& hostFile) = nullptr;
  // The file's bytes as the volume holds them once what is staged is in; null with *error set.
  std::unique_ptr<IVolumeFileReader> (*openOnVolume)(const std::filesystem::path& hostFile, DWORD* error) = nullptr;
};
void SetStagedVolumeFiles(const StagedVolumeFiles& files);
// What is installed; its pointers are null when nothing is.
StagedVolumeFiles CurrentStagedVolumeFiles();
// Whether the host file lies on a staged volume (false when nothing is installed).
bool OnStagedVolume(const std::filesystem::path& hostFile);

// A letter's definitions, newest first (machine.ini's last, unless it was removed).
std::vector<DriveDefinition> DriveDefinitions(wchar_t letter);
// The definition that counts for a letter; nothing when the letter has none.
std::optional<DriveDefinition> CurrentDriveDefinition(wchar_t letter);

}  // namespace platform::fs
