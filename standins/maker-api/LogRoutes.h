#pragma once
// The maker's log service on the loopback stand-in:
//
//   POST /logs/resource/downloadlogs   the download log: a JSON body
//        {"data":<record text>,"sign":<32 upper-case hex>,"source_sys":<version>}
//        -> 200 {"code":0}                         accepted
//        -> 400 {"code":-1,"msg":"bad log: ..."}   not that shape (the record text must be the
//                                                  compact JSON of the nine string members)
//        -> 403 {"code":-1,"msg":"sign error: ..."} sign is not MD5(record text + query key)
//        -> 401 {"code":-1,"msg":"bad token"}      when a token is expected and another came
//   POST /DoLoadLog.php                the crash report: a URL-encoded form
//        -> 200 with the reply text (UTF-8), "上传成功" unless set
//
// Every accepted upload is kept for the tests, with the headers that came with it.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/Signature.h"

namespace makerapi {

struct SDownloadLog {
  std::string body;  // the envelope as it came
  std::string recordText;  // "data"
  std::string sign;
  std::string sourceSys;
  std::map<std::string, std::string> record;  // the nine members of the record
  std::string userAgent;
  std::string token;  // X-Moorfield-Token
  std::string contentType;
};

struct SCrashReport {
  std::string body;  // the form as it came
  std::map<std::string, std::string> form;  // decoded
  std::string contentType;
  bool tls = false;
};

class CLogService {
 public:
  static constexpr const char* kDownloadLogPath = "/logs/resource/downloadlogs";
  static constexpr const char* kCrashReportPath = "/DoLoadLog.php";

  explicit CLogService(SSigningKeys keys) : keys_(std::move(keys)) {}
  CLogService(const CLogService&) = delete;
  CLogService& operator=(const CLogService&) = delete;

  // Adds both routes; the service must outlive the server's use of them.
  void Install(CMakerApiServer& server);

  // A token the download log must carry (nothing: any token).
  void ExpectToken(std::optional<std::string> token);
  // The text the crash report is answered with.
  void SetCrashReply(std::string utf8Text);

  std::vector<SDownloadLog> DownloadLogs() const;
  std::vector<SCrashReport> CrashReports() const;

  // Why an envelope is refused (empty: accepted); fills `log` as far as it could read it.
  std::string CheckDownloadLog(const std::string& body, SDownloadLog& log) const;

 private:
  void ServeDownloadLog(const SApiRequest& request, SApiReply& reply);
  void ServeCrashReport(const SApiRequest& request, SApiReply& reply);

  const SSigningKeys keys_;
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
  std::string crashReply_ = "上传成功";
  std::vector<SDownloadLog> downloadLogs_;
  std::vector<SCrashReport> crashReports_;
};

}  // namespace makerapi
