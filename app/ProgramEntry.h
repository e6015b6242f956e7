#pragma once
// The program's entry: the fixed order of start-up and shutdown, and the two small jobs the entry
// does itself (the launch switch and the stale image-mount entries).
//
// RunProgramEntry owns the order and the branches (first start, second instance, failed self
// check); every step it takes is one call on an IStartupSteps, so the program runs its real steps
// and a test records the order.
#include <string>

// The stored launch switch: the whole argument string when it is exactly "/success", "/failed1"
// or "/failed2" (case-sensitive, no trimming, no splitting); otherwise nothing is stored.
void ParseLaunchSwitch(const std::wstring& commandLine);

// The WIMMount key whose sub keys name mounted images (HKLM, 64-bit view).
inline constexpr const wchar_t* kMountedImagesKey = L"SOFTWARE\\Microsoft\\WIMMount\\Mounted Images";

// Deletes, with their trees, the sub keys of kMountedImagesKey whose "Mount Path" text contains
// "Sandpiper" (same case). Others, and sub keys without the value, stay; nothing is unmounted.
// Returns how many entries were deleted.
int CleanStaleImageMounts();

// Hands the account module its fifteen start-up values (product, config.ini, channel parts,
// application key and the maker's hosts from [maker]); false when they were handed over before.
bool HandAccountModuleInitData();

// One call per step, in the order RunProgramEntry makes them.
class IStartupSteps {
 public:
  virtual ~IStartupSteps() = default;
  // Start-up.
  virtual void InitLogging() = 0;
  // The first-start integration after a re-install; false when another instance runs (the entry
  // then returns 0 at once, without any clean-up).
  virtual bool RunFirstStart() = 0;
  virtual void CleanImageMounts() = 0;
  virtual void AddFont() = 0;
  virtual void CurlGlobalInit() = 0;
  virtual void InitAccountModule() = 0;
  virtual void SetDefaultUnit() = 0;
  virtual void InstallCrashCatcher() = 0;
  virtual void OleInitialize() = 0;
  virtual void SetUpToolkit() = 0;
  // True for the first instance; a second one raises the first's window.
  virtual bool IsSingleInstance() = 0;
  virtual bool SelfCheck() = 0;
  virtual void LaunchSplash() = 0;
  virtual void CreateMainWindow() = 0;
  virtual int RunMessageLoop() = 0;
  // The incomplete-installation tip; true when "下载软件" was chosen.
  virtual bool ShowIncompleteTip() = 0;
  virtual void OpenProductPage() = 0;
  // Shutdown.
  virtual void DeleteMainWindow() = 0;
  virtual void ReleaseAccountModule() = 0;
  virtual void ReleaseThemeValues() = 0;
  virtual void DeleteApplication() = 0;
  virtual void ReleaseTranslatorAndResources() = 0;
  virtual void UninitWebEngine() = 0;
  virtual void EndTooltipFactory() = 0;
  virtual void ReleaseRenderFactories() = 0;
  virtual void RemoveFont() = 0;
  virtual void DeleteImageDecoderSetting() = 0;
  virtual void OleUninitialize() = 0;
  virtual void CurlGlobalCleanup() = 0;
  virtual void DeleteCrashCatcher() = 0;
  // Shuts the download library down; in the program this ends the process with `exitCode`.
  virtual void UnInitDownloader(int exitCode) = 0;
};

// Runs start-up and shutdown over the steps; returns the exit code (the message loop's result,
// 0 on every other path).
int RunProgramEntry(const std::wstring& commandLine, IStartupSteps& steps);
