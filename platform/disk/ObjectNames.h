#pragma once
// The Windows object name of a file that a host process holds, as a handle query would give it:
// a machine disk's image file or block device is the disk, "\Device\HarddiskN\DR0"; a file below
// a drive letter's folder is the letter's device (QueryDosDevice of "X:") followed by a
// backslash and the path below the folder, with backslashes. Only disk files have such a name
// (regular files and block devices; not pipes, sockets or character devices); a file outside
// every disk and drive has none.
//
// The namer takes the machine's disks and drives when it is made; one search uses one namer.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform::disk {

class ObjectNamer {
 public:
  ObjectNamer();
  // True when `hostPath` names a disk file (the file type Windows reports as FILE_TYPE_DISK).
  bool IsDiskFile(const std::string& hostPath) const;
  std::optional<std::wstring> NameOf(const std::string& hostPath) const;

 private:
  struct DiskFile {
    dev_t device = 0;
    ino_t inode = 0;
    dev_t blockDevice = 0;  // a block device's own number; 0 for an image
    int number = 0;
  };
  struct DriveFolder {
    std::filesystem::path folder;
    std::wstring device;
  };
  std::vector<DiskFile> disks_;
  std::vector<DriveFolder> drives_;
};

}  // namespace platform::disk
