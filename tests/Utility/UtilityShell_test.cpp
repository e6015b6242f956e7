/*
 * Tests the shell helpers against outside tools: shortcuts written by CreateShortcut are read back
 * with lnkinfo, archives made by zip or Python's zipfile are unpacked by UnzipToFolder and checked
 * with 7z, and the volume probes run against a FakeStorageDevices installed through
 * ScopedDeviceIo. Other tests cover the BitLocker answer from drive settings or a write probe,
 * extraction of a registered resource, and creating a folder chain. Paths inside the TempMachine
 * take drive form such as C:\out, while HostText names a host file in a form the helpers accept
 * directly.
 */
#include "Utility/UtilityShell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/Com.h"
#include "platform/fs/PathMap.h"
#include "platform/fs/Resource.h"
#include "tests/Utility/FakeStorageDevices.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace fs = std::filesystem;
using sandpiper::test::BuildDescriptor;
using sandpiper::test::FakeStorageDevices;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::RunTool;
using sandpiper::test::TempMachine;

namespace {

void WriteBytes(const fs::path& p, const std::string& bytes) {
  // Parent folders are created first so callers can write at any depth; binary mode keeps the
  // bytes unchanged.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The value of a "Name<tab>: value" line of lnkinfo's report.
std::string LnkField(const std::string& report, const std::string& name) {
  // The leading tab makes the match start at a field name; an absent field gives "<missing>".
  std::size_t at = report.find("\t" + name);
  if (at == std::string::npos) return "<missing>";
  at = report.find(": ", at);
  const std::size_t end = report.find('\n', at);
  // The value runs from just after ": " to the end of that line.
  return report.substr(at + 2, end - at - 2);
}

TEST(CreateShortcut, WritesAShortcutThatLnkinfoReads) {
  // Label and serial become the volume fields lnkinfo reports, and the 1234-byte target gives the
  // file size field.
  TempMachine machine("[drive.C]\nLabel=System\nSerial=1A2B3C4D\n");
  WriteBytes(machine.DriveC() / "Program Files" / "Sandpiper" / "Sandpiper.exe", std::string(1234, 'x'));
  fs::create_directories(machine.DriveC() / "Users" / "Public" / "Desktop");
  ASSERT_TRUE(Utility::CreateShortcut(L"C:\\Program Files\\Sandpiper\\Sandpiper.exe", L"C:\\Users\\Public\\Desktop",
                                      L"Sandpiper一键重装", L"重装系统"));
  const fs::path link = machine.DriveC() / "Users" / "Public" / "Desktop" / "Sandpiper一键重装.lnk";
  ASSERT_TRUE(fs::exists(link));
  int code = -1;
  const std::string report = RunTool({"lnkinfo", link.string()}, "", &code);
  ASSERT_EQ(code, 0) << report;
  EXPECT_EQ(LnkField(report, "Local path"), "C:\\Program Files\\Sandpiper\\Sandpiper.exe") << report;
  EXPECT_EQ(LnkField(report, "Description"), "重装系统") << report;
  EXPECT_EQ(LnkField(report, "File size"), "1234 bytes") << report;
  EXPECT_EQ(LnkField(report, "Volume label"), "System") << report;
  // lnkinfo prints the serial in lowercase hex.
  EXPECT_EQ(LnkField(report, "Drive serial number"), "0x1a2b3c4d") << report;
  // No working directory is stored.
  EXPECT_EQ(LnkField(report, "Working directory"), "<missing>");
  EXPECT_FALSE(platform::com::IsInitialized());  // the call balanced its initialisation
}

TEST(CreateShortcut, NameSuffixRulesAndReplacement) {
  TempMachine machine;
  fs::create_directories(machine.DriveC() / "links");
  // "APP.LNK" is stored as app.lnk, and a trailing separator on the folder is accepted.
  ASSERT_TRUE(Utility::CreateShortcut(L"C:\\a.exe", L"C:\\links\\", L"APP.LNK", L"one"));
  EXPECT_TRUE(fs::exists(machine.DriveC() / "links" / "app.lnk"));
  EXPECT_FALSE(fs::exists(machine.DriveC() / "links" / "APP.LNK"));
  // A name without the suffix gets ".lnk" appended and keeps its case.
  ASSERT_TRUE(Utility::CreateShortcut(L"C:\\a.exe", L"C:\\links", L"Tool", L"two"));
  EXPECT_TRUE(fs::exists(machine.DriveC() / "links" / "Tool.lnk"));
  // Writing again replaces the file (which keeps the name it has, as Windows names are
  // matched without regard to case).
  ASSERT_TRUE(Utility::CreateShortcut(L"C:\\b.exe", L"C:\\links", L"Tool.lnk", L"three"));
  const std::string report = RunTool({"lnkinfo", (machine.DriveC() / "links" / "Tool.lnk").string()});
  EXPECT_EQ(LnkField(report, "Local path"), "C:\\b.exe");
  EXPECT_EQ(LnkField(report, "Description"), "three");
}

TEST(CreateShortcut, RefusesMissingFolderAndEmptyArguments) {
  TempMachine machine;
  // A missing folder is not created.
  EXPECT_FALSE(Utility::CreateShortcut(L"C:\\a.exe", L"C:\\nowhere", L"x", L""));
  EXPECT_FALSE(fs::exists(machine.DriveC() / "nowhere"));
  // An empty target or an empty name is refused.
  EXPECT_FALSE(Utility::CreateShortcut(L"", L"C:\\", L"x", L""));
  EXPECT_FALSE(Utility::CreateShortcut(L"C:\\a.exe", L"C:\\", L"", L""));
}

TEST(CreateShortcut, ThreadInOtherThreadingModelFails) {
  TempMachine machine;
  // The thread joins the multithreaded apartment first; CreateShortcut then fails and writes
  // nothing, and the test undoes its own initialisation.
  ASSERT_EQ(platform::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_FALSE(Utility::CreateShortcut(L"C:\\a.exe", L"C:\\", L"x", L""));
  platform::CoUninitialize();
  EXPECT_FALSE(fs::exists(machine.DriveC() / "x.lnk"));
}

TEST(VolumeDescriptorProbes, BusTypeAndRemovableMedia) {
  TempMachine machine;
  FakeStorageDevices fake;
  storage_io::ScopedDeviceIo scoped(&fake);
  sandpiper::test::DescriptorSpec vhd{"Msft", "Virtual Disk", "1.0", ""};
  vhd.busType = BusTypeVirtual;
  sandpiper::test::DescriptorSpec usb{"Kingston", "DataTraveler", "PMAP", "", false, BusTypeUsb};
  // card sets the flag that usb leaves false and has a bus type of 12.
  sandpiper::test::DescriptorSpec card{"Generic", "SD Card", "1.0", "", true, 12};
  fake.devices[L"\\\\.\\V:"].descriptor = BuildDescriptor(vhd);
  fake.devices[L"\\\\.\\U:"].descriptor = BuildDescriptor(usb);
  fake.devices[L"\\\\.\\S:"].descriptor = BuildDescriptor(card);
  // Q: is listed but has no descriptor, so it does not answer.
  fake.devices[L"\\\\.\\C:"].descriptor = BuildDescriptor({"", "Samsung SSD", "1", "S1"});
  fake.devices[L"\\\\.\\Q:"];  // does not answer

  // A trailing separator after the drive is dropped before opening, so the first open is recorded
  // as "\\.\V:".
  EXPECT_TRUE(Utility::IsVirtualDiskVolume(L"\\\\.\\V:\\"));
  EXPECT_FALSE(Utility::IsVirtualDiskVolume(L"\\\\.\\U:"));
  EXPECT_TRUE(Utility::IsRemovableOrUsbVolume(L"\\\\.\\U:"));
  EXPECT_TRUE(Utility::IsRemovableOrUsbVolume(L"\\\\.\\S:\\"));
  EXPECT_FALSE(Utility::IsRemovableOrUsbVolume(L"\\\\.\\C:"));
  // A device that does not answer and one that is absent both read as false.
  EXPECT_FALSE(Utility::IsRemovableOrUsbVolume(L"\\\\.\\Q:"));
  EXPECT_FALSE(Utility::IsVirtualDiskVolume(L"\\\\.\\Z:"));
  EXPECT_EQ(fake.opened[0], L"\\\\.\\V:");
  // Every handle the probes opened was closed again.
  EXPECT_EQ(fake.openHandles, 0);
}

TEST(IsVolumeBitLockerProtected, PropertyThenWriteProbe) {
  // C: and D: report protection values 1 and 2 through settings, and D: is mapped to its own
  // folder.
  TempMachine machine("[drive.C]\nBitLockerProtection=1\n[drive.D]\nBitLockerProtection=2\n[drives]\nD=drives/D\n");
  fs::create_directories(machine.Root() / "drives" / "D");
  EXPECT_EQ(Utility::IsVolumeBitLockerProtected(L"C:\\"), 1);
  // Value 2 gives 0, while 1, 3 and 5 give 1.
  EXPECT_EQ(Utility::IsVolumeBitLockerProtected(L"D:\\"), 0);
  for (const char* value : {"3", "5"}) {
    machine.WriteIni(std::string("[drive.C]\nBitLockerProtection=") + value + "\n");
    EXPECT_EQ(Utility::IsVolumeBitLockerProtected(L"C:\\"), 1) << value;
  }

  // Without the property a writable volume answers 0 and keeps no probe folder.
  machine.WriteIni("");
  fs::create_directories(machine.DriveC() / "keep");
  EXPECT_EQ(Utility::IsVolumeBitLockerProtected(L"C:\\"), 0);
  std::vector<std::string> left;
  // Only keep remains, so the write probe removed its folder.
  for (const auto& e : fs::directory_iterator(machine.DriveC())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep"});
  // A volume that cannot be written counts as protected.
  EXPECT_EQ(Utility::IsVolumeBitLockerProtected(L"Q:\\"), 1);
}

TEST(ExtractResourceToFile, WritesTheResourceOrNothing) {
  TempMachine machine;
  // The resource is registered under "#301", the form the number 301 is looked up by.
  platform::resource::RegisterResource(L"BIN", L"#301", std::string("MZ\0\1resource", 13));
  // The type "bin" matches the registered "BIN", so the match ignores case.
  EXPECT_TRUE(Utility::ExtractResourceToFile(L"bin", 301, L"C:\\res.bin"));
  EXPECT_EQ(ReadFileBytes(machine.DriveC() / "res.bin"), std::string("MZ\0\1resource", 13));
  // A missing id or type writes no file.
  EXPECT_FALSE(Utility::ExtractResourceToFile(L"BIN", 302, L"C:\\missing.bin"));
  EXPECT_FALSE(fs::exists(machine.DriveC() / "missing.bin"));
  EXPECT_FALSE(Utility::ExtractResourceToFile(L"OTHER", 301, L"C:\\missing.bin"));
  EXPECT_FALSE(fs::exists(machine.DriveC() / "missing.bin"));
  platform::resource::RemoveResource(L"BIN", L"#301");
}

// One progress call: the entry name, bytes written so far over all entries, and the total.
struct Call {
  std::string name;
  std::uint64_t written, total;
};

// A test's own file, named in the explicit host-path form (UTF-8).
std::string HostText(const fs::path& p) { return platform::fs::WideToHostName(platform::fs::HostPathText(p)); }

// An archive made by Info-ZIP's zip: a folder entry, a file of 10000 bytes inside it and a
// small file at the top.
fs::path MakeArchive(const fs::path& work) {
  const fs::path src = work / "src";
  std::string big(10000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  WriteBytes(src / "docs" / "big.bin", big);
  WriteBytes(src / "top.txt", "hello");
  int code = -1;
  const std::string out = sandpiper::test::RunTool(
      {"sh", "-c", "cd '" + src.string() + "' && zip -q -0 -r ../a.zip docs top.txt"}, "", &code);
  EXPECT_EQ(code, 0) << out;
  return work / "a.zip";
}

TEST(UnzipToFolder, ExtractsFoldersAndFilesWithProgress) {
  TempMachine machine;
  const fs::path zip = MakeArchive(machine.Root());
  std::vector<Call> calls;
  ASSERT_TRUE(Utility::UnzipToFolder(HostText(zip), "C:\\out", [&](const std::string& n, std::uint64_t w, std::uint64_t t) {
    calls.push_back({n, w, t});
    return true;
  }));
  EXPECT_EQ(ReadFileBytes(machine.DriveC() / "out" / "docs" / "big.bin"), ReadFileBytes(machine.Root() / "src" / "docs" / "big.bin"));
  EXPECT_EQ(ReadFileBytes(machine.DriveC() / "out" / "top.txt"), "hello");

  // Folder entry: one call; big.bin: 4096, 8192, 10000, then once for the entry; top.txt: 10005 twice.
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const Call& c : calls) {
    seen.push_back({c.name, c.written});
    // The total is the uncompressed size of both files: 10000 + 5 = 10005.
    EXPECT_EQ(c.total, 10005u);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{{"docs/", 0},
                                                                      {"docs/big.bin", 4096},
                                                                      {"docs/big.bin", 8192},
                                                                      {"docs/big.bin", 10000},
                                                                      {"docs/big.bin", 10000},
                                                                      {"top.txt", 10005},
                                                                      {"top.txt", 10005}}));
  // 7-Zip agrees with what is on disk.
  const std::string listing = RunTool({"7z", "l", "-slt", zip.string()});
  EXPECT_NE(listing.find("Path = docs/big.bin\nFolder = -\nSize = 10000"), std::string::npos) << listing;
}

TEST(UnzipToFolder, CallbackFalseStopsAtOnce) {
  TempMachine machine;
  const fs::path zip = MakeArchive(machine.Root());
  int calls = 0;
  EXPECT_FALSE(Utility::UnzipToFolder(HostText(zip), "C:\\out", [&](const std::string&, std::uint64_t w, std::uint64_t) {
    ++calls;
    // Returning false once written reaches 4096 stops the unpack: the folder entry at 0 gets true,
    // big.bin at 4096 gets false.
    return w < 4096;
  }));
  EXPECT_EQ(calls, 2);  // the folder entry, then the first block of big.bin
  // No later entry is written.
  EXPECT_FALSE(fs::exists(machine.DriveC() / "out" / "top.txt"));
  // A null callback is accepted, and so is a host-form destination.
  EXPECT_TRUE(Utility::UnzipToFolder(HostText(zip), HostText(machine.Root() / "host-out"), nullptr));
  EXPECT_EQ(ReadFileBytes(machine.Root() / "host-out" / "top.txt"), "hello");
}

TEST(UnzipToFolder, MissingOrBrokenArchiveFails) {
  TempMachine machine;
  EXPECT_FALSE(Utility::UnzipToFolder(HostText(machine.Root() / "none.zip"), "C:\\out", nullptr));
  WriteBytes(machine.Root() / "bad.zip", "PK not really a zip");
  EXPECT_FALSE(Utility::UnzipToFolder(HostText(machine.Root() / "bad.zip"), "C:\\out", nullptr));
}

// Archives with hostile or unusual names, written by Python's zipfile (which stores names as
// given).
fs::path PythonZip(const fs::path& zip, const std::vector<std::string>& names) {
  // Each name is placed into the script as a Python expression, so "'x'*300" gives a 300-character
  // name.
  std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
  for (const std::string& n : names) script += "z.writestr(" + n + ", b'data')\n";
  script += "z.close()\n";
  int code = -1;
  const std::string out = RunTool({"python3", "-c", script, zip.string()}, "", &code);
  EXPECT_EQ(code, 0) << out;
  return zip;
}

TEST(UnzipToFolder, RefusesNamesThatLeaveTheFolderBeforeWritingAnything) {
  TempMachine machine;
  // The doubled backslashes reach Python as single ones, so both separator styles are tried.
  const char* hostile[] = {"'../evil.txt'", "'a/../../evil.txt'", "'/abs.txt'", "'C:/windows/evil.txt'",
                           "'..\\\\evil.txt'", "'a\\\\..\\\\..\\\\evil.txt'", "'x'*300"};
  int i = 0;
  for (const char* name : hostile) {
    // first.txt comes before each hostile name, so its absence afterwards shows every name is
    // checked before any file is written.
    const fs::path zip = PythonZip(machine.Root() / ("h" + std::to_string(i++) + ".zip"), {"'first.txt'", name});
    EXPECT_FALSE(Utility::UnzipToFolder(HostText(zip), "C:\\out\\in", nullptr)) << name;
    EXPECT_FALSE(fs::exists(machine.DriveC() / "out" / "in" / "first.txt")) << name;
    EXPECT_FALSE(fs::exists(machine.DriveC() / "out" / "evil.txt")) << name;
  }
  // Names that only look alike are fine.
  const fs::path ok = PythonZip(machine.Root() / "ok.zip", {"'a..b/c...txt'", "'中文/文件.txt'"});
  EXPECT_TRUE(Utility::UnzipToFolder(HostText(ok), "C:\\out\\in", nullptr));
  // Dots inside a name are not read as parent steps.
  EXPECT_EQ(ReadFileBytes(machine.DriveC() / "out" / "in" / "a..b" / "c...txt"), "data");
  EXPECT_EQ(ReadFileBytes(machine.DriveC() / "out" / "in" / "中文" / "文件.txt"), "data");
}

TEST(CreateDirectoriesIfMissing, CreatesTheChain) {
  TempMachine machine;
  Utility::CreateDirectoriesIfMissing(L"C:\\a\\b\\c");
  EXPECT_TRUE(fs::is_directory(machine.DriveC() / "a" / "b" / "c"));
  // A second call on an existing chain still leaves the folders in place.
  Utility::CreateDirectoriesIfMissing(L"C:\\a\\b\\c");
  EXPECT_TRUE(fs::is_directory(machine.DriveC() / "a" / "b" / "c"));
  // An empty path is accepted and returns without creating anything.
  Utility::CreateDirectoriesIfMissing(L"");
}

}  // namespace
