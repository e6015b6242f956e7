// dk.dll, the stand-in P2SP download library: the ten "xl_dl_*" entry points, each task a real
// HTTP(S) download with libcurl on a thread of its own (TLS peers verified against the machine
// setting [net] CaBundle, else libcurl's default bundle). There are no peers: "P2SP" here is
// the server alone.
//
// A task downloads its URL into "<save folder>\<file>.xltd" and keeps "<file>.xltd.cfg" beside
// it (the URL and the remote size) while it is unfinished; a started task asks for the remote
// size, keeps what the ".xltd" already holds and asks for the rest (Range), and renames the
// ".xltd" to the file's name when it is complete. Task states: 0 created, 5 downloading,
// 6 stopped, 8 complete, 9 failed (the partial file stays for the next start). Neither file is
// written through a symbolic link: a link in the place of either is deleted (only the link) and
// the file made anew.
//
// Sessions and tokens: see P2spTokens.h. A task is created only after a login and starts only
// with the download token of its URL under a session this library handed out.
//
// Task ids and what each task downloads are kept in "tasks.txt" in the configuration folder,
// so that a task id stays valid across restarts of the program (an unfinished task comes back
// stopped). Every entry point takes one lock; transfers run without it.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/XlP2spRecords.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"
#include "platform/net/WebOnly.h"
#include "platform/fs/PathMap.h"
#include "standins/modules/p2sp/P2spTokens.h"

#define DK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kCreated = 0;
constexpr std::size_t kWriteBufferBytes = 1 << 20;
constexpr std::uint8_t kStopped = 6;

// Results of the entry points.
enum : std::int32_t {
  kOk = 0,
  kNotInitialised = 1,
  kBadArgument = 2,
  kUnknownTask = 3,
  kRefusedToken = 4,
  kNotLoggedIn = 5,
  kBadFileName = 6,
  kBadFolder = 7,
  kBadUrl = 8,
  kAlreadyInitialised = 9,
};

struct Task {
  std::int64_t id = 0;
  std::string saveFolder;  // as the program gave it (UTF-8 Windows path)
  std::string fileName;
  std::string url;
  fs::path hostFolder;
  std::string token;  // in memory only

  std::mutex mutex;  // guards the figures below
  std::uint8_t status = kCreated;
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;

  std::atomic<bool> stop{false};
  std::thread worker;  // started and joined under the library lock

  fs::path Partial() const { return hostFolder / (fileName + ".xltd"); }
  fs::path Bookkeeping() const { return hostFolder / (fileName + ".xltd.cfg"); }
  fs::path Complete() const { return hostFolder / fileName; }
};

struct Library {
  std::mutex mutex;
  bool initialised = false;
  fs::path configFolder;
  std::set<std::string> sessions;
  std::map<std::int64_t, std::shared_ptr<Task>> tasks;
  std::int64_t nextId = 1;
  std::int32_t uploadSwitch = 0;
};

Library& TheLibrary() {
  static Library library;
  return library;
}

std::uint8_t StatusOf(Task& task) {
  std::lock_guard lock(task.mutex);
  return task.status;
}

void SetStatus(Task& task, std::uint8_t status) {
  std::lock_guard lock(task.mutex);
  task.status = status;
}

std::optional<fs::path> HostFolderOf(const std::string& windowsPath) {
  if (windowsPath.empty()) return std::nullopt;
  return platform::fs::ToHostPath(platform::codepage::Utf8ToWideBytes(windowsPath));
}

// ---- The task list ------------------------------------------------------------------------

std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::vector<std::string> SplitEscaped(const std::string& line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      fields.emplace_back();
    } else if (line[i] == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      fields.back() += line[i];
    }
  }
  return fields;
}

// Writes the list (id, state, save folder, file name, URL per line) through a new file renamed
// over the old one. Called with the library lock held.
void SaveTaskList(Library& library) {
  if (library.configFolder.empty()) return;
  std::ostringstream text;
  for (const auto& [id, task] : library.tasks) {
    const std::uint8_t status = StatusOf(*task);
    text << id << '\t' << static_cast<int>(status == 8 ? 8 : kStopped) << '\t' << Escape(task->saveFolder) << '\t'
         << Escape(task->fileName) << '\t' << Escape(task->url) << '\n';
  }
  const fs::path target = library.configFolder / "tasks.txt";
  const fs::path temporary = library.configFolder / "tasks.txt.new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text.str();
    if (!out) return;
  }
  std::error_code error;
  fs::rename(temporary, target, error);
}

