/*
 * Tests how STORAGE_DEVICE_DESCRIPTOR bytes are parsed into a HardDiskIdentity, and then
 * CHardDiskInfo's disk queries against FakeStorageDevices. ParseStorageDeviceDescriptor reads the
 * vendor, product, revision and serial texts through offsets stored in the descriptor header. The
 * tests move those offsets with SetDescriptorField to reach its edge cases. The CHardDiskInfo
 * tests open devices by \\.\PhysicalDriveN or \\.\X: names in the fake. The fake records the names
 * opened, the access asked for and the handles still open, so each test can check that handles are
 * closed and which error text is left.
 */
#include "Utility/CHardDiskInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/Errors.h"
#include "tests/Utility/FakeStorageDevices.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::BuildDescriptor;
using sandpiper::test::DescriptorSpec;
using sandpiper::test::FakeDevice;
using sandpiper::test::FakeStorageDevices;
using sandpiper::test::SetDescriptorField;
using sandpiper::test::TempMachine;

namespace {

// These are the offsets of the header fields that say where the vendor and serial texts begin, so
// tests can overwrite them in built descriptors.
constexpr std::size_t kVendorField = offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset);
constexpr std::size_t kSerialField = offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset);

// Seeds the serial with text, so a test can see that the parser replaces it even when the
// descriptor gives no serial.
HardDiskIdentity Parse(const std::vector<unsigned char>& bytes) {
  HardDiskIdentity id;
  id.SerialNumber = L"left over";
  ParseStorageDeviceDescriptor(bytes.data(), bytes.size(), id);
  return id;
}

TEST(ParseStorageDeviceDescriptor, FixtureDescriptors) {
  struct Case {
    const char* name;
    DescriptorSpec spec;
    const wchar_t *vendor, *product, *revision, *serial;
  } cases[] = {
      // An ATA disk reports no vendor (offset 0) and pads its serial number with blanks.
      {"ata", {"", "Samsung SSD 860 EVO 500GB", "RVT04B6Q", "     S3Z2NB0K123456A     "}, L"",
       L"Samsung SSD 860 EVO 500GB", L"RVT04B6Q", L"S3Z2NB0K123456A"},
      {"nvme", {"NVMe", "WDC WDS500G2B0C-00PXH0", "211070WD", "E823_8FA6_BF53_0001_001B_448B_4566_1234."},
       L"NVMe", L"WDC WDS500G2B0C-00PXH0", L"211070WD", L"E823_8FA6_BF53_0001_001B_448B_4566_1234."},
      {"usb", {"SanDisk ", "Ultra           ", "1.00", "4C530001230914112045", true, 7}, L"SanDisk",
       L"Ultra", L"1.00", L"4C530001230914112045"},
      // Blanks, then tabs, then CR, then LF go from both ends, in that order.
      {"blanks", {"VEND  ", "P", "R", " \tSER\n"}, L"VEND", L"P", L"R", L"SER"},
      // The ANSI code page is GBK here.
      {"gbk", {"\xB4\xC5\xC5\xCC", "P", "", ""}, L"磁盘", L"P", L"", L""},
  };
  for (const Case& c : cases) {
    // Each case builds a descriptor from its spec and checks all four texts, naming the case in
    // any failure.
    HardDiskIdentity id = Parse(BuildDescriptor(c.spec));
    EXPECT_EQ(id.VendorId, c.vendor) << c.name;
    EXPECT_EQ(id.ProductId, c.product) << c.name;
    EXPECT_EQ(id.ProductRevision, c.revision) << c.name;
    EXPECT_EQ(id.SerialNumber, c.serial) << c.name;
  }
}

TEST(ParseStorageDeviceDescriptor, OffsetZeroOrOutsideTheBytesGivesAnEmptyText) {
  std::vector<unsigned char> bytes = BuildDescriptor({"VENDOR", "PRODUCT", "REV", "SERIAL"});
  // An offset of 0 marks the field as absent.
  SetDescriptorField(bytes, kSerialField, 0);
  EXPECT_EQ(Parse(bytes).SerialNumber, L"");
  EXPECT_EQ(Parse(bytes).VendorId, L"VENDOR");  // the rest is unaffected
  // An offset equal to the byte count points just past the end, so nothing is read.
  SetDescriptorField(bytes, kSerialField, static_cast<DWORD>(bytes.size()));
  EXPECT_EQ(Parse(bytes).SerialNumber, L"");
  // An offset near the top of the 32-bit range also lies outside the bytes and gives empty text.
  SetDescriptorField(bytes, kSerialField, 0xFFFFFFF0u);
  EXPECT_EQ(Parse(bytes).SerialNumber, L"");
}

