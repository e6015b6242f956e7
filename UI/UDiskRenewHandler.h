#pragma once
// The controller of the main window's USB-disk page ("page_udisk_renew", layout
// "LAYOUT:XML_PAGE_UDISK_RENEW"). It owns the four step handlers by value, built in this order
// and destroyed in reverse: select disk and image (work page 0), download (1), error (3) and
// make (2). It binds them to the page, routes the main window's messages and the page's toolkit
// events to them, shows the error page for the steps, and lets the steps and the main window read
// each other's data.
//
// Message routing: a WM_TIMER first passes the controller's own entry, which lets it go on; then
// every message is offered to the step maps in the order select, download, error, make, each run
// with its handled flag saved and restored; the first that handles it ends the chain (of the
// timers only the download page's 59 ends there). Because the
// main window's map chains here, the select page hears device notices whichever page is shown.
// Event routing: only events whose sender is inside the page (or is no window) are offered, to the
// select, download, error and make maps in this order; each map consumes only commands from inside
// its own page. UI thread only.
#include <functional>
#include <string>

#include "UI/UDiskRenewDownloadHandler.h"
#include "UI/UDiskRenewErrorHandler.h"
#include "UI/UDiskRenewSelectWorkHandler.h"
#include "UI/UDiskRenewStartRenewHandler.h"
#include "platform/core/WinTypes.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

class UDiskRenewHandler {
 public:
  // The step maps in routing order, for MapObserver.
  enum StepMap { kSelectMap = 0, kDownloadMap = 1, kErrorMap = 2, kMakeMap = 3 };
  // Told each time a message is offered to a step map (tests watch the chain with it).
  using MapObserver = std::function<void(StepMap map, UINT message)>;

  UDiskRenewHandler();
  virtual ~UDiskRenewHandler() = default;
  UDiskRenewHandler(const UDiskRenewHandler&) = delete;
  UDiskRenewHandler& operator=(const UDiskRenewHandler&) = delete;

  // Once, after the main window exists: binds the page and the work tab below the main window's
  // root, then initialises the select, download, error and make handlers in this order.
  void OnInit(SOUI::SWindow* root);

  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId = 0);
  virtual int _HandleEvent(SOUI::EventArgs* e);

  // The work tab's selection: 0 select, 1 download, 2 make, 3 error (0 before OnInit).
  int GetWorkTabIndex() const;

  UDiskRenewSelectWorkHandler& GetSelectWorkHandler() { return selectWork_; }
  UDiskRenewDownloadHandler& GetDownloadHandler() { return download_; }
  UDiskRenewErrorHandler& GetErrorHandler() { return error_; }
  UDiskRenewStartRenewHandler& GetStartRenewHandler() { return startRenew_; }

  // The error page: type 1 workspace, 3 network; other types do nothing.
  void ShowError(int type);
  // The common panel with one message.
  void ShowDownloadError(const std::wstring& text);
  // The disk-space panel with the drive and the space needed.
  void ShowDownloadSpaceError(const std::wstring& drive, const std::wstring& need);

  void SetMapObserver(MapObserver observer) { observer_ = std::move(observer); }
  SOUI::SWindow* GetPageRoot() const { return pageRoot_; }

 private:
  // The controller's own timer entry: lets every timer go on to the steps.
  void OnTimer(UINT_PTR id);
  void Observe(StepMap map, UINT message) const {
    if (observer_) observer_(map, message);
  }

  int msgHandled_ = 0;
  HWND host_ = nullptr;
  SOUI::SWindow* pageRoot_ = nullptr;
  SOUI::STabCtrl* workTab_ = nullptr;
  UDiskRenewSelectWorkHandler selectWork_;
  UDiskRenewDownloadHandler download_;
  UDiskRenewErrorHandler error_;
  UDiskRenewStartRenewHandler startRenew_;
  MapObserver observer_;
};
