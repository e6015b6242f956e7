// The self-update launcher: its command line, the version order, the prompt throttle, message
// 2024, the write-time comparison, and runs of the updater stand-in (QdUpdateEx) started from a
// checked private copy.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "UI/CBLLAppUpdate.h"
#include "Utility/VersionText.h"
#include "Utility/CopyData.h"
#include "Share/DlgRecallManager.h"
#include "Utility/CFileIni.h"
#include "Utility/DigestText.h"
#include "Utility/TextConvert.h"
#include "platform/window/Window.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/ScriptedMessageBox.h"
#include "tests/fixtures/TestWindow.h"
#include "uikit/SDlgTipChina.h"

namespace {

constexpr std::int64_t kUpdaterTestDay = 864000000000LL;  // one day in 100 ns units
constexpr const wchar_t* kUpdaterTestIni = L"C:\\ProgramData\\Sandpiper\\config.ini";
constexpr const wchar_t* kUpdaterTestApp = L"C:\\Program Files\\Sandpiper\\Sandpiper.exe";

// The FILETIME count of a fake clock's wall time.
std::int64_t UpdaterTestFileTime(sandpiper::test::FakeClock& clock) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.SystemNow().time_since_epoch()).count();
  return ms * 10000 + 116444736000000000LL;
}

// Answers the program's tips while a call runs: each tip that comes on top of the modal stack
// is read once laid out and ended with OK. It looks on a timer of its own (a posted message
// after message would keep the queue from ever being empty, and the launcher's own wait timer
// would then never come). The tips seen, each as its lines.
class UpdaterTipAnswerer {
 public:
  UpdaterTipAnswerer()
      : window_([this](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
          if (msg != WM_TIMER || wParam != kTimer) return std::nullopt;
          Look();
          return 0;
        }) {}
  std::vector<std::vector<std::wstring>> During(const std::function<void()>& call) {
    seen_.clear();
    platform::SetTimer(window_.hwnd(), kTimer, 5, nullptr);
    call();
    platform::KillTimer(window_.hwnd(), kTimer);
    return seen_;
  }

 private:
  static constexpr UINT_PTR kTimer = 741;
  void Look() {
    auto* tip = dynamic_cast<SOUI::SDlgTipChina*>(SOUI::SHostWnd::FromHwnd(DlgRecallManager::Instance().GetTopWindow()));
    if (tip && tip->IsWindow() && tip->IsCreated() && tip->m_hWnd != answered_) {
      answered_ = tip->m_hWnd;
      seen_.push_back(tip->GetLines());
      tip->EndDialog(SOUI::kTipResultOk);
    }
  }
  HWND answered_ = nullptr;
  std::vector<std::vector<std::wstring>> seen_;
  sandpiper::test::TestWindow window_;
};

using TipLines = std::vector<std::wstring>;

class AppUpdateTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    std::filesystem::create_directories(DriveC() / "ProgramData" / "Sandpiper");
    // The user's temporary folder, where the updater's private copies go.
    std::filesystem::create_directories(DriveC() / "Users" / "User" / "AppData" / "Local" / "Temp");
  }

  void InitUpdater(CBLLAppUpdate& updater, const std::wstring& newest, const std::wstring& current) {
    updater.Init(kUpdaterTestApp, kUpdaterTestIni, newest, current, L"3.5.0.1", L"moorfield", false, false);
  }
  std::wstring StoredTipTime() {
    CFileIni ini;
    ini.SetFile(kUpdaterTestIni);
    ini.SetSection(L"APP");
    return ini.GetString(L"last_tip_update_time", L"(absent)");
  }
  void StoreTipTime(const std::wstring& value) {
    CFileIni ini;
    ini.SetFile(kUpdaterTestIni);
    ini.SetSection(L"APP");
    ini.WriteString(L"last_tip_update_time", value);
  }
  // The account module's start-up values as the program hands them (vip.json read afresh).
  static void InitAccountModule() {
    AccountModuleBridge::ForgetInitDataForTests();
    AccountModuleBridge::Instance().SetInitData(L"Sandpiper", kUpdaterTestIni, L"350", L"001", L"663", L"key",
                                                L"https://app.example.invalid/", L"", L"", L"", L"key", L"", L"",
                                                L"", L"");
  }
  // The program folder's updater with its digest pinned in machine.ini, and the stand-in's mode.
  void PlacePinnedUpdater(const std::string& mode, const std::string& pinned = "") {
    const auto file = machine->WriteFile("drives/C/Program Files/Sandpiper/QdUpdateEx.exe", "updater bytes 1\n");
    const std::string digest = pinned.empty() ? WideToUtf8(GetFileMd5HexW(
                                                    L"C:\\Program Files\\Sandpiper\\QdUpdateEx.exe", 1))
                                              : pinned;
    (void)file;
    machine->WriteIni(std::string(kMachineIni) + "[maker]\nUpdaterMd5=" + digest + "\n[standins]\nupdater=" + mode +
                      "\n");
  }
  std::vector<std::string> UpdaterLog() {
    std::vector<std::string> lines;
    const auto file = machine->Root() / "updater.log";
    if (!std::filesystem::exists(file)) return lines;
    std::string text = sandpiper::test::ReadFileBytes(file);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  // The stand-in may still be writing after its verdict arrived: its log is whole once its last
  // line "end" is there (bounded wait on that file).
  std::vector<std::string> FinishedUpdaterLog() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::vector<std::string> lines = UpdaterLog();
      // Nothing at all: no updater was started (the runs wait for its end or verdict first).
      if (lines.empty() || lines.back() == "end" || std::chrono::steady_clock::now() > deadline) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool UpdaterLogHas(const std::string& line) {
    for (const auto& l : UpdaterLog())
      if (l == line) return true;
    return false;
  }
  // "检查更新" as the user asks it: the account module's values (vip.json) and the pinned updater
  // (declining) in place, one check with a fresh updater. The tips it showed; no plain message
  // box may show. Its outcome in *outcome when asked.
  std::vector<TipLines> RunUsersCheck(const nlohmann::json& values, const std::string& pinned = "",
                                      CBLLAppUpdate::Outcome* outcome = nullptr) {
    std::filesystem::remove(machine->Root() / "updater.log");
    PlacePinnedUpdater("decline", pinned);
    machine->WriteFile("vip.json", values.dump());
    InitAccountModule();
    sandpiper::test::ScriptedMessageBox boxes;
    CBLLAppUpdate updater;
    UpdaterTipAnswerer tips;
    const auto seen = tips.During(
        [&] { EXPECT_FALSE(updater.RunUpdater(nullptr, L"https://www.example.invalid/", true, false)); });
    EXPECT_TRUE(boxes.Shown().empty()) << "no plain message box";
    if (outcome) *outcome = updater.GetOutcome();
    return seen;
  }
};

TEST_F(AppUpdateTest, CommandLineListsTheSwitchesInKeyOrderQuoted) {
  CBLLAppUpdate updater{CBLLAppUpdate::NoAccountModule{}};
  updater.Init(L"\"C:\\P\\Sandpiper.exe\"", L"C:\\D\\config.ini", L"351", L"350", L"3.5.0.1", L"moorfield", false,
               true);
  ASSERT_NE(updater.m_hWnd, nullptr);
  const HWND parent = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xABCDEF12ull));
  const std::wstring line = updater.BuildCommandLine(parent, L"https://www.example.invalid/");
  const std::wstring expected =
      L"/appfile=\"C:\\P\\Sandpiper.exe\" /company=\"moorfield\" /curver=\"350\" /force=\"1\" "
      L"/inipath=\"C:\\D\\config.ini\" /msghandle=\"" +
      CBLLAppUpdate::HandleText(updater.m_hWnd) + L"\" /olver=\"351\" /oversea=\"0\" /ppid=\"" +
      std::to_wstring(platform::GetCurrentProcessId()) +
      L"\" /urlbasemain=\"https://www.example.invalid/\" /verinfo=\"3.5.0.1\" /wndhandle=\"00000000ABCDEF12\"";
  EXPECT_EQ(WideToUtf8(line), WideToUtf8(expected));
  EXPECT_EQ(CBLLAppUpdate::HandleText(updater.m_hWnd).size(), 16u);
}

