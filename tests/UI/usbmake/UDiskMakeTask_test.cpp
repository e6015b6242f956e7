// The USB make task against a USB disk that is a FAT32 image volume under D:, the workspace and
// the program folder on C:, every pause on a fake clock; the page is a recording one.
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
    return platform::disk::IsDiskPresent(0);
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
  explicit UsbMakeBench(bool ntfsWorkspace = false, std::uint64_t diskMib = 64)
      : m("[disk.0]\nImage=disks/usb.img\nRemovable=1\n[disk.1]\nImage=disks/ws.img\n"
          "[program]\nPath=C:\\Program Files\\Sandpiper\\Sandpiper.exe\n") {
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
  // fsck.fat -n of the partition: empty when clean.
  std::string Fsck() const { return sandpiper::test::FsckFatPartitionAt1MiB(image, m.Root() / "part.img"); }
};

bool UsbMakeHasTools() {
  for (const char* tool : {"mkfs.fat", "mdir", "fsck.fat", "sfdisk"})
    if (RunTool({"sh", "-c", std::string("command -v ") + tool}).empty()) return false;
  return true;
}

// The tree the make leaves on the USB disk, by image family and architecture.
TEST(UDiskMakeTree, TheUsbDiskHoldsExactlyWhatTheImageNeeds) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  struct Case {
    const char* what;
    const char* systemVal;
    const char* arch;
    const char* patchArch;  // null: no patches
    bool ntfsWorkspace;
  };
  const Case cases[] = {
      {"win10 x64", "win10", "amdx64", nullptr, false},
      {"win7 x64", "win7", "amdx64", "x64", false},
      {"win7 x86", "win7", "x86", "x86", false},
      {"win7 of no known architecture", "win7", "", nullptr, false},
      {"win7 x64, workspace on an NTFS volume", "win7", "amdx64", "x64", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsbMakeBench b(c.ntfsWorkspace);
    b.inputs.image.system_val = c.systemVal;
    b.inputs.image.image.arch = c.arch;
    b.Run();
    EXPECT_EQ(b.page.State(), 4) << b.page.LastError();
    EXPECT_EQ(b.page.OffUiThreadCalls(), 0);
    b.ReleaseLetter();
    const std::vector<std::string> tree = b.Tree();
    std::vector<std::string> want{"::/$$Sandpiper$$/",
                                  "::/$$Sandpiper$$/config/",
                                  "::/$$Sandpiper$$/config/config.ini",
                                  "::/$$Sandpiper$$/driver/",
                                  "::/$$Sandpiper$$/driver/driver/",
                                  "::/$$Sandpiper$$/driver/driver/net.inf",
                                  "::/$$Sandpiper$$/guid/",
                                  "::/$$Sandpiper$$/image/",
                                  "::/$$Sandpiper$$/image/" + b.ImageName(),
                                  "::/$$Sandpiper$$/main/",
                                  "::/$$Sandpiper$$/main/Sandpiper.exe",
                                  "::/$$Sandpiper$$/main/res/",
                                  "::/$$Sandpiper$$/main/res/skin.bin",
                                  "::/$$Sandpiper$$/upgrades/"};
    if (c.patchArch)
      for (const char* name : {"KB2990941", "KB3087873", "KB4474419", "KB4490628"})
        want.push_back(std::string("::/$$Sandpiper$$/upgrades/") + name + "-" + c.patchArch + ".msu");
    // The one GUID file: {8-4-4-4-12}.
    const std::regex guid(R"(::/\$\$Sandpiper\$\$/guid/\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\})");
    std::vector<std::string> guidFiles, rest;
    for (const std::string& entry : tree) (std::regex_match(entry, guid) ? guidFiles : rest).push_back(entry);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rest, want);
    ASSERT_EQ(guidFiles.size(), 1u);
    EXPECT_EQ(b.Type(guidFiles[0].substr(3)), "");
    EXPECT_EQ(b.Type("$$Sandpiper$$/config/config.ini"), "[App]\r\nuserid=\r\nqdmid=\r\nsid=023\r\n");
    EXPECT_EQ(b.Type("$$Sandpiper$$/main/res/skin.bin"), UsbMakeBytes(5000, 2));
    EXPECT_EQ(b.Md5Of("$$Sandpiper$$/image/" + b.ImageName()), b.inputs.image.image.mirror_md5);
    if (c.patchArch) {
      EXPECT_EQ(b.Type(std::string("$$Sandpiper$$/upgrades/KB2990941-") + c.patchArch + ".msu"),
                std::string("KB2990941") + c.patchArch);
    }
    EXPECT_EQ(b.Fsck(), "");
  }
}


