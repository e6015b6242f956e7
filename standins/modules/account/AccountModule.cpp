// vip.dll: the stand-in for the maker's account module.
//
// It answers every operation the program calls, from a values file in the machine root, and
// writes one line per call to a record file there, so that tests can see what the program
// asked in which order (README.md beside this file describes both files). What the program
// changes (settings it writes, sign-in and sign-out) is kept in memory until the module is
// shut down. Every operation takes one lock, so any thread may call it.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/IAccountModule.h"
#include "platform/module/HostImports.h"
#include "platform/codepage/Utf8Units.h"
#include "standins/modules/ModuleFiles.h"

#define VIP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Json = nlohmann::json;

// ---- Text ---------------------------------------------------------------------------------

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    auto c = static_cast<std::uint32_t>(wc);
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    platform::codepage::AppendUtf8(out, c);
  }
  return out;
}

std::string ToUtf8(const wchar_t* text) { return text ? ToUtf8(std::wstring(text)) : std::string("(null)"); }

// UTF-8 to wide text; a byte that does not start a valid sequence becomes U+FFFD.
std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t c = 0;
    const std::size_t length = platform::codepage::ReadUtf8(text, i, c);
    out += length ? static_cast<wchar_t>(c) : static_cast<wchar_t>(0xFFFD);
    i += length ? length : 1;
  }
  return out;
}

std::string Md5Hex(const std::string& bytes, bool upper) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// ---- The machine root's files ---------------------------------------------------------------

// The values file, read afresh for every answer; a missing or broken file answers nothing.
Json Values() { return standin::ReadMachineJson("vip.json"); }

const Json* Find(const Json& values, const char* section, const std::string& key) {
  auto part = values.find(section);
  if (part == values.end() || !part->is_object()) return nullptr;
  auto value = part->find(key);
  return value == part->end() ? nullptr : &*value;
}

std::wstring ValueText(const Json* value) {
  if (!value || value->is_null()) return std::wstring();
  if (value->is_string()) return FromUtf8(value->get<std::string>());
  return FromUtf8(value->dump());
}

std::wstring ValueText(const char* section, const std::string& key) {
  const Json values = Values();
  return ValueText(Find(values, section, key));
}

// A text inside a nested object of a section ("server" -> "settings" -> key).
std::wstring NestedText(const char* section, const char* object, const std::string& key) {
  const Json values = Values();
  const Json* inner = Find(values, section, object);
  if (!inner || !inner->is_object()) return std::wstring();
  auto value = inner->find(key);
  return value == inner->end() ? std::wstring() : ValueText(&*value);
}

bool ValueFlag(const char* section, const char* key) {
  const Json values = Values();
  const Json* value = Find(values, section, key);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
  return false;
}

