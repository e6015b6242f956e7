#pragma once
// The one place that says which addresses the program fetches: http and https only, redirects
// included. libcurl speaks many more protocols (file, gopher, dict, ...): a URL of a server's
// answer must never copy a host file or send a server's bytes to any host and port. Every
// libcurl handle made by the program, and by the stand-ins that fetch on its behalf, passes
// through RestrictToWeb; URLs taken from answers are checked with IsWebUrl before use.
//
// It is also the one place that reads an address's scheme, host and port: ParseWebUrl asks
// libcurl's own URL parser, the one every transfer uses, so a check of where an address goes
// and the connection libcurl makes for it cannot disagree (a "\" before "@" does not end the
// host for libcurl, "%41" in a host is "A", "0x7f.1" is 127.0.0.1, ...).
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace platform::net {

// Limits the handle, and the redirects it follows, to http and https; false when libcurl
// refused the setting (then the handle must not be used).
bool RestrictToWeb(CURL* handle);

// Where an http(s) address goes, as libcurl reads it.
struct WebUrlParts {
  std::string scheme;  // "http" or "https"
  // Lower case (ASCII letters), without a final "." (a host name and its absolute form ending
  // in "." are one name); an IPv6 address keeps its brackets.
  std::string host;
  std::string port;  // decimal; the scheme's own port when the address names none
  bool userInfo = false;  // a user name or password stands before the host ("user@host")

  // "host:port", one text for every way of writing the same place.
  std::string Authority() const { return host + ":" + port; }
};

// The parts of an address IsWebUrl accepts; none for any other text.
std::optional<WebUrlParts> ParseWebUrl(std::string_view url);
std::optional<WebUrlParts> ParseWebUrl(std::wstring_view url);

// "http://" or "https://" (any letter case) followed by a host that libcurl reads as one: no
// blank or control character anywhere.
bool IsWebUrl(std::string_view url);
bool IsWebUrl(std::wstring_view url);

}  // namespace platform::net
