/*
 * Samples the machine's load from host text files, the registry, the memory status call and the
 * GPU vendor libraries, and turns counter differences into the figures of a HardwareUsageSnapshot.
 * Init reads the first processor, disk and network counters into last_, picks the interfaces to
 * follow and notes whether any card reports a busy percent. GetSnapshot then takes the
 * milliseconds since the previous sample and runs the refresh steps in a fixed order, each
 * updating values_ and its baseline in last_. NvmlReader and AdlReader load their library on first
 * Read, resolve entry points in Load and undo everything in release; refreshGpu merges their
 * cached readings with the per-card files.
 */
#include "RUV/HardwareMonitor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <optional>
#include <sstream>

#include "platform/core/Clock.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/PathMap.h"
#include "platform/module/Module.h"
#include "platform/registry/Environment.h"
#include "platform/core/Errors.h"
#include "platform/host/HostFiles.h"
#include "platform/registry/Registry.h"
#include "platform/sysinfo/Memory.h"

namespace {

constexpr std::uint64_t kSectorBytes = 512;  // /proc/diskstats counts 512-byte sectors

// Busy and total ticks of the "cpu" line of /proc/stat (user nice system idle iowait irq softirq
// steal; guest time is already inside user and nice).
std::optional<std::pair<std::uint64_t, std::uint64_t>> readCpuTicks() {
  const auto text = platform::host::ReadText("/proc/stat");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string label;
  // Only the aggregate line is used; the per-core "cpuN" lines after it are never read, and a
  // different first word means the file is not in the expected shape.
  if (!(in >> label) || label != "cpu") return std::nullopt;
  std::uint64_t fields[8] = {};
  int read = 0;
  // Up to eight counters are read, stopping at the first that fails to parse; fewer than four
  // means there is no idle column.
  for (; read < 8 && (in >> fields[read]); ++read) {
  }
  if (read < 4) return std::nullopt;
  std::uint64_t total = 0;
  for (int i = 0; i < read; ++i) total += fields[i];
  // Idle is idle plus iowait when present. Example: 100 20 50 800 30 gives total 1000, idle 830,
  // busy 170.
  const std::uint64_t idle = fields[3] + (read > 4 ? fields[4] : 0);
  return std::make_pair(total - idle, total);
}

// The physical disks: entries of /sys/block that sit on a device.
std::vector<std::string> physicalDisks() {
  std::vector<std::string> disks;
  for (const std::string& name : platform::host::ListFolder("/sys/block").value_or(std::vector<std::string>{}))
    if (platform::host::ResolveLink("/sys/block/" + name + "/device")) disks.push_back(name);
  return disks;
}

// Bytes read and written by the physical disks so far.
std::optional<std::pair<std::uint64_t, std::uint64_t>> readDiskBytes() {
  const auto text = platform::host::ReadText("/proc/diskstats");
  if (!text) return std::nullopt;
  const std::vector<std::string> disks = physicalDisks();
  std::uint64_t read = 0, written = 0;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::uint64_t major = 0, minor = 0, readsDone = 0, readsMerged = 0, sectorsRead = 0, readMs = 0, writesDone = 0,
                  writesMerged = 0, sectorsWritten = 0;
    std::string name;
    // Lines missing any of the first ten fields are skipped; later fields are ignored.
    if (!(in >> major >> minor >> name >> readsDone >> readsMerged >> sectorsRead >> readMs >> writesDone >>
          writesMerged >> sectorsWritten))
      continue;
    // A partition's line repeats I/O already counted on its whole disk, so matching against
    // physicalDisks keeps each byte counted once.
    if (std::find(disks.begin(), disks.end(), name) == disks.end()) continue;
    // Example: 2048 sectors read add 1,048,576 bytes.
    read += sectorsRead * kSectorBytes;
    written += sectorsWritten * kSectorBytes;
  }
  return std::make_pair(read, written);
}

std::uint64_t interfaceCounter(const std::string& name, const char* counter) {
  const auto value = platform::host::ReadNumber("/sys/class/net/" + name + "/statistics/" + counter);
  // A missing, unreadable or non-positive counter reads as 0; perSecond then sees the counter fall
  // and reports 0 rather than a huge rate.
  return value && *value > 0 ? static_cast<std::uint64_t>(*value) : 0;
}

