#pragma once
// The USB make task's test bench: a machine with the USB disk (a FAT32 image volume under D:),
// the workspace and the program folder on C:, every pause on a fake clock, a recording page and a
// UI window that serves RunOnUiThread; the USB disk read back with mtools and fsck.fat.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Share/MainThreadDispatcher.h"
#include "UI/UDiskRenewStartRenewHandler.h"
#include "Utility/DigestText.h"
#include "Utility/TextConvert.h"
#include "platform/core/Clock.h"
#include "platform/core/ThreadId.h"
#include "platform/disk/Disks.h"
#include "platform/disk/VolumeApi.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/Volume.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/FileSizeLimit.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"
#include "tests/platform/disk/DiskTestSupport.h"

namespace {

using sandpiper::test::FakeClock;
using sandpiper::test::MustRun;
using sandpiper::test::RunTool;
using sandpiper::test::TempMachine;
using sandpiper::test::TestWindow;
using task_scheduler::Context;

constexpr std::uint64_t kUsbMakeMiB = 1ull << 20;
constexpr const char* kUsbMakeMd5 = "0123456789abcdef0123456789abcdef";  // the image's name only

// The page: records every call with the thread it came on and answers the presence question.
class UsbMakeRecordingPage final : public IUDiskMakePage {
 public:
  HWND window = nullptr;
  DWORD uiThread = 0;
  // Called on the UI thread before a status text is recorded; on the task's thread before a copy
  // percent is recorded.
  std::function<void(const std::wstring&)> onStatus;
  std::function<void(int)> onCopyPercent;
  // The presence answer; by default whether disk 0 is plugged in.
  std::function<bool()> presence;

  HWND UiWindow() const override { return window; }
  void ShowError(const std::wstring& text) override { Record("error:" + WideToUtf8(text), 3); }
  void ShowDeviceMissing() override { Record("missing", 1); }
  void ShowFinished() override { Record("finished", 4); }
  void SetStatusText(const std::wstring& text) override {
    if (onStatus) onStatus(text);
    Record("status:" + WideToUtf8(text), -1);
  }
  bool IsSelectedDevicePresent() override {
    std::lock_guard lock(mutex_);
    ++presenceChecks_;
    return presence ? presence() : platform::disk::IsDiskPresent(0);
  }
  void SetPreparePercent(int percent) override {
    std::lock_guard lock(mutex_);
    prepare_.push_back(percent);
  }
  void SetCopyPercent(int percent) override {
    if (onCopyPercent) onCopyPercent(percent);
    std::lock_guard lock(mutex_);
    copy_.push_back(percent);
  }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The page's state: 0 installing, 1 USB disk gone, 3 error, 4 finished.
  int State() {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::string LastError() {
    std::lock_guard lock(mutex_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
      if (it->rfind("error:", 0) == 0) return it->substr(6);
    return "";
  }
  int PresenceChecks() {
    std::lock_guard lock(mutex_);
    return presenceChecks_;
  }
  int OffUiThreadCalls() {
    std::lock_guard lock(mutex_);
    return offUiThread_;
  }
  std::vector<int> CopyPercents() {
    std::lock_guard lock(mutex_);
    return copy_;
  }
  std::vector<int> PreparePercents() {
    std::lock_guard lock(mutex_);
    return prepare_;
  }

 private:
  void Record(const std::string& call, int state) {
    std::lock_guard lock(mutex_);
    if (platform::GetCurrentThreadId() != uiThread) ++offUiThread_;
    calls_.push_back(call);
    if (state >= 0) state_ = state;
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<int> prepare_, copy_;
  int state_ = 0;
  int presenceChecks_ = 0;
  int offUiThread_ = 0;
};

// A file with bytes that differ along it.
std::string UsbMakeBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u + seed + i / 977) >> 5);
  return bytes;
}

// The whole set-up: machine, USB disk under D:, workspace and program folder on C:, the page, the
// handler and a UI window that runs RunOnUiThread's closures.
struct UsbMakeBench {
  TempMachine m;
  std::filesystem::path image;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  platform::ScopedClock scopedClock{clock};
  UsbMakeRecordingPage page;
  std::unique_ptr<TestWindow> window;
  std::unique_ptr<UDiskRenewStartRenewHandler> handler;
  UDiskMakeInputs inputs;
  std::string imageBytes;
  std::wstring workspace;  // C

