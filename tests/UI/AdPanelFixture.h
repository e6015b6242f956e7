#pragma once
// Set-up shared by the advert panel and success dialog tests: the dialog machine of UiFixture.h
// with the advertising module stand-in beside the program, the web engine stand-in started, and
// helpers to read the engine's script log and the modules' call records.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Share/MainThreadDispatcher.h"
#include "platform/core/Machine.h"
#include "platform/module/Module.h"
#include "tests/UI/UiFixture.h"
#include "toolkit/SApplication.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/SWkeWebkit.h"
#include "uikit/WkeApi.h"

namespace uitest {

inline std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string ScriptLogOf(wkeWebView view) {
  auto read = reinterpret_cast<wkeTestScriptLogProc>(
      platform::GetProcAddress(platform::LoadLibraryW(L"node.dll"), kWkeTestScriptLogExport));
  if (!read || !view) return std::string();
  std::string text(static_cast<std::size_t>(read(view, nullptr, 0)), '\0');
  read(view, text.data(), static_cast<int>(text.size()));
  return text;
}

// The lines of `text` that start with `prefix`, in order.
inline std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// Serves this thread's messages until `done` holds (at most 20 seconds).
inline bool ServeUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    MSG msg;
    while (platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      platform::DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// A host with two web views "a" and "b" (and what `extra` adds) that takes the dispatcher's calls
// (message 31027) and hands WM_COPYDATA to `copyData` when set.
class TwoViewAdHost : public SOUI::SHostWnd {
 public:
  explicit TwoViewAdHost(const std::wstring& extra = L"") {
    SetLayoutXml(
        L"<SOUI width='420' height='360'><root colorBkgnd='#ffffffff'>"
        L"<wkeWebkit name='a' pos='0,0,@400,@150'/><wkeWebkit name='b' pos='0,200,@400,@150'/>" +
        extra + L"</root></SOUI>");
  }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override {
    if (msg == WM_MAIN_THREAD_TASK) {
      MainThreadDispatcher::Instance().OnWindowMessage(hwnd, msg, wParam, lParam);
      result = 0;
      return TRUE;
    }
    if (msg == WM_COPYDATA && copyData) {
      result = copyData(wParam, lParam);
      return TRUE;
    }
    return SOUI::SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
  }
  std::function<LRESULT(WPARAM, LPARAM)> copyData;
};

// A press and release at (dx, dy) inside the window, through its host.
inline void ClickInside(SOUI::SHostWnd& host, SOUI::SWindow* window, int dx, int dy) {
  const SOUI::CRect rc = window->GetWindowRect();
  const LPARAM at = MAKELPARAM(rc.left + dx, rc.top + dy);
  host.SendMessage(WM_MOUSEMOVE, 0, at);
  host.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
  host.SendMessage(WM_LBUTTONUP, 0, at);
}

class AdPanelTestBase : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    SOUI::SLayoutSize::SetDefUnit(SOUI::LayoutUnit::dp);
    app->RegisterWindowClass<uikit::SWkeWebkit>();
    std::filesystem::copy_file(SANDPIPER_ADV_MODULE, ProgramDir() / "adv.dll",
                               std::filesystem::copy_options::overwrite_existing);
    previousTarget_ = MainThreadDispatcher::Instance().GetWindow();
    uikit::InitWkeEngine();
    ASSERT_TRUE(uikit::wke::Ready());
  }
  void TearDown() override {
    uikit::UninitWkeEngine();
    MainThreadDispatcher::Instance().SetWindow(previousTarget_);
    SOUI::SLayoutSize::SetDefUnit(SOUI::LayoutUnit::px);
    UiTest::TearDown();
  }

  std::filesystem::path ProgramDir() const { return DriveC() / "Program Files" / "Sandpiper"; }
  std::string AdvCalls() const { return ReadText(machine->Root() / "adv-calls.log"); }
  std::string ShellOpens() const { return ReadText(machine->Root() / "shell-open.log"); }
  void WriteAdvScript(const std::string& json) { std::ofstream(machine->Root() / "adv.json") << json; }
  void WriteVip(const std::string& json) { std::ofstream(machine->Root() / "vip.json") << json; }

  HWND previousTarget_ = nullptr;
};

}  // namespace uitest
