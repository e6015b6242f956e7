// The hot-plug plug-in binding against the QdHotPlug.dll stand-in placed beside the program:
// which file is loaded, the fallback object, the start and user records and what reaches the
// plug-in before start and after release.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/HotPlugModule.h"
#include "platform/module/Module.h"
#include "tests/fixtures/ScriptedMessageBox.h"
#include "tests/net/AccountFixture.h"

namespace {

using nettest::ModuleCall;

// The HotPlugModule calls are static, so every test shares one module state. The test plug-in
// appends each call it receives to hotplug-calls.log under the machine root.
class HotPlugBindingTest : public nettest::AccountTest {
 protected:
  // Release comes before the base teardown, so a loaded plug-in or a started state never carries
  // over into the next test.
  void TearDown() override {
    HotPlugModule::Release();
    nettest::AccountTest::TearDown();
  }

  // Copies the built module file into the program folder under the given name, which is where
  // Start looks for it.
  void PlaceHotPlug(const char* built, const char* name) { PlaceModule(built, ProgramDir() / name); }

  // Every call the plug-in recorded, in order, with its op name and text arguments.
  std::vector<ModuleCall> HotPlugCalls() const {
    return nettest::ParseCalls(sandpiper::test::ReadFileBytes(machine_->Root() / "hotplug-calls.log"));
  }
  std::vector<std::string> HotPlugOps() const {
    std::vector<std::string> ops;
    for (const auto& call : HotPlugCalls()) ops.push_back(call.op);
    return ops;
  }
  // The start record the plug-in received.
  nlohmann::json RecordedStartJson() const {
    // The second argument of the first "start" call is the JSON start record.
    for (const auto& call : HotPlugCalls()) {
      if (call.op == "start") return nlohmann::json::parse(call.args.at(1));
    }
    // Reports the failure and returns a null JSON, so the caller's comparisons fail instead of
    // throwing.
    ADD_FAILURE() << "no start call recorded";
    return nlohmann::json();
  }

