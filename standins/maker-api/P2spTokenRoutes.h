#pragma once
// The P2SP token endpoints of the maker's API, on the loopback stand-in:
//   POST /XunLeiOpen/getLoginToken     m_id, version_information, nonce_str, sign
//        -> {"code":0,"login_token":"xlt.<32 hex>"}  (a new token each time)
//   POST /XunLeiOpen/getDownloadToken  url, session, m_id, version_information, nonce_str, sign
//        -> {"code":0,"task_token":"xdt.<32 hex>"}   for a session of a login token issued here
//        -> {"code":-1,"msg":"..."}                    without "task_token" otherwise
// Both check the query recipe's signature with the given keys (403 when it is wrong). The
// texts follow standins/modules/p2sp/P2spTokens.h, so the stand-in library dk.dll accepts
// what these routes issue.
//
// Tests may replace either reply body (a reply without the token, or no JSON at all).
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/Signature.h"

namespace makerapi {

class CP2spTokenService {
 public:
  static constexpr const char* kLoginTokenPath = "/XunLeiOpen/getLoginToken";
  static constexpr const char* kDownloadTokenPath = "/XunLeiOpen/getDownloadToken";

  explicit CP2spTokenService(SSigningKeys keys) : keys_(std::move(keys)) {}
  CP2spTokenService(const CP2spTokenService&) = delete;
  CP2spTokenService& operator=(const CP2spTokenService&) = delete;

  // Adds both routes; the service must outlive the server's use of them.
  void Install(CMakerApiServer& server);

  // A body sent instead of the normal reply (nothing: the normal reply again).
  void SetLoginReplyOverride(std::optional<std::string> body);
  void SetDownloadReplyOverride(std::optional<std::string> body);

  // The sessions of the login tokens issued so far are unknown from now on, as to a service
  // started again: their download tokens are refused until a new login token is asked for.
  void ForgetSessions();

  std::size_t LoginTokensIssued() const;
  std::size_t DownloadTokensIssued() const;

 private:
  void ServeLogin(const SApiRequest& request, SApiReply& reply);
  void ServeDownload(const SApiRequest& request, SApiReply& reply);

  const SSigningKeys keys_;
  mutable std::mutex mutex_;
  std::set<std::string> sessions_;  // of the login tokens issued
  std::size_t loginTokens_ = 0;
  std::size_t downloadTokens_ = 0;
  std::optional<std::string> loginOverride_;
  std::optional<std::string> downloadOverride_;
};

}  // namespace makerapi