void LoadTaskList(Library& library) {
  std::ifstream in(library.configFolder / "tasks.txt", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = SplitEscaped(line);
    if (fields.size() != 5) continue;
    auto task = std::make_shared<Task>();
    try {
      task->id = std::stoll(fields[0]);
      task->status = std::stoi(fields[1]) == 8 ? 8 : kStopped;
    } catch (const std::exception&) {
      continue;
    }
    task->saveFolder = fields[2];
    task->fileName = fields[3];
    task->url = fields[4];
    const std::optional<fs::path> folder = HostFolderOf(task->saveFolder);
    if (task->id <= 0 || !folder || !XlIsPlainFileName(task->fileName)) continue;
    task->hostFolder = *folder;
    library.nextId = std::max(library.nextId, task->id + 1);
    library.tasks[task->id] = std::move(task);
  }
}

// ---- Transfers ----------------------------------------------------------------------------

std::string CaBundle() { return platform::Machine::GetPath(L"net", L"CaBundle").string(); }

void CommonOptions(CURL* handle, const std::string& url, const std::string& ca, std::atomic<bool>* stop);

int StopCheck(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void CommonOptions(CURL* handle, const std::string& url, const std::string& ca, std::atomic<bool>* stop) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  platform::net::RestrictToWeb(handle);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that delivers nothing for a minute has failed.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
  if (!ca.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &StopCheck);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(stop));
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

// The remote size; nothing when the request fails or the server gives none.
std::optional<std::uint64_t> RemoteSize(Task& task) {
  CURL* handle = curl_easy_init();
  if (!handle) return std::nullopt;
  CommonOptions(handle, task.url, CaBundle(), &task.stop);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
  const CURLcode code = curl_easy_perform(handle);
  curl_off_t length = -1;
  if (code == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_cleanup(handle);
  if (code != CURLE_OK || length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

// Opens a file of a task without following a link in its name: a link found there is deleted
// and the file opened (or made) in its place. -1 with errno on failure.
int OpenNoLink(const fs::path& path, int flags) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), flags, 0644);
  return fd;
}

