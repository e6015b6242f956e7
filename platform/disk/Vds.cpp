/*
 * Serves a small set of Virtual Disk Service COM interfaces from this process. A factory
 * registered during static initialisation creates a Loader. LoadService gives a Service,
 * QueryProviders yields one Provider, QueryPacks yields one Pack, and QueryDisks makes one Disk
 * for each device listed at that moment. Objects are handed out through Enumeration, which
 * releases whatever the caller never fetched. A Disk keeps the number and geometry captured when
 * listed and opens the physical drive anew for each partition query or deletion, going through the
 * drive-layout IOCTLs.
 */
#include "platform/disk/Vds.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Machine.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/disk/Disks.h"
#include "platform/fs/FileApi.h"

const CLSID CLSID_VdsLoader = {0x9C38ED61, 0xD565, 0x4728, {0xAE, 0xEE, 0xC8, 0x09, 0x52, 0xF0, 0xEC, 0xDE}};
const IID IID_IVdsServiceLoader = {0xE0393303, 0x90D4, 0x4A97, {0xAB, 0x71, 0xE9, 0xB6, 0x71, 0xEE, 0x27, 0x29}};
const IID IID_IVdsService = {0x0818A8EF, 0x9BA9, 0x40D8, {0xA6, 0xF9, 0xE2, 0x28, 0x33, 0xCC, 0x77, 0x1E}};
const IID IID_IEnumVdsObject = {0x118610B7, 0x8D94, 0x4030, {0xB5, 0xB8, 0x50, 0x08, 0x89, 0x78, 0x8E, 0x4E}};
const IID IID_IVdsProvider = {0x10C5E575, 0x7984, 0x4E81, {0xA5, 0x6B, 0x43, 0x1F, 0x5F, 0x92, 0xAE, 0x42}};
const IID IID_IVdsSwProvider = {0x9AA58360, 0xCE33, 0x4F92, {0xB6, 0x58, 0xED, 0x24, 0xB1, 0x44, 0x25, 0xB8}};
const IID IID_IVdsPack = {0x3B69D7F5, 0x9D94, 0x4648, {0x91, 0xCA, 0x79, 0x93, 0x9B, 0xA2, 0x63, 0xBF}};
const IID IID_IVdsDisk = {0x07E5C822, 0xF00C, 0x47A1, {0x8F, 0xCE, 0xB2, 0x44, 0xDA, 0x56, 0xFD, 0x06}};
const IID IID_IVdsAdvancedDisk = {0x6E6F6B40, 0x977C, 0x4069, {0xBD, 0xDD, 0xAC, 0x71, 0x00, 0x59, 0xF8, 0xC0}};

