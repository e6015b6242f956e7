// The USB make against a USB stick that goes while the image is copied, on each way the stick's
// volume is reached from its letter (our FAT driver where FUSE can be used, the mtools staging
// folder always): its image deleted at the first copy percent or at about half, cut to nothing or
// below the volume's end at the first percent, or left alone. Every way ends alike: the page the
// select page's own device enumeration calls for, the letter's removal failing (and logged) for a
// stick that went, the image never grown back; a stick left alone holds the whole image as soon as
// the page says finished, and no copy percent was ever ahead of the bytes on it.
#include "tests/UI/usbmake/UsbMakeBench.h"

#include <unistd.h>

#include "disk/UsbDevices.h"
#include "platform/core/LogSink.h"
#include "platform/process/ToolMap.h"

namespace {

enum class StickFault { None, DeletedAtFirst, DeletedAtHalf, CutToNothing, CutShort };

// Whether the enumeration of the select page lists the stick (disk 0).
bool StickListed() {
  std::vector<DriveDeviceInfo> devices;
  EnumerateDriveDevices(devices);
  return std::any_of(devices.begin(), devices.end(), [](const DriveDeviceInfo& d) { return d.DriveIndex == 0x80; });
}

std::vector<std::wstring> stickWarnings;
void RecordStickWarning(const platform::log::Record& r) {
  if (r.level == platform::log::Level::Warn) stickWarnings.emplace_back(r.text);
}

// Our FAT driver can serve a letter here (FUSE, as root or with fusermount3).
bool FatDriverCanRun() {
  return ::access("/dev/fuse", R_OK | W_OK) == 0 &&
         (::geteuid() == 0 || ::access("/usr/bin/fusermount3", X_OK) == 0) &&
         ::access((platform::process::StandinToolFolder() / "fastfat").c_str(), X_OK) == 0;
}

TEST(UDiskMakeStickGone, EveryWayEndsTheMakeAlike) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  constexpr std::uint64_t kStickBytes = 64 * kUsbMakeMiB;
  struct Row {
    const char* what;
    StickFault fault;
    int state;          // the page's: 1 the stick is missing, 3 an error, 4 finished
    std::string error;  // the error text, "" for none
    std::optional<std::uint64_t> imageBytes;  // the stick's image afterwards; nothing: deleted
  };
  const Row rows[] = {
      {"deleted at the first percent", StickFault::DeletedAtFirst, 1, "", std::nullopt},
      {"deleted at about half", StickFault::DeletedAtHalf, 1, "", std::nullopt},
      {"cut to 0 at the first percent", StickFault::CutToNothing, 1, "", 0},
      {"cut to 16 MiB at the first percent", StickFault::CutShort, 3, "拷贝镜像到U盘失败", 16 * kUsbMakeMiB},
      {"left alone", StickFault::None, 4, "", kStickBytes},
  };
  std::vector<std::string> ways{"mtools"};
  if (FatDriverCanRun()) ways.insert(ways.begin(), "fastfat");
  for (const std::string& way : ways) {
    for (const Row& row : rows) {
      SCOPED_TRACE(way + ": " + row.what);
      UsbMakeBench b(false, kStickBytes / kUsbMakeMiB, "[volumes]\nWays=" + way + "\n",
                     "Bus=usb\nVendor=SanDisk\nProduct=Cruzer\n");
      const auto* chosen = platform::disk::ChooseVolumeFileWay("FAT32");
      ASSERT_TRUE(chosen && chosen->name == way);
      ASSERT_TRUE(StickListed());
      b.page.presence = StickListed;
      // Four unbuffered chunks: the driver way has writes left after the first percent.
      b.SetImage(UsbMakeBytes(3 * kCopyFileExUnbufferedChunk + 12345, 11));
      const std::string path = "$$Sandpiper$$/image/" + b.ImageName();
      const double total = static_cast<double>(b.imageBytes.size());
      int aheadOfTheStick = 0;
      bool struck = false;
      b.page.onCopyPercent = [&](int percent) {
        if (row.fault == StickFault::None) {
          const auto onStick = static_cast<double>(b.LengthOnDisk(path));
          if (percent > static_cast<int>(100.0 * onStick / total)) ++aheadOfTheStick;
          return;
        }
        if (struck || (row.fault == StickFault::DeletedAtHalf && percent < 45)) return;
        struck = true;
        if (row.fault == StickFault::DeletedAtFirst || row.fault == StickFault::DeletedAtHalf)
          std::filesystem::remove(b.image);
        if (row.fault == StickFault::CutToNothing) std::filesystem::resize_file(b.image, 0);
        if (row.fault == StickFault::CutShort) std::filesystem::resize_file(b.image, 16 * kUsbMakeMiB);
      };
      b.Run();
      EXPECT_EQ(b.page.State(), row.state) << b.page.LastError();
      EXPECT_EQ(b.page.LastError(), row.error);
      const std::vector<int> percents = b.page.CopyPercents();
      EXPECT_EQ(aheadOfTheStick, 0) << "a copy percent ahead of the bytes on the stick";
      if (row.fault == StickFault::None) {
        // Finished means on the stick, before its letter goes.
        EXPECT_EQ(b.LengthOnDisk(path), b.imageBytes.size());
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
      } else {
        EXPECT_TRUE(struck);
        EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 0);
      }
      // The letter's removal waits for the driver to end on the real clock, as in the program.
      platform::ScopedClock realTime(platform::RealClock());
      stickWarnings.clear();
      platform::log::SetSink(RecordStickWarning);
      platform::SetLastError(0);
      const bool removed = platform::DeleteVolumeMountPointW(L"D:\\") != FALSE;
      const DWORD removeError = removed ? 0 : platform::GetLastError();
      platform::log::SetSink(nullptr);
      platform::disk::DetachAllVolumeFiles();
      if (row.fault == StickFault::None) {
        EXPECT_TRUE(removed) << removeError;
        EXPECT_TRUE(stickWarnings.empty());
        EXPECT_EQ(b.Md5Of(path), b.inputs.image.image.mirror_md5);
        EXPECT_EQ(b.Fsck(), "");
        EXPECT_NE(MustRun({"sfdisk", "-d", b.image.string()}).find("start=        2048, size=      129024, type=c"),
                  std::string::npos);
      } else {
        EXPECT_FALSE(removed);
        EXPECT_EQ(removeError, ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(stickWarnings.size(), 1u);
      }
      if (row.imageBytes) {
        EXPECT_EQ(std::filesystem::file_size(b.image), *row.imageBytes) << "the stick's image changed size";
      } else {
        EXPECT_FALSE(std::filesystem::exists(b.image)) << "the deleted image came back";
      }
    }
  }
}

}  // namespace
