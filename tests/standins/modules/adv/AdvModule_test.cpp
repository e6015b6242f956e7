// adv.dll as the program loads it: its four exports (three in the build without
// getRUVAdvertiseMgrDLL2), the manager scripted by adv.json, and the record of calls.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "UI/IAdvertiseModule.h"
#include "platform/module/Module.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::TempMachine;

namespace {

// Reads the whole file as bytes; a file that cannot be opened reads as empty.
std::string Read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The module copied onto the machine's C: drive and loaded by that Windows path, as the program
// loads it from its folder.
std::wstring Place(const TempMachine& machine, const char* path) {
  // Overwrites any existing copy, so the module always comes from the build path given.
  std::filesystem::copy_file(path, machine.DriveC() / "adv.dll", std::filesystem::copy_options::overwrite_existing);
  return L"C:\\adv.dll";
}

// Collects every text the manager reports, in order.
class Callback final : public IBLLAdvertiseMgrInterface {
 public:
  void ReportAdStatus(const wchar_t* text) override { texts.emplace_back(text); }
  std::vector<std::wstring> texts;
};

struct Entries {
  // get and get2 share one function type; an export that is absent stays null.
  GetRUVAdvertiseMgrProc get = nullptr, get2 = nullptr;
  ReleaseRUVAdvertiseMgrProc release = nullptr;
  ReleaseRUVAdvertiseMgrProc2 release2 = nullptr;
};

Entries Load(const TempMachine& machine, const char* path) {
  HMODULE module = platform::LoadLibraryW(Place(machine, path).c_str());
  // A failed load counts as a test failure, and the entries all stay null, so the caller's
  // assertion stops the test.
  EXPECT_NE(module, nullptr);
  Entries e;
  if (!module) return e;
  e.get = reinterpret_cast<GetRUVAdvertiseMgrProc>(platform::GetProcAddress(module, kGetAdvertiseMgrExport));
  e.get2 = reinterpret_cast<GetRUVAdvertiseMgrProc>(platform::GetProcAddress(module, kGetAdvertiseMgrExport2));
  e.release = reinterpret_cast<ReleaseRUVAdvertiseMgrProc>(platform::GetProcAddress(module, kReleaseAdvertiseMgrExport));
  e.release2 =
      reinterpret_cast<ReleaseRUVAdvertiseMgrProc2>(platform::GetProcAddress(module, kReleaseAdvertiseMgrExport2));
  return e;
}

TEST(AdvModule, TheScriptDecidesTextsAndOutcomeAndEveryCallIsRecorded) {
  TempMachine machine;
  const Entries e = Load(machine, SANDPIPER_ADV_MODULE);
  ASSERT_TRUE(e.get && e.get2 && e.release && e.release2);
  // A missing or unparsable script gives no texts and a true outcome. A false task flag still lets
  // the texts through.
  struct Case {
    const char* script;  // null: no adv.json
    bool flag;
    std::vector<std::wstring> texts;
    bool opened;
  } cases[] = {
      {nullptr, true, {}, true},
      {"not json", true, {}, true},
      {R"({"outcome": false, "texts": ["a\tb", 7, "\u4e2d"]})", true, {L"a\tb", L"\u4e2d"}, false},
      {R"({"outcome": true, "texts": ["\u4e2d"]})", false, {L"\u4e2d"}, true},
  };
  std::string expected;
  int number = 0;
  // Each case takes a fresh manager from get2, so the log numbers the managers 1 to 4 in case
  // order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script ? c.script : "none");
    // adv.json is removed first, so a case without a script never sees the previous case's file.
    std::filesystem::remove(machine.Root() / "adv.json");
    if (c.script) std::ofstream(machine.Root() / "adv.json") << c.script;
    Callback callback;
    IBLLAdvertiseMgr* manager = e.get2();
    ASSERT_NE(manager, nullptr);
    manager->SetTaskFlag(c.flag);
    manager->SetCallback(&callback);
    manager->SetUserId(L"u-1\n");
    EXPECT_EQ(manager->OpenItem(L"one", L"two\\", L"\u4e09"), c.opened);
    EXPECT_EQ(callback.texts, c.texts);
    e.release2(&manager);
    EXPECT_EQ(manager, nullptr) << "released through the pointer's address";
    const std::string n = std::to_string(++number);
    // The log holds tab-separated lines of call name, manager number and arguments. In arguments,
    // a line feed is written as \n, a tab as \t and a backslash doubled, with other text in UTF-8.
    expected += "get2\t" + n + "\ntaskflag\t" + n + (c.flag ? "\t1\n" : "\t0\n") + "callback\t" + n + "\t1\nuser\t" + n +
                "\tu-1\\n\nopen\t" + n + "\tone\ttwo\\\\\t\xe4\xb8\x89\n";
    // Only the script's string entries reach the callback and the log; the number 7 in the third
    // case is skipped.
    for (const std::wstring& t : c.texts) expected += "status\t" + n + (t == L"a\tb" ? "\ta\\tb\n" : "\t\xe4\xb8\xad\n");
    expected += "result\t" + n + (c.opened ? "\t1\n" : "\t0\n") + "release2\t" + n + "\n";
  }
  EXPECT_EQ(Read(machine.Root() / "adv-calls.log"), expected);
  // The first export hands out the module's one manager; the first release takes it back.
  IBLLAdvertiseMgr* first = e.get();
  EXPECT_EQ(e.get(), first);
  e.release();
  // The first export continues the numbering after the four get2 managers, so its manager is
  // number 5.
  EXPECT_NE(Read(machine.Root() / "adv-calls.log").find("get\t5\nrelease\t5\n"), std::string::npos);
}

// Only get2 is missing from this build; both release exports remain.
TEST(AdvModule, TheSecondBuildLacksOneEntryPoint) {
  TempMachine machine;
  const Entries e = Load(machine, SANDPIPER_ADV_MODULE_NOGET2);
  EXPECT_NE(e.get, nullptr);
  EXPECT_EQ(e.get2, nullptr);
  EXPECT_NE(e.release, nullptr);
  EXPECT_NE(e.release2, nullptr);
}

}  // namespace
