/*
 * Provides the SetupDi and CM calls the device probes use, answered from in-memory device records.
 * SetupDiGetClassDevsW makes a DeviceList as the handle: it takes records from the device source
 * current at that moment, numbers each with a process-wide DEVINST, and registers the list and
 * those numbers in tables guarded by gLock. The enumerate, instance-id and property calls find a
 * record through the handle and its DevInst; CM_Get_DevNode_Status finds it by DevInst alone
 * across all open lists; destroying the list removes both. The default source builds records from
 * sysfs folders read through the host's files.
 */
#include "Share/DeviceSetup.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/host/HostFiles.h"

namespace host = platform::host;

namespace device_setup {

// UTF-16LE bytes plus a two-byte NUL, typed REG_SZ_TYPE: L"Net" becomes 8 bytes. A later call for
// the same property replaces the value.
void DeviceRecord::SetText(DWORD property, const std::wstring& text) {
  std::string bytes = platform::codepage::ToUtf16LEBytes(text);
  bytes.append(2, '\0');
  properties[property].assign(bytes.begin(), bytes.end());
  propertyTypes[property] = REG_SZ_TYPE;
}

// Each string gets its own two-byte NUL and one more ends the list: {L"A", L"BC"} becomes 12
// bytes. An empty list is only the final NUL, which SplitMultiSz reads as no strings.
void DeviceRecord::SetMultiText(DWORD property, const std::vector<std::wstring>& texts) {
  std::string bytes;
  for (const std::wstring& t : texts) {
    bytes += platform::codepage::ToUtf16LEBytes(t);
    bytes.append(2, '\0');
  }
  bytes.append(2, '\0');
  properties[property].assign(bytes.begin(), bytes.end());
  propertyTypes[property] = REG_MULTI_SZ_TYPE;
}

BOOL IDeviceSource::GetProperty(const DeviceRecord& device, DWORD property, DWORD* type, BYTE* buffer, DWORD size,
                                DWORD* required) {
  // A property the record lacks fails with ERROR_INVALID_DATA, not ERROR_INSUFFICIENT_BUFFER, so a
  // caller that sizes first treats it as absent.
  auto it = device.properties.find(property);
  if (it == device.properties.end()) {
    platform::SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const DWORD needed = static_cast<DWORD>(it->second.size());
  // Size and type are reported before the buffer check, so a size query with a null buffer gets
  // both with ERROR_INSUFFICIENT_BUFFER; a property with no recorded type reports REG_SZ_TYPE.
  if (required) *required = needed;
  if (type) *type = device.propertyTypes.count(property) ? device.propertyTypes.at(property) : REG_SZ_TYPE;
  if (!buffer || size < needed) {
    platform::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, it->second.data(), needed);
  return TRUE;
}

// ---- sysfs --------------------------------------------------------------------------------

namespace {

// Devices are named by host paths ("/sys/bus/pci/devices/0000:00:1f.6"); every read goes
// through the host's files, so machine.ini [host] root= can put a fixture tree in place.

std::string readLine(const std::string& file) { return host::ReadAttribute(file).value_or(std::string()); }

// Base 16, so "1f" and "0x1f" both give 31; an empty, unparsable or out-of-range text gives 0.
unsigned long readHex(const std::string& file) {
  const std::string text = readLine(file);
  try {
    return text.empty() ? 0 : std::stoul(text, nullptr, 16);
  } catch (const std::exception&) {
    return 0;
  }
}

// The last name of a host path, and the path without it.
std::string leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// No slash, or only the leading one, gives "/": "/sys/a/b" gives "/sys/a", "/sys" gives "/".
std::string parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::wstring wide(const std::string& utf8) { return platform::codepage::Utf8ToWideBytes(utf8); }

// Upper-case hex padded with zeros to at least `digits`: hex(0x1f, 4) is "001F".
std::wstring hex(unsigned long value, int digits) {
  wchar_t buf[16];
  std::swprintf(buf, 16, L"%0*lX", digits, value);
  return buf;
}

std::wstring upperAscii(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  return text;
}

// "0000:00:1f.6" becomes "0000&00&1F&6" and "1-2" becomes "1&2".
std::wstring locationText(const std::string& name) {
  std::wstring text = upperAscii(wide(name));
  for (wchar_t& c : text)
    if (c == L':' || c == L'.' || c == L'-') c = L'&';
  return text;
}

// The last name a link points at (the driver or subsystem a sysfs link names), whether or not
// the target is still there.
std::string linkName(const std::string& link) {
  const auto target = host::ReadLink(link);
  return target ? leaf(*target) : std::string();
}

struct ClassInfo {
  const wchar_t* name;
  GUID guid;
};

// Setup classes of PCI class codes (base class, then base and sub class).
const ClassInfo* pciClass(unsigned long classCode) {
  static const ClassInfo net{L"Net", GUID_DEVCLASS_NET};
  static const ClassInfo display{L"Display", {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}}};
  static const ClassInfo media{L"MEDIA", {0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}}};
  static const ClassInfo hdc{L"HDC", {0x4D36E96A, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}}};
  static const ClassInfo usb{L"USB", {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}}};
  static const ClassInfo system{L"System", GUID_DEVCLASS_SYSTEM};
  // The class code is read as 0xBBSSPP: 0x020000 has base 0x02 and maps to Net, 0x0C0330 has base
  // 0x0C and sub 0x03 and maps to USB. Unlisted codes give nullptr, and pciRecord then uses
  // GUID_DEVCLASS_UNKNOWN with no class property.
  const unsigned long base = (classCode >> 16) & 0xFF;
  const unsigned long sub = (classCode >> 8) & 0xFF;
  if (base == 0x02) return &net;
  if (base == 0x03) return &display;
  if (base == 0x04) return &media;
  if (base == 0x01) return &hdc;
  if (base == 0x0C && sub == 0x03) return &usb;
  if (base == 0x06 || base == 0x08) return &system;
  return nullptr;
}

