// The bcdedit stand-in run as a child program over a temporary machine: its store, its commands,
// its listing layout, its errors, its call records and its fault setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "standins/tools/bcdedit/BcdStore.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

using sandpiper::test::ReadFileBytes;
using sandpiper::test::TempMachine;

const std::string kBcdCurrent = "{4f6a3c2e-1b2d-11ef-9a10-0800200c9a66}";
const std::string kBcdOther = "{7d1e0c55-2f3a-4b6c-8d9e-0a1b2c3d4e5f}";
const std::string kBcdMemtest = "{b2721d73-1db4-4c62-bf78-c548a880142d}";
const std::string kBcdG1 = "{A1B2C3D4-0001-4000-8000-00000000AAAA}";
const std::string kBcdG2 = "{A1B2C3D4-0002-4000-8000-00000000BBBB}";

// The exit code stays -1 unless the run fills it in. The raw bytes sit beside the decoded text so
// that failure messages can print exactly what the tool wrote, and so that checks at the byte
// level can search the undecoded output.
struct BcdRun {
  int code = -1;
  std::wstring out;  // decoded from the ANSI code page
  std::string bytes;
};

BcdRun RunBcdEdit(const std::vector<std::string>& args) {
  std::vector<std::string> argv{(sandpiper::test::TestBinDir() / "standins" / "tools" / "bcdedit").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = sandpiper::test::RunCommand(argv);
  return {result.exitCode, platform::codepage::AnsiToWideBytes(result.out), result.out};
}

// A store as Windows leaves it: the boot manager, the running system (with a Chinese
// description), a second system and the memory test in the tools order.
std::string BcdSampleStore() {
  // Order matters: StoreTextRoundTrips expects SerializeStore to give back this exact text, with
  // the magic line first, then the "current" line, then each "object <id> <type>" header followed
  // by its key=value elements.
  return std::string(standin::bcd::kMagic) + "\n" + "current " + kBcdCurrent + "\n" + "object " +
         standin::bcd::kBootMgrGuid + " bootmgr\n" + "description=Windows Boot Manager\n" +
         "displayorder=" + kBcdCurrent + "," + kBcdOther + "\n" + "toolsdisplayorder=" + kBcdMemtest + "\n" +
         "timeout=30\n" + "object " + kBcdCurrent + " osloader\n" + "description=Windows 10 专业版\n" +
         "device=partition=C:\n" + "object " + kBcdOther + " osloader\n" + "description=Windows 7\n" +
         "object " + kBcdMemtest + " osloader\n" + "description=Windows Memory Diagnostic\n";
}

// Builds expected listings from UTF-8 constants, so the GUID strings can be spliced into wide
// literals.
std::wstring W(const std::string& utf8) { return platform::codepage::Utf8ToWideBytes(utf8); }

std::string Lower(std::string text) { return standin::bcd::LowerAscii(std::move(text)); }

// A bare call and /enum both list the boot manager and then only the loaders in displayorder.
TEST(BcdEditStandIn, ListingShowsTheBootManagerThenTheDisplayOrderInColumns) {
  TempMachine m;
  m.WriteFile("bcd.store", BcdSampleStore());
  const auto run = RunBcdEdit({});
  ASSERT_EQ(run.code, 0) << run.bytes;
  // Each element name is padded to column 24. A second displayorder value goes on its own line
  // indented by 24 spaces. The running entry appears as {current}. The memory test entry has no
  // section, because it is only in toolsdisplayorder.
  const std::wstring expected = L"\r\nWindows 启动管理器\r\n-------------\r\n"
                                L"identifier              {bootmgr}\r\n"
                                L"description             Windows Boot Manager\r\n"
                                L"displayorder            {current}\r\n"
                                L"                        " + W(kBcdOther) + L"\r\n"
                                L"toolsdisplayorder       " + W(kBcdMemtest) + L"\r\n"
                                L"timeout                 30\r\n"
                                L"\r\nWindows 启动加载器\r\n-------------\r\n"
                                L"identifier              {current}\r\n"
                                L"description             Windows 10 专业版\r\n"
                                L"device                  partition=C:\r\n"
                                L"\r\nWindows 启动加载器\r\n-------------\r\n"
                                L"identifier              " + W(kBcdOther) + L"\r\n"
                                L"description             Windows 7\r\n";
  EXPECT_EQ(run.out, expected);
  // The Chinese description reaches the reader in GBK.
  EXPECT_NE(run.bytes.find("Windows 10 \xD7\xA8\xD2\xB5\xB0\xE6\r\n"), std::string::npos);
  // An /enum with no identifier gives the same bytes as no arguments.
  EXPECT_EQ(RunBcdEdit({"/enum"}).out, expected);
}

TEST(BcdEditStandIn, RamDiskEntryRoundTrip) {
  TempMachine m;
  m.WriteFile("bcd.store", BcdSampleStore());
  // The options entry G2 is created and filled first, because G1's device and osdevice name it
  // after the comma, and a ramdisk value naming no options entry is refused.
  const std::vector<std::vector<std::string>> commands = {
      {"/create", kBcdG2, "/d", "Veltrim PE Online Install Mode", "/device"},
      {"/set", kBcdG2, "ramdisksdidevice", "partition=C:"},
      {"/set", kBcdG2, "ramdisksdipath", "\\$$SandpiperPE$$\\boot.sdi"},
      {"/create", kBcdG1, "/d", "Veltrim Windows PE", "/application", "osloader"},
      {"/set", kBcdG1, "device", "ramdisk=[C:]\\$$SandpiperPE$$\\pe.wim," + kBcdG2},
      {"/set", kBcdG1, "osdevice", "ramdisk=[C:]\\$$SandpiperPE$$\\pe.wim," + kBcdG2},
      {"/set", kBcdG1, "systemroot", "\\windows"},
      {"/set", kBcdG1, "detecthal", "Yes"},
      {"/set", kBcdG1, "winpe", "on"},
      {"/set", kBcdG1, "ems", "No"},
      {"/bootsequence", kBcdG1}};
  for (const auto& c : commands) {
    const auto run = RunBcdEdit(c);
    // Every command has at least three words, so c[2] is always there for the message.
    EXPECT_EQ(run.code, 0) << c[0] << " " << c[2] << ": " << run.bytes;
  }
  // Creating an identifier that already exists must not print the success word.
  EXPECT_EQ(RunBcdEdit({"/create", kBcdG2, "/d", "x", "/device"}).out.find(L"成功"), std::wstring::npos);

  // Listing one entry shows only its section. The boolean "on" comes back as "Yes", while "Yes"
  // and "No" stay as given.
  const auto g1 = RunBcdEdit({"/enum", kBcdG1});
  ASSERT_EQ(g1.code, 0);
  EXPECT_EQ(g1.out, L"\r\nWindows 启动加载器\r\n-------------\r\n"
                    L"identifier              " + W(Lower(kBcdG1)) + L"\r\n"
                    L"description             Veltrim Windows PE\r\n"
                    L"device                  ramdisk=[C:]\\$$SandpiperPE$$\\pe.wim," + W(kBcdG2) + L"\r\n"
                    L"osdevice                ramdisk=[C:]\\$$SandpiperPE$$\\pe.wim," + W(kBcdG2) + L"\r\n"
                    L"systemroot              \\windows\r\n"
                    L"detecthal               Yes\r\n"
                    L"winpe                   Yes\r\n"
                    L"ems                     No\r\n");
  // A lower-case identifier finds the entry. A device entry gets its own header and a shorter rule
  // than a loader.
  const auto g2 = RunBcdEdit({"/enum", Lower(kBcdG2)});
  EXPECT_EQ(g2.out, L"\r\n设备选项\r\n----\r\n"
                    L"identifier              " + W(Lower(kBcdG2)) + L"\r\n"
                    L"description             Veltrim PE Online Install Mode\r\n"
                    L"ramdisksdidevice        partition=C:\r\n"
                    L"ramdisksdipath          \\$$SandpiperPE$$\\boot.sdi\r\n");

  // The one-time sequence sits on the boot manager; the entry is not in the display order.
  auto store = standin::bcd::ParseStore(ReadFileBytes(m.Root() / "bcd.store"));
  ASSERT_TRUE(store);
  // /bootsequence writes a lower-cased element on the boot manager and leaves displayorder exactly
  // as the sample had it.
  EXPECT_EQ(*store->BootMgr()->Find("bootsequence"), Lower(kBcdG1));
  EXPECT_EQ(*store->BootMgr()->Find("displayorder"), kBcdCurrent + "," + kBcdOther);
  // "/enum all" shows the boot manager's bootsequence element in the same padded layout.
  const auto all = RunBcdEdit({"/enum", "all"});
  EXPECT_NE(all.out.find(L"bootsequence            " + W(Lower(kBcdG1)) + L"\r\n"), std::wstring::npos) << all.bytes;

  // Deleting the loader takes it out of the boot sequence too.
  EXPECT_EQ(RunBcdEdit({"/delete", kBcdG1}).code, 0);
  // /f is accepted on an ordinary entry as well as on {current}.
  EXPECT_EQ(RunBcdEdit({"/delete", kBcdG2, "/f"}).code, 0);
  store = standin::bcd::ParseStore(ReadFileBytes(m.Root() / "bcd.store"));
  ASSERT_TRUE(store);
  // Deleting G1 removed its bootsequence element, so the boot manager has no such key left.
  EXPECT_EQ(store->BootMgr()->Find("bootsequence"), nullptr);
  EXPECT_EQ(store->Find(Lower(kBcdG1)), nullptr);
  EXPECT_EQ(store->Find(Lower(kBcdG2)), nullptr);
  // Listing a deleted identifier is an error with exit code 1.
  EXPECT_EQ(RunBcdEdit({"/enum", kBcdG1}).code, 1);
}

TEST(BcdEditStandIn, DeletingAnEntryTakesItOutOfTheDisplayOrder) {
  TempMachine m;
  m.WriteFile("bcd.store", BcdSampleStore());
  // An entry other than {current} is deleted without /f.
  ASSERT_EQ(RunBcdEdit({"/delete", kBcdOther}).code, 0);
  const auto run = RunBcdEdit({});
  // {current} followed straight by toolsdisplayorder proves that the deleted identifier's
  // continuation line is gone from displayorder.
  EXPECT_NE(run.out.find(L"displayorder            {current}\r\ntoolsdisplayorder"), std::wstring::npos) << run.bytes;
  EXPECT_EQ(run.out.find(L"Windows 7"), std::wstring::npos);
  // {current} goes only with /f; then the listing has no {current} any more.
  EXPECT_EQ(RunBcdEdit({"/delete", "{current}"}).code, 1);
  EXPECT_EQ(RunBcdEdit({"/delete", "{CURRENT}", "/f"}).code, 0);
  // With the running entry gone, no line of the listing names {current}.
  EXPECT_EQ(RunBcdEdit({}).out.find(L"{current}"), std::wstring::npos);
}

// Every refused command: exit 1, a message, the store untouched.
TEST(BcdEditStandIn, ErrorsLeaveTheStoreAsItWas) {
  TempMachine m;
  m.WriteFile("bcd.store", BcdSampleStore());
  // Each case alone must fail, and each case runs against the same untouched sample store.
  const std::vector<std::vector<std::string>> cases = {
      {"/frobnicate"},
      {"/set", "current", "description", "x"},                         // not braced
      {"/set", "{12345678-1234-1234-1234-12345678901}", "description", "x"},  // short GUID
      {"/set", kBcdG1, "description", "x"},                             // no such entry
      {"/set", kBcdOther, "ramdisksdipath", "\\boot.sdi"},              // not an element of a loader
      {"/set", kBcdOther, "colour", "blue"},
      {"/set", kBcdOther, "device", "partition=Q:"},                    // no drive Q on the machine
      {"/set", kBcdOther, "device", "ramdisk=[C:]\\pe.wim"},            // no options entry
      {"/set", kBcdOther, "device", "ramdisk=[C:]\\pe.wim,{nope}"},
      {"/set", kBcdOther, "systemroot", "windows"},                     // not rooted
      {"/set", kBcdOther, "detecthal", "maybe"},
      {"/set", kBcdOther, "description", ""},
      // A line break would end the element's line in the store and damage it for every later call.
      {"/set", kBcdOther, "description", "Windows 7\nobject " + kBcdG1 + " device"},
      {"/set", kBcdOther, "description", "Windows 7\r"},
      {"/set", kBcdOther, "systemroot", "\\windows\ntimeout=5"},
      {"/create", kBcdG1, "/d", "PE\nobject " + kBcdG2 + " device", "/application", "osloader"},
      {"/set", "{bootmgr}", "timeout", "-1"},
      {"/set", kBcdOther, "description"},
      {"/create", kBcdOther, "/d", "again", "/application", "osloader"},  // exists
      {"/create", kBcdG1, "/d", "x", "/application", "bootsector"},
      {"/create", kBcdG1, "/description", "x", "/device"},
      {"/create", "{current}", "/d", "x", "/device"},
      {"/delete", "{bootmgr}", "/f"},
      {"/delete", "{current}"},
      {"/delete", kBcdOther, "/force"},
      {"/delete", kBcdG1},
      {"/bootsequence", kBcdG1},
      {"/bootsequence", "{bootmgr}"},
      {"/enum", kBcdG1},
      {"/store"},
      {"/store", "C:\\missing\\BCD", "/enum"},
      {"/store", "\\\\server\\share\\BCD", "/enum"},
      {"/store", "C:\\..\\..\\bcd.store", "/enum"}};  // ".." stops at the drive's root
  // A byte snapshot, so even a rewrite with the same content counts as unchanged only if it is
  // identical.
  const std::string before = ReadFileBytes(m.Root() / "bcd.store");
  for (const auto& c : cases) {
    const auto run = RunBcdEdit(c);
    std::string shown;
    for (const auto& a : c) shown += a + " ";
    // The arguments joined with spaces identify the failing case.
    EXPECT_EQ(run.code, 1) << shown;
    EXPECT_FALSE(run.out.empty()) << shown;
    EXPECT_EQ(ReadFileBytes(m.Root() / "bcd.store"), before) << shown;
  }
  // After every refusal the store still parses and lists fully.
  EXPECT_EQ(RunBcdEdit({"/enum", "all"}).code, 0);
}

TEST(BcdEditStandIn, AMissingOrDamagedStoreIsAnError) {
  TempMachine m;
  // No store has been written yet, so the tool reports the system's file-not-found message.
  auto run = RunBcdEdit({});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find(L"系统找不到指定的文件"), std::wstring::npos);
  // The magic line is right, but the rest does not make a valid store, so the damage message is
  // expected.
  m.WriteFile("bcd.store", "SANDPIPER-BCD 1\nobject {bootmgr} bootmgr\n");
  run = RunBcdEdit({"/enum"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find(L"损坏"), std::wstring::npos);
}

TEST(BcdEditStandIn, StoreOptionNamesAWindowsPath) {
  TempMachine m;
  m.WriteFile("drives/C/EFI/Microsoft/Boot/BCD", BcdSampleStore());
  const std::string path = "C:\\EFI\\Microsoft\\Boot\\BCD";
  // The Windows path maps onto the drive C folder of the temporary machine, so nothing lands in
  // the machine root's bcd.store.
  ASSERT_EQ(RunBcdEdit({"/store", path, "/create", kBcdG2, "/d", "PE", "/device"}).code, 0);
  EXPECT_FALSE(std::filesystem::exists(m.Root() / "bcd.store"));
  const auto store = standin::bcd::ParseStore(ReadFileBytes(m.DriveC() / "EFI" / "Microsoft" / "Boot" / "BCD"));
  ASSERT_TRUE(store);
  EXPECT_NE(store->Find(Lower(kBcdG2)), nullptr);
  // The option name is matched without regard to case.
  EXPECT_EQ(RunBcdEdit({"/STORE", path, "/enum", kBcdG2}).code, 0);
}

TEST(BcdEditStandIn, EachCallIsRecordedAndTheNthCanBeMadeToFail) {
  // The machine's settings make the second bcdedit call fail on purpose.
  TempMachine m("[standins]\nbcdedit.fail=2\n");
  m.WriteFile("bcd.store", BcdSampleStore());
  EXPECT_EQ(RunBcdEdit({"/set", kBcdOther, "description", "第一"}).code, 0);
  const auto failed = RunBcdEdit({"/set", kBcdOther, "description", "第二"});
  // The forced failure exits 1 with a message, like a real refusal.
  EXPECT_EQ(failed.code, 1);
  EXPECT_FALSE(failed.out.empty());
  // The store keeps the first description, so the failed call wrote nothing.
  EXPECT_NE(RunBcdEdit({"/enum", kBcdOther}).out.find(L"description             第一\r\n"), std::wstring::npos);
  // Every call is appended in order, the failed one included: its arguments separated by tabs, one
  // line per call, the UTF-8 text as given.
  EXPECT_EQ(ReadFileBytes(m.Root() / "bcdedit.log"),
            "/set\t" + kBcdOther + "\tdescription\t第一\n/set\t" + kBcdOther + "\tdescription\t第二\n/enum\t" + kBcdOther + "\n");
}

TEST(BcdEditStandIn, StoreTextRoundTrips) {
  // Parsing and then serializing the sample gives back the identical text.
  const auto store = standin::bcd::ParseStore(BcdSampleStore());
  ASSERT_TRUE(store);
  EXPECT_EQ(standin::bcd::SerializeStore(*store), BcdSampleStore());
  // Only version 1 of the magic line is accepted.
  EXPECT_FALSE(standin::bcd::ParseStore("SANDPIPER-BCD 2\n"));
  EXPECT_FALSE(standin::bcd::ParseStore("SANDPIPER-BCD 1\ndescription=x\n"));  // element before any object
  // bootsector is not an object type the store accepts, matching its refusal in /create.
  EXPECT_FALSE(standin::bcd::ParseStore("SANDPIPER-BCD 1\nobject " + kBcdOther + " bootsector\n"));
  // The same identifier in two object headers makes the whole store invalid.
  EXPECT_FALSE(standin::bcd::ParseStore("SANDPIPER-BCD 1\nobject " + kBcdOther + " osloader\nobject " + kBcdOther +
                                        " device\n"));
}

}  // namespace
