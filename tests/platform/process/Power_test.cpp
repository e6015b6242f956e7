/*
 * Checks how the power status call reads a Linux-style power_supply tree under the host root named
 * in the machine settings. Each table case builds a fresh temporary machine and writes one file
 * per supply attribute, each with a trailing newline. It then compares the three status bytes the
 * case expects, and always expects the lifetime as 0xFFFFFFFF, unknown. A second test covers a
 * host root with no power_supply folder, which must fail with ERROR_PATH_NOT_FOUND.
 */
#include "platform/process/Power.h"

#include <gtest/gtest.h>

#include "platform/core/Errors.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::TempMachine;

namespace {

struct Supply {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;
};

// Holds the expected ACLineStatus, BatteryFlag and BatteryLifePercent. For example, the charging
// case at capacity 20 expects flag 2 | 8 = 10 (low plus charging) and AC 1 from its online mains
// entry.
struct PowerCase {
  const char* what;
  std::vector<Supply> supplies;
  BYTE ac;
  BYTE flag;
  BYTE percent;
};

TEST(Power, ReadsThePowerSupplyTree) {
  const std::vector<PowerCase> cases = {
      {"desktop without entries", {}, 1, 128, 255},
      {"desktop with mains", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, 1, 128, 255},
      {"notebook on battery",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}},
        {"BAT0", {{"type", "Battery"}, {"present", "1"}, {"capacity", "50"}, {"status", "Discharging"}}}},
       0, 0, 50},
      {"notebook charging, low",
       {{"ADP1", {{"type", "Mains"}, {"online", "1"}}},
        {"BAT0", {{"type", "Battery"}, {"capacity", "20"}, {"status", "Charging"}}}},
       1, 2 | 8, 20},
      {"full, high, no mains entry", {{"BAT1", {{"type", "Battery"}, {"capacity", "100"}, {"status", "Full"}}}}, 1, 1, 100},
      {"critical", {{"BAT0", {{"type", "Battery"}, {"capacity", "3"}, {"status", "Discharging"}}}}, 0, 4, 3},
      {"battery slot empty", {{"BAT0", {{"type", "Battery"}, {"present", "0"}}}}, 1, 128, 255},
      {"capacity unreadable", {{"BAT0", {{"type", "Battery"}, {"status", "Unknown"}}}}, 255, 255, 255},
      {"a USB supply is not a battery", {{"usb", {{"type", "USB"}, {"online", "1"}}}}, 1, 128, 255},
  };
  for (const auto& c : cases) {
    // A new machine per case keeps one case's supply folders out of the next.
    TempMachine machine("[host]\nroot=host\n");
    // The folder is created even with no supplies, so the empty case reads an existing but empty
    // folder rather than a missing one.
    std::filesystem::create_directories(machine.Root() / "host/sys/class/power_supply");
    for (const auto& s : c.supplies)
      for (const auto& [file, value] : s.files)
        machine.WriteFile("host/sys/class/power_supply/" + s.name + "/" + file, value + "\n");
    SYSTEM_POWER_STATUS status{};
    ASSERT_TRUE(platform::GetSystemPowerStatus(&status)) << c.what;
    EXPECT_EQ(status.ACLineStatus, c.ac) << c.what;
    EXPECT_EQ(status.BatteryFlag, c.flag) << c.what;
    EXPECT_EQ(status.BatteryLifePercent, c.percent) << c.what;
    EXPECT_EQ(status.BatteryLifeTime, 0xFFFFFFFFu) << c.what;
  }
}

TEST(Power, AMissingTreeFails) {
  TempMachine machine("[host]\nroot=nowhere\n");
  SYSTEM_POWER_STATUS status{};
  EXPECT_FALSE(platform::GetSystemPowerStatus(&status));
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
  // A host tree without the power-supply class fails the same way.
  std::filesystem::create_directories(machine.Root() / "nowhere/sys/class");
  EXPECT_FALSE(platform::GetSystemPowerStatus(&status));
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
