// A whole USB-disk renew through the program's own pages on the test main window: the stick and
// the recommended image chosen, "制作U盘启动盘" clicked, the confirmation, the format dialog and
// its success box run for real and clicked from inside their loops, the download page fetching
// the resources and the image through the P2SP library stand-in from the maker-api stand-in over
// TLS, the make page, the finished panel. Then, the program's volumes detached, the stick and
// the workspace are checked with tools we did not write and the stick is started in QEMU.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "tests/UI/e2e_udisk/E2eUsbMachine.h"
#include "Utility/UtilityFileSystem.h"
#include "platform/registry/Registry.h"
#include "tests/bootrecord/qemu/Qemu.h"
#include "tests/fixtures/FileSizeLimit.h"
#include "tests/fixtures/PatternBytes.h"

namespace e2e_udisk {

namespace {

using sandpiper::test::MustRun;
using sandpiper::test::RunTool;
namespace fs = std::filesystem;

std::string E2eMtools(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1"};
  argv.insert(argv.end(), args.begin(), args.end());
  return MustRun(argv);
}

class UsbRenewE2e : public UsbRenewE2eTest {
 protected:
  // The image digest the catalogue offers when a test changed it.
  std::string catalogueMd5;

  // From the select page to the end of the download (the make page or the error page).
  void RunToDownloadEnd() {
    UDiskRenewSelectWorkHandler& select = page->GetSelectWorkHandler();
    SOUI::SWindow* make = InUsbPage(L"btn_make_boot_udisk");
    ASSERT_NE(make, nullptr);
    ASSERT_TRUE(RunUntil([&] {
      return !select.GetSelectedImage().image.mirror_md5.empty() && select.GetDevices().size() == 1 &&
             !make->IsDisabled(TRUE);
    }, 120)) << "the stick or the recommended image did not come";
    EXPECT_EQ(select.GetSelectedImage().image.mirror_md5, catalogueMd5.empty() ? fixtureSet->image.md5 : catalogueMd5);
    EXPECT_EQ(select.GetDevices()[0].DriveIndex, kStickDrive);
    Snapshot("select");
    ClickInPage(L"btn_make_boot_udisk");
    // The next step, or the result box of a format that failed.
    ASSERT_TRUE(RunUntil([&] { return WorkTab() != 0 || (boxes.size() == 2 && formats.size() == 1); }, 300))
        << "no step after the make button";
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].lines.back(), L"确认开始制作U盘启动盘吗?");
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].result, 1) << formats[0].errorCode;
    EXPECT_NE(boxes[1].lines[0].find(L"格式化成功！"), std::wstring::npos) << WideToUtf8(boxes[1].lines[0]);
    EXPECT_EQ(WorkTab(), 1);
    Snapshot("download");
    ASSERT_TRUE(RunUntil([&] { return WorkTab() >= 2; }, 600)) << "the download did not end";
    Snapshot(WorkTab() == 2 ? "make" : "error");
  }
  void RunToMakePage() {
    RunToDownloadEnd();
    ASSERT_EQ(WorkTab(), 2) << "the download ended on the error page: " << WideToUtf8(CommonErrorText());
  }
  std::wstring CommonErrorText() {
    SOUI::SWindow* text = InUsbPage(L"text_common_error");
    return text ? std::wstring(text->GetWindowText()) : std::wstring();
  }

  // The image came through the P2SP library (its route's path), never by the plain download.
  void ExpectImageThroughP2sp(std::string fileName = {}) {
    if (fileName.empty()) fileName = fixtureSet->image.fileName;
    std::size_t p2sp = 0, plain = 0;
    std::string seen;
    for (const makerapi::SApiRequest& request : server->Requests()) {
      p2sp += request.path == "/mirror/downs-win-ph9dhk/" + fileName;
      plain += request.path == "/mirror/" + fileName;
      if (request.path.rfind("/mirror", 0) == 0) seen += request.method + " " + request.target + "\n";
    }
    EXPECT_GT(p2sp, 0u) << seen;
    EXPECT_EQ(plain, 0u) << seen;
  }

  // The size of a file of the machine by its Windows path; 0 when there is none.
  static std::uint64_t MachineFileSize(const std::wstring& path) {
    return platform::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? 0 : Utility::GetFileSize(path);
  }
  // Opens the window and runs to the end of the download; the server stops once it holds a
  // transfer halfway and `file` holds at least `atLeast` bytes. The run ends on the network panel.
  void StopTheServerMidImage(const std::wstring& file, std::uint64_t atLeast) {
    OpenWindow();
    std::thread stopper([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
      while (!(server->StalledConnections() == 1 && MachineFileSize(file) >= atLeast) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      server->Stop();
      serverStopped = true;
    });
    RunToDownloadEnd();
    stopper.join();
    ASSERT_TRUE(serverStopped);
    ASSERT_EQ(WorkTab(), 3);
    SOUI::SWindow* panel = InUsbPage(L"wnd_download_error_network");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->IsVisible(TRUE)) << WideToUtf8(CommonErrorText());
  }
  std::atomic<bool> serverStopped{false};

  // The make page from its start to its end: true when it ended on the finished panel.
  void RunMake() {
    UDiskRenewStartRenewHandler& make = page->GetStartRenewHandler();
    // A failed DISM mount moves the USB page to its error step and leaves the make page at 0.
    ASSERT_TRUE(RunUntil([&] { return make.GetMakeState() != 0 || WorkTab() == 3; }, 900)) << "the make did not end";
    ASSERT_EQ(WorkTab(), 2) << "the USB page's error step: " << WideToUtf8(CommonErrorText());
    const int state = make.GetMakeState();
    Snapshot(state == 4 ? "finished" : state == 1 ? "missing" : "make-error");
    SOUI::SWindow* reason = InUsbPage(L"wnd_udisk_error");
    ASSERT_EQ(state, 4) << (reason && reason->FindChildByName(L"text_error_reason")
                                ? WideToUtf8(reason->FindChildByName(L"text_error_reason")->GetWindowText())
                                : std::string());
    SOUI::SWindow* finished = InUsbPage(L"wnd_udisk_finish");
    ASSERT_NE(finished, nullptr);
    EXPECT_TRUE(finished->IsVisible(TRUE));
    // The usage event of a finished make, as the account module stand-in recorded it.
    const std::string calls = ModuleCalls();
    std::string event;
    for (std::size_t at = 0, end; (end = calls.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = calls.substr(at, end - at);
      if (line.rfind("log.2", 0) == 0 && line.find("condition_result") != std::string::npos) event = line;
    }
    EXPECT_NE(event.find("MainWnd"), std::string::npos) << calls;
    EXPECT_NE(event.find("process"), std::string::npos) << event;
    EXPECT_NE(event.find(fixtureInputs.systemVal + " "), std::string::npos) << event;
    EXPECT_NE(event.find(" x64"), std::string::npos) << event;
  }

  // What a run leaves besides its volumes: no DISM mount on record, the stick opens exclusively
  // and locks (no handle of the program holds it), and so does D:; the PC's disk opens
  // exclusively (its lock would let C: go, which the test's process still uses).
  void ExpectNothingHeld() {
    sandpiper::test::ExpectDiskOpensAndLocks(L"\\\\.\\PhysicalDrive1");
    if (NtfsDrives()) {
      HANDLE disk = platform::CreateFileW(L"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(disk, INVALID_HANDLE_VALUE) << "a handle still holds the PC's disk";
      if (disk != INVALID_HANDLE_VALUE) platform::CloseHandle(disk);
      sandpiper::test::ExpectDiskOpensAndLocks(L"\\\\.\\D:");
    }
    HKEY mounted = nullptr;
    if (platform::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\WIMMount\\Mounted Images", 0, KEY_READ,
                                &mounted) == ERROR_SUCCESS) {
      wchar_t name[256] = {};
      DWORD length = 256;
      const LSTATUS first = platform::RegEnumKeyExW(mounted, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
      platform::RegCloseKey(mounted);
      EXPECT_EQ(first, ERROR_NO_MORE_ITEMS) << "a DISM mount is still on record: " << WideToUtf8(name);
    }
  }

  // Every file under a final name in the workspace and in the Daemon folders beside the program
  // folder has its record's digest; the image folder holds no image that is not the catalogue's
  // (what a download still holds, ".part", ".xltd" and its ".cfg", may stay for a resume).
  void ExpectOnlyVerifiedFiles() {
    std::map<std::string, std::string> digests;
    for (const auto& [key, file] : fixtureSet->byKey) digests[file.fileName] = file.md5;
    const fs::path c = DriveHost(L'C');
    for (const fs::path& folder : {DriveHost(L'D') / "$$Sandpiper$$", c / "Program Files" / "x64", c / "Program Files" / "x86"}) {
      if (!fs::is_directory(folder)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (name.find(".part") != std::string::npos || name.find(".xltd") != std::string::npos) continue;
        const std::string md5 = MustRun({"md5sum", entry.path().string()}).substr(0, 32);
        if (entry.path().parent_path().filename() == "image") {
          EXPECT_EQ(name, fixtureSet->image.md5 + ".iso") << entry.path();
          EXPECT_EQ(md5, fixtureSet->image.md5) << entry.path();
          continue;
        }
        const auto known = digests.find(name);
        ASSERT_NE(known, digests.end()) << "a file the download does not make: " << entry.path();
        EXPECT_EQ(md5, known->second) << entry.path();
      }
    }
  }

  // Another program takes all of D:'s room but `leave` bytes: D: locked as a disk tool locks a
  // volume (its files let go), the room taken by a file that ntfsfallocate gives clusters without
  // writing them, then the lock ends and D:'s files are shown again. A folder drive cannot be
  // filled so: the process's files may grow only to `leave` bytes (the file calls then answer
  // ERROR_DISK_FULL, as a full volume's do) while D: goes on declaring its room.
  void FillWorkspaceDrive(std::uint64_t leave) {
    if (!NtfsDrives()) {
      fileSizeLimit.emplace(leave);
      return;
    }
    HANDLE d = platform::CreateFileW(L"\\\\.\\D:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(d, INVALID_HANDLE_VALUE) << platform::GetLastError();
    DWORD returned = 0;
    EXPECT_TRUE(platform::DeviceIoControl(d, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
        << platform::GetLastError();
    {
      const sandpiper::test::LoopDevice range(pcDisk, kWorkspaceOffset, kWorkspaceBytes, false);
      fillers = sandpiper::test::NtfsFillTo(range.Device(), leave, "e2e-filler-");
      roomLeft = sandpiper::test::NtfsFreeBytes(range.Device());
    }
    platform::DeviceIoControl(d, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    platform::CloseHandle(d);
    // The P2SP library writes below the folder D: shows: it is there again before the library goes on.
    const auto volume = platform::disk::FindVolumeByPartition(0, 2);
    ASSERT_TRUE(volume.has_value());
    EXPECT_TRUE(platform::disk::AttachVolumeFiles(*volume).has_value());
  }
  // The room back, as a user makes it: the fillers deleted through D:'s letter (the next run
  // must see the room at once), or the file-size limit lifted.
  void EmptyWorkspaceDrive() {
    fileSizeLimit.reset();
    for (const std::string& file : fillers) {
      const std::wstring path = L"D:" + std::wstring(file.begin(), file.end());
      EXPECT_TRUE(platform::DeleteFileW(path.c_str())) << file << " " << platform::GetLastError();
    }
    fillers.clear();
  }
  std::vector<std::string> fillers;  // "/e2e-filler-1.bin"... on D:
  std::optional<sandpiper::test::ScopedFileSizeLimit> fileSizeLimit;
  std::uint64_t roomLeft = 0;
  // While D: is being filled, the program's threads wait in their sleeps on the fake clock (the
  // P2SP library's poll would otherwise see a transfer that stands still).
  std::mutex fillMutex;
  std::condition_variable fillEnded;
  bool filling = false;
  std::thread::id filler;

  // The fault run of D: filling while the image comes, on the machine made, then a good run.
  // `partGivenUp`: the plain download met the full drive, so nothing of the image may stay (its
  // part would keep the drive full; the P2SP library's partial file stays for a resume otherwise).
  void RunWorkspaceFillsThenAGoodRun(bool partGivenUp = false) {
    constexpr std::uint64_t kLeave = 16 * kE2eMiB;
    clock->beforeSleep = [this] {
      std::unique_lock lock(fillMutex);
      fillEnded.wait_for(lock, std::chrono::seconds(120),
                         [this] { return !filling || std::this_thread::get_id() == filler; });
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto filled = std::make_shared<std::atomic<int>>(0);
    const fs::path served = fixtureFolder / fixtureSet->image.fileName;
    server->Route("HEAD", "/mirror/downs-win-ph9dhk/" + fixtureSet->image.fileName,
                  [this, filled, served](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
                    if ((*filled)++ == 0) {
                      holdClock = true;
                      {
                        std::lock_guard lock(fillMutex);
                        filling = true;
                        filler = std::this_thread::get_id();
                      }
                      FillWorkspaceDrive(kLeave);
                      {
                        std::lock_guard lock(fillMutex);
                        filling = false;
                      }
                      fillEnded.notify_all();
                      holdClock = false;
                    }
                    reply.file = served;
                  });
    OpenWindow();
    RunToDownloadEnd();
    EXPECT_GT(filled->load(), 0) << "the P2SP library never asked for the image";
    if (NtfsDrives()) {
      EXPECT_LE(roomLeft, 2 * kLeave) << "D: was not filled";
    }
    EXPECT_EQ(WorkTab(), 3);
    SOUI::SWindow* panel = InUsbPage(L"wnd_download_error_need_space");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->IsVisible(TRUE));
    EXPECT_EQ(WideToUtf8(std::wstring(panel->FindChildByName(L"text_drive")->GetWindowText())), "D");
    // The whole image and 1 GiB beside it: 1.06 GiB.
    EXPECT_EQ(WideToUtf8(std::wstring(panel->FindChildByName(L"text_need_space")->GetWindowText())), "1.06GB");
    EXPECT_NE(log->Text().find("原因=磁盘空间不足"), std::string::npos) << log->Text();
    CloseWindow();
    ExpectNothingHeld();
    ExpectLetters("CD" + StickLetters());
    ExpectOnlyVerifiedFiles();
    if (partGivenUp) {
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(DriveHost(L'D') / "$$Sandpiper$$" / "image"))
        left.push_back(entry.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{}) << "what the image left on the full drive";
    }

    EmptyWorkspaceDrive();
    server->ClearRequests();
    OpenWindow();
    RunToMakePage();
    ExpectImageThroughP2sp();
    RunMake();
    CheckAfterGoodRun(false);
  }

  // The stick's letters as the last format gave them.
  std::string StickLetters() const {
    std::string letters;
    if (formats.empty()) return letters;
    for (const std::uint8_t letter : {formats.back().peDriveLetter, formats.back().dataDriveLetter})
      if (letter != 255 && letters.find(static_cast<char>(std::toupper(letter))) == std::string::npos)
        letters += static_cast<char>(std::toupper(letter));
    return letters;
  }

  // After a run: the program goes, nothing holds the disks and no letter was added; the stick's
  // volumes and D: are let go, then the stick, the workspace and C: are read by the tools, and
  // the stick is started.
  void CheckAfterGoodRun(bool single) {
    CloseWindow();
    ExpectNothingHeld();
    ExpectLetters("CD" + StickLetters());
    DetachStick();
    CheckStick(single);
    CheckWorkspace();
    CheckSystemDrive();
    BootStick();
  }

  // The workspace on D: as ntfs-3g's tools read it, its letter let go first (a folder drive's
  // files as they are).
  void CheckWorkspace() {
    const std::string imagePath = "/$$Sandpiper$$/image/" + fixtureSet->image.md5 + ".iso";
    const std::string pePath = "/$$Sandpiper$$/pe/RERivOD_v2.3_udisk.7z";
    if (!NtfsDrives()) {
      const DWORD attributes = platform::GetFileAttributesW(L"D:\\$$Sandpiper$$");
      ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
      EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
      const fs::path d = DriveHost(L'D');
      EXPECT_EQ(MustRun({"md5sum", (d / imagePath.substr(1)).string()}).substr(0, 32), fixtureSet->image.md5);
      EXPECT_EQ(MustRun({"md5sum", (d / pePath.substr(1)).string()}).substr(0, 32),
                fixtureSet->byKey.at("RERivOD_v2.3_udisk").md5);
      for (const auto& entry : fs::recursive_directory_iterator(d / "$$Sandpiper$$"))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
      return;
    }
    const auto volume = VolumeBytes(L'D');
    const std::string& d = volume->Device();
    EXPECT_EQ(sandpiper::test::NtfsProblems(d), "");
    const std::string root = MustRun({"ntfsls", "-a", "-l", d});
    EXPECT_NE(root.find("$$Sandpiper$$"), std::string::npos) << root;
    const std::string attrs = MustRun({"ntfsinfo", "-F", "/$$Sandpiper$$", d});
    EXPECT_NE(attrs.find("HIDDEN"), std::string::npos) << attrs;
    const std::string image = MustRun({"ntfsls", "-l", "-p", "/$$Sandpiper$$/image", d});
    EXPECT_NE(image.find(fixtureSet->image.md5 + ".iso"), std::string::npos) << image;
    EXPECT_EQ(image.find(".part"), std::string::npos) << image;
    const std::string pe = MustRun({"ntfsls", "-l", "-p", "/$$Sandpiper$$/pe", d});
    EXPECT_EQ(pe.find(".part"), std::string::npos) << pe;
    EXPECT_EQ(sandpiper::test::NtfsFileMd5(d, imagePath), fixtureSet->image.md5);
    EXPECT_EQ(sandpiper::test::NtfsFileMd5(d, pePath), fixtureSet->byKey.at("RERivOD_v2.3_udisk").md5);
  }

  // C: as ntfs-3g's tools read it (flushed; the process still uses it): a sound volume, the
  // program folder as the machine was given it, and the Daemon programs the download put beside
  // it with their records' digests (a folder drive's files as they are).
  void CheckSystemDrive() {
    const std::string daemons[][2] = {{"DaemonX64_v1.1", "/Program Files/x64/"}, {"DaemonX86_v1.1", "/Program Files/x86/"}};
    if (!NtfsDrives()) {
      for (const auto& [key, folder] : daemons)
        EXPECT_EQ(MustRun({"md5sum", (DriveHost(L'C') / folder.substr(1) / fixtureSet->byKey.at(key).fileName).string()})
                      .substr(0, 32),
                  fixtureSet->byKey.at(key).md5);
      return;
    }
    const auto volume = VolumeBytes(L'C');
    const std::string& c = volume->Device();
    EXPECT_EQ(sandpiper::test::NtfsProblems(c), "");
    const std::string program = MustRun({"ntfsls", "--force", "-p", "/Program Files/Sandpiper", c});
    for (const char* name : {"Sandpiper.exe\n", "vtmbr.dat\n", "vip.dll\n", "x64\n", "x86\n"})
      EXPECT_NE(program.find(name), std::string::npos) << name << program;
    EXPECT_EQ(program.find("7z.exe\n") != std::string::npos, machineSpec.sevenZipInProgramFolder) << program;
    EXPECT_EQ(MustRun({"ntfscat", "--force", c, "/Program Files/Sandpiper/x64/KitewingAppPE.exe"}), "KitewingAppPE x64\r\n");
    for (const auto& [key, folder] : daemons) {
      const UsbFixtureFile& daemon = fixtureSet->byKey.at(key);
      EXPECT_EQ(MustRun({"ntfsls", "--force", "-p", folder, c}), ".\n..\n" + daemon.fileName + "\n");
      EXPECT_EQ(sandpiper::test::NtfsFileMd5(c, folder + daemon.fileName, true), daemon.md5) << key;
    }
  }
  // The stick's partitions by sfdisk: offsets and sizes in bytes, types, active flags.
  struct StickPartition {
    std::uint64_t offset = 0, bytes = 0;
    std::string type;
    bool active = false;
  };
  std::vector<StickPartition> StickPartitions() const {
    std::vector<StickPartition> out;
    const std::string table = Sfdisk();
    const std::regex line(R"(start=\s*(\d+), size=\s*(\d+), type=(\w+)(, bootable)?)");
    for (std::sregex_iterator it(table.begin(), table.end(), line), end; it != end; ++it)
      out.push_back({std::stoull((*it)[1]) * 512, std::stoull((*it)[2]) * 512, (*it)[3], (*it)[4].matched});
    return out;
  }
  // fsck.fat -n of a partition (through a read-only loop device over its range, or a copy of its
  // bytes where no loop device can be made: a copy reads the whole sparse partition): its output,
  // empty when clean. fsck.fat cannot read the double-byte label the data partition carries
  // ("Veltrim重装" in code page 936) and reports it as invalid; that complaint alone leaves the
  // volume clean (mtools reads the label, see DataLabel).
  std::string FsckPartition(const StickPartition& p) const {
    int code = -1;
    std::string out;
    if (sandpiper::test::LoopDevicesAvailable()) {
      const sandpiper::test::LoopDevice range(stick, p.offset, p.bytes, true);
      out = RunTool({"fsck.fat", "-n", range.Device()}, {}, &code);
    } else {
      const fs::path copy = machine->Root() / "part.check";
      fs::remove(copy);
      MustRun({"dd", "if=" + stick.string(), "of=" + copy.string(), "bs=4M", "iflag=skip_bytes,count_bytes",
               "skip=" + std::to_string(p.offset), "count=" + std::to_string(p.bytes), "conv=sparse", "status=none"});
      out = RunTool({"fsck.fat", "-n", copy.string()}, {}, &code);
      fs::remove(copy);
    }
    if (code == 0) return "";
    static const std::regex benign(
        R"(fsck\.fat .*|Volume label '.*' stored in root directory is not valid\.|  Auto-removing label\.|)"
        R"(|Leaving filesystem unchanged\.|.*: \d+ files, \d+/\d+ clusters)");
    bool labelOnly = out.find("stored in root directory is not valid") != std::string::npos;
    std::size_t at = 0;
    for (std::size_t end; labelOnly && (end = out.find('\n', at)) != std::string::npos; at = end + 1)
      labelOnly = std::regex_match(out.substr(at, end - at), benign);
    return labelOnly ? "" : out;
  }
  // The FAT32 boot sector's label field (which repeats the root folder's label), read by dd and
  // converted from code page 936 by iconv.
  std::string DataLabel(const StickPartition& p) const {
    const std::string raw = MustRun({"dd", "if=" + stick.string(), "bs=1", "skip=" + std::to_string(p.offset + 0x47),
                                     "count=11", "status=none"});
    std::string text = MustRun({"iconv", "-f", "GBK", "-t", "UTF-8"}, raw);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  // Every entry of a FAT volume of the stick, as mdir lists it ("::/a/b", folders with "/").
  std::vector<std::string> Tree(const StickPartition& p) const {
    const std::string text = E2eMtools({"mdir", "-/", "-b", "-a", "-i", At(p.offset), "::/"});
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end - at));
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path CopyOut(const StickPartition& p, const std::string& path, const std::string& name) const {
    const fs::path out = OutputDir() / name;
    fs::remove(out);
    E2eMtools({"mcopy", "-i", At(p.offset), "::/" + path, out.string()});
    return out;
  }
  static bool Has(const std::vector<std::string>& tree, const std::string& entry) {
    return std::find(tree.begin(), tree.end(), entry) != tree.end();
  }

  // W (the data partition) and P (the PE partition; the same one in the single layout) after a
  // good make, the program's volumes detached.
  void CheckStick(bool single) {
    const std::vector<StickPartition> parts = StickPartitions();
    ASSERT_EQ(parts.size(), single ? 1u : 2u) << Sfdisk();
    if (single) {
      EXPECT_EQ(parts[0].type, "c");
    } else {
      EXPECT_EQ(parts[0].type, "ef");
      EXPECT_FALSE(parts[0].active);
      EXPECT_EQ(parts[1].type, "c");
      EXPECT_TRUE(parts[1].active);
    }
    for (const StickPartition& p : parts) EXPECT_EQ(FsckPartition(p), "") << "partition at " << p.offset;
    EXPECT_EQ(DataLabel(parts.back()), single ? "U盘" : "VELTRIM重装");
    const StickPartition& w = parts.back();
    const StickPartition& pe = parts.front();

    // W: the program, the blanked configuration, the GUID file, the drivers, the image.
    const std::vector<std::string> wTree = Tree(w);
    const std::string imageName = fixtureSet->image.md5 + ".iso";
    EXPECT_TRUE(Has(wTree, "::/$$Sandpiper$$/main/Sandpiper.exe"));
    EXPECT_TRUE(Has(wTree, "::/$$Sandpiper$$/main/res/skin.bin"));
    EXPECT_TRUE(Has(wTree, "::/$$Sandpiper$$/driver/driver/Devices_Win10x64.7z"));
    EXPECT_TRUE(Has(wTree, "::/$$Sandpiper$$/image/" + imageName));
    EXPECT_EQ(E2eMtools({"mtype", "-i", At(w.offset), "::/$$Sandpiper$$/config/config.ini"}),
              "[App]\r\nuserid=\r\nqdmid=\r\nsid=023\r\n");
    std::vector<std::string> guids;
    const std::regex guid(R"(::/\$\$Sandpiper\$\$/guid/(\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}))");
    std::smatch m;
    for (const std::string& entry : wTree)
      if (std::regex_match(entry, m, guid)) guids.push_back(m[1]);
    ASSERT_EQ(guids.size(), 1u);
    const fs::path image = CopyOut(w, "$$Sandpiper$$/image/" + imageName, "w-image.iso");
    EXPECT_EQ(MustRun({"md5sum", image.string()}).substr(0, 32), fixtureSet->image.md5);
    fs::remove(image);

    // P: the PE archive's tree with the changed PE image.
    const std::vector<std::string> pTree = Tree(pe);
    for (const char* entry : {"::/BOOTMGR", "::/EFI/BOOT/BOOTX64.EFI", "::/pe/winpe.wim", "::/boot/bcd.txt"})
      EXPECT_TRUE(Has(pTree, entry)) << entry;
    const fs::path wim = CopyOut(pe, "pe/winpe.wim", "winpe.wim");
    int code = -1;
    const std::string verify = RunTool({"wimlib-imagex", "verify", wim.string()}, {}, &code);
    EXPECT_EQ(code, 0) << verify;
    const std::string dir = MustRun({"wimlib-imagex", "dir", wim.string(), "1"});
    for (const char* entry : {"/Program Files/VAZA/identifier", "/Program Files/VAZA/KitewingAppPE.exe",
                              "/Windows/Web/Wallpaper/Windows/img0.jpg", "/Windows/Web/Wallpaper/Windows/img1.jpg",
                              "/Windows/System32/pecmd.ini", "/Windows/System32/winpeshl.ini"})
      EXPECT_NE(dir.find(entry), std::string::npos) << entry << "\n" << dir;
    const fs::path extracted = OutputDir() / "winpe-extract";
    fs::remove_all(extracted);
    MustRun({"wimlib-imagex", "extract", wim.string(), "1", "/Program Files/VAZA", "/Windows/System32/pecmd.ini",
             "/Windows/Web/Wallpaper/Windows", "--dest-dir=" + extracted.string(), "--no-acls"});
    EXPECT_EQ(sandpiper::test::ReadFileBytes(extracted / "VAZA" / "KitewingAppPE.exe"), "KitewingAppPE x64\r\n");
    std::string productLine = "\xFF\xFE";
    for (char16_t c : std::u16string(u"SET VTProductName=Pebble一键重装系统\r\n")) {
      productLine += static_cast<char>(c & 0xFF);
      productLine += static_cast<char>(c >> 8);
    }
    EXPECT_EQ(sandpiper::test::ReadFileBytes(extracted / "pecmd.ini"), productLine + FixturePecmdBytes());
    const std::string png = sandpiper::test::ReadFileBytes(extracted / "Windows" / "img0.jpg");
    EXPECT_EQ(png.substr(0, 4), "\x89PNG");
    const std::string identifier =
        MustRun({"base64", "-d", (extracted / "VAZA" / "identifier").string()});
    EXPECT_NE(identifier.find(imageName), std::string::npos) << identifier;
    EXPECT_NE(identifier.find(guids[0]), std::string::npos) << identifier;
    fs::remove(wim);
  }

  // The stick starts: SeaBIOS reaches the PE archive's BOOTMGR (our loader), OVMF its
  // \EFI\BOOT\BOOTX64.EFI (our EFI program); each bounded.
  void BootStick() {
    if (!boot_test::HaveQemu()) {
      ADD_FAILURE() << "qemu-system-x86_64 or SeaBIOS is not installed (scripts/install-deps.sh)";
      return;
    }
    boot_test::BootRun bios;
    bios.disks = {stick};
    bios.until = "BOOT-OK DL=80";
    bios.seconds = 60;
    const boot_test::BootResult legacy = boot_test::Boot(bios);
    EXPECT_NE(legacy.serial.find(bios.until), std::string::npos) << legacy.serial;
#ifdef SANDPIPER_EFI_MARKER
    if (boot_test::HaveOvmf()) {
      boot_test::BootRun uefi;
      uefi.disks = {stick};
      uefi.firmware = boot_test::Firmware::Ovmf;
      uefi.until = "EFI-BOOT-OK";
      uefi.seconds = 120;
      const boot_test::BootResult efi = boot_test::Boot(uefi);
      EXPECT_NE(efi.serial.find(uefi.until), std::string::npos) << efi.serial;
    } else {
      ADD_FAILURE() << "OVMF is not installed";
    }
#else
    ADD_FAILURE() << "the test EFI program was not built (gnu-efi is missing)";
#endif
  }
};

TEST_F(UsbRenewE2e, SevenZipRouteOnWindows10) {
  MakeE2eMachine({10, true});
  OpenWindow();
  RunToMakePage();
  ExpectImageThroughP2sp();
  RunMake();
  CheckAfterGoodRun(false);
}

TEST_F(UsbRenewE2e, DismRouteOnWindows7) {
  MakeE2eMachine({6, false});
  OpenWindow();
  RunToMakePage();
  ExpectImageThroughP2sp();
  RunMake();
  CheckAfterGoodRun(true);
}

// The stick goes while the PE step unpacks: the make page shows the missing-disk panel, nothing
// holds the stick; plugged in again, a good run follows.
TEST_F(UsbRenewE2e, StickUnpluggedDuringThePeStep) {
  MakeE2eMachine({10, true});
  OpenWindow();
  bool unplugged = false;
  window->afterUiCall = [&] {
    SOUI::SWindow* status = InUsbPage(L"text_install_status");
    if (!unplugged && status && std::wstring(status->GetWindowText()) == L"提取WinPE中") {
      unplugged = true;
      platform::disk::SetDiskPresent(1, false);
    }
  };
  RunToMakePage();
  UDiskRenewStartRenewHandler& make = page->GetStartRenewHandler();
  ASSERT_TRUE(RunUntil([&] { return make.GetMakeState() != 0; }, 900)) << "the make did not end";
  Snapshot("missing");
  EXPECT_TRUE(unplugged);
  EXPECT_EQ(make.GetMakeState(), 1);
  SOUI::SWindow* panel = InUsbPage(L"wnd_udisk_missing_error");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->IsVisible(TRUE));
  SOUI::SWindow* reason = panel->FindChildByName(L"text_error_reason");
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(WideToUtf8(std::wstring(reason->GetWindowText())), "检测不到U盘设备");
  window->afterUiCall = nullptr;
  CloseWindow();
  platform::disk::SetDiskPresent(1, true);
  ExpectNothingHeld();
  OpenWindow();
  RunToMakePage();
  RunMake();
  CheckAfterGoodRun(false);
}

// "取消制作" while a resource file is on its way (its transfer held by the server halfway): the
// confirmation, the stick cleaned by the format dialog (two FAT partitions, checked by sfdisk and
// fsck.fat), the select page; the half file stays only as its part. The next make resumes it with
// a Range request and ends well.
TEST_F(UsbRenewE2e, CancelDuringTheResourcesThenAGoodRun) {
  MakeE2eMachine({10, true});
  OpenWindow();
  const std::string peArchive = "/files/" + fixtureSet->byKey.at("RERivOD_v2.3_udisk").fileName;
  server->SetFault(makerapi::Fault::kStall, peArchive, 1);
  UDiskRenewSelectWorkHandler& select = page->GetSelectWorkHandler();
  SOUI::SWindow* make = InUsbPage(L"btn_make_boot_udisk");
  ASSERT_TRUE(RunUntil([&] { return !select.GetSelectedImage().image.mirror_md5.empty() && !make->IsDisabled(TRUE); },
                       120));
  ClickInPage(L"btn_make_boot_udisk");
  ASSERT_TRUE(RunUntil([&] { return server->StalledConnections() == 1; }, 300)) << "the PE archive was never asked for";
  ASSERT_EQ(WorkTab(), 1);
  Snapshot("download-held");
  ClickInPage(L"btn_cancel_make");
  ASSERT_TRUE(RunUntil([&] { return boxes.size() == 4 && formats.size() == 2; }, 300)) << "no clean after the cancel";
  EXPECT_EQ(boxes[2].lines.back(), L"确定执行该操作吗?");
  EXPECT_EQ(formats[1].result, 1) << formats[1].errorCode;
  EXPECT_NE(boxes[3].lines[0].find(L"格式化成功！"), std::wstring::npos);
  EXPECT_EQ(WorkTab(), 0);
  Snapshot("cleaned");
  // The download task has ended: nothing of it runs on.
  EXPECT_TRUE(RunUntil([&] { return page->GetDownloadHandler().GetScheduler()->GetWorkerCount() == 0; }, 120));
  EXPECT_EQ(platform::GetFileAttributesW(L"D:\\$$Sandpiper$$\\pe\\RERivOD_v2.3_udisk.7z"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(platform::GetFileAttributesW(L"D:\\$$Sandpiper$$\\pe\\RERivOD_v2.3_udisk.7z.part"), INVALID_FILE_ATTRIBUTES);

  // The cleaned stick as the tools read it, its letters let go first.
  DetachStick();
  const std::vector<StickPartition> parts = StickPartitions();
  ASSERT_EQ(parts.size(), 2u) << Sfdisk();
  EXPECT_EQ(parts[0].type, "ef");
  EXPECT_EQ(parts[1].type, "c");
  for (const StickPartition& p : parts) EXPECT_EQ(FsckPartition(p), "") << "partition at " << p.offset;
  // An empty root: mdir lists nothing (and says so with its exit code).
  const std::string listing = RunTool(
      {"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1", "mdir", "-/", "-b", "-a", "-i", At(parts[1].offset), "::/"});
  EXPECT_EQ(listing, "") << "the data partition is not empty";

  // Made again: the archive's transfer resumes where it stopped.
  server->ClearRequests();
  formats.clear();
  boxes.clear();
  RunToMakePage();
  std::size_t ranged = 0;
  for (const makerapi::SApiRequest& request : server->Requests())
    ranged += request.path == peArchive && request.HeaderCount("Range") > 0;
  EXPECT_GT(ranged, 0u) << "the PE archive was fetched whole again";
  RunMake();
  CheckAfterGoodRun(false);
}

// "取消制作" clicked while the download runs, its confirmation left open until the download has
// ended behind it: the make does not start while the question is open, and "确定" then cleans a
// stick that nothing writes to any more. The download's and the make's workers have all ended
// when the clean begins; the stick holds its two FAT partitions, both clean and empty (sfdisk,
// fsck.fat, mdir). The next make takes what the download kept and ends well.
TEST_F(UsbRenewE2e, CancelConfirmationOpenWhileTheDownloadEnds) {
  MakeE2eMachine({10, true});
  OpenWindow();
  UDiskRenewSelectWorkHandler& select = page->GetSelectWorkHandler();
  UDiskRenewDownloadHandler& download = page->GetDownloadHandler();
  UDiskRenewStartRenewHandler& makeStep = page->GetStartRenewHandler();
  SOUI::SWindow* make = InUsbPage(L"btn_make_boot_udisk");
  ASSERT_TRUE(RunUntil([&] { return !select.GetSelectedImage().image.mirror_md5.empty() && !make->IsDisabled(TRUE); },
                       120));
  ClickInPage(L"btn_make_boot_udisk");
  ASSERT_TRUE(RunUntil([&] { return WorkTab() != 0; }, 300));
  ASSERT_EQ(WorkTab(), 1);
  // Box 3 is the cancel's confirmation: while it is open the download runs to its end (the run
  // waiting to hand over, or, were nothing to keep it, the make page shown behind the box).
  bool endedBehindTheBox = false;
  int makeStartsWhileOpen = -1;
  whileBoxOpen = [&](std::size_t n) {
    if (n != 3) return;
    endedBehindTheBox = RunUntil([&] { return download.GetStepGate().GetWaiting() == 1 || WorkTab() == 2; }, 600);
    makeStartsWhileOpen = makeStep.GetStartCount();
    Snapshot("download-ended-behind-the-box");
  };
  ClickInPage(L"btn_cancel_make");
  ASSERT_TRUE(RunUntil([&] { return boxes.size() == 4 && formats.size() == 2; }, 600)) << "no clean after the cancel";
  whileBoxOpen = nullptr;
  EXPECT_TRUE(endedBehindTheBox) << "the download did not end while the confirmation was open";
  EXPECT_EQ(boxes[2].lines.back(), L"确定执行该操作吗?");
  EXPECT_EQ(makeStartsWhileOpen, 0) << "the make started behind the confirmation";
  EXPECT_EQ(makeStep.GetStartCount(), 0);
  EXPECT_EQ(formats[1].result, 1) << formats[1].errorCode;
  EXPECT_NE(boxes[3].lines[0].find(L"格式化成功！"), std::wstring::npos);
  EXPECT_EQ(WorkTab(), 0);
  EXPECT_EQ(download.GetScheduler()->GetWorkerCount(), 0u);
  EXPECT_EQ(makeStep.GetScheduler().GetWorkerCount(), 0u);
  Snapshot("cleaned");

  // The cleaned stick as the tools read it, its letters let go first: nothing on it.
  DetachStick();
  const std::vector<StickPartition> parts = StickPartitions();
  ASSERT_EQ(parts.size(), 2u) << Sfdisk();
  EXPECT_EQ(parts[0].type, "ef");
  EXPECT_EQ(parts[1].type, "c");
  for (const StickPartition& p : parts) {
    EXPECT_EQ(FsckPartition(p), "") << "partition at " << p.offset;
    const std::string listing = RunTool(
        {"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1", "mdir", "-/", "-b", "-a", "-i", At(p.offset), "::/"});
    EXPECT_EQ(listing, "") << "the partition at " << p.offset << " is not empty";
  }
  ExpectNothingHeld();

  // Made again: a good run.
  server->ClearRequests();
  formats.clear();
  boxes.clear();
  RunToMakePage();
  RunMake();
  CheckAfterGoodRun(false);
}

// The server stops while the image comes by the plain download (the P2SP route refused): the
// run ends on the network panel with the half image kept as its part. The server back, the next
// make resumes the part with a Range request for the rest (the P2SP library is not started over
// it), verifies it whole and ends well.
TEST_F(UsbRenewE2e, TheServerStopsMidImageThenTheNextMakeResumes) {
  MakeE2eMachine({10, true});
  const std::string p2spPath = "/mirror/downs-win-ph9dhk/" + fixtureSet->image.fileName;
  const std::string plainPath = "/mirror/" + fixtureSet->image.fileName;
  server->SetFault(makerapi::Fault::kNotFound, p2spPath);
  server->SetFault(makerapi::Fault::kStall, plainPath, 1);
  const std::wstring part = L"D:\\$$Sandpiper$$\\image\\" + Utf8ToWide(fixtureSet->image.md5) + L".iso.part";
  const std::uint64_t half = fixtureSet->image.size / 2;
  ASSERT_NO_FATAL_FAILURE(StopTheServerMidImage(part, half));
  CloseWindow();
  const std::uint64_t kept = MachineFileSize(part);
  EXPECT_GE(kept, half);
  EXPECT_LT(kept, fixtureSet->image.size);
  ExpectOnlyVerifiedFiles();

  // The server back on its address; the next make resumes.
  server->StartTls({certs.serverCertificate, certs.serverKey}, server->Port());
  server->ClearFaults();
  server->ClearRequests();
  OpenWindow();
  RunToMakePage();
  std::vector<std::string> plainRanges;
  std::size_t p2sp = 0;
  for (const makerapi::SApiRequest& request : server->Requests()) {
    if (request.path == plainPath) plainRanges.push_back(request.Header("Range"));
    p2sp += request.path == p2spPath;
  }
  EXPECT_EQ(plainRanges, std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
  EXPECT_EQ(p2sp, 0u) << "the P2SP library was started over the part";
  EXPECT_NE(log->Text().find("继续下载，偏移量：" + std::to_string(kept)), std::string::npos);
  RunMake();
  CheckAfterGoodRun(false);
}

// The server stops while the image comes through the P2SP library, and comes back as a service
// started again, which knows no session of the login token the program holds. "重试" on the
// network panel resumes the library's partial data with one Range request for the rest on the
// P2SP route (none by the plain download), and the make that follows ends well.
TEST_F(UsbRenewE2e, TheServerStopsMidP2spImageAndRetryResumesIt) {
  MakeE2eMachine({10, true});
  const std::string p2spPath = "/mirror/downs-win-ph9dhk/" + fixtureSet->image.fileName;
  const std::string plainPath = "/mirror/" + fixtureSet->image.fileName;
  // The size query, then the transfer held halfway.
  server->SetFault(makerapi::Fault::kStall, p2spPath, 2);
  const std::wstring libraryData =
      L"D:\\$$Sandpiper$$\\image\\" + Utf8ToWide(fixtureSet->image.md5) + L".iso.part.xltd";
  const auto askedFor = [this](const std::string& path) {
    std::vector<std::string> asked;
    for (const makerapi::SApiRequest& request : server->Requests())
      if (request.path == path) asked.push_back(request.method + " " + request.Header("Range"));
    return asked;
  };
  // The library's polls wait while the server holds the transfer, so that it does not count as
  // stalled before the server goes.
  clock->beforeSleep = [this] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (server->StalledConnections() > 0 && !serverStopped && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  // The library writes in blocks of 1 MiB: what it holds is the half sent, less one block.
  ASSERT_NO_FATAL_FAILURE(StopTheServerMidImage(libraryData, fixtureSet->image.size / 2 - kE2eMiB));
  ASSERT_TRUE(RunUntil([&] { return page->GetDownloadHandler().GetScheduler()->GetWorkerCount() == 0; }, 120));
  const std::uint64_t kept = MachineFileSize(libraryData);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, fixtureSet->image.size);

  // Back on its address, started again: the sessions it gave out are gone.
  tokens->ForgetSessions();
  server->StartTls({certs.serverCertificate, certs.serverKey}, server->Port());
  server->ClearFaults();
  server->ClearRequests();
  uitest::Click(*window, InUsbPage(L"wnd_download_error_network")->FindChildByName(L"btn_error_retry"));
  ASSERT_TRUE(RunUntil([&] { return WorkTab() != 3; }, 60)) << "重试 did nothing";
  ASSERT_TRUE(RunUntil([&] { return WorkTab() >= 2; }, 600)) << "the download did not end";
  Snapshot(WorkTab() == 2 ? "retried" : "retry-error");
  ASSERT_EQ(WorkTab(), 2) << "the download ended on the error page: " << WideToUtf8(CommonErrorText());
  EXPECT_EQ(askedFor(p2spPath), (std::vector<std::string>{"HEAD ", "GET bytes=" + std::to_string(kept) + "-"}));
  EXPECT_EQ(askedFor(plainPath), std::vector<std::string>{});
  EXPECT_EQ(log->Text().find("xl创建任务失败"), std::string::npos) << log->Text();
  RunMake();
  CheckAfterGoodRun(false);
}

// A stick the program cannot write (its image immutable, chattr +i): the list shows it with the
// reason after its name, "制作U盘启动盘" says why in one box and formats nothing; not a byte of
// the stick is written (its sparse image holds no block). Writable again, a good run follows.
TEST_F(UsbRenewE2e, AReadOnlyStickIsListedAndRefused) {
  MakeE2eMachine({10, true});
  int code = -1;
  RunTool({"chattr", "+i", stick.string()}, {}, &code);
  if (code != 0) GTEST_SKIP() << "chattr +i needs root and a file system that keeps the flag";
  struct Unfreeze {
    fs::path file;
    ~Unfreeze() { RunTool({"chattr", "-i", file.string()}); }
  } unfreeze{stick};
  OpenWindow();
  UDiskRenewSelectWorkHandler& select = page->GetSelectWorkHandler();
  SOUI::SWindow* make = InUsbPage(L"btn_make_boot_udisk");
  ASSERT_TRUE(RunUntil([&] {
    return !select.GetSelectedImage().image.mirror_md5.empty() && select.GetDevices().size() == 1 &&
           !make->IsDisabled(TRUE);
  }, 120)) << "the read-only stick is not in the list";
  EXPECT_TRUE(select.GetDevices()[0].ReadOnly);
  EXPECT_NE(select.GetDevices()[0].DisplayName.find(kReadOnlyMark), std::string::npos)
      << select.GetDevices()[0].DisplayName;
  Snapshot("listed");
  ClickInPage(L"btn_make_boot_udisk");
  ASSERT_TRUE(RunUntil([&] { return !boxes.empty(); }, 60));
  RunUntil([] { return true; });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].lines.at(0).find(L"处于写保护状态，无法写入！") != std::wstring::npos, true)
      << WideToUtf8(boxes[0].lines.at(0));
  EXPECT_TRUE(formats.empty());
  EXPECT_EQ(WorkTab(), 0);
  CloseWindow();
  EXPECT_EQ(MustRun({"stat", "-c", "%b", stick.string()}), "0\n") << "blocks were written to the stick";

  RunTool({"chattr", "-i", stick.string()});
  OpenWindow();
  RunToMakePage();
  RunMake();
  CheckAfterGoodRun(false);
}

// D: fills while the image comes: it had room for the workspace when the download began (more
// than the 8 GiB asked), then, as the P2SP library first asks for the image, another program
// takes all of it but 16 MiB, so the image's writes meet a full volume (the P2SP library's; its
// failed attempt finds the room gone). The page ends on the need-space panel naming "D" and the
// room the image needs; nothing holds a disk, no DISM mount is on record, no letter was added,
// nothing unverified carries a final name. With the room given back, the next make resumes the
// image and ends well.
TEST_F(UsbRenewE2e, TheWorkspaceDriveFillsDuringTheImage) {
  MakeE2eMachine({10, true});
  RunWorkspaceFillsThenAGoodRun();
}

// The same on folder drives (what a host without NTFS volumes runs): D: goes on declaring 40 GiB
// free while no file may grow past 16 MiB, so both P2SP attempts fail with room declared, the
// plain download takes over and its own write meets ERROR_DISK_FULL: its part is given up and
// the same panel shows, with nothing of the image left on the drive.
TEST_F(UsbRenewE2e, TheWorkspaceFolderDriveFillsDuringTheImage) {
  E2eMachineSpec spec{10, true};
  spec.folderDrives = true;
  MakeE2eMachine(spec);
  ASSERT_FALSE(NtfsDrives());
  RunWorkspaceFillsThenAGoodRun(true);
  EXPECT_NE(log->Text().find("原因=磁盘空间不足(写入失败)"), std::string::npos) << "the plain download's write did not fail";
}

// Faults of the download, each ending on the error page's common panel with its text and
// nothing held, then undone and followed by a good run in a program started afresh.
TEST_F(UsbRenewE2e, DownloadFaultsThenGoodRuns) {
  MakeE2eMachine({10, true});
  struct FaultRow {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    const wchar_t* text;
    const wchar_t* absent;  // a file that must not be there afterwards
  };
  const std::string base = server->BaseUrl();
  const FaultRow rows[] = {
      {"getOtherSourceV2 answers 500", [&] { resources->SetBadReply(makerapi::BadResourceReply::kServerError); },
       [&] { resources->SetBadReply(makerapi::BadResourceReply::kNone); }, L"请求网络数据失败", nullptr},
      {"a driver file answers 404 twice",
       [&] {
         platform::DeleteFileW(L"D:\\$$Sandpiper$$\\driver\\Devices_Win10x64.7z");
         server->ClearRequests();
         server->SetFault(makerapi::Fault::kNotFound, "/files/Devices_Win10x64.7z", 2);
       },
       [&] {
         std::size_t asked = 0;
         for (const makerapi::SApiRequest& request : server->Requests())
           asked += request.path == "/files/Devices_Win10x64.7z";
         EXPECT_EQ(asked, 2u) << "two attempts, each answered 404";
         server->ClearFaults();
       },
       L"必要文件下载失败，请重试",
       L"D:\\$$Sandpiper$$\\driver\\Devices_Win10x64.7z"},
      {"the image's digest is wrong on both routes",
       [&] {
         std::string text = fixtureSet->CatalogueJson(base, fixtureInputs);
         catalogueMd5 = std::string(32, 'a');
         text.replace(text.find(fixtureSet->image.md5), 32, catalogueMd5);
         catalogue->SetCatalogue(text);
       },
       [&] {
         catalogueMd5.clear();
         catalogue->SetCatalogue(fixtureSet->CatalogueJson(base, fixtureInputs));
       }, L"系统镜像下载失败，请重试",
       L"D:\\$$Sandpiper$$\\image\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.iso"},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    OpenWindow();
    RunToDownloadEnd();
    EXPECT_EQ(WorkTab(), 3);
    SOUI::SWindow* panel = InUsbPage(L"wnd_download_error_common");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->IsVisible(TRUE));
    EXPECT_EQ(WideToUtf8(CommonErrorText()), WideToUtf8(row.text));
    CloseWindow();
    ExpectNothingHeld();
    // Nothing unverified under its final name.
    if (row.absent) {
      EXPECT_EQ(platform::GetFileAttributesW(row.absent), INVALID_FILE_ATTRIBUTES);
    }
    row.undo();
    OpenWindow();
    RunToMakePage();
    RunMake();
    CloseWindow();
    ExpectNothingHeld();
  }
}

// The large run: an image of 4 GiB and one byte, which makes the select page ask for the
// large-image layout (an NTFS data partition). The server makes the image's bytes as it sends
// them (a pattern readable at any offset, nothing of it kept on disk); the catalogue's digest is
// md5sum's of the pattern, handed to it through a pipe, and curl checks that the server sends the
// pattern (its last 4097 bytes, across a block's stamp). The image goes through the P2SP route onto D:, is
// verified there, copied onto the stick's NTFS data partition and verified again by the make,
// then checked with ntfsfix, ntfsls and ntfscat | md5sum. The program runs on the real clock here
// (its stall limits in real seconds, so a slow moment of the host's disk is no stall); the times
// are printed.
class UsbRenewLargeE2e : public UsbRenewE2e {};

TEST_F(UsbRenewLargeE2e, ImageOverFourGibOntoTheNtfsDataPartition) {
  if (!sandpiper::test::NtfsLettersAvailable())
    GTEST_SKIP() << "the stick's NTFS data partition needs root, FUSE, loop devices and ntfs-3g";
  using Seconds = std::chrono::duration<double>;
  const auto began = std::chrono::steady_clock::now();
  MakeE2eMachine({10, true});
  scopedClock.reset();

  constexpr std::uint64_t kLargeBytes = 4 * kE2eGiB + 1;
  const std::string served = "win10_large.iso";
  auto pattern = std::make_shared<sandpiper::test::StampedPattern>(0x4C47E2Eu);
  auto body = std::make_shared<makerapi::SGeneratedBody>();
  body->size = kLargeBytes;
  body->fill = [pattern](std::uint64_t offset, char* out, std::size_t length) { pattern->Fill(offset, out, length); };
  for (const std::string& path : {"/mirror/downs-win-ph9dhk/" + served, "/mirror/" + served})
    server->Route("", path, [body](const makerapi::SApiRequest&, makerapi::SApiReply& reply) { reply.generated = body; });
  const std::string md5 = sandpiper::test::Md5sumOfGenerated(kLargeBytes, body->fill, stick.parent_path());
  ASSERT_EQ(md5.size(), 32u) << "md5sum did not digest the pattern";
  // What the server sends is the pattern: a piece at the image's last block, through curl.
  const std::string tail = MustRun({"curl", "-q", "-s", "-f", "--noproxy", "*", "--cacert", certs.caCertificate.string(),
                                    "-r", std::to_string(kLargeBytes - 4097) + "-", server->BaseUrl() + "/mirror/" + served});
  ASSERT_EQ(tail, pattern->Bytes(kLargeBytes - 4097, 4097));
  const UsbFixtureFile large{served, kLargeBytes, md5};
  catalogue->SetCatalogue(UsbFixtureSet::CatalogueJsonFor(server->BaseUrl(), fixtureInputs, large));
  catalogueMd5 = md5;
  server->ClearRequests();  // the check's own transfer is no download of the program's
  const auto digested = std::chrono::steady_clock::now();

  OpenWindow();
  RunToMakePage();
  ExpectImageThroughP2sp(served);
  const auto downloaded = std::chrono::steady_clock::now();
  RunMake();
  const auto made = std::chrono::steady_clock::now();
  CloseWindow();
  ExpectNothingHeld();
  ExpectLetters("CD" + StickLetters());
  DetachStick();

  // The stick: the PE partition, then the data partition, NTFS and active.
  const std::vector<StickPartition> parts = StickPartitions();
  ASSERT_EQ(parts.size(), 2u) << Sfdisk();
  EXPECT_EQ(parts[0].type, "ef");
  EXPECT_EQ(parts[1].type, "7");
  EXPECT_TRUE(parts[1].active);
  EXPECT_EQ(FsckPartition(parts[0]), "");
  const std::string imagePath = "/$$Sandpiper$$/image/" + md5 + ".iso";
  {
    const sandpiper::test::LoopDevice data(stick, parts[1].offset, parts[1].bytes, true);
    EXPECT_EQ(sandpiper::test::NtfsProblems(data.Device()), "");
    const std::string listing = MustRun({"ntfsls", "-l", "-p", "/$$Sandpiper$$/image", data.Device()});
    EXPECT_NE(listing.find(std::to_string(kLargeBytes)), std::string::npos) << listing;
    EXPECT_NE(listing.find(md5 + ".iso"), std::string::npos) << listing;
    EXPECT_EQ(sandpiper::test::NtfsFileMd5(data.Device(), imagePath), md5);
  }
  // D: keeps the verified image under its name and nothing partial.
  {
    const auto workspace = VolumeBytes(L'D');
    EXPECT_EQ(MustRun({"ntfsls", "-p", "/$$Sandpiper$$/image", workspace->Device()}), ".\n..\n" + md5 + ".iso\n");
  }
  const auto checked = std::chrono::steady_clock::now();
  const double digest = Seconds(digested - began).count(), download = Seconds(downloaded - digested).count(),
               make = Seconds(made - downloaded).count(), check = Seconds(checked - made).count();
  std::printf("[ large run ] %llu-byte image: machine and digest %.1f s, select to make page (format, download, "
              "verification) %.1f s, make (PE, copy, verification) %.1f s, tool checks %.1f s, whole %.1f s\n",
              static_cast<unsigned long long>(kLargeBytes), digest, download, make, check,
              Seconds(checked - began).count());
  RecordProperty("download_seconds", std::to_string(download));
  RecordProperty("make_seconds", std::to_string(make));
  RecordProperty("check_seconds", std::to_string(check));
}

}  // namespace

}  // namespace e2e_udisk