bool UsbMakeExists(const std::wstring& path) {
  return platform::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(UDiskMakeTree, LeftoversOfAnEarlierRunAreReplaced) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  UsbMakeBench b;
  ASSERT_TRUE(platform::CreateDirectoryW(L"D:\\$$Sandpiper$$", nullptr));
  for (const wchar_t* folder : {L"D:\\$$Sandpiper$$\\main", L"D:\\$$Sandpiper$$\\main\\old", L"D:\\$$Sandpiper$$\\guid",
                                L"D:\\$$Sandpiper$$\\config"})
    ASSERT_TRUE(platform::CreateDirectoryW(folder, nullptr));
  ASSERT_TRUE(sandpiper::test::WriteVolumeText(L"D:\\$$Sandpiper$$\\main\\old\\stale.dll", "stale"));
  ASSERT_TRUE(sandpiper::test::WriteVolumeText(L"D:\\$$Sandpiper$$\\guid\\{00000000-0000-0000-0000-000000000000}", ""));
  ASSERT_TRUE(sandpiper::test::WriteVolumeText(L"D:\\$$Sandpiper$$\\config\\config.ini", "[App]\r\nuserid=old\r\n"));
  b.Run();
  EXPECT_EQ(b.page.State(), 4) << b.page.LastError();
  EXPECT_FALSE(UsbMakeExists(L"D:\\$$Sandpiper$$\\main\\old"));
  EXPECT_FALSE(UsbMakeExists(L"D:\\$$Sandpiper$$\\guid\\{00000000-0000-0000-0000-000000000000}"));
  b.ReleaseLetter();
  EXPECT_EQ(b.Type("$$Sandpiper$$/config/config.ini"), "[App]\r\nuserid=\r\nqdmid=\r\nsid=023\r\n");
  int guids = 0;
  for (const std::string& entry : b.Tree()) guids += entry.rfind("::/$$Sandpiper$$/guid/{", 0) == 0;
  EXPECT_EQ(guids, 1);
  EXPECT_EQ(b.Fsck(), "");
}

// A failing step, by its class, with the USB disk there, gone or the task cancelled.
TEST(UDiskMakeDeviceLoss, FailureTable) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  struct Case {
    const char* what;
    std::function<void(UsbMakeBench&)> arrange;
    int state;
    std::string error;     // the last error text, "" for none
    bool noPageCall;       // nothing at all reached the page
    bool noPresenceCheck;  // IsSelectedDevicePresent never asked
  };
  // The driver folder holds a link that leads out of the workspace: the shell copy refuses it.
  const auto brokenDrivers = [](UsbMakeBench& b) {
    std::filesystem::create_symlink("/etc", b.m.Root() / "drives/C/$$Sandpiper$$/driver/escape");
  };
  const Case cases[] = {
      {"driver copy fails, disk there: goes on", brokenDrivers, 4, "", false, false},
      {"driver copy fails, disk unplugged: USB missing",
       [&](UsbMakeBench& b) {
         brokenDrivers(b);
         b.page.onStatus = [](const std::wstring& text) {
           if (text == L"拷贝网卡驱动中") platform::disk::SetDiskPresent(0, false);
         };
       },
       1, "", false, false},
      {"cancelled from the start: no page call", [](UsbMakeBench&) {}, 0, "", true, true},
      {"GUID folder cannot be made",
       [](UsbMakeBench&) {
         ASSERT_TRUE(platform::CreateDirectoryW(L"D:\\$$Sandpiper$$", nullptr));
         ASSERT_TRUE(sandpiper::test::WriteVolumeText(L"D:\\$$Sandpiper$$\\guid", "a file"));
       },
       3, "创建工作目录GUID文件失败！", false, false},
      {"USB workspace cannot be made: no device check",
       [](UsbMakeBench& b) {
         (void)b;
         ASSERT_TRUE(sandpiper::test::WriteVolumeText(L"D:\\$$Sandpiper$$", "a file"));
       },
       3, "创建U盘根目录失败！", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsbMakeBench b;
    c.arrange(b);
    const bool cancelFirst = std::string(c.what).rfind("cancelled", 0) == 0;
    b.Run([&](const std::shared_ptr<Context>& context) {
      if (cancelFirst) context->SetState(Context::kCancel);
    });
    EXPECT_EQ(b.page.State(), c.state);
    EXPECT_EQ(b.page.LastError(), c.error);
    if (c.noPageCall) {
      EXPECT_TRUE(b.page.Calls().empty());
    }
    if (c.noPresenceCheck) {
      EXPECT_EQ(b.page.PresenceChecks(), 0);
    }
    EXPECT_EQ(b.page.OffUiThreadCalls(), 0);
    platform::disk::SetDiskPresent(0, true);
  }
}