// An interface on a PCI device (also a USB one behind a PCI host controller) or on USB.
bool onPciOrUsb(const std::string& name) {
  const auto device = platform::host::ResolveLink("/sys/class/net/" + name + "/device");
  if (!device) return false;  // virtual interfaces have no device
  // Either the resolved target starts with the PCI device tree or its path passes through a USB
  // node.
  return device->rfind("/sys/devices/pci", 0) == 0 || device->find("/usb") != std::string::npos;
}

std::wstring instanceName(const std::string& name) {
  // Each byte is widened as it stands.
  std::wstring wide(name.begin(), name.end());  // interface names are ASCII
  // Init compares host names against ListNetworkInterfaceNames through this same conversion, so
  // both sides must use it.
  std::replace(wide.begin(), wide.end(), L'(', L'[');
  std::replace(wide.begin(), wide.end(), L')', L']');
  return wide;
}

// The graphics cards ("card0", "card1"; not their connectors or render nodes).
std::vector<std::string> graphicsCards() {
  std::vector<std::string> cards;
  for (const std::string& name : platform::host::ListFolder("/sys/class/drm").value_or(std::vector<std::string>{})) {
    // "card" alone is rejected here; a connector such as "card0-HDMI-A-1" fails the digit test
    // below.
    if (name.size() <= 4 || name.compare(0, 4, "card") != 0) continue;
    if (std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; })) cards.push_back(name);
  }
  return cards;
}

// The first temperature a card's hardware monitor reports, in degrees.
std::optional<double> cardTemperature() {
  for (const std::string& card : graphicsCards()) {
    const std::string hwmon = "/sys/class/drm/" + card + "/device/hwmon";
    for (const std::string& sensor : platform::host::ListFolder(hwmon).value_or(std::vector<std::string>{})) {
      const auto milli = platform::host::ReadNumber(hwmon + "/" + sensor + "/temp1_input");
      if (!milli) continue;
      // hwmon reports millidegrees: 45000 becomes 45.0.
      const double t = static_cast<double>(*milli) * 0.001;
      // A reading outside -100..256 is skipped and the next sensor or card is tried.
      if (t > -100 && t < 256) return t;
    }
  }
  return std::nullopt;
}

double perSecond(std::uint64_t now, std::uint64_t before, std::uint64_t elapsedMs) {
  // Example: 3,000,000 bytes over 1500 ms gives 2,000,000 bytes per second.
  if (elapsedMs == 0 || now < before) return 0;  // no time passed, or the counter started again
  return static_cast<double>(now - before) * 1000.0 / static_cast<double>(elapsedMs);
}

}  // namespace

namespace {

template <typename Fn>
Fn entryPoint(HMODULE library, const char* name) {
  // Null when the library lacks the entry point; callers check each pointer.
  return reinterpret_cast<Fn>(platform::GetProcAddress(library, name));
}

HMODULE loadModule(const std::wstring& name) { return platform::LoadLibraryW(name.c_str()); }

// The first of the candidates that loads.
HMODULE loadFirstLibrary(const std::vector<std::wstring>& candidates) {
  // Candidates are tried in order, so earlier ones take priority.
  for (const std::wstring& candidate : candidates)
    if (HMODULE library = loadModule(candidate)) return library;
  return nullptr;
}

// The vendor library as a library of the host system (its Linux build has the same entry points).
HMODULE loadHostLibrary(const char* fileName) {
  const auto path = platform::module::FindHostLibrary(fileName);
  return path ? loadModule(platform::fs::HostPathText(*path)) : nullptr;
}

// ADL asks for its memory through this; it lives as long as the library keeps it.
void* adlAllocate(int bytes) { return bytes > 0 ? std::malloc(static_cast<std::size_t>(bytes)) : nullptr; }

}  // namespace

NvmlReader::~NvmlReader() { release(); }

