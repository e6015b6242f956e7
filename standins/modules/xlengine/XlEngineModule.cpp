// xldl.dll, the stand-in second download engine: the "XL_*" entry points, each task a real
// HTTP(S) download with libcurl on a thread of its own (TLS peers verified against the machine
// setting [net] CaBundle, else libcurl's default bundle).
//
// A task is made from the engine's task record: the URL, the folder (first path, a Windows path
// on the machine or a host path in its explicit form) and the file name (second path, a plain
// name). A started task asks for the remote size, keeps what the file already holds and asks
// for the rest (Range); a file that already has the remote size is finished at once. States:
// see XlEngineRecords.h.
//
// Every call is recorded as one line in "xlengine-calls.log" in the machine root
// (SANDPIPER_MACHINE; nothing is recorded without it): the entry point's name, then its
// arguments, tab-separated, UTF-8. Tasks are named by numbers from 1 in creation order (0: no
// such task); "XL_CreateTask" records the URL, both paths and the five numbers at the end of
// the record (offsets 18100, 18360, 18364, 18368, 18372).
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "net/XlEngineRecords.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"
#include "platform/net/WebOnly.h"
#include "platform/fs/PathMap.h"

// Gives each entry point C linkage and default visibility, so it is exported from the shared
// object under its plain unmangled name.
#define XL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One download. The pointer itself is the handle given to the caller. The engine's set owns it,
// and it is freed only by XL_DeleteTask or XL_UnInit after its worker has been joined.
struct Task {
  std::uint64_t id = 0;
  std::string url;  // UTF-8
  std::filesystem::path target;
  std::mutex mutex;  // guards the figures below
  std::int32_t state = kXlTaskReady;
  std::int32_t error = 0;
  // Stays 0 while the size is unknown. It becomes the remote size once that is known, or the byte
  // count written when the server gives no size.
  std::int64_t total = 0;
  // Counts every byte of the file, including those it already held before a resumed transfer.
  std::int64_t downloaded = 0;
  // Bytes per second, as reported by libcurl's average download speed.
  double speed = 0;
  // Read without the mutex by the libcurl callbacks, which abort the transfer when it is set, and
  // by RunTask's finish, which then reports Stopped.
  std::atomic<bool> stop{false};
  std::thread worker;  // touched only by the caller's thread
};

// Process-wide state, guarded by its mutex. While initialised is false, FindTask rejects every
// handle and XL_CreateTask refuses new tasks.
struct Engine {
  std::mutex mutex;
  bool initialised = false;
  // Handles are looked up here by pointer value, so a handle the engine never gave out, or one
  // already deleted, is not dereferenced by FindTask.
  std::set<Task*> tasks;
  std::uint64_t nextId = 1;
  std::string userAgent;
  // A value of 0 or less means no limit. It is read only when a task starts.
  std::int32_t speedLimitKiB = 0;
};

// A function-local static, constructed on first use and thread-safe under C++11.
Engine& TheEngine() {
  static Engine engine;
  return engine;
}

std::string Utf8(std::u16string_view text) {
  return platform::codepage::WideToUtf8Bytes(platform::codepage::FromUtf16(text));
}

// Opens, appends and closes the log once per line; the static mutex keeps lines from concurrent
// calls from interleaving. The variable is read on every call, so recording follows its current
// value.
void Record(const std::string& line) {
  static std::mutex logMutex;
  const char* root = std::getenv("SANDPIPER_MACHINE");
  if (!root || !*root) return;
  std::lock_guard<std::mutex> lock(logMutex);
  std::ofstream out(std::filesystem::path(root) / "xlengine-calls.log", std::ios::binary | std::ios::app);
  out << line << "\n";
}

// The engine lock is released on return, so callers work on the task under its own mutex only.
Task* FindTask(void* handle) {
  Engine& engine = TheEngine();
  std::lock_guard<std::mutex> lock(engine.mutex);
  if (!engine.initialised) return nullptr;
  auto* task = static_cast<Task*>(handle);
  return engine.tasks.count(task) ? task : nullptr;
}

// When the setting's text is empty, CommonOptions sets no CAINFO and libcurl's default bundle
// stays in force.
std::string CaBundle() { return platform::Machine::GetPath(L"net", L"CaBundle").string(); }

