#pragma once
// The Virtual Disk Service, as much of it as deleting partitions needs: the loader class gives
// the service; the service lists one software provider with one pack that holds every disk of
// the machine ("\\?\PhysicalDriveN"); a disk answers its properties and, as an advanced disk,
// lists and deletes its partitions (through our table writer, like IOCTL_DISK_SET_DRIVE_LAYOUT_EX).
//
// Disks are read afresh at every call, so Refresh and Reenumerate have nothing to catch up on
// and succeed. Deleting a partition of an MBR disk that has logical partitions is not supported
// (HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)), as our writer writes primary entries only.
// machine.ini `[vds] Service=off` is a machine whose service never becomes ready.
#include "platform/core/Com.h"
#include "platform/core/WinTypes.h"

extern const CLSID CLSID_VdsLoader;  // {9C38ED61-D565-4728-AEEE-C80952F0ECDE}
extern const IID IID_IVdsServiceLoader;
extern const IID IID_IVdsService;
extern const IID IID_IEnumVdsObject;
extern const IID IID_IVdsProvider;
extern const IID IID_IVdsSwProvider;
extern const IID IID_IVdsPack;
extern const IID IID_IVdsDisk;
extern const IID IID_IVdsAdvancedDisk;  // {6E6F6B40-977C-4069-BDDD-AC710059F8C0}

constexpr DWORD VDS_QUERY_SOFTWARE_PROVIDERS = 0x1;
constexpr HRESULT VDS_S_PROPERTIES_INCOMPLETE = 0x00042715;
constexpr HRESULT VDS_E_OBJECT_NOT_FOUND = static_cast<HRESULT>(0x80042405u);
constexpr HRESULT VDS_E_SERVICE_NOT_READY = static_cast<HRESULT>(0x80042402u);

// A disk's properties; pwszName is the caller's to free (CoTaskMemFree).
struct VDS_DISK_PROP {
  GUID id;
  ULONGLONG ullSize;
  ULONG ulBytesPerSector;
  ULONG ulSectorsPerTrack;
  ULONG ulTrackCount;
  wchar_t* pwszName;
};

struct VDS_PARTITION_PROP {
  DWORD PartitionStyle;  // PARTITION_STYLE_MBR or _GPT
  ULONG ulPartitionNumber;
  ULONGLONG ullOffset;
  ULONGLONG ullSize;
  BYTE mbrPartitionType;
  GUID gptPartitionType;
};

struct IEnumVdsObject : IUnknown {
  // One object per call here (celt 1); S_FALSE with *fetched 0 at the end.
  virtual HRESULT Next(ULONG celt, IUnknown** objects, ULONG* fetched) = 0;
};

struct IVdsService : IUnknown {
  virtual HRESULT WaitForServiceReady() = 0;
  virtual HRESULT QueryProviders(DWORD mask, IEnumVdsObject** providers) = 0;
  virtual HRESULT Refresh() = 0;
  virtual HRESULT Reenumerate() = 0;
};

struct IVdsServiceLoader : IUnknown {
  // A null machine name is this machine.
  virtual HRESULT LoadService(const wchar_t* machineName, IVdsService** service) = 0;
};

struct IVdsProvider : IUnknown {
  virtual HRESULT GetProviderName(wchar_t** name) = 0;  // CoTaskMemFree
};

struct IVdsSwProvider : IUnknown {
  virtual HRESULT QueryPacks(IEnumVdsObject** packs) = 0;
};

struct IVdsPack : IUnknown {
  virtual HRESULT QueryDisks(IEnumVdsObject** disks) = 0;
};

struct IVdsDisk : IUnknown {
  virtual HRESULT GetProperties(VDS_DISK_PROP* properties) = 0;
};

struct IVdsAdvancedDisk : IUnknown {
  // *partitions is the caller's to free (CoTaskMemFree); null with count 0 on a disk without any.
  virtual HRESULT QueryPartitions(VDS_PARTITION_PROP** partitions, LONG* count) = 0;
  virtual HRESULT DeletePartition(ULONGLONG offset, BOOL force, BOOL forceProtected) = 0;
};
