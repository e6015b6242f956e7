/*
 * Builds the list of removable and USB disks that may be offered, all from one snapshot of the
 * device tree. EnumerateDriveDevices first maps each hub's direct children to that hub's path and
 * gathers the USB storage service instances in service order. It then passes each disk node
 * through the classification rules, a match against those instances for USB ids and port speed, a
 * log line from DescribeDevice, and finally examineDisk, which opens the disk and either
 * eliminates it or records it. The rule functions take plain values and share no state, while
 * ReadDiskLabelAndLetters uses one process-wide label buffer.
 */
#include "disk/UsbDevices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "Utility/DataSize.h"
#include "bootrecord/diag.h"
#include "disk/DeviceHandles.h"
#include "disk/DiskIo.h"
#include "disk/DiskOperationLock.h"
#include "disk/DriveLayout.h"
#include "disk/Utf8Wrappers.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/disk/DeviceTree.h"
#include "platform/disk/VolumeApi.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/Volume.h"

using platform::CloseHandle;
using platform::SetLastError;
using platform::disk::DeviceNode;

// Order matters here. ClassifyEnumerator treats indices from 1 up to kUaspStorServiceIndex as card
// readers, and EnumerateDriveDevices treats every instance gathered from kUaspStorServiceIndex
// onward as UAS.
const char* const kUsbStorageServices[8] = {"USBSTOR",  "RTSUER",    "CMIUCR",    "EUCR",
                                            "UASPSTOR", "VUSBSTOR",  "ETRONSTOR", "ASUSSTPT"};
// Index 0 marks generic storage only; every later entry also marks the device as a card reader.
const char* const kGenericStorageEnumerators[17] = {"SCSI",     "SD",       "PCISTOR",  "RTSOR",    "JMCR",    "JMCF",
                                                    "RIMMPTSK", "RIMSPTSK", "RISD",     "RIXDPTSK", "TI21SONY", "ESD7SK",
                                                    "ESM7SK",   "O2MD",     "O2SD",     "VIACR",    "GLREADER"};
// HasCardToken also searches for each token with its trailing underscore replaced by '&'.
const char* const kCardTokens[8] = {"_SD_", "_SDHC_", "_SDXC_", "_MMC_", "_MS_", "_MSPro_", "_xDPicture_", "_O2Media_"};
const char* const kVirtualDiskMarks[4] = {"Arsenal_________Virtual_", "KernSafeVirtual_________",
                                          "Msft____Virtual_Disk____", "VMware__VMware_Virtual_S"};
// Indexed by DeviceProps::Speed: queryUsbPortSpeed stores 1 to 5, and DescribeDevice maps anything
// above 5 to index 0.
const char* const kUsbSpeedNames[6] = {"USB", "USB 1.0", "USB 1.1", "USB 2.0", "USB 3.0", "USB 3.1"};

