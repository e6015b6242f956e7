// The account module binding against the vip.dll stand-in: loading from the program's folder,
// the exit when it cannot load, the start-up hand-over, Init's call order, the sign-in helpers
// and the page addresses.
#include "net/AccountModuleBridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Share/AppTheme.h"
#include "Utility/DigestText.h"
#include "Utility/TextConvert.h"
#include "net/MakerSettings.h"
#include "platform/core/MessageBox.h"
#include "platform/fs/PathMap.h"
#include "platform/module/Module.h"
#include "tests/fixtures/ScriptedMessageBox.h"
#include "tests/fixtures/TestWindow.h"
#include "tests/net/AccountFixture.h"

using nettest::AccountTest;
using nettest::ExitCaught;
using nettest::ModuleCall;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The position of a virtual operation in its table, from the member pointer's representation
// (the Itanium C++ ABI stores 1 + the byte offset of the slot for a virtual function).
template <typename Member>
std::size_t SlotOf(Member member) {
  // Mirrors the two words of a member function pointer under the Itanium C++ ABI: the first holds
  // either a function address or, for a virtual function, 1 plus the slot's byte offset; the
  // second holds the adjustment applied to `this`.
  struct Representation {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  } representation{};
  // The copy below is only meaningful if the member pointer is exactly these two words; if it has
  // a different size on some platform, the build fails here rather than reading garbage.
  static_assert(sizeof(Member) == sizeof(Representation));
  std::memcpy(&representation, &member, sizeof representation);
  // Slot byte offsets are multiples of sizeof(void*), so a virtual entry leaves remainder 1.
  // EXPECT rather than ASSERT lets the function still return a number, so the case table also
  // reports the wrong slot by name.
  EXPECT_EQ(representation.pointer % sizeof(void*), 1u) << "not a virtual operation";
  // Worked example on a 64-bit build: slot 4 sits at byte offset 32, so the pointer word is 33; 33
  // % 8 == 1, and (33 - 1) / 8 gives 4.
  return (representation.pointer - 1) / sizeof(void*);
}

// The module's record holds a digest wherever a key or sign-in text would appear, so expectations
// are built with the same digest rather than the plain text.
std::string KeyDigest(const std::string& key) { return "md5:" + Md5Hex(key.c_str(), 1); }

