/*
 * The main window's bottom bar handler. When the part's dialog initialises, it finds its buttons
 * and version label, applies the skins stored so far, wires each button's click, and decides from
 * the server configuration whether the update button shows. When the part has an advert slot, the
 * advert view gets the client advert page or is hidden. It is then bound through the advertising
 * UI, which calls back PrepareAdClick to hand over the signed-in user's id. The overseas variant
 * sets themed skins and clears the slot flag in its constructor, so its initialisation skips the
 * advert. The shell openers use fixed fallback addresses when the server names none.
 */
#include "UI/SPartBottom.h"

#include "Share/AppTheme.h"
#include "Share/Log.h"
#include "UI/CBLLWkeWebAd.h"
#include "UI/MainDlg.h"
#include "UI/TranslateText.h"
#include "Utility/CjNlohmannJson.h"
#include "Utility/VersionText.h"
#include "net/AccountModuleBridge.h"
#include "net/IAccountModule.h"
#include "net/MakerSettings.h"
#include "toolkit/SApplication.h"
#include "uikit/SWkeWebkit.h"
#include "uikit/WkeBridge.h"

namespace {

// Turns a null text from the account module into an empty string, so callers can test for
// emptiness.
std::wstring Text(const wchar_t* text) { return text ? text : L""; }

IAccountServerConfig* ServerConfig() { return AccountModuleBridge::Instance().GetServerConfig(); }

void ApplySkin(SOUI::SWindow* button, const std::wstring& skin) {
  // An empty skin name leaves the button's current skin in place.
  if (button && !skin.empty()) button->SetAttribute(L"skin", skin, true);
}

}  // namespace

SPartBottom::SPartBottom(SOUI::SHostWnd* host, SOUI::SWindow* part)
    : ISCtrlPartHandler(host, part), advertiseUI_(std::make_unique<CBLLAdvertiseUI>()) {}

SPartBottom::~SPartBottom() { advertiseUI_.reset(); }

HWND SPartBottom::HostHandle() const { return GetHostWnd() ? GetHostWnd()->m_hWnd : nullptr; }

// An empty name keeps the stored skin, so one call may change only some buttons. Before
// OnInitDialog the names are only stored, and that method applies them; afterwards they are
// applied at once.
void SPartBottom::SetButtonSkins(const std::wstring& web, const std::wstring& customer, const std::wstring& update) {
  if (!web.empty()) webSkin_ = web;
  if (!customer.empty()) customerSkin_ = customer;
  if (!update.empty()) updateSkin_ = update;
  if (!initialised_) return;
  ApplySkin(webButton_, webSkin_);
  ApplySkin(customerButton_, customerSkin_);
  ApplySkin(updateButton_, updateSkin_);
}

void SPartBottom::OnInitDialog() {
  // hasAdSlot_ is read here, so a subclass must clear it in its constructor, as SPartBottomOvs
  // does, for the advert to be skipped.
  if (hasAdSlot_) InitAdSlot();
  webButton_ = FindChildByName(L"btn_web");
  customerButton_ = FindChildByName(L"btn_customer");
  updateButton_ = FindChildByName(L"btn_update");
  versionLabel_ = FindChildByName(L"version");
  ApplySkin(webButton_, webSkin_);
  ApplySkin(customerButton_, customerSkin_);
  ApplySkin(updateButton_, updateSkin_);
  if (webButton_)
    webButton_->SubscribeEvent(SOUI::EVT_CMD, SOUI::Subscriber([this](SOUI::EventArgs*) { return OnWebClicked(); }));
  if (customerButton_)
    customerButton_->SubscribeEvent(SOUI::EVT_CMD,
                                    SOUI::Subscriber([this](SOUI::EventArgs*) { return OnCustomerService(); }));
  if (updateButton_)
    updateButton_->SubscribeEvent(SOUI::EVT_CMD, SOUI::Subscriber([this](SOUI::EventArgs*) { return OnUpdateClicked(); }));
  // The label reads the translated prefix followed by "3.5.0".
  if (versionLabel_) versionLabel_->SetWindowText(TranslateText(L"版本号：v") + kVersion);
  if (updateButton_) {
    bool show = false;
    // With updateCheck_ false the button stays hidden without asking the server; a missing
    // configuration hides it too.
    if (updateCheck_) {
      IAccountServerConfig* config = ServerConfig();
      // By the update check's own rule: only a version text it takes, part by part as numbers
      // ("1000" is newer than "350"), never as texts.
      show = config && version_text::IsNewerVersion(Text(config->GetLatestVersion()), kVersionNumber);
    }
    updateButton_->SetVisible(show, true);
  }
  initialised_ = true;
}

