#pragma once
// The USB-disk page's make step (work page 2): so far its place in the page: it binds "page_udisk_renew_start_renew" and the work
// tab, starts when the work tab really changes to its page (the status tab follows; the step's
// task and display come with their own work), lets every WM_TIMER go on and takes the commands
// of its page. UI thread only.
#include <functional>

#include "platform/core/WinTypes.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

class UDiskRenewHandler;

class UDiskRenewStartRenewHandler {
 public:
  explicit UDiskRenewStartRenewHandler(UDiskRenewHandler* owner);
  virtual ~UDiskRenewStartRenewHandler() = default;
  UDiskRenewStartRenewHandler(const UDiskRenewStartRenewHandler&) = delete;
  UDiskRenewStartRenewHandler& operator=(const UDiskRenewStartRenewHandler&) = delete;

  // Binds the page and the work tab and subscribes to the work tab's selection change (11001).
  void OnInit(SOUI::SWindow* root);
  // Selects status page 2 and starts the step (the start hook; none yet).
  void OnStart();
  // What starting the step runs; set by the step's own work.
  void SetStartHook(std::function<void()> hook) { startHook_ = std::move(hook); }
  // How often the step started.
  int GetStartCount() const { return starts_; }

  // "btn_back_home": back to the select page. "btn_help": the help page (comes with the make page).
  void OnBtnBackHome();
  void OnBtnHelp();

  virtual int _HandleEvent(SOUI::EventArgs* e);
  // WM_TIMER: handled here and let go on (the step's display timer comes with its page).
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);
  SOUI::SWindow* GetPage() const { return page_; }

 private:
  bool OnWorkTabSelChanged(SOUI::EventArgs* e);
  void OnTimer(UINT_PTR id);

  int msgHandled_ = 0;
  HWND host_ = nullptr;
  SOUI::SWindow* root_ = nullptr;
  SOUI::SWindow* page_ = nullptr;
  SOUI::STabCtrl* workTab_ = nullptr;
  UDiskRenewHandler* owner_ = nullptr;
  std::function<void()> startHook_;
  int starts_ = 0;
};