// Pins each interface method to the table position the loaded module calls through. Inserting or
// reordering a declaration shifts every later slot and fails those cases by name. Numbers missing
// from the sequence are positions this table does not check.
TEST(AccountInterfaces, OperationsSitAtTheirPositions) {
  struct Case {
    const char* name;
    std::size_t slot;
    std::size_t expected;
  };
  const Case cases[] = {
      {"module.Shutdown", SlotOf(&IAccountModule::Shutdown), 0},
      {"module.SetParentWindow", SlotOf(&IAccountModule::SetParentWindow), 1},
      {"module.SetConfigIniPath", SlotOf(&IAccountModule::SetConfigIniPath), 2},
      {"module.GetSettings", SlotOf(&IAccountModule::GetSettings), 4},
      {"module.GetUrlBuilder", SlotOf(&IAccountModule::GetUrlBuilder), 5},
      {"module.GetServerConfig", SlotOf(&IAccountModule::GetServerConfig), 6},
      {"module.GetProduct", SlotOf(&IAccountModule::GetProduct), 7},
      {"module.GetUser", SlotOf(&IAccountModule::GetUser), 8},
      {"module.GetLogReporter", SlotOf(&IAccountModule::GetLogReporter), 9},
      {"module.SetWebManageUrl", SlotOf(&IAccountModule::SetWebManageUrl), 13},
      {"module.SetStartupData", SlotOf(&IAccountModule::SetStartupData), 19},
      {"server.GetLatestVersion", SlotOf(&IAccountServerConfig::GetLatestVersion), 0},
      {"server.GetProductPageUrl", SlotOf(&IAccountServerConfig::GetProductPageUrl), 11},
      {"server.SetProductPageUrl", SlotOf(&IAccountServerConfig::SetProductPageUrl), 12},
      {"server.ShowNewClientAd", SlotOf(&IAccountServerConfig::ShowNewClientAd), 21},
      {"server.GetLogReportSwitch", SlotOf(&IAccountServerConfig::GetLogReportSwitch), 26},
      {"server.IsAccountEnabled", SlotOf(&IAccountServerConfig::IsAccountEnabled), 27},
      {"server.GetSetting", SlotOf(&IAccountServerConfig::GetSetting), 28},
      {"server.Confirm", SlotOf(&IAccountServerConfig::Confirm), 29},
      {"server.SetStartFlag", SlotOf(&IAccountServerConfig::SetStartFlag), 30},
      {"server.GetPluginInfo", SlotOf(&IAccountServerConfig::GetPluginInfo), 31},
      {"product.GetUpdaterText", SlotOf(&IAccountProduct::GetUpdaterText), 0},
      {"product.GetKey", SlotOf(&IAccountProduct::GetKey), 6},
      {"product.GetVersionText", SlotOf(&IAccountProduct::GetVersionText), 10},
      {"product.GetMachineCode", SlotOf(&IAccountProduct::GetMachineCode), 11},
      {"user.GetUserId", SlotOf(&IAccountUser::GetUserId), 0},
      {"user.GetAccountType", SlotOf(&IAccountUser::GetAccountType), 14},
      {"user.GetAvatarUrl", SlotOf(&IAccountUser::GetAvatarUrl), 19},
      {"user.SetPageMode", SlotOf(&IAccountUser::SetPageMode), 22},
      {"user.IsSignedIn", SlotOf(&IAccountUser::IsSignedIn), 25},
      {"user.GetFlag26", SlotOf(&IAccountUser::GetFlag26), 26},
      {"user.GetFlag29", SlotOf(&IAccountUser::GetFlag29), 29},
      {"user.Refresh", SlotOf(&IAccountUser::Refresh), 33},
      {"user.SignIn", SlotOf(&IAccountUser::SignIn), 34},
      {"user.SetSignInFlag", SlotOf(&IAccountUser::SetSignInFlag), 35},
      {"user.SignOut", SlotOf(&IAccountUser::SignOut), 37},
      {"user.GetMemberType", SlotOf(&IAccountUser::GetMemberType), 38},
      {"user.GetDeviceSignInText", SlotOf(&IAccountUser::GetDeviceSignInText), 45},
      {"user.GetDisplayId", SlotOf(&IAccountUser::GetDisplayId), 46},
      {"user.GetSignInError", SlotOf(&IAccountUser::GetSignInError), 47},
      {"settings.GetValue", SlotOf(&IAccountSettings::GetValue), 0},
      {"settings.SetText", SlotOf(&IAccountSettings::SetText), 2},
      {"settings.SetNumber", SlotOf(&IAccountSettings::SetNumber), 3},
      {"settings.GetSavedSignIn", SlotOf(&IAccountSettings::GetSavedSignIn), 8},
      {"settings.SetSavedSignIn", SlotOf(&IAccountSettings::SetSavedSignIn), 9},
      {"settings.SetPageSignInText", SlotOf(&IAccountSettings::SetPageSignInText), 12},
      {"url.Prepare", SlotOf(&IAccountUrlBuilder::Prepare), 0},
      {"url.BuildPageUrl", SlotOf(&IAccountUrlBuilder::BuildPageUrl), 8},
      {"url.BuildSignedPageUrl", SlotOf(&IAccountUrlBuilder::BuildSignedPageUrl), 20},
      {"url.GetPageToken", SlotOf(&IAccountUrlBuilder::GetPageToken), 21},
      {"log.Start", SlotOf(&IAccountLogReporter::Start), 0},
      {"log.Stop", SlotOf(&IAccountLogReporter::Stop), 1},
      {"log.Report", SlotOf(&IAccountLogReporter::Report), 2},
      {"log.GetSessionId", SlotOf(&IAccountLogReporter::GetSessionId), 3},
      {"log.SetAppKey", SlotOf(&IAccountLogReporter::SetAppKey), 5},
      {"log.SetChannelId", SlotOf(&IAccountLogReporter::SetChannelId), 7},
      {"log.Begin", SlotOf(&IAccountLogReporter::Begin), 8},
      {"log.SetServerUrl", SlotOf(&IAccountLogReporter::SetServerUrl), 9},
  };
  // Every case is checked even after a failure, and the name tells which operation moved.
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

// ---- Loading ----------------------------------------------------------------------------------

TEST_F(AccountTest, LoadsTheModuleFromTheProgramFolderByItsFullPath) {
  // The folder comes from the Path entry of the fixture's ini; only the file name vip.dll is added
  // to it.
  EXPECT_EQ(AccountModuleLoader::ModulePath(), L"C:\\Program Files\\Sandpiper\\vip.dll");
  auto& bridge = AccountModuleBridge::Instance();
  // Instance hands out one shared bridge; a second call must not build or load anything new.
  EXPECT_EQ(&AccountModuleBridge::Instance(), &bridge) << "one bridge per process";
  // A non-null server configuration shows the module really loaded and answered its main
  // interface.
  ASSERT_NE(bridge.GetServerConfig(), nullptr);

  // Looking the module up by its bare name and reading back its file proves it came from the
  // program folder and not from a search path.
  HMODULE module = platform::GetModuleHandleW(L"vip.dll");
  ASSERT_NE(module, nullptr);
  wchar_t file[MAX_PATH] = {};
  ASSERT_GT(platform::GetModuleFileNameW(module, file, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(file), L"C:\\Program Files\\Sandpiper\\vip.dll");

  // Mapped from its file while loaded; unmapped once released, so neither its file nor the
  // volume holding it stays busy.
  auto mappedLines = [] {
    // Counts the process's mapped regions whose file ends in "/vip.dll"; a loaded module is mapped
    // from its host file under that name.
    std::ifstream maps("/proc/self/maps");
    int lines = 0;
    // The bool from ends_with adds 0 or 1 per line.
    for (std::string line; std::getline(maps, line);) lines += line.ends_with("/vip.dll");
    return lines;
  };
  EXPECT_GT(mappedLines(), 0);
  // Release stops the reporter, shuts the module down and unloads it; the next two checks prove
  // nothing is left behind.
  AccountModuleBridge::Release();
  EXPECT_EQ(platform::GetModuleHandleW(L"vip.dll"), nullptr) << "released: the module is unloaded";
  EXPECT_EQ(mappedLines(), 0) << "released: nothing of the module stays mapped";
  // Release is not final: the next Instance loads and binds the module again.
  EXPECT_NE(AccountModuleBridge::Instance().GetUser(), nullptr) << "a later Instance loads it again";
}

// With an empty ini the machine has no program Path, so the module is looked for beside the host
// executable, converted to the program's path text.
TEST_F(AccountTest, AProgramOutsideTheDrivesLooksBesideItsOwnFile) {
  machine_->WriteIni("");
  const auto program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(AccountModuleLoader::ModulePath(), platform::fs::HostPathText(program.parent_path() / "vip.dll"));
}

TEST_F(AccountTest, WithoutTheModuleTheProgramShowsTipAndExitsWithMinusOne) {
  std::filesystem::remove(ProgramDir() / "vip.dll");
  // Collects the message boxes shown while it lives, so their text, caption, owner and type can be
  // checked without a user.
  sandpiper::test::ScriptedMessageBox boxes;
  // Two attempts prove a failed load leaves no half-made bridge behind: the second attempt fails
  // in the same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      // A failed load calls the exit hook, which throws ExitCaught; the FAIL is reached only if
      // Instance returns normally.
      AccountModuleBridge::Instance();
      FAIL() << "the program went on without its account module";
    } catch (const ExitCaught& exit) {
      EXPECT_EQ(exit.code, -1);
    }
  }
  const auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 2u) << "no bridge is kept after a failed load; each attempt fails the same way";
  EXPECT_EQ(shown[0].text, L"can't load vip");
  EXPECT_EQ(shown[0].caption, L"Tip");
  EXPECT_EQ(shown[0].owner, nullptr);
  // Masking with MB_SYSTEMMODAL only demands that flag, so other type bits such as an icon may be
  // set too.
  EXPECT_EQ(shown[0].type & MB_SYSTEMMODAL, MB_SYSTEMMODAL);
}

