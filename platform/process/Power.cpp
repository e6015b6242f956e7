#include "platform/process/Power.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/core/Errors.h"
#include "platform/core/Machine.h"

namespace platform {

namespace {

std::optional<std::string> readLine(const std::filesystem::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<int> readInt(const std::filesystem::path& p) {
  auto s = readLine(p);
  if (!s || s->empty()) return std::nullopt;
  try {
    return std::stoi(*s);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) {
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::filesystem::path root = Machine::GetPath(L"power", L"root", "/sys/class/power_supply");
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }

  int batteries = 0;
  bool capacityKnown = true;
  int capacitySum = 0;
  bool charging = false, discharging = false, full = false;
  int mainsEntries = 0, mainsOnline = 0;

  std::vector<std::filesystem::path> entries;
  for (const auto& e : std::filesystem::directory_iterator(root, ec)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    auto type = readLine(entry / "type");
    if (!type) continue;
    if (*type == "Battery") {
      if (auto present = readInt(entry / "present"); present && *present == 0) continue;
      ++batteries;
      if (auto cap = readInt(entry / "capacity"))
        capacitySum += std::clamp(*cap, 0, 100);
      else
        capacityKnown = false;
      auto st = readLine(entry / "status").value_or("Unknown");
      if (st == "Charging") charging = true;
      else if (st == "Discharging") discharging = true;
      else if (st == "Full") full = true;
    } else if (*type == "Mains" || *type == "USB") {
      ++mainsEntries;
      if (readInt(entry / "online").value_or(0) == 1) ++mainsOnline;
    }
  }

  *status = SYSTEM_POWER_STATUS{};
  status->BatteryLifeTime = 0xFFFFFFFFu;
  status->BatteryFullLifeTime = 0xFFFFFFFFu;
  if (batteries == 0) {
    status->BatteryFlag = 128;
    status->BatteryLifePercent = 255;
    status->ACLineStatus = (mainsEntries > 0 && mainsOnline == 0) ? 0 : 1;
    return TRUE;
  }
  if (!capacityKnown) {
    status->BatteryFlag = 255;
    status->BatteryLifePercent = 255;
  } else {
    int percent = capacitySum / batteries;
    status->BatteryLifePercent = static_cast<BYTE>(percent);
    BYTE flag = 0;
    if (percent > 66) flag = 1;
    else if (percent < 5) flag = 4;
    else if (percent < 33) flag = 2;
    if (charging) flag |= 8;
    status->BatteryFlag = flag;
  }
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
