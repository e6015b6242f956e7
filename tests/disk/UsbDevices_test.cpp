// USB disk enumeration: the rules one by one, the walk over a fixture sysfs tree, and the whole
// enumeration over image disks with letters, labels and file systems made by the mkfs tools.
#include <gtest/gtest.h>

#include <fstream>

#include "disk/DeviceHandles.h"
#include "disk/UsbDevices.h"
#include "platform/core/DebugOutput.h"
#include "platform/disk/DeviceTree.h"
#include "platform/fs/FileApi.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/fixtures/RunTool.h"
#include "tests/platform/disk/DiskTestSupport.h"
#include "tests/platform/disk/UsbHostTree.h"

using namespace sandpiper::test;

namespace {

// Joins the log's lines unchanged, line ends included. The result goes into failure messages and
// is searched for the [ID] and [GP] marks.
std::string AllLines() {
  std::string all;
  for (const auto& l : platform::debug_output::Snapshot()) all += l;
  return all;
}

// Case does not matter ("usbstor" is supported), and "USB" alone is not a storage enumerator. A
// refused enumerator leaves every flag false.
TEST(UsbDeviceRules, EnumeratorsSetUsbCardAndGenericStorage) {
  struct Case {
    const char* enumerator;
    bool supported, usb, generic, card;
  } cases[] = {
      {"USBSTOR", true, true, false, false},   {"usbstor", true, true, false, false},
      {"RTSUER", true, true, false, true},     {"EUCR", true, true, false, true},
      {"UASPSTOR", true, true, false, false},  {"ASUSSTPT", true, true, false, false},
      {"SCSI", true, false, true, false},      {"SD", true, false, true, true},
      {"GLREADER", true, false, true, true},   {"IDE", false, false, false, false},
      {"", false, false, false, false},        {"USB", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enumerator);
    // A fresh DeviceProps per case, so flags set by one enumerator cannot pass into the next
    // check.
    DeviceProps p;
    EXPECT_EQ(ClassifyEnumerator(c.enumerator, &p), c.supported);
    EXPECT_EQ(p.IsUsb, c.usb);
    EXPECT_EQ(p.IsGenericStorage, c.generic);
    EXPECT_EQ(p.IsCard, c.card);
  }
}

TEST(UsbDeviceRules, HardwareIdsIdsAndNames) {
  struct CardCase {
    const char* hardwareId;
    bool card;
  } cards[] = {
      {"SCSI\\DiskGeneric_Flash_Disk______8.07", false},
      {"SCSI\\DiskGeneric_SD_Reader_____1.00", true},
      {"SCSI\\DiskRealtek_SD&MMC_Reader_1.00", true},  // _SD_ found as _SD&
      {"scsi\\diskVendor__xx_MSPro_yy_____1.0", true},
      {"USBSTOR\\DiskGeneric_SD_Reader_____1.00", false},  // not a SCSI disk id
      {"SCSI\\CdRomGeneric_SD_Reader_____1.00", false},
  };
  // Only SCSI disk hardware ids count as cards, and the token is matched without regard to case. A
  // USBSTOR id or a SCSI CdRom id with the same _SD_ text is not a card.
  for (const CardCase& c : cards) EXPECT_EQ(HasCardToken(c.hardwareId), c.card) << c.hardwareId;

  EXPECT_TRUE(IsVirtualDiskHardwareId("SCSI\\DiskMsft____Virtual_Disk____1.0_"));
  EXPECT_TRUE(IsVirtualDiskHardwareId("SCSI\\DiskVMware__VMware_Virtual_S1.0_"));
  // Differs from the first id only by one underscore fewer and no trailing underscore, and it is
  // refused, so the match is on the whole id.
  EXPECT_FALSE(IsVirtualDiskHardwareId("SCSI\\DiskMsft____Virtual_Disk___1.0"));
  EXPECT_FALSE(IsVirtualDiskHardwareId(nullptr));
  // Of the removal policies 0 to 4, only 2 and 3 count as removable.
  for (DWORD policy = 0; policy < 5; ++policy) EXPECT_EQ(IsRemovalPolicyRemovable(policy), policy == 2 || policy == 3);

  struct IdCase {
    const char* id;
    DWORD vid, pid;
  } ids[] = {
      {"USB\\VID_0781&PID_5567\\4C530001", 0x0781, 0x5567},
      {"USB\\VID_ABCD&PID_1234&MI_01\\6&1-3.2&0&1", 0xABCD, 0x1234},
      {"USB\\VID_0951\\SERIAL", 0x0951, 0x0951},  // a single number is both
      {"USBSTOR_VID_0781\\NOTHING", 0, 0},        // nothing after the first backslash
      {"USB\\VID_1234F&PID_2\\X", 0x234F, 0x2},   // 16 bits
  };
  // "VID_1234F" yields 0x234F, the low 16 bits of 0x1234F, while "PID_2" yields 2. With a single
  // number, both fields take it.
  for (const IdCase& c : ids) {
    DeviceProps p;
    ParseUsbIds(c.id, &p);
    EXPECT_EQ(p.Vid, c.vid) << c.id;
    EXPECT_EQ(p.Pid, c.pid) << c.id;
  }

  // " SCSI Disk Device" at the end becomes " UAS Device", also when a digit follows it directly;
  // with a space before the digit, or with no such suffix, the name is left as it is.
  EXPECT_EQ(RelabelUasName("Samsung Portable SSD T5 SCSI Disk Device"), "Samsung Portable SSD T5 UAS Device");
  EXPECT_EQ(RelabelUasName("Samsung T7 SCSI Disk Device2"), "Samsung T7 UAS Device");
  EXPECT_EQ(RelabelUasName("Samsung T7 SCSI Disk Device 2"), "Samsung T7 SCSI Disk Device 2");
  EXPECT_EQ(RelabelUasName("Samsung T7 USB Device"), "Samsung T7 USB Device");

  std::string text = "usbstor\\disk&ven_x";
  UppercaseInPlace(text);
  EXPECT_EQ(text, "USBSTOR\\DISK&VEN_X");

  // Each letter gets a colon, and the size is in GiB: 16000000000 / 2^30 = 14.90. With no letters
  // the letter part is left out, and 64 << 20 bytes shows as 64.00MB.
  EXPECT_EQ(BuildDisplayName("EF", 16000000000ull, "SanDisk Cruzer USB Device"),
            "E:F: | 14.90GB | SanDisk Cruzer USB Device");
  EXPECT_EQ(BuildDisplayName("", 64ull << 20, "Card"), "64.00MB | Card");
  const std::string longName(200, 'n');
  // A 200-character name is cut so that the display name is exactly kMaxDisplayNameLength long.
  EXPECT_EQ(BuildDisplayName("E", 1 << 20, longName).size(), kMaxDisplayNameLength);
}

TEST(UsbDeviceRules, ClassificationLines) {
  // Arguments in order: USB, generic storage, card, UAS, virtual, removable, VID, PID, speed
  // index, lower speed index.
  auto props = [](bool usb, bool generic, bool card, bool uas, bool virt, bool removable, DWORD vid, DWORD pid,
                  DWORD speed, DWORD lower) {
    DeviceProps p;
    p.IsUsb = usb;
    p.IsGenericStorage = generic;
    p.IsCard = card;
    p.IsUas = uas;
    p.IsVirtualDisk = virt;
    p.IsRemovable = removable;
    p.Vid = vid;
    p.Pid = pid;
    p.Speed = speed;
    p.LowerSpeed = lower;
    return p;
  };
  struct Case {
    DeviceProps p;
    const char* method;
    bool kept;
    std::vector<std::string> lines;
  } cases[] = {
      {props(false, true, false, false, true, false, 0, 0, 0, 0), "", true, {"Found VHD device 'N'"}},
      {props(true, false, true, false, false, true, 0, 0, 0, 0), "", true, {"Found card reader device 'N'"}},
      // A card reader that is USB and reported its ids is described as USB.
      {props(true, false, true, false, false, true, 0x0BDA, 0x0129, 3, 0), "", true, {"Found USB 2.0 device 'N' (0BDA:0129) "}},
      {props(false, true, false, false, false, true, 0, 0, 0, 0), "", true, {"Found non-USB removable device 'N'"}},
      {props(false, true, false, false, false, false, 0, 0, 0, 0), "", false,
       {"Found non-USB non-removable device 'N' => Eliminated"}},
      {props(true, false, false, false, false, true, 0, 0, 0, 0), "", true, {"Found USB device 'N' (????:?\?\?\?) "}},
      {props(false, true, false, true, false, true, 0x04E8, 0x61F5, 4, 0), "", true,
       {"Found UAS (USB 3.0) device 'N' (04E8:61F5) "}},
      {props(true, false, false, false, false, true, 0x0781, 0x5567, 9, 0), "[ID]", true,
       {"Found USB device 'N' (0781:5567) [ID]"}},  // a speed index past the names counts as 0
      {props(true, false, false, false, false, true, 0x0781, 0x5581, 3, 2), "[GP]", true,
       {"Found USB 2.0 device 'N' (0781:5581) [GP]",
        "NOTE: This device is a USB 3.1 device operating at lower speed..."}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    // The first expected line names the case if the check fails.
    EXPECT_EQ(DescribeDevice(c.p, "N", c.method, &lines), c.kept) << c.lines[0];
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(UsbDeviceEnumeration, FixtureSysfsTreeIsClassifiedDeviceByDevice) {
  // The fixture tree comes from the host fixture's own ini. No disk sections are added, so the
  // walk has no disk of this machine to list.
  TempMachine m(HostFixture::HostIni());
  HostFixture host(m);
  UsbHostTree(host).Build();
  platform::debug_output::Clear();
  std::vector<DriveDeviceInfo> devices;
  ASSERT_TRUE(EnumerateDriveDevices(devices));
  EXPECT_TRUE(devices.empty());  // nothing in this tree is a disk of the machine
  // Kept whole for failure messages and for the [ID] and [GP] searches.
  const std::string log = AllLines();

  // Hubs and the devices below them; the storage services' devices.
  EXPECT_EQ(DebugLogCountHolding("Processing Hub "), 3);
  EXPECT_EQ(DebugLogCountHolding("  Found ID: USB\\VID_0781&PID_5581\\4C530001"), 1);
  EXPECT_EQ(DebugLogCountHolding("Processing IDs belonging to 'USBSTOR':"), 1);
  EXPECT_EQ(DebugLogCountHolding("Processing IDs belonging to 'UASPSTOR':"), 1);
  EXPECT_EQ(DebugLogCountHolding("Processing IDs belonging to 'RTSUER':"), 1);
  EXPECT_EQ(DebugLogCountHolding("  Matched with ID: USB\\VID_0BDA&PID_0129\\20100201396000000"), 1);
  EXPECT_EQ(DebugLogCountHolding("  USB\\VID_ABCD&PID_1234&MI_01\\6&1-3.2&0&1"), 1);

  // Each line must occur exactly once. The counts match on part of a line: "Found USB 3.0 device
  // ... (0781:5581)" omits what follows the ids.
  for (const char* line : {
           "Found USB 3.0 device 'SanDisk Ultra USB Device' (0781:5581)",
           "Found UAS (USB 3.0) device 'Samsung Portable SSD T5 UAS Device' (04E8:61F5)",
           "  Matched with (GP) ID: USB\\VID_ABCD&PID_1234\\5&1-3.2",
           "Found USB 2.0 device 'Generic Flash Disk USB Device' (ABCD:1234)",
           "NOTE: This device is a USB 3.0 device operating at lower speed...",
           "  Matched with Hub: '/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3'",
           "Found USB 2.0 device 'Kingston DataTraveler 3.0 USB Device' (0951:1666)",
           "Removing C: from the list: This is the system disk!",
           "Found non-USB non-removable device 'Samsung SSD 860' => Eliminated",
           "Found non-USB non-removable device 'Pebble NVMe 512G' => Eliminated",
           "Found VHD device 'Msft Virtual Disk SCSI Disk Device'",
       })
    EXPECT_EQ(DebugLogCountHolding(line), 1) << line << "\n" << log;
  // The PCI reader's card and the USB reader's card (its ids do not make it a USB disk).
  EXPECT_EQ(DebugLogCountHolding("Found card reader device 'SD Memory Card'"), 2);
  // The hub answered for every USB disk, so none is marked by how its ids were found.
  EXPECT_EQ(log.find("[ID]"), std::string::npos);
  EXPECT_EQ(log.find("[GP]"), std::string::npos);
  // sdb, sdc, sdd, the loop device and the two cards: listed by Windows, but no disk of this
  // machine.
  EXPECT_EQ(DebugLogCountHolding("A device was eliminated because it didn't report itself as a disk"), 6);

  // A hub that cannot be opened, and a port with nothing on it.
  DeviceProps p;
  // A hub path that does not exist fails, and the log gives error 2 for it.
  EXPECT_FALSE(QueryUsbPortSpeed("/sys/devices/nowhere", "USB\\VID_0781&PID_5581\\4C530001", &p));
  EXPECT_EQ(DebugLogCountHolding("Could not open hub /sys/devices/nowhere: [0x00000002]"), 1);
  // An existing hub that has no connection for this id fails with a log line of its own.
  EXPECT_FALSE(QueryUsbPortSpeed("/sys/devices/pci0000:00/0000:00:14.0/usb1", "USB\\VID_0781&PID_5581\\4C530001", &p));
  EXPECT_EQ(DebugLogCountHolding("Could not get node connection information for 'USB\\VID_0781&PID_5581\\4C530001'"), 1);
  // An id with no device instance fails with configuration-manager error 13.
  EXPECT_FALSE(QueryUsbPortSpeed("/x", "USB\\VID_1111&PID_2222\\NONE", &p));
  EXPECT_EQ(DebugLogCountHolding("Could not get device instance handle for 'USB\\VID_1111&PID_2222\\NONE': CR error 13"), 1);
  // Reset, so the fields checked next come only from the successful query.
  p = DeviceProps{};
  // Success fills the port, the VID and speed index 4, and leaves the lower-speed index at 0.
  EXPECT_TRUE(QueryUsbPortSpeed("/sys/devices/pci0000:00/0000:00:14.0/usb2", "USB\\VID_04E8&PID_61F5\\1234567890AB", &p));
  EXPECT_EQ(p.Port, 2u);
  EXPECT_EQ(p.Vid, 0x04E8u);
  EXPECT_EQ(p.Speed, 4u);
  EXPECT_EQ(p.LowerSpeed, 0u);
}

// Writes a FAT file system with a label into a partition (or the whole image at offset 0).
void MakeFat(const std::filesystem::path& image, const std::string& label, std::uint64_t offsetSectors,
             std::uint64_t kib) {
  // --offset counts 512-byte sectors and the last argument is the size in KiB: sector 2048 with
  // 8192 KiB is an 8 MiB file system at 1 MiB.
  MustRun({"mkfs.fat", "-n", label, "--offset", std::to_string(offsetSectors), image.string(),
           std::to_string(kib)});
}

TEST(UsbDeviceEnumeration, ImageDisksWithLettersLabelsAndEliminations) {
  // An empty host tree: the host's own block devices stay out of this machine.
  TempMachine m(
      HostFixture::HostIni() +
      "[disk.0]\nImage=disks/stick.img\nBus=usb\nRemovable=1\nVendor=SanDisk\nProduct=Cruzer Blade\nRevision=1.00\n"
      "Serial=AA11\nUsbVid=0781\nUsbPid=5567\nUsbPort=3\nUsbSpeed=480\n"
      "[disk.1]\nImage=disks/uas.img\nBus=usb\nUas=1\nVendor=Samsung\nProduct=Portable SSD T5\nUsbVid=04e8\n"
      "UsbPid=61f5\nUsbPort=4\nUsbSpeed=5000\nUsbVersion=3.10\n"
      "[disk.2]\nImage=disks/tiny.img\nBus=usb\n"
      "[disk.3]\nImage=disks/card.img\nBus=sd\nRemovable=1\n"
      "[disk.4]\nImage=disks/nocard.img\nBus=sd\nRemovable=1\n"
      "[disk.5]\nImage=disks/devdrive.img\nBus=virtual\n"
      "[disk.6]\nImage=disks/sandbox.img\nBus=virtual\n"
      "[disk.7]\nImage=disks/sata.img\nBus=sata\n"
      "[disk.8]\nImage=disks/nohub.img\nBus=usb\nUsbVid=090c\nUsbPid=1000\nSerial=NH\n"
      "[disk.9]\nImage=disks/noname.img\nBus=usb\nFriendlyName=\n"
      "[disk.10]\nImage=disks/windows.img\nBus=usb\n"
      "[drive.C]\nDisk=10\n"
      "[disk.11]\nImage=disks/fixedcard.img\nBus=sd\nRemovable=0\n"
      "[disk.12]\nImage=disks/vhd.img\nBus=virtual\n"
      "[disk.13]\nImage=disks/silent.img\nBus=usb\nUsbPort=7\nSerial=SILENT\n");
  HostFixture host(m);
  const auto stick = MakeImage(m, "stick.img", 32 << 20);
  // Two 8 MiB type-6 partitions. The second starts at sector 2048 + 16384 = 18432, that is 9 MiB,
  // the offset that F: is mounted from below.
  MustRun({"sfdisk", "-q", stick.string()}, "label: dos\n2048,8M,6\n,8M,6\n");
  MakeFat(stick, "STICK", 2048, 8192);
  MakeFat(stick, "OTHER", 2048 + 16384, 8192);
  // A file system over the whole image, 65536 KiB = 64 MiB, with no partition table.
  MakeFat(MakeImage(m, "uas.img", 64 << 20), "T5DATA", 0, 65536);
  // 4 MiB is below the 8.00MB minimum, so this disk is eliminated for size.
  MakeImage(m, "tiny.img", 4 << 20);
  MakeImage(m, "card.img", 16 << 20);
  // A zero-size image: the disk is eliminated as having no media.
  MakeImage(m, "nocard.img", 0);
  // A Dev Drive: an MSR and a 25 GiB basic-data partition holding ReFS.
  const auto devdrive = MakeImage(m, "devdrive.img", 26ull << 30);
  // A 16 MiB partition of type 0c01, then one of type 0700 filling the rest of the disk.
  MustRun({"sgdisk", "-n1:0:+16M", "-t1:0c01", "-n2:0:0", "-t2:0700", devdrive.string()});
  {
    std::fstream f(devdrive, std::ios::in | std::ios::out | std::ios::binary);
    // The second partition starts at sector 2048 + 32768 (16 MiB after the first's start). Offset
    // 3 of its boot sector is the file-system name field, which gets "ReFS".
    f.seekp((2048 + 32768) * 512ll + 3);
    f.write("ReFS\0\0\0\0", 8);
  }
  // The whole image becomes NTFS labelled PortableBaseLayer, the disk eliminated as a Windows
  // Sandbox VHD.
  MustRun({"mkntfs", "-Q", "-F", "-q", "-L", "PortableBaseLayer", MakeImage(m, "sandbox.img", 16 << 20).string()});
  for (const char* image : {"sata.img", "nohub.img", "noname.img", "windows.img", "vhd.img", "silent.img"})
    MakeImage(m, image, 16 << 20);
  // A card reader disk configured Removable=0, with a FAT file system mounted below as G:.
  MakeFat(MakeImage(m, "fixedcard.img", 16 << 20), "FIXED", 0, 16384);

  // 0x80 is disk.0. Its partitions at 1 MiB and 9 MiB become E: and F:, hence the stick's "E:F:"
  // and its two letters.
  ASSERT_TRUE(MountPartitionVolume("E:\\", GetPartitionVolumeName(0x80, 1 << 20, TRUE).c_str()));
  ASSERT_TRUE(MountPartitionVolume("F:\\", GetPartitionVolumeName(0x80, 9 << 20, TRUE).c_str()));
  // 0x8B is disk.11, the fixed card. A mounted partition there eliminates it as non-removable.
  ASSERT_TRUE(MountPartitionVolume("G:\\", GetPartitionVolumeName(0x8B, 0, TRUE).c_str()));
  platform::debug_output::Clear();

  std::vector<DriveDeviceInfo> devices(1);  // appended to, never cleared
  devices[0].Name = "kept";
  ASSERT_TRUE(EnumerateDriveDevices(devices));
  const std::string log = AllLines();
  // The kept entry plus seven disks: the stick, the UAS disk, the card, the one on no hub, the
  // unnamed one, the VHD and the silent one.
  ASSERT_EQ(devices.size(), 8u) << log;
  EXPECT_EQ(devices[0].Name, "kept");

  const DriveDeviceInfo& s = devices[1];
  // Built from the ini's vendor, product, revision and serial, in upper case, with "&0" after the
  // serial.
  EXPECT_EQ(s.Id, "USBSTOR\\DISK&VEN_SANDISK&PROD_CRUZER_BLADE&REV_1.00\\AA11&0");
  EXPECT_EQ(s.Name, "SanDisk Cruzer Blade USB Device");
  // 32 << 20 bytes shows as 32.00MB, after the letters of both of the stick's partitions.
  EXPECT_EQ(s.DisplayName, "E:F: | 32.00MB | SanDisk Cruzer Blade USB Device");
  EXPECT_EQ(s.Label, "STICK");
  EXPECT_EQ(s.HubPath, platform::disk::MachineHubPath());
  EXPECT_EQ(s.Port, 3u);
  EXPECT_EQ(s.DriveIndex, 0x80u);
  EXPECT_EQ(s.Size, 32u << 20);
  EXPECT_EQ(s.Letters, (std::vector<char>{'E', 'F'}));
  EXPECT_EQ(DebugLogCountHolding("Found USB 2.0 device 'SanDisk Cruzer Blade USB Device' (0781:5567)"), 1);

  const DriveDeviceInfo& u = devices[2];
  EXPECT_EQ(u.Name, "Samsung Portable SSD T5 UAS Device");
  EXPECT_EQ(u.DisplayName, "64.00MB | Samsung Portable SSD T5 SCSI Disk Device");  // the name Windows gave
  EXPECT_EQ(u.Label, "T5DATA");  // read from the first volume: the disk has no letter
  EXPECT_EQ(u.Port, 4u);
  EXPECT_TRUE(u.Letters.empty());
  EXPECT_EQ(DebugLogCountHolding("Found UAS (USB 3.0) device 'Samsung Portable SSD T5 UAS Device' (04E8:61F5)"), 1);

  const DriveDeviceInfo& card = devices[3];
  // Drive indexes follow the disk sections: disk.3 is 0x83. The card image holds no file system,
  // so its label is NO_LABEL.
  EXPECT_EQ(card.DriveIndex, 0x83u);
  EXPECT_EQ(card.Label, "NO_LABEL");
  EXPECT_EQ(card.DisplayName, "16.00MB | SD Memory Card");

  const DriveDeviceInfo& noHub = devices[4];  // on no hub: listed without hub and port
  EXPECT_EQ(noHub.DriveIndex, 0x88u);
  EXPECT_EQ(noHub.HubPath, "");
  EXPECT_EQ(noHub.Port, 0u);
  // Its ids came from its own device id rather than from a hub, which the [ID] mark at the end
  // records.
  EXPECT_EQ(DebugLogCountHolding("Found USB device 'USB Device' (090C:1000) [ID]"), 1);

  const DriveDeviceInfo& noName = devices[5];
  EXPECT_EQ(noName.DriveIndex, 0x89u);
  // The empty friendly name fails the lookup, and the generic name stands in.
  EXPECT_EQ(noName.Name, "USB Storage Device (Generic)");
  EXPECT_EQ(DebugLogCountHolding("SetupDiGetDeviceRegistryProperty (Friendly Name) failed: "), 1);
  EXPECT_EQ(DebugLogCountHolding("Found USB device 'USB Storage Device (Generic)' (????:?\?\?\?)"), 1);

  const DriveDeviceInfo& vhd = devices[6];
  EXPECT_EQ(vhd.DriveIndex, 0x8Cu);
  EXPECT_EQ(vhd.DisplayName, "16.00MB | Msft Virtual Disk SCSI Disk Device");

  // On the hub, but the hub reports no ids for its port: the hub lookup did not succeed.
  const DriveDeviceInfo& silent = devices[7];
  // Port 7 is configured, yet the hub reports no ids for it, so the disk is listed with no hub
  // path and port 0.
  EXPECT_EQ(silent.DriveIndex, 0x8Du);
  EXPECT_EQ(silent.HubPath, "");
  EXPECT_EQ(silent.Port, 0u);
  // Exactly three disks are matched through the machine hub.
  EXPECT_EQ(DebugLogCountHolding("  Matched with Hub: '" + platform::disk::MachineHubPath() + "'"), 3);

  for (const char* line : {
           "Device eliminated because it is smaller than 8.00MB",
           "Device eliminated because it appears to contain no media",
           "Device eliminated because it was detected as a Microsoft Dev Drive",
           "Device eliminated because it is a Windows Sandbox VHD",
           "Found non-USB non-removable device 'SCSI Disk Device' => Eliminated",
           "Removing C: from the list: This is the system disk!",
           "Device eliminated because it contains a mounted partition that is set as non-removable",
       })
    EXPECT_EQ(DebugLogCountHolding(line), 1) << line << "\n" << log;
  // Only the sata disk falls to the non-USB non-removable rule; the other eliminations have their
  // own lines.
  EXPECT_EQ(DebugLogCountHolding("=> Eliminated"), 1) << log;
  // No ids: the tiny disk, the unnamed one, the Windows disk, the one its hub says nothing of.
  EXPECT_EQ(DebugLogCountHolding("(????:?\?\?\?)"), 4);
  // Three, matching the three disks configured with Bus=virtual, two of which are eliminated
  // later.
  EXPECT_EQ(DebugLogCountHolding("Found VHD device 'Msft Virtual Disk SCSI Disk Device'"), 3);
}

TEST(UsbDeviceEnumeration, FixedDiskScanLooksAtNonRemovableDisksOnly) {
  TempMachine m(HostFixture::HostIni() +
                "[disk.0]\nImage=disks/a.img\nBus=sata\n[disk.1]\nImage=disks/b.img\nBus=sata\n"
                "[disk.2]\nImage=disks/c.img\nBus=usb\n");
  HostFixture host(m);
  MakeImage(m, "a.img", 16 << 20);
  MakeImage(m, "b.img", 4 << 20);
  MakeImage(m, "c.img", 4 << 20);  // removable by policy: not looked at
  platform::debug_output::Clear();
  // Only the two sata disks are looked at. The 4 MiB one is eliminated for size, and nothing is
  // described.
  EXPECT_TRUE(ScanFixedDiskInterfaces());
  EXPECT_EQ(DebugLogCountHolding("Device eliminated because it is smaller than 8.00MB"), 1);
  EXPECT_EQ(DebugLogCountHolding("Found "), 0);  // it lists nothing
}

TEST(UsbDeviceEnumeration, AtMost64Devices) {
  std::string ini;
  // Sections 0 to 64: 65 USB disks.
  for (int n = 0; n <= 64; ++n) ini += "[disk." + std::to_string(n) + "]\nImage=disks/d" + std::to_string(n) + ".img\nBus=usb\n";
  TempMachine m(HostFixture::HostIni() + ini);
  HostFixture host(m);
  // Each image has exactly the minimum size, so size eliminates none of them.
  for (int n = 0; n <= 64; ++n) MakeImage(m, "d" + std::to_string(n) + ".img", kMinDriveDeviceSize);
  platform::debug_output::Clear();
  std::vector<DriveDeviceInfo> devices;
  ASSERT_TRUE(EnumerateDriveDevices(devices));
  ASSERT_EQ(devices.size(), 64u);
  // The 64th listed disk is 0x80 + 63 = 0xBF; disk.64 is never reached.
  EXPECT_EQ(devices.back().DriveIndex, 0x80u + 63);
  EXPECT_EQ(DebugLogCountHolding("Warning: Found more than 64 drives - ignoring remaining ones..."), 1);
  EXPECT_EQ(DebugLogCountHolding("Found USB device "), 64);  // the 65th is not looked at
}

}  // namespace

// A stick the program cannot write (its image immutable, as chattr +i makes it) is listed, with
// ReadOnly set and the mark that says why at the end of its name; the same stick writable again
// is listed plainly.
TEST(UsbDeviceEnumeration, AReadOnlyStickIsListedAndMarked) {
  TempMachine m(HostFixture::HostIni() +
                "[disk.0]\nImage=disks/ro.img\nBus=usb\nRemovable=1\nVendor=Kingston\nProduct=DataTraveler\n"
                "Serial=RO1\nUsbVid=0951\nUsbPid=1666\nUsbPort=2\nUsbSpeed=480\n");
  HostFixture host(m);
  const auto image = MakeImage(m, "ro.img", 32 << 20);
  int code = -1;
  // RunTool stores chattr's exit status in code, and any failure skips the test.
  RunTool({"chattr", "+i", image.string()}, {}, &code);
  if (code != 0) GTEST_SKIP() << "chattr +i needs root and a file system that keeps the flag";
  // chattr -i runs when the test returns, even after a failed ASSERT, so the image is not left
  // immutable.
  struct Unfreeze {
    std::filesystem::path file;
    ~Unfreeze() { RunTool({"chattr", "-i", file.string()}); }
  } unfreeze{image};
  platform::debug_output::Clear();
  std::vector<DriveDeviceInfo> devices;
  ASSERT_TRUE(EnumerateDriveDevices(devices));
  ASSERT_EQ(devices.size(), 1u) << AllLines();
  EXPECT_TRUE(devices[0].ReadOnly);
  // kReadOnlyMark is added after the whole display name.
  EXPECT_EQ(devices[0].DisplayName, std::string("32.00MB | Kingston DataTraveler USB Device") + kReadOnlyMark);
  EXPECT_EQ(DebugLogCountHolding("Device is write-protected"), 1);

  RunTool({"chattr", "-i", image.string()});
  // EnumerateDriveDevices appends to the vector, so without clearing it the first listing would
  // still be in it.
  devices.clear();
  ASSERT_TRUE(EnumerateDriveDevices(devices));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_FALSE(devices[0].ReadOnly);
  EXPECT_EQ(devices[0].DisplayName, "32.00MB | Kingston DataTraveler USB Device");
}