// The driver's state of a device folder.
void readState(const std::string& device, DeviceRecord& r) {
  // Without a readable uevent file the state is unreadable, and CM_Get_DevNode_Status reports
  // CR_NO_SUCH_DEVNODE for the device.
  r.statusReadable = host::ReadText(device + "/uevent").has_value();
  if (!r.statusReadable) return;
  // A driver link that resolves means loaded and started with problem 0; otherwise the device has
  // a problem, CM_PROB_FAILED_INSTALL.
  if (host::ResolveLink(device + "/driver")) {
    r.status = DN_DRIVER_LOADED | DN_STARTED;
  } else {
    r.status = DN_HAS_PROBLEM;
    r.problem = CM_PROB_FAILED_INSTALL;
  }
}

std::wstring driverName(const std::string& device) { return wide(linkName(device + "/driver")); }

// A PCI device folder as a record; the class comes from its class code.
DeviceRecord pciRecord(const std::string& device) {
  DeviceRecord r;
  const unsigned long vendorId = readHex(device + "/vendor"), dev = readHex(device + "/device");
  const unsigned long subVen = readHex(device + "/subsystem_vendor"), subDev = readHex(device + "/subsystem_device");
  const unsigned long rev = readHex(device + "/revision"), cls = readHex(device + "/class");
  // Vendor 0x1234, device 0x5678, subsystem vendor 0x1111, subsystem device 0x2222, revision 3,
  // folder 0000:00:1f.6 give "PCI\VEN_1234&DEV_5678&SUBSYS_22221111&REV_03\0000&00&1F&6"; SUBSYS
  // puts the subsystem device before its vendor.
  const std::wstring vd = L"PCI\\VEN_" + hex(vendorId, 4) + L"&DEV_" + hex(dev, 4);
  const std::wstring subsys = L"&SUBSYS_" + hex(subDev, 4) + hex(subVen, 4);
  r.instanceId = vd + subsys + L"&REV_" + hex(rev, 2) + L"\\" + locationText(leaf(device));
  // The class file holds base class, sub class and programming interface.
  const std::wstring cc6 = L"CC_" + hex(cls, 6), cc4 = L"CC_" + hex(cls >> 8, 4);
  const std::wstring ven = L"PCI\\VEN_" + hex(vendorId, 4);
  // Hardware ids run from most to least specific; compatible ids drop the subsystem, then the
  // device, then the vendor. Class 0x020000 gives CC_020000 and CC_0200.
  r.SetMultiText(SPDRP_HARDWAREID, {vd + subsys + L"&REV_" + hex(rev, 2), vd + subsys, vd + L"&" + cc6, vd + L"&" + cc4});
  r.SetMultiText(SPDRP_COMPATIBLEIDS, {vd + L"&REV_" + hex(rev, 2), vd, ven + L"&" + cc6, ven + L"&" + cc4, ven,
                                       L"PCI\\" + cc6, L"PCI\\" + cc4});
  if (const ClassInfo* c = pciClass(cls)) {
    r.classGuid = c->guid;
    r.SetText(SPDRP_CLASS, c->name);
  } else {
    r.classGuid = GUID_DEVCLASS_UNKNOWN;
  }
  std::string label = readLine(device + "/label");
  // The description is the label file, else the driver's name, else absent.
  const std::wstring description = label.empty() ? driverName(device) : wide(label);
  if (!description.empty()) r.SetText(SPDRP_DEVICEDESC, description);
  readState(device, r);
  return r;
}

