/*
 * Drives the main window's caption part. On init it registers the host window with the dialog
 * stack and the dispatcher, wires the sign and menu buttons, and starts the account module either
 * on a worker thread or inline. On success RunStartup posts kMsgContinueStartup to the host, so
 * ContinueStartup runs from OnUserMessage on the host's thread. There the splash ends, an updater
 * may take over and close the window, and otherwise CheckStartupTasks posts kMsgStartupFinished
 * once every entry of startupTasks_ is true. Menu commands arrive through OnCommand and
 * ConfirmClose answers the close request; SPartCaptionOvs swaps the menu resource and kind and
 * runs startup inline.
 */
#include "UI/SPartCaption.h"

#include "Share/CSetupLoadingChannel.h"
#include "Share/DlgRecallManager.h"
#include "Share/Log.h"
#include "Share/MainThreadDispatcher.h"
#include "Share/UiText.h"
#include "UI/CBLLAppUpdate.h"
#include "UI/CaptionCopyData.h"
#include "UI/MainDlg.h"
#include "UI/SDlgWke.h"
#include "UI/TranslateText.h"
#include "Utility/TextConvert.h"
#include "net/AccountModuleBridge.h"
#include "net/HotPlugModule.h"
#include "net/MakerSettings.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/SMenuEx.h"
#include "uikit/SDlgTipChina.h"
#include "uikit/SImageWndEx.h"
#include "uikit/SMenuEx2.h"
#include "uikit/WkeBridge.h"

namespace {

// Kinds passed to SDlgWke::SetType, beside kSignInKind (1) and kUserCentreKind (4) used by the
// account side.
constexpr int kAboutKind = 5;
constexpr int kFeedbackKind = 10;

// Runs a web dialog of a kind modally over the parent and destroys it.
void RunWebDialog(int kind, HWND parent) {
  // DoModal returns only after the dialog ends, so the dialog can live on the stack.
  SOUI::SDlgWke dialog;
  dialog.SetType(kind);
  dialog.DoModal(parent);
}

// The pop-up point under a menu button: its bottom-left corner in screen coordinates, 10 % of
// the button's scale lower.
POINT MenuPointUnder(SOUI::SWindow* button, HWND host) {
  const SOUI::CRect rc = button->GetWindowRect();
  POINT pt{rc.left, rc.bottom};
  platform::ClientToScreen(host, &pt);
  pt.y += ScaleByPercent(10, button->GetScale());
  return pt;
}

}  // namespace

// runStartupOnThread only chooses, in OnInitDialog, whether RunStartup runs on startupThread_ or
// on the calling thread.
SPartCaption::SPartCaption(SOUI::SHostWnd* host, SOUI::SWindow* part, bool runStartupOnThread)
    : ISCtrlPartHandler(host, part), runStartupOnThread_(runStartupOnThread) {}

// The notifier is cleared before the plug-in is released, so a web dialog has no route left to it.
// The join keeps the startup thread, which captured this, from outliving the object; a still
// joinable std::thread would also call std::terminate when destroyed.
SPartCaption::~SPartCaption() {
  SOUI::SDlgWke::SetHotPlugNotifier(nullptr);
  HotPlugModule::Release();
  if (startupThread_.joinable()) startupThread_.join();
}

HWND SPartCaption::HostHwnd() const { return GetHostWnd() ? GetHostWnd()->m_hWnd : nullptr; }

void SPartCaption::PostToHost(UINT msg, WPARAM wParam, LPARAM lParam) const {
  platform::PostMessageW(HostHwnd(), msg, wParam, lParam);
}