// The size of the task's partial file; 0 when there is none (a link counts as none).
std::uint64_t PartialSize(const Task& task) {
  struct stat st {};
  if (::lstat(task.Partial().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

struct Transfer {
  Task* task;
  std::FILE* file;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* target) {
  auto* transfer = static_cast<Transfer*>(target);
  const size_t bytes = size * count;
  if (std::fwrite(data, 1, bytes, transfer->file) != bytes) return 0;
  std::lock_guard lock(transfer->task->mutex);
  transfer->task->downloaded += bytes;
  return bytes;
}

void WriteBookkeeping(const Task& task, std::uint64_t total) {
  const int fd = OpenNoLink(task.Bookkeeping(), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return;
  const std::string text = "url=" + task.url + "\ntotal=" + std::to_string(total) + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// Ends the transfer: stopped when asked to stop, else the given state.
void Finish(Task& task, std::uint8_t status) { SetStatus(task, task.stop ? kStopped : status); }

void Complete(Task& task) {
  std::error_code error;
  fs::rename(task.Partial(), task.Complete(), error);
  if (error) return Finish(task, kXlP2spTaskFailed);
  fs::remove(task.Bookkeeping(), error);
  SetStatus(task, kXlP2spTaskComplete);
}

void RunTask(Task* task) {
  std::error_code error;
  fs::create_directories(task->hostFolder, error);
  const std::optional<std::uint64_t> total = RemoteSize(*task);
  if (!total) return Finish(*task, kXlP2spTaskFailed);
  const int fd = OpenNoLink(task->Partial(), O_WRONLY | O_CREAT | O_APPEND);
  struct stat held {};
  if (fd < 0 || ::fstat(fd, &held) != 0) {
    if (fd >= 0) ::close(fd);
    return Finish(*task, kXlP2spTaskFailed);
  }
  std::uint64_t present = static_cast<std::uint64_t>(held.st_size);
  if (present > *total) {
    // Not a part of this file: start again.
    if (::ftruncate(fd, 0) != 0) {
      ::close(fd);
      return Finish(*task, kXlP2spTaskFailed);
    }
    present = 0;
  }
  {
    std::lock_guard lock(task->mutex);
    task->total = *total;
    task->downloaded = present;
  }
  WriteBookkeeping(*task, *total);
  if (present == *total) {
    ::close(fd);
    return Complete(*task);
  }

  std::FILE* file = ::fdopen(fd, "ab");
  if (!file) {
    ::close(fd);
    return Finish(*task, kXlP2spTaskFailed);
  }
  // Written in large pieces, as a download library writes (the stream's own buffer is one
  // block of the file system, a write call each 4 KiB).
  std::setvbuf(file, nullptr, _IOFBF, kWriteBufferBytes);
  CURL* handle = curl_easy_init();
  if (!handle) {
    std::fclose(file);
    return Finish(*task, kXlP2spTaskFailed);
  }
  Transfer transfer{task, file};
  CommonOptions(handle, task->url, CaBundle(), &task->stop);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteToFile);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  const std::string range = std::to_string(present) + "-";
  if (present > 0) curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);
  const bool flushed = std::fflush(file) == 0;
  // The server sent the whole file after what was already there: the part is useless.
  const bool useless = code == CURLE_OK && present > 0 && status != 206;
  if (useless && ::ftruncate(::fileno(file), 0) != 0) {
    std::fclose(file);
    return Finish(*task, kXlP2spTaskFailed);
  }
  struct stat written {};
  const bool measured = ::fstat(::fileno(file), &written) == 0;
  const bool closed = std::fclose(file) == 0;
  if (code != CURLE_OK || !flushed || !closed || useless || !measured) return Finish(*task, kXlP2spTaskFailed);
  if (static_cast<std::uint64_t>(written.st_size) != *total) return Finish(*task, kXlP2spTaskFailed);
  Complete(*task);
}

// Asks a running transfer to end and waits for it. Called with the library lock held.
void StopTask(Task& task) {
  task.stop = true;
  if (task.worker.joinable()) task.worker.join();
  task.stop = false;
  std::lock_guard lock(task.mutex);
  if (task.status == kCreated || task.status == kXlP2spTaskActive) task.status = kStopped;
}

std::shared_ptr<Task> FindTask(Library& library, std::int64_t id) {
  const auto found = library.tasks.find(id);
  return found == library.tasks.end() ? nullptr : found->second;
}

}  // namespace

DK_EXPORT std::int32_t xl_dl_init(const XlInitParams* params) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  if (library.initialised) return kAlreadyInitialised;
  if (!params || !params->appId || !*params->appId || !params->appVersion || !params->configFolder)
    return kBadArgument;
  platform::Machine::Reload();
  const std::optional<fs::path> folder = HostFolderOf(params->configFolder);
  std::error_code error;
  if (!folder || !fs::is_directory(*folder, error)) return kBadFolder;
  library.configFolder = *folder;
  library.tasks.clear();
  library.sessions.clear();
  library.nextId = 1;
  LoadTaskList(library);
  library.initialised = true;
  return kOk;
}

DK_EXPORT std::int32_t xl_dl_set_upload_switch(std::int32_t on) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  if (!library.initialised) return kNotInitialised;
  library.uploadSwitch = on;
  return kOk;
}

DK_EXPORT std::int32_t xl_dl_login(const char* loginToken, char* loginBuffer) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  if (!library.initialised) return kNotInitialised;
  if (!loginToken || !loginBuffer) return kBadArgument;
  if (!p2sp_tokens::IsLoginToken(loginToken)) return kRefusedToken;
  const std::string session = p2sp_tokens::SessionFor(loginToken);
  std::memset(loginBuffer, 0, kXlLoginBufferSize);
  std::memcpy(loginBuffer, session.data(), std::min(session.size(), kXlLoginBufferSize - 1));
  library.sessions.insert(session);
  return kOk;
}

