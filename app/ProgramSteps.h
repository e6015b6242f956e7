#pragma once
// The program's own start-up and shutdown steps behind RunProgramEntry (app/ProgramEntry.h).
// What runs today: the log, the first start after a re-install, the stale image-mount entries,
// libcurl's global set-up, the crash catcher with its report uploader, the single-instance test,
// the self check and the download library's shut-down. The toolkit, font,
// splash and main window steps join as their pieces are bound here; until then the message
// loop step reports that the workflows are not started from the entry yet.
#include <memory>

#include "app/ProgramEntry.h"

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
  void AddFont() override {}
  void CurlGlobalInit() override;
  void InitAccountModule() override;
  void SetDefaultUnit() override {}
  void InstallCrashCatcher() override;
  void OleInitialize() override {}
  void SetUpToolkit() override {}
  bool IsSingleInstance() override;
  bool SelfCheck() override;
  void LaunchSplash() override {}
  void CreateMainWindow() override {}
  int RunMessageLoop() override;
  bool ShowIncompleteTip() override;
  void OpenProductPage() override {}
  void DeleteMainWindow() override {}
  void ReleaseAccountModule() override;
  void ReleaseThemeValues() override {}
  void DeleteApplication() override {}
  void ReleaseTranslatorAndResources() override {}
  void UninitWebEngine() override {}
  void EndTooltipFactory() override {}
  void ReleaseRenderFactories() override {}
  void RemoveFont() override {}
  void DeleteImageDecoderSetting() override {}
  void OleUninitialize() override {}
  void CurlGlobalCleanup() override;
  void DeleteCrashCatcher() override;
  // Flushes the log, then XLDownloaderHelper::UnInit, which ends the process.
  void UnInitDownloader(int exitCode) override;

 private:
  std::unique_ptr<CCatchHelperDll> catcher_;
  std::unique_ptr<CBLLDumpCatchUpload> uploader_;
  bool curl_ = false;
};
