/*
 * Checks device probing over a sysfs tree laid out under a TempMachine's host root, and over
 * hand-made records swapped in with ScopedDeviceSource. The checks cover network adapter and
 * driverless-device listings, the setup-style calls that walk the tree, and the volume and disk
 * helpers over FakeStorageDevices. HostTree creates the sysfs folders and the relative links the
 * probe follows, and BuildAdapterMachine fills one tree shared by several tests. Each test builds
 * its own tree and machine, so nothing carries over between tests.
 */
#include "Share/DeviceProbe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace std::string_literals;

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "tests/Utility/FakeStorageDevices.h"
#include "tests/fixtures/TempMachine.h"

namespace fs = std::filesystem;
using namespace device_setup;
using sandpiper::test::FakeStorageDevices;
using sandpiper::test::TempMachine;

namespace {

// The upper-case class GUID every listed adapter must carry; a lower-case GUID property must also
// come out in this form.
constexpr wchar_t kNetGuid[] = L"{4D36E972-E325-11CE-BFC1-08002BE10318}";

// A host tree with sysfs below <machine>/host, named by machine.ini [host] root=.
class HostTree {
 public:
  // machine.ini names host as the root, so the probe reads <machine>/host/sys. SystemDrive serves
  // the disk tests. Bus and class folders exist from the start, so a bus without devices still has
  // its devices folder.
  HostTree() : machine_("[host]\nroot=host\n[environment]\nSystemDrive=C:\n"), sys_(machine_.Root() / "host" / "sys") {
    for (const char* bus : {"pci", "usb", "virtio"}) fs::create_directories(sys_ / "bus" / bus / "devices");
    fs::create_directories(sys_ / "class" / "net");
  }

  // A device folder below sys/devices with its files; `bus` names its subsystem; a driver name
  // binds one; uevent is written unless told not to.
  fs::path Device(const std::string& path, const std::string& bus, const std::map<std::string, std::string>& files,
                  const std::string& driver, bool uevent = true) {
    // Each attribute file gets a trailing newline, as sysfs attributes have. The subsystem link
    // points at the bus, and a driver link is added only for a non-empty driver name. Last comes a
    // link in the bus's devices folder, named by the device folder's last component.
    const fs::path dir = sys_ / "devices" / path;
    fs::create_directories(dir);
    for (const auto& [name, text] : files) Write(dir / name, text + "\n");
    Link(sys_ / "bus" / bus, dir / "subsystem");
    if (!driver.empty()) {
      fs::create_directories(sys_ / "bus" / bus / "drivers" / driver);
      Link(sys_ / "bus" / bus / "drivers" / driver, dir / "driver");
    }
    // With an empty driver the uevent still exists but holds DRIVER= with no value. Without a
    // uevent the device later reports CR_NO_SUCH_DEVNODE.
    if (uevent) Write(dir / "uevent", "DRIVER=" + driver + "\n");
    Link(dir, sys_ / "bus" / bus / "devices" / dir.filename());
    return dir;
  }

  fs::path Pci(const std::string& slot, const std::string& vendor, const std::string& device,
               const std::string& classCode, const std::string& driver, bool uevent = true) {
    // Every PCI device gets subsystem ids 0x1028/0x0827 and revision 0x21, which appear in the
    // expected ids as SUBSYS_08271028&REV_21: subsystem device first, then subsystem vendor.
    return Device("pci0000:00/" + slot, "pci",
                  {{"vendor", vendor}, {"device", device}, {"subsystem_vendor", "0x1028"},
                   {"subsystem_device", "0x0827"}, {"revision", "0x21"}, {"class", classCode}},
                  driver, uevent);
  }

  // Every interface reports operstate up. Only a non-empty device gets a device link, so lo and
  // docker0 have none.
  void Net(const std::string& name, const fs::path& device) {
    const fs::path dir = sys_ / "class" / "net" / name;
    fs::create_directories(dir);
    Write(dir / "operstate", "up\n");
    if (!device.empty()) Link(device, dir / "device");
  }

  const fs::path& Sys() const { return sys_; }