TEST_F(AppUpdateTest, VersionsOfDigitsCompareAsNumbers) {
  struct {
    const wchar_t* newer;
    const wchar_t* current;
    bool expected;
  } const cases[] = {
      {L"351", L"350", true},  {L"1000", L"350", true}, {L"350", L"1000", false}, {L"350", L"350", false},
      {L"0351", L"350", true}, {L"350", L"0350", false}, {L"3.5.1", L"3.5.0", true}, {L"", L"350", false},
      // Dotted versions part by part as numbers; texts that are no version are never newer.
      {L"3.10.0", L"3.9.0", true}, {L"3.9.0", L"3.10.0", false}, {L"Z", L"350", false}, {L"351 ", L"350", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_text::IsNewerVersion(c.newer, c.current), c.expected)
        << ::WideToUtf8(c.newer) << " vs " << ::WideToUtf8(c.current);
  }
}

TEST_F(AppUpdateTest, PromptIsDueAfterSevenDaysEitherWay) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  const std::int64_t now = UpdaterTestFileTime(*clock);
  struct {
    const char* label;
    std::wstring stored;  // empty: no key
    bool due;
  } const cases[] = {
      {"zero", L"0", true},
      {"no key", L"", true},
      {"6 days ago", std::to_wstring(now - 6 * kUpdaterTestDay), false},
      {"8 days ago", std::to_wstring(now - 8 * kUpdaterTestDay), true},
      {"8 days ahead", std::to_wstring(now + 8 * kUpdaterTestDay), true},
      {"just now", std::to_wstring(now), false},
  };
  CBLLAppUpdate updater{CBLLAppUpdate::NoAccountModule{}};
  InitUpdater(updater, L"351", L"350");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.stored.empty()) {
      CFileIni ini;
      ini.SetFile(kUpdaterTestIni);
      ini.SetSection(L"APP");
      ini.WriteString(L"last_tip_update_time", nullptr);
    } else {
      StoreTipTime(c.stored);
    }
    EXPECT_EQ(updater.IsTipDue(), c.due);
  }
}

TEST_F(AppUpdateTest, Message2024Table) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  CBLLAppUpdate updater{CBLLAppUpdate::NoAccountModule{}};
  InitUpdater(updater, L"351", L"350");
  const HWND w = updater.m_hWnd;
  ASSERT_NE(w, nullptr);

  EXPECT_EQ(platform::SendMessageW(w, 2024, 4, 0), 1) << "nothing recorded: due";
  EXPECT_EQ(platform::SendMessageW(w, 2024, 3, 0), 0);
  EXPECT_EQ(WideToUtf8(StoredTipTime()), std::to_string(UpdaterTestFileTime(*clock)));
  EXPECT_EQ(platform::SendMessageW(w, 2024, 4, 0), 0) << "just recorded: not due";
  EXPECT_EQ(platform::SendMessageW(w, 2024, 3, 1), 0);
  EXPECT_EQ(WideToUtf8(StoredTipTime()), "0");
  EXPECT_EQ(platform::SendMessageW(w, 2024, 4, 0), 1);

  EXPECT_EQ(platform::SendMessageW(w, 2024, 1, 0), 0);
  EXPECT_TRUE(updater.IsAccepted());
  EXPECT_EQ(platform::SendMessageW(w, 2024, 2, 0), 0);
  EXPECT_FALSE(updater.IsAccepted());
  EXPECT_EQ(platform::SendMessageW(w, 2024, 9, 1), 0);
  EXPECT_FALSE(updater.IsAccepted());
  EXPECT_FALSE(updater.IsWaiting());
}

