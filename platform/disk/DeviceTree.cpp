/*
 * Builds the storage part of the device tree from two sources and answers hub port queries.
 * ReadDeviceTree first walks ListDevices. Block-device-backed disks are only recorded by host name
 * and disk number, while image disks become nodes at once through readImageDisk. Then
 * readHostDisks walks /sys/block and describes each host disk, adding the USB devices and hubs
 * above it. A TreeBuilder collects hubs, USB devices and disks in three lists and drops any node
 * whose upper-cased instance id was already added, so the first source to name an id wins.
 * QueryUsbHubPort answers either from machine.ini keys, for the machine hub, or from a host hub's
 * sysfs folder.
 */
#include "platform/disk/DeviceTree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/disk/Disks.h"
#include "platform/fs/KnownFolders.h"
#include "platform/host/HostFiles.h"
#include "platform/host/MountInfo.h"
#include "platform/sysinfo/DiskIdentity.h"

namespace platform::disk {

namespace {

// Instance id of the machine's own hub; readImageDisk adds a hub node with this id at most once.
constexpr char kMachineHubId[] = "USB\\ROOT_HUB30\\4&5A4D1E7&0&0";
// Appended after the last '#' of MachineHubPath.
constexpr char kHubInterfaceClass[] = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

std::string narrow(const std::wstring& w) { return codepage::WideToUtf8Bytes(w); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Strips leading and trailing whitespace; an all-blank string becomes empty.
std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

// Text as Windows puts it into a device id: blanks become '_', nothing else changes.
std::string idText(const std::string& s) {
  std::string out = trim(s);
  // Example: " Vend Disk/2 " trims to "Vend Disk/2" and becomes "Vend_Disk_2"; case is kept, and
  // callers upper-case where the id needs it.
  for (char& c : out)
    if (c == ' ' || c == '\\' || c == '/' || c == '#') c = '_';
  return out;
}

// A field of a SCSI-style hardware id: cut or padded with '_' to `width`.
std::string padded(const std::string& s, std::size_t width) {
  // Example: padded("Vend", 8) gives "Vend____"; a 20-character product is cut to its first 16
  // characters.
  std::string out = idText(s).substr(0, width);
  out.resize(width, '_');
  return out;
}

// Joins the parts with one space and leaves out an empty one, so a blank vendor gives the product
// alone.
std::string joinName(const std::string& a, const std::string& b) {
  const std::string x = trim(a), y = trim(b);
  if (x.empty()) return y;
  if (y.empty()) return x;
  return x + " " + y;
}

// Strings that describeDisk turns into ids; an empty field stays empty in the id, e.g.
// "VEN_&PROD_".
struct StorageIdentity {
  std::string vendor, product, revision, serial;
};

// The instance id, hardware id and friendly name of a disk by its enumerator.
void describeDisk(DeviceNode& node, const std::string& enumerator, const StorageIdentity& id) {
  node.enumerator = enumerator;
  node.service = "disk";
  // With no serial, the host name stands in, so callers set hostName first; the serial is not
  // padded and keeps its full length.
  const std::string serial = id.serial.empty() ? node.hostName : idText(id.serial);
  if (enumerator == "USBSTOR") {
    // Example: vendor "Vend", product "Stick 2", revision "1.00", serial "ab1" give
    // "USBSTOR\DISK&VEN_VEND&PROD_STICK_2&REV_1.00\AB1&0", hardware id
    // "USBSTOR\DiskVend____Stick_2_________1.00" and name "Vend Stick 2 USB Device".
    node.instanceId = "USBSTOR\\DISK&VEN_" + upper(idText(id.vendor)) + "&PROD_" + upper(idText(id.product)) +
                      "&REV_" + upper(idText(id.revision)) + "\\" + upper(serial) + "&0";
    node.hardwareId = "USBSTOR\\Disk" + padded(id.vendor, 8) + padded(id.product, 16) + padded(id.revision, 4);
    // trim drops the leading blank when vendor and product are both empty, leaving "USB Device".
    node.friendlyName = trim(joinName(id.vendor, id.product) + " USB Device");
  } else if (enumerator == "SD") {
    // SD ids carry no vendor or revision; the instance id is upper-cased, while the hardware id
    // keeps the product's case.
    node.instanceId = "SD\\DISK&PROD_" + upper(idText(id.product)) + "\\" + upper(serial);
    node.hardwareId = "SD\\DISK&PROD_" + idText(id.product);
    node.friendlyName = "SD Memory Card";
  } else {
    node.instanceId = "SCSI\\DISK&VEN_" + upper(idText(id.vendor)) + "&PROD_" + upper(idText(id.product)) + "\\" +
                      upper(serial);
    node.hardwareId = "SCSI\\Disk" + padded(id.vendor, 8) + padded(id.product, 16) + padded(id.revision, 4);
    // Disks behind an ATA or NVMe controller carry the model alone; SCSI-style ones (USB
    // attached SCSI, virtual disks) the class suffix.
    node.friendlyName = (upper(trim(id.vendor)) == "ATA" || upper(trim(id.vendor)) == "NVME")
                            ? trim(id.product)
                            : trim(joinName(id.vendor, id.product) + " SCSI Disk Device");
  }
}

// Gives "USB\VID_vvvv&PID_pppp<suffix>\<SERIAL>" with four upper-case hex digits each, e.g. vid
// 0x1a2b, pid 0x0003, suffix "&MI_01" and serial "x y" give "USB\VID_1A2B&PID_0003&MI_01\X_Y". An
// empty serial leaves the id ending in '\'.
std::string usbDeviceId(WORD vid, WORD pid, const std::string& suffix, const std::string& serial) {
  char head[40];
  std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X%s\\", vid, pid, suffix.c_str());
  return head + upper(idText(serial));
}

// Accepts one to eight hex digits with no prefix, after trimming; "0x10", "" or "12G" give
// nullopt, which callers turn into 0.
std::optional<unsigned> parseHex(const std::string& text) {
  const std::string t = trim(text);
  if (t.empty() || t.size() > 8) return std::nullopt;
  unsigned value = 0;
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
  }
  return value;
}

// "3.10" -> 0x310 (the form of bcdUSB).
unsigned usbVersion(const std::string& text) {
  unsigned major = 0, minor = 0;
  // %2x reads up to two hex digits after the dot, so "3.10" gives 0x310, "2.00" gives 0x200 and
  // "3" alone gives 0x300; text that does not start with a number gives 0.
  if (std::sscanf(trim(text).c_str(), "%u.%2x", &major, &minor) < 1) return 0;
  return (major << 8) | minor;
}

// Maps Mbit/s text from sysfs or UsbSpeed= to UsbPortConnection::speed; 10000 and 20000 both count
// as SuperSpeedPlus, and any other text is reported as high speed.
int speedOf(const std::string& mbps) {
  const std::string t = trim(mbps);
  if (t == "1.5") return 0;
  if (t == "12") return 1;
  if (t == "480") return 2;
  if (t == "5000") return 3;
  if (t == "10000" || t == "20000") return 4;
  return 2;
}

// ---- The host's block devices ----------------------------------------------------------------

std::string read(const std::string& path) { return trim(host::ReadAttribute(path).value_or("")); }

// A sysfs folder counts as a USB device when it has an idVendor attribute; interface and block
// folders have none.
bool isUsbDevice(const std::string& folder) { return host::ReadAttribute(folder + "/idVendor").has_value(); }

// The port of a USB device on its hub: the last number of its kernel name ("2-1.4" -> 4).
DWORD portOf(const std::string& kernelName) {
  // Examples: "2-1.4" gives 4, "2-3" gives 3, and a root hub "usb2" has neither separator and
  // gives 0.
  const std::size_t at = kernelName.find_last_of("-.");
  if (at == std::string::npos) return 0;
  unsigned port = 0;
  return std::sscanf(kernelName.c_str() + at + 1, "%u", &port) == 1 ? port : 0;
}

// Without a serial attribute the id falls back to "5&" plus the kernel name, e.g. "5&2-1.4", so
// serial-less devices on different ports still get distinct ids.
std::string usbSerialOrPort(const std::string& folder) {
  const std::string serial = read(folder + "/serial");
  if (!serial.empty()) return serial;
  return "5&" + std::filesystem::path(folder).filename().string();
}

std::string hubIdOf(const std::string& folder) {
  const std::string name = std::filesystem::path(folder).filename().string();
  if (name.rfind("usb", 0) == 0) {
    const unsigned version = usbVersion(read(folder + "/version"));
    return std::string(version >= 0x300 ? "USB\\ROOT_HUB30\\" : "USB\\ROOT_HUB20\\") + "4&" + upper(name) + "&0";
  }
  const WORD vid = static_cast<WORD>(parseHex(read(folder + "/idVendor")).value_or(0));
  const WORD pid = static_cast<WORD>(parseHex(read(folder + "/idProduct")).value_or(0));
  return usbDeviceId(vid, pid, "", usbSerialOrPort(folder));
}

// The storage service of a USB interface by the driver bound to it.
std::string serviceOfDriver(const std::string& driver) {
  if (driver == "usb-storage") return "USBSTOR";
  if (driver == "uas") return "UASPSTOR";
  if (driver == "rtsx_usb") return "RTSUER";
  // Any other driver name is used as the service unchanged.
  return driver;
}

// Collects the nodes for ReadDeviceTree; `known` holds every added instance id upper-cased, so ids
// that differ only in case count as one.
struct TreeBuilder {
  std::vector<DeviceNode> hubs, usb, disks;
  std::set<std::string> known;