 private:
  // Links within the tree are relative, as sysfs writes them, so they resolve inside the host root.
  static void Link(const fs::path& target, const fs::path& link) {
    // The link text is made relative to the link's own folder, so following it stays under the
    // host root wherever the TempMachine lives.
    fs::create_symlink(target.lexically_relative(link.parent_path()), link);
  }
  static void Write(const fs::path& file, const std::string& text) {
    // Binary mode keeps the text byte for byte, with no newline translation.
    std::ofstream(file, std::ios::binary) << text;
  }
  TempMachine machine_;
  fs::path sys_;
};

// The machine of the adapter tests: wired, Wi-Fi, USB and virtual adapters, software ones, a
// vanished one and one without a readable state; plus a sound device without a driver.
void BuildAdapterMachine(HostTree& t) {
  t.Net("eth0", t.Pci("0000:00:1f.6", "0x8086", "0x15be", "0x020000", "e1000e"));
  t.Net("wlan0", t.Pci("0000:00:14.3", "0x8086", "0x2723", "0x028000", "iwlwifi"));
  // The USB device hangs below this controller, and the r8152 interface below the device. Only the
  // interface is linked from class/net, yet the listing reports the USB device's ids.
  t.Pci("0000:00:14.0", "0x8086", "0xa36d", "0x0c0330", "xhci_hcd");
  t.Device("pci0000:00/0000:00:14.0/usb2/2-1", "usb",
           {{"idVendor", "0bda"}, {"idProduct", "8153"}, {"bcdDevice", "3000"}, {"serial", "00E04C680001"},
            {"product", "USB 10/100/1000 LAN"}, {"bDeviceClass", "00"}},
           "usb");
  const fs::path usbIf = t.Device("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0", "usb", {}, "r8152");
  t.Net("enx00e04c680001", usbIf);
  t.Pci("0000:00:04.0", "0x1af4", "0x1041", "0x020000", "virtio-pci");
  // The network interface is the virtio device below the PCI function at 0000:00:04.0, and its ids
  // are that function's.
  t.Net("ens4", t.Device("pci0000:00/0000:00:04.0/virtio0", "virtio", {}, "virtio_net"));
  t.Net("lo", {});
  t.Net("docker0", {});
  // The link target was never created, so the interface names a device that no longer exists.
  t.Net("ghost0", t.Sys() / "devices" / "pci0000:00" / "0000:00:1c.0");  // removed device
  // No uevent is written, so this adapter's state is unreadable.
  t.Net("wlan1", t.Pci("0000:00:1d.0", "0x8086", "0x24fd", "0x028000", "iwlwifi", false));
  // The only device without a driver, so it is the single problem device found in this tree.
  t.Pci("0000:00:1f.3", "0x8086", "0xa348", "0x040300", "");  // sound without a driver
}

// A set, so the comparison ignores listing order.
std::set<std::wstring> FriendlyNames(const std::vector<DeviceInfoEntry>& list) {
  std::set<std::wstring> names;
  for (const DeviceInfoEntry& e : list) names.insert(e.friendlyName);
  return names;
}

// lo and docker0 (no device), ghost0 (gone) and wlan1 (no uevent) are left out, leaving four
// adapters.
TEST(EnumNetAdapters, ListsOnlyPciAndUsbAdaptersWithAReadableState) {
  HostTree t;
  BuildAdapterMachine(t);
  std::vector<DeviceInfoEntry> adapters;
  ASSERT_EQ(EnumNetAdapters(adapters), 0u);
  EXPECT_EQ(FriendlyNames(adapters), (std::set<std::wstring>{L"enx00e04c680001", L"ens4", L"eth0", L"wlan0"}));

  for (const DeviceInfoEntry& e : adapters) {
    EXPECT_EQ(e.kind, 18u);
    EXPECT_EQ(e.className, L"Net");
    EXPECT_EQ(e.classGuid, kNetGuid);
    EXPECT_EQ(e.status, DN_DRIVER_LOADED | DN_STARTED);
    EXPECT_EQ(e.problem, 0u);
    EXPECT_FALSE(e.hardwareIds.empty());
  }
  const DeviceInfoEntry& eth = *std::find_if(adapters.begin(), adapters.end(),
                                             [](const DeviceInfoEntry& e) { return e.friendlyName == L"eth0"; });
  // Worked example: vendor 0x8086 gives VEN_8086, device 0x15be gives DEV_15BE, subsystem 0x0827
  // then 0x1028 gives SUBSYS_08271028, revision 0x21 gives REV_21. The slot 0000:00:1f.6 becomes
  // 0000&00&1F&6, upper-cased, with & for the colons and dot.
  EXPECT_EQ(eth.instanceId, L"PCI\\VEN_8086&DEV_15BE&SUBSYS_08271028&REV_21\\0000&00&1F&6");
  // Ids run from most to least specific: with revision, without it, then with the class code whole
  // (020000) and with its first four digits (0200).
  EXPECT_EQ(eth.hardwareIds, (std::vector<std::wstring>{L"PCI\\VEN_8086&DEV_15BE&SUBSYS_08271028&REV_21",
                                                         L"PCI\\VEN_8086&DEV_15BE&SUBSYS_08271028",
                                                         L"PCI\\VEN_8086&DEV_15BE&CC_020000",
                                                         L"PCI\\VEN_8086&DEV_15BE&CC_0200"}));
  // A PCI adapter's description is its driver name; the USB adapter's is its product file.
  EXPECT_EQ(eth.description, L"e1000e");
  EXPECT_EQ(GetDeviceIdFromInstanceId(eth.instanceId), L"PCI\\VEN_8086&DEV_15BE&SUBSYS_08271028&REV_21");

  const DeviceInfoEntry& usb = *std::find_if(
      adapters.begin(), adapters.end(), [](const DeviceInfoEntry& e) { return e.friendlyName == L"enx00e04c680001"; });
  // idVendor and idProduct give an upper-cased VID/PID and the serial is the instance part;
  // bcdDevice adds the REV form to the hardware ids.
  EXPECT_EQ(usb.instanceId, L"USB\\VID_0BDA&PID_8153\\00E04C680001");
  EXPECT_EQ(usb.hardwareIds, (std::vector<std::wstring>{L"USB\\VID_0BDA&PID_8153&REV_3000", L"USB\\VID_0BDA&PID_8153"}));
  EXPECT_EQ(usb.description, L"USB 10/100/1000 LAN");

  const DeviceInfoEntry& vm = *std::find_if(adapters.begin(), adapters.end(),
                                            [](const DeviceInfoEntry& e) { return e.friendlyName == L"ens4"; });
  EXPECT_EQ(GetDeviceIdFromInstanceId(vm.instanceId), L"PCI\\VEN_1AF4&DEV_1041&SUBSYS_08271028&REV_21");
}

// The list is appended to: the default entry already present stays at index 0.
TEST(EnumNetAdapters, AppendsToTheCallersList) {
  HostTree t;
  t.Net("eth0", t.Pci("0000:00:1f.6", "0x8086", "0x15be", "0x020000", "e1000e"));
  std::vector<DeviceInfoEntry> adapters(1);
  ASSERT_EQ(EnumNetAdapters(adapters), 0u);
  EXPECT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[1].friendlyName, L"eth0");
}