// Copies of the module sit in a configured modules folder and in System32, yet loading must still
// fail, because only the full path in the program folder is tried.
TEST_F(AccountTest, AModuleOfThatNameElsewhereIsNeverLoaded) {
  std::filesystem::remove(ProgramDir() / "vip.dll");
  machine_->WriteIni(std::string(kProgramIni) + "[modules]\nfolder=mods\n");
  PlaceModule(SANDPIPER_ACCOUNT_MODULE, machine_->Root() / "mods" / "vip.dll");
  PlaceModule(SANDPIPER_ACCOUNT_MODULE, machine_->DriveC() / "Windows" / "System32" / "vip.dll");
  // Shows that a name-based search would succeed, so the failure below comes from loading by full
  // path only.
  ASSERT_TRUE(platform::module::FindModuleFile(L"vip.dll").has_value()) << "a search would find one";
  sandpiper::test::ScriptedMessageBox boxes;
  EXPECT_THROW(AccountModuleBridge::Instance(), ExitCaught);
  // The failed attempt must not have loaded any vip.dll from elsewhere as a side effect.
  EXPECT_EQ(platform::GetModuleHandleW(L"vip.dll"), nullptr);
}

// Loading the file is not enough: a module whose GetVIPExport is missing or returns null is
// refused with the same tip and exit code as a missing file.
TEST_F(AccountTest, AModuleWithoutItsMainInterfaceCountsAsNotLoadable) {
  const std::pair<const char*, const char*> modules[] = {
      {"no GetVIPExport", SANDPIPER_NO_EXPORT_MODULE},
      {"GetVIPExport gives null", SANDPIPER_NULL_EXPORT_MODULE},
  };
  // Each pass overwrites vip.dll and gets a fresh box recorder, so exactly one box is expected per
  // module.
  for (const auto& [name, file] : modules) {
    PlaceModule(file, ProgramDir() / "vip.dll");
    sandpiper::test::ScriptedMessageBox boxes;
    try {
      AccountModuleBridge::Instance();
      ADD_FAILURE() << name << ": the module was accepted";
    } catch (const ExitCaught& exit) {
      EXPECT_EQ(exit.code, -1) << name;
    }
    ASSERT_EQ(boxes.Shown().size(), 1u) << name;
    EXPECT_EQ(boxes.Shown()[0].text, L"can't load vip") << name;
    EXPECT_EQ(boxes.Shown()[0].caption, L"Tip") << name;
    // A refused module must be unloaded again, so a later attempt starts from nothing.
    EXPECT_EQ(platform::GetModuleHandleW(L"vip.dll"), nullptr) << name << ": the refused module is unloaded again";
  }
}

TEST_F(AccountTest, WithoutAHookTheProcessReallyEndsWithMinusOne) {
  // The threadsafe style runs the child by re-executing the test binary instead of forking this
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::filesystem::remove(ProgramDir() / "vip.dll");
  // Clearing the hook inside the child only lets the real exit happen there while the parent keeps
  // the fixture's hook. The exit status keeps only the low 8 bits, so -1 is seen as 255.
  EXPECT_EXIT(
      {
        SetProgramExitHook({});
        AccountModuleBridge::Instance();
      },
      ::testing::ExitedWithCode(255), "");
}

// ---- Start-up data ------------------------------------------------------------------------------