TEST_F(AppUpdateTest, CompareFileWriteTimesTable) {
  const auto a = machine->WriteFile("drives/C/t/a.bin", "a");
  const auto b = machine->WriteFile("drives/C/t/b.bin", "b");
  const auto base = std::filesystem::last_write_time(a);
  struct {
    const char* label;
    const wchar_t* first;
    const wchar_t* second;
    int secondOffsetSeconds;
    int expected;
  } const cases[] = {
      {"first missing", L"C:\\t\\none.bin", L"C:\\t\\b.bin", 0, -1},
      {"second missing", L"C:\\t\\a.bin", L"C:\\t\\none.bin", 0, 1},
      {"same time", L"C:\\t\\a.bin", L"C:\\t\\b.bin", 0, 0},
      {"second newer", L"C:\\t\\a.bin", L"C:\\t\\b.bin", 60, -1},
      {"second older", L"C:\\t\\a.bin", L"C:\\t\\b.bin", -60, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::last_write_time(b, base + std::chrono::seconds(c.secondOffsetSeconds));
    EXPECT_EQ(CompareFileWriteTimes(c.first, c.second), c.expected);
  }
}

TEST_F(AppUpdateTest, AutomaticCheckWithoutNewerVersionOrWithinAWeekStartsNothing) {
  PlacePinnedUpdater("accept");
  sandpiper::test::ScriptedMessageBox boxes;
  {
    CBLLAppUpdate updater{CBLLAppUpdate::NoAccountModule{}};
    InitUpdater(updater, L"350", L"350");
    EXPECT_FALSE(updater.RunUpdater(platform::GetDesktopWindow(), L"https://www.example.invalid/", false, true));
  }
  {
    CBLLAppUpdate updater{CBLLAppUpdate::NoAccountModule{}};
    InitUpdater(updater, L"1000", L"350");
    updater.RecordTipTime(false);
    EXPECT_FALSE(updater.RunUpdater(platform::GetDesktopWindow(), L"https://www.example.invalid/", false, true));
  }
  EXPECT_TRUE(UpdaterLog().empty());
  EXPECT_TRUE(boxes.Shown().empty());
}

// No updater configured (no pinned digest): the automatic check at start-up tries nothing and
// shows nothing, though a newer version is offered and a prompt is due.
TEST_F(AppUpdateTest, AutomaticCheckWithoutAConfiguredUpdaterTriesNothing) {
  machine->WriteFile("drives/C/Program Files/Sandpiper/QdUpdateEx.exe", "updater bytes 1\n");
  machine->WriteIni(std::string(kMachineIni) + "[standins]\nupdater=accept\n");
  sandpiper::test::ScriptedMessageBox boxes;
  CBLLAppUpdate updater{CBLLAppUpdate::NoAccountModule{}};
  InitUpdater(updater, L"351", L"350");
  EXPECT_FALSE(updater.RunUpdater(platform::GetDesktopWindow(), L"https://www.example.invalid/", false, true));
  EXPECT_TRUE(UpdaterLog().empty());
  for (const auto& box : boxes.Shown()) ADD_FAILURE() << "box: " << WideToUtf8(box.text);
  EXPECT_FALSE(updater.IsWaiting());
}

// A launcher that notes whether the top window was enabled when the updater's message came.
class UpdaterTopWindowProbe : public CBLLAppUpdate {
 public:
  UpdaterTopWindowProbe(HWND top) : CBLLAppUpdate(NoAccountModule{}), top_(top) {}
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId) override {
    if (msg == kUpdaterMessage) enabledDuringRun.push_back(platform::IsWindowEnabled(top_) != FALSE);
    return CBLLAppUpdate::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
  }
  std::vector<bool> enabledDuringRun;

 private:
  HWND top_;
};