// A root that does not exist returns ERROR_PATH_NOT_FOUND and leaves the list untouched.
TEST(EnumNetAdapters, MachineWithoutSysfsReportsTheError) {
  TempMachine machine("[host]\nroot=nowhere\n");
  std::vector<DeviceInfoEntry> adapters;
  EXPECT_EQ(EnumNetAdapters(adapters), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(adapters.empty());
}

// In the info entry the status and problem are 0 and the instance id is empty. The id listing
// below reports the same device as DN_HAS_PROBLEM with CM_PROB_FAILED_INSTALL.
TEST(EnumProblemDevices, ListsDevicesWithoutADriver) {
  HostTree t;
  BuildAdapterMachine(t);
  std::vector<DeviceInfoEntry> devices;
  ASSERT_EQ(EnumProblemDevices(devices), 0u);
  ASSERT_EQ(devices.size(), 1u);
  const DeviceInfoEntry& d = devices[0];
  EXPECT_EQ(d.kind, 34u);
  EXPECT_EQ(d.className, L"MEDIA");
  EXPECT_EQ(d.classGuid, L"{4D36E96C-E325-11CE-BFC1-08002BE10318}");
  EXPECT_EQ(d.instanceId, L"");
  EXPECT_EQ(d.status, 0u);
  EXPECT_EQ(d.problem, 0u);
  EXPECT_EQ(d.hardwareIds.front(), L"PCI\\VEN_8086&DEV_A348&SUBSYS_08271028&REV_21");

  // Two entries go in and one comes out, so EnumProblemDeviceIds replaces the caller's contents
  // instead of appending.
  std::vector<DeviceIdLists> ids{DeviceIdLists(), DeviceIdLists()};
  ASSERT_EQ(EnumProblemDeviceIds(ids), 0u);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].status, DN_HAS_PROBLEM);
  EXPECT_EQ(ids[0].problem, CM_PROB_FAILED_INSTALL);
  EXPECT_EQ(ids[0].hardwareIds.size(), 4u);
  // The compatible id has vendor, device and revision but no SUBSYS part.
  EXPECT_EQ(ids[0].compatibleIds.front(), L"PCI\\VEN_8086&DEV_A348&REV_21");
}