  void add(std::vector<DeviceNode>& into, DeviceNode node) {
    // insert reports false for a duplicate, so the first node with an id wins and later ones are
    // dropped.
    if (known.insert(upper(node.instanceId)).second) into.push_back(std::move(node));
  }

  // The hub at `folder` and the hubs above it; gives the hub's id.
  std::string addHub(const std::string& folder) {
    const std::string id = hubIdOf(folder);
    // A hub already added returns its id without walking up again, which also stops the recursion
    // at shared parents.
    if (known.count(upper(id))) return id;
    DeviceNode hub;
    hub.instanceId = id;
    hub.enumerator = "USB";
    hub.service = "USBHUB3";
    hub.hubInterface = folder;
    hub.hostName = std::filesystem::path(folder).filename().string();
    const std::string parent = std::filesystem::path(folder).parent_path().string();
    // Walks up while this is not a root hub and the parent folder is a USB device. The parent is
    // added first, so in `hubs` each hub follows the hubs above it; a root hub keeps no parent and
    // address 0.
    if (hub.hostName.rfind("usb", 0) != 0 && isUsbDevice(parent)) {
      hub.parentId = addHub(parent);
      hub.address = portOf(hub.hostName);
    }
    add(hubs, std::move(hub));
    return id;
  }
};

// The folders from "/sys/devices" down to the block device, one per path component.
std::vector<std::string> ancestors(const std::string& resolved) {
  // Example: "/sys/devices/pci0/usb2/block/sda" gives "/sys", "/sys/devices", "/sys/devices/pci0"
  // and so on down to the full path.
  std::vector<std::string> out;
  std::string current;
  for (const auto& part : std::filesystem::path(resolved)) {
    const std::string p = part.string();
    if (p == "/") continue;
    current += "/" + p;
    out.push_back(current);
  }
  return out;
}

// The host disk that holds "/": the device of the root mount, by /proc/self/mountinfo.
std::string hostRootDisk() {
  const std::optional<std::string> mounts = host::ReadText("/proc/self/mountinfo");
  if (!mounts) return {};
  for (const host::MountEntry& m : host::ParseMountInfo(*mounts)) {
    if (m.mountPoint != "/") continue;
    // The mount's device number names a link under /sys/dev/block. For a partition it resolves to
    // ".../block/sda/sda2", and the component after "block", "sda", is the whole disk.
    const auto target = host::ResolveLink("/sys/dev/block/" + m.devNumber);
    // An unresolvable link gives no system disk; a target with no "block" component lets the
    // search go on to later mount entries.
    if (!target) return {};
    const std::vector<std::string> parts = ancestors(*target);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
      if (std::filesystem::path(parts[i]).filename() == "block")
        return std::filesystem::path(parts[i + 1]).filename().string();
  }
  return {};
}

bool skippedBlockName(const std::string& name) {
  for (const char* prefix : {"ram", "zram", "dm-", "md", "sr", "fd", "nullb"})
    if (name.rfind(prefix, 0) == 0) return true;
  if (name.rfind("mmcblk", 0) == 0 &&
      (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos))
    return true;
  return false;
}

void readHostDisks(TreeBuilder& tree, const std::map<std::string, int>& declared) {
  const std::string rootDisk = hostRootDisk();
  for (const std::string& name : host::ListFolder("/sys/block").value_or(std::vector<std::string>{})) {
    if (skippedBlockName(name)) continue;
    const std::string base = "/sys/block/" + name;
    const std::optional<std::string> resolved = host::ResolveLink(base);
    if (!resolved) continue;
    DeviceNode disk;
    disk.hostName = name;
    disk.systemDisk = name == rootDisk;
    const bool removable = host::ReadNumber(base + "/removable").value_or(0) != 0;

    StorageIdentity id;
    id.vendor = read(base + "/device/vendor");
    id.product = read(base + "/device/model");
    id.revision = read(base + "/device/rev");
    // A device with no rev attribute falls back to firmware_rev.
    if (id.revision.empty()) id.revision = read(base + "/device/firmware_rev");
    if (auto facts = sysinfo::ReadBlockDeviceIdentity(name)) id.serial = narrow(facts->serial);

    // The USB interface the disk hangs from, if any: the deepest folder on the way whose name
    // holds ':' and that has an interface class, below a USB device.
    const std::vector<std::string> path = ancestors(*resolved);
    std::string interfaceFolder;
    for (const std::string& folder : path) {
      const std::string leaf = std::filesystem::path(folder).filename().string();
      // The loop keeps the last match, so a disk below nested USB interfaces takes the deepest
      // one.
      if (leaf.find(':') != std::string::npos && host::ReadAttribute(folder + "/bInterfaceClass") &&
          isUsbDevice(std::filesystem::path(folder).parent_path().string()))
        interfaceFolder = folder;
    }

    if (name.rfind("loop", 0) == 0) {
      // An unbound loop device is left out; a bound one becomes a virtual disk whose serial is
      // "1&" plus its name, e.g. "1&loop0".
      if (!host::ReadAttribute(base + "/loop/backing_file")) continue;  // nothing attached
      describeDisk(disk, "SCSI", {"Msft", "Virtual Disk", "1.0", "1&" + name});
      disk.removalPolicy = 1;
    } else if (!interfaceFolder.empty()) {
      // The interface folder's parent is the USB device, and that folder's parent is its hub or
      // root hub.
      const std::string usbFolder = std::filesystem::path(interfaceFolder).parent_path().string();
      const std::string hubFolder = std::filesystem::path(usbFolder).parent_path().string();
      const std::string driver =
          std::filesystem::path(host::ReadLink(interfaceFolder + "/driver").value_or("")).filename().string();
      const std::string service = serviceOfDriver(driver);
      const WORD vid = static_cast<WORD>(parseHex(read(usbFolder + "/idVendor")).value_or(0));
      const WORD pid = static_cast<WORD>(parseHex(read(usbFolder + "/idProduct")).value_or(0));
      const std::string serial = usbSerialOrPort(usbFolder);
      const std::string usbName = std::filesystem::path(usbFolder).filename().string();
      DeviceNode device;
      device.instanceId = usbDeviceId(vid, pid, "", serial);
      device.enumerator = "USB";
      device.hostName = usbName;
      device.address = portOf(usbName);
      // Cutting the id built with an empty serial to 21 characters, the length of
      // "USB\VID_vvvv&PID_pppp", drops the trailing '\'.
      device.hardwareId = usbDeviceId(vid, pid, "", "").substr(0, 21);
      if (isUsbDevice(hubFolder)) device.parentId = tree.addHub(hubFolder);
      const long interfaces = host::ReadNumber(usbFolder + "/bNumInterfaces").value_or(1);
      std::string storageId = device.instanceId;
      if (interfaces > 1) {
        // A composite device: the storage function is a child of the device.
        device.service = "usbccgp";
        const unsigned number =
            static_cast<unsigned>(parseHex(read(interfaceFolder + "/bInterfaceNumber")).value_or(0));
        // bInterfaceNumber is read as hex, e.g. "01" gives "&MI_01".
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "&MI_%02X", number);
        DeviceNode function;
        // Example: vid 0x1a2b, pid 0x0003, device "2-1" and interface 0 give
        // "USB\VID_1A2B&PID_0003&MI_00\6&2-1&0&0".
        function.instanceId = usbDeviceId(vid, pid, suffix, "6&" + usbName + "&0&" + std::to_string(number));
        function.enumerator = "USB";
        function.service = service;
        // Copied here before `device` is moved into the tree below.
        function.parentId = device.instanceId;
        function.hostName = std::filesystem::path(interfaceFolder).filename().string();
        storageId = function.instanceId;
        tree.add(tree.usb, std::move(device));
        tree.add(tree.usb, std::move(function));
      } else {
        device.service = service;
        tree.add(tree.usb, std::move(device));
      }
      // The USB device's serial is used only when the block device gave none; with neither,
      // describeDisk uses the host name.
      if (id.serial.empty()) id.serial = read(usbFolder + "/serial");
      if (name.rfind("mmcblk", 0) == 0) {
        id.product = read(base + "/device/name");
        describeDisk(disk, "SD", id);
      } else {
        // A UAS disk is spelled as SCSI but still hangs below the UASPSTOR node.
        describeDisk(disk, service == "UASPSTOR" ? "SCSI" : "USBSTOR", id);
      }
      disk.parentId = storageId;
      disk.removalPolicy = 3;  // every USB disk may be pulled out
    } else if (name.rfind("mmcblk", 0) == 0) {
      id.product = read(base + "/device/name");
      id.serial = read(base + "/device/serial");
      describeDisk(disk, "SD", id);
      disk.removalPolicy = 3;
    } else {
      // The vendor "NVMe" makes describeDisk use the model alone as the friendly name.
      if (name.rfind("nvme", 0) == 0) id.vendor = "NVMe";
      // vd* disks get a fixed vendor and product, replacing whatever sysfs gave.
      if (name.rfind("vd", 0) == 0) {
        id.vendor = "Red Hat";
        id.product = "VirtIO";
      }
      describeDisk(disk, "SCSI", id);
      disk.removalPolicy = removable ? 3 : 1;
    }
    // Only host disks that machine.ini declares get a disk interface, numbered by the declaring
    // [disk.N].
    if (auto number = declared.find(name); number != declared.end())
      disk.diskInterfaces.push_back("\\\\.\\PhysicalDrive" + std::to_string(number->second));
    // A host disk whose id repeats one already added, such as an image disk's, is dropped here.
    tree.add(tree.disks, std::move(disk));
  }
}

// ---- machine.ini's image disks ----------------------------------------------------------------

std::wstring section(int number) { return L"disk." + std::to_wstring(number); }

std::string lowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// `windowsDisk` is the number of the disk holding the Windows directory, or -1 when unknown.
void readImageDisk(TreeBuilder& tree, const Device& device, int windowsDisk) {
  const std::wstring s = section(device.number);
  // Bus= is compared lower-cased; the USB branch is chosen by the identity's bus type, not by this
  // key.
  const std::string bus = lowerText(narrow(Machine::GetString(s, L"Bus")));
  const bool usb = device.identity.busType == BusTypeUsb;
  DeviceNode disk;
  disk.hostName = "disk." + std::to_string(device.number);
  disk.systemDisk = device.number == windowsDisk;
  // An empty serial becomes a fixed prefix followed by the disk number, so the ids of different
  // image disks differ.
  StorageIdentity id{device.identity.vendor, device.identity.product, device.identity.revision,
                     device.identity.serial.empty() ? "SANDPIPER" + std::to_string(device.number) : device.identity.serial};
  if (usb) {
    const bool uas = Machine::GetBool(s, L"Uas", false);
    const WORD vid = static_cast<WORD>(parseHex(narrow(Machine::GetString(s, L"UsbVid"))).value_or(0));
    const WORD pid = static_cast<WORD>(parseHex(narrow(Machine::GetString(s, L"UsbPid"))).value_or(0));
    DeviceNode usbDevice;
    usbDevice.instanceId = usbDeviceId(vid, pid, "", id.serial);
    usbDevice.enumerator = "USB";
    usbDevice.service = uas ? "UASPSTOR" : "USBSTOR";
    usbDevice.hostName = disk.hostName;
    // Without UsbPort= the USB device stays at the top of the tree with address 0 and no hub.
    if (Machine::Find(s, L"UsbPort")) {
      usbDevice.address = static_cast<DWORD>(Machine::GetInt(s, L"UsbPort", 0));
      // The first USB disk that gives a port adds the machine hub; later ones only point at it.
      if (!tree.known.count(upper(kMachineHubId))) {
        DeviceNode hub;
        hub.instanceId = kMachineHubId;
        hub.enumerator = "USB";
        hub.service = "USBHUB3";
        hub.hubInterface = MachineHubPath();
        hub.hostName = "machine";
        tree.add(tree.hubs, std::move(hub));
      }
      usbDevice.parentId = kMachineHubId;
    }
    disk.parentId = usbDevice.instanceId;
    tree.add(tree.usb, std::move(usbDevice));
    describeDisk(disk, uas ? "SCSI" : "USBSTOR", id);
    disk.removalPolicy = 3;
  } else if (bus == "sd") {
    describeDisk(disk, "SD", id);
    disk.removalPolicy = 3;
  } else if (bus == "virtual") {
    describeDisk(disk, "SCSI", {"Msft", "Virtual Disk", "1.0", id.serial});
    disk.removalPolicy = 1;
  } else {
    describeDisk(disk, "SCSI", id);
    disk.removalPolicy = device.identity.removable ? 3 : 1;
  }
  // A FriendlyName= key replaces the generated name; given empty, it leaves the disk with no name,
  // and when absent the generated name stays.
  if (auto name = Machine::Find(s, L"FriendlyName")) {
    if (name->empty()) disk.friendlyName.reset();
    else disk.friendlyName = narrow(*name);
  }
  // Each image disk gets the PhysicalDriveN interface of its own number.
  disk.diskInterfaces.push_back("\\\\.\\PhysicalDrive" + std::to_string(device.number));
  tree.add(tree.disks, std::move(disk));
}

// Finds the disk number through the Windows directory's drive letter; gives -1 when either lookup
// fails.
int windowsDiskNumber() {
  wchar_t windows[MAX_PATH] = {};
  if (GetWindowsDirectoryW(windows, MAX_PATH) == 0) return -1;
  return sysinfo::DiskOfDrive(windows[0]).value_or(-1);
}

}  // namespace