TEST_F(AppUpdateTest, UpdaterRunsFromAPrivateCheckedCopyAndGivesItsVerdict) {
  struct {
    const char* mode;
    bool manual;
    bool automatic;
    const wchar_t* newest;
    bool expected;
    std::vector<std::string> sent;
    std::vector<TipLines> tips;
  } const cases[] = {
      // A manual check starts the updater even without a newer version; when the updater does
      // not take over, the program's tip says that the version is the newest.
      {"accept", true, false, L"350", true, {"sent\t1\t0"}, {}},
      {"decline", true, false, L"350", false, {"sent\t2\t0"}, {{CBLLAppUpdate::kTextUpToDate}}},
      // Numeric order: 1000 is newer than 350; nothing recorded, so the prompt is due.
      {"ask", false, true, L"1000", false, {"sent\t4\t1", "due\t1", "sent\t3\t0", "sent\t2\t0"}, {}},
      // The updater ends without a verdict: the wait ends at the next timer tick.
      {"exit", true, false, L"350", false, {}, {{CBLLAppUpdate::kTextUpToDate}}},
  };
  sandpiper::test::TestWindow top({}, WS_VISIBLE, nullptr, L"Top");
  DlgRecallManager::Instance().AddTopWindow(top.hwnd(), true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove(machine->Root() / "updater.log");
    PlacePinnedUpdater(c.mode);
    sandpiper::test::ScriptedMessageBox boxes;
    UpdaterTopWindowProbe updater(top.hwnd());
    InitUpdater(updater, c.newest, L"350");
    UpdaterTipAnswerer tips;
    bool result = false;
    const auto seen = tips.During([&] {
      result = updater.RunUpdater(top.hwnd(), L"https://www.example.invalid/", c.manual, c.automatic);
    });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(seen, c.tips);
    for (const auto& box : boxes.Shown()) ADD_FAILURE() << "box: " << WideToUtf8(box.text);
    const auto lines = FinishedUpdaterLog();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "end");
    EXPECT_EQ(lines[0], "start");
    EXPECT_TRUE(UpdaterLogHas("/olver\t" + ::WideToUtf8(c.newest)));
    EXPECT_TRUE(UpdaterLogHas("/force\t0"));
    EXPECT_TRUE(UpdaterLogHas("/appfile\tC:\\Program Files\\Sandpiper\\Sandpiper.exe"));
    EXPECT_TRUE(UpdaterLogHas("/msghandle\t" + WideToUtf8(CBLLAppUpdate::HandleText(updater.m_hWnd))));
    std::vector<std::string> sent;
    for (const auto& l : lines)
      if (l.rfind("sent", 0) == 0 || l.rfind("due", 0) == 0) sent.push_back(l);
    EXPECT_EQ(sent, c.sent);
    for (bool enabled : updater.enabledDuringRun) EXPECT_FALSE(enabled) << "top windows disabled while waiting";
    EXPECT_TRUE(platform::IsWindowEnabled(top.hwnd())) << "enabled again afterwards";
    EXPECT_FALSE(updater.IsWaiting());
  }
  DlgRecallManager::Instance().RemoveTopWindow(top.hwnd());
  // The copies are in fresh folders of the temporary folder, never in the data folder.
  EXPECT_FALSE(std::filesystem::exists(DriveC() / "ProgramData" / "Sandpiper" / "QdUpdateEx.exe"));
}

