#pragma once
// What the file calls of FileApi.h share: the walk of a path for a call, the status and
// attributes of what it reached, the Windows error of a failed open, and the sharing check that
// guards deleting and renaming. Used only by the files of this folder that implement the calls.
#include <sys/stat.h>

#include <string>

#include "platform/core/WinTypes.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"

namespace platform::fileapi {

// Access bits that read, write or delete.
constexpr DWORD kReadBits = GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA;
constexpr DWORD kWriteBits = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD kDeleteBits = DELETE | GENERIC_ALL;

// A path walked for a call: where it lies and where the walk ended.
struct Target {
  fs::Location loc;
  fs::Resolved at;
};

// Walks a path to the folder of its last component; false with the last error when the path
// names no drive or the walk fails (a folder on the way is missing, a link leads out).
bool walkTo(const wchar_t* path, unsigned flags, Target& t);
// Walks `relative` below the folder `tree` without following links (fs::ResolveNoLinks); false
// with the last error (ERROR_STOPPED_ON_SYMLINK for a link on the way).
bool walkInTree(const wchar_t* tree, const wchar_t* relative, unsigned flags, fs::Resolved& out);
// The status of what a walk ended at (a link itself, not its target); errno set on failure.
bool statAt(const fs::Resolved& at, struct stat& st);
// The location of an entry of a walked folder (or of the walked entry itself).
fs::Location entryLocation(const fs::Location& loc, const fs::Resolved& at, const std::string& child = {});
// The Windows error of a failed open or status after a walk that ended in an existing folder.
DWORD openError(int err);
// Attributes of an entry from its own status (`loc` is the entry's location, `folder` a
// descriptor of the folder that holds it and `name` its name there; an empty name is the folder
// itself), with the hidden and system bits stored for it (storedAttributes).
DWORD attributesOf(const fs::Location& loc, int folder, const std::string& name, const struct stat& lst);
// The hidden and system bits kept for an entry: on an NTFS volume under ntfs-3g the volume's own
// DOS attributes ("system.ntfs_attrib_be"), elsewhere the platform's record, the extended
// attribute "user.sandpiper.attributes" (4 bytes, little-endian). 0 when none is kept.
DWORD storedAttributes(int folder, const std::string& name);
// Stores the hidden and system bits of `attributes` for an entry; 0 or the errno value
// (EOPNOTSUPP: the file system keeps neither record).
int storeAttributes(int folder, const std::string& name, DWORD attributes);
// Whether two walked places lie on one volume.
bool sameVolume(const Target& a, const Target& b);
// Whether an open handle forbids deleting or renaming the file (FileHandles.cpp).
bool deleteBlocked(const fs::Resolved& at);

}  // namespace platform::fileapi
