// Files beneath a volume's GUID root ("\\?\Volume{GUID}\EFI\...") of a volume that has no
// letter: served from the volume's files as a letter's paths are, in this process and in the
// programs it starts, and found inside the volume by mtools afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/disk/VolumeApi.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"
#include "platform/process/ToolMap.h"
#include "standins/tools/bcdedit/BcdStore.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;
using namespace platform;

namespace {

constexpr std::uint64_t kGuidPathMiB = 1ull << 20;

bool GuidPathFatDriverRuns() {
  return ::access("/dev/fuse", R_OK | W_OK) == 0 && (::geteuid() == 0 || ::access("/usr/bin/fusermount3", X_OK) == 0);
}

// A GPT disk whose first partition is an EFI system partition (FAT16, no letter) holding the
// boot manager, reached only the way named.
struct GuidPathEsp {
  TempMachine m;
  std::filesystem::path image;
  explicit GuidPathEsp(const std::string& way)
      : m("[disk.0]\nImage=disks/esp.img\n[volumes]\nWays=" + way + "\n"), image(MakeImage(m, "esp.img", 40 * kGuidPathMiB)) {
    MustRun({"sgdisk", "-n", "1:2048:+32M", "-t", "1:ef00", "-n", "2:0:0", "-t", "2:0700", image.string()});
    MustRun({"mkfs.fat", "-F", "16", "--offset", "2048", image.string(), std::to_string(32 * 1024)});
    Tool({"mmd", "::/EFI", "::/EFI/Microsoft", "::/EFI/Microsoft/Boot"});
    const auto host = m.Root() / "put.tmp";
    std::ofstream(host, std::ios::binary) << "MZ";
    Tool({"mcopy", "-o", host.string(), "::/EFI/Microsoft/Boot/bootmgfw.efi"});
  }
  ~GuidPathEsp() { disk::DetachAllVolumeFiles(); }
  std::string Tool(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1"});
    argv.insert(argv.begin() + 4, {"-i", image.string() + "@@1M"});
    return MustRun(argv);
  }
  disk::Volume Volume() const { return *disk::FindVolumeByPartition(0, 1); }
  std::wstring Root() const { return Volume().GuidName(); }
};

std::vector<std::string> GuidPathWays() {
  std::vector<std::string> ways{"mtools"};
  if (GuidPathFatDriverRuns()) ways.push_back("fastfat");
  return ways;
}

TEST(VolumeGuidPaths, FilesOfAVolumeWithoutALetter) {
  for (const std::string& way : GuidPathWays()) {
    SCOPED_TRACE(way);
    GuidPathEsp esp(way);
    const std::wstring root = esp.Root();
    // No letter: the GUID root is the only way to the files.
    wchar_t names[64] = {};
    DWORD length = 0;
    ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(root.c_str(), names, 64, &length));
    EXPECT_EQ(names[0], L'\0');

    const DWORD manager = GetFileAttributesW((root + L"efi\\microsoft\\boot\\BOOTMGFW.EFI").c_str());
    ASSERT_NE(manager, INVALID_FILE_ATTRIBUTES) << GetLastError();
    EXPECT_EQ(manager & FILE_ATTRIBUTE_DIRECTORY, 0u);
    const DWORD top = GetFileAttributesW(root.c_str());
    ASSERT_NE(top, INVALID_FILE_ATTRIBUTES) << GetLastError();
    EXPECT_NE(top & FILE_ATTRIBUTE_DIRECTORY, 0u);

    const std::wstring bcd = root + L"EFI\\Microsoft\\Boot\\BCD";
    ASSERT_TRUE(WriteVolumeText(bcd, "store bytes")) << GetLastError();
    EXPECT_EQ(ReadVolumeText(bcd), "store bytes");
    ASSERT_TRUE(CreateDirectoryW((root + L"EFI\\Sandpiper").c_str(), nullptr)) << GetLastError();
    // ".." never climbs above the volume's root.
    EXPECT_EQ(ReadVolumeText(root + L"..\\..\\EFI\\Microsoft\\Boot\\BCD"), "store bytes");
    // The same path in the "\\.\" form.
    std::wstring dotted = bcd;
    dotted[2] = L'.';
    EXPECT_EQ(ReadVolumeText(dotted), "store bytes");

    // The bare GUID name is still the volume device.
    std::wstring device = root;
    device.pop_back();
    HANDLE h = CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    PARTITION_INFORMATION_EX info{};
    DWORD n = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info, &n, nullptr));
    EXPECT_EQ(info.PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_GPT));
    CloseHandle(h);

    // What was written is inside the volume.
    ASSERT_EQ(disk::FlushVolumeFiles(esp.Volume()), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(esp.Tool({"mcopy", "-n", "::/EFI/Microsoft/Boot/BCD", "-"}), "store bytes");
    EXPECT_NE(esp.Tool({"mdir", "-b", "::/EFI"}).find("Sandpiper"), std::string::npos);

    // A letter given afterwards shows the same files.
    ASSERT_TRUE(SetVolumeMountPointW(L"S:\\", root.c_str())) << GetLastError();
    EXPECT_EQ(ReadVolumeText(L"S:\\EFI\\Microsoft\\Boot\\BCD"), "store bytes");
    ASSERT_TRUE(DeleteVolumeMountPointW(L"S:\\"));
  }
}

TEST(VolumeGuidPaths, NamesOfNoVolumeAndVolumesWithoutFilesNameNothing) {
  GuidPathEsp esp("mtools");
  // A GUID of no volume.
  const std::wstring none = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\EFI\\x";
  EXPECT_EQ(GetFileAttributesW(none.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(fs::ToHostPath(none));
  // The second partition holds no file system: nothing beneath its root.
  const std::wstring raw = disk::FindVolumeByPartition(0, 2)->GuidName() + L"x.txt";
  EXPECT_FALSE(WriteVolumeText(raw, "x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A program the process starts (the bcdedit stand-in) reaches the same files by the same path.
TEST(VolumeGuidPaths, AStartedProgramWritesBeneathTheGuidRoot) {
  for (const std::string& way : GuidPathWays()) {
    SCOPED_TRACE(way);
    GuidPathEsp esp(way);
    const std::wstring bcd = esp.Root() + L"EFI\\Microsoft\\Boot\\BCD";
    standin::bcd::BcdStore store;
    store.objects.push_back({standin::bcd::kBootMgrGuid, "bootmgr", {{"description", "Windows Boot Manager"}}});
    ASSERT_TRUE(WriteVolumeText(bcd, standin::bcd::SerializeStore(store)));
    const std::string id = "{0b9d6e7a-1111-4222-8333-944444444444}";
    int code = -1;
    const std::string out = RunTool({(process::StandinToolFolder() / "bcdedit").string(), "/store",
                                     fs::WideToHostName(bcd), "/create", id, "/d", "PE", "/device"},
                                    {}, &code);
    ASSERT_EQ(code, 0) << out;
    ASSERT_EQ(disk::FlushVolumeFiles(esp.Volume()), static_cast<DWORD>(ERROR_SUCCESS));
    const auto back = standin::bcd::ParseStore(esp.Tool({"mcopy", "-n", "::/EFI/Microsoft/Boot/BCD", "-"}));
    ASSERT_TRUE(back);
    ASSERT_NE(back->Find(id), nullptr);
    EXPECT_EQ(*back->Find(id)->Find("description"), "PE");
  }
}

}  // namespace
