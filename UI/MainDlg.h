#pragma once
// CMainDlg: the program's one main window ("LAYOUT:XML_MAINWND" on SDlgBaseWnd). It holds the
// three page handlers (online renew, USB-disk renew, toolbox) by value, the caption and bottom
// part logic (made by the makers their own code registers), the navigation between the pages
// with its guard, the window's private messages, its one-shot start-up timer, its commands and
// the close path.
//
// Private messages: 1165 (start-up finished: shows the window, starts timer 60, reports the
// network adapters), 32773 (a text task, RunTextTaskOnUiThread) and 32774 (a closure,
// RunOnUiThread). The records behind 32773 and 32774 are pointers: they are run and freed only
// when they come from this process; the same messages from another process are dropped (logged).
// Commands (WM_COMMAND with code 0): 41 hide, 42 show or hide, 43 close, 666 clean the download
// cache, 777 toggle the PE-image flag.
//
// The part logic: until the caption's and the bottom bar's code registers its maker, the parts
// keep their layouts without logic (no handler) and a close needs no caption check.
// The dialogs the window opens go through MainDlgDialogs, whose members default to the real ones.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Share/DeviceProbe.h"
#include "UI/OnlineRenewHandler.h"
#include "UI/ToolboxHandler.h"
#include "UI/UDiskRenewDialogs.h"
#include "UI/UDiskRenewHandler.h"
#include "uikit/SCtrlPart.h"
#include "uikit/SDlgBaseWnd.h"

class CMainDlg;

namespace main_window {

// Private messages and the timer of the main window.
constexpr UINT kStartupFinished = WM_USER + 141;  // 1165
constexpr UINT_PTR kStartupTimer = 60;
// Commands.
constexpr WORD kCmdHide = 41;
constexpr WORD kCmdShowOrHide = 42;
constexpr WORD kCmdClose = 43;
constexpr WORD kCmdCleanCache = 666;
constexpr WORD kCmdTogglePePlus = 777;
// The three pages (the navigation buttons' user data and the indices of "tabctrl_main").
constexpr int kPageOnline = 0;
constexpr int kPageUDisk = 1;
constexpr int kPageToolbox = 2;

// The caption part's logic as the main window uses it: the handler (owned by the window from
// then on, deleted through the interface) and its close check (1: the program may end).
struct CaptionLogic {
  SOUI::ISCtrlPartHandler* handler = nullptr;
  std::function<int(bool prompt)> confirmClose;
};
// The bottom part's logic: the handler (owned by the window) and the skins of its three buttons
// ("btn_web", "btn_customer", "btn_update").
struct BottomLogic {
  SOUI::ISCtrlPartHandler* handler = nullptr;
  std::function<void(const std::wstring& web, const std::wstring& customer, const std::wstring& update)> setButtonSkins;
};
// Makers: (main window, part control, run the caption's start-up work on a thread).
using CaptionMaker = std::function<CaptionLogic(CMainDlg* window, SOUI::SCtrlPart* part, bool startupOnThread)>;
using BottomMaker = std::function<BottomLogic(CMainDlg* window, SOUI::SCtrlPart* part)>;
// Registers the maker the next main window uses (an empty one: no logic). Returns the one before.
CaptionMaker RegisterCaptionMaker(CaptionMaker maker);
BottomMaker RegisterBottomMaker(BottomMaker maker);

// The page the window is on and the two workflows' steps: whether the USB page is idle (select
// step, or make step after making has ended) and whether the online page is at its first step.
bool IsUDiskPageIdle(int udiskStep, int makeState);
bool IsOnlinePageIdle(int onlineStep);

// The parameters of the adapter usage event: "network_<n>" the n-th adapter's description (n from
// 1), "network_<n>_Id" its first hardware id when it has one, "event_type" = "device".
std::map<std::wstring, std::wstring> NetworkDeviceParams(const std::vector<DeviceInfoEntry>& adapters);

}  // namespace main_window

