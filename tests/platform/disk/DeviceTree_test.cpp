// The storage device tree read from a fixture sysfs tree and from machine.ini's image disks,
// and the hub port queries.
#include <gtest/gtest.h>

#include <map>

#include "platform/core/Errors.h"
#include "platform/disk/DeviceTree.h"
#include "platform/fs/FileApi.h"
#include "tests/platform/disk/DiskTestSupport.h"
#include "tests/platform/disk/UsbHostTree.h"

using namespace sandpiper::test;
using platform::disk::DeviceNode;

namespace {

// Indexes the tree by hostName, so a later node with the same name replaces an earlier one. The
// tests read it with operator[], which yields a default node for a name that is absent.
std::map<std::string, DeviceNode> byHostName(const std::vector<DeviceNode>& tree) {
  std::map<std::string, DeviceNode> out;
  for (const DeviceNode& n : tree) out[n.hostName] = n;
  return out;
}

// sysfs paths of a root hub and of an external hub on bus 1, port 3; these are the hub interface
// paths that QueryUsbHubPort accepts.
const std::string kUsb2 = "/sys/devices/pci0000:00/0000:00:14.0/usb2";
const std::string kHub13 = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3";

TEST(DeviceTree, HostDisksHubsAndUsbDevicesFromSysfs) {
  TempMachine m(HostFixture::HostIni());
  HostFixture host(m);
  UsbHostTree(host).Build();
  // Read after the fixture sysfs tree is built, so the tree reflects only the fixture host and its
  // ini.
  const std::vector<DeviceNode> tree = platform::disk::ReadDeviceTree();
  auto nodes = byHostName(tree);

  // Left out: RAM disks, device-mapper, an unattached loop device, an eMMC boot area.
  for (const char* name : {"ram0", "dm-0", "loop1", "mmcblk0boot0"}) EXPECT_EQ(nodes.count(name), 0u) << name;

  // One row per host disk with the identifiers the tree must report; parent is empty for disks
  // that hang from no USB device.
  struct Expected {
    const char* host;
    const char* id;
    const char* parent;
    const char* enumerator;
    const char* hardwareId;
    const char* friendly;
    DWORD policy;
  } cases[] = {
      {"sdb", "USBSTOR\\DISK&VEN_SANDISK&PROD_ULTRA&REV_1.00\\4C530001&0", "USB\\VID_0781&PID_5581\\4C530001", "USBSTOR",
       "USBSTOR\\DiskSanDisk_Ultra___________1.00", "SanDisk Ultra USB Device", 3},
      {"sdc", "SCSI\\DISK&VEN_SAMSUNG&PROD_PORTABLE_SSD_T5\\1234567890AB", "USB\\VID_04E8&PID_61F5\\1234567890AB",
       "SCSI", "SCSI\\DiskSamsung_Portable_SSD_T5_0___", "Samsung Portable SSD T5 SCSI Disk Device", 3},
      {"sdd", "USBSTOR\\DISK&VEN_GENERIC&PROD_FLASH_DISK&REV_8.07\\SDD&0",
       "USB\\VID_ABCD&PID_1234&MI_01\\6&1-3.2&0&1", "USBSTOR", "USBSTOR\\DiskGeneric_Flash_Disk______8.07",
       "Generic Flash Disk USB Device", 3},
      {"sda", "SCSI\\DISK&VEN_ATA&PROD_SAMSUNG_SSD_860\\SDA", "", "SCSI", "SCSI\\DiskATA_____Samsung_SSD_860_3B6Q",
       "Samsung SSD 860", 1},
      {"nvme0n1", "SCSI\\DISK&VEN_NVME&PROD_PEBBLE_NVME_512G\\NVME0N1", "", "SCSI",
       "SCSI\\DiskNVMe____Pebble_NVMe_512G1.0_", "Pebble NVMe 512G", 1},
      {"loop0", "SCSI\\DISK&VEN_MSFT&PROD_VIRTUAL_DISK\\1&LOOP0", "", "SCSI", "SCSI\\DiskMsft____Virtual_Disk____1.0_",
       "Msft Virtual Disk SCSI Disk Device", 1},
      {"mmcblk0", "SD\\DISK&PROD_SC32G\\0X1A2B3C4D", "", "SD", "SD\\DISK&PROD_SC32G", "SD Memory Card", 3},
      {"mmcblk1", "SD\\DISK&PROD_SL16G\\20100201396000000", "USB\\VID_0BDA&PID_0129\\20100201396000000", "SD",
       "SD\\DISK&PROD_SL16G", "SD Memory Card", 3},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.host);
    // ASSERT ends only this case's checks when the name is missing, and the trace names the disk
    // that failed.
    ASSERT_EQ(nodes.count(c.host), 1u);
    const DeviceNode& n = nodes[c.host];
    EXPECT_EQ(n.service, "disk");
    EXPECT_EQ(n.instanceId, c.id);
    EXPECT_EQ(n.parentId, c.parent);
    EXPECT_EQ(n.enumerator, c.enumerator);
    EXPECT_EQ(n.hardwareId, c.hardwareId);
    // A missing friendly name becomes "?", which never equals an expected name, so absence fails
    // the check.
    EXPECT_EQ(n.friendlyName.value_or("?"), c.friendly);
    // The expected policies are 3 for the USB and SD disks and 1 for the fixed disks, the virtual
    // loop disk included.
    EXPECT_EQ(n.removalPolicy.value_or(0), c.policy);
    EXPECT_TRUE(n.diskInterfaces.empty());  // nothing here opens a host disk machine.ini does not declare
    EXPECT_FALSE(n.systemDisk);
  }
  // sde is left out of the table because it alone is expected to be the system disk.
  EXPECT_TRUE(nodes["sde"].systemDisk);  // "/" is on sde2