  // ntfsWorkspace: the workspace lies on an NTFS image volume under X: (disk 1), as the download
  // step leaves it; else in a folder of C:.
  // extraIni: more machine.ini sections ([tools], ...); usbDiskKeys: more keys of the USB disk's
  // section (Bus=usb, ...).
  explicit UsbMakeBench(bool ntfsWorkspace = false, std::uint64_t diskMib = 64, const std::string& extraIni = "",
                        const std::string& usbDiskKeys = "")
      : m("[disk.0]\nImage=disks/usb.img\nRemovable=1\n" + usbDiskKeys + "[disk.1]\nImage=disks/ws.img\n"
          "[program]\nPath=C:\\Program Files\\Sandpiper\\Sandpiper.exe\n" +
          extraIni) {
    image = sandpiper::test::MakeImage(m, "usb.img", diskMib * kUsbMakeMiB);
    MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,,c\n");
    MustRun({"mkfs.fat", "-F", "32", "-s", "1", "-n", "USB", "--offset", "2048", image.string(),
             std::to_string((diskMib - 1) * 1024)});
    GiveLetter(0, L"D:\\");
    workspace = L"C:\\$$Sandpiper$$";
    if (ntfsWorkspace) {
      const auto ws = sandpiper::test::MakeImage(m, "ws.img", 96 * kUsbMakeMiB);
      MustRun({"sfdisk", "-q", ws.string()}, "label: dos\n2048,,7\n");
      const auto part = m.Root() / "ws.part";
      std::filesystem::remove(part);
      std::filesystem::resize_file(m.WriteFile("ws.part", ""), 95 * kUsbMakeMiB);
      MustRun({"mkntfs", "-Q", "-F", "-q", "-L", "Data", part.string()});
      MustRun({"dd", "if=" + part.string(), "of=" + ws.string(), "bs=1M", "seek=1", "conv=notrunc,sparse",
               "status=none"});
      std::filesystem::remove(part);
      GiveLetter(1, L"X:\\");
      wchar_t fileSystem[32] = {};
      EXPECT_TRUE(platform::GetVolumeInformationW(L"X:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 32));
      EXPECT_EQ(std::wstring(fileSystem), L"NTFS");
      workspace = L"X:\\$$Sandpiper$$";
    }
    // The program folder, the product's configuration and the workspace.
    m.WriteFile("drives/C/Program Files/Sandpiper/Sandpiper.exe", UsbMakeBytes(70000, 1));
    m.WriteFile("drives/C/Program Files/Sandpiper/res/skin.bin", UsbMakeBytes(5000, 2));
    m.WriteFile("drives/C/ProgramData/Sandpiper/config.ini",
                "[App]\r\nuserid=u-4711\r\nqdmid=mid-42\r\nsid=023\r\n");
    Put(L"driver\\net.inf", "[Version]\r\n");
    Put(L"pe\\pe.7z", "pe");
    for (const char* arch : {"x64", "x86"})
      for (const char* name : {"KB4490628", "KB4474419", "KB2990941", "KB3087873"})
        Put(L"upgrades\\" + Utf8ToWide(std::string(name) + "-" + arch + ".msu"), std::string(name) + arch);
    inputs.image.system_val = "win10";
    inputs.image.image.arch = "amdx64";
    inputs.image.image.mirror_suffix = "iso";
    SetImage(UsbMakeBytes(3 * kUsbMakeMiB + 12345, 7));
    inputs.workspacePath = workspace;
    inputs.udiskWorkspacePath = L"D:\\$$Sandpiper$$";
    inputs.pePartitionRoot = L"D:\\";
    for (const char* arch : {"x64", "x86"}) {
      const std::string a(arch);
      AddResource("win7-fix-KB4490628-" + a, "KB4490628-" + a + ".msu");
      AddResource("win7-fix-KB4474419-v3-" + a, "KB4474419-" + a + ".msu");
      AddResource("Windows6.1-KB2990941-v3-" + a, "KB2990941-" + a + ".msu");
      AddResource("Windows6.1-KB3087873-v2-" + a, "KB3087873-" + a + ".msu");
    }
    AddResource("RERivOD_v2.3_udisk", "pe.7z");

    page.uiThread = platform::GetCurrentThreadId();
    window = std::make_unique<TestWindow>([](HWND, UINT message, WPARAM w, LPARAM) -> std::optional<LRESULT> {
      if (message != WM_RUN_ON_UI_THREAD) return std::nullopt;
      auto* task = reinterpret_cast<UiTask*>(w);
      (*task)();
      delete task;
      return 0;
    });
    page.window = window->hwnd();
    handler = std::make_unique<UDiskRenewStartRenewHandler>(nullptr);
    handler->SetMakePage(&page);
    handler->SetMakeInputsSource([this] { return inputs; });
    // The PE step as the tests script it: the PE record must be in the map.
    handler->SetPrepareUDiskPe([](const UDiskPeStep& step) {
      (void)step.inputs->resources.at("RERivOD_v2.3_udisk");
      return true;
    });
  }
  ~UsbMakeBench() {
    handler.reset();
    window.reset();
    platform::disk::DetachAllVolumeFiles();
  }

  void AddResource(const std::string& key, const std::string& fileName) {
    ResourceFileInfo info;
    info.key = key;
    info.file_name = fileName;
    inputs.resources[key] = info;
  }
  void GiveLetter(int disk, const wchar_t* root) {
    const auto volume = platform::disk::FindVolumeByPartition(disk, 1);
    ASSERT_TRUE(volume.has_value());
    ASSERT_TRUE(platform::SetVolumeMountPointW(root, volume->GuidName().c_str())) << platform::GetLastError();
  }
  // A file below the workspace (its folders made as needed), through the file calls.
  void Put(const std::wstring& relative, const std::string& bytes) {
    std::wstring path = workspace;
    platform::CreateDirectoryW(path.c_str(), nullptr);
    for (std::size_t at = 0, cut; (cut = relative.find(L'\\', at)) != std::wstring::npos; at = cut + 1)
      platform::CreateDirectoryW((path + L"\\" + relative.substr(0, cut)).c_str(), nullptr);
    ASSERT_TRUE(sandpiper::test::WriteVolumeText(path + L"\\" + relative, bytes)) << WideToUtf8(relative);
  }
  void SetImage(const std::string& bytes) {
    imageBytes = bytes;
    if (!inputs.image.image.mirror_md5.empty())
      platform::DeleteFileW((workspace + L"\\image\\" + Utf8ToWide(ImageName())).c_str());
    inputs.image.image.mirror_md5 = Md5HexOfBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()), 1);
    inputs.image.image.mirror_size = static_cast<std::int64_t>(bytes.size());
    Put(L"image\\" + Utf8ToWide(ImageName()), bytes);
  }
  std::string ImageName() const { return inputs.image.image.mirror_md5 + "." + inputs.image.image.mirror_suffix; }

