#pragma once
// The live load of the machine: processor usage and clock, memory in use, disk and network
// throughput, GPU usage and temperature, sampled as one HardwareUsageSnapshot.
//
// Where the figures come from (every path through platform/host, so a fixture tree can stand in):
//   processor usage   /proc/stat, the "cpu" line: busy share of the time between two samples
//   processor clock   HKLM "HARDWARE\DESCRIPTION\System\CentralProcessor\0" "~MHz" / 1000
//   memory            GlobalMemoryStatusEx
//   disk throughput   /proc/diskstats, sectors read and written by the whole physical disks (the
//                     entries of /sys/block with a "device": loop, RAM, device-mapper and RAID
//                     devices are not physical and are left out, as partitions are)
//   network           /sys/class/net/<name>/statistics rx_bytes and tx_bytes of the interfaces on
//                     a PCI or USB device (virtual ones never count)
//   GPU usage         /sys/class/drm/card<N>/device/gpu_busy_percent, summed, clamped to 0..100
//   GPU temperature   the NVIDIA and AMD vendor libraries when present (NvmlReader, AdlReader;
//                     ADL's activity is the usage when no card reports it), else the first
//                     card's hwmon "temp1_input"
// Rates need two samples: Init takes the first, each snapshot measures the time since the one
// before on the process clock. A monitor that was not initialised gives all zeros. Nothing is
// logged; a figure that cannot be read is 0 (the clock and the temperature keep their last value
// where said). One thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "RUV/GpuVendorApi.h"
#include "platform/core/WinTypes.h"

struct HardwareUsageSnapshot {
  double CpuUsage = 0;           // percent
  double CpuClockGHz = 0;        // GHz
  std::uint64_t TotalMemory = 0; // bytes
  std::uint64_t UsedMemory = 0;  // bytes, total less available
  double MemoryUsage = 0;        // percent
  double DiskReadBytesPerSec = 0;
  double DiskWriteBytesPerSec = 0;
  double NetReceivedBytesPerSec = 0;
  double NetSentBytesPerSec = 0;
  double GpuUsage = 0;           // percent, 0 to 100
  double GpuTemperature = 0;     // degrees Celsius
};

// NVIDIA's management library. Load finds it by the Windows search ("nvml.dll"; the system
// folder's; "<ProgramFiles>\NVIDIA Corporation\NVSMI\nvml.dll" for ProgramFiles, ProgramW6432
// and ProgramFiles(x86)), then as the host's "libnvidia-ml.so.1"; it is available when the
// init, count, handle and temperature entry points are there. Read initialises the library on
// the read that loads it and reads the first GPU's temperature. Released (shut down and freed)
// with the reader.
class NvmlReader {
 public:
  NvmlReader() = default;
  ~NvmlReader();
  NvmlReader(const NvmlReader&) = delete;
  NvmlReader& operator=(const NvmlReader&) = delete;

  bool Load();
  bool Read();
  bool Available() const { return available_; }
  double Temperature() const { return temperature_; }

 private:
  void release();

  HMODULE library_ = nullptr;
  bool available_ = false;
  bool initTried_ = false;    // nvmlInit_v2 was called
  bool initialised_ = false;  // and succeeded
  double temperature_ = 0;
  gpu_vendor::NvmlInitFn init_ = nullptr;
  gpu_vendor::NvmlShutdownFn shutdown_ = nullptr;
  gpu_vendor::NvmlDeviceGetCountFn getCount_ = nullptr;
  gpu_vendor::NvmlDeviceGetHandleByIndexFn getHandle_ = nullptr;
  gpu_vendor::NvmlDeviceGetTemperatureFn getTemperature_ = nullptr;
};

// AMD's display library. Load finds "atiadlxx.dll" by the Windows search, then the host's
// "libatiadlxx.so"; it is available when the create, destroy, adapter-count and adapter-info
// entry points are there and a context (connected adapters only) was created. Read walks the
// AMD adapters for activity and temperature; both keep their last found values. Released (the
// context destroyed, the library freed) with the reader.
class AdlReader {
 public:
  AdlReader() = default;
  ~AdlReader();
  AdlReader(const AdlReader&) = delete;
  AdlReader& operator=(const AdlReader&) = delete;

  bool Load();
  bool Read();
  bool Available() const { return available_; }
  double Temperature() const { return temperature_; }
  double Activity() const { return activity_; }

 private:
  void release();

  HMODULE library_ = nullptr;
  bool available_ = false;
  gpu_vendor::AdlContext context_ = nullptr;
  double temperature_ = 0;
  double activity_ = 0;
  gpu_vendor::AdlMainControlCreateFn create_ = nullptr;
  gpu_vendor::AdlMainControlDestroyFn destroy_ = nullptr;
  gpu_vendor::AdlAdapterNumberOfAdaptersGetFn numberOfAdapters_ = nullptr;
  gpu_vendor::AdlAdapterAdapterInfoGetFn adapterInfo_ = nullptr;
  gpu_vendor::AdlAdapterActiveGetFn adapterActive_ = nullptr;
  gpu_vendor::AdlOverdriveNTemperatureGetFn odnTemperature_ = nullptr;
  gpu_vendor::AdlOverdrive5TemperatureGetFn od5Temperature_ = nullptr;
  gpu_vendor::AdlOverdrive5CurrentActivityGetFn od5Activity_ = nullptr;
  gpu_vendor::AdlOverdriveNPerformanceStatusGetFn odnPerformance_ = nullptr;
  gpu_vendor::AdlNewQueryPmLogDataGetFn pmLog_ = nullptr;
};

// The vendor number in an adapter's UDID text: the four hexadecimal digits after "PCI_VEN_"
// (when at least twelve characters follow the match's start), else the third of five numbers
// "%d:%d:%d:%d:%d"; 0 for null text or neither form.
std::uint32_t ParseAdlVendorId(const char* udid);
// Whether a vendor number names AMD: 1002 as the library reports it in its adapter records, or
// 0x1002 as ParseAdlVendorId reads it from a UDID.
bool IsAmdVendorId(std::uint32_t vendor);

class CHardwareMonitor {
 public:
  CHardwareMonitor() = default;
  ~CHardwareMonitor() = default;
  CHardwareMonitor(const CHardwareMonitor&) = delete;
  CHardwareMonitor& operator=(const CHardwareMonitor&) = delete;

  // Takes the first samples; false (and the monitor stays uninitialised) when /proc/stat or
  // /proc/diskstats cannot be read or the machine lists no network interface at all.
  bool Init();
  // Refreshes processor, memory, disk, network and GPU, in this order, and returns a copy.
  HardwareUsageSnapshot GetSnapshot();
  // The network interfaces on a PCI or USB device, "(" and ")" written as "[" and "]".
  static std::vector<std::wstring> ListNetworkInterfaceNames();

 private:
  struct Counters {
    std::uint64_t busy = 0, total = 0;  // processor time in ticks
    std::uint64_t read = 0, written = 0;
    std::vector<std::uint64_t> received, sent;  // per kept interface
  };
  void refreshCpu();
  void refreshMemory();
  void refreshDisk(std::uint64_t elapsedMs);
  void refreshNetwork(std::uint64_t elapsedMs);
  void refreshGpu();

  bool initialised_ = false;
  NvmlReader nvml_;
  AdlReader adl_;
  std::vector<std::string> interfaces_;  // host names of the kept interfaces
  bool gpuEngines_ = false;              // a card reports how busy it is
  Counters last_;
  bool diskValid_ = false;
  std::uint64_t lastSampleMs_ = 0;
  HardwareUsageSnapshot values_;
};
