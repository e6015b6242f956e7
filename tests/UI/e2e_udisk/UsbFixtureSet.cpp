/*
 * Builds, at test time, every file a USB-disk renew downloads, and records each one's name, size
 * and MD5 for the JSON texts a test server sends. MakeUsbFixtureSet writes pattern files and small
 * text files, packs trees with external tools through RunOrThrow, and passes each output to
 * Describe, which fills byKey under its resource key. A ".work" folder under the target holds the
 * intermediate trees and is wiped before and after the build. RecordJson reads byKey, so it needs
 * a set returned by MakeUsbFixtureSet.
 */
#include "tests/UI/e2e_udisk/UsbFixtureSet.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/fixtures/PatternBytes.h"
#include "tests/fixtures/RunTool.h"

namespace e2e_udisk {

namespace fs = std::filesystem;

namespace {

std::string RunOrThrow(const std::vector<std::string>& argv) {
  int code = -1;
  const platform::process::HostCommandResult r = sandpiper::test::RunCommand(argv);
  // A process ended by a signal counts as code -1, so it fails even when exitCode happens to read
  // 0.
  code = r.signal == 0 ? r.exitCode : -1;
  // The tool's stdout and stderr go into the message so a failing step shows its own output.
  if (code != 0) throw std::runtime_error(argv[0] + " failed (" + std::to_string(code) + "): " + r.out + r.err);
  return r.out;
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Checked after the write, so a failed open or write throws instead of leaving a partial file
  // that Describe would then measure.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

UsbFixtureFile Describe(const fs::path& file) {
  UsbFixtureFile f;
  f.fileName = file.filename().string();
  f.size = fs::file_size(file);
  // md5sum prints the 32 hex digits of the digest before the file name, so the first 32 characters
  // are the digest alone.
  f.md5 = RunOrThrow({"md5sum", file.string()}).substr(0, 32);
  return f;
}

// A 7z archive of everything in `tree`, made by Debian's 7z.
void SevenZip(const fs::path& archive, const fs::path& tree) {
  // 7z "a" adds to an existing archive, so removing it first keeps entries from an earlier run
  // out.
  fs::remove(archive);
  // The "*" pattern puts the tree's contents at the archive root rather than under the tree's own
  // folder name.
  RunOrThrow({"7z", "a", "-t7z", "-bd", "-y", archive.string(), (tree / "*").string()});
}

}  // namespace

std::string FixturePecmdBytes() {
  // "LOGO X:\Windows\Web\Wallpaper\Windows\img0.jpg\r\nEXEC X:\Program Files\VAZA\KitewingAppPE.exe\r\n"
  const std::u16string text =
      u"LOGO X:\\Windows\\Web\\Wallpaper\\Windows\\img0.jpg\r\nEXEC X:\\Program Files\\VAZA\\KitewingAppPE.exe\r\n";
  // Byte-order mark, then each UTF-16 code unit low byte first: 'L' (0x004C) becomes 0x4C then
  // 0x00.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

UsbFixtureSet MakeUsbFixtureSet(const fs::path& folder, const UsbFixtureInputs& inputs) {
  UsbFixtureSet set;
  set.folder = folder;
  fs::create_directories(folder);
  const fs::path work = folder / ".work";
  // Clearing leftovers means the capture and the archives hold only this run's files.
  fs::remove_all(work);
  fs::create_directories(work);

  // The image.
  WriteBytes(folder / "win10_e2e.iso", sandpiper::test::PatternBytes(inputs.imageBytes, 0x5A17E2E));
  // Describe reads the file back, so the recorded size and MD5 come from the bytes actually
  // written.
  set.image = Describe(folder / "win10_e2e.iso");

  // The PE image: a tree with the start-up script captured by wimlib-imagex.
  const fs::path peRoot = work / "winpe-root";
  WriteBytes(peRoot / "Windows" / "System32" / "pecmd.ini", FixturePecmdBytes());
  WriteBytes(peRoot / "Windows" / "System32" / "winpeshl.ini", "[LaunchApps]\r\n%SYSTEMDRIVE%\\Windows\\System32\\pecmd.exe\r\n");
  WriteBytes(peRoot / "Windows" / "Web" / "Wallpaper" / "Windows" / "readme.txt", "wallpapers come from the maker\r\n");
  const fs::path archiveTree = work / "pe-archive";
  fs::create_directories(archiveTree / "pe");
  // The WIM is captured uncompressed into the tree that both udisk archives pack.
  RunOrThrow({"wimlib-imagex", "capture", peRoot.string(), (archiveTree / "pe" / "winpe.wim").string(), "Sandpiper PE",
              "--compress=none"});
  fs::copy_file(inputs.biosLoader, archiveTree / "BOOTMGR");
  fs::create_directories(archiveTree / "EFI" / "BOOT");
  fs::copy_file(inputs.efiProgram, archiveTree / "EFI" / "BOOT" / "BOOTX64.EFI");
  WriteBytes(archiveTree / "boot" / "bcd.txt", "the PE's boot configuration is made on the disk\r\n");
  for (const char* key : {"RERivOD_v2.3_udisk", "RERivOD_Plus_udisk"}) {
    const fs::path archive = folder / (std::string(key) + ".7z");
    SevenZip(archive, archiveTree);
    set.byKey[key] = Describe(archive);
  }
  // The listing comes from the v2.3 archive only.
  set.peTreeListing = RunOrThrow({"7z", "l", "-slt", (folder / "RERivOD_v2.3_udisk.7z").string()});
  // The online PE files and the boot package, for a complete table.
  for (const char* key : {"RERivOD_v2.3_online", "RERivOD_Plus_online"}) {
    WriteBytes(folder / (std::string(key) + ".wim"), sandpiper::test::PatternBytes(96 * 1024 + 3, 11));
    set.byKey[key] = Describe(folder / (std::string(key) + ".wim"));
  }
  WriteBytes(folder / "boot.7z.tree" / "boot.txt", "boot package\r\n");
  SevenZip(folder / "boot.7z", folder / "boot.7z.tree");
  // Only boot.7z stays in the folder; its source tree is removed.
  fs::remove_all(folder / "boot.7z.tree");
  set.byKey["boot"] = Describe(folder / "boot.7z");

  // Hotfixes of both architectures.
  std::uint32_t seed = 100;
  for (const char* arch : {"x64", "x86"}) {
    for (const std::string base : {"win7-fix-KB4490628-", "Windows6.1-KB2990941-v3-", "Windows6.1-KB3087873-v2-",
                                   "win7-fix-KB4474419-v3-"}) {
      const std::string key = base + arch;
      WriteBytes(folder / (key + ".msu"), sandpiper::test::PatternBytes(40 * 1024 + seed, seed));
      ++seed;
      set.byKey[key] = Describe(folder / (key + ".msu"));
    }
  }
  // Driver archives (an INF in a 7z) and their lists.
  for (const char* family : {"Win7x64", "Win7x86", "Win10x64", "Win10x86"}) {
    const std::string f(family);
    const fs::path tree = work / ("drivers-" + f);
    // The family name in the INF's comment line makes each family's archive differ.
    WriteBytes(tree / "net" / "e1000.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\n; " + f + "\r\n");
    SevenZip(folder / ("Devices_" + f + ".7z"), tree);
    set.byKey["Devices_" + f + "_7z"] = Describe(folder / ("Devices_" + f + ".7z"));
    // One tab-separated line pairs a hardware ID with the INF path and the family.
    WriteBytes(folder / ("Devices_" + f + ".db"), "PCI\\VEN_8086&DEV_100E\tnet\\e1000.inf\t" + f + "\n");
    set.byKey["Devices_" + f + "_db"] = Describe(folder / ("Devices_" + f + ".db"));
  }
  // The Daemon programs.
  for (const char* arch : {"X64", "X86"}) {
    const std::string name = std::string("VTDaemon") + arch + ".exe";
    // arch[1] is '6' only for "X64", so that file gets seed 64 and "X86" gets 86.
    WriteBytes(folder / name, sandpiper::test::PatternBytes(20 * 1024 + 7, arch[1] == '6' ? 64 : 86));
    set.byKey[std::string("Daemon") + arch + "_v1.1"] = Describe(folder / name);
  }
  fs::remove_all(work);
  return set;
}

std::string UsbFixtureSet::RecordJson(const std::string& key, const std::string& base) const {
  // at() throws std::out_of_range for a key the set never made.
  const UsbFixtureFile& file = byKey.at(key);
  return "{\"file_name\":\"" + file.fileName + "\",\"file_size\":" + std::to_string(file.size) + ",\"file_md5\":\"" +
         file.md5 + "\",\"url\":\"" + base + "/files/" + file.fileName + "\"}";
}

std::string UsbFixtureSet::CatalogueJsonFor(const std::string& base, const UsbFixtureInputs& inputs,
                                            const UsbFixtureFile& image) {
  // Only systemVal, arch, the image's size, name and MD5, and base vary; "{sp}" stays literal in
  // mirror_url.
  return "{\"code\":200,\"msg\":\"success\",\"result\":[{\"system_val\":\"" + inputs.systemVal +
         "\",\"system_name\":\"Windows 10\",\"logo_url\":\"\",\"data\":[{\"mirror_val\":\"win10_22h2_pro_e2e\","
         "\"mirror_name\":\"Windows 10 专业版\",\"is_recommend\":1,\"mirror_index\":6,\"arch\":\"" +
         inputs.arch + "\",\"mirror_size\":" + std::to_string(image.size) +
         ",\"update_time\":\"2024-03-12 10:20:00\",\"mirror_url\":\"" + base + "/mirror{sp}/" + image.fileName +
         "\",\"mirror_suffix\":\"iso\",\"mirror_md5\":\"" + image.md5 +
         "\",\"mirror_version\":19045,\"version\":\"22H2\"}]}]}";
}

}  // namespace e2e_udisk
