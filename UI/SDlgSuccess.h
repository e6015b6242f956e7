#pragma once
// SDlgSuccess: the first start after a re-install ("LAYOUT:XML_DLG_SUCCESS"). While it runs it is
// the main-thread dispatcher's window (its advert panel reports through it); when its window
// goes it hands that role back to the window that had it before. At initialisation it reports
// the renew result ("renew_result" = "1", "renew_cause" = "", "system" = SystemText()) through
// the account module, loads the advert page ("Index/Ad/videoAd?" of the application server,
// signed) into "ui_ad", and, when no network adapter is found, first runs SDlgErrorNetwork.
//
// The advert page shows "ui_ad" when it loads; when it fails the two picture buttons replace it,
// each opening a fixed product page below the [maker] ProductPageUrl setting in the browser.
// Mode 0 (the default): "btn_close" and "btn_ok" end the run with 8; any other mode posts
// WM_QUIT to the dialog's own window, which ends the run without a result code.
#include <memory>
#include <string>

#include "uikit/SDlgBase.h"

class CBLLWkeWebAd;
namespace uikit {
class SWkeWebkit;
}

class SDlgSuccess : public SOUI::SDlgBase {
 public:
  // The product pages of the two picture buttons, below ProductPageUrl.
  static constexpr const wchar_t* kAdPage1 = L"recommend/clean.html";
  static constexpr const wchar_t* kAdPage2 = L"recommend/driver.html";

  SDlgSuccess();
  ~SDlgSuccess() override;

  void SetMode(int mode) { mode_ = mode; }
  int GetMode() const { return mode_; }
  // True when the last show report put "ui_ad" on display (1), false after a failure (2) or none.
  bool IsAdShown() const { return adShown_; }

  BOOL _HandleEvent(SOUI::EventArgs* evt) override;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;

  int OnInitDialog();
  void OnClose() override;
  std::wstring GetAdInfo();
  void OnAdShow(int code);
  void ReportRenewResult();

  // "<name> <version> <architecture>" from the registry's build number and DisplayVersion and the
  // native processor architecture.
  static std::wstring SystemText();
  // The parts of the system text for a build number text (empty or not a number: no name) and a
  // processor architecture.
  static std::wstring SystemTextFor(const std::wstring& build, const std::wstring& displayVersion, int architecture);
  // The advert page's address.
  static std::wstring AdPageUrl();

  CBLLWkeWebAd* GetAdPanel() const { return adPanel_.get(); }

 private:
  int mode_ = 0;
  uikit::SWkeWebkit* adView_ = nullptr;
  std::unique_ptr<CBLLWkeWebAd> adPanel_;
  SOUI::SWindow* btnAd1_ = nullptr;
  SOUI::SWindow* btnAd2_ = nullptr;
  bool adShown_ = false;
  HWND previousDispatcherWindow_ = nullptr;
};
