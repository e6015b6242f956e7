// A whole USB-disk renew through the program's own pages on the test main window: the stick and
// the recommended image chosen, "制作U盘启动盘" clicked, the confirmation, the format dialog and
// its success box run for real and clicked from inside their loops, the download page fetching
// the resources and the image through the P2SP library stand-in from the maker-api stand-in over
// TLS, the make page, the finished panel. Then, the program's volumes detached, the stick and
// the workspace are checked with tools we did not write and the stick is started in QEMU.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/UI/e2e_udisk/E2eUsbMachine.h"
#include "platform/registry/Registry.h"
#include "tests/bootrecord/qemu/Qemu.h"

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
  void ExpectImageThroughP2sp() {
    std::size_t p2sp = 0, plain = 0;
    std::string seen;
    for (const makerapi::SApiRequest& request : server->Requests()) {
      p2sp += request.path == "/mirror/downs-win-ph9dhk/" + fixtureSet->image.fileName;
      plain += request.path == "/mirror/" + fixtureSet->image.fileName;
      if (request.path.rfind("/mirror", 0) == 0) seen += request.method + " " + request.target + "\n";
    }
    EXPECT_GT(p2sp, 0u) << seen;
    EXPECT_EQ(plain, 0u) << seen;
  }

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
  // and locks (no handle of the program holds it).
  void ExpectNothingHeld() {
    sandpiper::test::ExpectDiskOpensAndLocks(L"\\\\.\\PhysicalDrive1");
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

  // After a run: the program's volumes go, then the stick and the workspace are read by the
  // tools, and the stick is started.
  void CheckAfterGoodRun(bool single) {
    CloseWindow();
    ExpectNothingHeld();
    DetachStick();
    platform::DeleteVolumeMountPointW(L"D:\\");
    platform::disk::DetachAllVolumeFiles();
    CheckStick(single);
    CheckWorkspace();
    BootStick();
  }

  // The workspace on D: as ntfs-3g's tools read it, the program's volumes detached.
  void CheckWorkspace() {
    const std::string spec = workspaceDisk.string();
    const fs::path part = machine->Root() / "work.check";
    MustRun({"dd", "if=" + spec, "of=" + part.string(), "bs=4M", "iflag=skip_bytes", "skip=" + std::to_string(kE2eMiB),
             "conv=sparse", "status=none"});
    int code = -1;
    const std::string fix = RunTool({"ntfsfix", "-n", part.string()}, {}, &code);
    EXPECT_EQ(code, 0) << fix;
    const std::string root = MustRun({"ntfsls", "-a", "-l", part.string()});
    EXPECT_NE(root.find("$$Sandpiper$$"), std::string::npos) << root;
    const std::string attrs = MustRun({"ntfsinfo", "-F", "/$$Sandpiper$$", part.string()});
    EXPECT_NE(attrs.find("HIDDEN"), std::string::npos) << attrs;
    const std::string image = MustRun({"ntfsls", "-l", "-p", "/$$Sandpiper$$/image", part.string()});
    EXPECT_NE(image.find(fixtureSet->image.md5 + ".iso"), std::string::npos) << image;
    EXPECT_EQ(image.find(".part"), std::string::npos) << image;
    const std::string pe = MustRun({"ntfsls", "-l", "-p", "/$$Sandpiper$$/pe", part.string()});
    EXPECT_EQ(pe.find(".part"), std::string::npos) << pe;
    const std::string md5 =
        MustRun({"sh", "-c", "ntfscat \"$1\" \"$2\" | md5sum", "ntfscat", part.string(),
                 "/$$Sandpiper$$/image/" + fixtureSet->image.md5 + ".iso"});
    EXPECT_EQ(md5.substr(0, 32), fixtureSet->image.md5);
    const std::string peMd5 = MustRun({"sh", "-c", "ntfscat \"$1\" \"$2\" | md5sum", "ntfscat", part.string(),
                                       "/$$Sandpiper$$/pe/RERivOD_v2.3_udisk.7z"});
    EXPECT_EQ(peMd5.substr(0, 32), fixtureSet->byKey.at("RERivOD_v2.3_udisk").md5);
    fs::remove(part);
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
  // fsck.fat -n of a partition (a copy of its bytes): its output, empty when clean. fsck.fat
  // cannot read the double-byte label the data partition carries ("Veltrim重装" in code page
  // 936) and reports it as invalid; that complaint alone leaves the volume clean (mtools reads
  // the label, see DataLabel).
  std::string FsckPartition(const StickPartition& p) const {
    const fs::path copy = machine->Root() / "part.check";
    fs::remove(copy);
    MustRun({"dd", "if=" + stick.string(), "of=" + copy.string(), "bs=4M", "iflag=skip_bytes,count_bytes",
             "skip=" + std::to_string(p.offset), "count=" + std::to_string(p.bytes), "conv=sparse", "status=none"});
    int code = -1;
    const std::string out = RunTool({"fsck.fat", "-n", copy.string()}, {}, &code);
    fs::remove(copy);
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

}  // namespace

}  // namespace e2e_udisk
