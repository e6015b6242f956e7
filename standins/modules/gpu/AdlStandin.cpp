// AMD's display library, as the hardware monitor calls it: the ten ADL2 entry points, answering
// from "adl.json" in the machine root, read afresh at every call:
//   {"create": 0, "count_result": 0, "info_result": 0,
//    "adapters": [{"index": 3, "vendor": 1002, "udid": "PCI_VEN_1002&DEV_73BF", "active": 1,
//                  "od5_activity": 37, "odn_activity": 41, "od5_temperature": 55000,
//                  "odn_temperature": 56000, "pmlog": {"8": 60, "19": 40}}]}
// An adapter's figure that is missing makes its entry point fail (-1); "active" is 1 unless
// given; pmlog sensors not listed are unsupported. "create", "count_result" and "info_result" are
// what those entry points return (0, success, unless given). The context is memory the caller's
// allocation callback gave. Every call appends a line to "gpu-calls.log": "adl.<entry point>" and
// its arguments (adapter index, record sizes).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RUV/GpuVendorApi.h"
#include "standins/modules/ModuleFiles.h"
#include "standins/modules/gpu/GpuScript.h"

// Gives each ADL2 entry point C linkage and default visibility, so it is found under its unmangled
// name.
#define ADL_EXPORT extern "C" __attribute__((visibility("default")))

using namespace gpu_vendor;

namespace {

// Every failure that is not scripted returns this value.
constexpr int kAdlError = -1;
// A context is valid only if its first bytes equal this mark, including its terminating null,
// which is 12 bytes in all.
constexpr char kContextMark[] = "adl-standin";

nlohmann::json Script() { return standin::ReadMachineJson("adl.json"); }

using gpu_standin::Result;

nlohmann::json Adapters(const nlohmann::json& script) { return gpu_standin::List(script, "adapters"); }

// The adapter of the script with that adapter index (its position unless "index" is given).
nlohmann::json Adapter(int index) {
  // The script is read again at each lookup, so edits to adl.json take effect on the next call.
  const nlohmann::json adapters = Adapters(Script());
  // The first match wins; with [{"index": 3}, {}], index 3 finds the first entry and index 1 finds
  // the second by its position, while an unknown index gives an empty object, whose figures all
  // fail.
  for (std::size_t i = 0; i < adapters.size(); ++i)
    if (adapters[i].value("index", static_cast<int>(i)) == index) return adapters[i];
  return nlohmann::json::object();
}

// An integer figure of an adapter; false when missing.
bool Figure(const nlohmann::json& adapter, const char* name, int& value) {
  const auto it = adapter.find(name);
  // Only integers count, so 55.5 or "55" is treated as missing and the entry point returns -1.
  if (it == adapter.end() || !it->is_number_integer()) return false;
  value = it->get<int>();
  return true;
}

bool ValidContext(AdlContext context) {
  // A null context fails before any bytes are compared.
  return context && std::memcmp(context, kContextMark, sizeof kContextMark) == 0;
}

void Record(const std::string& operation, const std::vector<std::string>& arguments = {}) {
  // Record("count") writes the fields {"adl.count"}, and its arguments follow that field.
  std::vector<std::string> fields{"adl." + operation};
  fields.insert(fields.end(), arguments.begin(), arguments.end());
  standin::AppendRecord("gpu-calls.log", fields);
}

}  // namespace

ADL_EXPORT int ADL2_Main_Control_Create(AdlAllocateFn allocate, int connectedOnly, AdlContext* context) {
  Record("create", {std::to_string(connectedOnly)});
  const int result = Result(Script(), "create");
  // A nonzero scripted "create" is returned as it is, before anything is allocated; e.g. "create":
  // 5 returns 5 and leaves *context untouched, while "create": 0 with a null allocate or context
  // returns -1.
  if (!allocate || !context || result != 0) return result != 0 ? result : kAdlError;
  // The context holds only the mark, and Destroy gives it back with std::free, so the memory from
  // allocate must be memory that free accepts.
  void* memory = allocate(sizeof kContextMark);
  if (!memory) return kAdlError;
  std::memcpy(memory, kContextMark, sizeof kContextMark);
  *context = memory;
  return 0;
}

ADL_EXPORT int ADL2_Main_Control_Destroy(AdlContext context) {
  Record("destroy");
  if (!ValidContext(context)) return kAdlError;
  std::memset(context, 0, sizeof kContextMark);
  std::free(context);
  return 0;
}

ADL_EXPORT int ADL2_Adapter_NumberOfAdapters_Get(AdlContext context, int* count) {
  Record("count");
  const nlohmann::json script = Script();
  if (!ValidContext(context) || !count) return kAdlError;
  *count = static_cast<int>(Adapters(script).size());
  return Result(script, "count_result");
}

