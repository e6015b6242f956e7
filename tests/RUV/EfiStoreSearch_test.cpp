// The boot store search over real disk images (sgdisk/sfdisk and mkfs.fat, the files put in with
// mtools, no drive letters): the current boot entry's EFI system partition, the first volume
// with both files when the entry names none, no store when the boot manager has no BCD beside
// it, never an MBR volume; and the UEFI run of the twelve lines, whose store is read back from
// the partition with mtools.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "RUV/EfiFirmware.h"
#include "RUV/RamDiskBootEntry.h"
#include "Share/VTLogInit.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/disk/Volumes.h"
#include "standins/tools/bcdedit/BcdStore.h"
#include "tests/fixtures/EfiVars.h"
#include "tests/platform/disk/DiskTestSupport.h"

namespace {

using sandpiper::test::MakeImage;
using sandpiper::test::MustRun;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::TempMachine;

constexpr std::uint64_t kEfiStoreMiB = 1ull << 20;
const std::string kEfiStoreGuidA = "0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9";
const std::string kEfiStoreGuidB = "1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F1";
const std::string kEfiStoreCurrent = "{4f6a3c2e-1b2d-11ef-9a10-0800200c9a66}";

// What an EFI system partition holds.
enum class EfiStoreFiles { None, ManagerOnly, Both };

// One partition of a test disk: 8 MiB of FAT, its GPT partition GUID (MBR disks: none).
struct EfiStorePart {
  std::string guid;
  EfiStoreFiles files;
};

std::string EfiStoreText() {
  return std::string(standin::bcd::kMagic) + "\ncurrent " + kEfiStoreCurrent + "\nobject " + standin::bcd::kBootMgrGuid +
         " bootmgr\ndisplayorder=" + kEfiStoreCurrent + "\nobject " + kEfiStoreCurrent +
         " osloader\ndescription=Windows 10\n";
}

// A machine on UEFI firmware with disks of FAT partitions (one image per disk, GPT or MBR).
struct EfiStoreMachine {
  TempMachine m;
  std::vector<std::filesystem::path> images;

  EfiStoreMachine(std::size_t disks, const std::string& extraIni) : m(IniOf(disks) + extraIni) {}
  static std::string IniOf(std::size_t disks) {
    std::string ini = "[windows]\nFirmware=UEFI\n";
    for (std::size_t i = 0; i < disks; ++i)
      ini += "[disk." + std::to_string(i) + "]\nImage=disks/d" + std::to_string(i) + ".img\n";
    return ini;
  }
  ~EfiStoreMachine() { platform::disk::DetachAllVolumeFiles(); }

  std::string Mtools(const std::filesystem::path& image, std::size_t index, std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1"});
    argv.insert(argv.begin() + 4, {"-i", image.string() + "@@" + std::to_string(1 + 8 * index) + "M"});
    return MustRun(argv);
  }

  void AddDisk(bool gpt, const std::vector<EfiStorePart>& parts) {
    const std::string name = "d" + std::to_string(images.size()) + ".img";
    const auto image = MakeImage(m, name, (2 + 8 * parts.size()) * kEfiStoreMiB);
    if (gpt) {
      std::vector<std::string> argv{"sgdisk"};
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        argv.insert(argv.end(), {"-n", n + ":" + std::to_string(2048 + 16384 * i) + ":+8M", "-t", n + ":ef00", "-u",
                                 n + ":" + parts[i].guid});
      }
      argv.push_back(image.string());
      MustRun(argv);
    } else {
      std::string table = "label: dos\n";
      for (std::size_t i = 0; i < parts.size(); ++i) table += std::to_string(2048 + 16384 * i) + ",16384,ef\n";
      MustRun({"sfdisk", "-q", image.string()}, table);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      MustRun({"mkfs.fat", "--offset", std::to_string(2048 + 16384 * i), image.string(), "8192"});
      if (parts[i].files == EfiStoreFiles::None) continue;
      Mtools(image, i, {"mmd", "::/EFI", "::/EFI/Microsoft", "::/EFI/Microsoft/Boot"});
      const auto manager = m.WriteFile("put-manager", "MZ");
      Mtools(image, i, {"mcopy", "-o", manager.string(), "::/EFI/Microsoft/Boot/bootmgfw.efi"});
      if (parts[i].files == EfiStoreFiles::Both) {
        const auto store = m.WriteFile("put-store", EfiStoreText());
        Mtools(image, i, {"mcopy", "-o", store.string(), "::/EFI/Microsoft/Boot/BCD"});
      }
    }
    images.push_back(image);
  }