TEST_F(AccountTest, StartUpTextsAreHandedOverOnceInTheirPlaces) {
  auto& bridge = AccountModuleBridge::Instance();
  // Drops the calls made while loading, so the record holds only what the hand-over itself sent.
  ClearCalls();
  ASSERT_TRUE(HandOver(bridge));

  const auto calls = Calls();
  // The hand-over sends three calls in a fixed order: the config path, then the product page
  // address, then the start-up values. The manage address is not among them; Init sends it.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, "main.2");
  EXPECT_THAT(calls[0].args, ElementsAre("C:\\ProgramData\\Sandpiper\\config.ini"));
  EXPECT_EQ(calls[1].op, "server.12");
  EXPECT_THAT(calls[1].args, ElementsAre("https://www.example.invalid/product"));
  // Of the fifteen texts, main.19 gets the three number texts, the digest of the first key, the
  // web base address, "0" and the fifteenth text; the product name stays in the bridge.
  EXPECT_EQ(calls[2].op, "main.19");
  EXPECT_THAT(calls[2].args, ElementsAre("350", "001", "663", KeyDigest("AppKey0123456789AppKey0123456789"),
                                         "https://app.example.invalid/", "0", "thirteen"));
  // The bridge keeps the handed-over texts and answers these getters itself.
  EXPECT_EQ(bridge.GetProductName(), L"Sandpiper");
  EXPECT_EQ(bridge.GetWebBaseUrl(), L"https://app.example.invalid/");
  EXPECT_EQ(bridge.GetProductPageUrl(), L"https://www.example.invalid/product");
  EXPECT_EQ(bridge.GetConfigIniPath(), L"C:\\ProgramData\\Sandpiper\\config.ini");
  EXPECT_EQ(bridge.GetEmptyText(), L"");

  // A second hand-over changes nothing and calls nothing, even after the module was reloaded.
  ClearCalls();
  // Only the first hand-over counts: a second one returns false, keeps the earlier texts and sends
  // nothing to the module.
  EXPECT_FALSE(bridge.SetInitData(L"Other", L"D:\\other.ini", L"1", L"2", L"3", L"k", L"https://other/", L"m", L"p",
                                  L"c", L"k", L"", L"", L"", L""));
  EXPECT_EQ(bridge.GetProductName(), L"Sandpiper");
  EXPECT_EQ(bridge.GetWebBaseUrl(), L"https://app.example.invalid/");
  EXPECT_TRUE(Calls().empty());
  // The once-only state outlives a Release and reload; the fixture's SetUp clears it between tests
  // with ForgetInitDataForTests.
  AccountModuleBridge::Release();
  ClearCalls();
  EXPECT_FALSE(HandOver(AccountModuleBridge::Instance()));
  EXPECT_TRUE(Calls().empty());
}

// One Init run: the start flag and no-parent flag passed to Init, the log_report text the module
// answers, and the confirm answer Init must return.
struct InitCase {
  const char* name;
  bool startFlag;
  bool noParent;
  const char* logSwitch;
  bool confirm;
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class AccountInitTest : public AccountTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(AccountInitTest, CallsTheModuleInOrder) {
  const InitCase& c = GetParam();
  // The module answers the log switch and confirm from "server", and Prepare returns 7 from
  // "urls"; Init must pass that 7 on.
  WriteValues({{"server", {{"log_report", c.logSwitch}, {"confirm", c.confirm}}}, {"urls", {{"prepare", 7}}}});
  auto& bridge = AccountModuleBridge::Instance();
  ASSERT_TRUE(HandOver(bridge));
  // The hand-over's calls are cleared so only Init's calls are compared.
  ClearCalls();

  // The window value is never used as a real window; the module records it as a number, 0x1234
  // being "4660".
  const auto parent = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
  const bool result = bridge.Init(parent, L"Sandpiper", L"C:\\ProgramData\\Sandpiper\\config.ini", L"350", L"001",
                                  L"663", L"AppKey0123456789AppKey0123456789", L"https://app.example.invalid/",
                                  L"https://manage.example.invalid/", L"https://www.example.invalid/product",
                                  L"663350000", L"SecondKey0123456789SecondKey0123", L"", L"", L"", c.startFlag,
                                  c.noParent);
  // Init returns whatever the module's Confirm answered.
  EXPECT_EQ(result, c.confirm);

  // Init's expected order: main.1 only when a parent is given, then manage address, Prepare, start
  // flag, Confirm and the log switch query, then the reporter setup only when reporting is on.
  std::vector<std::string> expected;
  if (!c.noParent) expected.push_back("main.1");
  for (const char* op : {"main.13", "url.0", "server.30", "server.29", "server.26"}) expected.push_back(op);
  // Only the exact text "1" turns reporting on. The cases "1 ", " 1", "true", "01" and the
  // full-width case all answer something else and so expect no log calls.
  const bool reporting = std::string(c.logSwitch) == "1";
  if (reporting) {
    for (const char* op : {"log.7", "log.5", "log.9", "log.0", "log.8"}) expected.push_back(op);
  }
  // ElementsAreArray compares both the order and the count, so an extra or missing call fails
  // here.
  EXPECT_THAT(Ops(), ElementsAreArray(expected));

  if (!c.noParent) {
    // The window is passed in decimal.
    EXPECT_THAT(CallsOf("main.1")[0].args, ElementsAre(std::to_string(0x1234)));
  }
  EXPECT_THAT(CallsOf("main.13")[0].args, ElementsAre("https://manage.example.invalid/", "0"));
  EXPECT_THAT(CallsOf("url.0")[0].args, ElementsAre("0"));
  EXPECT_THAT(CallsOf("server.30")[0].args, ElementsAre(c.startFlag ? "1" : "0"));
  // Confirm receives Prepare's result, 7, rather than a fixed value.
  EXPECT_THAT(CallsOf("server.29")[0].args, ElementsAre("7")) << "the URL builder's value is passed on";
  if (reporting) {
    EXPECT_THAT(CallsOf("log.7")[0].args, ElementsAre("663350000"));
    EXPECT_THAT(CallsOf("log.5")[0].args, ElementsAre(KeyDigest("SecondKey0123456789SecondKey0123")));
    // The log server address comes from maker_settings, not from the handed-over texts.
    EXPECT_THAT(CallsOf("log.9")[0].args, ElementsAre(WideToUtf8(maker_settings::LogServerUrl())));
    EXPECT_THAT(CallsOf("log.8")[0].args, ElementsAre("0"));
  }
}

// The third argument names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Flags, AccountInitTest,
    ::testing::Values(InitCase{"ParentAndStart", true, false, "1", true},
                      InitCase{"NoParentNoStart", false, true, "1", false},
                      InitCase{"NoParentSwitchOff", true, true, "0", true},
                      InitCase{"ParentSwitchEmpty", false, false, "", false},
                      InitCase{"OneAndBlank", true, false, "1 ", true}, InitCase{"BlankAndOne", true, false, " 1", true},
                      InitCase{"True", true, false, "true", true},
                      InitCase{"FullWidthOne", true, false, "\xEF\xBC\x91", true},
                      InitCase{"ZeroOne", true, false, "01", true}),
    [](const ::testing::TestParamInfo<InitCase>& param) { return std::string(param.param.name); });