namespace {

constexpr DWORD kConfigManagerNoSuchDevnode = 0x0D;
constexpr DWORD kConfigManagerNoSuchValue = 0x25;

// The label of ReadDiskLabelAndLetters: one process-wide buffer, as the layer keeps it.
char gLabelBuffer[261];

// Lengths are compared first, so a mere prefix never counts as equal.
bool equalNoCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string upperCopy(std::string text) {
  UppercaseInPlace(text);
  return text;
}

// A linear scan in tree order: the first node whose instance id matches case-insensitively wins,
// and the result is null when none does.
const DeviceNode* findNode(const std::vector<DeviceNode>& tree, const std::string& id) {
  for (const DeviceNode& n : tree)
    if (equalNoCase(n.instanceId, id.c_str())) return &n;
  return nullptr;
}

// Works on a tree that has already been read, so EnumerateDriveDevices can reuse its snapshot. The
// node must be USB-enumerated, and its address is the hub port that gets queried.
BOOL queryUsbPortSpeed(const std::vector<DeviceNode>& tree, const char* hubPath, const char* instanceId,
                       DeviceProps* props) {
  const DeviceNode* node = findNode(tree, instanceId);
  if (!node) {
    LogPrintf("Could not get device instance handle for '%s': CR error %d", instanceId,
              static_cast<int>(kConfigManagerNoSuchDevnode));
    return FALSE;
  }
  if (node->enumerator != "USB") {
    LogPrintf("Could not get port for '%s': CR error %d", instanceId, static_cast<int>(kConfigManagerNoSuchValue));
    return FALSE;
  }
  props->Port = node->address;
  platform::disk::UsbPortConnection connection;
  const DWORD error = platform::disk::QueryUsbHubPort(hubPath, props->Port, connection);
  if (error == ERROR_FILE_NOT_FOUND) {
    SetLastError(error);
    LogPrintf("Could not open hub %s: %s", hubPath, GetLastErrorText());
    return FALSE;
  }
  if (error != 0) {
    SetLastError(error);
    LogPrintf("Could not get node connection information for '%s': %s", instanceId, GetLastErrorText());
    return FALSE;
  }
  BOOL result = FALSE;
  // Ids and a speed are taken only when the hub reports a nonzero id. The speed is clamped: for
  // example, a reported 1 gives 2 ("USB 1.1"), and 3 or more gives 4 before the adjustment below.
  if (connection.vendorId != 0 || connection.productId != 0) {
    props->Vid = connection.vendorId;
    props->Pid = connection.productId;
    props->Speed = static_cast<DWORD>(std::min(connection.speed, 3)) + 1;
    result = TRUE;
  }
  // The second query: whether the device runs at SuperSpeed, or could.
  if (connection.speed >= 3)
    props->Speed = connection.speed == 4 ? 5 : 4;
  else if (connection.superSpeedPlusCapable)
    props->LowerSpeed = 2;
  else if (connection.superSpeedCapable)
    props->LowerSpeed = 1;
  return result;
}

// Opens a disk interface and asks for its disk number: -1 when it does not open (logged) or has
// no number.
int DiskNumberOfInterface(const std::string& path) {
  // The interface is opened for reading and writing with shared access, and the handle is closed
  // before the disk number (or -1) is returned.
  HANDLE handle = CreateFileUtf8(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    LogPrintf("Could not open '%s': %s", path.c_str(), GetLastErrorText());
    return -1;
  }
  const int number = GetDiskNumberOfVolume(handle, path.c_str());
  CloseHandle(handle);
  return number;
}

// Which list entry stands for a disk device: the first service id whose node's first child, or
// one of that child's siblings, is the disk.
struct UsbMatch {
  // Position in EnumerateDriveDevices' id list; meaningful only when `found` is true.
  std::size_t index = 0;
  bool found = false;
};

// Ids are tried in list order. For each one, the node is found, then the first node in tree order
// whose parent is that node. The disk matches if it is that child or a later node in tree order
// with the same parent; siblings placed before the child are not searched. Ids without a node or
// without children are logged and skipped.
UsbMatch matchUsbId(const std::vector<DeviceNode>& tree, const std::vector<std::string>& ids, const DeviceNode& disk) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const DeviceNode* node = findNode(tree, ids[i]);
    if (!node) {
      LogPrintf("Could not locate device node for '%s'", ids[i].c_str());
      continue;
    }
    const DeviceNode* child = nullptr;
    for (const DeviceNode& n : tree)
      if (equalNoCase(n.parentId, node->instanceId.c_str())) {
        child = &n;
        break;
      }
    if (!child) {
      LogPrintf("Could not get children of '%s'", ids[i].c_str());
      continue;
    }
    if (child == &disk) return {i, true};
    for (const DeviceNode* sibling = child + 1; sibling < tree.data() + tree.size(); ++sibling)
      if (sibling->parentId == child->parentId && sibling == &disk) {
        LogPrintf("NOTE: Matched instance from sibling for '%s'", ids[i].c_str());
        return {i, true};
      }
  }
  return {};
}

