#pragma once
// A volume's files in a host folder: what a drive letter of a disk volume shows.
//
// One operations table holds the ways of reaching a file system from a folder; the first way
// that serves the volume's file system on this machine is chosen when the volume is attached
// (its first letter, or its first use after a dismount):
//
//   "kernel"   the host kernel mounts the partition's range (a loop device): every file system
//              that /proc/filesystems lists (ext2/3/4 here; vfat, ntfs3, exfat where present)
//   "ntfs-3g"  ntfs-3g mounts the range under FUSE (a loop device): NTFS
//   "fastfat"  our FAT driver (standins/tools/fastfat) serves the range under FUSE, writing in
//              place: FAT12/16/32
//   "mtools"   a staging folder that mtools writes into the FAT file system on every flush:
//              FAT12/16/32, where FUSE cannot be used
//
// machine.ini [volumes] Ways= (names, comma-separated) limits the choice to the ways it names.
//
// Everything an attachment needs to be finished by another process, or after a crash, is kept
// in "<machine root>/volumes/<disk N-offset>/" ("state", the staging manifest, the folder
// "files" the letter shows); README.md tells what happens at each step.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/MountTable.h"

namespace platform::disk {

// One attachment, as its state file keeps it.
struct VolumeFilesState {
  std::string way;                 // the operations' name
  std::wstring devicePath;         // "\Device\HarddiskVolumeN" when it was attached
  std::filesystem::path source;    // the image file or block device
  ULONGLONG offset = 0;            // the volume's range of the source
  ULONGLONG length = 0;
  std::string fileSystem;          // as the probe names it ("FAT32", "NTFS", "ext4")
  DWORD serial = 0;                // the file system's serial when it was attached
  bool readOnly = false;           // the disk is not enabled for writing
  std::filesystem::path home;      // "<root>/volumes/<key>"
  std::filesystem::path folder;    // home / "files": what the letter shows
  std::string loopDevice;          // the loop device a mount uses ("/dev/loopN")
};

// A way of reaching a file system; each function answers ERROR_SUCCESS or a Win32 error.
struct VolumeFileOps {
  const char* name;
  bool (*serves)(const std::string& fileSystem);  // on this machine
  DWORD (*attach)(VolumeFilesState& state);       // state.folder shows the files afterwards
  DWORD (*flush)(VolumeFilesState& state);        // what was written is inside the volume afterwards
  DWORD (*detach)(VolumeFilesState& state);       // flushes, then lets the folder go
};

// The ways in order of preference.
const std::vector<const VolumeFileOps*>& VolumeFileWays();
// The first way that serves the file system; null when none does.
const VolumeFileOps* ChooseVolumeFileWay(const std::string& fileSystem);

// The folder that shows the volume's files, attaching it when it is not attached (or its
// attachment was left by a process that ended). Nothing (with the last error) for a volume
// without a file system the ways know, one that is locked for raw access, or when the way
// fails.
std::optional<std::filesystem::path> AttachVolumeFiles(const Volume& volume);
// The free bytes of a volume whose files a mount shows now (the kernel's, ntfs-3g's or our FAT
// driver's), as that file system counts them (statvfs of the folder): what was written or deleted
// under its letters counts at once, while the volume's bytes on the disk may lag until a flush.
// Nothing when the volume is not attached, is staged, or its mount does not answer (the volume's
// bytes tell then). Never attaches.
std::optional<ULONGLONG> MountedVolumeFreeBytes(const Volume& volume);
// Puts what was written under the volume's letters into the volume; ERROR_SUCCESS when it is
// not attached.
DWORD FlushVolumeFiles(const Volume& volume);
// Flushes and lets the folder go (the volume is dismounted); ERROR_SUCCESS when not attached.
DWORD DetachVolumeFiles(const Volume& volume);
// The same for the attachment made for a device path (its last letter was removed).
DWORD DetachVolumeFilesOf(const std::wstring& devicePath);
// The label of an NTFS or exFAT volume, written by the file system's own tool (ntfslabel,
// exfatlabel) on a loop device over the volume's range; the volume's files are let go first.
// ERROR_LABEL_TOO_LONG past 32 (NTFS) or 11 (exFAT) characters; ERROR_NOT_SUPPORTED for other
// file systems, or where loop devices cannot be used (not root).
DWORD WriteToolVolumeLabel(const Volume& volume, const std::wstring& label);
// The staging way's files where a caller relies on the volume itself (installed with the devices
// as the file calls' seam, fs::SetStagedVolumeFiles in platform/fs/MountTable.h):
// whether a host file lies in a staging folder;
bool IsStagedVolumeFile(const std::filesystem::path& hostFile);
// puts what is staged on that file's volume into it (as FlushVolumeFiles), ERROR_SUCCESS for a
// file of no staging folder;
DWORD WriteStagedVolumeThrough(const std::filesystem::path& hostFile);
// the file's bytes as the volume holds them, once what is staged is in (read in place; a read
// fails with ERROR_DEVICE_NOT_CONNECTED once the disk is gone or cut short); null with *error.
std::unique_ptr<fs::IVolumeFileReader> OpenStagedFileOnVolume(const std::filesystem::path& hostFile, DWORD* error);
// Detaches every attachment of the machine (the end of a test, a shutdown).
void DetachAllVolumeFiles();

}  // namespace platform::disk
