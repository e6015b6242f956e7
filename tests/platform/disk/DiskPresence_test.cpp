// Plugging a disk of machine.ini in and out while the program runs: what the disk layer, its
// handles and letters do, and the notices windows get.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/disk/Disks.h"
#include "platform/disk/VolumeApi.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/core/Com.h"
#include "platform/window/ShellNotify.h"
#include "platform/window/Window.h"
#include "tests/fixtures/NtfsVolumes.h"
#include "tests/fixtures/TestWindow.h"
#include "tests/platform/disk/DiskTestSupport.h"

namespace {

using namespace sandpiper::test;

// The messages a window got, in order.
struct PresenceNoticeLog {
  std::vector<std::pair<UINT, WPARAM>> seen;
  std::unique_ptr<TestWindow> window;
  explicit PresenceNoticeLog(DWORD style = WS_VISIBLE, HWND parent = nullptr) {
    window = std::make_unique<TestWindow>(
        [this](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
          if (m == WM_DEVICECHANGE || m >= WM_APP) seen.emplace_back(m, w);
          return std::nullopt;
        },
        style, parent);
  }
  HWND hwnd() const { return window->hwnd(); }
};

void PumpPresenceNotices() {
  MSG m{};
  while (platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) platform::DispatchMessageW(&m);
}

std::wstring VolumeNameOfDisk(int number) {
  for (const auto& v : platform::disk::ListVolumes())
    if (v.diskNumber == number) return v.GuidName();
  return {};
}

TEST(DiskPresence, AnUnpluggedDiskLeavesTheLayerItsHandlesFailAndItsLettersGo) {
  TempMachine m("[disk.1]\nImage=disks/stick.img\nBus=usb\nRemovable=1\n");
  const auto image = MakeImage(m, "stick.img", 32 << 20);
  MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,16M,6\n");
  ASSERT_TRUE(platform::disk::IsDiskPresent(1));
  const std::wstring volume = VolumeNameOfDisk(1);
  ASSERT_FALSE(volume.empty());
  ASSERT_TRUE(platform::SetVolumeMountPointW(L"E:\\", volume.c_str())) << platform::GetLastError();
  ASSERT_TRUE(platform::GetLogicalDrives() & (1u << ('E' - 'A')));

  HANDLE disk = platform::CreateFileW(L"\\\\.\\PhysicalDrive1", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  HANDLE vol = platform::CreateFileW(L"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(vol, INVALID_HANDLE_VALUE);
  std::vector<char> sector(512);
  DWORD done = 0;
  ASSERT_TRUE(platform::ReadFile(disk, sector.data(), 512, &done, nullptr));

  platform::disk::SetDiskPresent(1, false);
  EXPECT_FALSE(platform::disk::IsDiskPresent(1));
  EXPECT_FALSE(platform::disk::FindDevice(1).has_value());
  EXPECT_TRUE(platform::disk::ListDevices().empty());
  EXPECT_TRUE(VolumeNameOfDisk(1).empty());
  EXPECT_FALSE(platform::GetLogicalDrives() & (1u << ('E' - 'A')));
  for (HANDLE h : {disk, vol}) {
    EXPECT_FALSE(platform::ReadFile(h, sector.data(), 512, &done, nullptr));
    EXPECT_EQ(platform::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    DISK_GEOMETRY g{};
    DWORD returned = 0;
    EXPECT_FALSE(platform::DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr));
    EXPECT_EQ(platform::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(platform::FlushFileBuffers(h));
    EXPECT_EQ(platform::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  }
  // A new open finds nothing.
  EXPECT_EQ(platform::CreateFileW(L"\\\\.\\PhysicalDrive1", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                  nullptr),
            INVALID_HANDLE_VALUE);

  // Plugged in again: the disk and its volume are back (without a letter), old handles work again.
  platform::disk::SetDiskPresent(1, true);
  EXPECT_TRUE(platform::disk::FindDevice(1).has_value());
  EXPECT_EQ(VolumeNameOfDisk(1), volume);
  EXPECT_TRUE(platform::ReadFile(disk, sector.data(), 512, &done, nullptr));
  platform::CloseHandle(disk);
  platform::CloseHandle(vol);
}

TEST(DiskPresence, PresentZeroInMachineIniIsADiskUnpluggedAtStart) {
  TempMachine m("[disk.2]\nImage=disks/stick.img\nBus=usb\nPresent=0\n");
  MakeImage(m, "stick.img", 16 << 20);
  EXPECT_FALSE(platform::disk::IsDiskPresent(2));
  EXPECT_FALSE(platform::disk::FindDevice(2).has_value());
  platform::disk::SetDiskPresent(2, true);
  EXPECT_TRUE(platform::disk::FindDevice(2).has_value());
  platform::disk::SetDiskPresent(2, false);
}

TEST(DiskPresence, EachChangeSendsDeviceChangeToTopLevelWindowsAndTheShellNoticeToItsRegistrations) {
  TempMachine m("[disk.1]\nImage=disks/stick.img\nBus=usb\n");
  MakeImage(m, "stick.img", 16 << 20);
  PresenceNoticeLog top;
  PresenceNoticeLog hidden(0);
  PresenceNoticeLog child(WS_CHILD | WS_VISIBLE, top.hwnd());
  PresenceNoticeLog other;
  PresenceNoticeLog elsewhere;

  // Registrations: the desktop, recursive, media events (gets them); the desktop not recursive,
  // another folder, only other events, no interrupt or shell source (none gets them).
  PIDLIST_ABSOLUTE desktop = nullptr, documents = nullptr;
  ASSERT_EQ(platform::SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop), S_OK);
  ASSERT_EQ(platform::SHGetSpecialFolderLocation(nullptr, CSIDL_PERSONAL, &documents), S_OK);
  constexpr UINT kNotice = WM_APP + 7;
  SHChangeNotifyEntry onDesktop{desktop, TRUE};
  SHChangeNotifyEntry flat{desktop, FALSE};
  SHChangeNotifyEntry onDocuments{documents, TRUE};
  const ULONG yes = platform::SHChangeNotifyRegister(top.hwnd(), 0x8003, 0x60, kNotice, 1, &onDesktop);
  EXPECT_NE(yes, 0u);
  EXPECT_NE(platform::SHChangeNotifyRegister(other.hwnd(), 0x8003, 0x60, kNotice, 1, &flat), 0u);
  EXPECT_NE(platform::SHChangeNotifyRegister(other.hwnd(), 0x8003, 0x60, kNotice + 1, 1, &onDocuments), 0u);
  EXPECT_NE(platform::SHChangeNotifyRegister(other.hwnd(), 0x8003, 0x8, kNotice + 2, 1, &onDesktop), 0u);
  EXPECT_NE(platform::SHChangeNotifyRegister(elsewhere.hwnd(), SHCNRF_NewDelivery, 0x60, kNotice, 1, &onDesktop), 0u);
  EXPECT_EQ(platform::SHChangeNotifyRegister(nullptr, 0x8003, 0x60, kNotice, 1, &onDesktop), 0u);
  EXPECT_EQ(platform::SHChangeNotifyRegister(top.hwnd(), 0x8003, 0x60, kNotice, 0, &onDesktop), 0u);
  platform::CoTaskMemFree(desktop);
  platform::CoTaskMemFree(documents);

  platform::disk::SetDiskPresent(1, false);
  platform::disk::SetDiskPresent(1, false);  // no change: nothing more
  PumpPresenceNotices();
  using Seen = std::vector<std::pair<UINT, WPARAM>>;
  EXPECT_EQ(top.seen, (Seen{{WM_DEVICECHANGE, DBT_DEVNODES_CHANGED}, {WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE},
                            {kNotice, 0}}));
  EXPECT_EQ(hidden.seen, (Seen{{WM_DEVICECHANGE, DBT_DEVNODES_CHANGED}, {WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE}}));
  EXPECT_TRUE(child.seen.empty());
  EXPECT_EQ(other.seen, (Seen{{WM_DEVICECHANGE, DBT_DEVNODES_CHANGED}, {WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE}}));
  EXPECT_EQ(elsewhere.seen, other.seen);

  top.seen.clear();
  platform::disk::SetDiskPresent(1, true);
  PumpPresenceNotices();
  EXPECT_EQ(top.seen, (Seen{{WM_DEVICECHANGE, DBT_DEVNODES_CHANGED}, {WM_DEVICECHANGE, DBT_DEVICEARRIVAL},
                            {kNotice, 0}}));

  // A deregistered window hears only WM_DEVICECHANGE.
  EXPECT_TRUE(platform::SHChangeNotifyDeregister(yes));
  EXPECT_FALSE(platform::SHChangeNotifyDeregister(yes));
  top.seen.clear();
  platform::disk::SetDiskPresent(1, false);
  PumpPresenceNotices();
  EXPECT_EQ(top.seen, (Seen{{WM_DEVICECHANGE, DBT_DEVNODES_CHANGED}, {WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE}}));
  platform::disk::SetDiskPresent(1, true);
}

// A stick cut short or deleted under open handles: a write past its present end fails at once
// as a lost device and the image does not grow again; what it still holds takes writes.
TEST(DiskPresence, AWritePastTheImagesPresentEndFailsAndNeverGrowsIt) {
  struct Case {
    const char* what;
    bool deleted;
  } cases[] = {{"cut short", false}, {"deleted", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine m("[disk.1]\nImage=disks/stick.img\nBus=usb\nRemovable=1\n");
    const auto image = MakeImage(m, "stick.img", 32 << 20);
    MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,16M,c\n");
    HANDLE disk = platform::CreateFileW(L"\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    std::wstring volumeName = VolumeNameOfDisk(1);
    ASSERT_FALSE(volumeName.empty());
    volumeName.pop_back();  // the volume itself, not its root folder
    HANDLE volume = platform::CreateFileW(volumeName.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    const std::string sectors(65536, '\x5A');
    if (c.deleted) {
      std::filesystem::remove(image);
    } else {
      std::filesystem::resize_file(image, 4 << 20);
    }
    auto writeAt = [&](HANDLE h, LONGLONG offset) {
      LARGE_INTEGER at{};
      at.QuadPart = offset;
      DWORD done = 0;
      platform::SetLastError(0);
      if (!platform::SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return false;
      return platform::WriteFile(h, sectors.data(), static_cast<DWORD>(sectors.size()), &done, nullptr) != 0;
    };
    // 4 MiB in: past the cut (partly, for the volume's write at 3 MiB); on the disk and in the volume.
    EXPECT_FALSE(writeAt(disk, 4 << 20));
    EXPECT_EQ(platform::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(writeAt(volume, (3 << 20) - 32768));
    EXPECT_EQ(platform::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    if (c.deleted) {
      EXPECT_FALSE(writeAt(disk, 0));
      EXPECT_EQ(platform::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
      EXPECT_FALSE(std::filesystem::exists(image));
    } else {
      EXPECT_EQ(std::filesystem::file_size(image), 4u << 20);
      EXPECT_TRUE(writeAt(disk, (4 << 20) - 65536)) << platform::GetLastError();  // the last bytes it holds
      EXPECT_EQ(std::filesystem::file_size(image), 4u << 20);
    }
    platform::CloseHandle(volume);
    platform::CloseHandle(disk);
  }
}

// A real block device (a loop device) cut down and then emptied under an open handle, as a stick
// that is pulled: its size is asked before every write, and what it no longer holds fails as a
// device no longer connected, never as a plain I/O error; what it still holds takes writes.
TEST(DiskPresence, ABlockDeviceCutOrPulledUnderItsHandleIsNotConnected) {
  if (!LoopDevicesAvailable()) GTEST_SKIP() << "loop devices need root here";
  TempMachine m;
  const auto backing = MakeImage(m, "stick.img", 32 << 20);
  LoopDevice loop(backing, 0, 32 << 20, false);
  ASSERT_FALSE(loop.Device().empty());
  const std::string name = std::filesystem::path(loop.Device()).filename().string();
  m.WriteIni("[disk.1]\nDevice=" + name + "\nBlockDevice=write\n");
  HANDLE disk = platform::CreateFileW(L"\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(disk, INVALID_HANDLE_VALUE) << platform::GetLastError();
  std::string sectors(65536, '\x5A');
  auto io = [&](bool write, LONGLONG offset) {
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    DWORD done = 0;
    platform::SetLastError(0);
    if (!platform::SetFilePointerEx(disk, at, nullptr, FILE_BEGIN)) return false;
    return (write ? platform::WriteFile(disk, sectors.data(), static_cast<DWORD>(sectors.size()), &done, nullptr)
                  : platform::ReadFile(disk, sectors.data(), static_cast<DWORD>(sectors.size()), &done, nullptr)) != 0 &&
           done == sectors.size();
  };
  ASSERT_TRUE(io(true, 16 << 20)) << platform::GetLastError();
  // What was written reaches the image before each cut: left in the device's cache, it is
  // written back through the loop device at any moment, and grows the cut image again (before
  // the loop device learns its new size, when that comes first).
  ASSERT_TRUE(platform::FlushFileBuffers(disk)) << platform::GetLastError();
  // Cut down to 8 MiB: past the cut is gone, before it still there.
  std::filesystem::resize_file(backing, 8 << 20);
  MustRun({"losetup", "--set-capacity", loop.Device()});
  EXPECT_FALSE(io(true, 16 << 20));
  EXPECT_EQ(platform::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(io(false, 16 << 20));
  EXPECT_EQ(platform::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(io(true, (8 << 20) - 65536)) << platform::GetLastError();
  ASSERT_TRUE(platform::FlushFileBuffers(disk)) << platform::GetLastError();
  EXPECT_EQ(std::filesystem::file_size(backing), 8u << 20);
  // Emptied, as the kernel leaves a disk that was pulled: nothing reads or writes.
  std::filesystem::resize_file(backing, 0);
  MustRun({"losetup", "--set-capacity", loop.Device()});
  EXPECT_FALSE(io(true, 0));
  EXPECT_EQ(platform::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(io(false, 0));
  EXPECT_EQ(platform::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(std::filesystem::file_size(backing), 0u);
  platform::CloseHandle(disk);
}

}  // namespace
