#pragma once
// What the machine's disks say about themselves (vendor, product, revision, serial number, as a
// storage device descriptor gives them) and which disk holds a drive, from machine.ini:
//   [disk.0]              ; one section per disk, by its Windows disk number
//   Vendor=ATA
//   Product=Pebble SSD 512G
//   Revision=1.0
//   Serial=PB2024000123
//   Device=sda            ; optional: a host block device; what the section leaves out comes
//                         ; from its /sys/block/<device> attributes (platform/host)
//   [drive.C]
//   Disk=0                ; the disk that holds the drive
// The disk layer answers the same facts through its device calls; these readers are the
// machine's description of them.
#include <optional>
#include <string>

namespace platform::sysinfo {

struct DiskIdentityFacts {
  std::wstring vendor, product, revision, serial;  // each trimmed
};

// Nothing when machine.ini has no [disk.<number>] section.
std::optional<DiskIdentityFacts> ReadDiskIdentity(int diskNumber);

// The identity of a host block device ("sda", "nvme0n1", "vda") from sysfs: device/vendor,
// device/model, device/rev or device/firmware_rev, and the serial from device/serial, the
// device's own serial attribute or the unit serial number page (device/vpd_pg80). Nothing when
// /sys/block/<name> does not exist or the name is not a plain name.
std::optional<DiskIdentityFacts> ReadBlockDeviceIdentity(const std::string& name);

// [drive.<letter>] Disk=; nothing when absent or not a number from 0 to 254.
std::optional<int> DiskOfDrive(wchar_t letter);

}  // namespace platform::sysinfo
