#pragma once
// The records and entry points of the P2SP download library dk.dll, as the program and the
// library's stand-in (standins/modules/p2sp) both see them. Every entry point returns a 32-bit
// status, 0 for success; texts are zero-terminated narrow strings (UTF-8 unless said).
#include <cstddef>
#include <cstdint>

extern "C" {

// Handed to xl_dl_init.
struct XlInitParams {
  const char* appId;  // the server setting "app_id_xl", ANSI code page
  const char* appVersion;  // "1.2.3"
  const char* configFolder;  // UTF-8 Windows path of the library's own folder ("xldl_conf")
  std::uint8_t flag;  // 1
};

// Handed to xl_dl_create_p2sp_task.
struct XlP2spTaskParams {
  const char* saveFolder;
  const char* fileName;  // one plain path component
  const char* url;
};

// Filled by xl_dl_get_task_state; the caller zeroes it first. Bytes 0-7 and 25-39 belong to
// the library.
struct XlTaskState {
  std::uint64_t libraryHead;
  std::uint64_t totalSize;  // 0 until the library knows it
  std::uint64_t downloadedSize;
  std::uint8_t status;
  std::uint8_t libraryTail[15];
};

}  // extern "C"

static_assert(sizeof(XlTaskState) == 40, "the library's task state record");
static_assert(offsetof(XlTaskState, totalSize) == 8 && offsetof(XlTaskState, downloadedSize) == 16 &&
                  offsetof(XlTaskState, status) == 24,
              "fields of the task state record");

// Task states the program reads; the library's other values mean the download goes on.
constexpr std::uint8_t kXlP2spTaskActive = 5;  // running: stopped by the caller when an attempt ends
constexpr std::uint8_t kXlP2spTaskComplete = 8;  // ended: the file is complete
constexpr std::uint8_t kXlP2spTaskFailed = 9;  // ended: the download failed

// The size of the login buffer that xl_dl_login writes the session text into.
constexpr std::size_t kXlLoginBufferSize = 4096;
// The size of the batch that xl_dl_get_unfinished_tasks fills.
constexpr std::size_t kXlUnfinishedBatch = 24;

extern "C" {
using XlDlInitFn = std::int32_t (*)(const XlInitParams* params);
using XlDlSetUploadSwitchFn = std::int32_t (*)(std::int32_t on);
using XlDlLoginFn = std::int32_t (*)(const char* loginToken, char* loginBuffer);
using XlDlCreateP2spTaskFn = std::int32_t (*)(const XlP2spTaskParams* params, std::int64_t* taskId);
using XlDlSetTaskTokenFn = std::int32_t (*)(std::int64_t taskId, const char* downloadToken);
using XlDlStartTaskFn = std::int32_t (*)(std::int64_t taskId);
using XlDlGetTaskStateFn = std::int32_t (*)(std::int64_t taskId, XlTaskState* state);
using XlDlStopTaskFn = std::int32_t (*)(std::int64_t taskId);
using XlDlGetUnfinishedTasksFn = std::int32_t (*)(std::int64_t* taskIds, std::int32_t* count);
using XlDlUninitFn = std::int32_t (*)();
}

#include <string_view>

// Whether a file name is one plain path component: not empty, not "." or "..", without
// separators, drive colons, wildcards or control characters. Names that come from the server
// are used only when they are.
inline bool XlIsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}
