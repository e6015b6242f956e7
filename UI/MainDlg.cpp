/*
 * Implements the main window: a process-wide registry supplies the caption and bottom-bar logic,
 * and the first constructed window becomes the global one. WM_CREATE hands the handle to the
 * main-thread dispatcher, and WM_INITDIALOG wires the parts, the navigation buttons and the three
 * page handlers. ProcessWindowMessage handles its own private messages, commands and start-up
 * timer first. It then offers every other message to the online, USB-disk and toolbox pages in
 * that order, and finally to the base. Message kStartupFinished shows the window and arms a
 * one-shot timer that starts the downloader and opens the welcome or success dialog. OnClose asks
 * for confirmation when a page's workflow is mid-step, and holds that step's gate while it asks.
 */
#include "UI/MainDlg.h"

#include <map>
#include <utility>
#include <vector>

#include "RUV/CBLLRegedit.h"
#include "Share/GlobalParamsMgr.h"
#include "Share/Log.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/CleanCacheDlg.h"
#include "UI/DownloaderReady.h"
#include "UI/OnlineRenewMainHandler.h"
#include "UI/SDlgSuccess.h"
#include "UI/UDiskRenewStartRenewHandler.h"
#include "UI/WelcomeDlg.h"
#include "Utility/DataSize.h"
#include "Utility/WindowHelpers.h"
#include "net/AccountModuleBridge.h"
#include "net/EventReporter.h"
#include "net/XLDownloaderHelper.h"
#include "platform/core/ThreadId.h"
#include "platform/core/MessageBox.h"
#include "platform/window/Window.h"
#include "platform/window/WindowRegistrations.h"
#include "toolkit/controls/STabCtrl.h"

using SOUI::EventArgs;
using SOUI::SWindow;

namespace main_window {
namespace {

// One slot per part; an empty std::function means no logic is made for that part.
struct Makers {
  CaptionMaker caption;
  BottomMaker bottom;
};

// A function-local static, so the registry exists before any registration made during static
// initialisation and is shared by every window.
Makers& RegisteredMakers() {
  static Makers makers;
  return makers;
}

}  // namespace

// std::exchange stores the new maker and returns the previous one, so a caller such as a test can
// put it back afterwards.
CaptionMaker RegisterCaptionMaker(CaptionMaker maker) { return std::exchange(RegisteredMakers().caption, std::move(maker)); }
BottomMaker RegisterBottomMaker(BottomMaker maker) { return std::exchange(RegisteredMakers().bottom, std::move(maker)); }

// Idle means step 0, or step 2 with a non-zero make state: (2, 0) is busy, (2, 3) is idle, (0,
// anything) is idle, (1, anything) is busy.
bool IsUDiskPageIdle(int udiskStep, int makeState) { return udiskStep == 0 || (udiskStep == 2 && makeState != 0); }
bool IsOnlinePageIdle(int onlineStep) { return onlineStep == 0; }

std::map<std::wstring, std::wstring> NetworkDeviceParams(const std::vector<DeviceInfoEntry>& adapters) {
  std::map<std::wstring, std::wstring> params;
  int n = 0;
  for (const DeviceInfoEntry& adapter : adapters) {
    // The pre-increment numbers adapters from 1, so two adapters give network_1, network_1_Id,
    // network_2 and so on.
    const std::wstring key = L"network_" + std::to_wstring(++n);
    params[key] = adapter.description;
    // Only the first hardware id is sent; an adapter without ids gets no _Id key.
    if (!adapter.hardwareIds.empty()) params[key + L"_Id"] = adapter.hardwareIds.front();
  }
  // Set after the loop, so this key is present for any input, even an empty list.
  params[L"event_type"] = L"device";
  return params;
}

}  // namespace main_window

