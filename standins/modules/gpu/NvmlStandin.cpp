// NVIDIA's management library, as the hardware monitor calls it: the five entry points, answering
// from "nvml.json" in the machine root, read afresh at every call:
//   {"init": 0, "devices": [61, 70], "count_result": 0, "temperature_result": 0}
// "devices" are the GPUs' temperatures in degrees (the count is their number); each "..._result"
// is what that entry point returns (0, success, unless given). Every call appends a line to
// "gpu-calls.log": "nvml.<entry point>" and its arguments.
#include <cstdint>
#include <string>

#include "RUV/GpuVendorApi.h"
#include "standins/modules/ModuleFiles.h"
#include "standins/modules/gpu/GpuScript.h"

#define NVML_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kInvalidArgument = 2;

// One handle per GPU: the address of its slot.
int g_devices[64];

nlohmann::json Script() { return standin::ReadMachineJson("nvml.json"); }

using gpu_standin::Result;

nlohmann::json Devices(const nlohmann::json& script) { return gpu_standin::List(script, "devices"); }

void Record(const std::string& operation, const std::string& argument = std::string()) {
  standin::AppendRecord("gpu-calls.log", argument.empty() ? std::vector<std::string>{"nvml." + operation}
                                                          : std::vector<std::string>{"nvml." + operation, argument});
}

}  // namespace

NVML_EXPORT int nvmlInit_v2() {
  Record("init");
  return Result(Script(), "init");
}

NVML_EXPORT int nvmlShutdown() {
  Record("shutdown");
  return 0;
}

NVML_EXPORT int nvmlDeviceGetCount_v2(unsigned int* count) {
  Record("count");
  const nlohmann::json script = Script();
  if (!count) return kInvalidArgument;
  *count = static_cast<unsigned int>(Devices(script).size());
  return Result(script, "count_result");
}

NVML_EXPORT int nvmlDeviceGetHandleByIndex_v2(unsigned int index, gpu_vendor::NvmlDevice* device) {
  Record("handle", std::to_string(index));
  if (!device || index >= Devices(Script()).size() || index >= sizeof g_devices / sizeof g_devices[0])
    return kInvalidArgument;
  *device = &g_devices[index];
  return 0;
}

#ifndef SANDPIPER_NVML_WITHOUT_TEMPERATURE
NVML_EXPORT int nvmlDeviceGetTemperature(gpu_vendor::NvmlDevice device, int sensor, unsigned int* degrees) {
  const nlohmann::json script = Script();
  const nlohmann::json devices = Devices(script);
  const auto at = reinterpret_cast<std::uintptr_t>(device);
  const auto first = reinterpret_cast<std::uintptr_t>(&g_devices[0]);
  const long index = at >= first ? static_cast<long>((at - first) / sizeof g_devices[0]) : -1;
  Record("temperature", std::to_string(index) + "/" + std::to_string(sensor));
  if (!degrees || index < 0 || static_cast<std::size_t>(index) >= devices.size() ||
      !devices[static_cast<std::size_t>(index)].is_number_unsigned())
    return kInvalidArgument;
  *degrees = devices[static_cast<std::size_t>(index)].get<unsigned int>();
  return Result(script, "temperature_result");
}
#endif
