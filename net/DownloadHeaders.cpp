/*
 * Decides which requests may carry the token header, and builds the download headers. A host
 * counts as a maker host when its HTTPS authority matches that of the app or log server setting,
 * or when NoteMakerNamedUrls recorded it from an answer of such a configured host. The recorded
 * hosts live in one process-wide set guarded by g_namedMutex. MakeDownloadHeadersFor always builds
 * both headers and then removes the token for any other URL.
 */
#include "net/DownloadHeaders.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "Utility/TextConvert.h"
#include "net/AccountModuleBridge.h"
#include "net/MakerSettings.h"

namespace {

std::string ServerSetting(const wchar_t* key) {
  IAccountServerConfig* config = AccountModuleBridge::Instance().GetServerConfig();
  const wchar_t* value = config ? config->GetSetting(key) : nullptr;
  // A missing config or setting gives empty text, so the header is still sent, with an empty
  // value.
  return value ? WideToUtf8(std::wstring(value)) : std::string();
}

// The lower-case "host:port" of the HTTPS hosts that answers of maker hosts named.
std::mutex g_namedMutex;
std::set<std::string> g_namedHosts;

// A server setting without an HTTPS authority gives no value and so matches nothing.
bool IsConfiguredMakerAuthority(const std::string& authority) {
  for (const std::wstring& maker : {maker_settings::AppServerUrl(), maker_settings::LogServerUrl()}) {
    const std::optional<std::string> makerAuthority = maker_settings::HttpsAuthority(WideToUtf8(maker));
    if (makerAuthority && *makerAuthority == authority) return true;
  }
  return false;
}

}  // namespace

bool IsMakerHttpsUrl(const std::string& url) {
  const std::optional<std::string> authority = maker_settings::HttpsAuthority(url);
  if (!authority) return false;
  // Configured hosts are checked first, without the lock; the named set is read under it.
  if (IsConfiguredMakerAuthority(*authority)) return true;
  std::lock_guard lock(g_namedMutex);
  return g_namedHosts.count(*authority) != 0;
}

void NoteMakerNamedUrls(const std::string& answerUrl, const std::vector<std::string>& namedUrls) {
  const std::optional<std::string> answerAuthority = maker_settings::HttpsAuthority(answerUrl);
  // Only a configured host may name others; a host that was itself only named cannot add more, so
  // the set cannot grow through chains of answers.
  if (!answerAuthority || !IsConfiguredMakerAuthority(*answerAuthority)) return;
  std::lock_guard lock(g_namedMutex);
  // Named addresses without an HTTPS authority are skipped.
  for (const std::string& named : namedUrls)
    if (std::optional<std::string> authority = maker_settings::HttpsAuthority(named)) g_namedHosts.insert(*authority);
}

void ForgetMakerNamedHostsForTests() {
  std::lock_guard lock(g_namedMutex);
  g_namedHosts.clear();
}

async_http_client::Headers MakeDownloadHeadersFor(const std::string& url) {
  async_http_client::Headers headers = MakeDownloadHeaders();
  // The token is removed afterwards rather than left out, so both functions share one way of
  // building the headers.
  if (!IsMakerHttpsUrl(url)) headers.erase("X-Moorfield-Token");
  return headers;
}

async_http_client::Headers MakeDownloadHeaders() {
  async_http_client::Headers headers;
  headers.emplace("User-Agent", std::string(kDownloadUserAgentPrefix) + ServerSetting(L"downloadUA"));
  headers.emplace("X-Moorfield-Token", ServerSetting(L"downloadToken"));
  return headers;
}
