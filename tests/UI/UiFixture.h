#pragma once
// Set-up shared by the dialog tests: the window-base fixture (program resources, theme styles,
// tooltips), a machine with the program at "C:\Program Files\Sandpiper\Sandpiper.exe", the
// account module stand-in beside it, and the folder drives C: and D: (both fixed); helpers that
// drive a modal dialog from inside its own loop and click its controls.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Share/UiText.h"
#include "UI/EasyDlgBase.h"
#include "Utility/TextConvert.h"
#include "net/AccountModuleBridge.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/uikit/UikitFixture.h"

namespace uitest {

using sandpiper::test::TempMachine;

// A dialog of the EasyDlgBase family whose test script runs on the UI thread once its modal loop
// runs: a helper thread hands it over with RunUiTask as soon as the dialog is initialised.
template <class Dlg>
class Driven : public Dlg {
 public:
  using Dlg::Dlg;
  ~Driven() override {
    if (helper_.joinable()) helper_.join();
  }
  void WhenShown(std::function<void(Driven&)> script) { script_ = std::move(script); }

  int OnInitDialog(SOUI::SDlgBase* dialog, HWND focus, LPARAM param) override {
    window = dialog;
    const int result = Dlg::OnInitDialog(dialog, focus, param);
    if (script_) helper_ = std::thread([this] { this->RunUiTask([this] { script_(*this); }); });
    return result;
  }

  SOUI::SWindow* Find(const wchar_t* name) const { return window ? window->FindChildByName(name) : nullptr; }

  SOUI::SDlgBase* window = nullptr;

 private:
  std::function<void(Driven&)> script_;
  std::thread helper_;
};

// A dialog of the SDlgBase family with a test script that runs once a message loop serves the
// message posted at its WM_INITDIALOG (posted before the dialog's own handling, so a loop that
// the initialisation itself runs serves it too). Self is the derived test class.
constexpr UINT kDriveScript = WM_USER + 520;
template <class Dlg, class Self>
class ScriptedDlg : public Dlg {
 public:
  using Dlg::Dlg;
  std::function<void(Self&)> script;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    if (msg == kDriveScript) {
      if (script) script(static_cast<Self&>(*this));
      return TRUE;
    }
    if (msg == WM_INITDIALOG) this->PostMessage(kDriveScript);
    return Dlg::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
  }
};

// A press and release on the middle of a window of a shown host (the window itself, or the first
// of a name: a page that repeats a name in its panels needs the window).
inline void Click(SOUI::SHostWnd& host, SOUI::SWindow* w) {
  ASSERT_NE(w, nullptr) << "no window";
  ASSERT_TRUE(w->IsVisible(true)) << WideToUtf8(w->GetName());
  SOUI::CRect hostRc = host.GetWindowRect();
  SOUI::CPoint c = w->GetWindowRect().CenterPoint();
  POINT p{hostRc.left + c.x, hostRc.top + c.y};
  platform::InjectMouseInput(WM_MOUSEMOVE, p);
  platform::InjectMouseInput(WM_LBUTTONDOWN, p);
  platform::InjectMouseInput(WM_LBUTTONUP, p);
}
inline void Click(SOUI::SHostWnd& host, const wchar_t* name) {
  SOUI::SWindow* w = host.FindChildByName(name);
  ASSERT_NE(w, nullptr) << "no window " << WideToUtf8(std::wstring(name));
  Click(host, w);
}

// A press and release delivered at once through the host's message map (the handlers have run
// when it returns).
inline void ClickNow(SOUI::SHostWnd& host, const wchar_t* name) {
  SOUI::SWindow* w = host.FindChildByName(name);
  ASSERT_NE(w, nullptr) << "no window " << WideToUtf8(std::wstring(name));
  const SOUI::CPoint c = w->GetWindowRect().CenterPoint();
  const LPARAM at = MAKELPARAM(c.x, c.y);
  host.SendMessage(WM_MOUSEMOVE, 0, at);
  host.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
  host.SendMessage(WM_LBUTTONUP, 0, at);
}

// Every way a user ends a dialog, on the dialog's thread while its loop runs: Escape pressed, WM_CLOSE
// (as the window manager's close and Alt+F4 arrive), the system menu's close and, when the layout
// shows one, a click on "btn_close". Each has been served when it returns.
inline void TryEveryWayOut(SOUI::SHostWnd& dialog) {
  platform::SetForegroundWindow(dialog.m_hWnd);
  EXPECT_EQ(platform::InjectKeyInput(VK_ESCAPE, true), dialog.m_hWnd);
  platform::InjectKeyInput(VK_ESCAPE, false);
  sandpiper::test::PumpMessages();
  dialog.PostMessage(WM_CLOSE);
  sandpiper::test::PumpMessages();
  dialog.PostMessage(WM_SYSCOMMAND, SC_CLOSE);
  sandpiper::test::PumpMessages();
  if (SOUI::SWindow* close = dialog.FindChildByName(L"btn_close"); close && close->IsVisible(true)) {
    Click(dialog, L"btn_close");
    sandpiper::test::PumpMessages();
  }
}

// Waits (bounded) until `done` holds, serving this thread's messages meanwhile. It gives up after
// `rounds` rounds, but never before `floorSeconds` of wall time have passed (a minute unless the
// caller waits for heavier work): on a loaded machine rounds go by quickly while the work they
// wait for gets no processor.
inline bool PumpUntil(const std::function<bool()>& done, int rounds = 4000, int floorSeconds = 60) {
  const auto floor = std::chrono::steady_clock::now() + std::chrono::seconds(floorSeconds);
  for (int i = 0; i < rounds || std::chrono::steady_clock::now() < floor; ++i) {
    if (done()) return true;
    sandpiper::test::PumpMessages();
    std::this_thread::yield();
  }
  return done();
}

class UiTest : public sandpiper::test::UikitTest {
 protected:
  static constexpr const char kMachineIni[] =
      "[program]\n"
      "Path=C:\\Program Files\\Sandpiper\\Sandpiper.exe\n"
      "[drives]\n"
      "D=drives/D\n"
      "[drive.C]\n"
      "Type=fixed\n"
      "[drive.D]\n"
      "Type=fixed\n";

  void SetUp() override {
    UikitTest::SetUp();
    MakeMachine();
  }
  // The machine (again: the one before and the account module's binding go first), its
  // machine.ini the lines above and `extraIni`.
  void MakeMachine(const std::string& extraIni = {}) {
    if (machine) AccountModuleBridge::Release();
    machine.reset();
    machine = std::make_unique<TempMachine>(std::string(kMachineIni) + extraIni);
    std::filesystem::create_directories(DriveD());
    const auto programDir = machine->DriveC() / "Program Files" / "Sandpiper";
    std::filesystem::create_directories(programDir);
    std::filesystem::copy_file(SANDPIPER_ACCOUNT_MODULE, programDir / "vip.dll",
                               std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    AccountModuleBridge::Release();
    machine.reset();
    UikitTest::TearDown();
  }

  std::filesystem::path DriveC() const { return machine->DriveC(); }
  std::filesystem::path DriveD() const { return machine->Root() / "drives" / "D"; }
  // The account module's record of calls so far.
  std::string ModuleCalls() const {
    const auto file = machine->Root() / "vip-calls.log";
    return std::filesystem::exists(file) ? sandpiper::test::ReadFileBytes(file) : std::string();
  }

  std::unique_ptr<TempMachine> machine;
};

}  // namespace uitest
