#pragma once
// The machine's processors, read from the host (platform/host, so a fixture tree can stand in):
//   /sys/devices/system/cpu/online             the logical processors ("0-7"); without it the
//                                              cpu<N> folders
//   /sys/devices/system/cpu/cpu<N>/topology    physical_package_id and core_id of each; without
//                                              them "physical id" and "core id" of
//                                              /proc/cpuinfo; without those, package 0 and one
//                                              core per logical processor
//   /sys/devices/system/cpu/cpu<N>/cache       the caches (index<M>/level, type, size,
//                                              coherency_line_size, ways_of_associativity,
//                                              shared_cpu_list)
//   /sys/devices/system/cpu/cpu<N>/cpufreq     base_frequency, cpuinfo_max_freq and
//                                              scaling_cur_freq (kHz)
//   /sys/devices/system/node/node<K>/cpulist   the NUMA nodes (one node 0 without them)
//   /proc/cpuinfo                              "model name", "vendor_id", "cpu family", "model",
//                                              "stepping", "cpu MHz"
// Nothing is cached.
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

namespace platform::sysinfo {

struct LogicalProcessor {
  unsigned id = 0;       // the kernel's number (cpu<N>)
  unsigned package = 0;  // physical package id
  unsigned core = 0;     // core id inside the package
  unsigned node = 0;     // NUMA node
};

struct ProcessorPackage {
  unsigned package = 0;     // physical package id
  std::wstring name;        // brand string as the processor reports it, trimmed
  std::wstring vendor;      // "GenuineIntel", "AuthenticAMD", ...
  unsigned family = 0, model = 0, stepping = 0;
  DWORD nominalMHz = 0;     // base frequency, else the highest, else what /proc/cpuinfo says
  DWORD currentMHz = 0;     // the current frequency of its first logical processor
  unsigned cores = 0;
  std::vector<unsigned> logical;  // ids of its logical processors, ascending
};

// In ascending id order.
std::vector<LogicalProcessor> ReadLogicalProcessors();
// In ascending package order.
std::vector<ProcessorPackage> ReadProcessorPackages();

// "0-3,8,10-11" -> 0 1 2 3 8 10 11; nothing for a text that is not such a list.
std::vector<unsigned> ParseCpuList(const std::string& text);

}  // namespace platform::sysinfo

// ---- GetLogicalProcessorInformation -----------------------------------------------------------

enum LOGICAL_PROCESSOR_RELATIONSHIP : std::int32_t {
  RelationProcessorCore = 0,
  RelationNumaNode = 1,
  RelationCache = 2,
  RelationProcessorPackage = 3,
};

enum PROCESSOR_CACHE_TYPE : std::int32_t {
  CacheUnified = 0,
  CacheInstruction = 1,
  CacheData = 2,
  CacheTrace = 3,
};

struct CACHE_DESCRIPTOR {
  BYTE Level;
  BYTE Associativity;
  WORD LineSize;
  DWORD Size;
  PROCESSOR_CACHE_TYPE Type;
};
static_assert(sizeof(CACHE_DESCRIPTOR) == 12, "the Windows layout");

struct SYSTEM_LOGICAL_PROCESSOR_INFORMATION {
  ULONG_PTR ProcessorMask;
  LOGICAL_PROCESSOR_RELATIONSHIP Relationship;
  union {
    struct {
      BYTE Flags;  // 1 when the core runs more than one logical processor
    } ProcessorCore;
    struct {
      DWORD NodeNumber;
    } NumaNode;
    CACHE_DESCRIPTOR Cache;
    ULONGLONG Reserved[2];
  };
};
static_assert(sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) == 32, "the 64-bit Windows layout");

namespace platform {

// One entry per core, per cache, per package and per NUMA node (in that order); masks hold the
// logical processors 0 to 63 (the first processor group). *length is in bytes; a buffer too
// small (or none) gives FALSE, ERROR_INSUFFICIENT_BUFFER and the length needed.
BOOL GetLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer, DWORD* length);

}  // namespace platform
