#pragma once
// The stack of open modal dialogs. It names the window that should own a new dialog or message
// box, keeps the registered top-level windows disabled while any modal dialog is open, and when a
// dialog ends closes every modal dialog opened above it. UI thread only.
#include <cstdint>
#include <vector>

#include "platform/window/WindowTypes.h"

// Implemented by every modal dialog (through the dialog base).
class IDlgRecall {
 public:
  // Ends the dialog's modal run with the result code 100 and returns 100.
  virtual std::int32_t Recall() = 0;
  virtual HWND GetRecallHwnd() = 0;

 protected:
  ~IDlgRecall() = default;
};

class DlgRecallManager {
 public:
  static constexpr std::int32_t kRecalled = 100;  // 0x64
  static constexpr std::int32_t kOpened = 101;    // 0x65

  static DlgRecallManager& Instance();

  // Pushes a dialog whose modal run begins and disables the top windows; 101.
  std::int32_t BeginModal(IDlgRecall* dialog);
  // Removes a dialog whose run ends (and, in end mode 0, recalls those above it); 100.
  std::int32_t EndModal(IDlgRecall* dialog);
  std::int32_t EndModalWithMode(IDlgRecall* dialog, std::int32_t mode);
  // Recalls every dialog from the top down; 100 when none was open, else 101.
  std::int32_t CloseAll();
  // The window that should own a new dialog: the topmost shown, not minimised dialog, else top
  // window, else the main window, else the desktop.
  HWND GetTopWindow();
  void AddTopWindow(HWND window, bool append);
  void RemoveTopWindow(HWND window);
  std::vector<HWND>& GetTopWindows() { return topWindows_; }
  void EnableTopWindows(bool enable);
  // Makes every dialog of the stack topmost, the newest first (the oldest ends above the
  // others); positions and sizes stay.
  void RaiseAllTopmost();
  void SetMainWindow(HWND window) { mainWindow_ = window; }
  HWND GetMainWindow() const { return mainWindow_; }
  bool IsEmpty() const { return modalStack_.empty(); }
  std::size_t GetModalCount() const { return modalStack_.size(); }

 private:
  DlgRecallManager() = default;

  std::int32_t endMode_ = 0;  // 0: close the dialogs above an ending one; 1: keep them
  std::vector<IDlgRecall*> modalStack_;
  std::vector<HWND> topWindows_;
  HWND mainWindow_ = nullptr;
};
