#pragma once
// The process-wide launch state: the launch switch read from the command line ("/success",
// "/failed1", "/failed2" or empty) and the flag that the main window's close prompt is open.
// The texts and plain flags are written once at start-up and read afterwards; the prompt flag
// is atomic (the UI thread sets it, a timer handler reads it).
#include <atomic>
#include <string>

class GlobalParamsMgr {
 public:
  // The one object (made on first call, thread-safe; destroyed at process exit).
  static GlobalParamsMgr& Instance();
  virtual ~GlobalParamsMgr() = default;
  GlobalParamsMgr(const GlobalParamsMgr&) = delete;
  GlobalParamsMgr& operator=(const GlobalParamsMgr&) = delete;

  void SetFirstText(std::wstring text) { firstText_ = std::move(text); }
  const std::wstring& GetFirstText() const { return firstText_; }
  void SetSecondText(std::wstring text) { secondText_ = std::move(text); }
  const std::wstring& GetSecondText() const { return secondText_; }
  void SetLaunchSwitch(std::wstring launchSwitch) { launchSwitch_ = std::move(launchSwitch); }
  const std::wstring& GetLaunchSwitch() const { return launchSwitch_; }
  // Read by the WinRE environment check; nothing sets it, so it stays false.
  bool GetWinReFlag() const { return winRe_; }
  void SetFirstFlag(bool on) { firstFlag_ = on; }
  bool GetFirstFlag() const { return firstFlag_; }
  void SetSecondFlag(bool on) { secondFlag_ = on; }
  bool GetSecondFlag() const { return secondFlag_; }
  void SetModalPromptShowing(bool showing) { modalPrompt_.store(showing); }
  bool IsModalPromptShowing() const { return modalPrompt_.load(); }

 private:
  GlobalParamsMgr() = default;

  std::wstring firstText_;
  std::wstring secondText_;
  std::wstring launchSwitch_;
  bool winRe_ = false;
  bool firstFlag_ = false;
  bool secondFlag_ = false;
  std::atomic<bool> modalPrompt_{false};
};