std::optional<std::int64_t> ValueNumber(const char* section, const char* key) {
  const Json values = Values();
  const Json* value = Find(values, section, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

// ---- State ----------------------------------------------------------------------------------

std::mutex g_mutex;

// What the program changed since the module was loaded or last shut down.
struct Session {
  std::map<std::wstring, std::wstring> settings;
  std::optional<std::wstring> savedSignIn;
  std::wstring pageSignInText;
  bool signedOut = false;
  // A page signed the user in with the account's token (user.token of vip.json).
  bool pageSignedIn = false;
  bool reporting = false;
};
Session g_session;

// The program's window services, when the module was loaded through platform/module.
platform::HostImports g_host{};
bool g_hostBound = false;
// The window the module reports to (main position 1).
HWND g_parent = nullptr;

// The user-changed notification the account module posts to its parent window.
constexpr UINT kUserChangedMessage = 31024;
// The error a refused sign-in text is reported with: "用户信息返回异常，请重新登录".
constexpr LPARAM kSignInRefused = -10003;

// Posts 31024 to the parent window (needs the program's window services).
void ReportUserChanged(WPARAM completed, LPARAM error) {
  if (g_parent && g_hostBound) g_host.postMessage(g_parent, kUserChangedMessage, completed, error);
}

// Every text handed out stays valid until the module is unloaded.
std::set<std::wstring> g_texts;

const wchar_t* Hand(const std::wstring& text) { return g_texts.insert(text).first->c_str(); }

// ---- The record of calls ------------------------------------------------------------------

// One line: the operation ("server.28") and its arguments, tab-separated, UTF-8.
void Record(const char* operation, const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> fields{operation};
  fields.insert(fields.end(), arguments.begin(), arguments.end());
  standin::AppendRecord("vip-calls.log", fields);
}

// Keys are recorded by their digest, never in clear.
std::string KeyField(const wchar_t* key) { return "md5:" + Md5Hex(ToUtf8(key), false); }

std::string Flag(bool flag) { return flag ? "1" : "0"; }

// ---- The interfaces ---------------------------------------------------------------------------

class CSettings final : public IAccountSettings {
 public:
  const wchar_t* GetValue(const wchar_t* key) override {
    std::lock_guard lock(g_mutex);
    Record("settings.0", {ToUtf8(key)});
    const std::wstring name = key ? key : L"";
    auto changed = g_session.settings.find(name);
    if (changed != g_session.settings.end()) return Hand(changed->second);
    return Hand(NestedText("settings", "values", ToUtf8(name)));
  }
  void SetText(const wchar_t* key, const wchar_t* value) override {
    std::lock_guard lock(g_mutex);
    Record("settings.2", {ToUtf8(key), ToUtf8(value)});
    g_session.settings[key ? key : L""] = value ? value : L"";
  }
  bool SetNumber(const wchar_t* key, std::uint32_t value) override {
    std::lock_guard lock(g_mutex);
    Record("settings.3", {ToUtf8(key), std::to_string(value)});
    g_session.settings[key ? key : L""] = std::to_wstring(value);
    return true;
  }
  const wchar_t* GetSavedSignIn() override {
    std::lock_guard lock(g_mutex);
    Record("settings.8");
    if (g_session.savedSignIn) return Hand(*g_session.savedSignIn);
    return Hand(ValueText("settings", "saved_sign_in"));
  }
  void SetSavedSignIn(const wchar_t* text) override {
    std::lock_guard lock(g_mutex);
    Record("settings.9", {ToUtf8(text)});
    g_session.savedSignIn = text ? text : L"";
  }
  void SetPageSignInText(const wchar_t* text) override {
    std::lock_guard lock(g_mutex);
    Record("settings.12", {ToUtf8(text)});
    g_session.pageSignInText = text ? text : L"";
  }
};

class CUrlBuilder final : public IAccountUrlBuilder {
 public:
  std::intptr_t Prepare(int zero) override {
    std::lock_guard lock(g_mutex);
    Record("url.0", {std::to_string(zero)});
    return static_cast<std::intptr_t>(ValueNumber("urls", "prepare").value_or(0));
  }
  const wchar_t* BuildPageUrl(const wchar_t* paramsJson, const wchar_t* path, const wchar_t* baseUrl) override {
    std::lock_guard lock(g_mutex);
    Record("url.8", {ToUtf8(paramsJson), ToUtf8(path), ToUtf8(baseUrl)});
    return Hand(FromUtf8(Address(paramsJson, path, baseUrl)));
  }
  bool OpenCustomerService(const wchar_t* productName, const wchar_t* position, int flag,
                           const wchar_t* baseUrl) override {
    std::lock_guard lock(g_mutex);
    Record("url.9", {ToUtf8(productName), ToUtf8(position), std::to_string(flag), ToUtf8(baseUrl)});
    return true;
  }
  const wchar_t* GetSystemInfo() override {
    std::lock_guard lock(g_mutex);
    Record("url.10");
    return Hand(ValueText("urls", "system_info"));
  }
  const wchar_t* BuildSignedPageUrl(const wchar_t* paramsJson, const wchar_t* path, const wchar_t* baseUrl,
                                    const wchar_t* key) override {
    std::lock_guard lock(g_mutex);
    Record("url.20", {ToUtf8(paramsJson), ToUtf8(path), ToUtf8(baseUrl), KeyField(key)});
    const std::string sign = Md5Hex(ToUtf8(paramsJson) + ToUtf8(key), true);
    return Hand(FromUtf8(Address(paramsJson, path, baseUrl) + "&sign=" + sign));
  }
  const wchar_t* GetPageToken() override {
    std::lock_guard lock(g_mutex);
    Record("url.21");
    return Hand(ValueText("urls", "page_token"));
  }

 private:
  // base + path (which ends in "?") + "data=" and the parameters, percent-encoded.
  static std::string Address(const wchar_t* paramsJson, const wchar_t* path, const wchar_t* baseUrl) {
    return ToUtf8(baseUrl) + ToUtf8(path) + "data=" + PercentEncode(ToUtf8(paramsJson));
  }
};

class CServerConfig final : public IAccountServerConfig {
 public:
  const wchar_t* GetLatestVersion() override { return Answer("server.0", "latest_version"); }
  const wchar_t* GetProductPageUrl() override { return Answer("server.11", "product_page"); }
  void SetProductPageUrl(const wchar_t* url) override {
    std::lock_guard lock(g_mutex);
    Record("server.12", {ToUtf8(url)});
  }
  bool ShowNewClientAd() override {
    std::lock_guard lock(g_mutex);
    Record("server.21");
    return ValueFlag("server", "new_client_ad");
  }
  const wchar_t* GetLogReportSwitch() override { return Answer("server.26", "log_report"); }
  bool IsAccountEnabled() override {
    std::lock_guard lock(g_mutex);
    Record("server.27");
    return ValueFlag("server", "account_enabled");
  }
  const wchar_t* GetSetting(const wchar_t* key) override {
    std::lock_guard lock(g_mutex);
    Record("server.28", {ToUtf8(key)});
    return Hand(NestedText("server", "settings", ToUtf8(key)));
  }
  bool Confirm(std::intptr_t value) override {
    std::lock_guard lock(g_mutex);
    Record("server.29", {std::to_string(value)});
    return ValueFlag("server", "confirm");
  }
  void SetStartFlag(bool flag) override {
    std::lock_guard lock(g_mutex);
    Record("server.30", {Flag(flag)});
  }
  const wchar_t* GetPluginInfo() override { return Answer("server.31", "plugin_info"); }

 private:
  static const wchar_t* Answer(const char* operation, const char* key) {
    std::lock_guard lock(g_mutex);
    Record(operation);
    return Hand(ValueText("server", key));
  }
};

class CProduct final : public IAccountProduct {
 public:
  const wchar_t* GetUpdaterText() override { return Answer("product.0", "updater_text"); }
  const wchar_t* GetKey() override { return Answer("product.6", "key"); }
  const wchar_t* GetVersionText() override { return Answer("product.10", "version"); }
  const wchar_t* GetMachineCode() override { return Answer("product.11", "machine_code"); }

 private:
  static const wchar_t* Answer(const char* operation, const char* key) {
    std::lock_guard lock(g_mutex);
    Record(operation);
    return Hand(ValueText("product", key));
  }
};

class CUser final : public IAccountUser {
 public:
  const wchar_t* GetUserId() override {
    std::lock_guard lock(g_mutex);
    Record("user.0");
    return Hand(g_session.signedOut ? ValueText("user", "device_id") : ValueText("user", "id"));
  }
  const wchar_t* GetInfoJson() override { return Answer("user.1", "info"); }
  const wchar_t* GetExtraInfoJson() override {
    std::lock_guard lock(g_mutex);
    Record("user.2");
    const Json values = Values();
    const Json* extra = Find(values, "user", "extra_info");
    return extra && !extra->is_null() ? Hand(ValueText(extra)) : nullptr;
  }
  // Signed out with a device id: the device's own login ("8").
  const wchar_t* GetAccountType() override {
    std::lock_guard lock(g_mutex);
    Record("user.14");
    if (g_session.signedOut && !ValueText("user", "device_id").empty()) return Hand(L"8");
    return Hand(ValueText("user", "kind"));
  }
  const wchar_t* GetAvatarUrl() override { return Answer("user.19", "picture"); }
  void SetPageMode(const wchar_t* code) override {
    std::lock_guard lock(g_mutex);
    Record("user.22", {ToUtf8(code)});
  }
  bool IsSignedIn() override {
    std::lock_guard lock(g_mutex);
    Record("user.25");
    return !g_session.signedOut && (g_session.pageSignedIn || ValueFlag("user", "signed_in"));
  }
  bool GetFlag26() override { return AnswerFlag("user.26", "flag26"); }
  bool GetFlag29() override { return AnswerFlag("user.29", "flag29"); }
  void Refresh(bool flag) override {
    std::lock_guard lock(g_mutex);
    Record("user.33", {Flag(flag)});
  }
  // flag true: this device's own sign-in (the text of position 45): the module's user (vip.json)
  // answers again. flag false: the sign-in text a page returned; the account's token (user.token)
  // signs the user in and is kept as the saved sign-in, and 31024 reports it (1, 0); any other
  // text is refused with 31024 (0, -10003) and changes nothing. The text is a credential: the
  // record holds its digest.
  void SignIn(const wchar_t* text, bool flag) override {
    std::lock_guard lock(g_mutex);
    const std::wstring given = text ? text : L"";
    Record("user.34", {KeyField(given.c_str()), Flag(flag)});
    if (flag) {
      g_session.signedOut = false;
      if (!given.empty()) g_session.savedSignIn = given;
      return;
    }
    const std::wstring token = ValueText("user", "token");
    if (token.empty() || given != token) {
      ReportUserChanged(0, kSignInRefused);
      return;
    }
    g_session.signedOut = false;
    g_session.pageSignedIn = true;
    g_session.savedSignIn = given;
    ReportUserChanged(1, 0);
  }
  void SetSignInFlag(bool flag) override {
    std::lock_guard lock(g_mutex);
    Record("user.35", {Flag(flag)});
  }
  void SignOut() override {
    std::lock_guard lock(g_mutex);
    Record("user.37");
    g_session.signedOut = true;
    g_session.pageSignedIn = false;
    g_session.savedSignIn = std::wstring();
  }
  const wchar_t* GetMemberType() override { return Answer("user.38", "member_type"); }
  const wchar_t* GetDeviceSignInText() override { return Answer("user.45", "device_sign_in"); }
  const wchar_t* GetDisplayId() override { return Answer("user.46", "display_id"); }
  bool GetSignInError(std::int32_t* code) override {
    std::lock_guard lock(g_mutex);
    Record("user.47");
    const auto value = ValueNumber("user", "sign_in_error");
    if (!value || !code) return false;
    *code = static_cast<std::int32_t>(*value);
    return true;
  }

 private:
  static const wchar_t* Answer(const char* operation, const char* key) {
    std::lock_guard lock(g_mutex);
    Record(operation);
    return Hand(ValueText("user", key));
  }
  static bool AnswerFlag(const char* operation, const char* key) {
    std::lock_guard lock(g_mutex);
    Record(operation);
    return ValueFlag("user", key);
  }
};

class CLogReporter final : public IAccountLogReporter {
 public:
  void Start() override {
    std::lock_guard lock(g_mutex);
    Record("log.0");
    g_session.reporting = true;
  }
  void Stop() override {
    std::lock_guard lock(g_mutex);
    Record("log.1");
    g_session.reporting = false;
  }
  void Report(const wchar_t* logType, const wchar_t* logContent) override {
    std::lock_guard lock(g_mutex);
    Record("log.2", {ToUtf8(logType), ToUtf8(logContent)});
  }
  const wchar_t* GetSessionId() override {
    std::lock_guard lock(g_mutex);
    Record("log.3");
    return Hand(ValueText("log", "session_id"));
  }
  void SetAppKey(const wchar_t* key) override {
    std::lock_guard lock(g_mutex);
    Record("log.5", {KeyField(key)});
  }
  void SetChannelId(const wchar_t* channelId) override {
    std::lock_guard lock(g_mutex);
    Record("log.7", {ToUtf8(channelId)});
  }
  void Begin(int zero) override {
    std::lock_guard lock(g_mutex);
    Record("log.8", {std::to_string(zero)});
  }
  void SetServerUrl(const wchar_t* baseUrl) override {
    std::lock_guard lock(g_mutex);
    Record("log.9", {ToUtf8(baseUrl)});
  }
};

CSettings g_settings;
CUrlBuilder g_urlBuilder;
CServerConfig g_serverConfig;
CProduct g_product;
CUser g_user;
CLogReporter g_logReporter;

class CAccountModule final : public IAccountModule {
 public:
  void Shutdown() override {
    std::lock_guard lock(g_mutex);
    Record("main.0");
    g_session = Session{};
    g_parent = nullptr;
  }
  // With "user.announce", a signed-in user is reported to the parent window at once (31024 with
  // 0, 0), as the maker's module does once its start-up check has restored the sign-in.
  bool SetParentWindow(HWND parent) override {
    std::lock_guard lock(g_mutex);
    Record("main.1", {std::to_string(reinterpret_cast<std::uintptr_t>(parent))});
    g_parent = parent;
    if (parent && g_hostBound && !g_session.signedOut && ValueFlag("user", "signed_in") && ValueFlag("user", "announce"))
      g_host.postMessage(parent, kUserChangedMessage, 0, 0);
    return true;
  }
  bool SetConfigIniPath(const wchar_t* path) override {
    std::lock_guard lock(g_mutex);
    Record("main.2", {ToUtf8(path)});
    return true;
  }
  IAccountSettings* GetSettings() override { return &g_settings; }
  IAccountUrlBuilder* GetUrlBuilder() override { return &g_urlBuilder; }
  IAccountServerConfig* GetServerConfig() override { return &g_serverConfig; }
  IAccountProduct* GetProduct() override { return &g_product; }
  IAccountUser* GetUser() override { return &g_user; }
  IAccountLogReporter* GetLogReporter() override { return &g_logReporter; }
  bool SetWebManageUrl(const wchar_t* baseUrl, int zero) override {
    std::lock_guard lock(g_mutex);
    Record("main.13", {ToUtf8(baseUrl), std::to_string(zero)});
    return true;
  }
  bool SetStartupData(const wchar_t* productNumber, const wchar_t* channelNumber, const wchar_t* vendorNumber,
                      const wchar_t* appKey, const wchar_t* appBaseUrl, bool flag, const wchar_t* extra) override {
    std::lock_guard lock(g_mutex);
    Record("main.19", {ToUtf8(productNumber), ToUtf8(channelNumber), ToUtf8(vendorNumber), KeyField(appKey),
                       ToUtf8(appBaseUrl), Flag(flag), ToUtf8(extra)});
    return true;
  }
};

CAccountModule g_module;

}  // namespace

VIP_EXPORT IAccountModule* GetVIPExport() { return &g_module; }

VIP_EXPORT void SandpiperBindHostImports(const platform::HostImports* imports) {
  if (!imports || imports->size < sizeof(platform::HostImports)) return;
  std::lock_guard lock(g_mutex);
  g_host = *imports;
  g_hostBound = true;
}