void NvmlReader::release() {
  // Shutdown is called only after an initialisation that succeeded.
  if (library_) {
    if (initialised_ && shutdown_) shutdown_();
    platform::FreeLibrary(library_);
  }
  library_ = nullptr;
  // initTried_ is cleared too, so a later Load and Read initialise the library again.
  available_ = initTried_ = initialised_ = false;
  init_ = nullptr;
  shutdown_ = nullptr;
  getCount_ = nullptr;
  getHandle_ = nullptr;
  getTemperature_ = nullptr;
}

bool NvmlReader::Load() {
  if (available_) return true;
  // The plain name first, then the system folder, then the three program-folder variables, then
  // the host library.
  HMODULE library = loadModule(L"nvml.dll");
  if (!library) {
    std::vector<std::wstring> candidates;
    wchar_t system[MAX_PATH] = {};
    const UINT length = platform::GetSystemDirectoryW(system, MAX_PATH);
    if (length > 0 && length < MAX_PATH) candidates.push_back(std::wstring(system, length) + L"\\nvml.dll");
    for (const wchar_t* variable : {L"ProgramFiles", L"ProgramW6432", L"ProgramFiles(x86)"}) {
      const std::optional<std::wstring> folder = platform::environment::Lookup(variable);
      if (folder && !folder->empty()) candidates.push_back(*folder + L"\\NVIDIA Corporation\\NVSMI\\nvml.dll");
    }
    library = loadFirstLibrary(candidates);
  }
  if (!library) library = loadHostLibrary("libnvidia-ml.so.1");
  if (!library) return false;
  library_ = library;
  init_ = entryPoint<gpu_vendor::NvmlInitFn>(library, "nvmlInit_v2");
  shutdown_ = entryPoint<gpu_vendor::NvmlShutdownFn>(library, "nvmlShutdown");
  getCount_ = entryPoint<gpu_vendor::NvmlDeviceGetCountFn>(library, "nvmlDeviceGetCount_v2");
  getHandle_ = entryPoint<gpu_vendor::NvmlDeviceGetHandleByIndexFn>(library, "nvmlDeviceGetHandleByIndex_v2");
  getTemperature_ = entryPoint<gpu_vendor::NvmlDeviceGetTemperatureFn>(library, "nvmlDeviceGetTemperature");
  // shutdown_ is optional; without it release only frees the library.
  available_ = init_ && getCount_ && getHandle_ && getTemperature_;
  // A library that loads but lacks a required entry point is freed, so the next Read tries Load
  // again.
  if (!available_) release();
  return available_;
}

bool NvmlReader::Read() {
  if (!library_) {
    // Read loads on demand, which is how Init's first call brings the library in.
    if (!Load()) return false;
  }
  // The library is initialised once, on the read that finds it loaded first; a failed
  // initialisation leaves it unusable.
  if (!initTried_) {
    initTried_ = true;
    initialised_ = init_() == gpu_vendor::kNvmlSuccess;
  }
  if (!initialised_) return false;
  unsigned int count = 0;
  // No devices counts as a failed read; temperature_ keeps its previous value.
  if (getCount_(&count) != gpu_vendor::kNvmlSuccess || count == 0) return false;
  gpu_vendor::NvmlDevice device = nullptr;
  // Only the first device is read.
  if (getHandle_(0, &device) != gpu_vendor::kNvmlSuccess || !device) return false;
  unsigned int degrees = 0;
  if (getTemperature_(device, gpu_vendor::kNvmlTemperatureGpu, &degrees) != gpu_vendor::kNvmlSuccess) return false;
  temperature_ = static_cast<double>(degrees);
  return true;
}

AdlReader::~AdlReader() { release(); }

void AdlReader::release() {
  if (library_) {
    // The context is destroyed before its library is freed.
    if (context_ && destroy_) destroy_(context_);
    platform::FreeLibrary(library_);
  }
  library_ = nullptr;
  context_ = nullptr;
  available_ = false;
  create_ = nullptr;
  destroy_ = nullptr;
  numberOfAdapters_ = nullptr;
  adapterInfo_ = nullptr;
  adapterActive_ = nullptr;
  odnTemperature_ = nullptr;
  od5Temperature_ = nullptr;
  od5Activity_ = nullptr;
  odnPerformance_ = nullptr;
  pmLog_ = nullptr;
}