// A key the resource map lacks ends the make through the outer handler.
TEST(UDiskMakeDeviceLoss, MissingResourceKeysEndWithTheGeneralFailure) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  for (const char* missing : {"Windows6.1-KB3087873-v2-x64", "RERivOD_v2.3_udisk"}) {
    SCOPED_TRACE(missing);
    UsbMakeBench b;
    b.inputs.image.system_val = "win7";
    b.inputs.resources.erase(missing);
    b.Run();
    EXPECT_EQ(b.page.State(), 3);
    EXPECT_EQ(b.page.LastError(), "U盘启动盘制作失败！");
    // All four patch names are looked up before the first copy.
    EXPECT_EQ(UsbMakeExists(L"D:\\$$Sandpiper$$\\upgrades\\KB4490628-x64.msu"),
              std::string(missing) == "RERivOD_v2.3_udisk");
    EXPECT_FALSE(UsbMakeExists(L"D:\\$$Sandpiper$$\\image\\" + Utf8ToWide(b.ImageName())));
  }
}

TEST(UDiskMakeImageCopy, FullVolumeUnplugCancelAndWrongCopies) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  {
    SCOPED_TRACE("image larger than the free space");
    UsbMakeBench b;
    b.SetImage(UsbMakeBytes(80 * kUsbMakeMiB, 3));
    b.Run();
    EXPECT_EQ(b.page.State(), 3);
    EXPECT_EQ(b.page.LastError(), "U盘主数据分区空间不足");
  }
  {
    SCOPED_TRACE("unplugged during the copy");
    UsbMakeBench b;
    b.page.onCopyPercent = [](int) { platform::disk::SetDiskPresent(0, false); };
    b.Run();
    EXPECT_EQ(b.page.State(), 1) << b.page.LastError();
    platform::disk::SetDiskPresent(0, true);
  }
  {
    SCOPED_TRACE("cancelled during the copy");
    UsbMakeBench b;
    std::shared_ptr<Context> running;
    b.page.onCopyPercent = [&](int) { running->SetState(Context::kCancel); };
    b.Run([&](const std::shared_ptr<Context>& context) { running = context; });
    EXPECT_EQ(b.page.State(), 0);
    const auto calls = b.page.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "status:复制系统镜像中");
    EXPECT_EQ(b.page.CopyPercents().size(), 1u) << "the copy stops at the first chunk";
    EXPECT_FALSE(UsbMakeExists(L"D:\\$$Sandpiper$$\\image\\" + Utf8ToWide(b.ImageName())));
  }
  // The image must be exactly what the catalogue describes: longer, shorter or other bytes fail.
  struct Wrong {
    const char* what;
    std::int64_t sizeDelta;
    bool otherDigest;
  };
  for (const Wrong& w : {Wrong{"catalogue size one byte less", -1, false}, Wrong{"one byte more", 1, false},
                         Wrong{"other digest", 0, true}}) {
    SCOPED_TRACE(w.what);
    UsbMakeBench b;
    b.inputs.image.image.mirror_size += w.sizeDelta;
    if (w.otherDigest) {
      // Same name, other bytes of the same length.
      std::string bytes = b.imageBytes;
      bytes[100] = static_cast<char>(bytes[100] ^ 0x5A);
      b.m.WriteFile("drives/C/$$Sandpiper$$/image/" + b.ImageName(), bytes);
    }
    b.Run();
    EXPECT_EQ(b.page.State(), 3);
    EXPECT_EQ(b.page.LastError(), "拷贝镜像到U盘失败");
  }
}

