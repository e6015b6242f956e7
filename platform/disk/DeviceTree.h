#pragma once
// The storage part of the Windows device tree, as USB disk enumeration walks it: disk device
// nodes (enumerator, hardware id, instance id, removal policy, friendly name, the device paths of
// their disk interfaces), the USB devices that run them with the driver service that owns each
// one ("USBSTOR", "UASPSTOR", "RTSUER"), and the USB hubs with their interface paths. A node
// names its parent by instance id; children are the nodes that name it.
//
// Two sources, merged:
// - The host's /sys/block (below machine.ini [host] root=, so tests use fixture trees):
//   sd* disks behind usb-storage become "USBSTOR\DISK&VEN_..&PROD_..&REV_..\<serial>&0" below a
//   "USB\VID_v&PID_p\<serial>" device of service USBSTOR; behind uas they are "SCSI\DISK&..."
//   below a UASPSTOR device; mmcblk cards are "SD\..." (below an RTSUER device when the reader is
//   a Realtek USB one); other sd*, nvme* and vd* disks are "SCSI\..."; bound loop devices are
//   virtual disks ("SCSI\DiskMsft____Virtual_Disk____1.0"). A USB device with more than one
//   interface is a composite device with one "&MI_nn" child per interface. Hubs are the USB
//   devices (root hubs included) that the storage devices hang from; a hub's interface path is
//   its sysfs folder, and the port of a device is the last number of its kernel name ("2-1.4").
//   RAM disks, device-mapper, RAID, optical and floppy drives are no disks here.
// - machine.ini's image-file disks ([disk.N] Image=, see Disks.h), described by their keys:
//   Bus=usb puts a USB device above the disk (Uas=1: UASPSTOR and a "SCSI\" disk, else USBSTOR),
//   with UsbVid=, UsbPid= (hexadecimal), and, when UsbPort= is given, on port UsbPort of the
//   machine's own hub, which answers for it with UsbSpeed= (Mbit/s as Linux gives it: 1.5, 12,
//   480, 5000, 10000, 20000; 480 by default) and UsbVersion= (the USB version the device
//   supports: 2.00 by default); Bus=sd is a card ("SD\"); Bus=virtual a virtual disk; any other
//   bus a "SCSI\" disk. FriendlyName= replaces the name Windows would make (given empty: the
//   device has no readable friendly name).
// A disk of machine.ini that opens (Disks.h) has the disk interface "\\.\PhysicalDriveN"; that
// goes for a host block device it declares (Device=) too. Host disks that machine.ini does not
// declare (or whose open the block-device rules refuse) have no disk interface: Windows would
// list them, but nothing here can open them.
//
// `systemDisk` marks the host disk that holds "/" and the machine disk that machine.ini says
// holds the Windows drive ([drive.<letter>] Disk=).
#include <optional>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

namespace platform::disk {

struct DeviceNode {
  std::string instanceId;              // as Windows spells it (upper-case enumerator)
  std::string parentId;                // empty at the top
  std::string service;                 // the driver service: "disk", "USBSTOR", "UASPSTOR", "usbccgp", "USBHUB3"
  std::string enumerator;              // the first part of the instance id ("USBSTOR", "SCSI", "SD", "USB")
  std::string hardwareId;              // the first hardware id; empty when it cannot be read
  std::optional<DWORD> removalPolicy;  // 1 no removal, 2 orderly removal, 3 surprise removal
  std::optional<std::string> friendlyName;
  DWORD address = 0;                         // a USB device: the port of the hub above it
  std::vector<std::string> diskInterfaces;   // a disk: the paths that open it
  std::string hubInterface;                  // a hub: the path that opens it
  bool systemDisk = false;
  std::string hostName;                      // the /sys/block name, or "disk.N" for an image
};

// Every node, hubs and USB devices first, then the disks: machine.ini's image disks by number,
// then the host's block devices by name.
std::vector<DeviceNode> ReadDeviceTree();

// What a hub says of the device on one of its ports.
struct UsbPortConnection {
  WORD vendorId = 0;
  WORD productId = 0;
  int speed = 0;                   // 0 low, 1 full, 2 high, 3 SuperSpeed, 4 SuperSpeedPlus
  bool superSpeedCapable = false;  // the device supports USB 3.0 or later
  bool superSpeedPlusCapable = false;  // USB 3.1 or later
};

// The connection on `port` of the hub opened by `hubPath`: 0, or ERROR_FILE_NOT_FOUND when the
// path names no hub, ERROR_DEVICE_NOT_CONNECTED when nothing is plugged into that port.
DWORD QueryUsbHubPort(const std::string& hubPath, DWORD port, UsbPortConnection& connection);

// The interface path of the machine's own hub (the image-file USB disks' hub).
std::string MachineHubPath();

}  // namespace platform::disk