bool AdlReader::Load() {
  if (available_) return true;
  HMODULE library = loadModule(L"atiadlxx.dll");
  if (!library) library = loadHostLibrary("libatiadlxx.so");
  if (!library) return false;
  library_ = library;
  create_ = entryPoint<gpu_vendor::AdlMainControlCreateFn>(library, "ADL2_Main_Control_Create");
  destroy_ = entryPoint<gpu_vendor::AdlMainControlDestroyFn>(library, "ADL2_Main_Control_Destroy");
  numberOfAdapters_ =
      entryPoint<gpu_vendor::AdlAdapterNumberOfAdaptersGetFn>(library, "ADL2_Adapter_NumberOfAdapters_Get");
  adapterInfo_ = entryPoint<gpu_vendor::AdlAdapterAdapterInfoGetFn>(library, "ADL2_Adapter_AdapterInfo_Get");
  adapterActive_ = entryPoint<gpu_vendor::AdlAdapterActiveGetFn>(library, "ADL2_Adapter_Active_Get");
  odnTemperature_ = entryPoint<gpu_vendor::AdlOverdriveNTemperatureGetFn>(library, "ADL2_OverdriveN_Temperature_Get");
  od5Temperature_ = entryPoint<gpu_vendor::AdlOverdrive5TemperatureGetFn>(library, "ADL2_Overdrive5_Temperature_Get");
  od5Activity_ =
      entryPoint<gpu_vendor::AdlOverdrive5CurrentActivityGetFn>(library, "ADL2_Overdrive5_CurrentActivity_Get");
  odnPerformance_ =
      entryPoint<gpu_vendor::AdlOverdriveNPerformanceStatusGetFn>(library, "ADL2_OverdriveN_PerformanceStatus_Get");
  pmLog_ = entryPoint<gpu_vendor::AdlNewQueryPmLogDataGetFn>(library, "ADL2_New_QueryPMLogData_Get");
  // The active, temperature, activity, performance and log entry points may be null; Read checks
  // each before calling it.
  available_ = create_ && destroy_ && numberOfAdapters_ && adapterInfo_;
  // The context asks for connected adapters only; if it cannot be created the whole library is
  // released.
  if (available_ && create_(&adlAllocate, 1, &context_) != gpu_vendor::kAdlOk) {
    context_ = nullptr;
    available_ = false;
  }
  if (!available_) release();
  return available_;
}