TEST(UDiskMakePercents, PacerCopyAndTheTaskWaitingForThePacer) {
  // The pacer alone: 200 ms steps until cancelled, then 50 ms; 0 to 24 for file 1 of 4.
  {
    TempMachine m;
    auto clock = std::make_shared<FakeClock>();
    platform::ScopedClock scoped(clock);
    UsbMakeRecordingPage page;
    UDiskRenewStartRenewHandler handler(nullptr);
    handler.SetMakePage(&page);
    auto progress = std::make_shared<MultiFileProgress>();
    progress->SetFileCount(4);
    progress->NextFile();
    std::shared_ptr<Context> pacer;
    std::mutex pacerLock;
    int sleeps = 0;
    clock->beforeSleep = [&] {
      std::lock_guard lock(pacerLock);
      if (++sleeps == 40) pacer->SetState(Context::kCancel);
    };
    handler.GetScheduler().PostTask("PACER", [&](const std::shared_ptr<Context>& context) {
      {
        std::lock_guard lock(pacerLock);
        pacer = context;
      }
      return handler.ProgramCopyPacer(context, progress);
    });
    handler.GetScheduler().WaitTask("PACER");
    std::vector<std::uint64_t> want(40, 200);
    want.insert(want.end(), 60, 50);
    EXPECT_EQ(clock->Sleeps(), want);
    std::vector<int> percents;
    for (int i = 0; i < 100; ++i) percents.push_back(i / 4);
    EXPECT_EQ(page.PreparePercents(), percents);
  }
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  // The whole task: every pacer step comes before the task's own percents; the copy percent
  // follows the chunks.
  UsbMakeBench b;
  b.Run();
  ASSERT_EQ(b.page.State(), 4) << b.page.LastError();
  const std::vector<int> prepare = b.page.PreparePercents();
  ASSERT_EQ(prepare.size(), 103u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(prepare[static_cast<std::size_t>(i)], i / 4) << i;
  EXPECT_EQ(std::vector<int>(prepare.begin() + 100, prepare.end()), (std::vector<int>{50, 100, 100}));
  const double total = static_cast<double>(b.imageBytes.size());
  std::vector<int> copy;
  for (std::uint64_t done = kCopyFileExChunk;; done += kCopyFileExChunk) {
    const std::uint64_t at = std::min<std::uint64_t>(done, b.imageBytes.size());
    copy.push_back(static_cast<int>(static_cast<double>(at) / total * 100.0));
    if (at == b.imageBytes.size()) break;
  }
  copy.push_back(100);
  EXPECT_EQ(b.page.CopyPercents(), copy);
  // The task's own pauses: 1000 ms at the start and before the finished state.
  const auto sleeps = b.clock->Sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000u), 2);
}


// A link in the program folder that leads out of it is never followed into the copy.
TEST(UDiskMakeTree, AProgramFolderLinkLeadingOutIsNotCopied) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  UsbMakeBench b;
  b.m.WriteFile("drives/C/secret/key.txt", "secret");
  std::filesystem::create_directory_symlink(b.m.Root() / "drives/C/secret",
                                            b.m.Root() / "drives/C/Program Files/Sandpiper/escape");
  b.Run();
  EXPECT_EQ(b.page.State(), 4) << "the failed program copy goes on: " << b.page.LastError();
  b.ReleaseLetter();
  for (const std::string& entry : b.Tree()) EXPECT_EQ(entry.find("key.txt"), std::string::npos) << entry;
  EXPECT_EQ(b.Fsck(), "");
}


// A configuration copy whose ids cannot be written empty does not stay on the USB disk: while
// the program and the configuration are copied, no file may grow past 25 bytes, so the copy of
// a 16-byte config.ini passes and its rewrite with the two empty keys (34 bytes) fails.
TEST(UDiskMakeTree, AConfigurationWhoseIdsCannotBeEmptiedIsRemovedAndEndsTheMake) {
  if (!UsbMakeHasTools()) GTEST_SKIP() << "mtools or dosfstools missing";
  UsbMakeBench b;
  b.m.WriteFile("drives/C/ProgramData/Sandpiper/config.ini", "[App]\r\nsid=023\r\n");
  std::optional<sandpiper::test::ScopedFileSizeLimit> limit;
  b.page.onStatus = [&](const std::wstring& text) {
    if (text == L"拷贝主程序中") {
      limit.emplace(25);
    } else {
      limit.reset();
    }
  };
  b.Run();
  limit.reset();
  EXPECT_EQ(b.page.State(), 3);
  EXPECT_EQ(b.page.LastError(), "清除U盘配置文件中的用户信息失败！");
  EXPECT_FALSE(UsbMakeExists(L"D:\\$$Sandpiper$$\\config\\config.ini"));
  EXPECT_FALSE(UsbMakeExists(L"D:\\$$Sandpiper$$\\guid"));
}

}  // namespace
