#pragma once
// A bounded QEMU run with SeaBIOS or OVMF (no KVM) that reads what the guest writes to its first serial
// port, and the build products the boot tests start.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace boot_test {

// Build products the boot tests use: "vtmbr.dat" beside the program and the test's own
// 16-bit helpers (loader.bin, partition_loader.bin, handover.bin, next_device.img,
// nolba_shim.img).
std::filesystem::path VtmbrDat();
std::filesystem::path TestBinary(const std::string& name);

// qemu-system-x86_64 and SeaBIOS are installed.
bool HaveQemu();
// qemu-system-x86_64 and OVMF (its code and variables images) are installed.
bool HaveOvmf();

// The firmware a run starts: SeaBIOS (legacy BIOS) or OVMF (UEFI; its code read-only and a copy
// of its variables as the two flash devices).
enum class Firmware { SeaBios, Ovmf };

struct BootRun {
  std::vector<std::filesystem::path> disks;  // hard disks; the first is booted
  std::filesystem::path floppy;               // a floppy disk, the BIOS's next boot device
  std::string until;                          // stop once the serial output holds this
  std::string keyWhen;                        // press Enter once the serial output holds this
  int seconds = 60;                           // time-out (a boot takes a second or two)
  Firmware firmware = Firmware::SeaBios;
};

// The exit status of an emulator the guest ended through the exit port (the test loader writes
// 0x10 there: status 0x10 * 2 + 1).
constexpr int kGuestExit = 0x21;

struct BootResult {
  std::string serial;   // the serial output, control sequences removed
  bool exited = false;  // the guest ended the emulator (status in exitStatus)
  int exitStatus = -1;
  bool timedOut = false;
};

BootResult Boot(const BootRun& run);

}  // namespace boot_test
