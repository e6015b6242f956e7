#pragma once
// The host's mount table, as /proc/<pid>/mountinfo lists it.
//
// `ParseMountInfo` reads the text (a machine's fixture tree may hold one: read it through
// HostFiles.h); `LiveMounts` reads this process's own table, never redirected, like the process
// table (ProcessTable.h): the mounts the program itself makes and lets go.
#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

struct MountEntry {
  std::string devNumber;   // "major:minor"
  std::string root;        // the mounted file system's folder that shows at the mount point
  std::string mountPoint;  // with the kernel's octal escapes ("\040" for a blank) undone
  std::string type;        // "ext4", "fuse.fastfat"
  std::string source;      // "/dev/loop3", "fastfat:/tmp/x.img@1048576"
  std::string options;       // the mount's own ("rw,nosuid,relatime")
  std::string superOptions;  // the file system's ("rw,user_id=0,group_id=0,allow_other")
};

// The entries of a mountinfo text, in its order; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// This process's mount table now (/proc/self/mountinfo); empty when it cannot be read.
std::vector<MountEntry> LiveMounts();

}  // namespace platform::host
