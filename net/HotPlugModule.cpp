/*
 * Binds the optional hot-plug plug-in. The loader looks for the module in the program's folder,
 * resolves its two exports and hands out one interface; when there is no module interface, it
 * falls back to a shared object with empty operations. HotPlugModule keeps a single loader in a
 * function-local static. Start creates it and sends a base address plus a JSON start record built
 * from the account module bridge; Notify and SendUserInfo forward to the interface in use. Release
 * destroys the loader, which shuts the plug-in down, frees its interface and unloads the module.
 */
#include "net/HotPlugModule.h"

#include <nlohmann/json.hpp>

#include "Share/Log.h"
#include "Utility/CjNlohmannJson.h"
#include "Utility/PathText.h"
#include "Utility/TextConvert.h"
#include "net/AccountModuleBridge.h"
#include "net/MakerSettings.h"
#include "platform/core/Errors.h"
#include "platform/core/MessageBox.h"
#include "platform/module/Module.h"

namespace {

using Json = nlohmann::json;

// An absent text becomes an empty string, so a missing account value still gives a JSON string
// field rather than null.
std::string Utf8Of(const wchar_t* text) { return text ? WideToUtf8(text) : std::string(); }

// A JSON text of the account module, parsed; nothing when it is absent or not JSON.
std::optional<Json> ParseJson(const wchar_t* text) {
  if (!text) return std::nullopt;
  Json value = ParseOutsideJson(WideToUtf8(text));
  // A discarded value marks text that did not parse; it is mapped to nothing, just like an absent
  // text.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

QdHotPlugExportFake& QdHotPlugExportFake::Shared() {
  static QdHotPlugExportFake fake;
  return fake;
}

std::wstring HotPlugModuleLoader::ModulePath(const wchar_t* fileName) {
  std::wstring folder;
  if (!GetModuleDir(folder) || folder.empty()) return {};
  // The separator is added only when missing, so C:\App gives C:\App\QdHotPlug.dll.
  if (folder.back() != L'\\') folder += L'\\';
  return folder + fileName;
}

HotPlugModuleLoader::HotPlugModuleLoader(bool showError) {
  for (const wchar_t* name : {kModuleFileName, kSecondModuleFileName}) {
    const std::wstring path = ModulePath(name);
    // Without a known folder neither name can be tried, so the loop stops instead of loading by a
    // bare name.
    if (path.empty()) break;
    module_ = platform::LoadLibraryW(path.c_str());
    if (module_) break;
    LOG_INFO(L"HotPlugModuleLoader::HotPlugModuleLoader,not loaded,{},{}", path, platform::GetLastError());
  }
  if (module_) {
    // Either export may be missing: a null getExport_ makes GetInterface fall back to the shared
    // object, and a null freeExport_ skips the free at destruction.
    getExport_ = reinterpret_cast<GetHotPlugExportProc>(platform::GetProcAddress(module_, kGetHotPlugExport));
    freeExport_ = reinterpret_cast<FreeHotPlugExportProc>(platform::GetProcAddress(module_, kFreeHotPlugExport));
  } else if (showError) {
    platform::MessageBoxW(nullptr, L"can't load QdHotPlug", L"Tip", MB_SYSTEMMODAL);
  }
}

IQdHotPlugExport* HotPlugModuleLoader::GetInterface() {
  // The interface is resolved once and cached, so getExport_ runs at most once per loader.
  if (iface_) return iface_;
  if (getExport_) {
    moduleIface_ = getExport_();
    iface_ = moduleIface_;
  }
  // A module whose export gives nothing is treated as one without the export.
  if (!iface_) iface_ = &QdHotPlugExportFake::Shared();
  return iface_;
}

HotPlugModuleLoader::~HotPlugModuleLoader() {
  // Shutdown reaches whichever interface is in use before the module's interface is freed and the
  // code behind it is unloaded.
  GetInterface()->Shutdown();
  if (module_) {
    if (freeExport_ && moduleIface_) freeExport_(moduleIface_);
    platform::FreeLibrary(module_);
    module_ = nullptr;
    getExport_ = nullptr;
  }
}

std::unique_ptr<HotPlugModuleLoader>& HotPlugModule::Instance() {
  // Null until Start and again after Release; Notify and SendUserInfo check it before forwarding.
  static std::unique_ptr<HotPlugModuleLoader> instance;
  return instance;
}

std::wstring HotPlugModule::SaveDirFor(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L'\\');
  // A path without a backslash gives the relative "Plug"; C:\Data\config.ini gives C:\Data\Plug.
  if (cut == std::wstring::npos) return L"Plug";
  return path.substr(0, cut) + L"\\Plug";
}

std::string HotPlugModule::BuildStartJson(const std::wstring& path) {
  AccountModuleBridge& bridge = AccountModuleBridge::Instance();
  IAccountProduct* product = bridge.GetProduct();
  IAccountSettings* settings = bridge.GetSettings();
  IAccountUser* user = bridge.GetUser();
  IAccountServerConfig* server = bridge.GetServerConfig();
  Json start = Json::object();
  // Each absent account object yields an empty string, so the record always carries these six
  // fields.
  start["m_id"] = product ? Utf8Of(product->GetMachineCode()) : std::string();
  start["package_name"] = settings ? Utf8Of(settings->GetValue(L"package_name")) : std::string();
  start["u_id"] = user ? Utf8Of(user->GetUserId()) : std::string();
  start["version_information"] = product ? Utf8Of(product->GetVersionText()) : std::string();
  start["key"] = product ? Utf8Of(product->GetKey()) : std::string();
  start["savedir"] = WideToUtf8(SaveDirFor(path));
  if (server) {
    const std::optional<Json> plugin = ParseJson(server->GetPluginInfo());
    // doloadinfo is copied as parsed JSON, not as text, and only when the plugin info is an object
    // holding "res".
    if (plugin && plugin->is_object() && plugin->contains("res")) start["doloadinfo"] = (*plugin)["res"];
  }
  return start.dump();
}

std::string HotPlugModule::BuildUserJson() {
  IAccountUser* user = AccountModuleBridge::Instance().GetUser();
  if (!user) return Json::object().dump();
  // User data that does not parse becomes a null JSON value, which the check below turns into an
  // empty object.
  Json info = ParseJson(user->GetInfoJson()).value_or(Json());
  // Extra data that parses replaces the user data wholesale rather than merging with it.
  if (std::optional<Json> extra = ParseJson(user->GetExtraInfoJson())) info = std::move(*extra);
  // Only an object can take the id; anything else becomes an object holding just the id.
  if (!info.is_object()) info = Json::object();
  info["u_id"] = Utf8Of(user->GetUserId());
  return info.dump();
}

void HotPlugModule::Start(const std::wstring& path) {
  std::unique_ptr<HotPlugModuleLoader>& instance = Instance();
  // Only the first Start creates the loader, with the load-failure box enabled; later calls reuse
  // it and send a fresh start record.
  if (!instance) instance = std::make_unique<HotPlugModuleLoader>(true);
  const std::wstring startJson = Utf8ToWide(BuildStartJson(path));
  const std::wstring baseUrl = maker_settings::ContentServerUrl();
  instance->GetInterface()->Start(baseUrl.c_str(), startJson.c_str(), 0);
}

void HotPlugModule::StartWithDataDir() { Start(AccountModuleBridge::Instance().GetConfigIniPath()); }

void HotPlugModule::Notify(std::int32_t event, const wchar_t* text) {
  std::unique_ptr<HotPlugModuleLoader>& instance = Instance();
  if (!instance) return;
  instance->GetInterface()->Notify(event, text ? text : L"");
}

void HotPlugModule::SendUserInfo() {
  std::unique_ptr<HotPlugModuleLoader>& instance = Instance();
  if (!instance) return;
  const std::wstring userJson = Utf8ToWide(BuildUserJson());
  instance->GetInterface()->SetUserInfo(userJson.c_str());
}

// Resetting runs the loader's destructor: Shutdown, freeing of the module interface, unload.
void HotPlugModule::Release() { Instance().reset(); }