TEST_F(AppUpdateTest, UnpinnedOrAlteredUpdaterIsNeverStarted) {
  struct {
    const char* label;
    std::string pinned;
    std::wstring reason;
  } const cases[] = {
      {"no pin", "-", CBLLAppUpdate::kReasonNoPin},
      {"pin of other bytes", "0123456789abcdef0123456789abcdef", CBLLAppUpdate::kReasonDigest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(machine->Root() / "updater.log");
    if (c.pinned == "-") {
      PlacePinnedUpdater("accept");
      machine->WriteIni(std::string(kMachineIni) + "[standins]\nupdater=accept\n");
    } else {
      PlacePinnedUpdater("accept", c.pinned);
    }
    // A planted updater in the data folder is never what runs.
    machine->WriteFile("drives/C/ProgramData/Sandpiper/QdUpdateEx.exe", "planted");
    sandpiper::test::ScriptedMessageBox boxes;
    CBLLAppUpdate updater{CBLLAppUpdate::NoAccountModule{}};
    InitUpdater(updater, L"351", L"350");
    UpdaterTipAnswerer tips;
    const auto seen = tips.During(
        [&] { EXPECT_FALSE(updater.RunUpdater(nullptr, L"https://www.example.invalid/", true, false)); });
    EXPECT_TRUE(UpdaterLog().empty());
    // The program's own tip, not the toolkit's plain box.
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(seen, (std::vector<TipLines>{{L"Error:无法启动更新器,2", c.reason}}));
    EXPECT_EQ(updater.GetOutcome(), CBLLAppUpdate::Outcome::kStartFailed);
  }
}

}  // namespace

namespace {

// A part handler that records what the message window hands it.
class Wnd2MsgRecordingListener : public SOUI::ISCtrlPartHandler {
 public:
  Wnd2MsgRecordingListener(std::string name, std::vector<std::string>* log)
      : ISCtrlPartHandler(nullptr, nullptr), name_(std::move(name)), log_(log) {}
  void OnInitDialog() override { log_->push_back(name_ + " init"); }
  void OnCommand(WORD code, WORD id, HWND ctrl) override {
    log_->push_back(name_ + " command " + std::to_string(code) + " " + std::to_string(id) + " " +
                    std::to_string(reinterpret_cast<std::uintptr_t>(ctrl)));
  }
  LRESULT OnUserMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    log_->push_back(name_ + " user " + std::to_string(msg) + " " + std::to_string(wParam) + " " +
                    std::to_string(lParam));
    return 77;
  }
  LRESULT OnCopyData(WPARAM wParam, LPARAM lParam) override {
    log_->push_back(name_ + " copydata " + std::to_string(wParam) + " " + (lParam ? "block" : "none"));
    return 1;
  }
  void OnTimer(UINT_PTR id) override { log_->push_back(name_ + " timer " + std::to_string(id)); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST_F(AppUpdateTest, MessageWindowHandsItsMessagesToEveryListenerInOrder) {
  std::vector<std::string> calls;
  Wnd2MsgRecordingListener first("A", &calls), second("B", &calls);
  SWnd2Msg window;
  const HWND hwnd = window.CreateMsgWindow(L"Wnd2Msg");
  ASSERT_NE(hwnd, nullptr);
  wchar_t title[32] = {};
  platform::GetWindowTextW(hwnd, title, 32);
  EXPECT_EQ(std::wstring(title), L"Wnd2Msg");
  EXPECT_FALSE(platform::IsWindowVisible(hwnd));
  window.GetListeners() = {&first, &second};

  platform::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(7, 3), 0x55);
  platform::SendMessageW(hwnd, WM_TIMER, 9, 0);
  const char bytes[4] = {1, 2, 3, 4};
  SendCopyData(bytes, sizeof(bytes), hwnd, 2);
  EXPECT_EQ(platform::SendMessageW(hwnd, WM_USER + 5, 11, 12), 0) << "listener results are not the answer";
  platform::SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"x"));  // not a listener's message
  EXPECT_EQ(calls, (std::vector<std::string>{"A command 3 7 85", "B command 3 7 85", "A timer 9", "B timer 9",
                                           "A copydata 2 block", "B copydata 2 block", "A user 1029 11 12",
                                           "B user 1029 11 12"}));
}