namespace {

// Instance and Current return this window; it is set by the first constructor and cleared by that
// window's destructor.
CMainDlg* g_mainWindow = nullptr;

// A button's position here becomes its user data, so the order must match kPageOnline, kPageUDisk
// and kPageToolbox.
const wchar_t* const kNavigationButtons[] = {L"btn_navigation_online_renew", L"btn_navigation_udisk_renew",
                                             L"btn_navigation_toolbox"};

// The server setting, empty when the account module has none.
std::wstring ServerSetting(const wchar_t* key) {
  // A missing config or a missing setting both come back as an empty string.
  IAccountServerConfig* config = AccountModuleBridge::Instance().GetServerConfig();
  const wchar_t* value = config ? config->GetSetting(key) : nullptr;
  return value ? std::wstring(value) : std::wstring();
}

// The launch switch is compared exactly; any other switch, or none, counts as a normal launch.
bool IsSuccessLaunch() { return GlobalParamsMgr::Instance().GetLaunchSwitch() == L"/success"; }

UDiskTextBox PlainBox(int width, int height, std::wstring line) {
  // A one-button notice: the second button's label is empty and the box holds a single line of
  // text.
  return UDiskTextBox{L"提示", L"确定", L"", width, height, -1, {std::move(line)}};
}

}  // namespace

// Each default opens the real modal dialog and returns what the caller needs from it; SetDialogs
// replaces them.
MainDlgDialogs::MainDlgDialogs()
    : welcome([](HWND parent) {
        WelcomeDlg dlg;
        dlg.DoModal(parent);
      }),
      success([](HWND parent) {
        SDlgSuccess dlg;
        dlg.DoModal(parent);
        // Read after DoModal returns, so the value describes the dialog as it was when it closed.
        return dlg.IsAdShown();
      }),
      cleanCache([](HWND parent) -> std::uint64_t {
        CleanCacheDlg dlg;
        dlg.DoModal(parent);
        return dlg.GetFreedBytes();
      }),
      initDownloader([] { XLDownloaderHelper::Init(); }) {}

// ---- Creation and destruction ------------------------------------------------------------------

SOUI::SHostWnd* CMainDlg::Instance() {
  // Later calls return the existing window without creating another.
  if (g_mainWindow) return g_mainWindow;
  // The constructor records the new object in g_mainWindow, so subsequent calls find it.
  auto* window = new CMainDlg();
  window->CreateMainWindow();
  return window;
}

HWND CMainDlg::CreateMainWindow() {
  // WM_CREATE hands the handle to the dispatcher; Create then sends WM_INITDIALOG.
  if (!Create(nullptr, 0, 0, 0, 0)) return nullptr;
  // The window is centred only after a successful Create; on failure null is returned and the
  // object stays constructed.
  CenterWindow();
  return m_hWnd;
}

CMainDlg* CMainDlg::Current() { return g_mainWindow; }

bool CMainDlg::IsDownloaderReady() { return main_window::IsDownloaderReady(); }

CMainDlg::CMainDlg() : SOUI::SDlgBaseWnd(L"LAYOUT:XML_MAINWND") {
  // Cleared for each new window; this window's start-up timer sets it back to true.
  main_window::SetDownloaderReady(false);
  // Only the first window becomes global; constructing another while one exists leaves
  // g_mainWindow unchanged.
  if (!g_mainWindow) g_mainWindow = this;
}

CMainDlg::~CMainDlg() {
  // The parts forget their handlers before these go.
  if (captionPart_ && captionLogic_.handler) captionPart_->SetPartHandler(nullptr);
  // std::exchange nulls the member in the same step as the delete, so it never points at a freed
  // handler.
  delete std::exchange(captionLogic_.handler, nullptr);
  if (bottomPart_ && bottomLogic_.handler) bottomPart_->SetPartHandler(nullptr);
  delete std::exchange(bottomLogic_.handler, nullptr);
  // The window is destroyed here, in the destructor body, while the page members are still alive
  // to receive messages sent during destruction.
  if (IsWindow()) DestroyWindow();
  // The dispatcher is detached only if it still points at this window's handle, so another
  // window's registration is left alone.
  if (MainThreadDispatcher::Instance().GetWindow() == m_hWnd && m_hWnd)
    MainThreadDispatcher::Instance().SetWindow(nullptr);
  if (g_mainWindow == this) g_mainWindow = nullptr;
  // The page handlers go after this body, toolbox first (members in reverse order).
}