// An error of 0 keeps the one already stored, so a later finish with 0 does not erase an earlier
// failure code.
void SetState(Task& task, std::int32_t state, std::int32_t error = 0) {
  std::lock_guard<std::mutex> lock(task.mutex);
  task.state = state;
  if (error) task.error = error;
}

std::int32_t StateOf(Task& task) {
  std::lock_guard<std::mutex> lock(task.mutex);
  return task.state;
}

// The common options of every request: verified TLS, no signals, the user agent.
void CommonOptions(CURL* handle, const std::string& url, const std::string& ca, const std::string& userAgent) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  platform::net::RestrictToWeb(handle);
  // Needed because requests run on worker threads; without it libcurl may use signals for its
  // timeouts.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // An HTTP status of 400 or more ends the request with CURLE_HTTP_RETURNED_ERROR, so an error
  // page is never written into the target file.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
  if (!userAgent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
}

// Swallows any body so that nothing reaches libcurl's default sink, standard output.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK.
int StopCheck(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// The remote size (-1 when the server gives none); false when the request fails.
bool RemoteSize(const std::string& url, const std::string& userAgent, std::atomic<bool>* stop, std::int64_t& size,
                std::int32_t& error) {
  CURL* handle = curl_easy_init();
  if (!handle) return false;
  CommonOptions(handle, url, CaBundle(), userAgent);
  // Asks for headers only, which for HTTP is a HEAD request.
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
  // Caps only the size query; the download itself has no time limit.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 60000L);
  if (stop) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &StopCheck);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(stop));
    // Without this, libcurl never calls the progress callback and the stop flag would go unseen.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode code = curl_easy_perform(handle);
  curl_off_t length = -1;
  // libcurl reports -1 when the response carries no length; length also stays -1 when the request
  // fails.
  if (code == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_cleanup(handle);
  error = static_cast<std::int32_t>(code);
  size = length;
  return code == CURLE_OK;
}

// Lives on RunTask's stack for the whole curl_easy_perform call and is handed to both callbacks.
struct Transfer {
  Task* task;
  std::FILE* file;
  CURL* handle;
};

// Returning anything but bytes makes libcurl stop with CURLE_WRITE_ERROR, so a short fwrite ends
// the transfer instead of leaving a gap in the file.
size_t WriteToFile(char* data, size_t size, size_t count, void* target) {
  auto* transfer = static_cast<Transfer*>(target);
  const size_t bytes = size * count;
  if (std::fwrite(data, 1, bytes, transfer->file) != bytes) return 0;
  std::lock_guard<std::mutex> lock(transfer->task->mutex);
  transfer->task->downloaded += static_cast<std::int64_t>(bytes);
  return bytes;
}

int TransferProgress(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(target);
  if (transfer->task->stop) return 1;
  curl_off_t speed = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_SPEED_DOWNLOAD_T, &speed);
  std::lock_guard<std::mutex> lock(transfer->task->mutex);
  transfer->task->speed = static_cast<double>(speed);
  return 0;
}

