#pragma once
// Device lists and the system disk's partition style. The operations keep no state; device
// lists and handles are released on every path. Nothing here logs.
#include <string>
#include <vector>

#include "Share/DeviceSetup.h"
#include "platform/core/WinTypes.h"

constexpr DWORD kDeviceKindNetAdapter = 18;
constexpr DWORD kDeviceKindProblem = 34;

struct DeviceInfoEntry {
  DWORD kind = 0;
  std::wstring className;
  std::wstring classGuid;  // upper case, with braces
  std::wstring instanceId;
  std::vector<std::wstring> hardwareIds;
  std::wstring friendlyName;
  std::wstring description;
  DWORD status = 0;   // DN_ flags
  DWORD problem = 0;  // CM_PROB_ value
};

struct DeviceIdLists {
  DeviceIdLists() : status(0), problem(0) {}
  std::vector<std::wstring> hardwareIds;
  std::vector<std::wstring> compatibleIds;
  DWORD status;
  DWORD problem;
};

// Present network adapters on the PCI or USB bus, appended to the list; 0 or a Win32 error.
DWORD EnumNetAdapters(std::vector<DeviceInfoEntry>& adapters);
// Present devices of every class that report a problem, appended; 0 or a Win32 error.
DWORD EnumProblemDevices(std::vector<DeviceInfoEntry>& devices);
// Hardware and compatible ids of the devices with a problem (the list is cleared first).
DWORD EnumProblemDeviceIds(std::vector<DeviceIdLists>& devices);

bool GetDevNodeStatus(HDEVINFO deviceList, SP_DEVINFO_DATA* device, DWORD& status, DWORD& problem);
std::vector<std::wstring> GetDeviceMultiSzProperty(HDEVINFO deviceList, SP_DEVINFO_DATA* device, DWORD property);
// The strings of a multi-string of `size` bytes of UTF-16LE text, up to the empty one.
std::vector<std::wstring> SplitMultiSz(const void* buffer, DWORD size);
// The bus and device part of an instance id (the text before its second backslash).
std::wstring GetDeviceIdFromInstanceId(const std::wstring& instanceId);

// The partition style of the disk that holds the system drive: 0 MBR, 1 GPT, 2 RAW. 0 or the
// Win32 error of the failing step.
DWORD QuerySystemDiskPartitionStyle(int& style);
std::wstring ExpandEnvironmentPath(const std::wstring& text, bool withoutRedirection);
// "C:" -> "\\.\PhysicalDrive<n>" and the volume's partition number; 13 for a text that is not
// a drive letter and a colon.
DWORD GetVolumeDiskInfo(const std::wstring& drive, std::wstring& physicalDrive, DWORD& partitionNumber);
DWORD GetDiskPartitionStyle(const std::wstring& physicalDrive, int& style);