  // Records each message box that would have been shown, with its owner, text, caption and type,
  // instead of displaying it.
  sandpiper::test::ScriptedMessageBox boxes_;
};

// With no module file, the second Start shows no further box, and IsStarted is still true. Notify,
// SendUserInfo and Release then run without any plug-in, so no call log is ever created.
TEST_F(HotPlugBindingTest, NoModuleFileShowsOneBoxAndEveryCallGoesNowhere) {
  HotPlugModule::Start(L"C:\\ProgramData\\Sandpiper\\config.ini");
  HotPlugModule::Start(L"C:\\ProgramData\\Sandpiper\\config.ini");
  EXPECT_TRUE(HotPlugModule::IsStarted());
  HotPlugModule::Notify(HotPlugModule::kEventStarted);
  HotPlugModule::Notify(HotPlugModule::kEventUserCenter, L"x");
  HotPlugModule::Notify(HotPlugModule::kEventClosing);
  HotPlugModule::SendUserInfo();
  HotPlugModule::Release();
  EXPECT_FALSE(HotPlugModule::IsStarted());

  const auto shown = boxes_.Shown();
  ASSERT_EQ(shown.size(), 1u);
  // The single box has no owner window and is system-modal.
  EXPECT_EQ(shown[0].owner, nullptr);
  EXPECT_EQ(shown[0].text, L"can't load QdHotPlug");
  EXPECT_EQ(shown[0].caption, L"Tip");
  EXPECT_EQ(shown[0].type, MB_SYSTEMMODAL);
  EXPECT_FALSE(std::filesystem::exists(machine_->Root() / "hotplug-calls.log"));
}

// Notify and SendUserInfo before Start neither load the module nor reach it. After Release they
// record nothing either, so only get, start, shutdown and free appear.
TEST_F(HotPlugBindingTest, CallsBeforeStartAndAfterReleaseDoNothing) {
  PlaceHotPlug(SANDPIPER_HOTPLUG_MODULE, "QdHotPlug.dll");
  HotPlugModule::Notify(HotPlugModule::kEventStarted);
  HotPlugModule::SendUserInfo();
  EXPECT_FALSE(HotPlugModule::IsStarted());
  EXPECT_EQ(platform::GetModuleHandleW(L"QdHotPlug.dll"), nullptr) << "nothing loaded before start";
  HotPlugModule::Start(L"C:\\D\\config.ini");
  HotPlugModule::Release();
  HotPlugModule::Notify(HotPlugModule::kEventClosing);
  HotPlugModule::SendUserInfo();
  EXPECT_EQ(HotPlugOps(), (std::vector<std::string>{"get", "start", "shutdown", "free"}));
  EXPECT_TRUE(boxes_.Shown().empty());
}

// Which file is loaded and which interface is used, for the files placed beside the program.
struct HotPlugPlacement {
  const char* label;
  const char* built;
  const char* placedAs;
  std::vector<std::string> expectedOps;
};

// The ".node" name is used when no ".dll" is present. A module without "GetHotPlugExport" leaves
// the built-in object answering, so nothing is recorded at all.
TEST_F(HotPlugBindingTest, ModuleFilesAndTheInterfaceTheyGive) {
  const std::vector<HotPlugPlacement> placements = {
      {"first name", SANDPIPER_HOTPLUG_MODULE, "QdHotPlug.dll",
       {"get", "start", "notify", "notify", "user", "notify", "shutdown", "free"}},
      {"only the second name", SANDPIPER_HOTPLUG_MODULE, "QdHotPlug.node",
       {"get", "start", "notify", "notify", "user", "notify", "shutdown", "free"}},
      // Without "GetHotPlugExport" the built-in object answers and is never handed to
      // "FreeHotPlugExport": the module records nothing at all.
      {"no GetHotPlugExport", SANDPIPER_HOTPLUG_NOGET_MODULE, "QdHotPlug.dll", {}},
  };
  for (const auto& placement : placements) {
    SCOPED_TRACE(placement.label);
    // Both candidate names and the old log are removed each round, so a file left by the previous
    // placement cannot be the one that gets loaded.
    std::filesystem::remove(ProgramDir() / "QdHotPlug.dll");
    std::filesystem::remove(ProgramDir() / "QdHotPlug.node");
    std::filesystem::remove(machine_->Root() / "hotplug-calls.log");
    PlaceHotPlug(placement.built, placement.placedAs);

    HotPlugModule::Start(L"C:\\D\\config.ini");
    HotPlugModule::Notify(HotPlugModule::kEventStarted);
    HotPlugModule::Notify(HotPlugModule::kEventUserCenter);
    HotPlugModule::SendUserInfo();
    HotPlugModule::Notify(HotPlugModule::kEventClosing, L"bye");
    HotPlugModule::Release();

    EXPECT_EQ(HotPlugOps(), placement.expectedOps);
    const auto calls = HotPlugCalls();
    // Call order: 0 get, 1 start (a fixed content URL, the JSON record, "0"), 2 to 5 the notifies
    // and the user record, 6 shutdown, 7 free. The events arrive as their numbers: kEventStarted
    // as "0", kEventUserCenter as "2" and kEventClosing as "6" with its text, and a Notify without
    // text sends "".
    if (!calls.empty()) {
      EXPECT_EQ(calls[1].args.at(0), "https://content.sandpiper.invalid/");
      EXPECT_EQ(calls[1].args.at(2), "0");
      EXPECT_EQ(calls[2].args, (std::vector<std::string>{"0", ""}));
      EXPECT_EQ(calls[3].args, (std::vector<std::string>{"2", ""}));
      EXPECT_EQ(calls[5].args, (std::vector<std::string>{"6", "bye"}));
      EXPECT_EQ(calls[7].args, (std::vector<std::string>{"own"}));
    }
    EXPECT_TRUE(boxes_.Shown().empty()) << "a module was there: no box";
    const std::string placed = placement.placedAs;
    // Widening each byte is enough here because the placed names are plain ASCII. A null handle
    // shows that Release unloaded the module.
    EXPECT_EQ(platform::GetModuleHandleW(std::wstring(placed.begin(), placed.end()).c_str()), nullptr)
        << "released: the module is unloaded";
  }
}

// Start builds its record from the account values: m_id from machine_code, version_information
// from version, key, package_name from the settings values and u_id from the user id. savedir
// comes from the config path.
TEST_F(HotPlugBindingTest, StartRecordFromTheAccountModule) {
  PlaceHotPlug(SANDPIPER_HOTPLUG_MODULE, "QdHotPlug.dll");
  WriteValues({{"product", {{"machine_code", "MC-1"}, {"version", "3.5.0.1"}, {"key", "K-9"}}},
               {"user", {{"id", "u-42"}}},
               {"settings", {{"values", {{"package_name", "pebble"}}}}}});
  HotPlugModule::Start(L"C:\\ProgramData\\Sandpiper\\config.ini");
  EXPECT_EQ(RecordedStartJson(), nlohmann::json({{"m_id", "MC-1"},
                                                 {"package_name", "pebble"},
                                                 {"u_id", "u-42"},
                                                 {"version_information", "3.5.0.1"},
                                                 {"key", "K-9"},
                                                 {"savedir", "C:\\ProgramData\\Sandpiper\\Plug"}}));
}

// savedir is the folder of the config path followed by "Plug". "C:\a\b\config.ini" gives
// "C:\a\b\Plug", and a bare "config.ini" gives just "Plug".
TEST_F(HotPlugBindingTest, SaveDirIsTheConfigFolderAndPlug) {
  struct {
    const wchar_t* path;
    const char* savedir;
  } const cases[] = {{L"F\\config.ini", "F\\Plug"}, {L"config.ini", "Plug"}, {L"C:\\a\\b\\config.ini", "C:\\a\\b\\Plug"}};
  PlaceHotPlug(SANDPIPER_HOTPLUG_MODULE, "QdHotPlug.dll");
  for (const auto& c : cases) {
    std::filesystem::remove(machine_->Root() / "hotplug-calls.log");
    HotPlugModule::Start(c.path);
    EXPECT_EQ(RecordedStartJson().value("savedir", std::string("(none)")), c.savedir);
  }
  // With the config.ini the account module was initialised with.
  ASSERT_TRUE(HandOver(AccountModuleBridge::Instance()));
  std::filesystem::remove(machine_->Root() / "hotplug-calls.log");
  HotPlugModule::StartWithDataDir();
  EXPECT_EQ(RecordedStartJson().value("savedir", std::string("(none)")), "C:\\ProgramData\\Sandpiper\\Plug");
}

// doloadinfo is the "res" member of the server's plugin_info text, parsed as JSON. It is left out
// when the text is not JSON, has no "res", or is missing altogether.
TEST_F(HotPlugBindingTest, DoLoadInfoOnlyFromPluginJsonWithRes) {
  struct {
    const char* label;
    nlohmann::json pluginInfo;
    nlohmann::json doloadinfo;  // null: absent
  } const cases[] = {
      {"good", "{\"res\":{\"url\":\"https://x.invalid/p.zip\",\"md5\":\"ab\"}}",
       {{"url", "https://x.invalid/p.zip"}, {"md5", "ab"}}},
      {"not JSON", "{res: broken", nullptr},
      {"without res", "{\"other\":1}", nullptr},
      {"absent", nullptr, nullptr},
  };
  PlaceHotPlug(SANDPIPER_HOTPLUG_MODULE, "QdHotPlug.dll");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    nlohmann::json values = {{"server", nlohmann::json::object()}};
    if (!c.pluginInfo.is_null()) values["server"]["plugin_info"] = c.pluginInfo;
    WriteValues(values);
    std::filesystem::remove(machine_->Root() / "hotplug-calls.log");
    HotPlugModule::Start(L"C:\\D\\config.ini");
    const nlohmann::json start = RecordedStartJson();
    if (c.doloadinfo.is_null()) {
      EXPECT_FALSE(start.contains("doloadinfo")) << start.dump();
    } else {
      EXPECT_EQ(start.value("doloadinfo", nlohmann::json()), c.doloadinfo);
    }
  }
}