// Worker thread body. It asks for the size, opens the file for appending, then compares what the
// file holds with that size. Example: remote 1000 with 400 present sends "Range: bytes=400-",
// starts downloaded at 400 and must end at 1000. With 1000 present it finishes without a request;
// with 1200 present it fails with 416.
void RunTask(Task* task, std::string userAgent, std::int32_t speedLimitKiB) {
  // A requested stop overrides the ending state, so an aborted transfer shows Stopped rather than
  // Failed, while its error code is still stored.
  auto finish = [task](std::int32_t state, std::int32_t error) {
    SetState(*task, task->stop ? kXlTaskStopped : state, error);
  };
  std::int64_t total = -1;
  std::int32_t error = 0;
  if (!RemoteSize(task->url, userAgent, &task->stop, total, error)) return finish(kXlTaskFailed, error);
  std::error_code ec;
  std::filesystem::create_directories(task->target.parent_path(), ec);
  // Append mode keeps the bytes already present and creates the file when it is absent.
  std::FILE* file = std::fopen(task->target.c_str(), "ab");
  if (!file) return finish(kXlTaskFailed, -1);
  const auto present = static_cast<std::int64_t>(std::filesystem::file_size(task->target, ec));
  {
    std::lock_guard<std::mutex> lock(task->mutex);
    // An unknown size (-1) is shown as 0 until the transfer ends.
    task->total = total > 0 ? total : 0;
    task->downloaded = ec ? 0 : present;
  }
  if (ec || (total >= 0 && present > total)) {
    std::fclose(file);
    // 416 is the HTTP status for a range that cannot be satisfied.
    return finish(kXlTaskFailed, 416);
  }
  if (total >= 0 && present == total) {
    std::fclose(file);
    return finish(kXlTaskFinished, 0);
  }
  CURL* handle = curl_easy_init();
  if (!handle) {
    std::fclose(file);
    return finish(kXlTaskFailed, -1);
  }
  Transfer transfer{task, file, handle};
  CommonOptions(handle, task->url, CaBundle(), userAgent);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteToFile);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TransferProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  // Asks for the rest from offset present; with present 0 this is a plain request for the whole
  // file.
  curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(present));
  if (speedLimitKiB > 0)
    curl_easy_setopt(handle, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(speedLimitKiB) * 1024);
  const CURLcode code = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  // Buffered data is written out at close, so a failing fclose means the file is incomplete.
  const bool written = std::fclose(file) == 0;
  std::int64_t downloaded = 0;
  {
    std::lock_guard<std::mutex> lock(task->mutex);
    downloaded = task->downloaded;
  }
  if (code != CURLE_OK || !written) return finish(kXlTaskFailed, code != CURLE_OK ? static_cast<std::int32_t>(code) : -1);
  // Example: total 1000 with 900 written fails with CURLE_PARTIAL_FILE even though libcurl
  // reported success.
  if (total >= 0 && downloaded != total) return finish(kXlTaskFailed, static_cast<std::int32_t>(CURLE_PARTIAL_FILE));
  if (total < 0) {
    std::lock_guard<std::mutex> lock(task->mutex);
    // With no remote size, the bytes written become the total, so progress then reads 1.0.
    task->total = downloaded;
  }
  finish(kXlTaskFinished, 0);
}

// Ends a task's transfer and waits for its thread.
void EndWorker(Task& task) {
  // Setting stop before joining makes a running transfer abort at its next progress callback
  // instead of running to its end.
  task.stop = true;
  if (task.worker.joinable()) task.worker.join();
}

// A file name that stays in its folder.
bool IsPlainName(const std::wstring& name) {
  // Examples: "setup.exe" passes; "a\\b", "..", "C:x" and any name holding a control character are
  // refused.
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c == L'/' || c == L'\\' || c == L':' || c < 0x20) return false;
  }
  return true;
}

// A handle the engine does not know is recorded as task 0.
std::string TaskLine(const char* name, const Task* task) {
  return std::string(name) + "\t" + std::to_string(task ? task->id : 0);
}

int Unsupported(const char* name) {
  Record(name);
  return 0;
}

}  // namespace

// Repeated calls return 1 and keep the existing tasks. A fresh initialisation re-reads the machine
// settings and resets task numbering, user agent and speed limit.
XL_EXPORT int XL_Init() {
  Engine& engine = TheEngine();
  std::lock_guard<std::mutex> lock(engine.mutex);
  Record("XL_Init");
  if (engine.initialised) return 1;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 0;
  platform::Machine::Reload();
  engine.initialised = true;
  engine.nextId = 1;
  engine.userAgent.clear();
  engine.speedLimitKiB = 0;
  return 1;
}

// Takes the tasks out under the lock, so each old handle fails FindTask at once. Workers are
// joined outside the lock, and libcurl is cleaned up only after every thread has ended.
XL_EXPORT void XL_UnInit() {
  Engine& engine = TheEngine();
  std::set<Task*> tasks;
  {
    std::lock_guard<std::mutex> lock(engine.mutex);
    Record("XL_UnInit");
    if (!engine.initialised) return;
    engine.initialised = false;
    tasks.swap(engine.tasks);
  }
  for (Task* task : tasks) {
    EndWorker(*task);
    delete task;
  }
  curl_global_cleanup();
}