int CMainDlg::GetCurrentPage() const {
  // Without a root the layout is not built, and -1 then stands for no page.
  auto* tab = GetRoot() ? FindChildByName2<SOUI::STabCtrl>(L"tabctrl_main") : nullptr;
  return tab ? tab->GetCurSel() : -1;
}

// ---- The message map ---------------------------------------------------------------------------

bool CMainDlg::FromThisProcess(UINT msg) const {
  // The sender's process id is compared with this process's, because records passed as pointers
  // mean something only within this address space.
  const DWORD sender = platform::GetMessageSenderProcessId();
  if (sender == platform::GetCurrentProcessId()) return true;
  LOG_WARN(L"主窗口: 丢弃来自进程 {} 的消息 {}", sender, msg);
  return false;
}

LRESULT CMainDlg::OnRunTask(UINT msg, WPARAM wParam) {
  if (FromThisProcess(msg)) {
    // The unique_ptr takes ownership at once, so the task is freed after it runs, and also when it
    // is empty.
    std::unique_ptr<UiTask> task(reinterpret_cast<UiTask*>(wParam));
    if (task && *task) (*task)();
  }
  return 0;
}

LRESULT CMainDlg::OnRunTextTask(UINT msg, WPARAM wParam) {
  if (FromThisProcess(msg)) RunTextTaskRecord(wParam);
  return 0;
}

BOOL CMainDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                    DWORD msgMapId) {
  // Alternate message-map ids are reported as unhandled.
  if (msgMapId != 0) return FALSE;
  switch (msg) {
    case WM_CREATE:
      result = OnCreateMessage(hwnd);
      break;  // on to the base, which builds the tree
    case WM_INITDIALOG:
      result = OnInitDialog();
      break;  // on to the page handlers and the base
    case WM_DESTROY:
      platform::RevokeDragDrop(hwnd);  // the shell keeps no target of a window that goes
      break;
    // Returning TRUE keeps the base from closing the window; OnClose decides whether the program
    // quits.
    case WM_CLOSE:
      OnClose();
      result = 0;
      return TRUE;
    // Handled here, then still offered to the pages and the base.
    case WM_COMMAND:
      OnCommand(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam));
      result = 0;
      break;
    case WM_SIZE:
      OnSizeMessage(wParam);
      break;
    case WM_TIMER:
      // Only the start-up timer is consumed here; other timer ids go on to the pages and the base.
      if (OnTimerMessage(static_cast<UINT_PTR>(wParam))) {
        result = 0;
        return TRUE;
      }
      break;
    // These private messages stop here and never reach a page or the base.
    case main_window::kStartupFinished:
      result = OnStartupFinished();
      return TRUE;
    case WM_RUN_TEXT_TASK:
      result = OnRunTextTask(msg, wParam);
      return TRUE;
    case WM_RUN_ON_UI_THREAD:
      result = OnRunTask(msg, wParam);
      return TRUE;
    default:
      break;
  }
  // The first page that claims a message ends the routing, so the order decides which page wins
  // when several would.
  if (online_.ProcessWindowMessage(hwnd, msg, wParam, lParam, result, 0)) return TRUE;
  if (udisk_.ProcessWindowMessage(hwnd, msg, wParam, lParam, result, 0)) return TRUE;
  if (toolbox_.ProcessWindowMessage(hwnd, msg, wParam, lParam, result, 0)) return TRUE;
  return SOUI::SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}

int CMainDlg::OnCreateMessage(HWND hwnd) {
  // From here on, work for the UI thread comes to this window.
  MainThreadDispatcher::Instance().SetWindow(hwnd);
  // A failed registration is reported in a message box, but creation still goes on with 0.
  if (platform::RegisterDragDrop(hwnd, static_cast<SOUI::SHostWnd*>(this)) != S_OK)
    platform::MessageBoxW(nullptr, L"Error:主窗口无法注册拖拽", L"提示", MB_OK);
  return 0;
}