namespace platform::disk {
namespace {

using com::Interface;

// Copies the string and its terminator into COM task memory so the caller can free it with
// CoTaskMemFree; null on a failed allocation, which callers report as E_OUTOFMEMORY.
wchar_t* taskText(const std::wstring& text) {
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

// An enumeration over objects made when it was asked for.
class Enumeration final : public com::Object<Interface<IEnumVdsObject, IID_IEnumVdsObject>> {
 public:
  // Takes over one reference to each object; fetched objects pass to the caller, so the destructor
  // releases only those from next_ on.
  explicit Enumeration(std::vector<IUnknown*> objects) : objects_(std::move(objects)) {}
  ~Enumeration() override {
    for (std::size_t i = next_; i < objects_.size(); ++i) objects_[i]->Release();
  }
  // At most one object per call, whatever celt is: celt 1 gives S_OK with one object, a larger
  // celt gives S_FALSE with one object, and the end gives S_FALSE with none.
  HRESULT Next(ULONG celt, IUnknown** objects, ULONG* fetched) override {
    if (!objects || !fetched) return E_POINTER;
    *fetched = 0;
    if (celt == 0) return S_OK;
    if (next_ >= objects_.size()) return S_FALSE;
    objects[0] = objects_[next_++];
    *fetched = 1;
    return celt == 1 ? S_OK : S_FALSE;
  }

 private:
  std::vector<IUnknown*> objects_;
  std::size_t next_ = 0;
};

// Shared read and write access lets the drive open while other handles to it exist; write access
// is requested only for deletion.
HANDLE openDisk(int number, bool write) {
  const std::wstring path = L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
  return CreateFileW(path.c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0), FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// 64 KiB is the only buffer size tried; a failed call gives an empty vector and leaves the error
// in GetLastError for the caller.
std::vector<unsigned char> layoutOf(HANDLE disk) {
  std::vector<unsigned char> buffer(64 * 1024);
  DWORD returned = 0;
  if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &returned, nullptr))
    return {};
  buffer.resize(returned);
  return buffer;
}

// Byte size of the layout's fixed part, before the variable PartitionEntry array.
constexpr std::size_t kHeader = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);

// Copies the fixed part to learn PartitionCount, then that many entries after it; callers pass
// only non-empty buffers from layoutOf.
std::vector<PARTITION_INFORMATION_EX> entriesOf(const std::vector<unsigned char>& buffer) {
  DRIVE_LAYOUT_INFORMATION_EX h;
  std::memcpy(&h, buffer.data(), kHeader);
  std::vector<PARTITION_INFORMATION_EX> entries(h.PartitionCount);
  if (!entries.empty()) std::memcpy(entries.data(), buffer.data() + kHeader, entries.size() * sizeof entries[0]);
  return entries;
}

class Disk final : public com::Object<Interface<IVdsDisk, IID_IVdsDisk>,
                                      Interface<IVdsAdvancedDisk, IID_IVdsAdvancedDisk>> {
 public:
  explicit Disk(Device device) : device_(std::move(device)) {}

  // Zeroing the struct leaves id as the null GUID; tracksPerCylinder is reported as ulTrackCount.
  HRESULT GetProperties(VDS_DISK_PROP* p) override {
    if (!p) return E_POINTER;
    std::memset(p, 0, sizeof *p);
    p->ullSize = device_.geometry.sizeBytes;
    p->ulBytesPerSector = device_.geometry.sectorSize;
    p->ulSectorsPerTrack = device_.geometry.sectorsPerTrack;
    p->ulTrackCount = device_.geometry.tracksPerCylinder;
    p->pwszName = taskText(L"\\\\?\\PhysicalDrive" + std::to_wstring(device_.number));
    return p->pwszName ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT QueryPartitions(VDS_PARTITION_PROP** partitions, LONG* count) override {
    if (!partitions || !count) return E_POINTER;
    *partitions = nullptr;
    *count = 0;
    HANDLE disk = openDisk(device_.number, false);
    if (disk == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    const auto buffer = layoutOf(disk);
    // Saved before CloseHandle, which can change the last error.
    const DWORD error = GetLastError();
    CloseHandle(disk);
    if (buffer.empty()) return HRESULT_FROM_WIN32(error);
    std::vector<VDS_PARTITION_PROP> found;
    for (const PARTITION_INFORMATION_EX& e : entriesOf(buffer)) {
      if (e.PartitionNumber == 0) continue;  // empty slots, the extended container and its links
      VDS_PARTITION_PROP p{};
      p.PartitionStyle = e.PartitionStyle;
      p.ulPartitionNumber = e.PartitionNumber;
      p.ullOffset = static_cast<ULONGLONG>(e.StartingOffset);
      p.ullSize = static_cast<ULONGLONG>(e.PartitionLength);
      if (e.PartitionStyle == PARTITION_STYLE_MBR) p.mbrPartitionType = e.Mbr.PartitionType;
      else p.gptPartitionType = e.Gpt.PartitionType;
      found.push_back(p);
    }
    if (found.empty()) return S_OK;
    auto* out = static_cast<VDS_PARTITION_PROP*>(CoTaskMemAlloc(found.size() * sizeof(VDS_PARTITION_PROP)));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, found.data(), found.size() * sizeof(VDS_PARTITION_PROP));
    *partitions = out;
    *count = static_cast<LONG>(found.size());
    return S_OK;
  }

  // Both force flags are ignored; the drive is open for writing only for the length of this call.
  HRESULT DeletePartition(ULONGLONG offset, BOOL, BOOL) override {
    HANDLE disk = openDisk(device_.number, true);
    if (disk == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    HRESULT result = deleteOn(disk, offset);
    CloseHandle(disk);
    return result;
  }

 private:
  // Rebuilds the current layout without the partition at offset and writes it back. GPT drops the
  // matching entry and lowers the count; MBR keeps the first four slots in order and zeroes the
  // match, so other partitions keep their slots.
  HRESULT deleteOn(HANDLE disk, ULONGLONG offset) {
    std::vector<unsigned char> buffer = layoutOf(disk);
    if (buffer.empty()) return HRESULT_FROM_WIN32(GetLastError());
    DRIVE_LAYOUT_INFORMATION_EX h;
    std::memcpy(&h, buffer.data(), kHeader);
    std::vector<PARTITION_INFORMATION_EX> entries = entriesOf(buffer);
    bool found = false;
    std::vector<PARTITION_INFORMATION_EX> kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      PARTITION_INFORMATION_EX e = entries[i];
      // Only numbered entries can match, so empty slots and extended links never do.
      const bool match = e.PartitionNumber != 0 && static_cast<ULONGLONG>(e.StartingOffset) == offset;
      if (match) found = true;
      if (h.PartitionStyle == PARTITION_STYLE_GPT) {
        if (!match) kept.push_back(e);
        continue;
      }
      // For MBR, entries from index 4 on come from the extended chain; any with a type stops the
      // deletion, and empty ones are dropped.
      if (i >= 4 && e.Mbr.PartitionType != 0) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);  // logical
      if (i >= 4) continue;
      if (match) e = PARTITION_INFORMATION_EX{};
      kept.push_back(e);
    }
    // With no numbered entry at that offset, nothing is written.
    if (!found) return VDS_E_OBJECT_NOT_FOUND;
    // The header keeps the style and disk identity read from the drive; only the count changes.
    h.PartitionCount = static_cast<DWORD>(kept.size());
    std::vector<unsigned char> out(kHeader + kept.size() * sizeof(PARTITION_INFORMATION_EX));
    std::memcpy(out.data(), &h, kHeader);
    if (!kept.empty()) std::memcpy(out.data() + kHeader, kept.data(), kept.size() * sizeof kept[0]);
    DWORD returned = 0;
    if (!DeviceIoControl(disk, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, out.data(), static_cast<DWORD>(out.size()), nullptr, 0,
                         &returned, nullptr))
      return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
  }

  Device device_;
};

class Pack final : public com::Object<Interface<IVdsPack, IID_IVdsPack>> {
 public:
  // Every call lists devices afresh and builds new Disk objects, so the result reflects the drives
  // at that moment.
  HRESULT QueryDisks(IEnumVdsObject** disks) override {
    if (!disks) return E_POINTER;
    std::vector<IUnknown*> objects;
    for (Device& d : ListDevices()) objects.push_back(static_cast<IVdsDisk*>(new Disk(std::move(d))));
    *disks = new Enumeration(std::move(objects));
    return S_OK;
  }
};

class Provider final : public com::Object<Interface<IVdsProvider, IID_IVdsProvider>,
                                          Interface<IVdsSwProvider, IID_IVdsSwProvider>> {
 public:
  HRESULT GetProviderName(wchar_t** name) override {
    if (!name) return E_POINTER;
    *name = taskText(L"Microsoft Virtual Disk Service Basic Provider");
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  // Always a single pack, created anew on each call.
  HRESULT QueryPacks(IEnumVdsObject** packs) override {
    if (!packs) return E_POINTER;
    *packs = new Enumeration({static_cast<IVdsPack*>(new Pack())});
    return S_OK;
  }
};

// Reads the Service flag of the vds section through Machine::GetBool, passing true as the default.
bool serviceOn() { return Machine::GetBool(L"vds", L"Service", true); }

class Service final : public com::Object<Interface<IVdsService, IID_IVdsService>> {
 public:
  HRESULT WaitForServiceReady() override { return serviceOn() ? S_OK : VDS_E_SERVICE_NOT_READY; }
  // Only the software-provider bit yields the provider; any other mask gives an empty enumeration.
  HRESULT QueryProviders(DWORD mask, IEnumVdsObject** providers) override {
    if (!providers) return E_POINTER;
    std::vector<IUnknown*> objects;
    if (mask & VDS_QUERY_SOFTWARE_PROVIDERS) objects.push_back(static_cast<IVdsProvider*>(new Provider()));
    *providers = new Enumeration(std::move(objects));
    return S_OK;
  }
  // Refresh and Reenumerate answer from the same flag as WaitForServiceReady.
  HRESULT Refresh() override { return serviceOn() ? S_OK : VDS_E_SERVICE_NOT_READY; }
  HRESULT Reenumerate() override { return serviceOn() ? S_OK : VDS_E_SERVICE_NOT_READY; }
};

class Loader final : public com::Object<Interface<IVdsServiceLoader, IID_IVdsServiceLoader>> {
 public:
  HRESULT LoadService(const wchar_t* machineName, IVdsService** service) override {
    if (!service) return E_POINTER;
    *service = nullptr;
    // A null or empty name means this machine; any other name is refused.
    if (machineName && *machineName) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    *service = new Service();
    return S_OK;
  }
};

// Offered as soon as anything refers to CLSID_VdsLoader.
const bool gRegistered = [] {
  // Runs during this file's static initialisation; each request for the class creates a new
  // Loader.
  com::RegisterClassObject(CLSID_VdsLoader, [] { return static_cast<IUnknown*>(new Loader()); });
  return true;
}();

}  // namespace
}  // namespace platform::disk