void SPartBottom::InitAdSlot() {
  // A "ui_ad" child that is not a web view is treated as missing.
  adView_ = FindChildByName(L"ui_ad") ? dynamic_cast<uikit::SWkeWebkit*>(FindChildByName(L"ui_ad")) : nullptr;
  if (!adView_) LOG_ERROR(L"SPartBottom::InitAdSlot,no ui_ad");
  if (adView_) adView_->SubscribeEvent(uikit::EVT_WKE_NOTIFY, SOUI::Subscriber(&SPartBottom::OnAdViewNotify, this));
  IAccountServerConfig* config = ServerConfig();
  // The advert page loads only when the server enables it; otherwise the view is hidden. The
  // advertising UI is bound either way, even with a null view.
  if (adView_ && config && config->ShowNewClientAd()) {
    const std::wstring params = JsonTextFromPairs({{L"theme", GetAppTheme()}, {L"dev", L"soui"}});
    const std::wstring url =
        AccountModuleBridge::Instance().BuildPageUrl(params, kAdPath, maker_settings::AppServerUrl());
    adView_->SetAttribute(L"url", url, false);
  } else if (adView_) {
    adView_->SetVisible(false, true);
  }
  advertiseUI_->SetWebView(adView_);
  advertiseUI_->SetHostWnd(HostHandle());
  advertiseUI_->SetAdUI(this);
  advertiseUI_->BindAdClick();
}

bool SPartBottom::OnAdViewNotify(SOUI::EventArgs* evt) {
  auto* notify = static_cast<uikit::EventWkeNotify*>(evt);
  // A null event is passed on as code 0.
  return ApplyBottomAdNotify(adView_, notify ? notify->code : 0);
}

LRESULT SPartBottom::OnCopyData(WPARAM wParam, LPARAM lParam) { return ReceiveAdStatusCopyData(wParam, lParam, adView_); }

bool SPartBottom::OnCustomerService() {
  AccountModuleBridge::Instance().OpenCustomerService(kTitle, L"pc_button", 0, maker_settings::AppWebUrl());
  return true;
}

bool SPartBottom::OnUpdateClicked() {
  // Posted rather than sent, so the host's command handler runs after this click handler returns.
  if (HWND host = HostHandle()) platform::PostMessageW(host, WM_COMMAND, kUpdateCommand, 0);
  return true;
}

bool SPartBottom::OnWebClicked() {
  OpenOfficialSite(HostHandle());
  return true;
}

void SPartBottom::PrepareAdClick(CBLLAdvertiseUI* advertiseUI) {
  IBLLAdvertiseMgr* manager = advertiseUI ? advertiseUI->GetManager() : nullptr;
  if (!manager) return;
  IAccountUser* user = AccountModuleBridge::Instance().GetUser();
  // Without a signed-in user the manager receives an empty id.
  const std::wstring id = user ? Text(user->GetUserId()) : std::wstring();
  manager->SetUserId(id.c_str());
}

SPartBottomOvs::SPartBottomOvs(SOUI::SHostWnd* host, SOUI::SWindow* part) : SPartBottom(host, part) {
  const std::wstring theme = GetAppTheme();
  // Only the "dark" and "panda" themes take the black skins; every other theme gets the default
  // ones.
  if (theme == L"dark" || theme == L"panda") {
    SetButtonSkins(L"gs_os_btn_web_black", L"gs_os_btn_customer_black", L"gs_os_btn_update_black");
  } else {
    SetButtonSkins(L"gs_os_btn_web", L"gs_os_btn_customer", L"gs_os_btn_update");
  }
  hasAdSlot_ = false;
}

std::wstring SPartBottomOvs::OutsideServicePage() {
  return maker_settings::OutsideServiceUrl() +
         L"client?k=5f3c9a1e7b2d4c6e8a0b1d3f5e7c9a2b&wp=1&robotShuntSwitch=1&robotId=4827163";
}

bool SPartBottomOvs::OnCustomerService() {
  IAccountServerConfig* config = ServerConfig();
  // A missing configuration or an empty "kfurl" setting leaves the url empty, so the outside
  // provider's page opens instead.
  const std::wstring url = config ? Text(config->GetSetting(L"kfurl")) : std::wstring();
  OpenUrlWithFallback(HostHandle(), url, OutsideServicePage());
  return true;
}

bool OpenOfficialSite(HWND window) {
  IAccountServerConfig* config = AccountModuleBridge::Instance().GetServerConfig();
  const std::wstring url = config ? Text(config->GetProductPageUrl()) : std::wstring();
  return OpenUrlWithFallback(window, url, maker_settings::ProductPageUrl());
}

bool OpenUrlWithFallback(HWND window, const std::wstring& url, const std::wstring& fallback) {
  // The fallback replaces only an empty url; a shell failure on a given url is returned as false,
  // with no retry on the fallback.
  return uikit::OpenInShell(url.empty() ? fallback : url, window);
}

void RegisterMainBottomMaker() {
  // The handler and the skin callback both refer to the same newly made SPartBottom, so skins set
  // through the logic reach the handler that owns the buttons.
  main_window::RegisterBottomMaker([](CMainDlg* window, SOUI::SCtrlPart* part) {
    auto* bottom = new SPartBottom(window, part);
    main_window::BottomLogic logic;
    logic.handler = bottom;
    logic.setButtonSkins = [bottom](const std::wstring& web, const std::wstring& customer, const std::wstring& update) {
      bottom->SetButtonSkins(web, customer, update);
    };
    return logic;
  });
}
