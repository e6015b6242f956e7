/*
 * Loads the account module from the program's folder, keeps one bridge per process, and forwards
 * the program's account work to the module's interfaces. AccountModuleLoader resolves the module's
 * path, loads it and checks that its export gives a main interface. On destruction it shuts the
 * module down before unloading it. AccountModuleBridge owns one loader, and every sub-interface
 * getter asks the loader for the main interface again, so each returns null once no module is
 * loaded. Start-up texts are kept in the bridge's texts_ array and the module receives pointers
 * into it; the page builders put the user id, theme and fixed parameters into JSON, and the
 * module's URL builder turns them into addresses.
 */
#include "net/AccountModuleBridge.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Share/AppTheme.h"
#include "Share/Log.h"
#include "Utility/CjNlohmannJson.h"
#include "Utility/TextConvert.h"
#include "net/HttpClient.h"
#include "net/MakerSettings.h"
#include "net/ProgramExit.h"
#include "platform/core/Errors.h"
#include "platform/core/FoldCase.h"
#include "platform/core/MessageBox.h"
#include "platform/module/Module.h"

namespace {

// Guards g_bridge for Instance and Release only; the bridge's other methods run without it.
std::mutex g_instanceMutex;
// The single bridge, owned through this raw pointer: Release deletes it and resets it to null.
AccountModuleBridge* g_bridge = nullptr;
// Set by the first SetInitData; it outlives the bridge, so the texts are handed over once per
// process even when the module is loaded again.
std::atomic<bool> g_initDataHandedOver{false};

// The module hands back C strings that may be null; null becomes an empty string, so callers can
// compare and test emptiness without their own check.
std::wstring TextOf(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// Compact JSON of string members in the order given (the order the maker's pages read them in).
std::wstring OrderedJson(const std::vector<std::pair<std::string, std::wstring>>& members) {
  // ordered_json keeps keys in insertion order, unlike the sorted json type, so the members come
  // out exactly as listed.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : members) object[key] = WideToUtf8WholeLength(value);
  // dump(-1) gives output without indentation. ensure_ascii false keeps non-ASCII characters as
  // UTF-8. The replace handler turns invalid UTF-8 into U+FFFD instead of throwing. Example:
  // {{"u_id", L"42"}, {"type", L"1"}} gives {"u_id":"42","type":"1"}.
  return Utf8ToWide(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

// ---- AccountModuleLoader ----------------------------------------------------------------

std::wstring AccountModuleLoader::ModulePath() {
  // Starts at MAX_PATH and doubles until the whole program path fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = platform::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return std::wstring();
    // GetModuleFileNameW returns the buffer size when it truncated, so only a length below the
    // size is a whole path. With 260 slots and a 300-character path, the first call returns 260
    // and the buffer grows to 520.
    if (length < size) {
      std::wstring program(buffer.data(), length);
      const std::size_t cut = program.find_last_of(L"\\/");
      if (cut == std::wstring::npos) return std::wstring();
      return program.substr(0, cut + 1) + kModuleFileName;
    }
    buffer.resize(buffer.size() * 2);
  }
}

AccountModuleLoader::AccountModuleLoader() {
  const std::wstring path = ModulePath();
  if (path.empty()) {
    LOG_ERROR(L"AccountModuleLoader::AccountModuleLoader,程序路径未知,错误码 {}", platform::GetLastError());
    return;
  }
  HMODULE module = platform::LoadLibraryW(path.c_str());
  if (!module) {
    LOG_ERROR(L"AccountModuleLoader::AccountModuleLoader,加载失败,{},错误码 {}", path, platform::GetLastError());
    return;
  }
  // The export is called once here only to check that it yields a main interface; GetInterface
  // calls it again on every use.
  auto entry = reinterpret_cast<GetVIPExportFunction>(platform::GetProcAddress(module, kAccountModuleExport));
  if (!entry) {
    LOG_ERROR(L"AccountModuleLoader::AccountModuleLoader,缺少导出函数,{},GetVIPExport", path);
    // On each failure the library is freed and module_ stays null, so IsLoaded is false and
    // Instance ends the program.
    platform::FreeLibrary(module);
    return;
  }
  if (!entry()) {
    LOG_ERROR(L"AccountModuleLoader::AccountModuleLoader,导出函数返回空,{},GetVIPExport", path);
    platform::FreeLibrary(module);
    return;
  }
  // Both fields are set only after every check has passed, so a non-null module_ always comes with
  // an export that returned an interface.
  module_ = module;
  export_ = entry;
  LOG_INFO(L"AccountModuleLoader::AccountModuleLoader,已加载,{}", path);
}

AccountModuleLoader::~AccountModuleLoader() {
  if (!module_) return;
  // Shutdown runs while the module's code is still mapped; after FreeLibrary the interface pointer
  // could not be used.
  if (IAccountModule* module = GetInterface()) module->Shutdown();
  platform::FreeLibrary(module_);
  // Nulling both fields makes a later GetInterface see no module.
  module_ = nullptr;
  export_ = nullptr;
}

IAccountModule* AccountModuleLoader::GetInterface() {
  if (!module_ || !export_) return nullptr;
  return export_();
}

// ---- AccountModuleBridge: life ------------------------------------------------------------

AccountModuleBridge::AccountModuleBridge() : loader_(std::make_unique<AccountModuleLoader>()) {}

// The log reporter lives in the module, so it is stopped before loader_ is reset; resetting
// loader_ shuts the module down and unloads it.
AccountModuleBridge::~AccountModuleBridge() {
  if (!loader_) return;
  if (IAccountLogReporter* reporter = GetLogReporter()) reporter->Stop();
  loader_.reset();
}

AccountModuleBridge& AccountModuleBridge::Instance() {
  std::lock_guard lock(g_instanceMutex);
  if (!g_bridge) {
    // The destructor is private, so std::default_delete could not call it, but a lambda written
    // inside this member has the access. The unique_ptr also frees the bridge if anything before
    // release throws.
    std::unique_ptr<AccountModuleBridge, void (*)(AccountModuleBridge*)> bridge(
        new AccountModuleBridge(), [](AccountModuleBridge* created) { delete created; });
    // Without a loaded module the message box is shown and ExitProgram(-1) is called while the
    // instance lock is still held.
    if (!bridge->loader_->IsLoaded()) {
      platform::MessageBoxW(nullptr, L"can't load vip", L"Tip", MB_OK | MB_SYSTEMMODAL);
      ExitProgram(-1);
    }
    g_bridge = bridge.release();
  }
  return *g_bridge;
}

// Deleting null does nothing, so Release before any Instance, or called twice, is harmless.
// References returned by the text getters point into the deleted bridge and must not be used
// afterwards.
void AccountModuleBridge::Release() {
  std::lock_guard lock(g_instanceMutex);
  delete g_bridge;
  g_bridge = nullptr;
}

void AccountModuleBridge::ForgetInitDataForTests() { g_initDataHandedOver = false; }

IAccountModule* AccountModuleBridge::Module() { return loader_ ? loader_->GetInterface() : nullptr; }

IAccountSettings* AccountModuleBridge::GetSettings() {
  IAccountModule* module = Module();
  return module ? module->GetSettings() : nullptr;
}

IAccountUrlBuilder* AccountModuleBridge::GetUrlBuilder() {
  IAccountModule* module = Module();
  return module ? module->GetUrlBuilder() : nullptr;
}

IAccountServerConfig* AccountModuleBridge::GetServerConfig() {
  IAccountModule* module = Module();
  return module ? module->GetServerConfig() : nullptr;
}

IAccountProduct* AccountModuleBridge::GetProduct() {
  IAccountModule* module = Module();
  return module ? module->GetProduct() : nullptr;
}

IAccountUser* AccountModuleBridge::GetUser() {
  IAccountModule* module = Module();
  return module ? module->GetUser() : nullptr;
}

IAccountLogReporter* AccountModuleBridge::GetLogReporter() {
  IAccountModule* module = Module();
  return module ? module->GetLogReporter() : nullptr;
}

// ---- Start-up data and initialisation -----------------------------------------------------

bool AccountModuleBridge::SetInitData(const std::wstring& productName, const std::wstring& configIniPath,
                                      const std::wstring& productNumber, const std::wstring& channelNumber,
                                      const std::wstring& vendorNumber, const std::wstring& appKey,
                                      const std::wstring& appBaseUrl, const std::wstring& webManageUrl,
                                      const std::wstring& productPageUrl, const std::wstring& fullChannelId,
                                      const std::wstring& appKey2, const std::wstring& unused6,
                                      const std::wstring& unused7, const std::wstring& unused8,
                                      const std::wstring& extra13) {
  // exchange returns the previous value, so only the first call in the process sees false and goes
  // on. Because the flag outlives the bridge, a bridge created after Release keeps empty texts_,
  // and this returns false for it.
  if (g_initDataHandedOver.exchange(true)) return false;
  // The texts are copied into texts_ before the module is told, so every pointer handed over below
  // refers to a string the bridge owns rather than to a caller's argument. kEmpty14 is not written
  // here.
  texts_[kProductName] = productName;
  texts_[kConfigIniPath] = configIniPath;
  texts_[kProductNumber] = productNumber;
  texts_[kChannelNumber] = channelNumber;
  texts_[kVendorNumber] = vendorNumber;
  texts_[kAppKey] = appKey;
  texts_[kAppBaseUrl] = appBaseUrl;
  texts_[kWebManageUrl] = webManageUrl;
  texts_[kProductPageUrl] = productPageUrl;
  texts_[kFullChannelId] = fullChannelId;
  texts_[kAppKey2] = appKey2;
  texts_[kUnused6] = unused6;
  texts_[kUnused7] = unused7;
  texts_[kUnused8] = unused8;
  texts_[kExtra13] = extra13;

  IAccountModule* module = Module();
  // Without a module the texts are still stored and the call counts as done.
  if (!module) return true;
  module->SetConfigIniPath(texts_[kConfigIniPath].c_str());
  if (IAccountServerConfig* server = module->GetServerConfig())
    server->SetProductPageUrl(texts_[kProductPageUrl].c_str());
  // The sixth argument is passed as false and extra13 goes last; the web-management URL, full
  // channel id and second key are not passed here.
  module->SetStartupData(texts_[kProductNumber].c_str(), texts_[kChannelNumber].c_str(),
                         texts_[kVendorNumber].c_str(), texts_[kAppKey].c_str(), texts_[kAppBaseUrl].c_str(), false,
                         texts_[kExtra13].c_str());
  return true;
}

bool AccountModuleBridge::Init(HWND parent, const std::wstring& productName, const std::wstring& configIniPath,
                               const std::wstring& productNumber, const std::wstring& channelNumber,
                               const std::wstring& vendorNumber, const std::wstring& appKey,
                               const std::wstring& appBaseUrl, const std::wstring& webManageUrl,
                               const std::wstring& productPageUrl, const std::wstring& fullChannelId,
                               const std::wstring& appKey2, const std::wstring& unused6, const std::wstring& unused7,
                               const std::wstring& unused8, bool startFlag, bool noParent) {
  // The result of SetInitData is ignored. On a second Init the texts from the first call stay, and
  // these arguments reach only the calls below. extra13 is passed empty.
  SetInitData(productName, configIniPath, productNumber, channelNumber, vendorNumber, appKey, appBaseUrl,
              webManageUrl, productPageUrl, fullChannelId, appKey2, unused6, unused7, unused8, std::wstring());
  IAccountModule* module = Module();
  if (!module) return false;
  if (!noParent) module->SetParentWindow(parent);
  module->SetWebManageUrl(webManageUrl.c_str(), 0);

  IAccountServerConfig* server = module->GetServerConfig();
  IAccountUrlBuilder* urls = module->GetUrlBuilder();
  // Returns false without starting when either interface is missing, though the parent window and
  // web-management address are already set by then.
  if (!server || !urls) return false;
  // Prepare runs before the start flag is set, and its result is what Confirm receives.
  const std::intptr_t prepared = urls->Prepare(0);
  server->SetStartFlag(startFlag);
  const bool result = server->Confirm(prepared);

  // The reporter starts only when the server's switch text is exactly "1"; any other text, or
  // null, leaves it off. Starting it does not change the returned value.
  if (TextOf(server->GetLogReportSwitch()) == L"1") {
    if (IAccountLogReporter* reporter = module->GetLogReporter()) {
      reporter->SetChannelId(fullChannelId.c_str());
      reporter->SetAppKey(appKey2.c_str());
      reporter->SetServerUrl(maker_settings::LogServerUrl().c_str());
      reporter->Start();
      reporter->Begin(0);
    }
  }
  return result;
}

void AccountModuleBridge::SetParentWindow(HWND parent) {
  if (IAccountModule* module = Module()) module->SetParentWindow(parent);
}

// ---- The user -------------------------------------------------------------------------------

std::int32_t AccountModuleBridge::IsSignedIn() {
  IAccountSettings* settings = GetSettings();
  IAccountUser* user = GetUser();
  if (!settings || !user) return 0;
  // Any non-empty saved sign-in text counts as signed in; its content is not checked here.
  if (!TextOf(settings->GetSavedSignIn()).empty()) return 1;
  const std::wstring deviceText = TextOf(user->GetDeviceSignInText());
  // With nothing saved, this asks the module to sign in as the device and still returns 0 without
  // waiting for the outcome. Any caller, RefreshUser included, can therefore start a device
  // sign-in.
  user->SignIn(deviceText.c_str(), true);
  return 0;
}

void AccountModuleBridge::RefreshUser(bool flag) {
  // Because IsSignedIn is called, a missing saved sign-in starts a device sign-in and this returns
  // without refreshing.
  if (!loader_ || IsSignedIn() == 0) return;
  IAccountUser* user = GetUser();
  if (!user) return;
  // Source code "1" is set before Refresh. If the module then has no user id, the saved sign-in is
  // overwritten with the kEmpty14 text, which no method here writes.
  user->SetPageMode(L"1");
  user->Refresh(flag);
  if (TextOf(user->GetUserId()).empty()) {
    if (IAccountSettings* settings = GetSettings()) settings->SetSavedSignIn(texts_[kEmpty14].c_str());
  }
}

void AccountModuleBridge::SignOut() {
  if (IAccountUser* user = GetUser()) user->SignOut();
}

// Does nothing without a loader; the code is passed through unchecked.
void AccountModuleBridge::SetSignInSource(const std::wstring& code, bool flag) {
  if (!loader_) return;
  if (IAccountUser* user = GetUser()) {
    user->SetPageMode(code.c_str());
    user->SetSignInFlag(flag);
  }
}

void AccountModuleBridge::SignInFromPage(const std::wstring& signInText, const std::wstring& secondText) {
  IAccountSettings* settings = GetSettings();
  IAccountUser* user = GetUser();
  if (!settings || !user) return;
  // The second text is stored and the source code "3" set before SignIn, so both are in place when
  // the module handles the sign-in.
  settings->SetPageSignInText(secondText.c_str());
  user->SetPageMode(L"3");
  user->SignIn(signInText.c_str(), false);
}

std::wstring AccountModuleBridge::UserId() {
  IAccountUser* user = GetUser();
  return user ? TextOf(user->GetUserId()) : std::wstring();
}

// ---- Page addresses -------------------------------------------------------------------------

std::wstring AccountModuleBridge::PageUrl(const std::wstring& paramsJson, const wchar_t* path) {
  // Every page built this way uses the application-server base from the start-up texts; until
  // SetInitData has stored them, this base is empty.
  return BuildPageUrl(paramsJson, path, texts_[kAppBaseUrl]);
}

std::wstring AccountModuleBridge::BuildPageUrl(const std::wstring& paramsJson, const std::wstring& path,
                                               const std::wstring& baseUrl) {
  IAccountUrlBuilder* urls = GetUrlBuilder();
  if (!urls) return std::wstring();
  // The module's text is copied into a std::wstring at once, so the result does not depend on how
  // long the module keeps its buffer.
  return TextOf(urls->BuildPageUrl(paramsJson.c_str(), path.c_str(), baseUrl.c_str()));
}

void AccountModuleBridge::OpenCustomerService(const std::wstring& productName, const std::wstring& position, int flag,
                                              const std::wstring& baseUrl) {
  IAccountUrlBuilder* urls = GetUrlBuilder();
  if (urls) urls->OpenCustomerService(productName.c_str(), position.c_str(), flag, baseUrl.c_str());
}

std::wstring AccountModuleBridge::GetSystemInfo() {
  IAccountUrlBuilder* urls = GetUrlBuilder();
  return urls ? TextOf(urls->GetSystemInfo()) : std::wstring();
}

std::wstring AccountModuleBridge::BuildServiceNotificationUrl() {
  // OrderedJson keeps the keys in the order u_id, type, dev.
  const std::wstring params = OrderedJson({{"u_id", UserId()}, {"type", L"1"}, {"dev", L"soui"}});
  return PageUrl(params, L"serviceNotification?");
}

std::wstring AccountModuleBridge::BuildAboutUrl() {
  // The theme is read from GetAppTheme on each call, so a theme change shows in the next address
  // built.
  const std::wstring params = JsonTextFromPairs({{L"u_id", UserId()}, {L"theme", GetAppTheme()}, {L"dev", L"soui"}});
  return PageUrl(params, L"Index/UserLogin/About?");
}

std::wstring AccountModuleBridge::BuildUserCenterUrl() {
  IAccountUser* user = GetUser();
  const std::wstring kind = user ? TextOf(user->GetAccountType()) : std::wstring();
  const std::wstring params = JsonTextFromPairs({{L"theme", GetAppTheme()},
                                                 {L"dev", L"soui"},
                                                 {L"u_id", UserId()},
                                                 {L"device_login", platform::EqualNoCase(kind, L"8") ? L"1" : L"0"}});
  return PageUrl(params, L"Index/UserLogin/UserCenterMid?");
}

std::wstring AccountModuleBridge::BuildMergeLoginUrl(int kind) {
  std::vector<std::pair<std::wstring, std::wstring>> pairs = {
      {L"u_id", UserId()}, {L"theme", GetAppTheme()}, {L"dev", L"soui"}};
  // Kinds 1 to 4 add a loginFlag; any other kind, such as 0, builds the page with the three common
  // pairs only.
  switch (kind) {
    case 1: pairs.emplace_back(L"loginFlag", L"wechat"); break;
    case 2: pairs.emplace_back(L"loginFlag", L"phone"); break;
    case 3: pairs.emplace_back(L"loginFlag", L"email"); break;
    case 4: pairs.emplace_back(L"loginFlag", L"qq"); break;
    default: break;
  }
  return PageUrl(JsonTextFromPairs(pairs), L"UserLogin/DoMergeLoginNew?");
}

std::wstring AccountModuleBridge::BuildQuestionAdviceUrl() {
  IAccountLogReporter* reporter = GetLogReporter();
  std::wstring sessionId = reporter ? TextOf(reporter->GetSessionId()) : std::wstring();
  // An empty or missing session id is sent as "isNothing", so the session_id member is never
  // empty.
  if (sessionId.empty()) sessionId = L"isNothing";
  const std::wstring params = OrderedJson(
      {{"u_id", UserId()}, {"theme", GetAppTheme()}, {"dev", L"soui"}, {"session_id", sessionId}});
  IAccountUrlBuilder* urls = GetUrlBuilder();
  // Returns empty without a URL builder, even though the parameters were already built.
  if (!urls) return std::wstring();
  // This page is signed by the module with the maker's JSON sign key, and its base is the feedback
  // address rather than the start-up base URL.
  const std::wstring key = Utf8ToWide(maker_settings::JsonSignKey());
  const std::wstring address = TextOf(urls->BuildSignedPageUrl(
      params.c_str(), L"QuestionAdvice/questionAdvice?", maker_settings::FeedbackUrl().c_str(), key.c_str()));
  IAccountUser* user = GetUser();
  // The member type is read after the signed address is built and is appended to that address,
  // outside the JSON parameters.
  const std::wstring memberType = user ? TextOf(user->GetMemberType()) : std::wstring();
  // The member type is the module's text: escaped, so it stays one query value.
  return address + L"&vip_type=" + Utf8ToWide(async_http_client::EscapeQueryValue(WideToUtf8(memberType)));
}

// ---- Start-up texts -------------------------------------------------------------------------

std::wstring AccountModuleBridge::GetProductName() const { return texts_[kProductName]; }
// These return references into texts_, valid only while this bridge exists; GetProductName returns
// a copy instead.
const std::wstring& AccountModuleBridge::GetWebBaseUrl() const { return texts_[kAppBaseUrl]; }
const std::wstring& AccountModuleBridge::GetProductPageUrl() const { return texts_[kProductPageUrl]; }
// No method writes kEmpty14, so this gives the same empty string that RefreshUser stores.
const std::wstring& AccountModuleBridge::GetEmptyText() const { return texts_[kEmpty14]; }
const std::wstring& AccountModuleBridge::GetConfigIniPath() const { return texts_[kConfigIniPath]; }