// Init hands the texts over itself when no hand-over came first, with the same three calls before
// its own. No parent is given here, so main.13 comes fourth and the calls after it are not
// checked.
TEST_F(AccountTest, InitHandsTheTextsOverItselfWhenStartUpDidNot) {
  auto& bridge = AccountModuleBridge::Instance();
  ClearCalls();
  bridge.Init(nullptr, L"Sandpiper", L"C:\\cfg.ini", L"350", L"001", L"663", L"AppKey0123456789AppKey0123456789",
              L"https://app.example.invalid/", L"https://manage.example.invalid/", L"https://www.example.invalid/",
              L"663350000", L"AppKey0123456789AppKey0123456789", L"", L"", L"", true, true);
  const auto calls = Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0].op, "main.2");
  EXPECT_EQ(calls[1].op, "server.12");
  EXPECT_EQ(calls[2].op, "main.19");
  // Init has no thirteenth text to pass, so main.19's last argument is empty, unlike "thirteen"
  // from HandOver.
  EXPECT_EQ(calls[2].args.back(), "") << "Init hands over an empty thirteenth text";
  EXPECT_EQ(calls[3].op, "main.13");
  // The config path from Init is now kept by the bridge, as a hand-over would have kept it.
  EXPECT_EQ(bridge.GetConfigIniPath(), L"C:\\cfg.ini");
}

// ---- Sign-in --------------------------------------------------------------------------------------

TEST_F(AccountTest, RefreshWithoutASavedSignInOnlySignsInAsThisDevice) {
  // No saved sign-in is answered, so refresh asks for the device sign-in text and signs in with
  // it; nothing else is called.
  WriteValues({{"user", {{"device_sign_in", "device-text"}, {"id", ""}}}});
  auto& bridge = AccountModuleBridge::Instance();
  ClearCalls();
  bridge.RefreshUser(true);
  const auto calls = Calls();
  ASSERT_THAT(Ops(), ElementsAre("settings.8", "user.45", "user.34"));
  // The sign-in text is a credential: the module's record holds its digest.
  EXPECT_THAT(calls[2].args, ElementsAre(KeyDigest("device-text"), "1"));
}

// The second text is stored with SetPageSignInText, the page mode is set to 3, and then the first
// text signs in with "0".
TEST_F(AccountTest, APageSignInStoresTheSecondTextThenSignsInWithTheFirst) {
  auto& bridge = AccountModuleBridge::Instance();
  ClearCalls();
  bridge.SignInFromPage(L"page-token", L"phone");
  const auto calls = Calls();
  ASSERT_THAT(Ops(), ElementsAre("settings.12", "user.22", "user.34"));
  EXPECT_THAT(calls[0].args, ElementsAre("phone"));
  EXPECT_THAT(calls[1].args, ElementsAre("3"));
  EXPECT_THAT(calls[2].args, ElementsAre(KeyDigest("page-token"), "0"));
}

// With a saved sign-in, refresh sets page mode 1, refreshes with "0" and reads the user id. An
// empty id adds a SetSavedSignIn with an empty text, clearing the saved sign-in.
TEST_F(AccountTest, RefreshOfASavedSignIn) {
  struct Case {
    const char* userId;
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {"u-42", {"settings.8", "user.22", "user.33", "user.0"}},
      {"", {"settings.8", "user.22", "user.33", "user.0", "settings.9"}},
  };
  for (const auto& c : cases) {
    WriteValues({{"settings", {{"saved_sign_in", "saved"}}}, {"user", {{"id", c.userId}}}});
    auto& bridge = AccountModuleBridge::Instance();
    ClearCalls();
    bridge.RefreshUser(false);
    EXPECT_THAT(Ops(), ElementsAreArray(c.ops)) << "user id '" << c.userId << "'";
    EXPECT_THAT(CallsOf("user.22")[0].args, ElementsAre("1"));
    EXPECT_THAT(CallsOf("user.33")[0].args, ElementsAre("0"));
    if (c.ops.back() == "settings.9") {
      EXPECT_THAT(CallsOf("settings.9")[0].args, ElementsAre(""));
    }
    // Each case starts from a freshly loaded module and bridge.
    AccountModuleBridge::Release();
  }
}

