#pragma once
// The USB-disk page's error page (work page 3, "page_udisk_renew_error"): four hidden panels, one
// shown at a time: 1 workspace, 2 disk space, 3 network, 4 common message. Showing one selects the
// work page, hides the panel shown last and shows the new one with its texts (window text). Retry
// goes by the state of the panel shown last (1, 3 -> download; 2 -> select; others nothing);
// back-home goes to the select page. The status tab is never touched: it keeps the step that
// failed. The two tutorial links of the workspace panel open the server setting "jcurl". UI
// thread only; the page has no timer and no task.
#include <string>

#include "platform/core/WinTypes.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

class UDiskRenewHandler;

class UDiskRenewErrorHandler {
 public:
  explicit UDiskRenewErrorHandler(UDiskRenewHandler* owner);
  virtual ~UDiskRenewErrorHandler() = default;
  UDiskRenewErrorHandler(const UDiskRenewErrorHandler&) = delete;
  UDiskRenewErrorHandler& operator=(const UDiskRenewErrorHandler&) = delete;

  // Binds the page and the work tab below the main window's root.
  void OnInit(SOUI::SWindow* root);

  void ShowWorkspaceError();                                                    // state 1
  void ShowNeedSpaceError(const std::wstring& drive, const std::wstring& need);  // state 2
  void ShowNetworkError();                                                      // state 3
  void ShowCommonError(const std::wstring& text);                               // state 4

  void OnBtnErrorBackHome();
  void OnBtnErrorRetry();
  // A tutorial link: the maker's tutorial page (server setting "jcurl"); nothing when unset.
  void OnLinkTutorial();

  // Command events of "btn_error_back_home", "btn_error_retry" and the two tutorial links from
  // inside the page; non-zero when consumed.
  virtual int _HandleEvent(SOUI::EventArgs* e);
  // The page's window-message map is empty.
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);

  int GetState() const { return state_; }
  SOUI::SWindow* GetShownPanel() const { return shownPanel_; }
  SOUI::SWindow* GetPage() const { return page_; }

 private:
  struct PanelText {
    const wchar_t* name;
    std::wstring text;
  };
  void ShowPanel(int state, const wchar_t* panelName, std::initializer_list<PanelText> texts);

  int msgHandled_ = 0;
  HWND host_ = nullptr;
  SOUI::SWindow* page_ = nullptr;
  SOUI::STabCtrl* workTab_ = nullptr;
  UDiskRenewHandler* owner_ = nullptr;
  SOUI::SWindow* shownPanel_ = nullptr;
  int state_ = 0;
};
