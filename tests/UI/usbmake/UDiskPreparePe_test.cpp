// The make task's PE step (PrepareUDiskPe) inside whole makes onto the FAT32 USB disk under D:
// (P = D:\), the workspace on C:, by 7-Zip ("7z.exe" beside the program; Debian's 7z through its
// front) and by DISM (the dism stand-in over wimlib-imagex). The PE archive is made at test time:
// a 7z of a tree with pe\winpe.wim (wimlib-imagex capture), boot files and \EFI\BOOT\BOOTX64.EFI.
// What lands on the USB disk is read back with mtools, the image with wimlib-imagex and base64.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "UI/UDiskRenewHandler.h"
#include "platform/fs/Resource.h"
#include "platform/registry/Registry.h"
#include "tests/UI/PeImageLinks.h"
#include "tests/UI/usbmake/UsbMakeBench.h"

namespace {

const std::string kUsbPeWallpaper0 = std::string("\x89PNG\r\n\x1a\n", 8) + "usb wallpaper zero";
const std::string kUsbPeWallpaper1 = std::string("\x89PNG\r\n\x1a\n", 8) + "usb wallpaper one, longer";
const std::string kUsbPeProductLine = std::string("SET VTProductName=Pebble\xE4\xB8\x80\xE9\x94\xAE\xE9\x87\x8D\xE8\xA3\x85\xE7\xB3\xBB\xE7\xBB\x9F\r\n");

// pecmd.ini inside the fixture image: with a byte-order mark, without one, or none.
enum class UsbPeScript { kWithBom, kWithoutBom, kMissing };

std::string UsbPeUtf16(const std::string& utf8) {
  std::string out;
  for (wchar_t c : Utf8ToWide(utf8)) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  return out;
}

std::string UsbPeScriptBytes(UsbPeScript kind) {
  const std::string text = UsbPeUtf16("EXEC X:\\Windows\\start.cmd\r\n");
  return kind == UsbPeScript::kWithBom ? std::string("\xFF\xFE", 2) + text : text;
}

// The bench with the real PE step, the PE archive in the workspace and the PE-side programs.
struct UsbPeBench {
  std::unique_ptr<UsbMakeBench> b;
  bool sevenZipRoute;

  // sevenZipTool: what runs for "7z.exe" (the 7z front when empty); moreTools: more [tools] lines.
  explicit UsbPeBench(bool sevenZip, UsbPeScript script = UsbPeScript::kWithBom, const std::string& sevenZipTool = "",
                      const std::string& moreTools = "")
      : sevenZipRoute(sevenZip) {
    const std::string front = (sandpiper::test::TestBinDir() / "standins" / "tools" / "7z").string();
    b = std::make_unique<UsbMakeBench>(
        false, 64, "[tools]\n7z.exe=" + (sevenZipTool.empty() ? front : sevenZipTool) + "\n" + moreTools);
    auto& m = b->m;
    m.WriteFile("drives/C/Program Files/Sandpiper/x64/KitewingAppPE.exe", "PE side program, x64 build");
    m.WriteFile("drives/C/Program Files/Sandpiper/x86/KitewingAppPE.exe", "PE side program, x86 build");
    if (sevenZip) {
      m.WriteFile("drives/C/Program Files/Sandpiper/7z.exe", "");
    } else {
      m.WriteFile("drives/C/Windows/System32/dism.exe", "");
    }
    platform::resource::RegisterResource(L"RESDATA", L"#201", kUsbPeWallpaper0);
    platform::resource::RegisterResource(L"RESDATA", L"#202", kUsbPeWallpaper1);
    // The image: a little WinPE tree.
    m.WriteFile("petree/Windows/System32/winpeshl.ini", "[LaunchApps]\r\n");
    if (script != UsbPeScript::kMissing) m.WriteFile("petree/Windows/System32/pecmd.ini", UsbPeScriptBytes(script));
    MakeArchive(true);
    UsbMakeBench* bench = b.get();
    b->handler->SetPrepareUDiskPe([bench](const UDiskPeStep& step) { return bench->handler->PrepareUDiskPe(step); });
    // Without an EnablePePlus value the PE-plus archive is the one asked for.
    b->AddResource("RERivOD_Plus_udisk", "pe.7z");
    b->inputs.image.image.mirror_name = "专业版 22H2";
    b->inputs.image.image.mirror_index = 4;
    b->inputs.image.image.mirror_version = 19045;
  }
  ~UsbPeBench() {
    platform::resource::RemoveResource(L"RESDATA", L"#201");
    platform::resource::RemoveResource(L"RESDATA", L"#202");
  }