void SPartCaption::OnInitDialog() {
  const HWND host = HostHwnd();
  // The host becomes the dialog stack's main and top window; later modal dialogs take
  // GetTopWindow() as their parent.
  DlgRecallManager::Instance().AddTopWindow(host, true);
  DlgRecallManager::Instance().SetMainWindow(host);
  MainThreadDispatcher::Instance().SetWindow(host);

  // Controls are looked up only when the part window exists; any that is missing stays null, and
  // every later use checks it.
  if (GetPartWnd()) {
    headImage_ = GetPartWnd()->FindChildByName2<SOUI::SImageWndEx>(L"img_head");
    signButton_ = FindChildByName(L"btn_sign");
    menuButton_ = FindChildByName(L"btn_menu");
    titleText_ = FindChildByName(L"text_title");
    if (signButton_) {
      // The slots are kept in members so the subscriptions stay valid as long as the caption.
      signSlot_ = SOUI::Subscriber(&SPartCaption::OnUserButton, this);
      signButton_->SubscribeEvent(SOUI::EVT_CMD, signSlot_);
    }
    if (menuButton_) {
      menuSlot_ = SOUI::Subscriber(&SPartCaption::ShowCaptionMenu, this);
      menuButton_->SubscribeEvent(SOUI::EVT_CMD, menuSlot_);
    }
    if (titleText_) titleText_->SetWindowText(kTitle);
    platform::SetWindowTextW(host, kTitle);
  }

  // Splash progress runs 30 here, 60 in RunStartup, then 80 and 100 in ContinueStartup.
  CSetupLoadingChannel::Instance().SendState(::WideToUtf8(L"加载中..."));
  CSetupLoadingChannel::Instance().SendProgress(30);
  AccountModuleBridge::Instance().SetParentWindow(host);

  // In thread mode RunStartup returns to the UI only through posted messages, which OnUserMessage
  // handles.
  if (runStartupOnThread_) {
    startupThread_ = std::thread([this] { RunStartup(); });
  } else {
    RunStartup();
  }

  // The user centre's web dialog tells the plug-in when it opens.
  SOUI::SDlgWke::SetHotPlugNotifier(
      [](int code, const std::wstring& text) { HotPlugModule::Notify(code, text.c_str()); });
  // The plug-in is started and only then told that the program has started.
  HotPlugModule::StartWithDataDir();
  HotPlugModule::Notify(HotPlugModule::kEventStarted);
}

// Init's result decides the path. Progress 60 and RefreshUser(true) happen either way. On failure
// the splash is finished here and kMsgStartupFinished goes straight to the host, skipping the
// update check and startupTasks_.
void SPartCaption::RunStartup() {
  AccountModuleBridge& bridge = AccountModuleBridge::Instance();
  const std::wstring appKey = maker_settings::AccountAppKey();
  const bool initialised =
      bridge.Init(HostHwnd(), L"Sandpiper", bridge.GetConfigIniPath(), L"350", L"001", L"663", appKey,
                  maker_settings::AppServerUrl(), maker_settings::WebManageUrl(), maker_settings::ProductPageUrl(),
                  L"663350000", appKey, L"", L"", L"", true, true);
  CSetupLoadingChannel::Instance().SendProgress(60);
  bridge.RefreshUser(true);
  if (initialised) {
    PostToHost(kMsgContinueStartup);
    return;
  }
  CSetupLoadingChannel::Instance().SendProgress(100);
  CSetupLoadingChannel::Instance().SendExit();
  PostToHost(kMsgStartupFinished);
}