// The dialogs of the main window; each member defaults to the real dialog over `parent`.
struct MainDlgDialogs {
  // A CustomTextDlg; its end code (1 confirm).
  std::function<INT_PTR(const UDiskTextBox&, HWND parent)> textBox = ShowTextBox;
  // WelcomeDlg.
  std::function<void(HWND parent)> welcome;
  // SDlgSuccess; whether its advert was on display when it closed.
  std::function<bool(HWND parent)> success;
  // CleanCacheDlg; the bytes it freed.
  std::function<std::uint64_t(HWND parent)> cleanCache;
  // The P2SP download library's start (XLDownloaderHelper::Init).
  std::function<void()> initDownloader;

  MainDlgDialogs();
};

class CMainDlg : public SOUI::SDlgBaseWnd {
 public:
  // The main window, created (hidden, initialised, centred on the work area) at the first call.
  static SOUI::SHostWnd* Instance();
  // The main window when it exists (null before Instance and after it was deleted).
  static CMainDlg* Current();
  // The downloader-ready flag (set once timer 60 has started the download library).
  static bool IsDownloaderReady();

  // The first window constructed is the one Instance returns (until it is deleted).
  CMainDlg();
  ~CMainDlg() override;
  // Makes the window (hidden, no parent, the layout's size), initialises it and centres it on the
  // work area; what Instance does after construction. Tests construct, set up the pages, then call it.
  HWND CreateMainWindow();

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;
  BOOL _HandleEvent(SOUI::EventArgs* e) override;

  // The close request (WM_CLOSE, "btn_close", command 43).
  void OnClose() override;
  // The adapter usage event.
  void ReportNetworkDevices();

  // The dialogs this window opens (tests script them).
  void SetDialogs(MainDlgDialogs dialogs) { dialogs_ = std::move(dialogs); }

  OnlineRenewHandler& GetOnlinePage() { return online_; }
  UDiskRenewHandler& GetUDiskPage() { return udisk_; }
  ToolboxHandler& GetToolboxPage() { return toolbox_; }
  SOUI::SCtrlPart* GetCaptionPart() const { return captionPart_; }
  SOUI::SCtrlPart* GetBottomPart() const { return bottomPart_; }
  SOUI::ISCtrlPartHandler* GetCaptionLogic() const { return captionLogic_.handler; }
  SOUI::ISCtrlPartHandler* GetBottomLogic() const { return bottomLogic_.handler; }
  bool IsInitialised() const { return initialised_ != 0; }
  // The selected page of "tabctrl_main" (-1 before initialisation).
  int GetCurrentPage() const;

 private:
  int OnCreateMessage(HWND hwnd);
  int OnInitDialog();
  bool OnBtnNavigation(SOUI::EventArgs* e);
  void OnSizeMessage(WPARAM type);
  bool OnTimerMessage(UINT_PTR id);
  void OnCommand(WORD code, WORD id, HWND control);
  LRESULT OnStartupFinished();
  void CleanCache();
  void TogglePePlus();
  void ShowBusyNotice(bool online);
  void SelectPage(int index, SOUI::SWindow* clicked);
  // Posts WM_QUIT unless the caption's logic keeps the program; true when it posted.
  bool Close();
  // The gate of the step behind the current page's running step (null on other pages).
  CStepGate* RunningStepGate();
  // Whether a record behind 32773 or 32774 may be taken: only from this process.
  bool FromThisProcess(UINT msg) const;
  // 32774 (RunOnUiThread): runs the closure behind wParam and frees it; 32773
  // (RunTextTaskOnUiThread): runs the text task's record. Both answer 0.
  LRESULT OnRunTask(UINT msg, WPARAM wParam);
  LRESULT OnRunTextTask(UINT msg, WPARAM wParam);

  int initialised_ = 0;
  SOUI::SCtrlPart* captionPart_ = nullptr;
  SOUI::SCtrlPart* bottomPart_ = nullptr;
  main_window::CaptionLogic captionLogic_;
  main_window::BottomLogic bottomLogic_;
  OnlineRenewHandler online_;
  UDiskRenewHandler udisk_;
  ToolboxHandler toolbox_;
  MainDlgDialogs dialogs_;
};