#ifndef SANDPIPER_ADL_WITHOUT_ADAPTER_INFO
ADL_EXPORT int ADL2_Adapter_AdapterInfo_Get(AdlContext context, AdlAdapterInfo* adapters, int bufferBytes) {
  const nlohmann::json script = Script();
  const nlohmann::json list = Adapters(script);
  // The size field of the first record is logged as the caller passed it, before any check.
  Record("info", {std::to_string(bufferBytes), adapters ? std::to_string(adapters[0].size) : "null"});
  // The buffer must hold one AdlAdapterInfo for each scripted adapter; with no adapters, any
  // non-negative size passes.
  if (!ValidContext(context) || !adapters ||
      bufferBytes < static_cast<int>(list.size() * sizeof(AdlAdapterInfo)))
    return kAdlError;
  for (std::size_t i = 0; i < list.size(); ++i) {
    AdlAdapterInfo& info = adapters[i];
    // A record whose size field is wrong returns -1 at that point, after the records before it
    // have already been filled.
    if (info.size != static_cast<int>(sizeof info)) return kAdlError;
    info.adapterIndex = list[i].value("index", static_cast<int>(i));
    info.vendorId = list[i].value("vendor", 0);
    const std::string udid = list[i].value("udid", std::string());
    // At most sizeof udid - 1 bytes are copied, so a longer udid is cut, and the last byte stays
    // as the caller set it.
    std::strncpy(info.udid, udid.c_str(), sizeof info.udid - 1);
    // Every listed adapter is reported present and existing; "active" does not affect this.
    info.present = info.exist = 1;
  }
  return Result(script, "info_result");
}
#endif

ADL_EXPORT int ADL2_Adapter_Active_Get(AdlContext context, int adapterIndex, int* active) {
  Record("active", {std::to_string(adapterIndex)});
  if (!ValidContext(context) || !active) return kAdlError;
  *active = Adapter(adapterIndex).value("active", 1);
  return 0;
}

ADL_EXPORT int ADL2_Overdrive5_CurrentActivity_Get(AdlContext context, int adapterIndex, AdlPmActivity* activity) {
  Record("od5_activity", {std::to_string(adapterIndex), activity ? std::to_string(activity->size) : "null"});
  int value = 0;
  if (!ValidContext(context) || !activity || activity->size != static_cast<int>(sizeof *activity) ||
      !Figure(Adapter(adapterIndex), "od5_activity", value))
    return kAdlError;
  activity->activityPercent = value;
  return 0;
}

ADL_EXPORT int ADL2_OverdriveN_PerformanceStatus_Get(AdlContext context, int adapterIndex,
                                                     AdlOdnPerformanceStatus* status) {
  Record("odn_activity", {std::to_string(adapterIndex)});
  int value = 0;
  if (!ValidContext(context) || !status || !Figure(Adapter(adapterIndex), "odn_activity", value)) return kAdlError;
  status->gpuActivityPercent = value;
  return 0;
}

ADL_EXPORT int ADL2_Overdrive5_Temperature_Get(AdlContext context, int adapterIndex, int controller,
                                               AdlTemperature* temperature) {
  Record("od5_temperature", {std::to_string(adapterIndex), std::to_string(controller),
                             temperature ? std::to_string(temperature->size) : "null"});
  int value = 0;
  if (!ValidContext(context) || !temperature || temperature->size != static_cast<int>(sizeof *temperature) ||
      !Figure(Adapter(adapterIndex), "od5_temperature", value))
    return kAdlError;
  temperature->milliDegrees = value;
  return 0;
}

// Only type 1 is answered; any other type returns -1.
ADL_EXPORT int ADL2_OverdriveN_Temperature_Get(AdlContext context, int adapterIndex, int type, int* milliDegrees) {
  Record("odn_temperature", {std::to_string(adapterIndex), std::to_string(type)});
  int value = 0;
  if (!ValidContext(context) || !milliDegrees || type != 1 || !Figure(Adapter(adapterIndex), "odn_temperature", value))
    return kAdlError;
  *milliDegrees = value;
  return 0;
}

ADL_EXPORT int ADL2_New_QueryPMLogData_Get(AdlContext context, int adapterIndex, AdlPmLogDataOutput* data) {
  Record("pmlog", {std::to_string(adapterIndex), data ? std::to_string(data->size) : "null"});
  const nlohmann::json adapter = Adapter(adapterIndex);
  const auto log = adapter.find("pmlog");
  if (!ValidContext(context) || !data || data->size != static_cast<int>(sizeof *data) || log == adapter.end() ||
      !log->is_object())
    return kAdlError;
  // Only the listed sensors are written; every other entry keeps what the caller put there.
  for (const auto& [sensor, value] : log->items()) {
    // "8" gives sensor 8, and a key that is not a number gives 0 through atoi; keys outside 0 to
    // 255 and values that are not integers are skipped.
    const int number = std::atoi(sensor.c_str());
    if (number < 0 || number >= 256 || !value.is_number_integer()) continue;
    data->sensors[number].supported = 1;
    data->sensors[number].value = value.get<int>();
  }
  return 0;
}