void SPartCaption::ContinueStartup() {
  // The update task stays false if an updater takes over and this returns early, so
  // kMsgStartupFinished is never posted in that case.
  startupTasks_[kUpdateTask] = false;
  CSetupLoadingChannel& splash = CSetupLoadingChannel::Instance();
  splash.SendProgress(80);
  splash.SendProgress(100);
  splash.SendExit();
  // The main window appears before the update check, right after the splash exits.
  platform::ShowWindow(HostHwnd(), SW_SHOWNORMAL);
  if (updateCheck_) {
    bool launched = false;
    {
      // The updater is scoped so that it is destroyed before WM_CLOSE is posted.
      CBLLAppUpdate updater;
      launched = updater.RunUpdater(platform::GetDesktopWindow(), maker_settings::AppWebUrl(), false, true);
    }
    // updateLaunched_ makes ConfirmClose return 1 without a prompt or a plug-in notice, so the
    // posted WM_CLOSE goes through.
    if (launched) {
      updateLaunched_ = true;
      PostToHost(WM_CLOSE);
      DlgRecallManager::Instance().RaiseAllTopmost();
      return;
    }
  }
  startupTasks_[kUpdateTask] = true;
  CheckStartupTasks();
  DlgRecallManager::Instance().RaiseAllTopmost();
}

// Returns at the first unfinished task; an empty map posts at once.
void SPartCaption::CheckStartupTasks() {
  for (const auto& [name, done] : startupTasks_) {
    if (!done) return;
  }
  PostToHost(kMsgStartupFinished, 0, 0);
}

// A null server config, a missing "jcurl" or an empty one all fall back to ProductPageUrl() +
// kTutorialPath.
std::wstring SPartCaption::TutorialUrl() {
  std::wstring url;
  if (IAccountServerConfig* server = AccountModuleBridge::Instance().GetServerConfig()) {
    if (const wchar_t* text = server->GetSetting(L"jcurl")) url = text;
  }
  if (url.empty()) url = maker_settings::ProductPageUrl() + kTutorialPath;
  return url;
}

void SPartCaption::OnCommand(WORD code, WORD id, HWND ctrl) {
  (void)ctrl;
  // Only notification code 0 (menu commands) is handled; id 5 and unknown ids fall through to
  // default.
  if (code != 0) return;
  switch (id) {
    case 1:
      // Only http(s) addresses reach the shell.
      uikit::OpenInShell(TutorialUrl());
      break;
    case 2: {
      AccountModuleBridge& bridge = AccountModuleBridge::Instance();
      // This entry takes the product name and page URL from the bridge with position "pc_menu",
      // unlike the private OpenCustomerService, which uses kProductName and the web base URL.
      bridge.OpenCustomerService(bridge.GetProductName(), L"pc_menu", 0, bridge.GetProductPageUrl());
      break;
    }
    case 3:
      OpenFeedbackDialog(DlgRecallManager::Instance().GetTopWindow());
      break;
    case 4:
      // With updateCheck_ off, the menu's update command does nothing.
      if (updateCheck_) CheckForUpdate(DlgRecallManager::Instance().GetTopWindow());
      break;
    case 6:
      RunWebDialog(kAboutKind, DlgRecallManager::Instance().GetTopWindow());
      break;
    default:
      break;
  }
}

// Every case returns 0. For UM_MAIN_USER_LOGIN, lParam is the sign-in flag, and wParam 4 opens the
// user centre after the sign-in dialog ends. A failed-check message with lParam 0 is ignored.
LRESULT SPartCaption::OnUserMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kMsgHeadImageLoaded:
      // The head image control gets the message unchanged, with its original wParam and lParam.
      if (headImage_) headImage_->SSendMessage(msg, wParam, lParam);
      break;
    case kMsgContinueStartup:
      ContinueStartup();
      break;
    case SOUI::UM_MAIN_USER_LOGIN:
      ShowSignInDialog(static_cast<int>(lParam));
      if (wParam == static_cast<WPARAM>(kUserCentreKind)) ShowUserCenter();
      break;
    case SOUI::UM_MAIN_QQ_LOGIN:
      OnQQSignIn();  // the address comes from the sign-in dialog the caption holds
      break;
    case kMsgUserChanged:
      OnUserChanged(wParam, lParam);
      break;
    case kMsgCustomerService:
      OpenCustomerService(L"pc_login");
      break;
    case kMsgSignInCheckFailed:
      if (lParam != 0 && ShowSignInError(static_cast<int>(lParam))) ShowSignInDialog(0);
      break;
    default:
      break;
  }
  return 0;
}

