#pragma once
// The entry points and records of the two GPU vendor libraries the hardware monitor reads:
// NVIDIA's management library (NVML: "nvml.dll" on Windows, "libnvidia-ml.so.1" on Linux, the
// same entry points) and AMD's display library (ADL: "atiadlxx.dll", "libatiadlxx.so" on Linux).
// Only what the monitor calls is declared, as the libraries define it: every entry point is a C
// function returning 0 on success. Header-only, shared with the stand-in libraries the tests load.
#include <cstddef>
#include <cstdint>

namespace gpu_vendor {

// ---- NVML --------------------------------------------------------------------------------------
using NvmlDevice = void*;  // an opaque device handle
inline constexpr int kNvmlSuccess = 0;
inline constexpr int kNvmlTemperatureGpu = 0;  // the sensor of the GPU die

using NvmlInitFn = int (*)();
using NvmlShutdownFn = int (*)();
using NvmlDeviceGetCountFn = int (*)(unsigned int* count);
using NvmlDeviceGetHandleByIndexFn = int (*)(unsigned int index, NvmlDevice* device);
using NvmlDeviceGetTemperatureFn = int (*)(NvmlDevice device, int sensor, unsigned int* degrees);

// ---- ADL ---------------------------------------------------------------------------------------
using AdlContext = void*;  // an opaque context handle
inline constexpr int kAdlOk = 0;
inline constexpr int kAdlAmdVendor = 1002;  // the vendor id of AMD adapters, as ADL reports it (decimal)

// The library asks its caller for memory through this callback (the caller frees it).
using AdlAllocateFn = void* (*)(int bytes);

// One adapter: 1572 bytes.
struct AdlAdapterInfo {
  std::int32_t size;          // the record's size, set by the caller
  std::int32_t adapterIndex;
  char udid[256];             // the adapter's unique device id text
  std::int32_t busNumber;
  std::int32_t deviceNumber;
  std::int32_t functionNumber;
  std::int32_t vendorId;      // 1002 for AMD; 0 when unknown (then the UDID tells)
  char adapterName[256];
  char displayName[256];
  std::int32_t present;
  std::int32_t exist;
  char driverPath[256];
  char driverPathExt[256];
  char pnpString[256];
  std::int32_t osDisplayIndex;
};
static_assert(sizeof(AdlAdapterInfo) == 1572);
static_assert(offsetof(AdlAdapterInfo, vendorId) == 276);

// The power-management activity (Overdrive 5): 40 bytes, the fifth field the activity percent.
struct AdlPmActivity {
  std::int32_t size;
  std::int32_t engineClock;
  std::int32_t memoryClock;
  std::int32_t vddc;
  std::int32_t activityPercent;
  std::int32_t currentPerformanceLevel;
  std::int32_t currentBusSpeed;
  std::int32_t currentBusLanes;
  std::int32_t maximumBusLanes;
  std::int32_t reserved;
};
static_assert(sizeof(AdlPmActivity) == 40);

// The Overdrive N performance status: 72 bytes, the seventh field the GPU activity percent.
struct AdlOdnPerformanceStatus {
  std::int32_t coreClock;
  std::int32_t memoryClock;
  std::int32_t dcefClock;
  std::int32_t gfxClock;
  std::int32_t uvdClock;
  std::int32_t vceClock;
  std::int32_t gpuActivityPercent;
  std::int32_t rest[11];
};
static_assert(sizeof(AdlOdnPerformanceStatus) == 72);
static_assert(offsetof(AdlOdnPerformanceStatus, gpuActivityPercent) == 24);

// A temperature (Overdrive 5): 8 bytes, in millidegrees Celsius.
struct AdlTemperature {
  std::int32_t size;
  std::int32_t milliDegrees;
};
static_assert(sizeof(AdlTemperature) == 8);

// The power-management log: 2052 bytes, 256 sensors.
struct AdlPmLogSensor {
  std::int32_t supported;
  std::int32_t value;
};
struct AdlPmLogDataOutput {
  std::int32_t size;
  AdlPmLogSensor sensors[256];
};
static_assert(sizeof(AdlPmLogDataOutput) == 2052);
inline constexpr int kAdlPmLogTemperatureSensor = 8;  // the edge temperature, whole degrees
inline constexpr int kAdlPmLogActivitySensor = 19;    // the graphics activity, percent

using AdlMainControlCreateFn = int (*)(AdlAllocateFn allocate, int connectedOnly, AdlContext* context);
using AdlMainControlDestroyFn = int (*)(AdlContext context);
using AdlAdapterNumberOfAdaptersGetFn = int (*)(AdlContext context, int* count);
using AdlAdapterAdapterInfoGetFn = int (*)(AdlContext context, AdlAdapterInfo* adapters, int bufferBytes);
using AdlAdapterActiveGetFn = int (*)(AdlContext context, int adapterIndex, int* active);
using AdlOverdriveNTemperatureGetFn = int (*)(AdlContext context, int adapterIndex, int type, int* milliDegrees);
using AdlOverdrive5TemperatureGetFn = int (*)(AdlContext context, int adapterIndex, int controller,
                                              AdlTemperature* temperature);
using AdlOverdrive5CurrentActivityGetFn = int (*)(AdlContext context, int adapterIndex, AdlPmActivity* activity);
using AdlOverdriveNPerformanceStatusGetFn = int (*)(AdlContext context, int adapterIndex,
                                                    AdlOdnPerformanceStatus* status);
using AdlNewQueryPmLogDataGetFn = int (*)(AdlContext context, int adapterIndex, AdlPmLogDataOutput* data);

}  // namespace gpu_vendor
