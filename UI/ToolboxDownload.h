#pragma once
// The toolbox's file download and the gates a downloaded program passes before it runs.
//
// DownloadToolFile fetches one program file into a folder: one size probe, then (unless a file
// of the announced size is there) one transfer from the first byte. Progress goes to the caller
// at most every 100 ms (never in the first 100 ms) with the percentage and the bytes of the last
// full second; the caller's false stops the transfer at that block, and the stop test stops it
// at the next block (a stalled transfer through the client's cancel flag at its next progress
// call). A write that fails stops the transfer and deletes the partial file, and so does a body
// that would go past the probe's announced size (stopped before the block that would). It
// returns the file's path whatever happened; the caller looks at the file afterwards. Nothing is
// written through a symbolic link: a link in the place of the file, its record or its signature
// is deleted (only the link) and the file made anew.
//
// A transfer that answered 200 and delivered exactly the probe's announced length gets a
// completion record "<file>.complete" (size and MD5 of what was written); a file that is being
// rewritten loses its record first. A program runs only when (ToolRunVerdict): its URL is https
// on a configured maker host, the record matches the file, and the code-trust check passes with
// the signature "<file>.sig" fetched from "<URL>.sig". A file that fails is deleted with its
// record and signature, and the reason is logged.
#include <cstdint>
#include <functional>
#include <string>

using ToolDownloadProgress = std::function<bool(std::int32_t percent, std::int32_t bytesPerSecond)>;
using ToolDownloadStop = std::function<bool()>;

// Folder (created with its parents when missing), file name, URL (UTF-8), progress; `stop` may
// be empty.
std::wstring DownloadToolFile(const std::wstring& folder, const std::wstring& fileName, const std::string& url,
                              const ToolDownloadProgress& progress, const ToolDownloadStop& stop = {});

namespace toolbox {

// https:// with the host and port of one of the maker's addresses ([maker] AppServerUrl,
// WebManageUrl, ProductPageUrl), both read as the transfer reads them
// (maker_settings::HttpsAuthority: no user information, case and a final "." ignored); nothing
// else.
bool IsMakerToolUrl(const std::string& url);

// The record's size when there is one that parses; -1 otherwise.
std::int64_t CompletedSize(const std::wstring& path);
// True when the record exists and its size and MD5 are the file's.
bool MatchesCompletionRecord(const std::wstring& path);

// GETs "<url>.sig" (at most 4096 bytes, status 200) into "<path>.sig"; false when it could not.
// `stop` ends a request under way at the client's next progress call.
bool FetchToolSignature(const std::string& url, const std::wstring& path, const ToolDownloadStop& stop = {});

enum class ToolVerdict { kRun, kForeignUrl, kNoFile, kIncomplete, kUntrusted };
// The gates above in order (the signature must already be beside the file).
ToolVerdict ToolRunVerdict(const std::string& url, const std::wstring& path);
// Deletes the file, its record and its signature.
void DiscardToolFile(const std::wstring& path);

}  // namespace toolbox