  // Runs the make task to its end on the handler's scheduler (the UI window serves its calls).
  std::shared_ptr<Context> Run(std::function<void(const std::shared_ptr<Context>&)> beforeBody = {}) {
    auto& scheduler = handler->GetScheduler();
    EXPECT_EQ(scheduler
                  .PostTask("UDISK_MAKE",
                            [this, beforeBody](const std::shared_ptr<Context>& context) {
                              if (beforeBody) beforeBody(context);
                              return handler->MakeTask(context);
                            })
                  .code,
              0);
    auto context = scheduler.GetContext("UDISK_MAKE");
    scheduler.WaitTask("UDISK_MAKE");
    return context;
  }

  // The letter goes (what was written is put into the volume), then mtools reads the volume.
  std::string Spec() const { return image.string() + "@@1M"; }
  void ReleaseLetter() { platform::DeleteVolumeMountPointW(L"D:\\"); }
  std::vector<std::string> Tree() const {
    const std::string text =
        RunTool({"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1", "mdir", "-/", "-b", "-a", "-i", Spec(), "::/"});
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end - at));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Type(const std::string& path) const {
    return MustRun({"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1", "mtype", "-i", Spec(), "::/" + path});
  }
  std::string Md5Of(const std::string& path) const {
    const auto out = m.Root() / "readback.bin";
    std::filesystem::remove(out);
    MustRun({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", Spec(), "::/" + path, out.string()});
    return MustRun({"md5sum", out.string()}).substr(0, 32);
  }
  // The length of the file `path` (a name in a folder, no wildcards) as the file system on the
  // USB disk says now: read with mdir from a copy of the disk's image taken while the letter stays
  // (the driver holds the image itself locked), not from any cache; 0 when the disk has no such
  // file yet.
  std::uint64_t LengthOnDisk(const std::string& path) const {
    const auto snapshot = m.Root() / "snapshot.img";
    std::filesystem::remove(snapshot);
    MustRun({"cp", "--sparse=always", image.string(), snapshot.string()});
    const std::string listing = RunTool({"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1", "mdir", "-a", "-i",
                                         snapshot.string() + "@@1M", "::/" + path});
    std::filesystem::remove(snapshot);
    const std::string name = path.substr(path.rfind('/') + 1);
    std::smatch size;
    for (std::size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = listing.substr(at, end - at);
      static const std::regex entry(R"( (\d+) \d{4}-\d\d-\d\d +\d+:\d\d +(.*)$)");
      if (std::regex_search(line, size, entry) && size[2] == name) return std::stoull(size[1]);
    }
    return 0;
  }
  // fsck.fat -n of the partition: empty when clean.
  std::string Fsck() const { return sandpiper::test::FsckFatPartitionAt1MiB(image, m.Root() / "part.img"); }
};

bool UsbMakeExists(const std::wstring& path) {
  return platform::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool UsbMakeHasTools() {
  for (const char* tool : {"mkfs.fat", "mdir", "fsck.fat", "sfdisk"})
    if (RunTool({"sh", "-c", std::string("command -v ") + tool}).empty()) return false;
  return true;
}

}  // namespace
