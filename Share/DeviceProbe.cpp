/*
 * Builds device lists and reads the system disk's partition style. Each enumeration opens a device
 * list, walks it by index until the enumerate call fails, reads each device's node status and text
 * properties, and destroys the list through a scope guard on every return. Multi-string properties
 * are copied into byte buffers and cut into strings by SplitMultiSz. The partition style takes
 * three steps: the system drive letter, then the physical drive that holds its volume, then that
 * drive's layout.
 */
#include "Share/DeviceProbe.h"

#include <cstring>

#include "Utility/ScopeGuard.h"
#include "Utility/StorageDeviceIo.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "platform/registry/Environment.h"

using namespace device_setup;

namespace {

// Fixed sizes: a text property longer than kTextBytes bytes, or an instance id longer than
// kInstanceIdChars characters, makes the read fail, and the value counts as unreadable; a drive
// layout must fit in kLayoutBuffer bytes.
constexpr DWORD kTextBytes = 1024;
constexpr DWORD kInstanceIdChars = 1024;
constexpr DWORD kLayoutBuffer = 18624;

// A text property read into a zeroed 1024-byte buffer; nothing when it cannot be read there.
bool readTextProperty(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD property, std::wstring& text) {
  // Zeroed so the split always meets a NUL after a value shorter than the buffer.
  BYTE buffer[kTextBytes] = {};
  if (!SetupDiGetDeviceRegistryPropertyW(list, device, property, nullptr, buffer, kTextBytes, nullptr)) return false;
  // A REG_SZ value yields one piece, and only the first piece of a multi-string is kept; an empty
  // value gives an empty text and still counts as read.
  std::vector<std::wstring> pieces = SplitMultiSz(buffer, kTextBytes);
  text = pieces.empty() ? std::wstring() : pieces.front();
  return true;
}

std::wstring upperCase(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

bool startsWithBus(const std::wstring& id, const wchar_t* bus) {
  // Compares only the first three characters, upper-casing the id's side, so "pci\..." matches
  // L"PCI"; the bus text must be given in upper case.
  if (id.size() < 3) return false;
  for (int i = 0; i < 3; ++i)
    if (std::towupper(static_cast<wint_t>(id[static_cast<std::size_t>(i)])) != static_cast<wint_t>(bus[i])) return false;
  return true;
}

// Steps shared by the two entry enumerations once a device is to be listed: the class, its
// GUID, names and hardware ids.
void fillEntry(HDEVINFO list, SP_DEVINFO_DATA* device, const std::wstring& guidOfList, const wchar_t* classFallback,
               DeviceInfoEntry& entry) {
  // With no fallback, an unreadable class leaves className as it was.
  if (!readTextProperty(list, device, SPDRP_CLASS, entry.className) && classFallback) entry.className = classFallback;
  // The list entry's GUID text stands in for an unreadable class GUID; both come out upper case,
  // so a GUID stored in lower case matches the list's text.
  if (!readTextProperty(list, device, SPDRP_CLASSGUID, entry.classGuid)) entry.classGuid = guidOfList;
  entry.classGuid = upperCase(entry.classGuid);
  readTextProperty(list, device, SPDRP_FRIENDLYNAME, entry.friendlyName);
  readTextProperty(list, device, SPDRP_DEVICEDESC, entry.description);

  DWORD required = 0;
  // Asks for the size first: a buffer-less call fails with ERROR_INSUFFICIENT_BUFFER and the
  // needed byte count. Any other failure, such as a property the device lacks, leaves hardwareIds
  // empty.
  if (!SetupDiGetDeviceRegistryPropertyW(list, device, SPDRP_HARDWAREID, nullptr, nullptr, 0, &required) &&
      platform::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    std::vector<BYTE> buffer(required, 0);
    if (SetupDiGetDeviceRegistryPropertyW(list, device, SPDRP_HARDWAREID, nullptr, buffer.data(), required, nullptr)) {
      for (std::wstring& id : SplitMultiSz(buffer.data(), required)) entry.hardwareIds.push_back(std::move(id));
    } else {
      // When the sized read still fails, the instance id already in the entry is used as the only
      // id.
      entry.hardwareIds.push_back(entry.instanceId);
    }
  }
}

std::wstring guidText(const GUID& guid) {
  // StringFromGUID2 needs 39 characters; if it returns 0 the zeroed buffer gives an empty text.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

}  // namespace

DWORD EnumNetAdapters(std::vector<DeviceInfoEntry>& adapters) {
  HDEVINFO list = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
  if (list == INVALID_HANDLE_VALUE) return platform::GetLastError();
  ScopeGuard destroy([list] { SetupDiDestroyDeviceInfoList(list); });

  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  // The loop ends when the enumerate call fails, for any reason, and the function still returns 0;
  // entries are appended to what the vector held.
  for (DWORD index = 0; SetupDiEnumDeviceInfo(list, index, &device); ++index) {
    const std::wstring guid = guidText(device.ClassGuid);
    wchar_t id[kInstanceIdChars] = {};
    // A device whose instance id does not fit in kInstanceIdChars characters is skipped.
    if (!SetupDiGetDeviceInstanceIdW(list, &device, id, kInstanceIdChars, nullptr)) continue;
    const std::wstring instanceId = id;
    // Only ids starting with PCI or USB are kept, so a software adapter such as "ROOT\NET\0000" is
    // dropped.
    if (!startsWithBus(instanceId, L"PCI") && !startsWithBus(instanceId, L"USB")) continue;

    DeviceInfoEntry entry;
    entry.instanceId = instanceId;
    ULONG status = 0, problem = 0;
    // A node whose status cannot be read is skipped, so an adapter with a dangling device link
    // ("PCI\..." with an unreadable state) is not listed.
    if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != CR_SUCCESS) continue;
    entry.status = status;
    entry.problem = problem;
    entry.kind = kDeviceKindNetAdapter;
    fillEntry(list, &device, guid, L"Net", entry);
    adapters.push_back(std::move(entry));
  }
  return 0;
}

DWORD EnumProblemDevices(std::vector<DeviceInfoEntry>& devices) {
  // With DIGCF_ALLCLASSES the class GUID does not filter the list; every present device is walked.
  HDEVINFO list = SetupDiGetClassDevsW(&GUID_DEVCLASS_UNKNOWN, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (list == INVALID_HANDLE_VALUE) return platform::GetLastError();
  ScopeGuard destroy([list] { SetupDiDestroyDeviceInfoList(list); });

  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(list, index, &device); ++index) {
    const std::wstring guid = guidText(device.ClassGuid);
    ULONG status = 0, problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != CR_SUCCESS) continue;
    // Only the DN_HAS_PROBLEM flag selects a device here; a nonzero problem code without the flag
    // does not.
    if ((status & DN_HAS_PROBLEM) == 0) continue;
    DeviceInfoEntry entry;
    entry.kind = kDeviceKindProblem;
    fillEntry(list, &device, guid, nullptr, entry);
    devices.push_back(std::move(entry));
  }
  return 0;
}

