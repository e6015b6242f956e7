#include "app/ProgramSteps.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "Share/AppTheme.h"
#include "Share/CSetupLoadingChannel.h"
#include "Share/CSingleExe.h"
#include "Share/Log.h"
#include "Share/VTLogInit.h"
#include "Utility/PathFileDisk.h"
#include "Utility/TextConvert.h"
#include "app/CCatchHelperDll.h"
#include "app/CSrvProduct.h"
#include "app/FirstStart.h"
#include "app/NameTables.h"
#include "app/ProcessConstants.h"
#include "app/ProgramFont.h"
#include "app/ProgramInstance.h"
#include "app/RUVWinFirstStart.h"
#include "app/SetupRoutines.h"
#include "app/ToolkitSetup.h"
#include "UI/MainDlg.h"
#include "UI/SPartBottom.h"
#include "UI/SPartCaption.h"
#include "net/AccountModuleBridge.h"
#include "net/CBLLDumpCatchUpload.h"
#include "net/XLDownloaderHelper.h"
#include "platform/core/Com.h"
#include "platform/core/Machine.h"
#include "platform/core/MessageBox.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/core/STranslator.h"
#include "toolkit/present/SX11Presenter.h"
#include "toolkit/render/RenderCairo.h"
#include "toolkit/res/SLayoutSize.h"
#include "toolkit/res/SResProvider.h"
#include "uikit/SDlgTipChina.h"

namespace {

// The program folder in Windows form and the resource package beside it as a host path.
std::wstring ProgramFolder() { return Utf8ToWide(GetExeDir().string()); }

std::filesystem::path ResourcePackage() {
  const std::wstring uires = ProgramFolder() + L"\\uires";
  return platform::fs::ToHostPath(uires).value_or(std::filesystem::path(WideToUtf8(uires)));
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

// The first start waits for the shell's desktop, at most [program] DesktopWaitSeconds= (120). A
// machine without a shell (this one, unless something makes its desktop windows) waits the whole
// time: machines that start "/success" for tests set a shorter wait.
bool CProgramStartupSteps::RunFirstStart() {
  FirstStartOptions options;
  options.desktopReady = &RUVWin::IsDesktopReady;
  const std::int64_t seconds = platform::Machine::GetInt(L"program", L"DesktopWaitSeconds", 120);
  options.desktopWaitMs = static_cast<unsigned>(std::clamp<std::int64_t>(seconds, 0, 3600) * 1000);
  return RunFirstStartIntegration(SingleInstanceGuard(), options);
}

void CProgramStartupSteps::CleanImageMounts() { CleanStaleImageMounts(); }

void CProgramStartupSteps::AddFont() { font_ = AddProgramFont(); }

void CProgramStartupSteps::RemoveFont() { RemoveProgramFont(std::exchange(font_, nullptr)); }

void CProgramStartupSteps::SetDefaultUnit() { SOUI::SLayoutSize::SetDefUnit(SOUI::LayoutUnit::dp); }

void CProgramStartupSteps::OleInitialize() {
  const HRESULT hr = platform::OleInitialize(nullptr);
  ole_ = hr == S_OK || hr == S_FALSE;
}

void CProgramStartupSteps::OleUninitialize() {
  if (std::exchange(ole_, false)) platform::OleUninitialize();
}

void CProgramStartupSteps::SetUpToolkit() {
  // The program folder is the current folder. A program outside every drive (the build tree)
  // keeps the one it has: the current folder is always on a drive, and the program's modules
  // load by full path anyway.
  const std::wstring folder = ProgramFolder() + L"\\";
  if (!platform::SetCurrentDirectoryW(folder.c_str())) LOG_WARN(L"SetUpToolkit,当前目录未设置,{}", folder);

  renderFactory_ = SOUI::CreateCairoRenderFactory();
  app_ = std::make_unique<SOUI::SApplication>(renderFactory_, kProgramWindowClass);
  // Windows show on the display when there is one; otherwise they run off-screen.
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    presenter_ = SOUI::SX11Presenter::Connect(display);
    if (presenter_ && !presenter_->Install()) presenter_.reset();
    if (!presenter_) LOG_ERROR(L"SetUpToolkit,无法连接显示,{}", Utf8ToWide(display));
  }
  // The system resources first (the icon font the classes register comes from there), then the
  // program's classes, tooltip factory, text measurer and web engine, then the program's
  // resources with the control names' ids: the UI definition's skins need the classes.
  const std::filesystem::path package = ResourcePackage();
  resources_ = SOUI::MakeRef<SOUI::SResProviderFiles>();
  const bool packaged = resources_->Init(package);
  if (packaged)
    app_->LoadSystemNamedResource(resources_);
  else
    LOG_ERROR(L"SetUpToolkit,没有资源包,{}", package.wstring());
  setup_ = std::make_unique<ProgramToolkitSetup>(*app_, presenter_ != nullptr);
  if (packaged) {
    RegisterNamedIds(*app_);
    app_->AddResProvider(resources_, L"uidef:xml_init");
  }
  // What the desktop shows of the program's windows: its class and its mark.
  if (presenter_) {
    presenter_->SetWmClass("sandpiper", "Sandpiper");
    if (packaged) presenter_->SetIcon(app_->LoadIcon(L"ICON_LOGO", 64, 64));
  }
  translator_ = SOUI::MakeRef<SOUI::STranslatorMgr>();
  app_->SetTranslator(translator_);
  SetThemeNames(L"default", L"pebble");
  themeValues_ = std::make_unique<ThemeValueLoaders>();
  LoadThemeValues(*themeValues_, *app_, package, L"default");
}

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
  NameProgramInstance(single);
  return single.IsSingle();
}

