#include "app/ProgramSteps.h"

#include <curl/curl.h>

#include <cstdio>

#include "Share/CSingleExe.h"
#include "Share/Log.h"
#include "Share/VTLogInit.h"
#include "Utility/PathFileDisk.h"
#include "Utility/TextConvert.h"
#include "app/CCatchHelperDll.h"
#include "app/CSrvProduct.h"
#include "app/FirstStart.h"
#include "app/ProcessConstants.h"
#include "net/AccountModuleBridge.h"
#include "net/CBLLDumpCatchUpload.h"
#include "net/XLDownloaderHelper.h"
#include "platform/core/MessageBox.h"

namespace {

void NameTheInstance(CSingleExe& single) {
  single.SetMutexName(L"MUTEX_SANDPIPER");
  single.SetWndClass(L"MainClsKitewingApp");
  single.SetWndTitle(L"Pebble一键重装系统");
  single.SetFindTimeout(3000);
}

}  // namespace

CProgramStartupSteps::CProgramStartupSteps() = default;
CProgramStartupSteps::~CProgramStartupSteps() = default;

void SetUpProgramLog() {
  static bool done = false;
  if (done) return;
  done = true;
  auto& registry = VTLogInit::LoggerRegistry::Instance();
  registry.SetLogDirectory(Utf8ToWide((GetExeDir() / "logs").string()), VTLogInit::kLoggerIdVttg);
  registry.CreateLogger(VTLogInit::LoggerKind::File, L"VTLog.log", VTLogInit::kLoggerIdVttg);
}

void CProgramStartupSteps::InitLogging() { SetUpProgramLog(); }

// No desktop wait yet: this machine has no shell, so RUVWin::IsDesktopReady would hold every
// "/success" start for the whole wait.
bool CProgramStartupSteps::RunFirstStart() { return RunFirstStartIntegration(SingleInstanceGuard(), {}); }

void CProgramStartupSteps::CleanImageMounts() { CleanStaleImageMounts(); }

void CProgramStartupSteps::CurlGlobalInit() { curl_ = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; }

void CProgramStartupSteps::InitAccountModule() { HandAccountModuleInitData(); }

void CProgramStartupSteps::ReleaseAccountModule() { AccountModuleBridge::Release(); }

void CProgramStartupSteps::InstallCrashCatcher() {
  catcher_ = std::make_unique<CCatchHelperDll>();
  uploader_ = std::make_unique<CBLLDumpCatchUpload>();
  if (IBLLDumpCatchMgr* manager = catcher_->GetInterface())
    if (IDumpCatchObserverRegistry* observers = manager->GetObserverRegistry()) observers->AddObserver(uploader_.get());
}

bool CProgramStartupSteps::IsSingleInstance() {
  CSingleExe& single = SingleInstanceGuard();
  NameTheInstance(single);
  return single.IsSingle();
}

bool CProgramStartupSteps::SelfCheck() { return CBLLAppSelfCheck().Check(); }

int CProgramStartupSteps::RunMessageLoop() {
  std::printf("Sandpiper: the main window is not started from the entry yet; nothing else was done.\n");
  return 0;
}

bool CProgramStartupSteps::ShowIncompleteTip() {
  LOG_ERROR(L"检测到程序不完整，请重新下载安装！");
  return false;
}

void CProgramStartupSteps::CurlGlobalCleanup() {
  if (curl_) curl_global_cleanup();
  curl_ = false;
}

void CProgramStartupSteps::DeleteCrashCatcher() {
  // The uploader leaves the registry before it goes: the module stays loaded to the end.
  if (catcher_ && uploader_)
    if (IBLLDumpCatchMgr* manager = catcher_->GetInterface())
      if (IDumpCatchObserverRegistry* observers = manager->GetObserverRegistry())
        observers->RemoveObserver(uploader_.get());
  catcher_.reset();
  uploader_.reset();
}

void CProgramStartupSteps::UnInitDownloader(int) {
  VTLogInit::LoggerRegistry::Instance().Flush(0);
  std::fflush(nullptr);
  XLDownloaderHelper::UnInit();
}