DWORD EnumProblemDeviceIds(std::vector<DeviceIdLists>& devices) {
  devices.clear();
  HDEVINFO list = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (list == INVALID_HANDLE_VALUE) return platform::GetLastError();
  ScopeGuard destroy([list] { SetupDiDestroyDeviceInfoList(list); });

  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(list, index, &device); ++index) {
    DWORD status = 0, problem = 0;
    if (!GetDevNodeStatus(list, &device, status, problem)) continue;
    // A broader test than EnumProblemDevices: a device is kept when it has the flag or a nonzero
    // problem code.
    if ((status & DN_HAS_PROBLEM) == 0 && problem == 0) continue;
    DeviceIdLists ids;
    ids.hardwareIds = GetDeviceMultiSzProperty(list, &device, SPDRP_HARDWAREID);
    ids.compatibleIds = GetDeviceMultiSzProperty(list, &device, SPDRP_COMPATIBLEIDS);
    ids.status = status;
    ids.problem = problem;
    devices.push_back(std::move(ids));
  }
  return 0;
}

// The list handle is not used; the status is looked up by the device's DevInst alone. A null
// device or a failed lookup returns false and leaves status and problem unchanged.
bool GetDevNodeStatus(HDEVINFO, SP_DEVINFO_DATA* device, DWORD& status, DWORD& problem) {
  if (!device) return false;
  ULONG s = 0, p = 0;
  if (CM_Get_DevNode_Status(&s, &p, device->DevInst, 0) != CR_SUCCESS) return false;
  status = s;
  problem = p;
  return true;
}