// Step 10 for one device: the first disk interface that opens and gives a disk number. Null
// result: the device is done (eliminated); a record: it is a candidate.
std::optional<DriveDeviceInfo> examineDisk(const DeviceNode& node, const DeviceProps& props,
                                           const std::string& friendlyName) {
  // The system-disk flag is checked before anything is opened, so such a disk is eliminated even
  // when its interfaces fail.
  if (node.systemDisk) {
    // The host's own disk, or the disk that holds the Windows drive: never offered, whether or
    // not it can be opened.
    LogPrintf("Removing %c: from the list: This is the system disk!", GetWindowsDriveLetter());
    return std::nullopt;
  }
  // Interfaces are tried in order. One that does not open or gives no number moves on to the next,
  // but every later elimination ends the whole device. Running past the last interface eliminates
  // the device.
  for (std::size_t i = 0;; ++i) {
    if (i >= node.diskInterfaces.size()) {
      LogPrintf("A device was eliminated because it didn't report itself as a disk");
      return std::nullopt;
    }
    const int number = DiskNumberOfInterface(node.diskInterfaces[i]);
    if (number < 0) continue;
    const DWORD driveIndex = static_cast<DWORD>(number) + kDriveIndexFirst;

    if (!HasMediaInDrive(driveIndex)) {
      LogPrintf("Device eliminated because it appears to contain no media");
      return std::nullopt;
    }
    const std::uint64_t size = GetPhysicalDriveSize(driveIndex);
    if (size < kMinDriveDeviceSize) {
      LogPrintf("Device eliminated because it is smaller than %s",
                Utility::SizeInUnits(kMinDriveDeviceSize).ToMegabytes().ToString(2).c_str());
      return std::nullopt;
    }
    char letters[27] = {};
    std::string label;
    // A disk whose letters cannot be listed is treated like a failed interface, and the next
    // interface is tried.
    if (!ReadDiskLabelAndLetters(driveIndex, letters, label)) continue;

    // Generic storage that is neither UAS nor virtual must be removable, and every drive letter on
    // it must report as a removable drive; a single fixed volume eliminates the device.
    if (props.IsGenericStorage && !props.IsUas && !props.IsVirtualDisk) {
      if (!props.IsRemovable) return std::nullopt;
      for (const char* l = letters; *l; ++l) {
        const char root[4] = {*l, ':', '\\', '\0'};
        if (platform::GetDriveTypeA(root) != DRIVE_REMOVABLE) {
          LogPrintf("Device eliminated because it contains a mounted partition that is set as non-removable");
          return std::nullopt;
        }
      }
    }
    if (props.IsVirtualDisk && IsDevDriveDisk(driveIndex)) {
      LogPrintf("Device eliminated because it was detected as a Microsoft Dev Drive");
      return std::nullopt;
    }
    if (label == "PortableBaseLayer") {
      LogPrintf("Device eliminated because it is a Windows Sandbox VHD");
      return std::nullopt;
    }
    const char windowsLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(GetWindowsDriveLetter())));
    // A second system-disk check, by drive letter compared in upper case, catches a disk holding
    // the Windows directory that the node's flag did not mark.
    for (const char* l = letters; *l; ++l)
      if (std::toupper(static_cast<unsigned char>(*l)) == windowsLetter) {
        LogPrintf("Removing %c: from the list: This is the system disk!", windowsLetter);
        return std::nullopt;
      }

    DriveDeviceInfo info;
    info.Letters.assign(letters, letters + std::strlen(letters));
    info.DriveIndex = driveIndex;
    info.DisplayName = BuildDisplayName(letters, size, friendlyName);
    if (!IsDriveWritable(driveIndex)) {
      LogPrintf("Device is write-protected: listed, nothing can be written to it");
      info.ReadOnly = true;
      // The room left is the length limit minus the mark's characters (sizeof counts the
      // terminator, hence the -1), so the marked name still fits within kMaxDisplayNameLength.
      const std::size_t room = kMaxDisplayNameLength - (sizeof kReadOnlyMark - 1);
      if (info.DisplayName.size() > room) info.DisplayName.resize(room);
      info.DisplayName += kReadOnlyMark;
    }
    info.Label = label;
    info.Size = size;
    return info;
  }
}

}  // namespace

// ---- The rules ---------------------------------------------------------------------------------