bool AdlReader::Read() {
  if (!library_ && !Load()) return false;
  int count = 0;
  // The adapter count must come first because it sizes the record array.
  if (numberOfAdapters_(context_, &count) != gpu_vendor::kAdlOk || count <= 0) return false;
  bool activityFound = false, temperatureFound = false;
  std::vector<gpu_vendor::AdlAdapterInfo> adapters(static_cast<std::size_t>(count));
  for (gpu_vendor::AdlAdapterInfo& adapter : adapters) {
    // Each record is zeroed and carries its own size, which the library reads.
    std::memset(&adapter, 0, sizeof adapter);
    adapter.size = sizeof adapter;
  }
  // The buffer size in bytes is count times 1572: three adapters give 4716.
  if (adapterInfo_(context_, adapters.data(), count * static_cast<int>(sizeof(gpu_vendor::AdlAdapterInfo))) !=
      gpu_vendor::kAdlOk)
    return false;
  for (gpu_vendor::AdlAdapterInfo& adapter : adapters) {
    // Terminating the UDID keeps ParseAdlVendorId within the field.
    adapter.udid[sizeof adapter.udid - 1] = '\0';  // the library's text, ended here whatever it wrote
    const std::uint32_t vendor =
        adapter.vendorId != 0 ? static_cast<std::uint32_t>(adapter.vendorId) : ParseAdlVendorId(adapter.udid);
    if (!IsAmdVendorId(vendor)) continue;
    const int index = adapter.adapterIndex;
    int active = 1;
    // active stays 1 when the entry point is missing or leaves it untouched.
    if (adapterActive_) adapterActive_(context_, index, &active);
    // Activity is taken from Overdrive 5 first, then Overdrive N, then the PM log; temperature
    // likewise from Overdrive 5, Overdrive N, then the PM log.
    if (!activityFound && od5Activity_) {
      gpu_vendor::AdlPmActivity activity{};
      activity.size = sizeof activity;
      if (od5Activity_(context_, index, &activity) == gpu_vendor::kAdlOk && activity.activityPercent >= 0 &&
          activity.activityPercent <= 100) {
        activity_ = activity.activityPercent;
        activityFound = true;
      }
    }
    if (!activityFound && odnPerformance_) {
      gpu_vendor::AdlOdnPerformanceStatus status{};
      if (odnPerformance_(context_, index, &status) == gpu_vendor::kAdlOk && status.gpuActivityPercent >= 0 &&
          status.gpuActivityPercent <= 100) {
        activity_ = status.gpuActivityPercent;
        activityFound = true;
      }
    }
    if (!temperatureFound && od5Temperature_) {
      gpu_vendor::AdlTemperature temperature{};
      temperature.size = sizeof temperature;
      if (od5Temperature_(context_, index, 0, &temperature) == gpu_vendor::kAdlOk) {
        const double t = temperature.milliDegrees * 0.001;
        // The Overdrive 5 temperature accepts a narrower range (below 130) than the other two
        // sources.
        if (t > -100 && t < 130) {
          temperature_ = t;
          temperatureFound = true;
        }
      }
    }
    if (!temperatureFound && odnTemperature_) {
      int milli = 0;
      if (odnTemperature_(context_, index, 1, &milli) == gpu_vendor::kAdlOk) {
        const double t = milli * 0.001;
        if (t > -100 && t < 256) {
          temperature_ = t;
          temperatureFound = true;
        }
      }
    }
    if ((!activityFound || !temperatureFound) && pmLog_) {
      // The 2052-byte log is kept on the heap rather than the stack.
      auto log = std::make_unique<gpu_vendor::AdlPmLogDataOutput>();
      std::memset(log.get(), 0, sizeof *log);
      log->size = sizeof *log;
      if (pmLog_(context_, index, log.get()) == gpu_vendor::kAdlOk) {
        const gpu_vendor::AdlPmLogSensor& heat = log->sensors[gpu_vendor::kAdlPmLogTemperatureSensor];
        if (!temperatureFound && heat.supported && heat.value > -100 && heat.value < 256) {
          temperature_ = heat.value;
          temperatureFound = true;
        }
        const gpu_vendor::AdlPmLogSensor& busy = log->sensors[gpu_vendor::kAdlPmLogActivitySensor];
        if (!activityFound && busy.supported && busy.value >= 0 && busy.value <= 100) {
          activity_ = busy.value;
          activityFound = true;
        }
      }
    }
    // The walk stops at an active adapter that supplied either figure; otherwise later adapters
    // only fill the figure still missing.
    if ((activityFound || temperatureFound) && active) break;
  }
  // False unless both figures were found, though one of them may still have been updated.
  return activityFound && temperatureFound;
}

std::uint32_t ParseAdlVendorId(const char* udid) {
  if (!udid) return 0;
  const char* match = std::strstr(udid, "PCI_VEN_");
  // At least twelve characters from the match guarantee the four digits at offsets 8 to 11 exist.
  if (match && std::strlen(match) >= 12) {
    unsigned value = 0;
    bool digits = true;
    // Example: "PCI_VEN_1002" yields 0x1002, that is 4098.
    for (int i = 8; i < 12; ++i) {
      const char c = match[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) {
        digits = false;
        break;
      }
      value = value * 16 + static_cast<unsigned>(d);
    }
    // A zero or non-hex value falls back to the colon form.
    if (digits && value > 0) return value;
  }
  int n[5] = {};
  // Example: "5:0:1002:7:0" yields its third number, 1002.
  if (std::sscanf(udid, "%d:%d:%d:%d:%d", &n[0], &n[1], &n[2], &n[3], &n[4]) == 5)
    return static_cast<std::uint32_t>(n[2]);
  return 0;
}

// Accepts both 1002 as the adapter record gives it and 0x1002 (4098) as the UDID parse gives it.
bool IsAmdVendorId(std::uint32_t vendor) { return vendor == 1002 || vendor == 0x1002; }