std::vector<std::wstring> GetDeviceMultiSzProperty(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD property) {
  DWORD required = 0;
  // Size query first; only ERROR_INSUFFICIENT_BUFFER lets the read go on, and any other failure
  // yields no strings.
  if (!SetupDiGetDeviceRegistryPropertyW(list, device, property, nullptr, nullptr, 0, &required) &&
      platform::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return {};
  std::vector<BYTE> buffer(required, 0);
  if (!SetupDiGetDeviceRegistryPropertyW(list, device, property, nullptr, buffer.data(), required, nullptr))
    return {};
  // The whole byte count is split, so a value missing its final empty string still yields its last
  // piece.
  return SplitMultiSz(buffer.data(), required);
}

std::vector<std::wstring> SplitMultiSz(const void* buffer, DWORD size) {
  std::vector<std::wstring> pieces;
  // Fewer than two bytes hold no UTF-16 unit; an odd last byte is ignored.
  if (!buffer || size <= 1) return pieces;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  const std::size_t units = size / 2;
  // Units are built from byte pairs, low byte first, so the buffer needs no alignment.
  auto unitAt = [bytes](std::size_t i) {
    return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  };
  std::size_t pos = 0;
  // Walks pieces until an empty one or the end: the 12 bytes of L"AB\0C\0\0" give "AB" (units 0-2)
  // and "C" (units 3-4), and the NUL at unit 5 ends the walk. A piece that runs into the end of
  // the buffer is kept without its NUL.
  while (pos < units && unitAt(pos) != 0) {
    std::u16string piece;
    while (pos < units && unitAt(pos) != 0) piece.push_back(unitAt(pos++));
    ++pos;  // its NUL
    pieces.push_back(platform::codepage::FromUtf16(piece));
  }
  return pieces;
}

std::wstring GetDeviceIdFromInstanceId(const std::wstring& instanceId) {
  // "USB\VID_1234&PID_5678\ABC" gives "USB\VID_1234&PID_5678"; a text with fewer than two
  // backslashes comes back whole.
  const std::size_t first = instanceId.find(L'\\');
  if (first == std::wstring::npos) return instanceId;
  const std::size_t second = instanceId.find(L'\\', first + 1);
  return second == std::wstring::npos ? instanceId : instanceId.substr(0, second);
}

DWORD QuerySystemDiskPartitionStyle(int& style) {
  // If the variable is not set, the text stays "%SystemDrive%", 13 characters, and
  // GetVolumeDiskInfo rejects it with ERROR_INVALID_DATA.
  const std::wstring drive = ExpandEnvironmentPath(L"%SystemDrive%", true);
  std::wstring physicalDrive;
  DWORD partition = 0;
  const DWORD result = GetVolumeDiskInfo(drive, physicalDrive, partition);
  // Any error of the volume step stops here, including a failed partition-number query when the
  // physical drive was found.
  if (result != 0) return result;
  return GetDiskPartitionStyle(physicalDrive, style);
}

std::wstring ExpandEnvironmentPath(const std::wstring& text, bool withoutRedirection) {
  void* saved = nullptr;
  // Redirection is off for the calling thread only while expanding; the guard turns it back on for
  // every return.
  if (withoutRedirection) platform::Wow64DisableWow64FsRedirection(&saved);
  ScopeGuard restore([&] {
    if (withoutRedirection) platform::Wow64RevertWow64FsRedirection(saved);
  });
  // The first call returns the size in characters, terminating NUL included; 0 means the expansion
  // failed.
  const DWORD needed = platform::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::vector<wchar_t> buffer(needed, L'\0');
  const DWORD written = platform::ExpandEnvironmentStringsW(text.c_str(), buffer.data(), needed);
  // A result larger than the buffer means the text grew between the two calls and is treated as a
  // failure.
  if (written == 0 || written > needed) return {};
  return std::wstring(buffer.data());
}

DWORD GetVolumeDiskInfo(const std::wstring& drive, std::wstring& physicalDrive, DWORD& partitionNumber) {
  physicalDrive.clear();
  // Only a two-character text such as "C:" is accepted; it becomes the volume path "\\?\C:".
  if (drive.size() != 2) return ERROR_INVALID_DATA;
  const std::wstring path = L"\\\\?\\" + drive;
  HANDLE volume = storage_io::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return platform::GetLastError();
  ScopeGuard close([volume] { storage_io::CloseHandle(volume); });

  DWORD result = 0, returned = 0;
  STORAGE_DEVICE_NUMBER number{};
  // The two queries run independently and the result is the error of the last one that failed.
  // Device number 0 gives "\\.\PhysicalDrive0"; if that query fails physicalDrive stays empty, and
  // if the second fails partitionNumber keeps its old value.
  if (storage_io::DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                                  &returned, nullptr))
    physicalDrive = L"\\\\.\\PhysicalDrive" + std::to_wstring(number.DeviceNumber);
  else
    result = platform::GetLastError();
  PARTITION_INFORMATION_EX partition{};
  if (storage_io::DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition,
                                  sizeof partition, &returned, nullptr))
    partitionNumber = partition.PartitionNumber;
  else
    result = platform::GetLastError();
  return result;
}

DWORD GetDiskPartitionStyle(const std::wstring& physicalDrive, int& style) {
  // Preset so every failure leaves the style RAW.
  style = PARTITION_STYLE_RAW;
  HANDLE disk = storage_io::CreateFileW(physicalDrive.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
  if (disk == INVALID_HANDLE_VALUE) return platform::GetLastError();
  ScopeGuard close([disk] { storage_io::CloseHandle(disk); });
  // A layout larger than kLayoutBuffer bytes makes the control fail, and its error is returned.
  std::vector<unsigned char> buffer(kLayoutBuffer, 0);
  DWORD returned = 0;
  if (!storage_io::DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), kLayoutBuffer,
                                   &returned, nullptr))
    return platform::GetLastError();
  DWORD first;
  // The partition style is the first DWORD of the DRIVE_LAYOUT_INFORMATION_EX the control fills;
  // memcpy reads it from the byte buffer without an aligned cast.
  std::memcpy(&first, buffer.data(), sizeof first);
  style = static_cast<int>(first);
  return 0;
}