  // The firmware's current entry: Boot0001 naming the partition (or no partition).
  void BootFrom(const std::string& partitionGuid) {
    sandpiper::test::WriteEfiBootCurrent(m, partitionGuid);
  }

  static std::wstring StoreOf(int disk, DWORD partition) {
    return platform::disk::FindVolumeByPartition(disk, partition)->GuidName() + L"EFI\\Microsoft\\Boot\\BCD";
  }
};

std::string EfiStoreNarrow(const std::optional<std::wstring>& w) {
  return w ? std::string(w->begin(), w->end()) : std::string("<none>");
}

TEST(EfiStoreSearch, StoreSearchTable) {
  using F = EfiStoreFiles;
  struct Case {
    const char* what;
    std::vector<std::pair<bool, std::vector<EfiStorePart>>> disks;  // GPT?, partitions
    std::string bootGuid;                                           // the current entry's partition
    std::optional<std::pair<int, DWORD>> expected;                  // disk, partition
  };
  const Case cases[] = {
      {"the current entry's ESP, not the first",
       {{true, {{kEfiStoreGuidA, F::Both}, {kEfiStoreGuidB, F::Both}}}},
       kEfiStoreGuidB,
       std::make_pair(0, 2)},
      {"no hard-drive node: the first volume with both files",
       {{true, {{kEfiStoreGuidA, F::ManagerOnly}, {kEfiStoreGuidB, F::Both}}}},
       "",
       std::make_pair(0, 2)},
      {"the entry's ESP has no BCD: the first volume with both files",
       {{true, {{kEfiStoreGuidA, F::ManagerOnly}, {kEfiStoreGuidB, F::Both}}}},
       kEfiStoreGuidA,
       std::make_pair(0, 2)},
      {"a BCD without the boot manager is no candidate",
       {{true, {{kEfiStoreGuidA, F::None}, {kEfiStoreGuidB, F::Both}}}},
       "",
       std::make_pair(0, 2)},
      {"boot manager without BCD: no store (the default one is used)",
       {{true, {{kEfiStoreGuidA, F::ManagerOnly}}}},
       kEfiStoreGuidA,
       std::nullopt},
      {"an MBR volume with both files comes first and is never taken",
       {{false, {{"", F::Both}}}, {true, {{kEfiStoreGuidA, F::Both}}}},
       "",
       std::make_pair(1, 1)},
      {"only an MBR volume: no store",
       {{false, {{"", F::Both}}}},
       "",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EfiStoreMachine machine(c.disks.size(), "[volumes]\nWays=mtools\n");
    for (const auto& [gpt, parts] : c.disks) machine.AddDisk(gpt, parts);
    machine.BootFrom(c.bootGuid);
    ASSERT_TRUE(IsUefiFirmware());
    const auto found = FindEfiBcdStore();
    const std::optional<std::wstring> expected =
        c.expected ? std::optional<std::wstring>(EfiStoreMachine::StoreOf(c.expected->first, c.expected->second))
                   : std::nullopt;
    EXPECT_EQ(EfiStoreNarrow(found), EfiStoreNarrow(expected));
    // The stage's T: the store found, or the default store with a warning.
    auto& loggers = VTLogInit::LoggerRegistry::Instance();
    loggers.SetLogDirectory(L"C:\\logs", VTLogInit::kLoggerIdVttg);
    ASSERT_TRUE(loggers.CreateLogger(VTLogInit::LoggerKind::File, L"VTLog.log", VTLogInit::kLoggerIdVttg));
    const std::string t = RUVUtil::RamDiskFirmwareStoreArgument();
    loggers.Shutdown();
    EXPECT_EQ(t, RUVUtil::RamDiskStoreArgument(expected));
    const std::string logged = ReadFileBytes(machine.m.DriveC() / "logs" / "VTLog.log");
    EXPECT_EQ(logged.find("UEFI模式但未找到BCD文件，使用默认bcdedit") != std::string::npos, !expected) << logged;
    EXPECT_EQ(logged.find("UEFI模式，使用BCD路径: \\\\?\\Volume{") != std::string::npos, expected.has_value()) << logged;
  }
}

TEST(EfiStoreSearch, TheVolumesOfTheSearchCarryTheirFacts) {
  EfiStoreMachine machine(1, "[volumes]\nWays=mtools\n");
  machine.AddDisk(true, {{kEfiStoreGuidA, EfiStoreFiles::ManagerOnly}, {kEfiStoreGuidB, EfiStoreFiles::Both}});
  const auto volumes = EnumEfiSystemVolumes();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(std::memcmp(volumes[0].PartitionId, sandpiper::test::EfiGuidBytes(kEfiStoreGuidA).data(), 16), 0);
  EXPECT_EQ(std::memcmp(volumes[1].PartitionId, sandpiper::test::EfiGuidBytes(kEfiStoreGuidB).data(), 16), 0);
  EXPECT_FALSE(volumes[0].HasBcd);
  EXPECT_TRUE(volumes[1].HasBcd);
  EXPECT_EQ(volumes[1].BcdPath, EfiStoreMachine::StoreOf(0, 2));
  for (const auto& v : volumes) {
    EXPECT_EQ(v.DriveLetter, L'\0');  // no letters: the GUID root is the root
    EXPECT_EQ(v.RootPath, v.VolumePath);
  }
}

// The UEFI run: the twelve lines address the store on the ESP the firmware booted from; mtools
// finds the new entries and the boot sequence in the partition's BCD, and the default store is
// not touched.
TEST(EfiStoreSearch, TheUefiRunWritesTheStoreOnTheEsp) {
  EfiStoreMachine machine(1, "");
  machine.AddDisk(true, {{kEfiStoreGuidA, EfiStoreFiles::Both}, {kEfiStoreGuidB, EfiStoreFiles::Both}});
  machine.BootFrom(kEfiStoreGuidB);
  machine.m.WriteFile("drives/C/Windows/System32/bcdedit.exe", "");
  std::filesystem::create_directories(machine.m.DriveC() / "$$SandpiperPE$$");
  const auto store = FindEfiBcdStore();
  ASSERT_TRUE(store);
  RUVUtil::RamDiskBootValues values;
  values.systemDrive = 'C';
  values.peFile = "pe.wim";
  values.bootFile = "boot.sdi";
  values.loaderId = "{11111111-2222-3333-4444-555555555555}";
  values.optionsId = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
  values.storeArgument = RUVUtil::RamDiskFirmwareStoreArgument();
  EXPECT_EQ(values.storeArgument, RUVUtil::RamDiskStoreArgument(store));
  const auto lines = RUVUtil::BuildRamDiskBootCommands(values);
  ASSERT_TRUE(lines);
  const auto result = RUVUtil::RunRamDiskBootCommands(*lines, values, 60000);
  ASSERT_TRUE(result.ok) << result.failedLine;
  const auto volume = platform::disk::FindVolumeByPartition(0, 2);
  ASSERT_EQ(platform::disk::FlushVolumeFiles(*volume), static_cast<DWORD>(ERROR_SUCCESS));

  auto written = standin::bcd::ParseStore(machine.Mtools(machine.images[0], 1, {"mcopy", "-n", "::/EFI/Microsoft/Boot/BCD", "-"}));
  ASSERT_TRUE(written);
  const auto* g1 = written->Find("{11111111-2222-3333-4444-555555555555}");
  ASSERT_NE(g1, nullptr);
  EXPECT_EQ(*g1->Find("description"), "Veltrim Windows PE");
  EXPECT_EQ(*written->BootMgr()->Find("bootsequence"), "{11111111-2222-3333-4444-555555555555}");
  // The other ESP's store and the default store are as they were.
  EXPECT_EQ(machine.Mtools(machine.images[0], 0, {"mcopy", "-n", "::/EFI/Microsoft/Boot/BCD", "-"}), EfiStoreText());
  EXPECT_FALSE(std::filesystem::exists(machine.m.Root() / "bcd.store"));
  const std::string log = ReadFileBytes(machine.m.Root() / "bcdedit.log");
  EXPECT_NE(log.find("/store\t" + EfiStoreNarrow(store) + "\t/bootsequence"), std::string::npos) << log;
}

}  // namespace
