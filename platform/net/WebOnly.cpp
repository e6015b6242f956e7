/*
 * Decides whether a text is an http or https address and, when it is, reads its scheme, host and
 * port with libcurl's URL API. Each ParseWebUrl overload first runs HasWebShape on the raw text,
 * so text that libcurl alone would still take is refused before any parse. ParseShaped then parses
 * the UTF-8 bytes with a CURLU handle and normalises what it returns. IsWebUrl only asks whether
 * ParseWebUrl gave parts.
 */
#include "platform/net/WebOnly.h"

#include <cstdint>
#include <memory>
#include <string>

#include "platform/codepage/CodePage.h"

namespace platform::net {
namespace {

template <typename Char>
bool StartsWithScheme(std::basic_string_view<Char> url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    Char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
    if (c != static_cast<Char>(scheme[i])) return false;
  }
  return true;
}

// The written shape: a web scheme, "//" and something that can start a host, nothing blank.
// libcurl itself is more lenient (one to three slashes, a guessed scheme); such addresses are
// refused here rather than read one way by a check and another way by a transfer.
template <typename Char>
bool HasWebShape(std::basic_string_view<Char> url) {
  for (Char c : url) {
    // Every unit at or below 0x20, and 0x7F, rejects the whole text; bytes above 0x7F, such as
    // UTF-8 sequences, pass.
    if (static_cast<std::uint32_t>(c) <= 0x20 || c == 0x7F) return false;
  }
  std::size_t hostStart = 0;
  if (StartsWithScheme(url, "https://")) {
    hostStart = 8;
  } else if (StartsWithScheme(url, "http://")) {
    hostStart = 7;
  } else {
    return false;
  }
  return hostStart < url.size() && url[hostStart] != '/' && url[hostStart] != '?' && url[hostStart] != '#';
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextFree {
  void operator()(char* text) const { curl_free(text); }
};

// The text libcurl allocates is released by curl_free on every path; an error or an absent part
// gives no value.
std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned int flags) {
  char* raw = nullptr;
  const CURLUcode code = curl_url_get(url, part, &raw, flags);
  std::unique_ptr<char, TextFree> text(raw);
  if (code != CURLUE_OK || !text) return std::nullopt;
  return std::string(text.get());
}

std::optional<WebUrlParts> ParseShaped(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  // The flags of a transfer's own parse, less the scheme guess (the shape above needs a scheme).
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  std::optional<std::string> scheme = Part(handle.get(), CURLUPART_SCHEME, 0);
  std::optional<std::string> host = Part(handle.get(), CURLUPART_HOST, 0);
  std::optional<std::string> port = Part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  for (std::string* text : {&*scheme, &*host})
    for (char& c : *text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (*scheme != "http" && *scheme != "https") return std::nullopt;
  // Only one final dot goes: "Example.COM." becomes "example.com", while "." or a host ending in
  // ".." keeps a final dot and is refused.
  if (host->size() > 1 && host->back() == '.') host->pop_back();
  if (host->empty() || host->back() == '.') return std::nullopt;
  WebUrlParts parts;
  parts.scheme = std::move(*scheme);
  parts.host = std::move(*host);
  parts.port = std::move(*port);
  parts.userInfo = Part(handle.get(), CURLUPART_USER, 0).has_value() ||
                   Part(handle.get(), CURLUPART_PASSWORD, 0).has_value();
  return parts;
}

}  // namespace

bool RestrictToWeb(CURL* handle) {
  return handle && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
}

std::optional<WebUrlParts> ParseWebUrl(std::string_view url) {
  if (!HasWebShape(url)) return std::nullopt;
  return ParseShaped(std::string(url));
}

std::optional<WebUrlParts> ParseWebUrl(std::wstring_view url) {
  if (!HasWebShape(url)) return std::nullopt;
  return ParseShaped(codepage::WideToUtf8Bytes(url));
}

bool IsWebUrl(std::string_view url) { return ParseWebUrl(url).has_value(); }
bool IsWebUrl(std::wstring_view url) { return ParseWebUrl(url).has_value(); }

}  // namespace platform::net