  // USB devices: the storage service of each, its port and its hub.
  EXPECT_EQ(nodes["2-1"].service, "USBSTOR");
  // The address is the port in the sysfs name: 2-1 is port 1 of bus 2, and 1-3.2 is port 2 of the
  // hub at 1-3.
  EXPECT_EQ(nodes["2-1"].address, 1u);
  EXPECT_EQ(nodes["2-1"].parentId, "USB\\ROOT_HUB30\\4&USB2&0");
  EXPECT_EQ(nodes["2-2"].service, "UASPSTOR");
  EXPECT_EQ(nodes["2-3"].service, "RTSUER");
  // A composite device's own node runs usbccgp, and its interface node 1-3.2:1.1 carries the
  // storage service and names the device as its parent.
  EXPECT_EQ(nodes["1-3.2"].service, "usbccgp");
  EXPECT_EQ(nodes["1-3.2"].address, 2u);
  EXPECT_EQ(nodes["1-3.2"].parentId, "USB\\VID_05E3&PID_0610\\5&1-3");
  EXPECT_EQ(nodes["1-3.2:1.1"].service, "USBSTOR");
  EXPECT_EQ(nodes["1-3.2:1.1"].parentId, "USB\\VID_ABCD&PID_1234\\5&1-3.2");
  // Hubs, with the path that opens them; an external hub hangs from its root hub.
  EXPECT_EQ(nodes["usb2"].hubInterface, kUsb2);
  EXPECT_EQ(nodes["usb1"].instanceId, "USB\\ROOT_HUB20\\4&USB1&0");
  EXPECT_EQ(nodes["1-3"].hubInterface, kHub13);
  EXPECT_EQ(nodes["1-3"].parentId, "USB\\ROOT_HUB20\\4&USB1&0");
  EXPECT_EQ(nodes["1-3"].address, 3u);
  // Hubs and USB devices come before the disks.
  std::size_t firstDisk = tree.size(), lastOther = 0;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (tree[i].service == "disk") firstDisk = std::min(firstDisk, i);
    else lastOther = i;
  }
  EXPECT_LT(lastOther, firstDisk);
}

TEST(DeviceTree, HubPortsAnswerWithIdsSpeedAndCapability) {
  TempMachine m(HostFixture::HostIni());
  HostFixture host(m);
  UsbHostTree(host).Build();
  // Error 0 means success; in the failing rows every reported field is expected to stay at zero.
  struct Case {
    std::string hub;
    DWORD port;
    DWORD error;
    WORD vid, pid;
    int speed;
    bool ss, ssp;
  } cases[] = {
      {kUsb2, 1, 0, 0x0781, 0x5581, 3, true, true},
      {kUsb2, 2, 0, 0x04E8, 0x61F5, 3, true, true},
      {kUsb2, 4, 0, 0x0951, 0x1666, 2, false, false},
      {kHub13, 2, 0, 0xABCD, 0x1234, 2, true, false},
      {kUsb2, 3, 0, 0x0BDA, 0x0129, 2, false, false},
      {kUsb2, 5, ERROR_DEVICE_NOT_CONNECTED, 0, 0, 0, false, false},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb9", 1, ERROR_FILE_NOT_FOUND, 0, 0, 0, false, false},
      {"relative/usb2", 1, ERROR_FILE_NOT_FOUND, 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hub + " port " + std::to_string(c.port));
    platform::disk::UsbPortConnection connection;
    // The call's return value is the error code itself, not a boolean.
    EXPECT_EQ(platform::disk::QueryUsbHubPort(c.hub, c.port, connection), c.error);
    EXPECT_EQ(connection.vendorId, c.vid);
    EXPECT_EQ(connection.productId, c.pid);
    EXPECT_EQ(connection.speed, c.speed);
    EXPECT_EQ(connection.superSpeedCapable, c.ss);
    EXPECT_EQ(connection.superSpeedPlusCapable, c.ssp);
  }
}