int CMainDlg::OnInitDialog() {
  using SOUI::SCtrlPart;
  // 1-3: the parts, the navigation buttons' page indices and their subscriptions.
  captionPart_ = FindChildByName2<SCtrlPart>(L"part_caption");
  bottomPart_ = FindChildByName2<SCtrlPart>(L"part_bottom");
  // Index i becomes the button's user data, which OnBtnNavigation reads back as the target page.
  for (int i = 0; i < 3; ++i)
    if (SWindow* button = FindChildByName(kNavigationButtons[i])) button->SetUserData(static_cast<ULONG_PTR>(i));
  // The online page's button starts checked, matching the tab's default page.
  if (SWindow* online = FindChildByName(kNavigationButtons[0])) online->SetCheck(true);
  for (const wchar_t* name : kNavigationButtons)
    if (SWindow* button = FindChildByName(name))
      button->SubscribeEvent(SOUI::EVT_CMD, SOUI::Subscriber(&CMainDlg::OnBtnNavigation, this));
  // 4: the parts hear the window's commands, timers, copy-data and private messages.
  if (captionPart_) AddMsgReceiver(captionPart_);
  if (bottomPart_) AddMsgReceiver(bottomPart_);
  // 5-6: the part logic, as far as its makers are registered.
  const auto& makers = main_window::RegisteredMakers();
  // false tells the caption maker not to run its start-up work on a thread.
  if (makers.caption && captionPart_) captionLogic_ = makers.caption(this, captionPart_, false);
  if (makers.bottom && bottomPart_) bottomLogic_ = makers.bottom(this, bottomPart_);
  if (bottomLogic_.setButtonSkins)
    bottomLogic_.setButtonSkins(L"skin_icon_website", L"skin_icon_kefu", L"skin_icon_download");
  // 7-8: the parts' content, then their logic.
  if (captionPart_) captionPart_->SetAttribute(L"src", L"LAYOUTGLOBAL:part_main_caption");
  if (bottomPart_) bottomPart_->SetAttribute(L"src", L"LAYOUTGLOBAL:part_main_bottom");
  if (captionPart_ && captionLogic_.handler) captionPart_->SetPartHandler(captionLogic_.handler);
  if (bottomPart_ && bottomLogic_.handler) bottomPart_->SetPartHandler(bottomLogic_.handler);
  // 9: the first start after a re-install may open on the toolbox.
  if (IsSuccessLaunch()) {
    // The switch happens only when the server's Toolbox setting starts with '1'; an empty or
    // missing setting keeps the online page.
    const std::wstring toolbox = ServerSetting(L"Toolbox");
    if (!toolbox.empty() && toolbox[0] == L'1') {
      if (SWindow* b = FindChildByName(kNavigationButtons[0])) b->SetCheck(false);
      if (SWindow* b = FindChildByName(kNavigationButtons[1])) b->SetCheck(false);
      if (SWindow* b = FindChildByName(kNavigationButtons[2])) b->SetCheck(true);
      // The checks and the tab are set directly rather than through SelectPage, so
      // toolbox_.OnStart is not run here.
      if (auto* tab = FindChildByName2<SOUI::STabCtrl>(L"tabctrl_main")) tab->SetCurSel(main_window::kPageToolbox);
    }
  }
  // 10: no maximise or restore button.
  for (const wchar_t* name : {L"btn_max", L"btn_restore"})
    if (SWindow* button = FindChildByName(name)) button->SetAttribute(L"size", L"0,0");
  // 11: the pages.
  online_.OnInit(GetRoot());
  udisk_.OnInit(GetRoot());
  toolbox_.OnInit(GetRoot());
  // 12: every usage event from now on names the module.
  EventReporter::Instance().SetEventParam(L"function_module", L"system_recovery");
  // 13: recorded for the elevated process's filter; records from other processes are still
  // refused where they are read (their addresses mean nothing here).
  platform::ChangeWindowMessageFilter(WM_COPYDATA, platform::MSGFLT_ADD);
  // 14.
  initialised_ = 1;
  // 15: the bottom bar's texts.
  if (bottomPart_)
    for (const wchar_t* name : {L"btn_web", L"btn_customer", L"btn_update", L"version"})
      if (SWindow* w = bottomPart_->FindChildByName(name)) w->SetAttribute(L"colorText", L"#999999");
  // 16: the PE-image flag exists from the first start on.
  if (!CBLLRegedit::HasEnablePePlus()) CBLLRegedit::SetEnablePePlus(false);
  return 0;
}

// ---- Navigation ---------------------------------------------------------------------------------

