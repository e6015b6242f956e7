/*
 * Checks how disk identities are assembled from the machine ini and a fake sysfs tree. A [disk.N]
 * section either holds vendor, product, revision and serial itself or names a block device whose
 * sysfs files are read, and a value in the section wins over the device's. HostFixture writes
 * files and relative symlinks under the machine root, so the code under test must follow sys/block
 * links to reach the device directory. DiskOfDrive maps a drive letter to the number in its
 * [drive.X] section.
 */
#include "platform/sysinfo/DiskIdentity.h"

#include <gtest/gtest.h>

#include "tests/fixtures/HostFixture.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::HostFixture;
using sandpiper::test::TempMachine;

namespace {

TEST(DiskIdentity, FromMachineIniAndSysfs) {
  // Disk 0 has no Device and comes wholly from the ini. Disks 1 and 2 point at the sysfs devices
  // built below, and disk 3 names a path. Drive D's disk number 300 is out of range.
  TempMachine machine(HostFixture::HostIni() +
                      "[disk.0]\nVendor=ATA\nProduct=Pebble SSD 512G\nRevision=1.0\nSerial=  PB2024000123  \n"
                      "[disk.1]\nDevice=sda\n"
                      "[disk.2]\nDevice=nvme0n1\nSerial=OVERRIDE\n"
                      "[disk.3]\nDevice=../etc\n"
                      "[drive.C]\nDisk=1\n[drive.D]\nDisk=300\n");
  HostFixture host(machine);
  host.Write("sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/vendor", "ATA     \n");
  host.Write("sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/model", "Pebble HDD 2T    \n");
  host.Write("sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/rev", "0001\n");
  // The unit serial number page: header 00 80 00 0D, then the serial (13 bytes) led by blanks.
  host.Write("sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/vpd_pg80",
             std::string("\x00\x80\x00\x0d", 4) + "  WD-12345678" + "garbage past the length");
  host.Write("sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/size", "3907029168\n");
  // sys/block/sda resolves to the block directory under the SCSI device. Its device link climbs
  // three levels back to 0:0:0:0, where vendor, model, rev and vpd_pg80 sit.
  host.Link("../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sys/block/sda");
  host.Link("../../../0:0:0:0", "sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/device");
  host.Write("sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/model", "Pebble NVMe 1T\n");
  host.Write("sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/firmware_rev", "2B2QEXM7\n");
  host.Write("sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/serial", "S4EWNX0N123456\n");
  host.Write("sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1/size", "2000409264\n");
  host.Link("../devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1", "sys/block/nvme0n1");
  // For NVMe the device link lands on the controller directory nvme0, whose model, firmware_rev
  // and serial files are named differently from the SCSI ones.
  host.Link("../../nvme0", "sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1/device");

  auto zero = sysinfo::ReadDiskIdentity(0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->vendor, L"ATA");
  EXPECT_EQ(zero->product, L"Pebble SSD 512G");
  EXPECT_EQ(zero->revision, L"1.0");
  EXPECT_EQ(zero->serial, L"PB2024000123");

  auto one = sysinfo::ReadDiskIdentity(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->vendor, L"ATA");
  EXPECT_EQ(one->product, L"Pebble HDD 2T");
  EXPECT_EQ(one->revision, L"0001");
  // The page length 0x0D covers 13 bytes, exactly "  WD-12345678". The two leading blanks are
  // trimmed and the garbage after the length is never taken.
  EXPECT_EQ(one->serial, L"WD-12345678");

  auto two = sysinfo::ReadDiskIdentity(2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->product, L"Pebble NVMe 1T");
  EXPECT_EQ(two->revision, L"2B2QEXM7");
  EXPECT_EQ(two->serial, L"OVERRIDE") << "the section wins over the device";
  // Reading the block device directly shows the serial the disk.2 section replaced.
  auto nvme = sysinfo::ReadBlockDeviceIdentity("nvme0n1");
  ASSERT_TRUE(nvme);
  EXPECT_EQ(nvme->serial, L"S4EWNX0N123456");

  auto three = sysinfo::ReadDiskIdentity(3);
  ASSERT_TRUE(three) << "the disk exists";
  EXPECT_EQ(three->serial, L"") << "a device name that is a path is refused";
  EXPECT_FALSE(sysinfo::ReadBlockDeviceIdentity("../etc"));
  EXPECT_FALSE(sysinfo::ReadBlockDeviceIdentity("sdz"));
  // No [disk.4] section exists, and a negative number is refused as well.
  EXPECT_FALSE(sysinfo::ReadDiskIdentity(4));
  EXPECT_FALSE(sysinfo::ReadDiskIdentity(-1));

  EXPECT_EQ(sysinfo::DiskOfDrive(L'C'), 1);
  EXPECT_EQ(sysinfo::DiskOfDrive(L'c'), 1) << "sections ignore case";
  EXPECT_FALSE(sysinfo::DiskOfDrive(L'D')) << "disk numbers stop at 254";
  EXPECT_FALSE(sysinfo::DiskOfDrive(L'E'));
}

}  // namespace