// Setting the source sends the page mode "0" and the sign-in flag "1"; signing out then empties
// the user id and IsSignedIn drops from 1 to 0.
TEST_F(AccountTest, SignOutAndSignInSource) {
  WriteValues({{"settings", {{"saved_sign_in", "saved"}}}, {"user", {{"id", "u-1"}}}});
  auto& bridge = AccountModuleBridge::Instance();
  EXPECT_EQ(bridge.IsSignedIn(), 1);
  ClearCalls();
  bridge.SetSignInSource(L"0", true);
  bridge.SignOut();
  EXPECT_THAT(Ops(), ElementsAre("user.22", "user.35", "user.37"));
  EXPECT_THAT(CallsOf("user.22")[0].args, ElementsAre("0"));
  EXPECT_THAT(CallsOf("user.35")[0].args, ElementsAre("1"));
  EXPECT_EQ(std::wstring(bridge.GetUser()->GetUserId()), L"");
  EXPECT_EQ(bridge.IsSignedIn(), 0) << "signed out: the saved sign-in is gone";
}

// 0x5678 is recorded as "22136"; setting the window makes exactly one call.
TEST_F(AccountTest, SetParentWindowHandsTheWindowToTheModule) {
  auto& bridge = AccountModuleBridge::Instance();
  ClearCalls();
  bridge.SetParentWindow(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5678)));
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "main.1");
  EXPECT_THAT(calls[0].args, ElementsAre(std::to_string(0x5678)));
}

// With "announce" the module reports a signed-in user to the window it is handed (31024 with 0,
// 0), as the maker's module does once its start-up check has restored the sign-in.
TEST_F(AccountTest, AnAnnouncedSignedInUserIsReportedToTheParentWindow) {
  // Only a user who is both signed in and marked "announce" is reported; either flag alone reports
  // nothing.
  struct {
    const char* label;
    nlohmann::json user;
    bool reported;
  } const cases[] = {
      {"announced", {{"id", "u-1"}, {"signed_in", true}, {"announce", true}}, true},
      {"not asked to", {{"id", "u-1"}, {"signed_in", true}}, false},
      {"not signed in", {{"id", "u-1"}, {"announce", true}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteValues({{"user", c.user}});
    std::vector<std::pair<WPARAM, LPARAM>> reports;
    // The handler records only message 31024 and its two parameters; every other message returns
    // nullopt and is not handled by it.
    sandpiper::test::TestWindow window([&](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
      if (message != 31024) return std::nullopt;
      reports.emplace_back(wParam, lParam);
      return 0;
    });
    AccountModuleBridge::Instance().SetParentWindow(window.hwnd());
    // Pumping the thread's queue dispatches any report that was queued, so the count below covers
    // it.
    MSG msg;
    while (platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) platform::DispatchMessageW(&msg);
    ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(reports[0], (std::pair<WPARAM, LPARAM>{0, 0}));
    }
  }
}

// Signed out, a machine with a device id answers as this device's login (account type "8").
TEST_F(AccountTest, SignedOutWithADeviceIdTheDeviceLoginAnswers) {
  // The user is signed in as "u-1" with kind "1" and also has a device id, which takes over after
  // signing out.
  WriteValues({{"user", {{"id", "u-1"}, {"kind", "1"}, {"signed_in", true}, {"device_id", "dev-1"}}}});
  auto& bridge = AccountModuleBridge::Instance();
  EXPECT_EQ(std::wstring(bridge.GetUser()->GetUserId()), L"u-1");
  EXPECT_EQ(std::wstring(bridge.GetUser()->GetAccountType()), L"1");
  // After signing out, the user interface answers with the device id and account type "8", and
  // IsSignedIn is 0.
  bridge.SignOut();
  EXPECT_EQ(std::wstring(bridge.GetUser()->GetUserId()), L"dev-1");
  EXPECT_EQ(std::wstring(bridge.GetUser()->GetAccountType()), L"8");
  EXPECT_EQ(bridge.IsSignedIn(), 0);
}

// ---- Page addresses -------------------------------------------------------------------------------

class AccountPagesTest : public AccountTest {
 protected:
  // Writes the user and log answers, hands the texts over and clears the record, so the record
  // holds only the page build the caller does next.
  AccountModuleBridge& Bridge(const std::string& userId, const std::string& kind = "",
                              const std::string& session = "", const std::string& memberType = "") {
    WriteValues({{"user", {{"id", userId}, {"kind", kind}, {"member_type", memberType}}},
                 {"log", {{"session_id", session}}}});
    auto& bridge = AccountModuleBridge::Instance();
    HandOver(bridge);
    ClearCalls();
    return bridge;
  }
  // The page parameters the module was given by the last page builder.
  nlohmann::json LastParams() {
    // Scans from the newest call for the last BuildPageUrl (url.8) or BuildSignedPageUrl (url.20),
    // keeps it in lastPageCall_, and parses its first argument; text that is not JSON makes parse
    // throw and fails the test.
    const auto calls = Calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->op == "url.8" || it->op == "url.20") {
        lastPageCall_ = *it;
        return nlohmann::json::parse(it->args[0]);
      }
    }
    // The null value returned here fails the callers' comparisons instead of crashing them.
    ADD_FAILURE() << "no page was built";
    return nlohmann::json();
  }
  // Filled by LastParams so a test can also check the path, base and key arguments.
  ModuleCall lastPageCall_;
};