// The user record is the user's info JSON plus u_id. Extra data that parses as JSON replaces that
// base completely, yet u_id is still set from the user id afterwards, so "stale" becomes "u-42".
TEST_F(HotPlugBindingTest, UserRecordTakesTheExtraDataWhenItIsJson) {
  struct {
    const char* label;
    nlohmann::json extra;  // null: absent
    nlohmann::json expected;
  } const cases[] = {
      {"no extra data", nullptr, {{"name", "Ann"}, {"level", 3}, {"u_id", "u-42"}}},
      {"extra JSON replaces the base", "{\"vip\":true,\"u_id\":\"stale\"}", {{"vip", true}, {"u_id", "u-42"}}},
      {"extra not JSON", "vip=true", {{"name", "Ann"}, {"level", 3}, {"u_id", "u-42"}}},
  };
  PlaceHotPlug(SANDPIPER_HOTPLUG_MODULE, "QdHotPlug.dll");
  // One Start serves all cases, and each SendUserInfo reads the user values written just before
  // it.
  HotPlugModule::Start(L"C:\\D\\config.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    nlohmann::json user = {{"id", "u-42"}, {"info", "{\"name\":\"Ann\",\"level\":3}"}};
    if (!c.extra.is_null()) user["extra_info"] = c.extra;
    WriteValues({{"user", user}});
    std::filesystem::remove(machine_->Root() / "hotplug-calls.log");
    HotPlugModule::SendUserInfo();
    const auto calls = HotPlugCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "user");
    EXPECT_EQ(nlohmann::json::parse(calls[0].args.at(0)), c.expected);
  }
}