// Reads three UTF-16 texts at fixed offsets of the record and builds the log line before taking
// the lock. A refused task is recorded as task 0 and yields null.
XL_EXPORT void* XL_CreateTask(const XlEngineTaskParams* params) {
  Engine& engine = TheEngine();
  if (!params) return nullptr;
  const std::u16string url =
      xl_record::GetText(params->bytes, XlEngineTaskParams::kUrlOffset, XlEngineTaskParams::kUrlUnits);
  const std::u16string folder =
      xl_record::GetText(params->bytes, XlEngineTaskParams::kFirstPathOffset, XlEngineTaskParams::kFirstPathUnits);
  const std::u16string name =
      xl_record::GetText(params->bytes, XlEngineTaskParams::kSecondPathOffset, XlEngineTaskParams::kSecondPathUnits);
  std::string line = "\t" + Utf8(url) + "\t" + Utf8(folder) + "\t" + Utf8(name) + "\t";
  // Joins the five numbers with commas, none before the first, for example "0,1,2,3,4".
  for (std::size_t offset : {18100, 18360, 18364, 18368, 18372})
    line += (offset == 18100 ? "" : ",") + std::to_string(xl_record::Get<std::int32_t>(params->bytes, offset));
  std::lock_guard<std::mutex> lock(engine.mutex);
  // Empty when the folder cannot be placed on the host, which refuses the task.
  const auto host = platform::fs::ToHostPath(platform::codepage::FromUtf16(folder));
  const std::wstring wideName = platform::codepage::FromUtf16(name);
  if (!engine.initialised || url.empty() || !host || !IsPlainName(wideName)) {
    Record("XL_CreateTask\t0" + line);
    return nullptr;
  }
  auto task = std::make_unique<Task>();
  // Numbers are not reused until the next fresh XL_Init.
  task->id = engine.nextId++;
  task->url = Utf8(url);
  task->target = *host / platform::fs::WideToHostName(wideName);
  Record("XL_CreateTask\t" + std::to_string(task->id) + line);
  engine.tasks.insert(task.get());
  // Ownership passes to the engine's set; the returned pointer is the handle.
  return task.release();
}

// The task leaves the set first, so other calls no longer find it, then its worker is ended and it
// is freed.
XL_EXPORT int XL_DeleteTask(void* handle) {
  Task* task = FindTask(handle);
  Record(TaskLine("XL_DeleteTask", task));
  if (!task) return 0;
  {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> lock(engine.mutex);
    engine.tasks.erase(task);
  }
  EndWorker(*task);
  delete task;
  return 1;
}

// A task already downloading is left alone. Otherwise any earlier thread is joined (waiting out
// one still stopping), and the user agent and speed limit are copied, so later changes apply only
// at the next start.
XL_EXPORT int XL_StartTask(void* handle) {
  Task* task = FindTask(handle);
  Record(TaskLine("XL_StartTask", task));
  if (!task) return 0;
  if (StateOf(*task) == kXlTaskDownloading) return 1;
  if (task->worker.joinable()) task->worker.join();
  std::string userAgent;
  std::int32_t limit = 0;
  {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> lock(engine.mutex);
    userAgent = engine.userAgent;
    limit = engine.speedLimitKiB;
  }
  task->stop = false;
  {
    std::lock_guard<std::mutex> lock(task->mutex);
    // Set before the thread exists, so a query made right after this call already sees
    // Downloading.
    task->state = kXlTaskDownloading;
    task->error = 0;
    task->speed = 0;
  }
  task->worker = std::thread(RunTask, task, userAgent, limit);
  return 1;
}

// Does not wait: the task shows Stopping until its worker's finish records Stopped. A failed task
// becomes Stopped, and other states stay as they are.
XL_EXPORT int XL_StopTask(void* handle) {
  Task* task = FindTask(handle);
  Record(TaskLine("XL_StopTask", task));
  if (!task) return 0;
  std::lock_guard<std::mutex> lock(task->mutex);
  if (task->state == kXlTaskDownloading) {
    task->stop = true;
    task->state = kXlTaskStopping;
  } else if (task->state == kXlTaskFailed) {
    task->state = kXlTaskStopped;
  }
  return 1;
}

// Waits for the worker. Any state other than Ready or Finished then becomes Stopped.
XL_EXPORT int XL_ForceStopTask(void* handle) {
  Task* task = FindTask(handle);
  Record(TaskLine("XL_ForceStopTask", task));
  if (!task) return 0;
  EndWorker(*task);
  std::lock_guard<std::mutex> lock(task->mutex);
  if (task->state != kXlTaskReady && task->state != kXlTaskFinished) task->state = kXlTaskStopped;
  return 1;
}