// Quotes, a backslash, Chinese text and "</script>" in the user id must be escaped so every page's
// parameters still parse and give back the same id.
TEST_F(AccountPagesTest, ParametersStayValidJsonWhateverTheUserIdHolds) {
  const std::string userId = "he said \"hi\" \\ 你好 </script>";
  auto& bridge = Bridge(userId, "8");
  // The theme names are set outside the bridge; the test puts "default" back at its end because
  // other page tests expect it.
  SetThemeNames(L"dark\"theme", L"");
  struct Page {
    const char* name;
    std::wstring (AccountModuleBridge::*build)();
  };
  const Page pages[] = {
      {"service notification", &AccountModuleBridge::BuildServiceNotificationUrl},
      {"question advice", &AccountModuleBridge::BuildQuestionAdviceUrl},
      {"about", &AccountModuleBridge::BuildAboutUrl},
      {"user centre", &AccountModuleBridge::BuildUserCenterUrl},
  };
  for (const auto& page : pages) {
    const std::wstring url = (bridge.*page.build)();
    EXPECT_FALSE(url.empty()) << page.name;
    const nlohmann::json params = LastParams();
    ASSERT_TRUE(params.is_object()) << page.name;
    EXPECT_EQ(params["u_id"], userId) << page.name;
    EXPECT_EQ(params["dev"], "soui") << page.name;
    // Not every page carries a theme, so it is compared only where it is present.
    if (params.contains("theme")) {
      EXPECT_EQ(params["theme"], "dark\"theme") << page.name;
    }
  }
  bridge.BuildMergeLoginUrl(1);
  EXPECT_EQ(LastParams()["u_id"], userId);
  SetThemeNames(L"default", L"");
}

// The parameter texts are compared whole, so key order matters and differs per page: service
// notification puts u_id first, while about and user centre sort their keys.
TEST_F(AccountPagesTest, EachPageHasItsParametersPathAndBase) {
  auto& bridge = Bridge("42", "8", "S-1");
  const std::string app = "https://app.example.invalid/";
  struct Case {
    const char* name;
    std::wstring (AccountModuleBridge::*build)();
    std::string params;
    std::string path;
  };
  const Case cases[] = {
      {"service notification", &AccountModuleBridge::BuildServiceNotificationUrl,
       R"({"u_id":"42","type":"1","dev":"soui"})", "serviceNotification?"},
      {"about", &AccountModuleBridge::BuildAboutUrl, R"({"dev":"soui","theme":"default","u_id":"42"})",
       "Index/UserLogin/About?"},
      {"user centre", &AccountModuleBridge::BuildUserCenterUrl,
       R"({"dev":"soui","device_login":"1","theme":"default","u_id":"42"})", "Index/UserLogin/UserCenterMid?"},
  };
  for (const auto& c : cases) {
    const std::wstring url = (bridge.*c.build)();
    LastParams();
    EXPECT_EQ(lastPageCall_.op, "url.8") << c.name;
    EXPECT_THAT(lastPageCall_.args, ElementsAre(c.params, c.path, app)) << c.name;
    // rfind with position 0 only matches at the start, so this checks that the returned address
    // begins with the base and path.
    EXPECT_EQ(WideToUtf8(url).rfind(app + c.path, 0), 0u) << c.name << ": the module's address is returned";
  }
}

// With no user id the field is still present, as an empty string, in both kinds of page.
TEST_F(AccountPagesTest, NobodySignedInGivesAnEmptyUserId) {
  auto& bridge = Bridge("");
  bridge.BuildAboutUrl();
  EXPECT_EQ(LastParams(), nlohmann::json::parse(R"({"dev":"soui","theme":"default","u_id":""})"));
  bridge.BuildServiceNotificationUrl();
  LastParams();
  EXPECT_EQ(lastPageCall_.args.at(0), R"({"u_id":"","type":"1","dev":"soui"})");
}

// device_login is "1" only for the exact kind "8"; "08", "80" and an empty kind give "0".
TEST_F(AccountPagesTest, DeviceLoginOnlyForKindEight) {
  const std::pair<const char*, const char*> cases[] = {{"8", "1"}, {"08", "0"}, {"", "0"}, {"80", "0"}};
  for (const auto& [kind, expected] : cases) {
    auto& bridge = Bridge("u", kind);
    bridge.BuildUserCenterUrl();
    EXPECT_EQ(LastParams()["device_login"], expected) << "kind '" << kind << "'";
    AccountModuleBridge::Release();
  }
}

// Kinds 1 to 4 add a loginFlag, making four parameters; kinds 0 and 5 add none, leaving three.
TEST_F(AccountPagesTest, MergeLoginFlagByKind) {
  auto& bridge = Bridge("u");
  const std::pair<int, const char*> cases[] = {{1, "wechat"}, {2, "phone"}, {3, "email"}, {4, "qq"}, {5, nullptr},
                                               {0, nullptr}};
  for (const auto& [kind, flag] : cases) {
    bridge.BuildMergeLoginUrl(kind);
    const nlohmann::json params = LastParams();
    EXPECT_EQ(lastPageCall_.args[1], "UserLogin/DoMergeLoginNew?");
    if (flag)
      EXPECT_EQ(params["loginFlag"], flag) << "kind " << kind;
    else
      EXPECT_FALSE(params.contains("loginFlag")) << "kind " << kind;
    EXPECT_EQ(params.size(), flag ? 4u : 3u);
  }
}