// webDialog_ is null unless a sign-in dialog is running.
LRESULT SPartCaption::OnCopyData(WPARAM wParam, LPARAM lParam) { return ReceiveCaptionCopyData(wParam, lParam, webDialog_); }

// Uses the clicked sender, else menuButton_. Always returns true, so the event counts as handled;
// the menu uses the part's scale, or 100 without a part.
bool SPartCaption::ShowCaptionMenu(SOUI::EventArgs* evt) {
  SOUI::SWindow* button = evt && evt->Sender() ? evt->Sender() : menuButton_;
  if (!button) return true;
  const POINT pt = MenuPointUnder(button, HostHwnd());
  SOUI::SMenuEx menu;
  if (menu.LoadMenu(menuResource_, HostHwnd()))
    menu.TrackPopupMenu(0, pt.x, pt.y, HostHwnd(), GetPartWnd() ? GetPartWnd()->GetScale() : 100);
  return true;
}

void SPartCaption::CheckForUpdate(HWND parent) {
  bool launched = false;
  {
    CBLLAppUpdate updater;
    // The user-triggered check runs over the given parent, with flags different from
    // ContinueStartup's.
    launched = updater.RunUpdater(parent, maker_settings::AppWebUrl(), true, false);
  }
  if (launched) {
    updateLaunched_ = true;
    PostToHost(WM_CLOSE);
  }
}

void SPartCaption::OpenFeedbackDialog(HWND parent) { RunWebDialog(kFeedbackKind, parent); }

// Returns 1 to allow closing. Without ask the result is 1, and the plug-in hears kEventClosing
// only when the result is 1, never on the updater path.
int SPartCaption::ConfirmClose(bool ask) {
  if (updateLaunched_) return 1;
  int result = 1;
  if (ask) {
    SOUI::SDlgTipChina tip(TranslateText(L"提示"), TranslateText(L"确定"), TranslateText(L"取消"));
    tip.AddContent(TranslateText(L"是否关闭客户端?"));
    result = tip.DoModal(DlgRecallManager::Instance().GetTopWindow());
  }
  if (result == 1) HotPlugModule::Notify(HotPlugModule::kEventClosing);
  return result;
}

SPartCaptionOvs::SPartCaptionOvs(SOUI::SHostWnd* host, SOUI::SWindow* part) : SPartCaption(host, part, false) {
  menuResource_ = L"LAYOUTGLOBAL:menu_caption_ovs";
}

// Uses its own host lookup because HostHwnd is private to SPartCaption. It falls back to finding
// "btn_menu" by name and pops an SMenuEx2.
bool SPartCaptionOvs::ShowCaptionMenu(SOUI::EventArgs* evt) {
  SOUI::SWindow* button = evt ? evt->Sender() : nullptr;
  if (!button) button = FindChildByName(L"btn_menu");
  if (!button) return true;
  HWND host = GetHostWnd() ? GetHostWnd()->m_hWnd : nullptr;
  const POINT pt = MenuPointUnder(button, host);
  SOUI::SMenuEx2 menu;
  if (menu.LoadMenu(menuResource_, host))
    menu.TrackPopupMenu(0, pt.x, pt.y, host, GetPartWnd() ? GetPartWnd()->GetScale() : 100);
  return true;
}

void RegisterMainCaptionMaker() {
  // The caption is created with new and returned as logic.handler; confirmClose captures the same
  // pointer and forwards the prompt flag.
  main_window::RegisterCaptionMaker([](CMainDlg* window, SOUI::SCtrlPart* part, bool startupOnThread) {
    auto* caption = new SPartCaption(window, part, startupOnThread);
    main_window::CaptionLogic logic;
    logic.handler = caption;
    logic.confirmClose = [caption](bool prompt) { return caption->ConfirmClose(prompt); };
    return logic;
  });
}