// A USB device folder ("1-2", not an interface "1-2:1.0") as a record.
DeviceRecord usbRecord(const std::string& device) {
  DeviceRecord r;
  const unsigned long vid = readHex(device + "/idVendor"), pid = readHex(device + "/idProduct");
  const unsigned long rev = readHex(device + "/bcdDevice");
  const std::wstring vp = L"USB\\VID_" + hex(vid, 4) + L"&PID_" + hex(pid, 4);
  const std::string serial = readLine(device + "/serial");
  // A reported serial replaces the folder name in the instance id.
  r.instanceId = vp + L"\\" + (serial.empty() ? locationText(leaf(device)) : wide(serial));
  r.SetMultiText(SPDRP_HARDWAREID, {vp + L"&REV_" + hex(rev, 4), vp});
  const unsigned long cls = readHex(device + "/bDeviceClass");
  // The compatible ids end in USB\COMPOSITE whatever the device class.
  r.SetMultiText(SPDRP_COMPATIBLEIDS, {L"USB\\Class_" + hex(cls, 2), L"USB\\COMPOSITE"});
  r.classGuid = GUID_DEVCLASS_UNKNOWN;
  // Only device class 0x09 gets a setup class; other USB devices keep GUID_DEVCLASS_UNKNOWN with
  // no class property.
  if (cls == 0x09) {
    static const GUID usb{0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
    r.classGuid = usb;
    r.SetText(SPDRP_CLASS, L"USB");
  }
  const std::string product = readLine(device + "/product");
  const std::wstring description = product.empty() ? driverName(device) : wide(product);
  if (!description.empty()) r.SetText(SPDRP_DEVICEDESC, description);
  readState(device, r);
  return r;
}

std::wstring guidText(const GUID& g) {
  wchar_t buf[40];
  StringFromGUID2(g, buf, 40);
  return buf;
}

// A network interface as a record of the network class.
DeviceRecord netRecord(const std::string& entry, int index) {
  DeviceRecord r;
  const std::string link = entry + "/device";
  // Three cases by the interface's device link: no link at all, a link whose target is gone, or
  // one that resolves to a device folder.
  std::optional<std::string> found = host::ResolveLink(link);
  if (!found && !host::ReadLink(link)) {
    // A software adapter (loopback, bridge, tunnel).
    wchar_t id[32];
    // The number is the interface's position in the listing: the third entry gives
    // "ROOT\NET\0002".
    std::swprintf(id, 32, L"ROOT\\NET\\%04d", index);
    r.instanceId = id;
    r.SetMultiText(SPDRP_HARDWAREID, {L"ROOT\\" + upperAscii(wide(leaf(entry)))});
    r.statusReadable = true;
    r.status = DN_DRIVER_LOADED | DN_STARTED;
  } else {
    if (!found) {
      // The device behind the link is gone: its state cannot be read.
      r.instanceId = L"PCI\\" + upperAscii(wide(linkName(link)));
      r.statusReadable = false;
    } else {
      std::string device = std::move(*found);
      std::string bus = linkName(device + "/subsystem");
      // The parent folder of a virtio device is read as the PCI record instead.
      if (bus == "virtio") {  // a virtual machine's adapter: the PCI function that carries it
        device = parent(device);
        bus = linkName(device + "/subsystem");
      }
      // An interface folder such as "1-2:1.0" is replaced by its device "1-2".
      if (bus == "usb" && leaf(device).find(':') != std::string::npos) {
        device = parent(device);  // the interface's device
      }
      if (bus == "pci") {
        // pciRecord and usbRecord replace the whole record, so the network class is set after
        // them.
        r = pciRecord(device);
      } else if (bus == "usb") {
        r = usbRecord(device);
      } else {
        // Other buses give "<BUS>\<location>", with "ROOT" when the subsystem link is missing.
        r.instanceId = upperAscii(wide(bus.empty() ? std::string("ROOT") : bus)) + L"\\" +
                       locationText(leaf(device));
        readState(device, r);
      }
    }
  }
  // Every interface record ends in the network class, overriding any class a PCI or USB record
  // chose.
  r.classGuid = GUID_DEVCLASS_NET;
  r.SetText(SPDRP_CLASS, L"Net");
  // Lower case, as the registry keeps it.
  std::wstring guid = guidText(GUID_DEVCLASS_NET);
  for (wchar_t& c : guid)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  // fillEntry in the probe upper-cases this text again.
  r.SetText(SPDRP_CLASSGUID, guid);
  // The friendly name is the interface name, such as "eth0".
  r.SetText(SPDRP_FRIENDLYNAME, wide(leaf(entry)));
  return r;
}

// The host paths in a folder, sorted; none when it is missing.
std::vector<std::string> sortedEntries(const std::string& folder) {
  // A missing folder gives no entries; the order is the one ListFolder returns.
  std::vector<std::string> entries;
  for (const std::string& name : host::ListFolder(folder).value_or(std::vector<std::string>()))
    entries.push_back(folder + "/" + name);
  return entries;
}

}  // namespace

