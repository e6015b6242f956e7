/*
 * Hands out login tokens and download tokens on two POST routes. Install wraps each serve method
 * in SignatureChecked with the query recipe and the service's keys, so the serve methods only see
 * requests that passed that check. A login records the session that p2sp_tokens::SessionFor
 * derives from its token, and a download token is issued only for a session in that set. The
 * overrides, the session set and both counters are guarded by one mutex, which keeps the server's
 * connection threads and a test's setter calls apart.
 */
#include "standins/maker-api/P2spTokenRoutes.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include "standins/modules/p2sp/P2spTokens.h"

namespace makerapi {

namespace {

// Draws 16 bytes from OpenSSL and writes each as two lowercase hex digits after "xlt.", 36
// characters in all: a byte 0x0a becomes "0a". A failed draw throws instead of returning a token.
std::string NewLoginToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  std::string token = "xlt.";
  char pair[3];
  for (unsigned char b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    token += pair;
  }
  return token;
}

// A JSON string literal of a text that holds only letters, digits and punctuation without
// quotes or backslashes (what the tokens are made of).
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

void CP2spTokenService::Install(CMakerApiServer& server) {
  server.Route("POST", kLoginTokenPath,
               SignatureChecked(SignRecipe::kQuery, keys_,
                                [this](const SApiRequest& request, SApiReply& reply) { ServeLogin(request, reply); }));
  server.Route("POST", kDownloadTokenPath,
               SignatureChecked(SignRecipe::kQuery, keys_, [this](const SApiRequest& request, SApiReply& reply) {
                 ServeDownload(request, reply);
               }));
}

void CP2spTokenService::SetLoginReplyOverride(std::optional<std::string> body) {
  std::lock_guard lock(mutex_);
  loginOverride_ = std::move(body);
}

void CP2spTokenService::SetDownloadReplyOverride(std::optional<std::string> body) {
  std::lock_guard lock(mutex_);
  downloadOverride_ = std::move(body);
}

void CP2spTokenService::ForgetSessions() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

std::size_t CP2spTokenService::LoginTokensIssued() const {
  std::lock_guard lock(mutex_);
  return loginTokens_;
}

std::size_t CP2spTokenService::DownloadTokensIssued() const {
  std::lock_guard lock(mutex_);
  return downloadTokens_;
}

// An override returns before any token is made, so neither the session set nor the counter
// changes.
void CP2spTokenService::ServeLogin(const SApiRequest&, SApiReply& reply) {
  std::lock_guard lock(mutex_);
  if (loginOverride_) {
    reply.SetJson(*loginOverride_);
    return;
  }
  const std::string token = NewLoginToken();
  sessions_.insert(p2sp_tokens::SessionFor(token));
  ++loginTokens_;
  reply.SetJson("{\"code\":0,\"msg\":\"ok\",\"login_token\":" + Quoted(token) + "}");
}

// The parameters are read before the lock is taken because that needs only the request. The order
// of checks is override, then url, then session, and only a reply that carries a task token is
// counted.
void CP2spTokenService::ServeDownload(const SApiRequest& request, SApiReply& reply) {
  const ParamMap params = SignedParamsOf(request);
  const auto url = params.find("url");
  const auto session = params.find("session");
  std::lock_guard lock(mutex_);
  if (downloadOverride_) {
    reply.SetJson(*downloadOverride_);
    return;
  }
  if (url == params.end() || url->second.empty()) {
    reply.SetJson(R"({"code":-1,"msg":"missing url"})");
    return;
  }
  // A missing session parameter gets the same reply as one that is not in the set, for example
  // after ForgetSessions.
  if (session == params.end() || sessions_.count(session->second) == 0) {
    reply.SetJson(R"({"code":-1,"msg":"unknown session"})");
    return;
  }
  ++downloadTokens_;
  reply.SetJson("{\"code\":0,\"msg\":\"ok\",\"task_token\":" +
                Quoted(p2sp_tokens::DownloadTokenFor(session->second, url->second)) + "}");
}

}  // namespace makerapi