std::vector<std::wstring> CHardwareMonitor::ListNetworkInterfaceNames() {
  std::vector<std::wstring> names;
  for (const std::string& name : platform::host::ListFolder("/sys/class/net").value_or(std::vector<std::string>{}))
    if (onPciOrUsb(name)) names.push_back(instanceName(name));
  return names;
}

bool CHardwareMonitor::Init() {
  const auto cpu = readCpuTicks();
  // Every check runs before any state changes, so a failed Init leaves the monitor as it was.
  if (!cpu) return false;
  const auto disk = readDiskBytes();
  if (!disk) return false;
  const auto instances = platform::host::ListFolder("/sys/class/net");
  // An empty listing fails Init even though the kept interface list could be empty later anyway.
  if (!instances || instances->empty()) return false;

  last_ = Counters{};
  last_.busy = cpu->first;
  last_.total = cpu->second;
  last_.read = disk->first;
  last_.written = disk->second;
  diskValid_ = true;
  interfaces_.clear();
  const std::vector<std::wstring> adapters = ListNetworkInterfaceNames();
  for (const std::string& name : *instances) {
    // Interfaces are matched through their converted names, so only PCI or USB ones are kept.
    if (std::find(adapters.begin(), adapters.end(), instanceName(name)) == adapters.end()) continue;
    interfaces_.push_back(name);
    // The starting counters line up by index with interfaces_, which refreshNetwork relies on.
    last_.received.push_back(interfaceCounter(name, "rx_bytes"));
    last_.sent.push_back(interfaceCounter(name, "tx_bytes"));
  }
  gpuEngines_ = false;
  for (const std::string& card : graphicsCards())
    if (platform::host::ReadNumber("/sys/class/drm/" + card + "/device/gpu_busy_percent")) gpuEngines_ = true;
  // The baseline for the first snapshot's elapsed time.
  lastSampleMs_ = platform::Clock().NowMs();

  refreshMemory();
  nvml_.Read();
  // These first reads load the libraries, so Available() already reflects them when refreshGpu
  // runs.
  adl_.Read();
  initialised_ = true;
  return true;
}

HardwareUsageSnapshot CHardwareMonitor::GetSnapshot() {
  // values_ is only written after a successful Init, so this is all zeros.
  if (!initialised_) return values_;
  const std::uint64_t now = platform::Clock().NowMs();
  // The one elapsed time is shared by the disk and network rates.
  const std::uint64_t elapsed = now - lastSampleMs_;
  lastSampleMs_ = now;
  refreshCpu();
  refreshMemory();
  refreshDisk(elapsed);
  refreshNetwork(elapsed);
  refreshGpu();
  return values_;
}

void CHardwareMonitor::refreshCpu() {
  const auto ticks = readCpuTicks();
  if (!ticks) {
    values_.CpuUsage = 0;
    return;
  }
  const auto [busy, total] = *ticks;
  double usage = 0;
  // Example: busy 170 to 230 and total 1000 to 1100 give 60 percent; counters that go backwards
  // give 0.
  if (total > last_.total && busy >= last_.busy)
    usage = static_cast<double>(busy - last_.busy) * 100.0 / static_cast<double>(total - last_.total);
  values_.CpuUsage = std::clamp(usage, 0.0, 100.0);
  last_.busy = busy;
  last_.total = total;

  // If the key cannot be opened the clock keeps its last value.
  HKEY key = nullptr;
  if (platform::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ,
                              &key) != ERROR_SUCCESS)
    return;
  DWORD mhz = 0, size = sizeof mhz, type = REG_NONE;
  // Only a four-byte value is accepted: 3400 becomes 3.4 GHz.
  if (platform::RegQueryValueExW(key, L"~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size) ==
          ERROR_SUCCESS &&
      size == sizeof mhz)
    values_.CpuClockGHz = mhz / 1000.0;
  platform::RegCloseKey(key);
}