DWORD SysfsDeviceSource::ListDevices(const GUID* classGuid, DWORD flags, std::vector<DeviceRecord>& devices) {
  // A host without a listable /sys fails with ERROR_PATH_NOT_FOUND before any class check.
  if (!host::ListFolder("/sys")) return ERROR_PATH_NOT_FOUND;
  const bool all = (flags & DIGCF_ALLCLASSES) != 0;
  if (!all && !classGuid) return ERROR_INVALID_PARAMETER;
  // The network class alone is answered from /sys/class/net interfaces; with DIGCF_ALLCLASSES no
  // interface records are listed.
  if (!all && *classGuid == GUID_DEVCLASS_NET) {
    int index = 0;
    for (const std::string& entry : sortedEntries("/sys/class/net")) devices.push_back(netRecord(entry, index++));
    return ERROR_SUCCESS;
  }
  std::vector<DeviceRecord> found;
  // Every PCI device and every USB device folder (interface folders with ':' excluded) is built,
  // then kept when DIGCF_ALLCLASSES is set or its class GUID matches; kept records are appended.
  for (const std::string& d : sortedEntries("/sys/bus/pci/devices")) found.push_back(pciRecord(d));
  for (const std::string& d : sortedEntries("/sys/bus/usb/devices"))
    if (leaf(d).find(':') == std::string::npos) found.push_back(usbRecord(d));
  for (DeviceRecord& r : found)
    if (all || r.classGuid == *classGuid) devices.push_back(std::move(r));
  return ERROR_SUCCESS;
}

// ---- the calls ----------------------------------------------------------------------------

namespace {

// gSource starts at gSysfs and SetDeviceSource maps null to it, so it never holds null.
SysfsDeviceSource gSysfs;
std::atomic<IDeviceSource*> gSource{&gSysfs};

// devices and ids run in parallel: ids[i] is the DEVINST of devices[i]. gNodes holds the records'
// addresses, so devices must not change size while the list is registered.
struct DeviceList {
  IDeviceSource* source;
  std::vector<DeviceRecord> devices;
  std::vector<DEVINST> ids;
};

// gLock guards gLists, gNodes and gNextNode. gNextNode starts at 1 and only grows, so 0 is never a
// node and no number is given out twice.
std::mutex gLock;
std::set<DeviceList*> gLists;
std::map<DEVINST, const DeviceRecord*> gNodes;
DEVINST gNextNode = 1;

// The handle is trusted only once it is found in gLists, so an unknown or destroyed handle gives
// nullptr. The caller must hold gLock.
DeviceList* findList(HDEVINFO list) {
  auto* l = static_cast<DeviceList*>(list);
  return gLists.count(l) ? l : nullptr;
}

// A DevInst from another list is not found in this one.
const DeviceRecord* findDevice(DeviceList* list, const SP_DEVINFO_DATA* data) {
  if (!list || !data) return nullptr;
  auto it = std::find(list->ids.begin(), list->ids.end(), data->DevInst);
  return it == list->ids.end() ? nullptr : &list->devices[static_cast<std::size_t>(it - list->ids.begin())];
}

BOOL fail(DWORD code) {
  platform::SetLastError(code);
  return FALSE;
}

}  // namespace

