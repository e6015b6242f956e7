/*
 * Builds the signed parameter maps for the maker's API and picks the image download route.
 * SetSignFactSources stores the channel and machine sources under a mutex. MakeSignedParams copies
 * them under that mutex, calls them outside it, and signs with the JSON recipe. SignParamsJson
 * takes the same fields from the account module's product instead.
 */
#include "net/RequestSign.h"

#include <mutex>
#include <utility>

#include "Share/Log.h"
#include "Utility/CjJsonCpp.h"
#include "Utility/DigestText.h"
#include "Utility/RandomText.h"
#include "Utility/TextConvert.h"
#include "Utility/UrlCoding.h"
#include "net/AccountModuleBridge.h"
#include "net/HttpClient.h"
#include "net/MakerSettings.h"
#include "platform/core/FoldCase.h"

namespace {

constexpr int kNonceLength = 32;

// The two sources that SetSignFactSources installs, guarded by mutex.
struct SignFacts {
  std::mutex mutex;
  SignFactSource channelId;
  SignFactSource machineCode;
};

SignFacts& Facts() {
  static SignFacts facts;
  return facts;
}

std::wstring TextOf(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

std::wstring FactOf(const SignFactSource& source, const wchar_t* name) {
  // An unset source gives an empty text and a warning rather than a failure, so a request signed
  // early still goes out.
  if (source) return source();
  LOG_WARN(L"MakeSignedParams,{} 的来源未设置,以空文本签名", name);
  return std::wstring();
}

}  // namespace

std::string CalcQuerySign(const ApiParams& params) {
  // The key is joined after the pairs with its own "&key=", and the digest covers these bytes as
  // UTF-8.
  const std::string text = BuildQueryString(params, false) + "&key=" + maker_settings::QuerySignKey();
  return Md5HexOfBytes(text.data(), static_cast<std::int32_t>(text.size()), 0);
}

std::string CalcJsonSign(const ApiParams& params) {
  CJsonCppData data;
  // Members are added in map order, i.e. ascending byte order of the keys.
  for (const auto& [key, value] : params) data.SetString(Utf8ToWide(key), Utf8ToWide(value));
  // The key follows the closing brace of the JSON text directly, with no separator.
  const std::wstring text = data.ToJsonString() + Utf8ToWide(maker_settings::JsonSignKey());
  return WideToUtf8(Md5HexW(text, 0));
}

void SignParamsJson(ApiParams& params) {
  IAccountProduct* product = AccountModuleBridge::Instance().GetProduct();
  // Without a product, both fields are signed as empty texts.
  const std::wstring version = product ? TextOf(product->GetVersionText()) : std::wstring();
  const std::wstring machineCode = product ? TextOf(product->GetMachineCode()) : std::wstring();
  const std::wstring nonce = GetRandomString(kNonceLength);
  params["m_id"] = WideToUtf8(machineCode);
  params["version_information"] = WideToUtf8(version);
  params["nonce_str"] = WideToUtf8(nonce);
  // A signature from an earlier signing is not part of what is signed now.
  params.erase("sign");
  params["sign"] = CalcJsonSign(params);
}

ApiParams MakeSignedParams(const ApiParams& params) {
  static std::mutex signingLock;
  // Serializes whole signings. The facts are copied under their own mutex and called outside it,
  // so a source may itself call SetSignFactSources.
  std::lock_guard lock(signingLock);
  SignFactSource channelSource;
  SignFactSource machineSource;
  {
    auto& facts = Facts();
    std::lock_guard factsLock(facts.mutex);
    channelSource = facts.channelId;
    machineSource = facts.machineCode;
  }
  // The text names the missing source in the warning.
  const std::wstring channelId = FactOf(channelSource, L"渠道号");
  const std::wstring machineCode = FactOf(machineSource, L"机器码");
  const std::wstring nonce = GetRandomString(kNonceLength);

  ApiParams signedParams = params;
  signedParams["m_id"] = WideToUtf8(machineCode);
  signedParams["version_information"] = WideToUtf8(channelId);
  signedParams["nonce_str"] = WideToUtf8(nonce);
  // CalcJsonSign covers every member, so a stale "sign" would otherwise be digested into the new
  // one.
  signedParams.erase("sign");
  signedParams["sign"] = CalcJsonSign(signedParams);
  return signedParams;
}

std::string JoinQueryParams(const ApiParams& params) {
  std::string text;
  for (const auto& [key, value] : params) {
    // Each pair gets a leading '&' and the first is dropped afterwards. Example: {a:1, b:2}
    // becomes "&a=1&b=2" and then "a=1&b=2".
    text += '&';
    text += async_http_client::EscapeQueryValue(key);
    text += '=';
    text += async_http_client::EscapeQueryValue(value);
  }
  if (!text.empty()) text.erase(0, 1);
  return text;
}

std::wstring GetDownloadRoute() {
  static constexpr const wchar_t* kRoutes[] = {
      L"downs-win-ph9dhk", L"downs-win-ue30xd", L"downs-win-sdmd7g",
      L"downs-win-wfzug0", L"downs-win-0pqjmd", L"downs-win-xgzkya",
  };
  IAccountServerConfig* server = AccountModuleBridge::Instance().GetServerConfig();
  const std::wstring setting = server ? TextOf(server->GetSetting(L"ThunderDownloadSpeed")) : std::wstring();
  for (const wchar_t* route : kRoutes) {
    // The setting is returned as the server spelled it, since the comparison ignores case.
    if (platform::EqualNoCase(setting, route)) return L"/" + setting;
  }
  // Reached when the setting is missing, empty or names no known route.
  return std::wstring(L"/") + kRoutes[0];
}

void SetSignFactSources(SignFactSource channelId, SignFactSource machineCode) {
  auto& facts = Facts();
  std::lock_guard lock(facts.mutex);
  facts.channelId = std::move(channelId);
  facts.machineCode = std::move(machineCode);
}