TEST_F(AppUpdateTest, MembersComeFromTheAccountModule) {
  machine->WriteFile("vip.json", R"({"server": {"latest_version": "351", "settings": {"ForceUpdate": "1"}},
                                     "product": {"updater_text": "350", "version": "3.5.0.1"}})");
  InitAccountModule();
  CBLLAppUpdate updater;
  ASSERT_NE(updater.m_hWnd, nullptr);
  const std::string line = WideToUtf8(updater.BuildCommandLine(nullptr, L"https://www.example.invalid/"));
  for (const char* part : {"/appfile=\"C:\\Program Files\\Sandpiper\\Sandpiper.exe\"", "/company=\"moorfield\"",
                           "/curver=\"350\"", "/force=\"1\"", "/inipath=\"C:\\ProgramData\\Sandpiper\\config.ini\"",
                           "/olver=\"351\"", "/oversea=\"0\"", "/verinfo=\"3.5.0.1\""}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
}

// The newest version is the server's text and the version text the module's: neither may add a
// switch of its own to the updater's line. A latest version that closes its quote and names
// another program reached the updater as a second /appfile, which won; now a latest version
// that is not a version text counts as none, and a value holding a quote starts nothing.
TEST_F(AppUpdateTest, ServerTextsAddNoSwitchesToTheUpdater) {
  const std::string evil = "999\" /urlbasemain=\"https://evil.invalid/\" /appfile=\"C:\\Users\\Public\\evil.exe";
  struct {
    const char* label;
    std::string latest;
    std::string version;
    bool started;
    const char* olver;
    std::vector<TipLines> tips;
  } const cases[] = {
      // A newest version that is not a version text is no answer: the check has failed.
      {"latest version closing its quote", evil, "3.5.0.1", false, nullptr,
       {{CBLLAppUpdate::kTextCheckFailed, CBLLAppUpdate::kReasonBadAnswer}}},
      {"latest version with a blank", "351 /appfile=C:\\evil.exe", "3.5.0.1", false, nullptr,
       {{CBLLAppUpdate::kTextCheckFailed, CBLLAppUpdate::kReasonBadAnswer}}},
      {"version text closing its quote", "351", "3.5\" /appfile=\"C:\\Users\\Public\\evil.exe", false, nullptr,
       {{L"Error:无法启动更新器,2", CBLLAppUpdate::kReasonLine}}},
      {"plain versions", "351", "3.5.0.1", true, "351", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RunUsersCheck({{"server", {{"latest_version", c.latest}}},
                             {"product", {{"updater_text", "350"}, {"version", c.version}}}}),
              c.tips);
    const auto lines = FinishedUpdaterLog();
    if (!c.started) {
      EXPECT_TRUE(lines.empty()) << "the updater was started";
      continue;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(UpdaterLogHas("/appfile\tC:\\Program Files\\Sandpiper\\Sandpiper.exe"));
    EXPECT_TRUE(UpdaterLogHas("/urlbasemain\thttps://www.example.invalid/"));
    EXPECT_TRUE(UpdaterLogHas(std::string("/olver\t") + c.olver));
    EXPECT_TRUE(UpdaterLogHas("/verinfo\t" + c.version));
    EXPECT_TRUE(UpdaterLogHas("/curver\t350"));
  }
}

// The user's check decides with the same versions the bottom bar's mark shows for: a dotted
// version newer part by part starts the updater as newer (no "newest" tip), and a server text
// that is no version (a letter, a blank, digits of another script, longer than any version)
// fails the check.
TEST_F(AppUpdateTest, TheUsersCheckComparesDottedVersionsAsNumbersAndRefusesWhatIsNoVersion) {
  const TipLines badAnswer = {CBLLAppUpdate::kTextCheckFailed, CBLLAppUpdate::kReasonBadAnswer};
  struct {
    const char* label;
    std::string latest;
    std::string running;
    CBLLAppUpdate::Outcome outcome;
    std::vector<TipLines> tips;
  } const cases[] = {
      {"3.10.0 after 3.9.0", "3.10.0", "3.9.0", CBLLAppUpdate::Outcome::kDeclined, {}},
      {"3.9.0 before 3.10.0", "3.9.0", "3.10.0", CBLLAppUpdate::Outcome::kUpToDate, {{CBLLAppUpdate::kTextUpToDate}}},
      {"a letter", "Z", "350", CBLLAppUpdate::Outcome::kCheckFailed, {badAnswer}},
      {"a trailing blank", "351 ", "350", CBLLAppUpdate::Outcome::kCheckFailed, {badAnswer}},
      {"full-width digits", "\xEF\xBC\x93\xEF\xBC\x95\xEF\xBC\x91", "350", CBLLAppUpdate::Outcome::kCheckFailed,
       {badAnswer}},
      {"Arabic-Indic digits", "\xD9\xA3\xD9\xA5\xD9\xA1", "350", CBLLAppUpdate::Outcome::kCheckFailed, {badAnswer}},
      {"35 nines", std::string(35, '9'), "350", CBLLAppUpdate::Outcome::kCheckFailed, {badAnswer}},
      {"an empty part", "3..6", "350", CBLLAppUpdate::Outcome::kCheckFailed, {badAnswer}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CBLLAppUpdate::Outcome outcome{};
    EXPECT_EQ(RunUsersCheck({{"server", {{"latest_version", c.latest}}},
                             {"product", {{"updater_text", c.running}, {"version", "3.5.0.1"}}}},
                            "", &outcome),
              c.tips);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(!FinishedUpdaterLog().empty(), c.outcome != CBLLAppUpdate::Outcome::kCheckFailed);
  }
}

}  // namespace

namespace {

// "检查更新" as the user asks it, with the server's answer from the account module: a newer
// version starts the checked updater (which declines here: no tip); the same version starts it
// too and the program's tip says the version is the newest; no server answer, an answer that is
// no version, or an updater that is not the pinned one start nothing and the tip says why.
TEST_F(AppUpdateTest, TheUsersCheckSaysWhatHappenedInTheProgramsOwnTip) {
  struct {
    const char* label;
    nlohmann::json server;  // null: the module has no server configuration to give
    std::string pinned;     // empty: the updater's own digest
    bool started;
    CBLLAppUpdate::Outcome outcome;
    std::vector<TipLines> tips;
  } const cases[] = {
      {"newer version", {{"latest_version", "351"}}, "", true, CBLLAppUpdate::Outcome::kDeclined, {}},
      {"same version", {{"latest_version", "350"}}, "", true, CBLLAppUpdate::Outcome::kUpToDate,
       {{CBLLAppUpdate::kTextUpToDate}}},
      {"server gave nothing", nullptr, "", false, CBLLAppUpdate::Outcome::kCheckFailed,
       {{CBLLAppUpdate::kTextCheckFailed, CBLLAppUpdate::kReasonNoAnswer}}},
      {"answer is no version", {{"latest_version", "3.5-beta"}}, "", false, CBLLAppUpdate::Outcome::kCheckFailed,
       {{CBLLAppUpdate::kTextCheckFailed, CBLLAppUpdate::kReasonBadAnswer}}},
      {"updater MD5 differs", {{"latest_version", "351"}}, "0123456789abcdef0123456789abcdef", false,
       CBLLAppUpdate::Outcome::kStartFailed, {{L"Error:无法启动更新器,2", CBLLAppUpdate::kReasonDigest}}},
  };
  // No temporary folder yet: a machine where nothing has used it (the updater's private copy
  // goes there, and failed for want of it).
  std::filesystem::remove_all(DriveC() / "Users");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    nlohmann::json values = {{"product", {{"updater_text", "350"}, {"version", "3.5.0.1"}}}};
    if (!c.server.is_null()) values["server"] = c.server;
    CBLLAppUpdate::Outcome outcome{};
    EXPECT_EQ(RunUsersCheck(values, c.pinned, &outcome), c.tips);
    EXPECT_EQ(outcome, c.outcome);
    const auto lines = FinishedUpdaterLog();
    EXPECT_EQ(!lines.empty(), c.started);
    if (c.started) {
      EXPECT_TRUE(UpdaterLogHas("/olver\t" + c.server["latest_version"].get<std::string>()));
    }
  }
}

}  // namespace
