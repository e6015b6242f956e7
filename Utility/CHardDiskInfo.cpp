/*
 * Opens disks and volumes through the storage_io calls and sends each one storage control code.
 * IOCTL_STORAGE_QUERY_PROPERTY fetches a disk's descriptor, which ParseStorageDeviceDescriptor
 * turns into four texts. IOCTL_STORAGE_GET_DEVICE_NUMBER finds the disk behind a drive letter.
 * getSystemHDInfo chains the two: the system folder's drive letter gives a disk number, and that
 * number gives the device path. Each handle is closed right after its one query, with the last
 * error read before the close.
 */
#include "Utility/CHardDiskInfo.h"

#include <cstring>
#include <vector>

#include "Utility/Format.h"
#include "Utility/ScopeGuard.h"
#include "Utility/StorageDeviceIo.h"
#include "Utility/StringUtil.h"
#include "Utility/TextConvert.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"

namespace {

constexpr std::size_t kDescriptorBuffer = 10000;
constexpr std::size_t kTextBuffer = 260;
constexpr wchar_t kErrFormat[] = L"Err:CreateFile,%s,%d,%d";

// Example: with 100 bytes and offset 90, at most 10 bytes are looked at, so a text with no
// terminator ends at the buffer's end; a longer text is cut at 259 bytes.
std::wstring textAt(const unsigned char* bytes, std::size_t size, DWORD offset) {
  if (offset == 0 || offset >= size) return {};
  const char* start = reinterpret_cast<const char*>(bytes) + offset;
  const std::size_t room = std::min(size - offset, kTextBuffer - 1);
  const std::size_t length = strnlen(start, room);
  return Trim(AnsiToWide(std::string(start, length)));
}

// memcpy reads the four-byte offset without needing alignment; a field lying past the returned
// bytes reads as 0, which textAt treats as absent.
DWORD fieldAt(const unsigned char* bytes, std::size_t size, std::size_t offset) {
  if (offset + 4 > size) return 0;
  DWORD v;
  std::memcpy(&v, bytes + offset, 4);
  return v;
}

}  // namespace

void HardDiskIdentity::Clear() {
  VendorId.clear();
  ProductId.clear();
  ProductRevision.clear();
  SerialNumber.clear();
}

void ParseStorageDeviceDescriptor(const unsigned char* bytes, std::size_t size, HardDiskIdentity& identity) {
  identity.Clear();
  if (!bytes) return;
  identity.VendorId = textAt(bytes, size, fieldAt(bytes, size, offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset)));
  identity.ProductId =
      textAt(bytes, size, fieldAt(bytes, size, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset)));
  identity.ProductRevision =
      textAt(bytes, size, fieldAt(bytes, size, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset)));
  identity.SerialNumber =
      textAt(bytes, size, fieldAt(bytes, size, offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset)));
}

CHardDiskInfo::CHardDiskInfo() { CHardDiskInfo::Reset(); }

CHardDiskInfo::~CHardDiskInfo() = default;

void CHardDiskInfo::Reset() { disks_.clear(); }

bool CHardDiskInfo::getHDInfo(const std::string& devicePath, HardDiskIdentity& identity) {
  identity.Clear();
  // Access 0 opens the device for queries only, without read or write rights.
  HANDLE device = storage_io::CreateFileA(devicePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;

  // The descriptor and the texts it points to must fit in these 10000 zeroed bytes.
  std::vector<unsigned char> buffer(kDescriptorBuffer, 0);
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  DWORD returned = 0;
  const BOOL ok = storage_io::DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                              buffer.data(), static_cast<DWORD>(buffer.size()), &returned, nullptr);
  // The error is taken before CloseHandle, which could overwrite it.
  const DWORD error = platform::GetLastError();
  storage_io::CloseHandle(device);
  if (!ok) {
    SetErrText(kErrFormat, L"CHardDiskInfo::getHDInfo", 125, static_cast<int>(error));
    return false;
  }
  // Only the bytes the device wrote are parsed, capped at the buffer size, so an offset pointing
  // beyond them gives an empty text.
  ParseStorageDeviceDescriptor(buffer.data(), std::min<std::size_t>(returned, buffer.size()), identity);
  return true;
}

bool CHardDiskInfo::getHDInfoByIndex(int diskNumber, HardDiskIdentity& identity) {
  return getHDInfo(FormatString("\\\\.\\PhysicalDrive%d", diskNumber), identity);
}

int CHardDiskInfo::getPhysicalDriveFromPartitionLetter(char letter) {
  // Example: 'C' gives "\\.\C:", the volume itself rather than its root folder.
  const std::wstring path = FormatWString(L"\\\\.\\%s:", AnsiToWide(std::string(1, letter)));
  HANDLE volume =
      storage_io::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) {
    SetErrText(kErrFormat, L"CHardDiskInfo::getPhysicalDriveFromPartitionLetter", 205,
               static_cast<int>(platform::GetLastError()));
    return -1;
  }
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  const BOOL ok = storage_io::DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                                              sizeof number, &returned, nullptr);
  const DWORD error = platform::GetLastError();
  storage_io::CloseHandle(volume);
  if (!ok) {
    SetErrText(kErrFormat, L"CHardDiskInfo::getPhysicalDriveFromPartitionLetter", 223, static_cast<int>(error));
    return -1;
  }
  return static_cast<int>(number.DeviceNumber);
}

int CHardDiskInfo::getPhysicalDriveFromPartitionLetter(const std::string& letter) {
  // An empty string is passed on as '\0' rather than refused here.
  return getPhysicalDriveFromPartitionLetter(letter.empty() ? '\0' : letter[0]);
}

bool CHardDiskInfo::getSystemHDInfo(HardDiskIdentity& identity) {
  wchar_t folder[MAX_PATH] = {};
  if (platform::GetSystemDirectoryW(folder, MAX_PATH) == 0) return false;
  // Only the first character of the system folder is kept, its drive letter, such as "C".
  const std::string narrow = WideToAnsi(std::wstring(folder, 1));
  return getHDInfoByIndex(getPhysicalDriveFromPartitionLetter(narrow.empty() ? '\0' : narrow[0]), identity);
}

bool CHardDiskInfo::EnumAllHDInfo() {
  Reset();
  // The loop stops at the first number that fails, so a gap in the numbering hides every disk
  // after it; at most 16 numbers are tried.
  for (int n = 0; n < 16; ++n) {
    HardDiskIdentity identity;
    if (!getHDInfo(FormatString("\\\\.\\PhysicalDrive%d", n), identity)) break;
    disks_.push_back(identity);
  }
  return !disks_.empty();
}