void CMainDlg::ShowBusyNotice(bool online) {
  // The online argument chooses which workflow the notice names as busy.
  UDiskTextBox box{L"提示", L"好的", L"", 320, 194, -1, {}};
  if (online)
    box.lines = {L"正在检测系统重装环节，请等待任务结", L"束后再重试"};
  else
    box.lines = {L"正在制作U盘启动盘，请等待任务结束后", L"再重试"};
  dialogs_.textBox(box, m_hWnd);
}

void CMainDlg::SelectPage(int index, SWindow* clicked) {
  // The tab switches before the page hooks run and before the buttons' checks are redone.
  if (auto* tab = FindChildByName2<SOUI::STabCtrl>(L"tabctrl_main")) tab->SetCurSel(index);
  if (index == main_window::kPageOnline) online_.ShowMainPage();
  // Focus moves to the toolbox's scroll view, and OnStart runs on every switch to the toolbox.
  if (index == main_window::kPageToolbox) {
    if (SWindow* page = toolbox_.GetRootWindow())
      if (SWindow* scroll = page->FindChildByName(L"scrollview")) scroll->SetFocus();
    toolbox_.OnStart();
  }
  // All three buttons are unchecked, then only the clicked one is checked again; with a null
  // clicked button none stays checked.
  for (const wchar_t* name : kNavigationButtons)
    if (SWindow* button = FindChildByName(name)) button->SetCheck(false);
  if (clicked) clicked->SetCheck(true);
}

bool CMainDlg::OnBtnNavigation(EventArgs* e) {
  SWindow* clicked = e ? e->Sender() : nullptr;
  if (!clicked) return false;
  const int target = static_cast<int>(clicked->GetUserData());
  // Clicking the button of the current page does nothing.
  if (target == GetCurrentPage()) return false;
  const bool udiskIdle =
      main_window::IsUDiskPageIdle(udisk_.GetWorkTabIndex(), udisk_.GetStartRenewHandler().GetMakeState());
  const bool onlineIdle = main_window::IsOnlinePageIdle(online_.GetMainHandler().GetWorkTabIndex());
  // Each target checks the other workflow: online needs the USB page idle, USB needs online idle,
  // and the toolbox needs both, reporting online first. For example, on the USB page at step 1,
  // clicking online shows the USB busy notice.
  switch (target) {
    case main_window::kPageOnline:
      if (udiskIdle)
        SelectPage(target, clicked);
      else
        ShowBusyNotice(false);
      break;
    case main_window::kPageUDisk:
      if (onlineIdle)
        SelectPage(target, clicked);
      else
        ShowBusyNotice(true);
      break;
    case main_window::kPageToolbox:
      if (!onlineIdle)
        ShowBusyNotice(true);
      else if (udiskIdle)
        SelectPage(target, clicked);
      else
        ShowBusyNotice(false);
      break;
    default:
      break;
  }
  return false;
}

// ---- Events, size --------------------------------------------------------------------------------

BOOL CMainDlg::_HandleEvent(EventArgs* e) {
  // Caption buttons are matched by name on command events only; every other event goes straight to
  // the pages.
  if (e && e->GetID() == SOUI::EVT_CMD) {
    const std::wstring& name = e->nameFrom;
    if (name == L"btn_close") {
      OnClose();
      return TRUE;
    }
    // The comma operator sends the system command, then yields TRUE.
    if (name == L"btn_min") return SendMessage(WM_SYSCOMMAND, SC_MINIMIZE), TRUE;
    if (name == L"btn_max") return SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE), TRUE;
    if (name == L"btn_restore") return SendMessage(WM_SYSCOMMAND, SC_RESTORE), TRUE;
  }
  // Pages receive events in the same order as window messages.
  if (online_._HandleEvent(e)) return TRUE;
  if (udisk_._HandleEvent(e)) return TRUE;
  if (toolbox_._HandleEvent(e)) return TRUE;
  return SOUI::SDlgBaseWnd::_HandleEvent(e);
}

