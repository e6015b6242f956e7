/*
 * Tests fill the devices map by name and pass the object wherever storage_io::IDeviceIo is taken,
 * then read back opened, codes, openHandles, lastAccess and lastLayoutBuffer. Open hands out
 * numbered handles from 0x7000 that map to a FakeDevice. Control answers from that device's
 * optional fields, and Close drops the handle. Every failure sets the last error and returns FALSE
 * or INVALID_HANDLE_VALUE.
 */
#pragma once
// Fixture storage devices behind the storage_io seam: named devices that answer the storage
// descriptor, device-number, partition and layout queries with the bytes a test gives them.
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Utility/StorageDeviceIo.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"

namespace sandpiper::test {

// A storage device descriptor: the 40-byte header followed by the texts; an offset given as
// 0 marks an absent text, one given explicitly is kept as it is.
struct DescriptorSpec {
  std::string vendor, product, revision, serial;
  bool removable = false;
  DWORD busType = 11;  // SATA
};

// Texts are appended in the order vendor, product, revision, serial, each followed by a NUL, and
// their offsets point past the zeroed header. With a 2-byte vendor, the product offset is the
// header size plus 3.
inline std::vector<unsigned char> BuildDescriptor(const DescriptorSpec& spec) {
  std::vector<unsigned char> bytes(sizeof(STORAGE_DEVICE_DESCRIPTOR), 0);
  auto put = [&](std::size_t at, DWORD v) { std::memcpy(bytes.data() + at, &v, 4); };
  auto addText = [&](const std::string& text, std::size_t field) {
    if (text.empty()) return;  // offset stays 0
    put(field, static_cast<DWORD>(bytes.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  };
  addText(spec.vendor, offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset));
  addText(spec.product, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset));
  addText(spec.revision, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset));
  addText(spec.serial, offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset));
  put(0, 1);  // Version
  // Size is written after the texts so it counts them.
  put(4, static_cast<DWORD>(bytes.size()));
  // Byte 10 of the header is RemovableMedia.
  bytes[10] = spec.removable ? 1 : 0;
  put(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType), spec.busType);
  return bytes;
}

// Overwrites any 4-byte field after BuildDescriptor, such as an offset.
inline void SetDescriptorField(std::vector<unsigned char>& bytes, std::size_t field, DWORD value) {
  std::memcpy(bytes.data() + field, &value, 4);
}

// An empty field makes the matching control code fail with ERROR_INVALID_FUNCTION.
struct FakeDevice {
  std::optional<std::vector<unsigned char>> descriptor;
  std::optional<STORAGE_DEVICE_NUMBER> number;
  std::optional<DWORD> partitionNumber;
  std::optional<DWORD> layoutStyle;
};

class FakeStorageDevices : public storage_io::IDeviceIo {
 public:
  std::map<std::wstring, FakeDevice> devices;  // by exact name
  std::vector<std::wstring> opened;            // every name asked for
  std::vector<DWORD> codes;                    // every control code asked
  int openHandles = 0;

  // The name and access are recorded before any check, so failed opens are logged too. Only an
  // exact name opened with OPEN_EXISTING succeeds.
  HANDLE Open(const std::wstring& path, DWORD access, DWORD, DWORD disposition, DWORD) override {
    opened.push_back(path);
    lastAccess = access;
    auto it = devices.find(path);
    if (it == devices.end() || disposition != OPEN_EXISTING) {
      platform::SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    ++openHandles;
    // The handle keeps a pointer into devices, which std::map keeps valid as other entries are
    // added.
    handles_[next_] = &it->second;
    return reinterpret_cast<HANDLE>(next_++);
  }

  // The code is logged and *returned zeroed before the handle is checked, so every failure reports
  // 0 bytes.
  BOOL Control(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD* returned) override {
    codes.push_back(code);
    *returned = 0;
    auto it = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == handles_.end()) return fail(ERROR_INVALID_HANDLE);
    const FakeDevice& d = *it->second;
    switch (code) {
      case IOCTL_STORAGE_QUERY_PROPERTY: {
        if (!d.descriptor || inSize != sizeof(STORAGE_PROPERTY_QUERY)) return fail(ERROR_INVALID_FUNCTION);
        STORAGE_PROPERTY_QUERY q;
        std::memcpy(&q, in, sizeof q);
        if (q.PropertyId != StorageDeviceProperty || q.QueryType != PropertyStandardQuery)
          return fail(ERROR_INVALID_PARAMETER);
        // Like the real call: as much of the descriptor as fits.
        const DWORD n = std::min<DWORD>(outSize, static_cast<DWORD>(d.descriptor->size()));
        // With outSize 8 and a 60-byte descriptor, the first 8 bytes are copied, and the Size
        // field in them still reads 60, which lets a caller size a second query.
        if (outSize < 8) return fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(out, d.descriptor->data(), n);
        *returned = n;
        return TRUE;
      }
      case IOCTL_STORAGE_GET_DEVICE_NUMBER:
        if (!d.number) return fail(ERROR_INVALID_FUNCTION);
        if (outSize < sizeof(STORAGE_DEVICE_NUMBER)) return fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(out, &*d.number, sizeof(STORAGE_DEVICE_NUMBER));
        *returned = sizeof(STORAGE_DEVICE_NUMBER);
        return TRUE;
      case IOCTL_DISK_GET_PARTITION_INFO_EX: {
        if (!d.partitionNumber) return fail(ERROR_INVALID_FUNCTION);
        if (outSize < sizeof(PARTITION_INFORMATION_EX)) return fail(ERROR_INSUFFICIENT_BUFFER);
        // Only PartitionNumber is set; every other field is zero.
        PARTITION_INFORMATION_EX p{};
        p.PartitionNumber = *d.partitionNumber;
        std::memcpy(out, &p, sizeof p);
        *returned = sizeof p;
        return TRUE;
      }
      case IOCTL_DISK_GET_DRIVE_LAYOUT_EX: {
        if (!d.layoutStyle) return fail(ERROR_INVALID_FUNCTION);
        if (outSize < sizeof(DRIVE_LAYOUT_INFORMATION_EX)) return fail(ERROR_INSUFFICIENT_BUFFER);
        // Records the buffer size the caller offered so tests can check it.
        lastLayoutBuffer = outSize;
        DRIVE_LAYOUT_INFORMATION_EX l{};
        // Only the style is set; the layout holds no partition entries.
        l.PartitionStyle = *d.layoutStyle;
        std::memcpy(out, &l, sizeof l);
        *returned = sizeof l;
        return TRUE;
      }
      default:
        return fail(ERROR_INVALID_FUNCTION);
    }
  }

  // A handle that is unknown or already closed fails without touching openHandles, so a double
  // close shows up.
  BOOL Close(HANDLE handle) override {
    if (handles_.erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) return fail(ERROR_INVALID_HANDLE);
    --openHandles;
    return TRUE;
  }

  // All ones until the first Open records a real access mask.
  DWORD lastAccess = 0xFFFFFFFFu;
  DWORD lastLayoutBuffer = 0;

 private:
  static BOOL fail(DWORD code) {
    platform::SetLastError(code);
    return FALSE;
  }
  std::map<std::uintptr_t, FakeDevice*> handles_;
  std::uintptr_t next_ = 0x7000;
};

}  // namespace sandpiper::test
