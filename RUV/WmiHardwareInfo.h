#pragma once
// Nine fixed hardware queries over a WMI connection, each filling one record or a list of
// records for the hardware window. Init connects (up to 11 attempts, waiting 100, 200, ...,
// 1000 ms between them on the process clock); until it has succeeded every reader returns
// false without running a query. A single-row reader is true when its query gave a first row
// and overwrites only the fields it could read; a list reader appends and is true when it
// appended something. Nothing is logged.
#include <cstdint>
#include <string>
#include <vector>

#include "RUV/WmiClient.h"

struct BaseBoardInfo {
  std::wstring Manufacturer;
  std::wstring Product;
};

struct ComputerSystemInfo {
  std::wstring Manufacturer;
  std::wstring Model;
  std::wstring ChassisKind;  // "笔记本" or "台式电脑" from the enclosure's chassis types
};

struct BiosInfo {
  std::wstring SMBIOSBIOSVersion;
  std::wstring ReleaseDate;  // "2019-05-17 00:00:00" (RUVUtil::FormatCimDateTime) or empty
};

struct ProcessorInfo {
  std::wstring Name;
  std::uint32_t MaxClockSpeed = 0;  // MHz
  std::uint32_t NumberOfCores = 0;
};

struct OperatingSystemInfo {
  std::wstring Caption;
  std::wstring BuildNumber;
  std::wstring OSArchitecture;
};

struct VideoControllerInfo {
  std::wstring Name;
  std::uint64_t AdapterRAM = 0;  // bytes
};

struct NetworkAdapterInfo {
  std::wstring NetConnectionID;
  std::wstring MACAddress;
  std::uint64_t Speed = 0;  // bits per second
};

struct LogicalDiskInfo {
  std::wstring Name;
  std::wstring VolumeName;
  std::uint64_t Size = 0;  // bytes
  std::wstring FileSystem;
};

class CWmiHardwareInfo : public CWmiClient {
 public:
  bool Init();

  bool GetBaseBoard(BaseBoardInfo& info);
  // The result is that of the computer-system query alone; the enclosure query runs either way.
  bool GetComputerSystem(ComputerSystemInfo& info);
  bool GetBios(BiosInfo& info);
  bool GetProcessor(ProcessorInfo& info);
  // Capacity of each memory module, bytes.
  bool GetPhysicalMemory(std::vector<std::uint64_t>& capacities);
  bool GetOperatingSystem(OperatingSystemInfo& info);
  bool GetVideoControllers(std::vector<VideoControllerInfo>& controllers);
  bool GetNetworkAdapters(std::vector<NetworkAdapterInfo>& adapters);
  bool GetLogicalDisks(std::vector<LogicalDiskInfo>& disks);

 private:
  bool ready_ = false;
};