// A module's JSON nested far deeper than any real record (10 000 arrays in 20 KB) is refused as
// a whole by the reader: the start and user records are built as if the text were not JSON, and
// nothing recursive (copy, dump) ever walks it. A record of ordinary depth still gets through.
TEST_F(HotPlugBindingTest, DeeplyNestedModuleJsonIsRefusedAndStartGoesOn) {
  // Depth n gives n opening brackets then n closing ones; depth 2 gives "[[]]".
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  PlaceHotPlug(SANDPIPER_HOTPLUG_MODULE, "QdHotPlug.dll");
  struct {
    const char* label;
    std::size_t depth;
    bool passed;
  } const cases[] = {{"10 000 levels", 10000, false}, {"1 000 levels", 1000, false}, {"990 levels", 990, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string deep = nested(c.depth);
    nlohmann::json user = {{"id", "u-42"}, {"info", "{\"name\":\"Ann\"}"}, {"extra_info", "{\"d\":" + deep + "}"}};
    WriteValues({{"server", {{"plugin_info", "{\"res\":" + deep + "}"}}}, {"user", user}});
    std::filesystem::remove(machine_->Root() / "hotplug-calls.log");
    HotPlugModule::Start(L"C:\\D\\config.ini");
    const nlohmann::json start = RecordedStartJson();
    // doloadinfo is present only when the "res" text was accepted. Either way Start goes on, and
    // u_id is still filled in.
    EXPECT_EQ(start.contains("doloadinfo"), c.passed);
    EXPECT_EQ(start.value("u_id", std::string()), "u-42");
    HotPlugModule::SendUserInfo();
    const auto calls = HotPlugCalls();
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls.back().op, "user");
    const nlohmann::json record = nlohmann::json::parse(calls.back().args.at(0));
    // Accepted extra data replaces the base and brings "d". Refused extra data leaves the base
    // record with "name" instead.
    EXPECT_EQ(record.contains("d"), c.passed);
    EXPECT_EQ(record.contains("name"), !c.passed);
    // Released each round so the next Start loads the plug-in again and sends a new start record.
    HotPlugModule::Release();
  }
}

}  // namespace