// The setup calls over the host tree: the device behind each class link, read inside the root;
// a link whose device is gone still names it, with no state to read.
TEST(SysfsDeviceSource, NetClassFollowsTheLinksInsideTheHostRoot) {
  HostTree t;
  BuildAdapterMachine(t);
  HDEVINFO list = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
  ASSERT_NE(list, INVALID_HANDLE_VALUE);
  std::vector<std::pair<std::wstring, CONFIGRET>> found;
  SP_DEVINFO_DATA data{};
  // Enumeration stops at the first index for which SetupDiEnumDeviceInfo returns false.
  for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &data); ++i) {
    wchar_t id[256];
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdW(list, &data, id, 256, nullptr));
    ULONG status = 0, problem = 0;
    found.emplace_back(id, CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0));
  }
  // The list is destroyed before the comparison, so a failing EXPECT cannot leave it open.
  SetupDiDestroyDeviceInfoList(list);
  const std::vector<std::pair<std::wstring, CONFIGRET>> expected = {
      {L"ROOT\\NET\\0000", CR_SUCCESS},                                                   // docker0
      {L"PCI\\VEN_1AF4&DEV_1041&SUBSYS_08271028&REV_21\\0000&00&04&0", CR_SUCCESS},      // virtio's PCI function
      {L"USB\\VID_0BDA&PID_8153\\00E04C680001", CR_SUCCESS},                               // the interface's device
      {L"PCI\\VEN_8086&DEV_15BE&SUBSYS_08271028&REV_21\\0000&00&1F&6", CR_SUCCESS},      // eth0
      {L"PCI\\0000:00:1C.0", CR_NO_SUCH_DEVNODE},                                          // ghost0: gone
      {L"ROOT\\NET\\0005", CR_SUCCESS},                                                   // lo
      {L"PCI\\VEN_8086&DEV_2723&SUBSYS_08271028&REV_21\\0000&00&14&3", CR_SUCCESS},      // wlan0
      {L"PCI\\VEN_8086&DEV_24FD&SUBSYS_08271028&REV_21\\0000&00&1D&0", CR_NO_SUCH_DEVNODE},  // no uevent
  };
  EXPECT_EQ(found, expected);
}

// A source of hand-made records; chosen properties fail on the read that has a buffer.
class RecordSource : public IDeviceSource {
 public:
  // ListDevices copies these records out unless listError is set, in which case it returns that
  // error. Each failSecondRead pair is an instance id and a property whose buffered read fails.
  std::vector<DeviceRecord> devices;
  DWORD listError = 0;
  std::set<std::pair<std::wstring, DWORD>> failSecondRead;

