/*
 * Runs the post-install dialog. OnInitDialog works in a fixed order: it makes this window the
 * dispatcher's and flushes it, initialises the account module and reports, wires the advert
 * panel's callbacks into this dialog, and finally checks the network adapters. The previous
 * dispatcher window is kept in previousDispatcherWindow_ so WM_DESTROY or the destructor can hand
 * the role back. The system text comes from the registry and the native processor information.
 */
#include "UI/SDlgSuccess.h"

#include <map>

#include "Share/AppTheme.h"
#include "Share/CSysSpecialFolder.h"
#include "Share/DeviceProbe.h"
#include "Share/DlgRecallManager.h"
#include "Share/Log.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/CBLLWkeWebAd.h"
#include "UI/SDlgErrorNetwork.h"
#include "Utility/TextConvert.h"
#include "net/AccountModuleBridge.h"
#include "net/EventReporter.h"
#include "net/MakerSettings.h"
#include "net/RequestSign.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/registry/Registry.h"
#include "platform/sysinfo/SystemInfo.h"
#include "platform/window/Window.h"
#include "uikit/SWkeWebkit.h"
#include "uikit/WkeBridge.h"

using namespace SOUI;

namespace {

constexpr const wchar_t* kTitle = L"Pebble一键重装系统";
constexpr const wchar_t* kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";
constexpr DWORD kMaxValueBytes = 128;

// A text value of the open key: at most kMaxValueBytes of REG_SZ, up to its first terminator;
// anything else (missing, longer, another type) reads as empty.
std::wstring ReadBoundedText(HKEY key, const wchar_t* name) {
  // Queries at most 128 bytes. A larger value makes the query fail, which reads as empty.
  BYTE buffer[kMaxValueBytes] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (platform::RegQueryValueExW(key, name, nullptr, &type, buffer, &size) != ERROR_SUCCESS) return {};
  if (type != REG_SZ || size > sizeof buffer) return {};
  std::wstring text =
      platform::codepage::FromUtf16LEBytes(std::string_view(reinterpret_cast<const char*>(buffer), size & ~1u));
  const auto end = text.find(L'\0');
  if (end != std::wstring::npos) text.erase(end);
  return text;
}

// A build number: 1 to 9 decimal digits and nothing else; -1 otherwise.
long StrictBuildNumber(const std::wstring& text) {
  // Nine digits at most keep the value below 1,000,000,000, which fits a 32-bit long. Example:
  // "19045" gives 19045, while "", "19045a" and "1234567890" give -1.
  if (text.empty() || text.size() > 9) return -1;
  long value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return -1;
    value = value * 10 + (c - L'0');
  }
  return value;
}

std::wstring ConfigIniPath() {
  const std::wstring& stored = AccountModuleBridge::Instance().GetConfigIniPath();
  // A path stored by the account module wins. Otherwise the path is built under the common
  // application data folder, adding a backslash when missing, and it is empty when that folder is
  // unknown.
  if (!stored.empty()) return stored;
  std::wstring folder = CSysSpecialFolder::GetCommonAppData();
  if (folder.empty()) return {};
  if (folder.back() != L'\\') folder += L'\\';
  return folder + L"Sandpiper\\config.ini";
}

}  // namespace

SDlgSuccess::SDlgSuccess() : SDlgBase(L"LAYOUT:XML_DLG_SUCCESS") {}

SDlgSuccess::~SDlgSuccess() {
  adPanel_.reset();
  // Restored only while this dialog is still the dispatcher's window, so a window that took over
  // later keeps the role.
  if (previousDispatcherWindow_ && MainThreadDispatcher::Instance().GetWindow() == m_hWnd && m_hWnd)
    MainThreadDispatcher::Instance().SetWindow(previousDispatcherWindow_);
}

BOOL SDlgSuccess::_HandleEvent(EventArgs* evt) {
  if (evt && evt->GetID() == EVT_CMD) {
    if (evt->nameFrom == L"btn_close" || evt->nameFrom == L"btn_ok") {
      OnClose();
      return TRUE;
    }
    if (evt->nameFrom == L"btn_ad1" || evt->nameFrom == L"btn_ad2") {
      uikit::OpenInShell(maker_settings::ProductPageUrl() + (evt->nameFrom == L"btn_ad1" ? kAdPage1 : kAdPage2));
      return TRUE;
    }
  }
  return SDlgBase::_HandleEvent(evt);
}