void CMainDlg::OnSizeMessage(WPARAM type) {
  if (!initialised_) return;
  SWindow* max = FindChildByName(L"btn_max");
  SWindow* restore = FindChildByName(L"btn_restore");
  if (!max || !restore) return;
  // Only maximised and restored swap the two buttons; SIZE_MINIMIZED and the other types leave
  // them as they are.
  if (type == SIZE_MAXIMIZED) {
    restore->SetVisible(true, false);
    max->SetVisible(false, false);
  } else if (type == SIZE_RESTORED) {
    restore->SetVisible(false, false);
    max->SetVisible(true, false);
  }
}

// ---- Start-up finished, timer 60 -----------------------------------------------------------------

LRESULT CMainDlg::OnStartupFinished() {
  // The toolbox button is hidden only when the Toolbox setting starts with '0'; an empty setting
  // shows it.
  if (SWindow* toolbox = FindChildByName(kNavigationButtons[2])) {
    const std::wstring setting = ServerSetting(L"Toolbox");
    toolbox->SetVisible(setting.empty() || setting[0] != L'0', false);
    toolbox->Invalidate();
  }
  ShowWindow(SW_SHOW);
  // With an elapse of 0 the timer fires from the message loop after the window is shown, so the
  // downloader start and the first dialog do not run inside this handler.
  SetTimer(main_window::kStartupTimer, 0);
  ReportNetworkDevices();
  return 0;
}

void CMainDlg::ReportNetworkDevices() {
  std::vector<DeviceInfoEntry> adapters;
  // A non-zero result or an empty adapter list sends nothing.
  if (EnumNetAdapters(adapters) != 0 || adapters.empty()) return;
  ReportUsageEvent(L"MainWnd", L"", L"user_device", main_window::NetworkDeviceParams(adapters), L"parameter");
}

bool CMainDlg::OnTimerMessage(UINT_PTR id) {
  // The timer is killed first, so this body runs only once.
  if (id != main_window::kStartupTimer) return false;
  KillTimer(main_window::kStartupTimer);
  if (dialogs_.initDownloader) dialogs_.initDownloader();
  // The flag is set even when no downloader starter is configured.
  main_window::SetDownloaderReady(true);
  // A normal launch shows the welcome dialog. A /success launch shows the success dialog and quits
  // when it returns false, meaning its advert was not on display when it closed.
  if (!IsSuccessLaunch()) {
    if (dialogs_.welcome) dialogs_.welcome(m_hWnd);
  } else if (dialogs_.success && !dialogs_.success(m_hWnd)) {
    platform::PostMessageW(m_hWnd, WM_QUIT, 0, 0);
  }
  return true;
}

// ---- Commands --------------------------------------------------------------------------------------

void CMainDlg::OnCommand(WORD code, WORD id, HWND) {
  // Only notification code 0 is acted on; control notifications are ignored.
  if (code != 0) return;
  switch (id) {
    case main_window::kCmdHide:
      ShowWindow(SW_HIDE);
      break;
    case main_window::kCmdShowOrHide:
      // A visible but minimised window counts as hidden, so command 42 restores it rather than
      // hiding it.
      if (platform::IsWindowVisible(m_hWnd) && !platform::IsIconic(m_hWnd)) {
        ShowWindow(SW_HIDE);
      } else {
        ShowWindow(SW_SHOW);
        if (platform::IsIconic(m_hWnd)) ShowWindow(SW_RESTORE);
        platform::SetForegroundWindow(m_hWnd);
        BringWindowToTopEx(m_hWnd, HWND_TOP);
      }
      break;
    case main_window::kCmdClose:
      OnClose();
      break;
    case main_window::kCmdCleanCache:
      CleanCache();
      break;
    case main_window::kCmdTogglePePlus:
      TogglePePlus();
      break;
    default:
      break;
  }
}