// All figures are copied under one lock, so they belong together. Example: 250 of 1000 bytes gives
// progress 0.25, and a total of 0 gives 0.
XL_EXPORT int XL_QueryTaskInfoEx(void* handle, XlEngineTaskInfo* info) {
  Task* task = FindTask(handle);
  Record(TaskLine("XL_QueryTaskInfoEx", task));
  if (!task || !info) return 0;
  std::lock_guard<std::mutex> lock(task->mutex);
  xl_record::Put<std::int32_t>(info->bytes, XlEngineTaskInfo::kStateOffset, task->state);
  xl_record::Put<std::int32_t>(info->bytes, XlEngineTaskInfo::kErrorOffset, task->error);
  xl_record::Put<std::int64_t>(info->bytes, XlEngineTaskInfo::kTotalOffset, task->total);
  xl_record::Put<std::int64_t>(info->bytes, XlEngineTaskInfo::kDownloadedOffset, task->downloaded);
  const float progress = task->total > 0 ? static_cast<float>(static_cast<double>(task->downloaded) /
                                                              static_cast<double>(task->total))
                                         : 0.0f;
  xl_record::Put<float>(info->bytes, XlEngineTaskInfo::kProgressOffset, progress);
  xl_record::Put<float>(info->bytes, XlEngineTaskInfo::kSpeedOffset, static_cast<float>(task->speed));
  return 1;
}

// Kept across calls and applied at each later XL_StartTask; recorded and stored even before
// XL_Init.
XL_EXPORT void XL_SetSpeedLimit(std::int32_t kibPerSecond) {
  Engine& engine = TheEngine();
  std::lock_guard<std::mutex> lock(engine.mutex);
  Record("XL_SetSpeedLimit\t" + std::to_string(kibPerSecond));
  engine.speedLimitKiB = kibPerSecond;
}

XL_EXPORT void XL_SetUserAgent(const char16_t* userAgent) {
  Engine& engine = TheEngine();
  std::lock_guard<std::mutex> lock(engine.mutex);
  // A null pointer gives an empty agent, which CommonOptions leaves unset.
  const std::string text = userAgent ? Utf8(userAgent) : std::string();
  Record("XL_SetUserAgent\t" + text);
  // A line break would start a header of its own.
  if (text.find_first_of("\r\n") != std::string::npos) return;
  engine.userAgent = text;
}

// Runs on the caller's thread without a stop flag and may block up to the 60-second query timeout.
// It returns 0 when the server gives no length.
XL_EXPORT int XL_GetFileSizeWithUrl(const char16_t* url, std::int64_t* size) {
  const std::string text = url ? Utf8(url) : std::string();
  std::string userAgent;
  {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> lock(engine.mutex);
    Record("XL_GetFileSizeWithUrl\t" + text);
    if (!engine.initialised) return 0;
    userAgent = engine.userAgent;
  }
  if (text.empty() || !size) return 0;
  std::int64_t length = -1;
  std::int32_t error = 0;
  if (!RemoteSize(text, userAgent, nullptr, length, error) || length < 0) return 0;
  *size = length;
  return 1;
}

// Entry points the engine names but does not carry out.
XL_EXPORT int XL_QueryTaskInfo() { return Unsupported("XL_QueryTaskInfo"); }
XL_EXPORT int XL_DelTempFile() { return Unsupported("XL_DelTempFile"); }
XL_EXPORT int XL_SetUploadSpeedLimit() { return Unsupported("XL_SetUploadSpeedLimit"); }
XL_EXPORT int XL_SetProxy() { return Unsupported("XL_SetProxy"); }
XL_EXPORT int XL_ParseThunderPrivateUrl() { return Unsupported("XL_ParseThunderPrivateUrl"); }
XL_EXPORT int XL_SetFileIdAndSize() { return Unsupported("XL_SetFileIdAndSize"); }
XL_EXPORT int XL_SetAdditionInfo() { return Unsupported("XL_SetAdditionInfo"); }
XL_EXPORT int XL_CreateTaskByURL() { return Unsupported("XL_CreateTaskByURL"); }
XL_EXPORT int XL_CreateTaskByThunder() { return Unsupported("XL_CreateTaskByThunder"); }
XL_EXPORT int XL_CreateBTTaskByThunder() { return Unsupported("XL_CreateBTTaskByThunder"); }