bool ClassifyEnumerator(const char* enumerator, DeviceProps* props) {
  // A null enumerator is treated as an empty name, which matches no entry, so the result is false.
  const std::string name = enumerator ? enumerator : "";
  for (int i = 0; i < 8; ++i)
    if (equalNoCase(name, kUsbStorageServices[i])) {
      props->IsUsb = true;
      // Both lists are checked in full: a name in either list sets that list's flags, and the
      // result is true when either matched.
      if (i >= 1 && i < kUaspStorServiceIndex) props->IsCard = true;
    }
  for (int i = 0; i < 17; ++i)
    if (equalNoCase(name, kGenericStorageEnumerators[i])) {
      props->IsGenericStorage = true;
      if (i >= 1) props->IsCard = true;
    }
  return props->IsUsb || props->IsGenericStorage;
}

bool HasCardToken(const char* hardwareId) {
  // Only hardware ids starting with "SCSI\Di" in any letter case are searched. Each token is tried
  // as written and then with its last character replaced by '&', for example "_SD_" and then
  // "_SD&". The prefix check ignores case, but the token search does not.
  if (!hardwareId || strncasecmp(hardwareId, "SCSI\\Di", 7) != 0) return false;
  for (const char* token : kCardTokens) {
    if (std::strstr(hardwareId, token)) return true;
    std::string ampersand = token;
    ampersand.back() = '&';
    if (std::strstr(hardwareId, ampersand.c_str())) return true;
  }
  return false;
}

void ParseUsbIds(const std::string& id, DeviceProps* props) {
  const std::size_t slash = id.find('\\');
  if (slash == std::string::npos) return;
  DWORD numbers[2] = {};
  int found = 0;
  // Reads up to two hex numbers, each just after an underscore that follows the first backslash.
  // For "USB\VID_0781&PID_5567\1", the first '_' gives 0x0781 (strtoul stops at '&') and the
  // second gives 0x5567. An underscore not followed by a hex digit is skipped, which also rejects
  // the signs and spaces that strtoul would accept.
  for (std::size_t at = id.find('_', slash); at != std::string::npos && found < 2; at = id.find('_', at + 1)) {
    const char* start = id.c_str() + at + 1;
    char* end = nullptr;
    const unsigned long value = std::strtoul(start, &end, 16);
    if (end == start || !std::isxdigit(static_cast<unsigned char>(*start))) continue;
    // Only 16 bits are kept, so a longer run such as 12345 yields 0x2345.
    numbers[found++] = static_cast<DWORD>(value & 0xFFFF);
  }
  if (found == 0) return;
  props->Vid = numbers[0];
  // With a single number, Vid and Pid both get it; with none, the function has already returned
  // and props is unchanged.
  props->Pid = found == 2 ? numbers[1] : numbers[0];
}

std::string RelabelUasName(const std::string& name) {
  static const std::string kScsi = "SCSI Disk Device";
  const std::size_t at = name.find(kScsi);
  // The name is relabelled only when "SCSI Disk Device" is found with at most one character after
  // it, which is then dropped. For example, "Foo SCSI Disk Device" becomes "Foo UAS Device".
  if (at == std::string::npos || name.size() - (at + kScsi.size()) > 1) return name;
  return name.substr(0, at) + "UAS Device";
}

