#pragma once
// The two headers every download and API request of the program carries: "User-Agent" = the
// fixed browser text (ending in a blank) followed by the server setting "downloadUA", and
// "X-Moorfield-Token" = the server setting "downloadToken". Both settings are read from the
// account module when the headers are made (empty when the module or the setting is missing).
#include <string>
#include <vector>

#include "net/HttpResponse.h"

// The fixed part of the User-Agent; the server setting "downloadUA" follows it directly.
inline constexpr const char* kDownloadUserAgentPrefix =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/58.0.3029.110 Safari/537.3 ";

async_http_client::Headers MakeDownloadHeaders();

// The headers for a request to `url`: the User-Agent always, "X-Moorfield-Token" only over HTTPS
// to a maker host: the host and port of AppServerUrl or LogServerUrl, or a host that an answer
// of a maker host named (below). Addresses are read as the transfer reads them
// (maker_settings::HttpsAuthority): hosts and schemes compare without case, "host." is "host",
// an address with user information is never one. Every request of the program that carries the
// token is made with these, so the token never travels in clear text nor to a host that neither
// the machine nor the maker's own answers named.
async_http_client::Headers MakeDownloadHeadersFor(const std::string& url);
// Whether `url` is an HTTPS address of a maker host (as above).
bool IsMakerHttpsUrl(const std::string& url);
// Notes the hosts of the HTTPS addresses an answer names (the catalogue's image addresses, a
// resource record's address) as maker hosts for the rest of the process, when the answer itself
// came over HTTPS from a maker host (`answerUrl`, the address it was fetched from); an answer
// from anywhere else names nothing. Plain-HTTP addresses never count.
void NoteMakerNamedUrls(const std::string& answerUrl, const std::vector<std::string>& namedUrls);
// Tests only: forget the hosts answers named.
void ForgetMakerNamedHostsForTests();