BOOL SDlgSuccess::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                       DWORD msgMapId) {
  if (msg == WM_INITDIALOG) {
    result = OnInitDialog();
    return TRUE;
  }
  if (msg == WM_MAIN_THREAD_TASK) {
    MainThreadDispatcher::Instance().OnWindowMessage(hwnd, msg, wParam, lParam);
    result = 0;
    return TRUE;
  }
  if (msg == WM_DESTROY) {
    // Dispatched work goes back to the window that took it before this dialog.
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::Instance();
    // Same check as in the destructor: the role is handed back only while the dispatcher still
    // points at this window.
    if (dispatcher.GetWindow() == hwnd) dispatcher.SetWindow(previousDispatcherWindow_);
  }
  return SDlgBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}

int SDlgSuccess::OnInitDialog() {
  LOG_TRACE(L"===BEGIN=== SDlgSuccess::OnInitDialog");
  MainThreadDispatcher& dispatcher = MainThreadDispatcher::Instance();
  // Skipping the record when the dispatcher already has this window keeps a second initialisation
  // from saving itself as the previous one.
  if (dispatcher.GetWindow() != m_hWnd) previousDispatcherWindow_ = dispatcher.GetWindow();
  dispatcher.SetWindow(m_hWnd);
  // The switch happens before the report and the advert set-up below.
  dispatcher.Flush();
  ReportRenewResult();
  if (SWindow* title = FindChildByName(L"text_title")) title->SetWindowText(kTitle);
  platform::SetWindowTextW(m_hWnd, kTitle);

  adView_ = FindChildByName2<uikit::SWkeWebkit>(L"ui_ad");
  if (!adView_) LOG_ERROR(L"SDlgSuccess::OnInitDialog,the layout has no ui_ad");
  adPanel_ = std::make_unique<CBLLWkeWebAd>(adView_);
  adPanel_->SetAdIndex(L"1");
  btnAd1_ = FindChildByName(L"btn_ad1");
  btnAd2_ = FindChildByName(L"btn_ad2");
  // Both picture buttons start hidden; OnAdShow shows them only after a load failure.
  for (SWindow* button : {btnAd1_, btnAd2_}) {
    if (!button) continue;
    button->SetVisible(false, false);
    button->SetAttribute(L"display", L"0");
  }
  // The callbacks capture this; the destructor resets adPanel_ before doing anything else.
  adPanel_->SetInfoCallback([this] { return GetAdInfo(); });
  adPanel_->SetShowCallback([this](int code) { OnAdShow(code); });
  adPanel_->SetStatusCallback([](int) {});
  adPanel_->SetUrl(AdPageUrl());

  std::vector<DeviceInfoEntry> adapters;
  const DWORD error = EnumNetAdapters(adapters);
  // A failed enumeration and an empty list are treated alike. The error dialog runs modally inside
  // WM_INITDIALOG, owned by the top recalled window, and its result is not used.
  if (error != 0 || adapters.empty()) {
    LOG_ERROR(L"SDlgSuccess::OnInitDialog,no network adapter,{},{}", error, adapters.size());
    auto dialog = std::make_unique<SDlgErrorNetwork>();
    dialog->DoModal(DlgRecallManager::Instance().GetTopWindow());
  }
  LOG_TRACE(L"===END=== SDlgSuccess::OnInitDialog");
  return 0;
}

void SDlgSuccess::OnClose() {
  if (mode_ == 0)
    EndDialog(8);
  else
    platform::PostMessageW(m_hWnd, WM_QUIT, 0, 0);
}

std::wstring SDlgSuccess::GetAdInfo() {
  // Example: a 300 x 200 view gives {"width": 300, "height": 200, "index": 1 }. Without the view,
  // both sizes are 0.
  const CRect rc = adView_ ? adView_->GetWindowRect() : CRect();
  return L"{\"width\": " + std::to_wstring(rc.Width()) + L", \"height\": " + std::to_wstring(rc.Height()) +
         L", \"index\": 1 }";
}

