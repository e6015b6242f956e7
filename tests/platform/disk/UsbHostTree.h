/*
 * Builds a fake Linux host tree (sysfs and a mountinfo file) through a HostFixture, using Write
 * for attribute files and Link for relative symlinks; every path handed to the fixture is relative
 * to the host root, with no leading slash. Build is the single entry point and must run before
 * anything reads the tree. The helpers chain: usbDevice writes a device folder's attributes and
 * returns that folder, usbDisk adds a mass-storage interface with a driver link and a SCSI
 * host/target/lun below it, and block adds the block device and its sys/block link. Folder turns a
 * relative path into an absolute one.
 */
#pragma once
// A host tree with the storage devices USB enumeration meets, laid out as the kernel lays them
// out in sysfs (machine.ini [host] root=host):
//   usb2 (root hub, USB 3.1)
//     2-1   SanDisk Ultra stick, usb-storage, SuperSpeed        -> sdb
//     2-2   Samsung Portable SSD T5, uas, SuperSpeed            -> sdc
//     2-3   Realtek card reader, rtsx_usb, with a card          -> mmcblk1
//     2-4   Kingston stick, usb-storage, high speed             -> sde (holds "/")
//   usb1 (root hub, USB 2.0)
//     1-3   Genesys hub
//       1-3.2  composite device (2 interfaces), storage on 1.1, a USB 3.0 device at high speed -> sdd
//   ata    Samsung SSD 860 (not removable)                      -> sda
//   nvme   nvme0n1; loop0 (attached) and loop1 (not); mmcblk0 (PCI SD reader) with mmcblk0boot0;
//   ram0 and dm-0.
#include <string>

#include "tests/fixtures/HostFixture.h"

namespace sandpiper::test {

class UsbHostTree {
 public:
  explicit UsbHostTree(HostFixture& host) : host_(host) {}

  // The controller folder below which both root hubs and all USB devices are written.
  static constexpr const char* kXhci = "sys/devices/pci0000:00/0000:00:14.0";

  void Build() {
    rootHub("usb2", "3.10", "5000");
    rootHub("usb1", "2.00", "480");
    const std::string usb2 = std::string(kXhci) + "/usb2";
    const std::string usb1 = std::string(kXhci) + "/usb1";
    usbDisk(usbDevice(usb2 + "/2-1", "0781", "5581", "4C530001", "5000", "3.20", 1), "2-1:1.0", "usb-storage", "6",
            "sdb", "SanDisk ", "Ultra           ", "1.00", true);
    usbDisk(usbDevice(usb2 + "/2-2", "04e8", "61f5", "1234567890AB", "5000", "3.10", 1), "2-2:1.0", "uas", "7", "sdc",
            "Samsung ", "Portable SSD T5 ", "0   ", false);
    usbDisk(usbDevice(usb2 + "/2-4", "0951", "1666", "E0D55EA5", "480", "2.10", 1), "2-4:1.0", "usb-storage", "9",
            "sde", "Kingston", "DataTraveler 3.0", "PMAP", true);
    // A Realtek USB card reader with a card: the card is an mmc block device below the reader.
    const std::string reader = usbDevice(usb2 + "/2-3", "0bda", "0129", "20100201396000000", "480", "2.00", 1);
    host_.Write(reader + "/2-3:1.0/bInterfaceClass", "ff\n");
    host_.Link("../../../../../../bus/usb/drivers/rtsx_usb", reader + "/2-3:1.0/driver");
    const std::string card = reader + "/2-3:1.0/rtsx_usb_sdmmc.4.auto/mmc_host/mmc1/mmc1:aaaa";
    host_.Write(card + "/name", "SL16G\n");
    host_.Write(card + "/block/mmcblk1/removable", "0\n");
    host_.Link("../../../mmc1:aaaa", card + "/block/mmcblk1/device");
    // substr(4) drops "sys/" so the sys/block link reaches back through "../devices/..."; the same
    // trick appears for nvme and each block device.
    host_.Link("../" + card.substr(4) + "/block/mmcblk1", "sys/block/mmcblk1");

    const std::string hub = usbDevice(usb1 + "/1-3", "05e3", "0610", "", "480", "2.10", 1);
    // Reports version 3.00 while running at 480, and has two interfaces: 1.0 is class 03, storage
    // sits on 1.1.
    const std::string composite = usbDevice(hub + "/1-3.2", "abcd", "1234", "", "480", "3.00", 2);
    host_.Write(composite + "/1-3.2:1.0/bInterfaceClass", "03\n");
    usbDisk(composite, "1-3.2:1.1", "usb-storage", "8", "sdd", "Generic ", "Flash Disk      ", "8.07", true);

    // "/" lives on the second partition of sde.
    const std::string sde = usb2 + "/2-4/2-4:1.0/host9/target9:0:0/9:0:0:0/block/sde";
    // 8:66 is major 8, minor 64 for sde plus 2 for its second partition; the sys/dev/block link
    // and the mountinfo line both use it to tie "/" to sde2.
    host_.Write(sde + "/sde2/partition", "2\n");
    host_.Link("../../" + sde.substr(4) + "/sde2", "sys/dev/block/8:66");
    host_.Write("proc/self/mountinfo",
                "22 1 8:66 / / rw,relatime shared:1 - ext4 /dev/sde2 rw\n"
                "23 22 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw\n");

    const std::string ata = "sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    host_.Write(ata + "/vendor", "ATA     \n");
    host_.Write(ata + "/model", "Samsung SSD 860 \n");
    host_.Write(ata + "/rev", "3B6Q\n");
    block(ata, "sda", false);

    const std::string nvme = "sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0";
    host_.Write(nvme + "/model", "Pebble NVMe 512G\n");
    host_.Write(nvme + "/firmware_rev", "1.0\n");
    host_.Write(nvme + "/nvme0n1/removable", "0\n");
    host_.Link("../../nvme0", nvme + "/nvme0n1/device");
    host_.Link("../" + nvme.substr(4) + "/nvme0n1", "sys/block/nvme0n1");

    for (const char* loop : {"loop0", "loop1"}) {
      host_.Write(std::string("sys/devices/virtual/block/") + loop + "/removable", "0\n");
      host_.Link(std::string("../devices/virtual/block/") + loop, std::string("sys/block/") + loop);
    }
    // Only loop0 gets a backing_file, which is what separates the attached loop device from loop1.
    host_.Write("sys/devices/virtual/block/loop0/loop/backing_file", "/var/lib/vm/disk.img\n");

    const std::string mmc = "sys/devices/pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:0001";
    host_.Write(mmc + "/name", "SC32G\n");
    host_.Write(mmc + "/serial", "0x1a2b3c4d\n");
    host_.Write(mmc + "/block/mmcblk0/removable", "0\n");
    host_.Link("../../../mmc0:0001", mmc + "/block/mmcblk0/device");
    // substr(12) drops "sys/devices/", since this link is built from "../devices/".
    host_.Link("../devices/" + mmc.substr(12) + "/block/mmcblk0", "sys/block/mmcblk0");
    host_.Write(mmc + "/block/mmcblk0/mmcblk0boot0/removable", "0\n");
    host_.Link("../devices/" + mmc.substr(12) + "/block/mmcblk0/mmcblk0boot0", "sys/block/mmcblk0boot0");

    for (const char* other : {"ram0", "dm-0"}) {
      host_.Write(std::string("sys/devices/virtual/block/") + other + "/removable", "0\n");
      host_.Link(std::string("../devices/virtual/block/") + other, std::string("sys/block/") + other);
    }
  }

