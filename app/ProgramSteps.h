#pragma once
// The program's own start-up and shutdown steps behind RunProgramEntry (app/ProgramEntry.h): the
// log, the first start after a re-install, the stale image-mount entries, the program's font
// (RESDATA 200, app/ProgramFont.h), libcurl, the account module's values, "dp", the crash catcher
// with its report uploader, OLE, the toolkit (application with the class "MainClsKitewingApp",
// the program's classes and tooltip factory, the resource package with "uidef:xml_init" and the
// name table, a translator without a language, the theme "default"/"pebble" and its values), the
// single-instance test, the self check, the splash, the main window with its caption and bottom
// makers, the message loop, the incomplete-installation tip, and shutdown in the entry's order.
//
// The display: with $DISPLAY set the windows show there; without one they run off-screen (as
// state only), and the incomplete-installation tip, which nobody could answer, counts as
// cancelled.
#include <functional>
#include <memory>

#include "app/ProgramEntry.h"
#include "platform/core/WinTypes.h"
#include "toolkit/core/SObjRef.h"

namespace SOUI {
class SApplication;
class SDlgTipChina;
class SHostWnd;
class SResProviderFiles;
class STranslatorMgr;
class SX11Presenter;
struct IRenderFactory;
}  // namespace SOUI
class ProgramToolkitSetup;
class ThemeValueLoaders;

// The rotating log "VTLog.log" in "logs" beside the program for the logger "vttg"; once per
// process (the demo switches use it too).
void SetUpProgramLog();

class CCatchHelperDll;
class CBLLDumpCatchUpload;

class CProgramStartupSteps : public IStartupSteps {
 public:
  CProgramStartupSteps();
  ~CProgramStartupSteps() override;

  void InitLogging() override;
  bool RunFirstStart() override;
  void CleanImageMounts() override;
  void AddFont() override;
  void CurlGlobalInit() override;
  void InitAccountModule() override;
  void SetDefaultUnit() override;
  void InstallCrashCatcher() override;
  void OleInitialize() override;
  void SetUpToolkit() override;
  bool IsSingleInstance() override;
  bool SelfCheck() override;
  void LaunchSplash() override;
  void CreateMainWindow() override;
  int RunMessageLoop() override;
  bool ShowIncompleteTip() override;
  void OpenProductPage() override;
  void DeleteMainWindow() override;
  void ReleaseAccountModule() override;
  void ReleaseThemeValues() override;
  void DeleteApplication() override;
  void ReleaseTranslatorAndResources() override;
  void UninitWebEngine() override;
  void EndTooltipFactory() override;
  void ReleaseRenderFactories() override;
  void RemoveFont() override;
  // The toolkit here has no separate image-decoder setting: nothing to delete.
  void DeleteImageDecoderSetting() override {}
  void OleUninitialize() override;
  void CurlGlobalCleanup() override;
  void DeleteCrashCatcher() override;
  // Flushes the log, then XLDownloaderHelper::UnInit, which ends the process.
  void UnInitDownloader(int exitCode) override;

  // Runs the incomplete-installation tip (the dialog made with its texts) and gives its end code
  // (1: "下载软件"). By default it runs modally without a parent when there is a display, and
  // gives 2 (cancel) without one. Tests answer it.
  using TipRunner = std::function<INT_PTR(SOUI::SDlgTipChina& tip)>;
  void SetTipRunner(TipRunner runner) { tipRunner_ = std::move(runner); }

  SOUI::SApplication* GetApplication() const { return app_.get(); }
  SOUI::SHostWnd* GetMainWindow() const { return mainWindow_; }
  bool HasDisplay() const { return presenter_ != nullptr; }

 private:
  TipRunner tipRunner_;
  HANDLE font_ = nullptr;
  bool ole_ = false;
  std::shared_ptr<SOUI::SX11Presenter> presenter_;
  SOUI::SAutoRefPtr<SOUI::IRenderFactory> renderFactory_;
  std::unique_ptr<SOUI::SApplication> app_;
  SOUI::SAutoRefPtr<SOUI::SResProviderFiles> resources_;
  SOUI::SAutoRefPtr<SOUI::STranslatorMgr> translator_;
  std::unique_ptr<ProgramToolkitSetup> setup_;
  std::unique_ptr<ThemeValueLoaders> themeValues_;
  SOUI::SHostWnd* mainWindow_ = nullptr;
  std::unique_ptr<CCatchHelperDll> catcher_;
  std::unique_ptr<CBLLDumpCatchUpload> uploader_;
  bool curl_ = false;
};