void SDlgSuccess::OnAdShow(int code) {
  // Codes other than Loaded and LoadFailed leave the view, the buttons and adShown_ as they are.
  if (code == uikit::EventWkeNotify::Loaded) {
    if (adView_) {
      adView_->SetVisible(true, true);
      adView_->SetAttribute(L"display", L"1");
    }
    for (SWindow* button : {btnAd1_, btnAd2_}) {
      if (!button) continue;
      button->SetVisible(false, true);
      button->SetAttribute(L"display", L"0");
    }
    adShown_ = true;
  } else if (code == uikit::EventWkeNotify::LoadFailed) {
    if (adView_) {
      adView_->SetVisible(false, true);
      adView_->SetAttribute(L"display", L"0");
    }
    for (SWindow* button : {btnAd1_, btnAd2_}) {
      if (!button) continue;
      button->SetAttribute(L"display", L"1");
      button->SetVisible(true, true);
    }
    adShown_ = false;
  }
}

std::wstring SDlgSuccess::AdPageUrl() {
  // The parameters are signed, joined as a UTF-8 query string and widened again before being
  // appended to the server address.
  ApiParams params{{"dev", "soui"}, {"theme", WideToUtf8(GetAppTheme())}, {"style", "4"}, {"order", "1"}};
  return maker_settings::AppServerUrl() + L"Index/Ad/videoAd?" + Utf8ToWide(JoinQueryParams(MakeSignedParams(params)));
}

void SDlgSuccess::ReportRenewResult() {
  // The identity texts come from the settings: the maker's addresses and the application key.
  const std::wstring key = maker_settings::AccountAppKey();
  AccountModuleBridge& bridge = AccountModuleBridge::Instance();
  // If Init fails, no user refresh or report follows.
  if (!bridge.Init(m_hWnd, L"Sandpiper", ConfigIniPath(), L"350", L"001", L"663", key, maker_settings::AppServerUrl(),
                   maker_settings::WebManageUrl(), maker_settings::ProductPageUrl(), L"663350000", key, L"", L"", L"",
                   false, false)) {
    LOG_ERROR(L"SDlgSuccess::ReportRenewResult,the account module did not start; no report");
    return;
  }
  bridge.RefreshUser(true);
  ReportUsageEvent(L"MainWnd", L"", L"process",
                   {{L"renew_result", L"1"}, {L"renew_cause", L""}, {L"system", SystemText()}}, L"parameter");
}

std::wstring SDlgSuccess::SystemTextFor(const std::wstring& build, const std::wstring& displayVersion,
                                        int architecture) {
  std::wstring name, version;
  const long number = StrictBuildNumber(build);
  // Examples: "22631" with "23H2" on AMD64 gives "win11 23H2 x64", and "7601" on Intel gives "win7
  // SP1 x86". A build that is not a number gives an empty name and version, so the architecture
  // follows two spaces.
  if (number >= 21996)
    name = L"win11";
  else if (number >= 19041)
    name = L"win10";
  else if (number >= 7600)
    name = L"win7", version = L"SP1";
  // Only win10 and win11 take DisplayVersion. Below 7600 the name stays empty, and so does the
  // version.
  if (!name.empty() && version.empty()) version = displayVersion;
  const wchar_t* arch = architecture == PROCESSOR_ARCHITECTURE_AMD64 || architecture == PROCESSOR_ARCHITECTURE_IA64
                            ? L"x64"
                        : architecture == PROCESSOR_ARCHITECTURE_INTEL ? L"x86"
                                                                       : L"Unknown";
  return name + L" " + version + L" " + arch;
}

std::wstring SDlgSuccess::SystemText() {
  std::wstring build, displayVersion;
  HKEY key = nullptr;
  // KEY_WOW64_64KEY reads the 64-bit registry view even from a 32-bit process. If the key cannot
  // be opened, both texts stay empty.
  if (platform::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) ==
      ERROR_SUCCESS) {
    build = ReadBoundedText(key, L"CurrentBuildNumber");
    displayVersion = ReadBoundedText(key, L"DisplayVersion");
    platform::RegCloseKey(key);
  }
  SYSTEM_INFO info{};
  // GetNativeSystemInfo reports the machine's architecture rather than the emulated one seen under
  // WOW64.
  platform::GetNativeSystemInfo(&info);
  return SystemTextFor(build, displayVersion, info.wProcessorArchitecture);
}
