#pragma once
// The download log: after a download task has fetched a file it reports the download to the
// maker's log service, "logs/resource/downloadlogs" below the log server's address.
//
// The body is {"data":<record text>,"sign":<signature>,"source_sys":<version text>}, where the
// record text is the compact JSON of nine string members ("download_mode", "downloaded_size",
// "end_time", "file_size", "file_url", "m_id", "nonce_str", "start_time", "status", in that
// byte order; numbers as decimal text) and the signature the upper-case MD5 of the record text
// immediately followed by the query signing key.
//
// Best effort: one POST on the calling thread, bounded by a connect time-out of 3 s and the
// log-upload time-out for the whole transfer; only status 200 counts as success. The outcome is
// logged, nothing is retried, nothing is returned and nothing is raised. The token header is
// never logged.
#include <cstdint>
#include <string>

#include "net/DownloadHeaders.h"

namespace DownloadLogHelper {

constexpr const char* kUploadPath = "logs/resource/downloadlogs";
constexpr int kConnectTimeoutMs = 3000;
// The fixed part of the User-Agent; the server setting "downloadUA" follows it directly.
constexpr const char* kUserAgentPrefix = kDownloadUserAgentPrefix;

// The record text of one download (nonce given) and the envelope that carries it.
std::string BuildRecordText(const std::string& fileUrl, const std::string& downloadMode, std::uint64_t fileSize,
                            std::int64_t startTime, std::int64_t endTime, std::uint64_t downloadedSize,
                            std::int32_t status, const std::string& machineCode, const std::string& nonce);
std::string BuildEnvelopeText(const std::string& recordText, const std::string& versionText,
                              const std::string& signKey);

// fileUrl and downloadMode ("http" or "xl") in UTF-8; times in seconds since 1970 (UTC).
void UploadDownloadLog(const std::string& fileUrl, std::string downloadMode, std::uint64_t fileSize,
                       std::int64_t startTime, std::int64_t endTime, std::uint64_t downloadedSize,
                       std::int32_t status);

}  // namespace DownloadLogHelper