TEST(ParseStorageDeviceDescriptor, TextWithoutTerminatorStopsAtTheEndOfTheBytes) {
  std::vector<unsigned char> bytes = BuildDescriptor({"", "", "", "SERIAL"});
  bytes.pop_back();  // the serial's terminator
  EXPECT_EQ(Parse(bytes).SerialNumber, L"SERIAL");
  // A short answer that holds only part of the header gives empty texts.
  std::vector<unsigned char> header(bytes.begin(), bytes.begin() + 14);
  HardDiskIdentity id = Parse(header);
  EXPECT_EQ(id.VendorId, L"");
  EXPECT_EQ(id.SerialNumber, L"");
}

TEST(ParseStorageDeviceDescriptor, LongTextIsCutAt259Bytes) {
  std::vector<unsigned char> bytes = BuildDescriptor({"", "", "", std::string(400, 'X')});
  // Of the 400 X's, only the first 259 are kept.
  EXPECT_EQ(Parse(bytes).SerialNumber, std::wstring(259, L'X'));
}

// Members are built in order: the machine first, then the fake, then the scope that sends device
// calls to the fake. Destruction runs in reverse, so the scope ends while the fake still exists.
struct Disks {
  TempMachine machine;
  FakeStorageDevices fake;
  storage_io::ScopedDeviceIo scoped{&fake};
};

TEST(CHardDiskInfo, ReadsTheIdentityOfADiskByNumber) {
  Disks d;
  // Disk 1 is the only disk the fake knows. Its serial is given with leading blanks, which the
  // read trims.
  d.fake.devices[L"\\\\.\\PhysicalDrive1"].descriptor = BuildDescriptor({"", "ST1000DM010", "CC43", "  Z9A1B2C3"});
  CHardDiskInfo info;
  HardDiskIdentity id;
  ASSERT_TRUE(info.getHDInfoByIndex(1, id));
  EXPECT_EQ(id.ProductId, L"ST1000DM010");
  EXPECT_EQ(id.SerialNumber, L"Z9A1B2C3");
  EXPECT_EQ(d.fake.lastAccess, 0u);  // a property query needs no read or write access
  // Every handle opened for the query is closed again.
  EXPECT_EQ(d.fake.openHandles, 0);
  // The same disk gives the same text on every call.
  HardDiskIdentity again;
  ASSERT_TRUE(info.getHDInfoByIndex(1, again));
  EXPECT_EQ(again.SerialNumber, id.SerialNumber);
}

TEST(CHardDiskInfo, MissingDiskFailsWithoutTouchingTheErrorText) {
  Disks d;
  CHardDiskInfo info;
  HardDiskIdentity id;
  id.SerialNumber = L"old";
  EXPECT_FALSE(info.getHDInfoByIndex(3, id));
  // The identity is cleared even on failure, so no text from an earlier disk remains.
  EXPECT_EQ(id.SerialNumber, L"");
  // Failing to open the disk sets no error text, unlike the failed query in the next test.
  EXPECT_STREQ(info.GetErrText(), L"");
  ASSERT_EQ(d.fake.opened.size(), 1u);
  // The index is turned into the \\.\PhysicalDriveN name, which is opened exactly once.
  EXPECT_EQ(d.fake.opened[0], L"\\\\.\\PhysicalDrive3");
}

TEST(CHardDiskInfo, FailedPropertyQuerySetsStep125) {
  Disks d;
  // Indexing the map creates an entry with no descriptor, so the open works but the property query
  // fails.
  d.fake.devices[L"\\\\.\\PhysicalDrive0"];  // opens, but answers no descriptor
  CHardDiskInfo info;
  HardDiskIdentity id;
  EXPECT_FALSE(info.getHDInfo("\\\\.\\PhysicalDrive0", id));
  // The text names the call, the method and step 125.
  EXPECT_STREQ(info.GetErrText(), L"Err:CreateFile,CHardDiskInfo::getHDInfo,125,1");
  EXPECT_EQ(d.fake.openHandles, 0);
}