void CMainDlg::CleanCache() {
  const UDiskTextBox ask{L"提示", L"清理", L"取消", 300, 224, -1,
                         {L"      清理缓存将删除历史下载的所有文", L"件，确定继续执行该操作吗?"}};
  // Any end code other than 1 (confirm), including closing the box, cancels.
  if (dialogs_.textBox(ask, m_hWnd) != 1) return;
  // Judged now, after the question: a step may have started while it was open.
  const int page = GetCurrentPage();
  // Cleaning is allowed only on the online or USB page at step 0; on the toolbox page it always
  // ends in the failure notice.
  const bool allowed = (page == main_window::kPageOnline && online_.GetMainHandler().GetWorkTabIndex() == 0) ||
                       (page == main_window::kPageUDisk && udisk_.GetWorkTabIndex() == 0);
  if (!allowed) {
    dialogs_.textBox(PlainBox(300, 204, L"清理失败，请任务结束后重试！"), m_hWnd);
    return;
  }
  // With no clean-cache dialog configured, the result counts as 0 bytes freed.
  const std::uint64_t freed = dialogs_.cleanCache ? dialogs_.cleanCache(m_hWnd) : 0;
  // The freed size is shown with an automatically chosen unit and two decimals.
  if (freed > 0)
    dialogs_.textBox(
        PlainBox(300, 204, L"清理完成，已经释放" + Utility::SizeInUnits(freed).ToAutoDataSize().ToStringW(2) + L"空间！"),
        m_hWnd);
  else
    dialogs_.textBox(PlainBox(300, 204, L"暂无可清理的缓存！"), m_hWnd);
}

void CMainDlg::TogglePePlus() {
  // The flag is read, its inverse written, then read again for the log, so the logged value is
  // what the registry now holds.
  CBLLRegedit::SetEnablePePlus(!CBLLRegedit::IsEnablePePlus());
  LOG_INFO(L"注册表开启PE Plus状态: {}", CBLLRegedit::IsEnablePePlus() ? L"true" : L"false");
  dialogs_.textBox(PlainBox(280, 184, L"修复完成，请重新运行重装流程"), m_hWnd);
}

// ---- Close ------------------------------------------------------------------------------------------

void CMainDlg::OnClose() {
  bool confirm = false;
  // Only the online and USB pages can require confirmation; the toolbox page goes straight to
  // Close.
  switch (GetCurrentPage()) {
    case main_window::kPageOnline: {
      const int step = online_.GetMainHandler().GetWorkTabIndex();
      // Online steps 0 and 3 close without asking; steps 1 and 2, for example, ask first.
      confirm = step != 0 && step != 3;
      break;
    }
    case main_window::kPageUDisk:
      confirm = !main_window::IsUDiskPageIdle(udisk_.GetWorkTabIndex(), udisk_.GetStartRenewHandler().GetMakeState());
      break;
    default:
      break;
  }
  if (confirm) {
    // The flag is raised for the whole question and lowered again before this branch returns.
    GlobalParamsMgr::Instance().SetModalPromptShowing(true);
    UDiskTextBox box{L"提示", L"确定", L"取消", 320, 232, 5, {L"是否关闭软件，停止重装？", L"停止重装不会对当前系统产生影响"}};
    box.contentTop = 53;
    // While it asks, the running step does not move on to what comes next (the make, the boot
    // entry, the restart page); once the program is closing it never does.
    CStepGateHold hold(RunningStepGate());
    const INT_PTR answer = dialogs_.textBox(box, m_hWnd);
    // Keep is called only when the user confirmed and Close posted WM_QUIT; in every other case
    // the hold ends with this block.
    if (answer == 1 && Close()) hold.Keep();
    GlobalParamsMgr::Instance().SetModalPromptShowing(false);
    return;
  }
  // Without the question, the close still passes the caption's check inside Close.
  Close();
}

bool CMainDlg::Close() {
  // Without the caption's logic there is nothing further to ask.
  const int verdict = captionLogic_.confirmClose ? captionLogic_.confirmClose(false) : 1;
  // Any verdict other than 1 keeps the program running.
  if (verdict != 1) return false;
  // WM_QUIT ends the message loop; the window itself is not destroyed here.
  platform::PostMessageW(m_hWnd, WM_QUIT, 0, 0);
  return true;
}

CStepGate* CMainDlg::RunningStepGate() {
  switch (GetCurrentPage()) {
    case main_window::kPageOnline:
      // The gate belongs to the current page's download handler.
      return &online_.GetDownloadHandler().GetStepGate();
    case main_window::kPageUDisk:
      return &udisk_.GetDownloadHandler().GetStepGate();
    default:
      return nullptr;
  }
}