bool CProgramStartupSteps::SelfCheck() { return CBLLAppSelfCheck().Check(); }

void CProgramStartupSteps::LaunchSplash() { LaunchLoadingSplash(CSetupLoadingChannel::Instance(), L"loading_uires"); }

void CProgramStartupSteps::CreateMainWindow() {
  RegisterMainCaptionMaker();
  RegisterMainBottomMaker();
  mainWindow_ = CMainDlg::Instance();
}

int CProgramStartupSteps::RunMessageLoop() {
  if (!app_ || !mainWindow_ || !mainWindow_->IsWindow()) {
    LOG_ERROR(L"RunMessageLoop,没有主窗口");
    return 0;
  }
  return app_->Run(mainWindow_->m_hWnd);
}

bool CProgramStartupSteps::ShowIncompleteTip() {
  LOG_ERROR(L"检测到程序不完整，请重新下载安装！");
  SOUI::SDlgTipChina tip(L"Pebble一键重装系统", L"检测到程序不完整，请重新下载安装！", L"", L"", L"下载软件", L"取消");
  INT_PTR result = 2;
  if (tipRunner_)
    result = tipRunner_(tip);
  else if (presenter_)
    result = tip.DoModal(nullptr);
  else
    LOG_WARN(L"ShowIncompleteTip,没有显示,按取消处理");
  return result == 1;
}

void CProgramStartupSteps::OpenProductPage() { OpenOfficialSite(platform::GetDesktopWindow()); }

void CProgramStartupSteps::DeleteMainWindow() {
  // The window's pointer is the one CMainDlg::Instance gave.
  delete std::exchange(mainWindow_, nullptr);
}

void CProgramStartupSteps::ReleaseThemeValues() {
  if (themeValues_) themeValues_->Release();
  themeValues_.reset();
}

void CProgramStartupSteps::DeleteApplication() {
  if (setup_) setup_->DetachFromApplication();
  app_.reset();
}

void CProgramStartupSteps::ReleaseTranslatorAndResources() {
  translator_ = nullptr;
  resources_ = nullptr;
}

void CProgramStartupSteps::UninitWebEngine() {
  if (setup_) setup_->EndWebEngine();
}

void CProgramStartupSteps::EndTooltipFactory() { setup_.reset(); }

void CProgramStartupSteps::ReleaseRenderFactories() {
  // The display connection goes with the drawing: no window is left to show.
  if (presenter_) presenter_->Uninstall();
  presenter_.reset();
  renderFactory_ = nullptr;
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