TEST(CHardDiskInfo, DriveLetterToDiskNumber) {
  Disks d;
  // STORAGE_DEVICE_NUMBER holds the device type, device number and partition number. The device
  // number, 2, is what the letter maps to.
  d.fake.devices[L"\\\\.\\C:"].number = STORAGE_DEVICE_NUMBER{7, 2, 1};
  d.fake.devices[L"\\\\.\\E:"];  // a volume that does not answer the query
  CHardDiskInfo info;
  EXPECT_EQ(info.getPhysicalDriveFromPartitionLetter('C'), 2);
  // A path that begins with the letter gives the same disk as the bare letter.
  EXPECT_EQ(info.getPhysicalDriveFromPartitionLetter(std::string("C:\\Windows")), 2);
  EXPECT_EQ(info.getPhysicalDriveFromPartitionLetter('D'), -1);
  // D has no entry, so the volume open fails at step 205.
  EXPECT_STREQ(info.GetErrText(), L"Err:CreateFile,CHardDiskInfo::getPhysicalDriveFromPartitionLetter,205,2");
  EXPECT_EQ(info.getPhysicalDriveFromPartitionLetter('E'), -1);
  // E opens but answers no number, so the failure is reported at step 223.
  EXPECT_STREQ(info.GetErrText(), L"Err:CreateFile,CHardDiskInfo::getPhysicalDriveFromPartitionLetter,223,1");
  EXPECT_EQ(d.fake.openHandles, 0);
}

TEST(CHardDiskInfo, SystemDiskIsTheDiskOfTheSystemFolder) {
  Disks d;
  // C: sits on disk 1, so disk 1's identity is the one chosen. Disk 0 is present to show that the
  // choice is not simply the first disk.
  d.fake.devices[L"\\\\.\\C:"].number = STORAGE_DEVICE_NUMBER{7, 1, 3};
  d.fake.devices[L"\\\\.\\PhysicalDrive1"].descriptor = BuildDescriptor({"", "SYSTEM DISK", "1", "SYS-001"});
  d.fake.devices[L"\\\\.\\PhysicalDrive0"].descriptor = BuildDescriptor({"", "OTHER", "1", "OTHER-000"});
  CHardDiskInfo info;
  HardDiskIdentity id;
  ASSERT_TRUE(info.getSystemHDInfo(id));
  EXPECT_EQ(id.SerialNumber, L"SYS-001");
}

TEST(CHardDiskInfo, SystemDiskUnknownTriesDiskMinusOne) {
  Disks d;
  d.fake.devices[L"\\\\.\\PhysicalDrive0"].descriptor = BuildDescriptor({"", "P", "1", "S"});
  CHardDiskInfo info;
  HardDiskIdentity id;
  // With no C: volume the disk number stays -1, and that number still goes into a device name. The
  // open then fails even though disk 0 exists.
  EXPECT_FALSE(info.getSystemHDInfo(id));
  EXPECT_EQ(d.fake.opened.back(), L"\\\\.\\PhysicalDrive-1");
}

TEST(CHardDiskInfo, EnumerationStopsAtTheFirstMissingDisk) {
  Disks d;
  d.fake.devices[L"\\\\.\\PhysicalDrive0"].descriptor = BuildDescriptor({"", "ZERO", "1", "S0"});
  d.fake.devices[L"\\\\.\\PhysicalDrive2"].descriptor = BuildDescriptor({"", "TWO", "1", "S2"});
  CHardDiskInfo info;
  // Disk 1 is absent, so the loop stops after disk 0 and never reaches disk 2.
  ASSERT_TRUE(info.EnumAllHDInfo());
  ASSERT_EQ(info.GetDiskList().size(), 1u);
  EXPECT_EQ(info.GetDiskList()[0].ProductId, L"ZERO");
  // Reset empties the list; a machine without disks lists none.
  info.Reset();
  EXPECT_TRUE(info.GetDiskList().empty());
  d.fake.devices.clear();
  // An empty list counts as failure.
  EXPECT_FALSE(info.EnumAllHDInfo());
}

TEST(CHardDiskInfo, WithoutDiskDevicesThePlatformOpenFailsCleanly) {
  TempMachine machine;
  CHardDiskInfo info;
  HardDiskIdentity id;
  // Without the fake, opens go to the platform, where no disk devices exist.
  EXPECT_FALSE(info.getHDInfoByIndex(0, id));
  EXPECT_STREQ(info.GetErrText(), L"");
  EXPECT_EQ(info.getPhysicalDriveFromPartitionLetter('C'), -1);
  // Only the prefix is checked, because the code after step 205 comes from the platform.
  EXPECT_EQ(std::wstring(info.GetErrText()).rfind(L"Err:CreateFile,CHardDiskInfo::getPhysicalDriveFromPartitionLetter,205,", 0),
            0u);
}

}  // namespace