// Five image disks, each declaring a different bus, and drive C mapped to disk 5.
TEST(DeviceTree, ImageDisksOfMachineIniByTheirBus) {
  TempMachine m(
      "[disk.1]\nImage=disks/a.img\nBus=usb\nVendor=SanDisk\nProduct=Cruzer Blade\nRevision=1.00\nSerial=AA11\n"
      "UsbVid=0781\nUsbPid=5567\nUsbPort=3\nUsbSpeed=5000\nUsbVersion=3.00\n"
      "[disk.2]\nImage=disks/b.img\nBus=usb\nUas=1\nVendor=Samsung\nProduct=T7\nUsbVid=04e8\nUsbPid=4001\n"
      "[disk.3]\nImage=disks/c.img\nBus=sd\nRemovable=1\n"
      "[disk.4]\nImage=disks/d.img\nBus=virtual\n"
      "[disk.5]\nImage=disks/e.img\nBus=sata\nVendor=ATA\nProduct=Pebble SSD\nFriendlyName=\n"
      "[drive.C]\nDisk=5\n");
  // Each image is 16 << 20 bytes, that is 16 MiB.
  for (const char* image : {"a.img", "b.img", "c.img", "d.img", "e.img"}) MakeImage(m, image, 16 << 20);
  const std::vector<DeviceNode> tree = platform::disk::ReadDeviceTree();
  auto nodes = byHostName(tree);

  // The vendor and product are upper-cased with spaces turned to underscores, so "Cruzer Blade"
  // becomes CRUZER_BLADE, and the serial AA11 is followed by "&0".
  EXPECT_EQ(nodes["disk.1"].instanceId, "USBSTOR\\DISK&VEN_SANDISK&PROD_CRUZER_BLADE&REV_1.00\\AA11&0");
  EXPECT_EQ(nodes["disk.1"].parentId, "USB\\VID_0781&PID_5567\\AA11");
  // Image disks declared in machine.ini do get a disk interface path, numbered by their section,
  // unlike the host disks above.
  EXPECT_EQ(nodes["disk.1"].diskInterfaces, std::vector<std::string>{"\\\\.\\PhysicalDrive1"});
  EXPECT_EQ(nodes["disk.2"].enumerator, "SCSI");
  // With Uas=1 the disk is enumerated as SCSI and named as a SCSI disk device.
  EXPECT_EQ(nodes["disk.2"].friendlyName.value_or(""), "Samsung T7 SCSI Disk Device");
  EXPECT_EQ(nodes["disk.3"].enumerator, "SD");
  EXPECT_EQ(nodes["disk.3"].removalPolicy.value_or(0), 3u);
  EXPECT_EQ(nodes["disk.4"].hardwareId, "SCSI\\DiskMsft____Virtual_Disk____1.0_");
  EXPECT_FALSE(nodes["disk.5"].friendlyName.has_value());  // given empty: not readable
  // A SATA disk gets the fixed-disk removal policy 1.
  EXPECT_EQ(nodes["disk.5"].removalPolicy.value_or(0), 1u);
  EXPECT_TRUE(nodes["disk.5"].systemDisk);  // it holds C:
  EXPECT_FALSE(nodes["disk.1"].systemDisk);

  // The USB devices: the one with a port sits on the machine's hub, which answers for it.
  DeviceNode usb1, usb2;
  for (const DeviceNode& n : tree) {
    if (n.instanceId == "USB\\VID_0781&PID_5567\\AA11") usb1 = n;
    // disk.2 declares no serial, so only the prefix of its device id can be matched.
    if (n.instanceId.rfind("USB\\VID_04E8&PID_4001\\", 0) == 0) usb2 = n;
  }
  EXPECT_EQ(usb1.service, "USBSTOR");
  EXPECT_EQ(usb1.address, 3u);
  // Image USB disks that declare a port hang from a "machine" hub whose interface path is
  // MachineHubPath().
  EXPECT_EQ(nodes["machine"].hubInterface, platform::disk::MachineHubPath());
  EXPECT_EQ(usb1.parentId, nodes["machine"].instanceId);
  EXPECT_EQ(usb2.service, "UASPSTOR");
  EXPECT_TRUE(usb2.parentId.empty());  // no port: on no hub

  platform::disk::UsbPortConnection c;
  // Port 3 is the one disk.1 declares; its 5000 speed and version 3.00 report speed 3 and
  // SuperSpeed, but not SuperSpeedPlus.
  EXPECT_EQ(platform::disk::QueryUsbHubPort(platform::disk::MachineHubPath(), 3, c), 0u);
  EXPECT_EQ(c.vendorId, 0x0781);
  EXPECT_EQ(c.speed, 3);
  EXPECT_TRUE(c.superSpeedCapable);
  EXPECT_FALSE(c.superSpeedPlusCapable);
  // No image disk declares port 4.
  EXPECT_EQ(platform::disk::QueryUsbHubPort(platform::disk::MachineHubPath(), 4, c), ERROR_DEVICE_NOT_CONNECTED);
}

}  // namespace
