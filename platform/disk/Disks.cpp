#include "platform/disk/Disks.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/core/Machine.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/MountTable.h"
#include "platform/window/ShellNotify.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/host/HostFiles.h"
#include "platform/host/MountInfo.h"
#include "platform/sysinfo/DiskIdentity.h"

namespace platform::disk {

namespace {

std::wstring section(int number) { return L"disk." + std::to_wstring(number); }

std::string narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return s;
}

std::wstring lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

DWORD busType(const std::wstring& text, bool removable) {
  const std::wstring t = lower(text);
  if (t == L"usb") return BusTypeUsb;
  if (t == L"sata") return BusTypeSata;
  if (t == L"ata") return BusTypeAta;
  if (t == L"scsi") return BusTypeScsi;
  if (t == L"nvme") return BusTypeNvme;
  if (t == L"sd") return BusTypeSd;
  if (t == L"virtual") return BusTypeVirtual;
  return removable ? BusTypeUsb : BusTypeSata;
}

bool plainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

// The whole disk (its /sys/block name) that a device number belongs to; empty when unknown.
std::string diskOfDevNumber(unsigned major, unsigned minor) {
  std::ostringstream link;
  link << "/sys/dev/block/" << major << ':' << minor;
  const std::optional<std::string> target = host::ResolveLink(link.str());
  if (!target) return {};
  // .../block/<disk> or .../block/<disk>/<partition>
  std::vector<std::string> parts;
  for (const auto& p : std::filesystem::path(*target)) parts.push_back(p.string());
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] == "block") return parts[i + 1];
  return {};
}

}  // namespace

int CheckBlockDeviceSafety(const std::string& name) {
  if (!plainName(name)) return ENOENT;
  // The rules look at the real host: a fixture tree cannot vouch for a real device.
  if (host::Root() != std::filesystem::path("/")) return EPERM;
  struct stat st {};
  const std::string dev = "/dev/" + name;
  if (::stat(dev.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return ENOENT;
  if (diskOfDevNumber(major(st.st_rdev), minor(st.st_rdev)) != name) return EPERM;  // a partition, not a disk

  // The disk that holds "/".
  struct stat rootSt {};
  if (::stat("/", &rootSt) == 0 && diskOfDevNumber(major(rootSt.st_dev), minor(rootSt.st_dev)) == name) return EBUSY;
  return CheckBlockDeviceUse(name);
}

int CheckBlockDeviceUse(const std::string& name) {
  if (!plainName(name)) return ENOENT;
  auto onDisk = [&](const std::string& devNumber) {
    unsigned ma = 0, mi = 0;
    return std::sscanf(devNumber.c_str(), "%u:%u", &ma, &mi) == 2 && diskOfDevNumber(ma, mi) == name;
  };
  // Any mount of the disk or of one of its partitions (the fourth field of mountinfo is
  // "major:minor"), in this mount namespace and in every other one a process of the host shows.
  const std::optional<std::string> own = host::ReadText("/proc/self/mountinfo");
  if (!own) return EBUSY;  // cannot tell: refuse
  auto anyMounted = [&](const std::string& text) {
    for (const host::MountEntry& m : host::ParseMountInfo(text))
      if (onDisk(m.devNumber)) return true;
    return false;
  };
  if (anyMounted(*own)) return EBUSY;
  std::set<std::string> namespaces;
  if (auto self = host::ReadLink("/proc/self/ns/mnt")) namespaces.insert(*self);
  for (const std::string& pid : host::ListFolder("/proc").value_or(std::vector<std::string>{})) {
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string folder = "/proc/" + pid;
    // One reading per namespace where the host says which one a process is in; a process that
    // ended or that we may not look into tells nothing.
    if (auto ns = host::ReadLink(folder + "/ns/mnt"); ns && !namespaces.insert(*ns).second) continue;
    if (auto text = host::ReadText(folder + "/mountinfo"); text && anyMounted(*text)) return EBUSY;
  }
  // An active swap area on the disk or one of its partitions ("/dev/sdb2" in /proc/swaps; swap
  // files live on a mounted file system, which the mounts above already refuse).
  if (auto swaps = host::ReadText("/proc/swaps")) {
    std::istringstream lines(*swaps);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string path;
      if (!(fields >> path) || path.rfind("/dev/", 0) != 0) continue;
      const std::string device = std::filesystem::path(path).filename().string();
      if (!plainName(device)) continue;
      if (device == name) return EBUSY;
      if (auto number = host::ReadAttribute("/sys/class/block/" + device + "/dev"); number && onDisk(*number))
        return EBUSY;
    }
  }
  // Holders (device-mapper, RAID) of the disk or of its partitions.
  const std::string base = "/sys/block/" + name;
  auto held = [](const std::string& folder) {
    const auto holders = host::ListFolder(folder + "/holders");
    return holders && !holders->empty();
  };
  if (held(base)) return EBUSY;
  for (const std::string& entry : host::ListFolder(base).value_or(std::vector<std::string>{}))
    if (entry.rfind(name, 0) == 0 && held(base + "/" + entry)) return EBUSY;
  return 0;
}

namespace {

std::mutex& presenceLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// Run-time changes of Present=, by disk number.
std::map<int, bool>& presenceOverrides() {
  static std::map<int, bool>* m = new std::map<int, bool>;
  return *m;
}

// Removes every letter that names one of the disk's volumes.
void removeVolumeLetters(int number) {
  for (const Volume& v : ListVolumes()) {
    if (v.diskNumber != number) continue;
    const std::wstring path = v.DevicePath();
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter)
      while (fs::RemoveDriveDefinition(letter, path, true)) {
      }
  }
}

}  // namespace