// This page goes through the signed builder with the feedback site and the digest of the JSON sign
// key. An empty session becomes "isNothing", and the member type is percent-encoded onto the end:
// "vip&x=1 y" becomes "vip%26x%3D1%20y".
TEST_F(AccountPagesTest, QuestionAdviceGoesToTheFeedbackSiteSignedWithTheJsonKey) {
  struct Case {
    const char* session;
    const char* memberType;
    const char* expectedSession;
    const char* expectedTail;
  };
  const Case cases[] = {
      {"", "2", "isNothing", "&vip_type=2"},
      {"S-9", "vip&x=1 y", "S-9", "&vip_type=vip%26x%3D1%20y"},
  };
  for (const auto& c : cases) {
    auto& bridge = Bridge("42", "", c.session, c.memberType);
    const std::string url = WideToUtf8(bridge.BuildQuestionAdviceUrl());
    LastParams();
    // ASSERT, because the argument checks below index into this call.
    ASSERT_EQ(lastPageCall_.op, "url.20");
    EXPECT_THAT(lastPageCall_.args,
                ElementsAre(std::string(R"({"u_id":"42","theme":"default","dev":"soui","session_id":")") +
                                c.expectedSession + "\"}",
                            "QuestionAdvice/questionAdvice?", WideToUtf8(maker_settings::FeedbackUrl()),
                            KeyDigest(maker_settings::JsonSignKey())));
    // Guards the substr below, which would throw if the address were shorter than the expected
    // tail.
    ASSERT_GE(url.size(), std::strlen(c.expectedTail));
    EXPECT_EQ(url.substr(url.size() - std::strlen(c.expectedTail)), c.expectedTail);
    EXPECT_EQ(url.rfind(WideToUtf8(maker_settings::FeedbackUrl()) + "QuestionAdvice/questionAdvice?", 0), 0u);
    AccountModuleBridge::Release();
  }
}

// ---- Release and threads --------------------------------------------------------------------------

TEST_F(AccountTest, ReleaseStopsTheReporterThenShutsTheModuleDown) {
  // Loads the module so there is something to release.
  AccountModuleBridge::Instance();
  ClearCalls();
  AccountModuleBridge::Release();
  // Release stops the log reporter first and shuts the module down after it.
  EXPECT_THAT(Ops(), ElementsAre("log.1", "main.0"));
}

// Eight threads make fifty rounds each, reading two answers and sending one report per round, so
// 400 reports are expected.
TEST_F(AccountTest, TheModuleServesManyThreadsAtOnce) {
  WriteValues({{"server", {{"settings", {{"downloadUA", "UA/1.0"}}}}}, {"product", {{"version", "3.5.0"}}}});
  auto& bridge = AccountModuleBridge::Instance();
  ClearCalls();
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&bridge, &wrong, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Any thread seeing a wrong answer counts it; the atomic counter is read after all threads
        // have joined.
        if (std::wstring(bridge.GetServerConfig()->GetSetting(L"downloadUA")) != L"UA/1.0") ++wrong;
        if (std::wstring(bridge.GetProduct()->GetVersionText()) != L"3.5.0") ++wrong;
        // Each report's content is a small JSON object unique to its thread and round, such as
        // {"t":3,"i":17}.
        const std::wstring content = L"{\"t\":" + std::to_wstring(t) + L",\"i\":" + std::to_wstring(i) + L"}";
        bridge.GetLogReporter()->Report(L"1", content.c_str());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  const auto reports = CallsOf("log.2");
  // Exactly 400 lines of log.2 with two fields each show that no calls were lost or written into
  // one another.
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kThreads * kRounds)) << "every call recorded whole";
  for (const auto& report : reports) {
    ASSERT_EQ(report.args.size(), 2u);
    // accept only checks that the text is JSON, without throwing on failure.
    EXPECT_TRUE(nlohmann::json::accept(report.args[1])) << report.args[1];
  }
}

}  // namespace

namespace {

// These three bridge calls go straight to the URL builder: BuildPageUrl as url.8,
// OpenCustomerService as url.9 and GetSystemInfo as url.10, in that order.
TEST_F(AccountPagesTest, PageUrlsCustomerServiceAndSystemInformationGoThroughTheUrlBuilder) {
  WriteValues({{"urls", {{"system_info", "系统: Windows 10 / 内存 8 GB"}}}});
  auto& bridge = AccountModuleBridge::Instance();
  HandOver(bridge);
  ClearCalls();
  // The module returns base + path + "data=" + the percent-encoded JSON: {"a":"b c"} becomes
  // %7B%22a%22%3A%22b%20c%22%7D.
  EXPECT_EQ(bridge.BuildPageUrl(LR"({"a":"b c"})", L"Index/UserLogin/DoRegister?", L"https://web.example.invalid/"),
            L"https://web.example.invalid/Index/UserLogin/DoRegister?data=%7B%22a%22%3A%22b%20c%22%7D");
  // The number 0 is passed as "0", and the base is the web address from the hand-over.
  bridge.OpenCustomerService(L"Pebble一键重装系统", L"pc_button", 0, bridge.GetWebBaseUrl());
  // The system information text is the module's answer, passed back unchanged.
  EXPECT_EQ(bridge.GetSystemInfo(), L"系统: Windows 10 / 内存 8 GB");
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, "url.8");
  EXPECT_THAT(calls[0].args,
              ElementsAre(R"({"a":"b c"})", "Index/UserLogin/DoRegister?", "https://web.example.invalid/"));
  EXPECT_EQ(calls[1].op, "url.9");
  EXPECT_THAT(calls[1].args, ElementsAre("Pebble一键重装系统", "pc_button", "0", "https://app.example.invalid/"));
  EXPECT_EQ(calls[2].op, "url.10");
}

}  // namespace