  // The image's tree made anew (winpeshl.ini only), changed by `change`, then the archive.
  void RebuildImage(const std::function<void(const std::filesystem::path& tree)>& change,
                    std::size_t bootSdiSize = 4096) {
    const std::filesystem::path tree = b->m.Root() / "petree";
    std::filesystem::remove_all(tree);
    b->m.WriteFile("petree/Windows/System32/winpeshl.ini", "[LaunchApps]\r\n");
    if (change) change(tree);
    MakeArchive(true, bootSdiSize);
  }

  // The archive C:\$$Sandpiper$$\pe\pe.7z of a tree with pe\winpe.wim (or without it).
  void MakeArchive(bool withImage, std::size_t bootSdiSize = 4096) {
    auto& m = b->m;
    const std::filesystem::path tree = m.Root() / "archive";
    std::filesystem::remove_all(tree);
    std::filesystem::create_directories(tree / "pe");
    m.WriteFile("archive/bootmgr", "BOOTMGR of the test");
    m.WriteFile("archive/boot/bcd", "BCD store");
    m.WriteFile("archive/EFI/BOOT/BOOTX64.EFI", "EFI program of the test");
    m.WriteFile("archive/pe/boot.sdi", std::string(bootSdiSize, '\x5a'));
    if (withImage)
      MustRun({"wimlib-imagex", "capture", (m.Root() / "petree").string(), (tree / "pe" / "winpe.wim").string(), "WinPE"});
    const std::filesystem::path archive = m.Root() / "drives/C/$$Sandpiper$$/pe/pe.7z";
    std::filesystem::remove(archive);
    MustRun({"sh", "-c", "cd '" + tree.string() + "' && 7z a -bd '" + archive.string() + "' . >/dev/null"});
  }