  static std::string Folder(const std::string& relative) { return "/" + relative; }

 private:
  void rootHub(const std::string& name, const std::string& version, const std::string& speed) {
    const std::string folder = std::string(kXhci) + "/" + name;
    host_.Write(folder + "/idVendor", "1d6b\n");
    // idProduct 0003 for a root hub whose version starts with '3', otherwise 0002.
    host_.Write(folder + "/idProduct", version[0] == '3' ? "0003\n" : "0002\n");
    // version is written with a leading space, as are bNumInterfaces values, so readers must trim.
    host_.Write(folder + "/version", " " + version + "\n");
    host_.Write(folder + "/speed", speed + "\n");
  }

  std::string usbDevice(const std::string& folder, const std::string& vid, const std::string& pid,
                        const std::string& serial, const std::string& speed, const std::string& version,
                        int interfaces) {
    host_.Write(folder + "/idVendor", vid + "\n");
    host_.Write(folder + "/idProduct", pid + "\n");
    // An empty serial writes no serial file at all, as for the hub and the composite device.
    if (!serial.empty()) host_.Write(folder + "/serial", serial + "\n");
    host_.Write(folder + "/speed", speed + "\n");
    host_.Write(folder + "/version", " " + version + "\n");
    host_.Write(folder + "/bNumInterfaces", " " + std::to_string(interfaces) + "\n");
    return folder;
  }

  void usbDisk(const std::string& device, const std::string& interface, const std::string& driver,
               const std::string& scsiHost, const std::string& name, const std::string& vendor,
               const std::string& model, const std::string& rev, bool removable) {
    const std::string iface = device + "/" + interface;
    host_.Write(iface + "/bInterfaceClass", "08\n");
    // The interface number is the last character of the interface name, so "1-3.2:1.1" gives "1";
    // only single-digit numbers come out right.
    host_.Write(iface + "/bInterfaceNumber", interface.substr(interface.size() - 1) + "\n");
    host_.Link("../../../../../../bus/usb/drivers/" + driver, iface + "/driver");
    // scsiHost "6" gives host6/target6:0:0/6:0:0:0 below the interface.
    const std::string scsi = iface + "/host" + scsiHost + "/target" + scsiHost + ":0:0/" + scsiHost + ":0:0:0";
    host_.Write(scsi + "/vendor", vendor + "\n");
    host_.Write(scsi + "/model", model + "\n");
    host_.Write(scsi + "/rev", rev + "\n");
    block(scsi, name, removable);
  }

  void block(const std::string& scsi, const std::string& name, bool removable) {
    host_.Write(scsi + "/block/" + name + "/removable", removable ? "1\n" : "0\n");
    // Every block device gets this same size.
    host_.Write(scsi + "/block/" + name + "/size", "62521344\n");
    // The device link climbs from block/name to the parent of the SCSI folder and names it, e.g.
    // "../../../0:0:0:0".
    host_.Link("../../../" + scsi.substr(scsi.rfind('/') + 1), scsi + "/block/" + name + "/device");
    host_.Link("../" + scsi.substr(4) + "/block/" + name, "sys/block/" + name);
  }

  // Held by reference, so the fixture must outlive this object.
  HostFixture& host_;
};

}  // namespace sandpiper::test
