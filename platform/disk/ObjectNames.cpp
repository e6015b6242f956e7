/*
 * Maps a host path to a Windows object name. The constructor snapshots the machine's disks by file
 * identity and its drive letters by canonical folder. NameOf tries the disks first, then each
 * drive folder in letter order, and returns the first match.
 */
#include "platform/disk/ObjectNames.h"

#include <sys/stat.h>

#include "platform/codepage/CodePage.h"
#include "platform/disk/Disks.h"
#include "platform/disk/VolumeApi.h"
#include "platform/fs/MountTable.h"

namespace platform::disk {

namespace {

// Compares whole components, so /mnt/ab is not inside /mnt/a, and a path equal to the folder
// counts as inside it.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto f = folder.begin(), p = path.begin();
  for (; f != folder.end(); ++f, ++p)
    if (p == path.end() || *f != *p) return false;
  return true;
}

}  // namespace

ObjectNamer::ObjectNamer() {
  for (const Device& d : ListDevices()) {
    struct stat st {};
    if (::stat(d.path.c_str(), &st) != 0) continue;
    DiskFile f;
    f.number = d.number;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    // Only block devices record st_rdev; an image is known by its file-system device and inode.
    if (S_ISBLK(st.st_mode)) f.blockDevice = st.st_rdev;
    disks_.push_back(f);
  }
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const auto definition = fs::CurrentDriveDefinition(letter);
    if (!definition || definition->folder.empty()) continue;
    wchar_t target[1024] = {};
    const wchar_t name[3] = {letter, L':', 0};
    if (QueryDosDeviceW(name, target, 1024) == 0) continue;
    std::error_code ec;
    auto folder = std::filesystem::weakly_canonical(definition->folder, ec);
    if (ec) continue;
    // A trailing separator leaves an empty last component; dropping it makes the component count
    // in NameOf skip exactly the folder.
    if (folder.filename().empty()) folder = folder.parent_path();
    drives_.push_back({folder, target});  // the first (newest) target
  }
}

bool ObjectNamer::IsDiskFile(const std::string& hostPath) const {
  struct stat st {};
  return !hostPath.empty() && hostPath[0] == '/' && ::stat(hostPath.c_str(), &st) == 0 &&
         (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

std::optional<std::wstring> ObjectNamer::NameOf(const std::string& hostPath) const {
  struct stat st {};
  if (hostPath.empty() || hostPath[0] != '/' || ::stat(hostPath.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return std::nullopt;
  for (const DiskFile& d : disks_) {
    // A block device matches only by device number and an image file only by device and inode, so
    // neither kind can match the other.
    const bool same = S_ISBLK(st.st_mode) ? d.blockDevice != 0 && d.blockDevice == st.st_rdev
                                          : d.blockDevice == 0 && d.device == st.st_dev && d.inode == st.st_ino;
    if (same) return L"\\Device\\Harddisk" + std::to_wstring(d.number) + L"\\DR0";
  }
  const std::filesystem::path path(hostPath);
  for (const DriveFolder& drive : drives_) {
    if (!inside(drive.folder, path)) continue;
    std::wstring name = drive.device;
    // The path components after the folder's are appended with backslashes: folder /srv/d and path
    // /srv/d/x/y.txt give the drive's device followed by \x\y.txt.
    for (auto part = std::next(path.begin(), std::distance(drive.folder.begin(), drive.folder.end()));
         part != path.end(); ++part)
      name += L"\\" + codepage::Utf8ToWideBytes(part->string());
    return name;
  }
  return std::nullopt;
}

}  // namespace platform::disk