bool DescribeDevice(const DeviceProps& props, const std::string& name, const std::string& method,
                    std::vector<std::string>* lines) {
  char line[512];
  const bool hasIds = props.Vid != 0 || props.Pid != 0;
  // Cases are tried in order: virtual disk, card reader (unless it is USB with known ids), non-USB
  // removable, then the USB line. Only a non-USB device without ids that reaches the last case is
  // rejected.
  if (props.IsVirtualDisk) {
    std::snprintf(line, sizeof line, "Found VHD device '%s'", name.c_str());
  } else if (props.IsCard && !(props.IsUsb && hasIds)) {
    std::snprintf(line, sizeof line, "Found card reader device '%s'", name.c_str());
  } else if (!props.IsUsb && !props.IsUas && props.IsRemovable) {
    std::snprintf(line, sizeof line, "Found non-USB removable device '%s'", name.c_str());
  } else {
    char ids[16];
    if (hasIds) {
      std::snprintf(ids, sizeof ids, "%04X:%04X", static_cast<unsigned>(props.Vid), static_cast<unsigned>(props.Pid));
    } else if (!props.IsUsb) {
      std::snprintf(line, sizeof line, "Found non-USB non-removable device '%s' => Eliminated", name.c_str());
      lines->push_back(line);
      return false;
    } else {
      std::snprintf(ids, sizeof ids, "????:????");
    }
    const DWORD speed = props.Speed > 5 ? 0 : props.Speed;
    std::snprintf(line, sizeof line, "Found %s%s%s device '%s' (%s) %s", props.IsUas ? "UAS (" : "",
                  kUsbSpeedNames[speed], props.IsUas ? ")" : "", name.c_str(), ids, method.c_str());
    lines->push_back(line);
    if (props.LowerSpeed != 0) {
      // A LowerSpeed of 1 prints "3.0" and a LowerSpeed of 2 prints "3.1".
      std::snprintf(line, sizeof line, "NOTE: This device is a USB 3.%c device operating at lower speed...",
                    static_cast<char>('0' + props.LowerSpeed - 1));
      lines->push_back(line);
    }
    return true;
  }
  lines->push_back(line);
  return true;
}

// Letters "EF" and a friendly name give "E:F: | <size text> | name"; with no letters, the leading
// part and its separator are left out. The whole text is cut to kMaxDisplayNameLength.
std::string BuildDisplayName(const std::string& letters, std::uint64_t size, const std::string& friendlyName) {
  std::string text;
  for (char l : letters) {
    text += l;
    text += ':';
  }
  if (!text.empty()) text += " | ";
  text += disk_io::SizeText(size) + " | " + friendlyName;
  if (text.size() > kMaxDisplayNameLength) text.resize(kMaxDisplayNameLength);
  return text;
}

BOOL IsVirtualDiskHardwareId(const char* hardwareId) {
  if (!hardwareId) return FALSE;
  for (const char* mark : kVirtualDiskMarks)
    if (std::strstr(hardwareId, mark)) return TRUE;
  return FALSE;
}

// Only policy values 2 and 3 count as removable.
BOOL IsRemovalPolicyRemovable(DWORD policy) { return policy == 2 || policy == 3; }

