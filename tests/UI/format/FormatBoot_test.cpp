// Disks made by the format dialog start: SeaBIOS boots the two-partition FAT32, two-partition NTFS
// and single layouts through our master and secondary boot records into the PE partition's boot
// record, which loads the test loader copied to the PE partition's root as BOOTMGR (where a PE
// archive puts its BIOS loader); OVMF boots the test EFI program at \EFI\BOOT\BOOTX64.EFI of the
// PE partition. Skipped when qemu or the firmware is missing.
#include <string>

#include "UI/FormatTipDlg.h"
#include "disk/DeviceHandles.h"
#include "tests/UI/format/FormatDiskFixture.h"
#include "tests/bootrecord/qemu/Qemu.h"
#include "tests/fixtures/RunTool.h"

using namespace format_test;

namespace {

struct BootRow {
  const char* name;
  bool large;
  DWORD major;
  boot_test::Firmware firmware;
};

class FormatBoot : public FormatTipDlgTest, public ::testing::WithParamInterface<BootRow> {};

std::string BootReport(const boot_test::BootResult& r) {
  return "serial output:\n" + r.serial + (r.timedOut ? "\n[timed out]" : "") +
         (r.exited ? "\n[exit status " + std::to_string(r.exitStatus) + "]" : "");
}

TEST_P(FormatBoot, MadeDiskStarts) {
  const BootRow& row = GetParam();
  const bool uefi = row.firmware == boot_test::Firmware::Ovmf;
  if (uefi ? !boot_test::HaveOvmf() : !boot_test::HaveQemu())
    GTEST_SKIP() << "qemu-system-x86_64 or the firmware is not installed "
                    "(scripts/install-deps.sh installs qemu-system-x86, seabios and ovmf)";
#ifndef SANDPIPER_EFI_MARKER
  if (uefi) GTEST_SKIP() << "the test EFI program was not built (gnu-efi is missing; scripts/install-deps.sh)";
#endif
  MakeMachine(row.major);
  {
    ScriptedFormatDlg dlg(Device(), true, row.large);
    ASSERT_EQ(dlg.DoModal(nullptr), 1);
  }
  // The letters go (their volumes are written and let go), then the PE archive's files go onto
  // the PE partition.
  ReleaseDriveLetters(kUsbDrive, TRUE);
  const std::string table = Sfdisk();
  const std::size_t at = table.find(" : start=");
  ASSERT_NE(at, std::string::npos) << table;
  const std::uint64_t pe = std::stoull(table.substr(at + 9)) * 512;
  const std::string volume = image.string() + "@@" + std::to_string(pe);
  if (uefi) {
#ifdef SANDPIPER_EFI_MARKER
    sandpiper::test::MustRun({"mmd", "-D", "s", "-i", volume, "::EFI", "::EFI/BOOT"});
    sandpiper::test::MustRun({"mcopy", "-D", "o", "-i", volume, SANDPIPER_EFI_MARKER, "::EFI/BOOT/BOOTX64.EFI"});
#endif
  } else {
    sandpiper::test::MustRun(
        {"mcopy", "-D", "o", "-i", volume, boot_test::TestBinary("loader.bin").string(), "::BOOTMGR"});
  }
  boot_test::BootRun run;
  run.disks = {image};
  run.firmware = row.firmware;
  run.until = uefi ? "EFI-BOOT-OK" : "BOOT-OK DL=80";
  run.seconds = uefi ? 120 : 60;
  const boot_test::BootResult result = boot_test::Boot(run);
  EXPECT_NE(result.serial.find(run.until), std::string::npos) << BootReport(result);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FormatBoot,
                         ::testing::Values(BootRow{"SeaBiosTwoPartitionsFat32", false, 10, boot_test::Firmware::SeaBios},
                                           BootRow{"SeaBiosTwoPartitionsNtfs", true, 10, boot_test::Firmware::SeaBios},
                                           BootRow{"SeaBiosSingle", false, 6, boot_test::Firmware::SeaBios},
                                           BootRow{"OvmfTwoPartitions", true, 10, boot_test::Firmware::Ovmf},
                                           BootRow{"OvmfSingle", false, 6, boot_test::Firmware::Ovmf}),
                         [](const ::testing::TestParamInfo<BootRow>& rowInfo) { return std::string(rowInfo.param.name); });

}  // namespace