DK_EXPORT std::int32_t xl_dl_create_p2sp_task(const XlP2spTaskParams* params, std::int64_t* taskId) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  if (!library.initialised) return kNotInitialised;
  if (!params || !taskId || !params->saveFolder || !params->fileName || !params->url) return kBadArgument;
  if (library.sessions.empty()) return kNotLoggedIn;
  if (!XlIsPlainFileName(params->fileName)) return kBadFileName;
  const std::optional<fs::path> folder = HostFolderOf(params->saveFolder);
  if (!folder) return kBadFolder;
  const std::string url = params->url;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return kBadUrl;
  auto task = std::make_shared<Task>();
  task->id = library.nextId++;
  task->saveFolder = params->saveFolder;
  task->fileName = params->fileName;
  task->url = url;
  task->hostFolder = *folder;
  *taskId = task->id;
  library.tasks[task->id] = std::move(task);
  SaveTaskList(library);
  return kOk;
}

DK_EXPORT std::int32_t xl_dl_set_task_token(std::int64_t taskId, const char* downloadToken) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  if (!library.initialised) return kNotInitialised;
  const std::shared_ptr<Task> task = FindTask(library, taskId);
  if (!task) return kUnknownTask;
  if (!downloadToken) return kBadArgument;
  task->token = downloadToken;
  return kOk;
}

DK_EXPORT std::int32_t xl_dl_start_task(std::int64_t taskId) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  if (!library.initialised) return kNotInitialised;
  const std::shared_ptr<Task> task = FindTask(library, taskId);
  if (!task) return kUnknownTask;
  bool tokenFits = false;
  for (const std::string& session : library.sessions) {
    if (!task->token.empty() && task->token == p2sp_tokens::DownloadTokenFor(session, task->url)) tokenFits = true;
  }
  if (!tokenFits) return kRefusedToken;
  const std::uint8_t status = StatusOf(*task);
  if (status == kXlP2spTaskActive) return kOk;
  if (status == kXlP2spTaskComplete) {
    std::error_code error;
    if (fs::exists(task->Complete(), error)) return kOk;
  }
  if (task->worker.joinable()) task->worker.join();
  {
    std::lock_guard taskLock(task->mutex);
    task->status = kXlP2spTaskActive;
    task->total = 0;
    task->downloaded = PartialSize(*task);
  }
  task->stop = false;
  task->worker = std::thread(&RunTask, task.get());
  return kOk;
}

DK_EXPORT std::int32_t xl_dl_get_task_state(std::int64_t taskId, XlTaskState* state) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  if (!library.initialised) return kNotInitialised;
  if (!state) return kBadArgument;
  const std::shared_ptr<Task> task = FindTask(library, taskId);
  if (!task) return kUnknownTask;
  std::lock_guard taskLock(task->mutex);
  state->libraryHead = static_cast<std::uint64_t>(task->id);
  state->totalSize = task->total;
  state->downloadedSize = task->downloaded;
  state->status = task->status;
  return kOk;
}

DK_EXPORT std::int32_t xl_dl_stop_task(std::int64_t taskId) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  if (!library.initialised) return kNotInitialised;
  const std::shared_ptr<Task> task = FindTask(library, taskId);
  if (!task) return kUnknownTask;
  StopTask(*task);
  SaveTaskList(library);
  return kOk;
}

DK_EXPORT std::int32_t xl_dl_get_unfinished_tasks(std::int64_t* taskIds, std::int32_t* count) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  if (!taskIds || !count) return kBadArgument;
  *count = 0;
  if (!library.initialised) return kNotInitialised;
  for (const auto& [id, task] : library.tasks) {
    if (static_cast<std::size_t>(*count) == kXlUnfinishedBatch) break;
    const std::uint8_t status = StatusOf(*task);
    if (status == kCreated || status == kXlP2spTaskActive) taskIds[(*count)++] = id;
  }
  return kOk;
}

DK_EXPORT std::int32_t xl_dl_uninit() {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  if (!library.initialised) return kNotInitialised;
  for (const auto& [id, task] : library.tasks) {
    if (task->worker.joinable()) StopTask(*task);
  }
  SaveTaskList(library);
  library.tasks.clear();
  library.sessions.clear();
  library.initialised = false;
  return kOk;
}