bool IsDiskPresent(int number) {
  {
    std::lock_guard lock(presenceLock());
    const auto& overrides = presenceOverrides();
    if (auto it = overrides.find(number); it != overrides.end()) return it->second;
  }
  return Machine::GetBool(section(number), L"Present", true);
}

void SetDiskPresent(int number, bool present) {
  if (number < 0 || number > kMaxDiskNumber || IsDiskPresent(number) == present) return;
  if (!present) removeVolumeLetters(number);  // while its volumes can still be named
  {
    std::lock_guard lock(presenceLock());
    presenceOverrides()[number] = present;
  }
  BroadcastDeviceChange(DBT_DEVNODES_CHANGED);
  BroadcastDeviceChange(present ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE);
  NotifyShellChange(present ? SHCNE_MEDIAINSERTED : SHCNE_MEDIAREMOVED);
}

std::optional<Device> FindDevice(int number) {
  if (number < 0 || number > kMaxDiskNumber || !IsDiskPresent(number)) return std::nullopt;
  const std::wstring s = section(number);
  Device d;
  d.number = number;
  d.identity.removable = Machine::GetBool(s, L"Removable", false);
  d.identity.busType = busType(Machine::GetString(s, L"Bus"), d.identity.removable);
  if (auto id = sysinfo::ReadDiskIdentity(number)) {
    d.identity.vendor = narrow(id->vendor);
    d.identity.product = narrow(id->product);
    d.identity.revision = narrow(id->revision);
    d.identity.serial = narrow(id->serial);
  }
  // The translation the BIOS and Windows report: 255 heads of 63 sectors unless the disk says
  // otherwise (a small stick may report 64/32).
  const std::int64_t heads = Machine::GetInt(s, L"Heads", 255), perTrack = Machine::GetInt(s, L"SectorsPerTrack", 63);
  if (heads < 1 || heads > 255 || perTrack < 1 || perTrack > 63) return std::nullopt;
  d.geometry.tracksPerCylinder = static_cast<DWORD>(heads);
  d.geometry.sectorsPerTrack = static_cast<DWORD>(perTrack);
  if (Machine::Find(s, L"Image")) {
    d.backing = Backing::ImageFile;
    d.path = Machine::GetPath(s, L"Image");
    struct stat st {};
    if (::stat(d.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::int64_t sector = Machine::GetInt(s, L"SectorSize", 512);
    if (sector < 128 || sector > 65536 || (sector & (sector - 1)) != 0) return std::nullopt;
    d.geometry.sectorSize = static_cast<DWORD>(sector);
    d.geometry.sizeBytes = static_cast<ULONGLONG>(st.st_size);
    d.writable = true;
    return d;
  }
  const std::wstring mode = lower(Machine::GetString(s, L"BlockDevice"));
  const std::string name = narrow(Machine::GetString(s, L"Device"));
  if ((mode != L"read" && mode != L"write") || CheckBlockDeviceSafety(name) != 0) return std::nullopt;
  d.backing = Backing::BlockDevice;
  d.path = "/dev/" + name;
  d.writable = mode == L"write";
  const int fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  unsigned long long size = 0;
  int sector = 0;
  const bool ok = ::ioctl(fd, BLKGETSIZE64, &size) == 0 && ::ioctl(fd, BLKSSZGET, &sector) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  d.geometry.sizeBytes = size;
  d.geometry.sectorSize = static_cast<DWORD>(sector);
  if (!Machine::Find(s, L"Removable"))
    d.identity.removable = host::ReadNumber("/sys/block/" + name + "/removable").value_or(0) != 0;
  if (!Machine::Find(s, L"Bus")) d.identity.busType = busType(L"", d.identity.removable);
  return d;
}

std::vector<Device> ListDevices() {
  std::vector<Device> out;
  for (int n = 0; n <= kMaxDiskNumber; ++n)
    if (auto d = FindDevice(n)) out.push_back(std::move(*d));
  return out;
}

}  // namespace platform::disk
