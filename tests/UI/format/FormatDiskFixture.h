#pragma once
// The format dialog's tests on image disks: a machine with one sparse USB stick (Bus=usb,
// Removable=1), "vtmbr.dat" in the program's folder as the current folder, the fake clock, the
// dialog with its disk calls open to the test, and the check that nothing holds the disk.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "UI/FormatTipDlg.h"
#include "disk/UsbDevices.h"
#include "platform/core/Clock.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/fs/FileApi.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/platform/disk/DiskTestSupport.h"

namespace format_test {

constexpr std::uint64_t kFormatDiskBytes = 8 * sandpiper::test::kGiB;
constexpr DWORD kUsbDrive = 0x80;

// A format dialog whose test can wrap the worker's disk calls.
class ScriptedFormatDlg : public FormatTipDlg {
 public:
  using FormatTipDlg::FormatTipDlg;
  using FormatTipDlg::DiskCalls;
  int OnInitDialog(SOUI::SDlgBase* dialog, HWND focus, LPARAM param) override {
    window = dialog;
    return FormatTipDlg::OnInitDialog(dialog, focus, param);
  }
  SOUI::SDlgBase* window = nullptr;
};

class FormatTipDlgTest : public uitest::UiTest {
 public:
  void SetUp() override {
    UiTest::SetUp();
    platform::ScopedClock* scoped = new platform::ScopedClock(clock);
    scopedClock.reset(scoped);
  }
  void TearDown() override {
    scopedClock.reset();
    UiTest::TearDown();
  }

  // The machine with one USB stick of `bytes` (and more machine.ini text), Windows of `major`,
  // "vtmbr.dat" (or `vtmbr` bytes) in the program's folder, which is the current folder.
  void MakeMachine(DWORD major, const std::string& more = "", std::uint64_t bytes = kFormatDiskBytes) {
    machine->WriteIni(DiskIni(major, more));
    image = sandpiper::test::MakeImage(*machine, "usb.img", bytes);
    programDir = DriveC() / "Program Files" / "Sandpiper";
    std::filesystem::copy_file(SANDPIPER_VTMBR_DAT, programDir / "vtmbr.dat", std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(platform::SetCurrentDirectoryW(L"C:\\Program Files\\Sandpiper"));
  }

  std::string IniWithoutDisk() const { return kMachineIni; }
  // The machine's folder and settings.
  sandpiper::test::TempMachine& Machine() { return *machine; }
  std::string DiskIni(DWORD major, const std::string& more) const {
    return std::string(kMachineIni) + "[windows]\nCurrentMajorVersionNumber=" + std::to_string(major) +
           "\n[disk.0]\nImage=disks/usb.img\nBus=usb\nRemovable=1\nVendor=SanDisk\nProduct=Cruzer\n" + more;
  }

  // The record the select page would hand over: the enumeration's entry for disk 0.
  DriveDeviceInfo Device() {
    std::vector<DriveDeviceInfo> devices;
    EnumerateDriveDevices(devices);
    for (const DriveDeviceInfo& d : devices)
      if (d.DriveIndex == kUsbDrive) return d;
    ADD_FAILURE() << "the stick is not listed";
    return {};
  }

  // Nothing holds the disk: an exclusive open and a lock succeed.
  void ExpectDiskFree() { sandpiper::test::ExpectDiskOpensAndLocks(L"\\\\.\\PhysicalDrive0"); }

  std::string Sfdisk() { return sandpiper::test::MustRun({"sfdisk", "-d", image.string()}); }
  std::string At(std::uint64_t offset) { return image.string() + "@@" + std::to_string(offset); }

  std::shared_ptr<sandpiper::test::FakeClock> clock = std::make_shared<sandpiper::test::FakeClock>();
  std::unique_ptr<platform::ScopedClock> scopedClock;
  std::filesystem::path image;
  std::filesystem::path programDir;
};

}  // namespace format_test
