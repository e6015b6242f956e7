#pragma once
// The fixture of the online renew page's tests: a host window holding the page (or the part of it
// a test needs), shown, with the step handler under test made on it. `Base` is the dialog tests'
// fixture or one built on it; `Handler` the handler (NoPageHandler: none).
#include <memory>
#include <string>

#include "tests/UI/UiFixture.h"
#include "toolkit/controls/STabCtrl.h"

namespace uitest {

// The page as the main window includes it, in an 870 × 560 host.
inline constexpr wchar_t kOnlineRenewPageHostXml[] =
    LR"(<SOUI name="online_renew_host" width="870" height="560">
  <root size="-2,-2" colorBkgnd="#FFFFFF">
    <include src="LAYOUT:XML_PAGE_ONLINE_RENEW"/>
  </root>
</SOUI>)";

struct NoPageHandler {
  explicit NoPageHandler(void*) {}
  void OnInit(SOUI::SWindow*) {}
};

template <class Base, class Handler = NoPageHandler>
class OnlineRenewPageTest : public Base {
 protected:
  // The host's layout; a test of one step may hold only that step's part.
  virtual const wchar_t* HostXml() const { return kOnlineRenewPageHostXml; }
  // The host window; a test whose handler needs the main window's message handling gives its own.
  virtual std::unique_ptr<SOUI::SHostWnd> MakeHost() { return std::make_unique<SOUI::SHostWnd>(); }

  void SetUp() override {
    Base::SetUp();
    host = MakeHost();
    host->SetLayoutXml(HostXml());
    this->Show(*host);
    handler = std::make_unique<Handler>(nullptr);
    handler->OnInit(host->GetRoot());
  }
  void TearDown() override {
    handler.reset();
    if (host && host->IsWindow()) host->DestroyWindow();
    host.reset();
    Base::TearDown();
  }
  SOUI::STabCtrl* Tab(const wchar_t* name) { return host->GetRoot()->FindChildByName2<SOUI::STabCtrl>(name); }
  SOUI::SWindow* Named(const std::wstring& name) { return host->GetRoot()->FindChildByName(name); }

  std::unique_ptr<SOUI::SHostWnd> host;
  std::unique_ptr<Handler> handler;
};

}  // namespace uitest
