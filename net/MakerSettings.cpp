/*
 * Reads the [maker] machine settings and turns them into addresses, time-outs and keys. Setting
 * supplies a fallback when a value is missing or empty, BaseUrl adds a trailing slash on top of
 * that, and the two page addresses build on AppWebUrl. HttpsAuthority is the common yardstick:
 * QQSignInHosts normalises each configured host through it, and IsQQSignInUrl compares a page's
 * authority against that list, so both sides are spelled the same way.
 */
#include "net/MakerSettings.h"

#include <cwctype>
#include <cstdint>

#include "Utility/TextConvert.h"
#include "platform/core/Machine.h"
#include "platform/net/WebOnly.h"

namespace maker_settings {

namespace {

// A missing entry and an empty one are treated alike, so a blank line in machine.ini still falls
// back.
std::wstring Setting(const wchar_t* key, const wchar_t* developmentDefault) {
  std::wstring value = platform::Machine::GetString(L"maker", key);
  return value.empty() ? std::wstring(developmentDefault) : value;
}

std::wstring BaseUrl(const wchar_t* key, const wchar_t* developmentDefault) {
  std::wstring url = Setting(key, developmentDefault);
  if (url.back() != L'/') url += L'/';
  return url;
}

}  // namespace

std::wstring AppServerUrl() { return BaseUrl(L"AppServerUrl", L"https://app.sandpiper.invalid/"); }
std::wstring WebManageUrl() { return BaseUrl(L"WebManageUrl", L"https://manage.sandpiper.invalid/"); }
// Not passed through BaseUrl, so the value is used exactly as configured, with no slash added.
std::wstring ProductPageUrl() { return Setting(L"ProductPageUrl", L"https://www.sandpiper.invalid/"); }
std::wstring LogServerUrl() { return BaseUrl(L"LogServerUrl", L"https://log.sandpiper.invalid/"); }
std::wstring FeedbackUrl() { return BaseUrl(L"FeedbackUrl", L"https://feedback.sandpiper.invalid/"); }
std::wstring ContentServerUrl() { return BaseUrl(L"ContentServerUrl", L"https://content.sandpiper.invalid/"); }

std::wstring AppWebUrl() { return BaseUrl(L"AppWebUrl", L"https://www.sandpiper.invalid/"); }
std::wstring OutsideServiceUrl() { return BaseUrl(L"OutsideServiceUrl", L"https://chat.helpdesk.invalid/"); }

// Only an unset or empty entry falls back; a set value is returned without any check of its
// scheme.
std::wstring HelpCourseUrl() {
  const std::wstring url = platform::Machine::GetString(L"maker", L"HelpCourseUrl");
  return url.empty() ? AppWebUrl() + L"support/course/brookmere" : url;
}

std::wstring BootKeyTutorialUrl() {
  const std::wstring url = platform::Machine::GetString(L"maker", L"BootKeyTutorialUrl");
  return url.empty() ? AppWebUrl() + L"support/course/bootkey" : url;
}

std::wstring UpdaterMd5() {
  std::wstring digest = platform::Machine::GetString(L"maker", L"UpdaterMd5");
  // Lower-casing gives callers one case to compare against, whatever case the setting was written
  // in.
  for (wchar_t& c : digest) c = static_cast<wchar_t>(std::towlower(c));
  return digest;
}

std::optional<std::string> HttpsAuthority(const std::string& url) {
  const std::optional<platform::net::WebUrlParts> parts = platform::net::ParseWebUrl(url);
  if (!parts || parts->scheme != "https" || parts->userInfo) return std::nullopt;
  return parts->Authority();
}

std::vector<std::string> QQSignInHosts() {
  const std::string list = WideToUtf8(Setting(L"QQSignInHosts", L"graph.qq.com"));
  std::vector<std::string> hosts;
  std::string host;
  // The appended comma flushes the last entry. Blanks are dropped, so "a.com, b.com:8443" gives
  // two entries, and the empty pieces from ",," are skipped.
  for (char c : list + ",") {
    if (c == ',') {
      // Read as an https address of that host, so that it compares like the addresses asked for.
      if (!host.empty())
        if (std::optional<std::string> authority = HttpsAuthority("https://" + host + "/")) hosts.push_back(*authority);
      host.clear();
    } else if (c != ' ' && c != '\t') {
      host += c;
    }
  }
  return hosts;
}

bool IsQQSignInUrl(const std::wstring& url) {
  const std::optional<std::string> authority = HttpsAuthority(WideToUtf8(url));
  if (!authority) return false;
  for (const std::string& host : QQSignInHosts())
    if (host == *authority) return true;
  return false;
}

std::string LogServiceUrl(const char* path) {
  const std::string base = WideToUtf8(LogServerUrl());
  const std::optional<platform::net::WebUrlParts> parts = platform::net::ParseWebUrl(base);
  if (!parts || parts->scheme != "https") return std::string();
  return base + path;
}

int LogUploadTimeoutMs() {
  const std::int64_t value = platform::Machine::GetInt(L"maker", L"LogUploadTimeout", 20000);
  // Zero or a negative value falls back to the default, and anything above 600000 is capped: 0
  // gives 20000, 900000 gives 600000.
  return value < 1 ? 20000 : value > 600000 ? 600000 : static_cast<int>(value);
}

int CatalogueTimeoutMs() {
  const std::int64_t value = platform::Machine::GetInt(L"maker", L"CatalogueTimeout", 30000);
  return value < 1 ? 30000 : value > 600000 ? 600000 : static_cast<int>(value);
}

std::string JsonSignKey() { return WideToUtf8(Setting(L"JsonSignKey", L"SpDevJsonSignKey2026abcdefgh")); }
std::string QuerySignKey() { return WideToUtf8(Setting(L"QuerySignKey", L"SpDevQuerySignKey2026abcdefghijk")); }

std::wstring AccountAppKey() { return Utf8ToWide(QuerySignKey()); }

}  // namespace maker_settings