// The previous source is returned so it can be put back, or nullptr when it was the sysfs source.
// An open list keeps the source it was made with.
IDeviceSource* SetDeviceSource(IDeviceSource* source) {
  IDeviceSource* previous = gSource.exchange(source ? source : &gSysfs);
  return previous == &gSysfs ? nullptr : previous;
}

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const wchar_t*, HWND, DWORD flags) {
  // The source fills the records before any lock is taken; on an error the unregistered list is
  // freed and the error becomes the last error.
  auto list = std::make_unique<DeviceList>();
  list->source = gSource.load();
  const DWORD error = list->source->ListDevices(classGuid, flags, list->devices);
  if (error != ERROR_SUCCESS) {
    platform::SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard guard(gLock);
  // Records are numbered only once the vector is complete, so the addresses in gNodes stay valid
  // until the list is destroyed.
  for (const DeviceRecord& r : list->devices) {
    list->ids.push_back(gNextNode);
    gNodes[gNextNode++] = &r;
  }
  gLists.insert(list.get());
  return list.release();
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, SP_DEVINFO_DATA* data) {
  std::lock_guard guard(gLock);
  DeviceList* list = findList(handle);
  if (!list || !data) return fail(ERROR_INVALID_HANDLE);
  // ERROR_NO_MORE_ITEMS past the end is how the callers' loops stop.
  if (index >= list->devices.size()) return fail(ERROR_NO_MORE_ITEMS);
  data->ClassGuid = list->devices[index].classGuid;
  data->DevInst = list->ids[index];
  data->Reserved = 0;
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO handle, SP_DEVINFO_DATA* data, wchar_t* buffer, DWORD size,
                                 DWORD* required) {
  std::lock_guard guard(gLock);
  const DeviceRecord* device = findDevice(findList(handle), data);
  if (!device) return fail(ERROR_NO_SUCH_DEVINST);
  // The count includes the terminating NUL and is reported even when the buffer is too small.
  const DWORD needed = static_cast<DWORD>(platform::codepage::Utf16Length(device->instanceId)) + 1;
  if (required) *required = needed;
  if (!buffer || size < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::copy(device->instanceId.begin(), device->instanceId.end(), buffer);
  buffer[device->instanceId.size()] = L'\0';
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, SP_DEVINFO_DATA* data, DWORD property, DWORD* type,
                                       BYTE* buffer, DWORD size, DWORD* required) {
  DeviceList* list;
  const DeviceRecord* device;
  {
    std::lock_guard guard(gLock);
    list = findList(handle);
    device = findDevice(list, data);
  }
  if (!device) return fail(ERROR_NO_SUCH_DEVINST);
  return list->source->GetProperty(*device, property, type, buffer, size, required);
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  std::unique_ptr<DeviceList> owned;
  {
    std::lock_guard guard(gLock);
    DeviceList* list = findList(handle);
    if (!list) return fail(ERROR_INVALID_HANDLE);
    // The list's nodes leave gNodes with it, so CM_Get_DevNode_Status no longer finds them, and a
    // second destroy fails with ERROR_INVALID_HANDLE. The list is deleted when owned leaves scope,
    // after the lock is released.
    for (DEVINST id : list->ids) gNodes.erase(id);
    gLists.erase(list);
    owned.reset(list);
  }
  return TRUE;
}

CONFIGRET CM_Get_DevNode_Status(ULONG* status, ULONG* problem, DEVINST device, ULONG) {
  std::lock_guard guard(gLock);
  auto it = gNodes.find(device);
  // An unknown node, or one whose state could not be read, gives CR_NO_SUCH_DEVNODE; null output
  // pointers are skipped.
  if (it == gNodes.end() || !it->second->statusReadable) return CR_NO_SUCH_DEVNODE;
  if (status) *status = it->second->status;
  if (problem) *problem = it->second->problem;
  return CR_SUCCESS;
}

int StringFromGUID2(const GUID& g, wchar_t* buffer, int size) {
  // Needs 38 characters and a NUL; returns that count, 39, or 0 when the buffer is null or too
  // small.
  if (!buffer || size < 39) return 0;
  std::swprintf(buffer, static_cast<std::size_t>(size), L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return 39;
}

}  // namespace device_setup