  DWORD ListDevices(const GUID*, DWORD, std::vector<DeviceRecord>& out) override {
    if (listError) return listError;
    out = devices;
    return 0;
  }
  BOOL GetProperty(const DeviceRecord& d, DWORD property, DWORD* type, BYTE* buffer, DWORD size,
                   DWORD* required) override {
    // A read without a buffer still goes through, so the caller learns the size and then fails the
    // real read with ERROR_INVALID_DATA.
    if (buffer && failSecondRead.count({d.instanceId, property})) {
      platform::SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    return IDeviceSource::GetProperty(d, property, type, buffer, size, required);
  }
};

// Builds a started Net record whose only property is a hardware id equal to the instance id with
// -hw appended.
DeviceRecord Adapter(const std::wstring& instanceId) {
  DeviceRecord r;
  r.classGuid = GUID_DEVCLASS_NET;
  r.instanceId = instanceId;
  r.status = DN_STARTED;
  r.SetMultiText(SPDRP_HARDWAREID, {instanceId + L"-hw"});
  return r;
}

// PCI and USB ids are kept whatever the case of the bus name. SWD, ROOT and the two-letter "PC"
// are dropped, and so is the record with an unreadable status. A record with no hardware id, one
// with an overlong name and one whose id read fails are all kept.
TEST(EnumNetAdapters, FilterRulesOverRecords) {
  RecordSource source;
  source.devices.push_back(Adapter(L"pci\\ven_10ec&dev_8168\\01"));  // lower-case bus name
  source.devices.push_back(Adapter(L"USB\\VID_0BDA&PID_8153\\02"));
  source.devices.push_back(Adapter(L"SWD\\MSRRAS\\MS_NDISWANIP"));
  source.devices.push_back(Adapter(L"ROOT\\NET\\0000"));
  source.devices.push_back(Adapter(L"PC"));
  DeviceRecord unreadable = Adapter(L"PCI\\VEN_8086&DEV_2723\\03");
  unreadable.statusReadable = false;
  source.devices.push_back(unreadable);
  DeviceRecord noIds = Adapter(L"PCI\\VEN_8086&DEV_0001\\04");
  noIds.properties.erase(SPDRP_HARDWAREID);
  source.devices.push_back(noIds);
  DeviceRecord longName = Adapter(L"PCI\\VEN_8086&DEV_0002\\05");
  // Text properties are measured in UTF-16 bytes with the NUL: 511 characters plus the NUL are
  // 1024 bytes and are kept, while 512 plus the NUL are 1026 bytes and leave the name empty.
  longName.SetText(SPDRP_DEVICEDESC, std::wstring(511, L'd'));  // 1024 bytes with its NUL
  longName.SetText(SPDRP_FRIENDLYNAME, std::wstring(512, L'f'));  // 1026 bytes: too long
  longName.SetText(SPDRP_CLASSGUID, L"{4d36e972-e325-11ce-bfc1-08002be10318}");
  longName.SetText(SPDRP_CLASS, L"NetCustom");
  source.devices.push_back(longName);
  source.devices.push_back(Adapter(L"PCI\\VEN_8086&DEV_0003\\06"));
  // When the hardware id read fails, the entry falls back to its instance id as its only hardware
  // id, as the last check shows.
  source.failSecondRead.insert({L"PCI\\VEN_8086&DEV_0003\\06", SPDRP_HARDWAREID});
  ScopedDeviceSource scoped(&source);

  std::vector<DeviceInfoEntry> adapters;
  ASSERT_EQ(EnumNetAdapters(adapters), 0u);
  std::vector<std::wstring> ids;
  for (const DeviceInfoEntry& e : adapters) ids.push_back(e.instanceId);
  EXPECT_EQ(ids, (std::vector<std::wstring>{L"pci\\ven_10ec&dev_8168\\01", L"USB\\VID_0BDA&PID_8153\\02",
                                             L"PCI\\VEN_8086&DEV_0001\\04", L"PCI\\VEN_8086&DEV_0002\\05",
                                             L"PCI\\VEN_8086&DEV_0003\\06"}));
  EXPECT_EQ(adapters[0].hardwareIds, std::vector<std::wstring>{L"pci\\ven_10ec&dev_8168\\01-hw"});
  EXPECT_EQ(adapters[0].className, L"Net");        // no class property: the fallback
  EXPECT_EQ(adapters[0].classGuid, kNetGuid);       // no GUID property: the list's
  EXPECT_TRUE(adapters[2].hardwareIds.empty());     // no property at all: nothing
  EXPECT_EQ(adapters[3].description, std::wstring(511, L'd'));
  EXPECT_EQ(adapters[3].friendlyName, L"");
  EXPECT_EQ(adapters[3].classGuid, kNetGuid);       // upper-cased
  EXPECT_EQ(adapters[3].className, L"NetCustom");
  EXPECT_EQ(adapters[4].hardwareIds, std::vector<std::wstring>{L"PCI\\VEN_8086&DEV_0003\\06"});

  // On a listing error the error is returned and the five entries already in the list stay.
  source.listError = ERROR_ACCESS_DENIED;
  EXPECT_EQ(EnumNetAdapters(adapters), ERROR_ACCESS_DENIED);
  EXPECT_EQ(adapters.size(), 5u);
}

// Lays the UTF-16 units out as they are held in memory, two bytes each, and adds no terminator
// beyond those in the text.
std::string Utf16(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// The list ends at the first empty string, an unterminated last string runs to the end of the
// buffer, and a leading empty string means no strings at all. A surrogate pair yields one
// character, and a trailing odd byte is ignored.
TEST(SplitMultiSz, Cases) {
  struct Case {
    std::string bytes;
    std::vector<std::wstring> expected;
  } cases[] = {
      {Utf16(u"a\0bc\0\0"s), {L"a", L"bc"}},
      {Utf16(u"a\0\0b\0\0"s), {L"a"}},                 // the empty string ends the list
      {Utf16(u"abc"s), {L"abc"}},                      // no terminator: the end of the buffer
      {Utf16(u"\0a\0"s), {}},
      {Utf16(u"x\xD83D\xDE00\0\0"s), {L"x\U0001F600"}},  // a pair stays one character
      {std::string("a\0b", 3), {L"a"}},                // an odd last byte is not a unit
      {std::string("a", 1), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitMultiSz(c.bytes.data(), static_cast<DWORD>(c.bytes.size())), c.expected);
  // A null buffer gives an empty list whatever size is passed.
  EXPECT_TRUE(SplitMultiSz(nullptr, 8).empty());
}

// The device id is everything before the second backslash; with fewer than two backslashes the
// whole text is returned.
TEST(GetDeviceIdFromInstanceId, Cases) {
  EXPECT_EQ(GetDeviceIdFromInstanceId(L"PCI\\VEN_1&DEV_2\\3&11&0&FE"), L"PCI\\VEN_1&DEV_2");
  EXPECT_EQ(GetDeviceIdFromInstanceId(L"USB\\VID_1&PID_2\\A\\B"), L"USB\\VID_1&PID_2");
  EXPECT_EQ(GetDeviceIdFromInstanceId(L"ROOT\\NET"), L"ROOT\\NET");
  EXPECT_EQ(GetDeviceIdFromInstanceId(L"PLAIN"), L"PLAIN");
}

// "C:\" has a trailing backslash, so it is rejected before any device is opened, and the out path
// is cleared.
TEST(GetVolumeDiskInfo, DriveTextMustBeALetterAndAColon) {
  TempMachine machine;
  FakeStorageDevices fake;
  storage_io::ScopedDeviceIo scoped(&fake);
  std::wstring path = L"old";
  DWORD partition = 9;
  EXPECT_EQ(GetVolumeDiskInfo(L"C:\\", path, partition), 13u);
  EXPECT_EQ(path, L"");
  EXPECT_TRUE(fake.opened.empty());
}

// With FakeStorageDevices the volume \\?\C: reports STORAGE_DEVICE_NUMBER {7, 1, 2}; device number
// 1 leads to \\.\PhysicalDrive1, whose GPT layout is read. openHandles at 0 shows every handle
// opened was closed.
TEST(QuerySystemDiskPartitionStyle, FollowsTheSystemDriveToItsDisk) {
  HostTree t;
  FakeStorageDevices fake;
  storage_io::ScopedDeviceIo scoped(&fake);
  fake.devices[L"\\\\?\\C:"].number = STORAGE_DEVICE_NUMBER{7, 1, 2};
  fake.devices[L"\\\\?\\C:"].partitionNumber = 2;
  fake.devices[L"\\\\.\\PhysicalDrive1"].layoutStyle = PARTITION_STYLE_GPT;
  int style = -1;
  EXPECT_EQ(QuerySystemDiskPartitionStyle(style), 0u);
  EXPECT_EQ(style, PARTITION_STYLE_GPT);
  EXPECT_EQ(fake.lastLayoutBuffer, 18624u);
  EXPECT_EQ(fake.openHandles, 0);

  // A volume that does not say its partition still names its disk, with the error.
  fake.devices[L"\\\\?\\C:"].partitionNumber.reset();
  std::wstring path;
  DWORD partition = 0;
  EXPECT_EQ(GetVolumeDiskInfo(L"C:", path, partition), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(path, L"\\\\.\\PhysicalDrive1");
  EXPECT_EQ(QuerySystemDiskPartitionStyle(style), ERROR_INVALID_FUNCTION);

  // A disk that does not open leaves the style RAW.
  style = 0;
  // A disk FakeStorageDevices does not know fails to open, and the style is set to RAW even though
  // the caller passed 0.
  EXPECT_EQ(GetDiskPartitionStyle(L"\\\\.\\PhysicalDrive5", style), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(style, PARTITION_STYLE_RAW);
}

TEST(QuerySystemDiskPartitionStyle, WithoutDiskDevicesTheOpenFails) {
  TempMachine machine("[environment]\nSystemDrive=C:\n");
  int style = 0;
  // No FakeStorageDevices is installed, so the volume open goes to real device I/O and fails.
  // ExpandEnvironmentPath reads SystemDrive from this machine's environment section.
  EXPECT_NE(QuerySystemDiskPartitionStyle(style), 0u);
  EXPECT_EQ(ExpandEnvironmentPath(L"%SystemDrive%\\x", true), L"C:\\x");
}

}  // namespace
