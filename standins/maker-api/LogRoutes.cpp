/*
 * Serves two upload routes and stores what they receive so tests can read it back. A download log
 * passes CheckDownloadLog's checks on the envelope, the record and its MD5 signature, then the
 * optional token check, and only then is it stored. A crash report is always stored and answered
 * with the configured text. Handlers run on the server's connection threads, so the token, reply
 * text and both stores are read and written only under mutex_. The accessors return copies.
 */
#include "standins/maker-api/LogRoutes.h"

#include <cctype>

#include <nlohmann/json.hpp>

namespace makerapi {

namespace {

// Listed in sorted order. Together with the size check, these are exactly the nine members a
// record must have.
constexpr const char* kRecordKeys[] = {"download_mode", "downloaded_size", "end_time",   "file_size", "file_url",
                                       "m_id",          "nonce_str",       "start_time", "status"};

// Accepts a non-empty run of ASCII digits, with one leading '-' when allowed: "-5" passes for the
// signed fields, while "", "-" and "+5" fail.
bool IsDecimal(const std::string& text, bool mayBeNegative) {
  std::size_t start = mayBeNegative && !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() <= start) return false;
  for (std::size_t i = start; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// A JSON object whose members are all strings, read into a map; nothing when it is not one.
std::optional<std::map<std::string, std::string>> StringObject(const std::string& text) {
  // Uses the non-throwing parse. Malformed text, a non-object, or any member that is not a string
  // yields nullopt.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string()) return std::nullopt;
    out[key] = member.get<std::string>();
  }
  return out;
}

void Refuse(SApiReply& reply, int status, const std::string& message) {
  reply.status = status;
  reply.SetJson(nlohmann::json{{"code", -1}, {"msg", message}}.dump());
}

}  // namespace

// Each lambda captures this, so the service must stay alive while the server can still dispatch to
// it.
void CLogService::Install(CMakerApiServer& server) {
  server.Route("POST", kDownloadLogPath,
               [this](const SApiRequest& request, SApiReply& reply) { ServeDownloadLog(request, reply); });
  server.Route("POST", kCrashReportPath,
               [this](const SApiRequest& request, SApiReply& reply) { ServeCrashReport(request, reply); });
}

void CLogService::ExpectToken(std::optional<std::string> token) {
  std::lock_guard<std::mutex> lock(mutex_);
  token_ = std::move(token);
}

void CLogService::SetCrashReply(std::string utf8Text) {
  std::lock_guard<std::mutex> lock(mutex_);
  crashReply_ = std::move(utf8Text);
}

std::vector<SDownloadLog> CLogService::DownloadLogs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return downloadLogs_;
}

std::vector<SCrashReport> CLogService::CrashReports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return crashReports_;
}

// Checks run in a fixed order, and only the first failure's message is returned. Fields read
// before the failure stay filled in log.
std::string CLogService::CheckDownloadLog(const std::string& body, SDownloadLog& log) const {
  log.body = body;
  const auto envelope = StringObject(body);
  if (!envelope) return "bad log: the body is not a JSON object of strings";
  if (envelope->size() != 3 || !envelope->count("data") || !envelope->count("sign") || !envelope->count("source_sys"))
    return "bad log: the body needs exactly data, sign and source_sys";
  log.recordText = envelope->at("data");
  log.sign = envelope->at("sign");
  log.sourceSys = envelope->at("source_sys");
  const auto record = StringObject(log.recordText);
  if (!record) return "bad log: data is not a JSON object of strings";
  log.record = *record;
  if (record->size() != std::size(kRecordKeys)) return "bad log: data needs exactly nine members";
  for (const char* key : kRecordKeys)
    if (!record->count(key)) return std::string("bad log: data lacks ") + key;
  // Re-parses the record and compares nlohmann's compact dump with the received text. Because
  // object keys dump in sorted order with no blanks, text with spaces, another key order, or
  // escapes that dump writes differently is refused.
  if (nlohmann::json::parse(log.recordText).dump() != log.recordText)
    return "bad log: data is not written compactly in key order";
  for (const char* key : {"file_size", "downloaded_size"})
    if (!IsDecimal(record->at(key), false)) return std::string("bad log: ") + key + " is not decimal text";
  for (const char* key : {"start_time", "end_time", "status"})
    if (!IsDecimal(record->at(key), true)) return std::string("bad log: ") + key + " is not decimal text";
  if (!IsNonce(record->at("nonce_str"))) return "bad log: nonce_str is not 32 letters and digits";
  // The signature is Md5Upper over the record text exactly as received, followed by the query key.
  // The comparison is case-sensitive.
  const std::string expected = Md5Upper(log.recordText + keys_.queryKey);
  if (log.sign != expected) return "sign error: the signature does not match the record";
  return std::string();
}

void CLogService::ServeDownloadLog(const SApiRequest& request, SApiReply& reply) {
  SDownloadLog log;
  log.userAgent = request.Header("User-Agent");
  log.token = request.Header("X-Moorfield-Token");
  log.contentType = request.Header("Content-Type");
  const std::string why = CheckDownloadLog(request.body, log);
  if (!why.empty()) {
    // A reason starting with "sign error" becomes 403, and every other reason becomes 400. A
    // refused log is not stored.
    Refuse(reply, why.rfind("sign error", 0) == 0 ? 403 : 400, why);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The token is checked only after the body passes, so a bad body with a wrong token still gets
  // 400 or 403. With no expected token, any value passes, including an absent header.
  if (token_ && *token_ != log.token) {
    Refuse(reply, 401, "bad token");
    return;
  }
  downloadLogs_.push_back(std::move(log));
  reply.SetJson(R"({"code":0})");
}

void CLogService::ServeCrashReport(const SApiRequest& request, SApiReply& reply) {
  SCrashReport report{request.body, request.FormParams(), request.Header("Content-Type"), request.tls};
  std::lock_guard<std::mutex> lock(mutex_);
  crashReports_.push_back(std::move(report));
  // The reply text is read under the same lock, so a concurrent SetCrashReply applies either
  // wholly or not at all.
  reply.SetText(200, crashReply_);
}

}  // namespace makerapi
