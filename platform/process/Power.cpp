/*
 * Reads every entry of the kernel's power-supply folder, sums the batteries and the mains or USB
 * lines it finds, and turns those totals into one SYSTEM_POWER_STATUS record. Battery entries
 * supply a capacity, which is averaged, and a status word, which sets the charging, discharging
 * and full flags. Mains and USB entries count as the AC line. The AC line state comes first from
 * those entries, then from the battery status, and is left unknown otherwise. Running times are
 * never worked out.
 */
#include "platform/process/Power.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/core/Errors.h"
#include "platform/host/HostFiles.h"

namespace platform {

namespace {

constexpr const char* kPowerSupplies = "/sys/class/power_supply/";

}  // namespace

BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) {
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto entries = host::ListFolder(kPowerSupplies);
  if (!entries) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }

  // A single battery without a readable capacity makes capacityKnown false, and the whole
  // percentage is then reported as unknown.
  int batteries = 0;
  bool capacityKnown = true;
  int capacitySum = 0;
  bool charging = false, discharging = false, full = false;
  int mainsEntries = 0, mainsOnline = 0;

  // Entries in name order, so that the figures never depend on the folder's order.
  for (const auto& name : *entries) {
    const std::string entry = kPowerSupplies + name + "/";
    auto type = host::ReadAttribute(entry + "type");
    if (!type) continue;
    if (*type == "Battery") {
      // Only an explicit "present" of 0 skips a battery. A battery with a missing or unreadable
      // "present" file still counts.
      if (auto present = host::ReadNumber(entry + "present"); present && *present == 0) continue;
      ++batteries;
      if (auto cap = host::ReadNumber(entry + "capacity"))
        capacitySum += static_cast<int>(std::clamp<std::int64_t>(*cap, 0, 100));
      else
        capacityKnown = false;
      auto st = host::ReadAttribute(entry + "status").value_or("Unknown");
      if (st == "Charging") charging = true;
      else if (st == "Discharging") discharging = true;
      else if (st == "Full") full = true;
    } else if (*type == "Mains" || *type == "USB") {
      ++mainsEntries;
      // Only an "online" value of exactly 1 counts. A missing file counts as an offline line.
      if (host::ReadNumber(entry + "online").value_or(0) == 1) ++mainsOnline;
    }
  }

  *status = SYSTEM_POWER_STATUS{};
  // Running times are never computed, so both always stay unknown.
  status->BatteryLifeTime = 0xFFFFFFFFu;
  status->BatteryFullLifeTime = 0xFFFFFFFFu;
  if (batteries == 0) {
    status->BatteryFlag = 128;
    status->BatteryLifePercent = 255;
    // With no battery the line reads online unless mains or USB entries exist and none of them is
    // online. A machine with no entries at all also reads online.
    status->ACLineStatus = (mainsEntries > 0 && mainsOnline == 0) ? 0 : 1;
    return TRUE;
  }
  if (!capacityKnown) {
    status->BatteryFlag = 255;
    status->BatteryLifePercent = 255;
  } else {
    // Integer average, truncated. For example, capacities 81 and 40 give 121 / 2 = 60, which is
    // neither above 66 nor below 33, so flag 0. A charging battery at 4 gives 4 | 8 = 12.
    int percent = capacitySum / batteries;
    status->BatteryLifePercent = static_cast<BYTE>(percent);
    BYTE flag = 0;
    if (percent > 66) flag = 1;
    else if (percent < 5) flag = 4;
    else if (percent < 33) flag = 2;
    if (charging) flag |= 8;
    status->BatteryFlag = flag;
  }
  // Mains entries take precedence over battery status. "Not charging" and "Unknown" batteries with
  // no mains entry leave the line unknown (255).
  if (mainsEntries > 0)
    status->ACLineStatus = mainsOnline > 0 ? 1 : 0;
  else if (discharging)
    status->ACLineStatus = 0;
  else if (charging || full)
    status->ACLineStatus = 1;
  else
    status->ACLineStatus = 255;
  return TRUE;
}

}  // namespace platform
