#pragma once
// Test doubles of what the dispatcher and the modal-dialog stack rely on in the window and dialog
// bases and the main window:
// - MainWindowDouble: the main window. Created like the real one: its handle is stored with
//   MainThreadDispatcher::SetWindow before WM_INITDIALOG, whose handling flushes the dispatcher.
//   It handles 31027 through MainThreadDispatcher::OnWindowMessage and 32774 by running and
//   freeing the closure.
// - DialogDouble: a modal dialog whose run registers with DlgRecallManager when it begins and whose
//   end unregisters before its own end handling; Recall ends it with 100.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Share/DlgRecallManager.h"
#include "Share/MainThreadDispatcher.h"
#include "platform/window/Window.h"
#include "tests/fixtures/TestWindow.h"

namespace sandpiper::test {

class MainWindowDouble {
 public:
  explicit MainWindowDouble(bool storeWithDispatcher = true) {
    window_ = std::make_unique<TestWindow>([this](HWND h, UINT m, WPARAM w, LPARAM l) { return Handle(h, m, w, l); },
                                           WS_VISIBLE, nullptr, L"Main");
    if (storeWithDispatcher) MainThreadDispatcher::Instance().SetWindow(window_->hwnd());
    platform::SendMessageW(window_->hwnd(), WM_INITDIALOG, 0, 0);
  }
  HWND hwnd() const { return window_->hwnd(); }
  int initDialogs = 0;

 private:
  std::optional<LRESULT> Handle(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
      case WM_MAIN_THREAD_TASK:
        MainThreadDispatcher::Instance().OnWindowMessage(h, m, w, l);
        return 0;
      case WM_RUN_ON_UI_THREAD: {
        auto* task = reinterpret_cast<UiTask*>(w);
        (*task)();
        delete task;
        return 0;
      }
      case WM_INITDIALOG:
        ++initDialogs;
        MainThreadDispatcher::Instance().Flush();
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }
  std::unique_ptr<TestWindow> window_;
};

// Runs the calling thread's messages until the predicate holds.
inline void PumpUntil(const std::function<bool()>& done) {
  MSG msg;
  while (!done()) {
    if (platform::GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    platform::DispatchMessageW(&msg);
  }
}

class DialogDouble final : public IDlgRecall {
 public:
  explicit DialogDouble(std::string name, std::vector<std::string>* log = nullptr) : name_(std::move(name)), log_(log) {}

  // Shows the dialog and runs its modal loop; onShown runs from inside the loop (as a posted
  // message), so it can open further dialogs or end this one.
  std::int32_t DoModal(std::function<void()> onShown = {}) {
    onShown_ = std::move(onShown);
    window_ = std::make_unique<TestWindow>(
        [this](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
          if (m == kShown && onShown_) {
            auto f = std::move(onShown_);
            f();
            return 0;
          }
          return std::nullopt;
        },
        WS_VISIBLE | WS_POPUP, DlgRecallManager::Instance().GetTopWindow(), L"Dialog");
    ended_ = false;
    DlgRecallManager::Instance().BeginModal(this);
    platform::PostMessageW(window_->hwnd(), kShown, 0, 0);
    PumpUntil([this] { return ended_; });
    window_.reset();
    return result_;
  }

  void EndDialog(std::int32_t code) {
    DlgRecallManager::Instance().EndModal(this);
    if (log_) log_->push_back("end " + name_ + " " + std::to_string(code));
    result_ = code;
    ended_ = true;
    if (window_) platform::PostMessageW(window_->hwnd(), WM_NULL, 0, 0);
  }

  std::int32_t Recall() override {
    if (log_) log_->push_back("recall " + name_);
    EndDialog(DlgRecallManager::kRecalled);
    return DlgRecallManager::kRecalled;
  }
  HWND GetRecallHwnd() override { return window_ ? window_->hwnd() : nullptr; }

  // For tests that place the dialog without a modal loop.
  void CreateWindowOnly(DWORD style = WS_VISIBLE | WS_POPUP) {
    window_ = std::make_unique<TestWindow>(TestWindow::Handler{}, style, nullptr, L"Dialog");
  }
  bool ended() const { return ended_; }

 private:
  static constexpr UINT kShown = WM_USER + 300;
  std::string name_;
  std::vector<std::string>* log_;
  std::unique_ptr<TestWindow> window_;
  std::function<void()> onShown_;
  bool ended_ = false;
  std::int32_t result_ = 0;
};

}  // namespace sandpiper::test