  // P's pe\winpe.wim copied out of the USB disk (the letter released first).
  std::filesystem::path UsbImage() {
    const auto out = b->m.Root() / "usb-winpe.wim";
    std::filesystem::remove(out);
    MustRun({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", b->Spec(), "::/pe/winpe.wim", out.string()});
    return out;
  }
  // One file of image 1; nothing when absent.
  std::optional<std::string> FromImage(const std::filesystem::path& wim, const std::string& path) {
    const auto out = b->m.Root() / "extract";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    int code = -1;
    RunTool({"wimlib-imagex", "extract", wim.string(), "1", path, "--dest-dir=" + out.string(), "--no-acls"}, {},
            &code);
    const auto file = out / std::filesystem::path(path).filename();
    if (code != 0 || !std::filesystem::exists(file)) return std::nullopt;
    return sandpiper::test::ReadFileBytes(file);
  }
  static int ImageCount(const std::filesystem::path& wim) {
    const std::string info = RunTool({"wimlib-imagex", "info", wim.string()});
    const auto at = info.find("Image Count:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 12));
  }
  // What C:\$$Sandpiper$$\pe holds besides the archive.
  std::vector<std::string> WorkspacePeLeftovers() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(b->m.Root() / "drives/C/$$Sandpiper$$/pe"))
      if (e.path().filename() != "pe.7z") names.push_back(e.path().filename().string());
    return names;
  }
};

int UsbPeMountedImages() {
  HKEY key = nullptr;
  if (platform::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\WIMMount\\Mounted Images", 0,
                              KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return 0;
  int count = 0;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = 256;
    if (platform::RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ++count;
  }
  platform::RegCloseKey(key);
  return count;
}

bool UsbPeHasTools() {
  if (!UsbMakeHasTools()) return false;
  for (const char* tool : {"wimlib-imagex", "7z", "base64", "mcopy"})
    if (RunTool({"sh", "-c", std::string("command -v ") + tool}).empty()) return false;
  return true;
}

// Both routes, the identifier table, the PE-side program by architecture, pecmd.ini in its three
// shapes, the wallpapers, the percents and what stays behind.
TEST(UDiskPreparePe, BothRoutesPutTheTreeOnTheUsbDiskWithAChangedImage) {
  if (!UsbPeHasTools()) GTEST_SKIP() << "wimlib-imagex, 7z, mtools or dosfstools missing";
  struct Row {
    const char* what;
    bool sevenZip;
    const char* arch;
    const char* suffix;
    const char* systemVal;
    UsbPeScript script;
    int archType, fileType, installType;
    const char* program;
  };
  const Row rows[] = {
      {"7-Zip, amdx64 iso win10, script with BOM", true, "amdx64", "iso", "win10", UsbPeScript::kWithBom, 2, 1, 2,
       "PE side program, x64 build"},
      {"DISM, x86 esd win7, script without BOM", false, "x86", "esd", "win7", UsbPeScript::kWithoutBom, 1, 2, 1,
       "PE side program, x86 build"},
      {"7-Zip, x86 esd win11, no script", true, "x86", "esd", "win11", UsbPeScript::kMissing, 1, 2, 3,
       "PE side program, x86 build"},
      {"DISM, amdx64 iso win11, no script", false, "AMDX64", "iso", "win11", UsbPeScript::kMissing, 2, 1, 3,
       "PE side program, x64 build"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UsbPeBench pe(row.sevenZip, row.script);
    UsbMakeBench& b = *pe.b;
    b.inputs.image.image.arch = row.arch;
    b.inputs.image.image.mirror_suffix = row.suffix;
    b.inputs.image.system_val = row.systemVal;
    if (row.systemVal == std::string("win7")) {
      b.inputs.image.system_val = "win7";
    }
    b.SetImage(b.imageBytes);
    b.Run();
    ASSERT_EQ(b.page.State(), 4) << b.page.LastError();
    // The statuses of the step, in order.
    std::vector<std::string> statuses;
    for (const std::string& call : b.page.Calls())
      if (call.rfind("status:", 0) == 0) statuses.push_back(call.substr(7));
    const std::vector<std::string> want{"提取WinPE中", "挂载WinPE中", "生成标识符中"};
    EXPECT_NE(std::search(statuses.begin(), statuses.end(), want.begin(), want.end()), statuses.end());
    // The preparation percent climbs through the quarters: 25-50 unpacking, 50-75 mounting, 75.
    const std::vector<int> prepare = b.page.PreparePercents();
    EXPECT_TRUE(std::is_sorted(prepare.begin(), prepare.end()));
    EXPECT_NE(std::find(prepare.begin(), prepare.end(), 75), prepare.end());
    EXPECT_NE(std::find_if(prepare.begin(), prepare.end(), [](int p) { return p >= 25 && p <= 50; }), prepare.end());
    // Nothing stays mounted; the 7-Zip route leaves no T or M, the DISM route an empty M.
    EXPECT_EQ(UsbPeMountedImages(), 0);
    const std::vector<std::string> leftovers = pe.WorkspacePeLeftovers();
    if (row.sevenZip) {
      EXPECT_TRUE(leftovers.empty()) << leftovers.size();
    } else {
      ASSERT_EQ(leftovers.size(), 1u);
      EXPECT_TRUE(std::filesystem::is_empty(b.m.Root() / "drives/C/$$Sandpiper$$/pe" / leftovers[0]));
    }
    // The tree on the USB disk.
    b.ReleaseLetter();
    EXPECT_EQ(b.Type("bootmgr"), "BOOTMGR of the test");
    EXPECT_EQ(b.Type("EFI/BOOT/BOOTX64.EFI"), "EFI program of the test");
    EXPECT_EQ(b.Type("boot/bcd"), "BCD store");
    EXPECT_EQ(b.Type("pe/boot.sdi"), std::string(4096, '\x5a'));
    EXPECT_EQ(b.Fsck(), "");
    // The image.
    const auto wim = pe.UsbImage();
    int verify = -1;
    RunTool({"wimlib-imagex", "verify", wim.string()}, {}, &verify);
    EXPECT_EQ(verify, 0);
    EXPECT_EQ(UsbPeBench::ImageCount(wim), 1);
    const std::string listing = RunTool({"wimlib-imagex", "dir", wim.string(), "1"});
    EXPECT_NE(listing.find("/Program Files/VAZA/identifier"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/Windows/System32/winpeshl.ini"), std::string::npos) << listing;
    EXPECT_EQ(pe.FromImage(wim, "/Program Files/VAZA/KitewingAppPE.exe"), std::optional<std::string>(row.program));
    EXPECT_EQ(pe.FromImage(wim, "/Windows/Web/Wallpaper/Windows/img0.jpg"), std::optional<std::string>(kUsbPeWallpaper0));
    EXPECT_EQ(pe.FromImage(wim, "/Windows/Web/Wallpaper/Windows/img1.jpg"), std::optional<std::string>(kUsbPeWallpaper1));
    const std::string line = std::string("\xFF\xFE", 2) + UsbPeUtf16(kUsbPeProductLine);
    const std::string old = row.script == UsbPeScript::kMissing ? "" : UsbPeScriptBytes(row.script);
    EXPECT_EQ(pe.FromImage(wim, "/Windows/System32/pecmd.ini"), std::optional<std::string>(line + old));
    // The identifier: Base64 of the JSON record.
    const std::string json = RunTool({"base64", "-d"}, pe.FromImage(wim, "/Program Files/VAZA/identifier").value_or(""));
    const nlohmann::json id = nlohmann::json::parse(json, nullptr, false);
    ASSERT_TRUE(id.is_object()) << json;
    EXPECT_EQ(id.size(), 12u);
    std::string guidFile;
    for (const std::string& entry : b.Tree())
      if (entry.rfind("::/$$Sandpiper$$/guid/{", 0) == 0) guidFile = entry.substr(std::string("::/$$Sandpiper$$/guid/").size());
    EXPECT_EQ(id.value("Guid", ""), guidFile);
    EXPECT_EQ(id.value("ArchType", -1), row.archType);
    EXPECT_EQ(id.value("ImageIndex", -1), 4);
    EXPECT_EQ(id.value("SystemVersion", -1), 19045);
    EXPECT_EQ(id.value("SystemFileType", -1), row.fileType);
    EXPECT_EQ(id.value("InstallSystemType", -1), row.installType);
    EXPECT_EQ(id.value("WinPERunType", -1), 2);
    EXPECT_EQ(id.value("SystemDisplayName", ""), row.systemVal);
    EXPECT_EQ(id.value("VersionDisplayName", ""), "专业版 22H2");
    EXPECT_EQ(id.value("ImagePath", ""), b.ImageName());
    EXPECT_EQ(id.value("ProductSellID", ""), "023");
    EXPECT_EQ(id.value("ChargePosition", -1), 3);
  }
}

// ProductSellID falls back to "001" without a sid.
TEST(UDiskPreparePe, ASellIdDefaultsTo001) {
  if (!UsbPeHasTools()) GTEST_SKIP() << "wimlib-imagex, 7z, mtools or dosfstools missing";
  UsbPeBench pe(true);
  pe.b->m.WriteFile("drives/C/ProgramData/Sandpiper/config.ini", "[App]\r\nuserid=u\r\nqdmid=m\r\n");
  pe.b->Run();
  ASSERT_EQ(pe.b->page.State(), 4) << pe.b->page.LastError();
  pe.b->ReleaseLetter();
  const auto wim = pe.UsbImage();
  const std::string json = RunTool({"base64", "-d"}, pe.FromImage(wim, "/Program Files/VAZA/identifier").value_or(""));
  const nlohmann::json id = nlohmann::json::parse(json, nullptr, false);
  ASSERT_TRUE(id.is_object()) << json;
  EXPECT_EQ(id.value("ProductSellID", ""), "001");
}

// Every failure row of the step, by its fault; with the USB disk there and once unplugged.
TEST(UDiskPreparePe, FailureTable) {
  if (!UsbPeHasTools()) GTEST_SKIP() << "wimlib-imagex, 7z, mtools or dosfstools missing";
  namespace fs = std::filesystem;
  struct Row {
    const char* what;
    bool sevenZip;
    std::function<void(UsbPeBench&)> arrange;
    std::string error;     // with the disk there
    bool deviceRule;       // unplugged: state 1 (else the same error)
    std::string sevenZipTool;  // what runs for "7z.exe" ("" the front)
  };
  const Row rows[] = {
      {"archive missing", true, [](UsbPeBench& pe) { fs::remove(pe.b->m.Root() / "drives/C/$$Sandpiper$$/pe/pe.7z"); },
       "无法找到PE镜像文件", false, ""},
      {"archive named outside the workspace", true,
       [](UsbPeBench& pe) {
         std::filesystem::copy_file(pe.b->m.Root() / "drives/C/$$Sandpiper$$/pe/pe.7z", pe.b->m.Root() / "drives/C/pe.7z");
         std::filesystem::remove(pe.b->m.Root() / "drives/C/$$Sandpiper$$/pe/pe.7z");
         pe.b->AddResource("RERivOD_Plus_udisk", "..\\..\\pe.7z");
         pe.b->AddResource("RERivOD_v2.3_udisk", "..\\..\\pe.7z");
       },
       "无法找到PE镜像文件", false, ""},
      {"corrupt archive", true,
       [](UsbPeBench& pe) { pe.b->m.WriteFile("drives/C/$$Sandpiper$$/pe/pe.7z", "7z\xBC\xAF\x27\x1C broken"); },
       "解压PE镜像到U盘出错", true, ""},
      {"corrupt archive, DISM route", false,
       [](UsbPeBench& pe) { pe.b->m.WriteFile("drives/C/$$Sandpiper$$/pe/pe.7z", "7z\xBC\xAF\x27\x1C broken"); },
       "解压PE镜像到U盘出错", true, ""},
      {"no pe\\winpe.wim inside", true, [](UsbPeBench& pe) { pe.MakeArchive(false); }, "无法找到PE镜像文件", true, ""},
      {"no 7z at all (DISM route)", false, [](UsbPeBench&) {}, "解压PE镜像到U盘出错", true,
       "/nonexistent/7z"},
      {"KitewingAppPE.exe missing", true,
       [](UsbPeBench& pe) { fs::remove(pe.b->m.Root() / "drives/C/Program Files/Sandpiper/x64/KitewingAppPE.exe"); },
       "复制PE程序失败！", true, ""},
      {"identifier folder cannot be made", false,
       [](UsbPeBench& pe) { pe.RebuildImage([](const fs::path& t) { sandpiper::test::RunTool({"sh", "-c", "echo x > '" + (t / "Program Files").string() + "'"}); }); },
       "创建唯一资源标识符失败！", true, ""},
      {"wallpaper folder cannot be made", false,
       [](UsbPeBench& pe) { pe.RebuildImage([](const fs::path& t) { sandpiper::test::RunTool({"sh", "-c", "echo x > '" + (t / "Windows/Web").string() + "'"}); }); },
       "创建PE背景图片目录失败！", true, ""},
      {"System32 folder cannot be made", false,
       [](UsbPeBench& pe) {
         pe.RebuildImage([](const fs::path& t) {
           fs::remove_all(t / "Windows/System32");
           sandpiper::test::RunTool({"sh", "-c", "echo x > '" + (t / "Windows/System32").string() + "'"});
         });
       },
       "创建PE系统System32目录失败！", true, ""},
      {"pecmd.ini not writable (a folder of that name)", true,
       [](UsbPeBench& pe) { pe.RebuildImage([](const fs::path& t) { fs::create_directories(t / "Windows/System32/pecmd.ini/x"); }); },
       "写入产品名失败！", false, ""},
      {"the move fails (P full)", true,
       [](UsbPeBench& pe) {
         pe.RebuildImage({}, 3u << 20);
         ULARGE_INTEGER freeBytes{};
         ASSERT_TRUE(platform::GetDiskFreeSpaceExW(L"D:\\", &freeBytes, nullptr, nullptr));
         const std::uint64_t keep = 1u << 20;
         const HANDLE filler = platform::CreateFileW(L"D:\\filler.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                     FILE_ATTRIBUTE_NORMAL, nullptr);
         ASSERT_NE(filler, INVALID_HANDLE_VALUE);
         const std::string chunk(1u << 20, 'f');
         for (std::uint64_t left = freeBytes.QuadPart - keep; left > 0;) {
           const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(left, chunk.size()));
           DWORD done = 0;
           ASSERT_TRUE(platform::WriteFile(filler, chunk.data(), n, &done, nullptr));
           left -= done;
         }
         platform::CloseHandle(filler);
       },
       "复制PE程序失败！", true, ""},
  };
  for (const Row& row : rows) {
    for (bool unplug : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (unplug ? ", unplugged" : ""));
      UsbPeBench pe(row.sevenZip, UsbPeScript::kWithBom, row.sevenZipTool);
      UsbMakeBench& b = *pe.b;
      row.arrange(pe);
      if (unplug) {
        b.page.onStatus = [](const std::wstring& text) {
          if (text == L"提取WinPE中") platform::disk::SetDiskPresent(0, false);
        };
      }
      b.Run();
      platform::disk::SetDiskPresent(0, true);
      if (unplug && row.deviceRule) {
        EXPECT_EQ(b.page.State(), 1) << b.page.LastError();
      } else {
        EXPECT_EQ(b.page.State(), 3);
        EXPECT_EQ(b.page.LastError(), row.error);
      }
      EXPECT_EQ(b.page.OffUiThreadCalls(), 0);
      EXPECT_EQ(UsbPeMountedImages(), 0);
      // Nothing of this run stays in the workspace's pe folder but an empty DISM mount folder.
      for (const std::string& name : pe.WorkspacePeLeftovers()) {
        EXPECT_FALSE(row.sevenZip) << name;
        EXPECT_TRUE(fs::is_empty(b.m.Root() / "drives/C/$$Sandpiper$$/pe" / name)) << name;
      }
      // The system image is never copied after a failed PE step.
      EXPECT_FALSE(UsbMakeExists(L"D:\\$$Sandpiper$$\\image\\" + Utf8ToWide(b.ImageName())));
      if (std::string(row.what).rfind("the move", 0) == 0) {
        EXPECT_FALSE(UsbMakeExists(L"C:\\$$Sandpiper$$\\pe\\winpe\\pe\\winpe.wim"));
      }
    }
  }
}

// The exit codes of 7-Zip's commands and of DISM's commit are checked: each failure ends the make
// with "修改PE内部数据失败！" and the image on the USB disk is never left half changed.
TEST(UDiskPreparePe, FailedToolRunsEndTheMake) {
  if (!UsbPeHasTools()) GTEST_SKIP() << "wimlib-imagex, 7z, mtools or dosfstools missing";
  namespace fs = std::filesystem;
  const std::string front = (sandpiper::test::TestBinDir() / "standins" / "tools" / "7z").string();
  const std::string dism = (sandpiper::test::TestBinDir() / "standins" / "tools" / "dism").string();
  struct Row {
    const char* what;
    bool sevenZip;
    std::string script;  // the tool's stand-in script body
    const char* tool;
  };
  const Row rows[] = {
      {"7z x of pecmd.ini fails", true,
       "case \"$*\" in *pecmd.ini*) exit 2;; esac\nexec '" + front + "' \"$@\"\n", "7z.exe"},
      {"7z a into the image fails", true, "[ \"$1\" = a ] && exit 2\nexec '" + front + "' \"$@\"\n", "7z.exe"},
      {"7z a adds nothing (exit 0)", true, "[ \"$1\" = a ] && exit 0\nexec '" + front + "' \"$@\"\n", "7z.exe"},
      {"DISM commit fails", false, "case \"$*\" in */commit*) exit 50;; esac\nexec '" + dism + "' \"$@\"\n",
       "dism.exe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The script lives outside the machine: the bench makes the machine.
    const fs::path script = fs::path(::testing::TempDir()) / ("usbpe-tool-" + std::to_string(&row - rows) + ".sh");
    {
      std::ofstream out(script);
      out << "#!/bin/sh\n" << row.script;
    }
    fs::permissions(script, fs::perms::owner_all);
    const bool sevenZipTool = std::string(row.tool) == "7z.exe";
    UsbPeBench pe(row.sevenZip, UsbPeScript::kWithBom, sevenZipTool ? script.string() : "",
                  sevenZipTool ? "" : "dism.exe=" + script.string() + "\n");
    pe.b->Run();
    EXPECT_EQ(pe.b->page.State(), 3);
    EXPECT_EQ(pe.b->page.LastError(), "修改PE内部数据失败！");
    EXPECT_EQ(UsbPeMountedImages(), 0);
    if (!row.sevenZip) {
      // The image on the USB disk was given up unchanged.
      pe.b->ReleaseLetter();
      const auto wim = pe.UsbImage();
      EXPECT_FALSE(pe.FromImage(wim, "/Program Files/VAZA/identifier").has_value());
    }
    for (const std::string& name : pe.WorkspacePeLeftovers()) EXPECT_FALSE(row.sevenZip) << name;
  }
}

// A cancel in the middle ends the step quietly: nothing on the page, nothing mounted, the image
// on the USB disk unchanged.
TEST(UDiskPreparePe, ACancelAfterTheMountDiscardsTheChanges) {
  if (!UsbPeHasTools()) GTEST_SKIP() << "wimlib-imagex, 7z, mtools or dosfstools missing";
  for (bool sevenZip : {false, true}) {
    SCOPED_TRACE(sevenZip ? "7-Zip" : "DISM");
    UsbPeBench pe(sevenZip);
    std::shared_ptr<Context> running;
    pe.b->page.onStatus = [&](const std::wstring& text) {
      if (text == L"生成标识符中") running->SetState(Context::kCancel);
    };
    pe.b->Run([&](const std::shared_ptr<Context>& context) { running = context; });
    EXPECT_EQ(pe.b->page.State(), 0);
    EXPECT_EQ(pe.b->page.Calls().back(), "status:生成标识符中");
    EXPECT_EQ(UsbPeMountedImages(), 0);
    for (const std::string& name : pe.WorkspacePeLeftovers()) EXPECT_FALSE(sevenZip) << name;
    pe.b->ReleaseLetter();
    if (!sevenZip) {
      const auto wim = pe.UsbImage();
      EXPECT_FALSE(pe.FromImage(wim, "/Program Files/VAZA/identifier").has_value());
      EXPECT_EQ(UsbPeBench::ImageCount(wim), 1);
    } else {
      EXPECT_EQ(RunTool({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-b", "-i", pe.b->Spec(), "::/pe"}).find("winpe.wim"),
                std::string::npos)
          << "the 7-Zip route moves nothing onto the USB disk before the image is done";
    }
  }
}

// The way chosen where the archive is unpacked holds for the whole step: "7z.exe" coming or going
// meanwhile neither hands a DISM-mounted image to 7-Zip nor leaves the local tree unmoved.
TEST(UDiskPreparePe, TheWayChosenAtTheUnpackHoldsForTheWholeStep) {
  if (!UsbPeHasTools()) GTEST_SKIP() << "wimlib-imagex, 7z, mtools or dosfstools missing";
  for (bool sevenZip : {true, false}) {
    SCOPED_TRACE(sevenZip ? "7-Zip, marker removed" : "DISM, marker added");
    UsbPeBench pe(sevenZip);
    const std::filesystem::path marker = pe.b->m.Root() / "drives/C/Program Files/Sandpiper/7z.exe";
    pe.b->page.onStatus = [&](const std::wstring& text) {
      if (text != L"挂载WinPE中") return;
      if (sevenZip) {
        std::filesystem::remove(marker);
      } else {
        pe.b->m.WriteFile("drives/C/Program Files/Sandpiper/7z.exe", "");
      }
    };
    pe.b->Run();
    ASSERT_EQ(pe.b->page.State(), 4) << pe.b->page.LastError();
    EXPECT_EQ(UsbPeMountedImages(), 0);
    const std::vector<std::string> leftovers = pe.WorkspacePeLeftovers();
    EXPECT_EQ(leftovers.size(), sevenZip ? 0u : 1u);
    pe.b->ReleaseLetter();
    const auto wim = pe.UsbImage();
    EXPECT_EQ(pe.FromImage(wim, "/Program Files/VAZA/KitewingAppPE.exe"),
              std::optional<std::string>("PE side program, x64 build"));
    EXPECT_EQ(UsbPeBench::ImageCount(wim), 1);
  }
}

// A link in the PE archive that leads out of the unpacked tree is never followed onto the USB
// disk: nothing of what it leads to lands there, whatever becomes of the make.
TEST(UDiskPreparePe, ALinkInTheArchiveLeadingOutIsNotFollowed) {
  if (!UsbPeHasTools()) GTEST_SKIP() << "wimlib-imagex, 7z, mtools or dosfstools missing";
  UsbPeBench pe(true);
  pe.b->m.WriteFile("outside/secret.txt", "secret of the host");
  const std::filesystem::path tree = pe.b->m.Root() / "archive";
  std::filesystem::create_directory_symlink(pe.b->m.Root() / "outside", tree / "escape");
  MustRun({"sh", "-c", "cd '" + tree.string() + "' && 7z a -bd -snl '" +
                           (pe.b->m.Root() / "drives/C/$$Sandpiper$$/pe/pe.7z").string() + "' escape >/dev/null"});
  ASSERT_NE(RunTool({"7z", "l", "-slt", (pe.b->m.Root() / "drives/C/$$Sandpiper$$/pe/pe.7z").string()}).find("Path = escape"),
            std::string::npos);
  pe.b->Run();
  EXPECT_NE(pe.b->page.State(), 0);
  pe.b->ReleaseLetter();
  for (const std::string& entry : pe.b->Tree()) EXPECT_EQ(entry.find("secret"), std::string::npos) << entry;
  EXPECT_EQ(pe.b->Fsck(), "");
  EXPECT_TRUE(pe.WorkspacePeLeftovers().empty());
  EXPECT_EQ(sandpiper::test::ReadFileBytes(pe.b->m.Root() / "outside/secret.txt"), "secret of the host");
}

// An image whose folders or files are relative symbolic links (wimlib-imagex captures and applies
// them as they are) leading to C:\elsewhere, beside the workspace: the DISM route never creates
// or writes anything through them and fails with the step's text; on the 7-Zip route M starts
// empty and 7-Zip itself refuses to take out a link. Either way C:\elsewhere keeps what it
// held and gains nothing.
TEST(UDiskPreparePe, LinksOfTheImageAreNeverWrittenThrough) {
  if (!UsbPeHasTools()) GTEST_SKIP() << "wimlib-imagex, 7z, mtools or dosfstools missing";
  namespace fs = std::filesystem;
  // What each route shows for each link of pe_links_test::kImageLinks; empty: the make goes on.
  const char* const dismError[] = {"创建唯一资源标识符失败！", "创建PE背景图片目录失败！", "修改PE内部数据失败！",
                                   "复制PE程序失败！",         "修改PE内部数据失败！",     "写入产品名失败！"};
  const char* const sevenZipError[] = {"", "", "", "", "", "修改PE内部数据失败！"};
  static_assert(std::size(dismError) == std::size(pe_links_test::kImageLinks));
  static_assert(std::size(sevenZipError) == std::size(pe_links_test::kImageLinks));
  const std::map<std::string, std::string>& elsewhere = pe_links_test::ElsewhereFiles();
  for (const bool sevenZip : {false, true}) {
    for (std::size_t i = 0; i < std::size(dismError); ++i) {
      const pe_links_test::ImageLink& row = pe_links_test::kImageLinks[i];
      SCOPED_TRACE(std::string(sevenZip ? "7-Zip, " : "DISM, ") + row.link);
      UsbPeBench pe(sevenZip);
      UsbMakeBench& b = *pe.b;
      for (const auto& [name, bytes] : elsewhere) b.m.WriteFile("drives/C/elsewhere/" + name, bytes);
      pe.RebuildImage([&row](const fs::path& tree) {
        fs::create_directories((tree / row.link).parent_path());
        fs::create_symlink(row.target, tree / row.link);
      });
      b.Run();
      const std::string expected = sevenZip ? sevenZipError[i] : dismError[i];
      if (expected.empty()) {
        EXPECT_EQ(b.page.State(), 4) << b.page.LastError();
      } else {
        EXPECT_EQ(b.page.State(), 3);
        EXPECT_EQ(b.page.LastError(), expected);
      }
      EXPECT_EQ(UsbPeMountedImages(), 0);
      EXPECT_EQ(pe_links_test::FilesBelow(b.m.Root() / "drives/C/elsewhere"), elsewhere);
      EXPECT_FALSE(fs::exists(b.m.Root() / "drives/C/VAZA"));
      EXPECT_FALSE(fs::exists(b.m.Root() / "drives/C/Windows/Web"));
    }
  }
}

// A second make onto the same USB disk replaces the first one's PE tree: the image holds the
// second run's identifier, once.
TEST(UDiskPreparePe, ASecondMakeReplacesTheFirstOnesPe) {
  if (!UsbPeHasTools()) GTEST_SKIP() << "wimlib-imagex, 7z, mtools or dosfstools missing";
  for (bool sevenZip : {true, false}) {
    SCOPED_TRACE(sevenZip ? "7-Zip" : "DISM");
    UsbPeBench pe(sevenZip);
    pe.b->Run();
    ASSERT_EQ(pe.b->page.State(), 4) << pe.b->page.LastError();
    pe.b->page.onStatus = {};
    pe.b->Run();
    ASSERT_EQ(pe.b->page.State(), 4) << pe.b->page.LastError();
    pe.b->ReleaseLetter();
    std::string guidFile;
    for (const std::string& entry : pe.b->Tree())
      if (entry.rfind("::/$$Sandpiper$$/guid/{", 0) == 0) guidFile = entry.substr(std::string("::/$$Sandpiper$$/guid/").size());
    const auto wim = pe.UsbImage();
    EXPECT_EQ(UsbPeBench::ImageCount(wim), 1);
    int verify = -1;
    RunTool({"wimlib-imagex", "verify", wim.string()}, {}, &verify);
    EXPECT_EQ(verify, 0);
    const std::string json = RunTool({"base64", "-d"}, pe.FromImage(wim, "/Program Files/VAZA/identifier").value_or(""));
    const nlohmann::json id = nlohmann::json::parse(json, nullptr, false);
    ASSERT_TRUE(id.is_object()) << json;
    EXPECT_EQ(id.value("Guid", ""), guidFile);
    // The product line once, in front of the image's own script.
    const std::string line = std::string("\xFF\xFE", 2) + UsbPeUtf16(kUsbPeProductLine);
    EXPECT_EQ(pe.FromImage(wim, "/Windows/System32/pecmd.ini"),
              std::optional<std::string>(line + UsbPeScriptBytes(UsbPeScript::kWithBom)));
    EXPECT_EQ(pe.b->Fsck(), "");
  }
}

}  // namespace
