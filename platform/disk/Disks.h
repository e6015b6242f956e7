#pragma once
// The machine's disks, from machine.ini: one section per disk, by its Windows disk number
// (0 to 64; the drive index is 0x80 + the number), beside the identity keys that
// platform/sysinfo/DiskIdentity.h reads from the same section:
//   [disk.1]
//   Image=disks/usb.img   ; an image file (relative to the machine root, or absolute): the default
//   SectorSize=512        ; the image's logical sector size (4096 for a 4Kn disk)
//   Removable=1           ; removable media (a USB stick); 0 by default
//   Bus=usb               ; usb, sata, ata, scsi, nvme, sd, virtual; usb for removable disks, sata otherwise
//   Vendor=... Product=... Revision=... Serial=...
// A real block device instead of an image, only where it is asked for explicitly:
//   [disk.2]
//   Device=sdb            ; the host block device (its identity comes from /sys/block/sdb)
//   BlockDevice=read      ; read: it can be read; write: it can be read and written
// A block device is never opened when it holds the host's "/", when any of its partitions is
// mounted (in any mount namespace the host shows), an active swap area or held (device-mapper,
// RAID), when machine.ini puts a fixture tree in place of the
// host's /proc and /sys ([host] root=), or without "BlockDevice="; it is written only with
// "BlockDevice=write". Every open checks again, and opens with O_EXCL for exclusive access.
// A section with neither Image= nor an enabled block device is no disk of this layer (its
// identity keys still describe the machine's disks to platform/sysinfo).
//
// Plugging and unplugging while the program runs:
//   Present=0             ; the disk is unplugged when the program starts (1 by default)
// SetDiskPresent changes it at run time for this process (tests call it; machine.ini's text stays
// as written). An unplugged disk is no disk: FindDevice and the enumerations leave it out, the
// handles still open on it or its volumes fail every read, write, flush and control code with
// ERROR_DEVICE_NOT_CONNECTED, and the letters of its volumes are removed when it goes. Each change
// is told as Windows tells it: WM_DEVICECHANGE with DBT_DEVNODES_CHANGED and then
// DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE to every top-level window of the process, and the
// shell notice of media inserted or removed to the registrations that ask for it
// (platform/window/ShellNotify.h).
#include <optional>
#include <string>
#include <vector>

#include "platform/disk/DiskModel.h"

namespace platform::disk {

constexpr int kMaxDiskNumber = 64;

// The disk with that number, as it is now (the image's size, the device's geometry); nothing
// when there is none or it cannot be opened (an image that is missing, a device refused by the
// rules above).
std::optional<Device> FindDevice(int number);
// Every disk, by number.
std::vector<Device> ListDevices();

// Whether the disk with that number is plugged in (SetDiskPresent, else machine.ini's Present=).
bool IsDiskPresent(int number);
// Plugs the disk in or out (see above); nothing happens when it already is as asked.
void SetDiskPresent(int number, bool present);

// 0 when the host block device `name` ("sdb") may be opened by the rules above, else the errno
// value that refuses it (EPERM: not enabled or a fixture tree; EBUSY: it holds "/", a mounted
// partition, a swap area or a holder; ENOENT: no such device).
int CheckBlockDeviceSafety(const std::string& name);

// The rules above that read the host's tables, through platform/host (so a fixture tree answers
// for them): 0, or EBUSY when the disk `name` or one of its partitions is mounted in this mount
// namespace or in any other one a process of the host shows (/proc/<pid>/mountinfo, one reading
// per namespace), is an active swap area (/proc/swaps), or is held (device-mapper, RAID); EBUSY
// also when this process's own mount table cannot be read. CheckBlockDeviceSafety ends with it.
int CheckBlockDeviceUse(const std::string& name);

}  // namespace platform::disk