std::string MachineHubPath() { return std::string("\\\\?\\USB#ROOT_HUB30#4&5A4D1E7&0&0#") + kHubInterfaceClass; }

std::vector<DeviceNode> ReadDeviceTree() {
  TreeBuilder tree;
  // Keyed by the leaf of the declared path, e.g. "/dev/sdb" gives "sdb", which is how /sys/block
  // names the disk.
  std::map<std::string, int> declared;  // host block device -> disk number
  const int windowsDisk = windowsDiskNumber();
  for (const Device& device : ListDevices()) {
    if (device.backing == Backing::BlockDevice) {
      declared[device.path.filename().string()] = device.number;
      continue;
    }
    // Image disks go first, so their instance ids win over host disks with the same id.
    readImageDisk(tree, device, windowsDisk);
  }
  readHostDisks(tree, declared);
  // The result lists hubs, then USB devices, then disks.
  std::vector<DeviceNode> out = std::move(tree.hubs);
  for (auto* part : {&tree.usb, &tree.disks})
    for (DeviceNode& n : *part) out.push_back(std::move(n));
  return out;
}

DWORD QueryUsbHubPort(const std::string& hubPath, DWORD port, UsbPortConnection& connection) {
  // Cleared first, so every error return leaves the connection zeroed.
  connection = {};
  if (hubPath == MachineHubPath()) {
    // The first image USB disk whose UsbPort= equals `port` answers. A missing UsbSpeed= or
    // UsbVersion= defaults to 480 Mbit/s and 2.00, that is high speed with no SuperSpeed flags.
    for (const Device& device : ListDevices()) {
      const std::wstring s = section(device.number);
      if (device.backing != Backing::ImageFile || device.identity.busType != BusTypeUsb || !Machine::Find(s, L"UsbPort") ||
          Machine::GetInt(s, L"UsbPort", 0) != static_cast<std::int64_t>(port))
        continue;
      connection.vendorId = static_cast<WORD>(parseHex(narrow(Machine::GetString(s, L"UsbVid"))).value_or(0));
      connection.productId = static_cast<WORD>(parseHex(narrow(Machine::GetString(s, L"UsbPid"))).value_or(0));
      connection.speed = speedOf(narrow(Machine::GetString(s, L"UsbSpeed", L"480")));
      const unsigned version = usbVersion(narrow(Machine::GetString(s, L"UsbVersion", L"2.00")));
      connection.superSpeedCapable = version >= 0x300;
      connection.superSpeedPlusCapable = version >= 0x310;
      return 0;
    }
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  // A hub of the host: its sysfs folder, whose child "<bus>-<port>" or "<hub>.<port>" is the
  // device on that port.
  if (hubPath.empty() || hubPath[0] != '/' || !isUsbDevice(hubPath)) return ERROR_FILE_NOT_FOUND;
  const std::string hubName = std::filesystem::path(hubPath).filename().string();
  // Examples: root hub "usb2" with port 3 gives "2-3"; hub "2-1" with port 4 gives "2-1.4".
  std::string child;
  if (hubName.rfind("usb", 0) == 0)
    child = hubName.substr(3) + "-" + std::to_string(port);
  else
    child = hubName + "." + std::to_string(port);
  const std::string folder = hubPath + "/" + child;
  if (!isUsbDevice(folder)) return ERROR_DEVICE_NOT_CONNECTED;
  connection.vendorId = static_cast<WORD>(parseHex(read(folder + "/idVendor")).value_or(0));
  connection.productId = static_cast<WORD>(parseHex(read(folder + "/idProduct")).value_or(0));
  // The sysfs speed text goes through speedOf's table, and the version sets the capability flags,
  // e.g. "3.10" gives 0x310 and sets both.
  connection.speed = speedOf(read(folder + "/speed"));
  const unsigned version = usbVersion(read(folder + "/version"));
  connection.superSpeedCapable = version >= 0x300;
  connection.superSpeedPlusCapable = version >= 0x310;
  return 0;
}

}  // namespace platform::disk