void CHardwareMonitor::refreshMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!platform::GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) {
    values_.TotalMemory = values_.UsedMemory = 0;
    values_.MemoryUsage = 0;
    return;
  }
  values_.TotalMemory = status.ullTotalPhys;
  // Capping available at total keeps the subtraction from wrapping. Example: 16 GiB total, 4 GiB
  // available gives 12 GiB used, 75 percent.
  values_.UsedMemory = status.ullTotalPhys - std::min(status.ullAvailPhys, status.ullTotalPhys);
  values_.MemoryUsage = static_cast<double>(values_.UsedMemory) * 100.0 / static_cast<double>(values_.TotalMemory);
}

void CHardwareMonitor::refreshDisk(std::uint64_t elapsedMs) {
  const auto bytes = readDiskBytes();
  if (!bytes) {
    values_.DiskReadBytesPerSec = values_.DiskWriteBytesPerSec = 0;
    // The next successful read then only sets a baseline instead of a rate spanning the gap.
    diskValid_ = false;
    return;
  }
  if (diskValid_) {
    values_.DiskReadBytesPerSec = perSecond(bytes->first, last_.read, elapsedMs);
    values_.DiskWriteBytesPerSec = perSecond(bytes->second, last_.written, elapsedMs);
  } else {
    values_.DiskReadBytesPerSec = values_.DiskWriteBytesPerSec = 0;
  }
  last_.read = bytes->first;
  last_.written = bytes->second;
  diskValid_ = true;
}

void CHardwareMonitor::refreshNetwork(std::uint64_t elapsedMs) {
  double received = 0, sent = 0;
  // Indices match the counters Init pushed for each kept interface.
  for (std::size_t i = 0; i < interfaces_.size(); ++i) {
    const std::uint64_t rx = interfaceCounter(interfaces_[i], "rx_bytes");
    const std::uint64_t tx = interfaceCounter(interfaces_[i], "tx_bytes");
    received += perSecond(rx, last_.received[i], elapsedMs);
    sent += perSecond(tx, last_.sent[i], elapsedMs);
    last_.received[i] = rx;
    last_.sent[i] = tx;
  }
  values_.NetReceivedBytesPerSec = received;
  values_.NetSentBytesPerSec = sent;
}

void CHardwareMonitor::refreshGpu() {
  bool usageSet = false, temperatureSet = false;
  // Usage comes from the card files when they exist; temperature from NVML, then ADL over it, then
  // card hwmon if neither succeeded.
  if (gpuEngines_) {
    double sum = 0;
    bool any = false;
    for (const std::string& card : graphicsCards()) {
      if (const auto busy = platform::host::ReadNumber("/sys/class/drm/" + card + "/device/gpu_busy_percent")) {
        sum += static_cast<double>(*busy);
        any = true;
      }
    }
    // Example: two cards at 30 and 90 sum to 120, clamped to 100.
    values_.GpuUsage = any ? std::clamp(sum, 0.0, 100.0) : 0;
    usageSet = any;
  }
  if (nvml_.Available()) {
    if (nvml_.Read()) {
      values_.GpuTemperature = nvml_.Temperature();
      temperatureSet = true;
    } else if (!temperatureSet) {
      // A failed NVML read clears the temperature unless a later source below supplies one.
      values_.GpuTemperature = 0;
    }
  }
  if (adl_.Available()) {
    if (adl_.Read()) {
      values_.GpuTemperature = adl_.Temperature();
      temperatureSet = true;
      // ADL's activity becomes the usage only when no card reports a busy percent.
      if (!gpuEngines_) {
        values_.GpuUsage = adl_.Activity();
        usageSet = true;
      }
    } else {
      if (!temperatureSet) values_.GpuTemperature = 0;
      if (!gpuEngines_ && !usageSet) values_.GpuUsage = 0;
    }
  }
  if (!temperatureSet) {
    if (const auto t = cardTemperature()) {
      values_.GpuTemperature = *t;
      temperatureSet = true;
    }
  }
  // With no GPU source at all, usage is 0 and the temperature is 0 unless hwmon gave one.
  if (!gpuEngines_ && !nvml_.Available() && !adl_.Available()) {
    values_.GpuUsage = 0;
    if (!temperatureSet) values_.GpuTemperature = 0;
  }
}
