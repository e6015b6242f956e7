#pragma once
// SPartBottom: the logic behind the main window's bottom bar ("LAYOUTGLOBAL:part_main_bottom"):
// the official-site and customer-service buttons, the client advert view "ui_ad", the update
// button (shown only when the server names a version text newer than "350", by the update
// check's own rule: Utility/VersionText.h) and the version label.
//
// The advert view is bound to the advertising module through CBLLAdvertiseUI (constructed with
// the part: without the module the program ends there). Module status texts come back as
// copy-data records of code 20002 and run as script in the view; the view is shown only once
// its page reports a successful load. The update button posts WM_COMMAND 4 to the host (the
// caption part runs the updater).
//
// The main window gets it through its bottom maker (RegisterMainBottomMaker).
#include <memory>
#include <string>

#include "UI/CBLLAdvertiseUI.h"
#include "toolkit/window/SEvents.h"
#include "uikit/SCtrlPart.h"

namespace uikit {
class SWkeWebkit;
}

class SPartBottom : public SOUI::ISCtrlPartHandler, public IBLLAdvertiseUI {
 public:
  static constexpr const wchar_t* kVersion = L"3.5.0";
  static constexpr const wchar_t* kVersionNumber = L"350";
  static constexpr const wchar_t* kTitle = L"Pebble一键重装系统";
  static constexpr const wchar_t* kAdPath = L"Index/Ad/newClientAd?";
  static constexpr WPARAM kUpdateCommand = 4;

  SPartBottom(SOUI::SHostWnd* host, SOUI::SWindow* part);
  ~SPartBottom() override;

  void OnInitDialog() override;
  void OnCommand(WORD, WORD, HWND) override {}
  LRESULT OnUserMessage(UINT, WPARAM, LPARAM) override { return 0; }
  LRESULT OnCopyData(WPARAM wParam, LPARAM lParam) override;
  virtual bool OnCustomerService();
  virtual bool OnUpdateClicked();
  virtual void SetButtonSkins(const std::wstring& web, const std::wstring& customer, const std::wstring& update);

  void PrepareAdClick(CBLLAdvertiseUI* advertiseUI) override;
  void SetUpdateCheck(bool check) { updateCheck_ = check; }
  bool OnWebClicked();
  bool OnAdViewNotify(SOUI::EventArgs* evt);

  uikit::SWkeWebkit* GetAdView() const { return adView_; }
  CBLLAdvertiseUI& GetAdvertiseUI() { return *advertiseUI_; }
  bool IsInitialised() const { return initialised_; }

 protected:
  void InitAdSlot();
  HWND HostHandle() const;

  SOUI::SWindow* webButton_ = nullptr;
  SOUI::SWindow* customerButton_ = nullptr;
  SOUI::SWindow* updateButton_ = nullptr;
  SOUI::SWindow* versionLabel_ = nullptr;
  std::wstring webSkin_;
  std::wstring customerSkin_;
  std::wstring updateSkin_;
  bool initialised_ = false;
  bool hasAdSlot_ = true;
  uikit::SWkeWebkit* adView_ = nullptr;
  std::unique_ptr<CBLLAdvertiseUI> advertiseUI_;
  bool updateCheck_ = true;
};

// The overseas bar ("LAYOUTGLOBAL:part_main_bottom_ovs"): theme skins, no advert, and the
// customer-service page from the server setting "kfurl" (else the outside provider's page).
class SPartBottomOvs : public SPartBottom {
 public:
  SPartBottomOvs(SOUI::SHostWnd* host, SOUI::SWindow* part);
  bool OnCustomerService() override;
  // The outside provider's web chat page: "client" with its widget key and robot.
  static std::wstring OutsideServicePage();
};

// Opens the official site: the server's address, else the product page of the maker's settings.
bool OpenOfficialSite(HWND window);
// Opens url (fallback when url is empty) with the shell; http(s) addresses only. True when the
// shell's result is above 32.
bool OpenUrlWithFallback(HWND window, const std::wstring& url, const std::wstring& fallback);

// Makes the main window's bottom part an SPartBottom (start-up calls it once).
void RegisterMainBottomMaker();
