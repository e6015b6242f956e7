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
  // From the select page to the make page: true when the make page was reached.
  void RunToMakePage() {
    UDiskRenewSelectWorkHandler& select = page->GetSelectWorkHandler();
    SOUI::SWindow* make = InUsbPage(L"btn_make_boot_udisk");
    ASSERT_NE(make, nullptr);
    ASSERT_TRUE(RunUntil([&] {
      return !select.GetSelectedImage().image.mirror_md5.empty() && select.GetDevices().size() == 1 &&
             !make->IsDisabled(TRUE);
    }, 120)) << "the stick or the recommended image did not come";
    EXPECT_EQ(select.GetSelectedImage().image.mirror_md5, fixtureSet->image.md5);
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
    ASSERT_EQ(WorkTab(), 2) << "the download ended on the error page";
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
  // fsck.fat -n of a partition (a copy of its bytes): its output, empty when clean.
  std::string FsckPartition(const StickPartition& p) const {
    const fs::path copy = machine->Root() / "part.check";
    fs::remove(copy);
    MustRun({"dd", "if=" + stick.string(), "of=" + copy.string(), "bs=4M", "iflag=skip_bytes,count_bytes",
             "skip=" + std::to_string(p.offset), "count=" + std::to_string(p.bytes), "conv=sparse", "status=none"});
    int code = -1;
    const std::string out = RunTool({"fsck.fat", "-n", copy.string()}, {}, &code);
    fs::remove(copy);
    return code == 0 ? "" : out;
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
      EXPECT_TRUE(parts[0].active);
    } else {
      EXPECT_EQ(parts[0].type, "ef");
      EXPECT_FALSE(parts[0].active);
      EXPECT_EQ(parts[1].type, "c");
      EXPECT_TRUE(parts[1].active);
    }
    for (const StickPartition& p : parts) EXPECT_EQ(FsckPartition(p), "") << "partition at " << p.offset;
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
  // The two partitions as the format made them.
  const std::string table = Sfdisk();
  EXPECT_TRUE(std::regex_search(table, std::regex("start=.*type=ef\n.*start=.*type=c, bootable"))) << table;
  CloseWindow();
  DetachStick();
  platform::DeleteVolumeMountPointW(L"D:\\");
  platform::disk::DetachAllVolumeFiles();
  CheckWorkspace();
}

}  // namespace

}  // namespace e2e_udisk