void UppercaseInPlace(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The drive letter is the first character of the Windows directory path.
char GetWindowsDriveLetter() {
  char windows[MAX_PATH] = {};
  platform::GetWindowsDirectoryA(windows, MAX_PATH);
  return windows[0];
}

// ---- The operations ----------------------------------------------------------------------------

BOOL QueryUsbPortSpeed(const char* hubPath, const char* instanceId, DeviceProps* props) {
  // A null argument gives FALSE without reading the tree; otherwise a fresh tree snapshot is read
  // for this one query.
  if (!hubPath || !instanceId || !props) return FALSE;
  return queryUsbPortSpeed(platform::disk::ReadDeviceTree(), hubPath, instanceId, props);
}

BOOL ReadDiskLabelAndLetters(DWORD driveIndex, char* letters, std::string& label) {
  // The label stays "NO_LABEL" unless a volume reports a nonempty name. The result is FALSE only
  // when the drive's letters cannot be listed.
  label = "NO_LABEL";
  if (!ListDiskDriveLetters(driveIndex, letters, nullptr)) return FALSE;
  gLabelBuffer[0] = '\0';
  // With a letter, the label comes from that letter's root. Without one, it comes from the volume
  // that OpenPartitionVolume opens, converted from UTF-16 to UTF-8 and bounded to the buffer's
  // size.
  if (letters && letters[0]) {
    const char root[4] = {letters[0], ':', '\\', '\0'};
    if (GetVolumeInformationUtf8(root, gLabelBuffer, sizeof gLabelBuffer, nullptr, nullptr, nullptr, nullptr, 0) &&
        gLabelBuffer[0])
      label = gLabelBuffer;
    return TRUE;
  }
  HANDLE volume = OpenPartitionVolume(driveIndex, 0, FALSE, FALSE, FALSE);
  if (volume && volume != INVALID_HANDLE_VALUE) {
    wchar_t name[64] = {};
    if (platform::GetVolumeInformationByHandleW(volume, name, 64, nullptr, nullptr, nullptr, nullptr, 0)) {
      const std::string utf8 = platform::codepage::WideToUtf8Bytes(name);
      CopyStringBounded(gLabelBuffer, sizeof gLabelBuffer, utf8.c_str(), utf8.size() + 1);
      if (gLabelBuffer[0]) label = gLabelBuffer;
    }
    CloseHandle(volume);
  }
  return TRUE;
}

BOOL EnumerateDriveDevices(std::vector<DriveDeviceInfo>& devices) {
  // The whole enumeration runs under the disk-operation lock and from one tree snapshot, so every
  // lookup below sees the same nodes.
  const auto diskLock = LockDiskOperations();
  const std::vector<DeviceNode> tree = platform::disk::ReadDeviceTree();

  // The devices directly below each hub, with the hub's path.
  HubPathMap hubs;
  int hubNumber = 0;
  // Any node with a hub interface counts as a hub. Its direct children are keyed by upper-cased
  // instance id, so a child found under two hubs keeps the path of the last one.
  for (const DeviceNode& hub : tree) {
    if (hub.hubInterface.empty()) continue;
    LogPrintf("Processing Hub %d:", ++hubNumber);
    for (const DeviceNode& child : tree)
      if (equalNoCase(child.parentId, hub.instanceId.c_str())) {
        const std::string id = upperCopy(child.instanceId);
        hubs[id] = hub.hubInterface;
        LogPrintf("  Found ID: %s", id.c_str());
      }
  }

  // The present devices of the USB storage services, service after service.
  std::vector<std::string> usbIds;
  // serviceStart[s] is the index in usbIds where service s's instances begin, so comparing an
  // index against these starts tells which service it came from.
  std::size_t serviceStart[8] = {};
  for (int s = 0; s < 8; ++s) {
    serviceStart[s] = usbIds.size();
    bool first = true;
    for (const DeviceNode& n : tree)
      if (equalNoCase(n.service, kUsbStorageServices[s])) {
        if (first) LogPrintf("Processing IDs belonging to '%s':", kUsbStorageServices[s]);
        first = false;
        LogPrintf("  %s", n.instanceId.c_str());
        usbIds.push_back(n.instanceId);
      }
  }

  int added = 0;
  for (const DeviceNode& node : tree) {
    if (node.service != "disk") continue;
    // The limit is checked before each disk node is processed and again after each addition below,
    // so at most kMaxDriveDevices records are added.
    if (added >= kMaxDriveDevices) break;
    DeviceProps props;
    if (node.enumerator.empty()) {
      SetLastError(ERROR_INVALID_DATA);
      LogPrintf("SetupDiGetDeviceRegistryProperty (Enumerator Name) failed: %s", GetLastErrorText());
      continue;
    }
    const bool supported = ClassifyEnumerator(node.enumerator.c_str(), &props);
    LogPrintf("Processing '%s' device:", node.enumerator.c_str());
    if (!supported) {
      LogPrintf("  Unsupported or disabled by policy");
      continue;
    }
    props.IsVirtualDisk = !node.hardwareId.empty() && IsVirtualDiskHardwareId(node.hardwareId.c_str());
    if (!props.IsCard && HasCardToken(node.hardwareId.c_str())) props.IsCard = true;
    LogPrintf("  Hardware ID: '%s'", node.hardwareId.c_str());
    const std::string instanceId = node.instanceId.empty() ? "<N/A>" : node.instanceId;
    // A node without a removal policy counts as not removable.
    props.IsRemovable = node.removalPolicy && IsRemovalPolicyRemovable(*node.removalPolicy);
    std::string friendlyName;
    if (node.friendlyName) {
      friendlyName = *node.friendlyName;
    } else {
      SetLastError(ERROR_INVALID_DATA);
      LogPrintf("SetupDiGetDeviceRegistryProperty (Friendly Name) failed: %s", GetLastErrorText());
      friendlyName = "USB Storage Device (Generic)";
    }
    std::string name = friendlyName;

    std::string method;
    std::string hubPath;
    bool hubFound = false;
    // USB matching needs a friendly name, a non-virtual disk and at least one service instance;
    // otherwise props keeps only what the rules above set.
    if (node.friendlyName && !props.IsVirtualDisk && !usbIds.empty()) {
      const UsbMatch match = matchUsbId(tree, usbIds, node);
      if (match.found) {
        props.IsUas = match.index >= serviceStart[kUaspStorServiceIndex];
        std::string id = upperCopy(usbIds[match.index]);
        LogPrintf("  Matched with ID: %s", id.c_str());
        ParseUsbIds(id, &props);
        // The "[ID]" tag is shown only when a vendor id was parsed from the matched id.
        if (props.Vid != 0) method = "[ID]";
        // An id that is not directly under a hub is replaced by its parent's id when that parent
        // is in the tree, with method "[GP]"; the hub lookup then uses whichever id is current.
        if (!hubs.count(id)) {
          const DeviceNode* matched = findNode(tree, id);
          if (matched && !matched->parentId.empty() && findNode(tree, matched->parentId)) {
            id = upperCopy(matched->parentId);
            method = "[GP]";
            LogPrintf("  Matched with (GP) ID: %s", id.c_str());
          }
        }
        if (auto hub = hubs.find(id); hub != hubs.end()) {
          LogPrintf("  Matched with Hub: '%s'", hub->second.c_str());
          // A successful port query clears the method tag and keeps the hub path. After a failed
          // query, the tag stays and no hub path is stored.
          if (queryUsbPortSpeed(tree, hub->second.c_str(), id.c_str(), &props)) {
            method.clear();
            hubPath = hub->second;
            hubFound = true;
          }
        }
      }
    }
    if (props.IsUas) name = RelabelUasName(name);

    std::vector<std::string> lines;
    const bool kept = DescribeDevice(props, name, method, &lines);
    for (const std::string& l : lines) LogPrintf("%s", l.c_str());
    if (!kept) continue;

    // The display name is built from the tree's friendly name, while Name may carry the UAS
    // relabel.
    std::optional<DriveDeviceInfo> info = examineDisk(node, props, friendlyName);
    if (!info) continue;
    info->Id = instanceId;
    info->Name = name;
    // Hub path and port are recorded only when the port query succeeded.
    if (hubFound) {
      info->HubPath = hubPath;
      info->Port = props.Port;
    }
    devices.push_back(std::move(*info));
    if (++added == kMaxDriveDevices) {
      LogPrintf("Warning: Found more than %d drives - ignoring remaining ones...", kMaxDriveDevices);
      break;
    }
  }
  return TRUE;
}

// Walks the same disk nodes as EnumerateDriveDevices but only logs eliminations: removable disks
// are skipped, only the first interface is opened, and the result is always TRUE. The index counts
// every disk node toward kMaxDriveDevices, removable ones included.
BOOL ScanFixedDiskInterfaces() {
  const std::vector<DeviceNode> tree = platform::disk::ReadDeviceTree();
  int index = 0;
  for (const DeviceNode& node : tree) {
    if (node.service != "disk") continue;
    if (index++ >= kMaxDriveDevices) break;
    if (node.removalPolicy && IsRemovalPolicyRemovable(*node.removalPolicy)) continue;
    if (node.diskInterfaces.empty()) {
      LogPrintf("A device was eliminated because it didn't report itself as a disk");
      continue;
    }
    const int number = DiskNumberOfInterface(node.diskInterfaces.front());
    if (number < 0) continue;
    const DWORD driveIndex = static_cast<DWORD>(number) + kDriveIndexFirst;
    if (!HasMediaInDrive(driveIndex)) {
      LogPrintf("Device eliminated because it appears to contain no media");
      continue;
    }
    if (GetPhysicalDriveSize(driveIndex) < kMinDriveDeviceSize)
      LogPrintf("Device eliminated because it is smaller than %s",
                Utility::SizeInUnits(kMinDriveDeviceSize).ToMegabytes().ToString(2).c_str());
  }
  return TRUE;
}
