#pragma once
// A bounded QEMU run with SeaBIOS (no KVM) that reads what the guest writes to its first serial
// port, and the build products the boot tests start.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace boot_test {

// Build products the boot tests use: "vtmbr.dat" beside the program and the test's own
// 16-bit helpers (loader.bin, second_disk.bin, nolba_shim.bin).
std::filesystem::path VtmbrDat();
std::filesystem::path TestBinary(const std::string& name);

// qemu-system-x86_64 and SeaBIOS are installed.
bool HaveQemu();

struct BootRun {
  std::vector<std::filesystem::path> disks;  // the first is booted
  std::string until;                          // stop once the serial output holds this
  std::string keyWhen;                        // press Enter once the serial output holds this
  int seconds = 30;                           // time-out
};

struct BootResult {
  std::string serial;   // the serial output, control sequences removed
  bool exited = false;  // the guest ended the emulator (status in exitStatus)
  int exitStatus = -1;
  bool timedOut = false;
};

BootResult Boot(const BootRun& run);

}  // namespace boot_test
