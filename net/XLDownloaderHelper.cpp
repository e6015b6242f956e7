/*
 * Turns a (save folder, file name, URL) triple into a download-library task id, and holds the
 * shared state behind that. A mutex-guarded table of entry points is loaded once or installed by
 * tests. A mutex-guarded login-token cache lets concurrent callers reuse one login. GetTaskID runs
 * the full sequence: it logs the library in, asks the server for a signed download token, looks
 * the triple up in the SQLite task table, and then reuses or creates a task before storing the
 * row. Init must run before GetTaskID, and UnInit ends the process after stopping unfinished
 * tasks.
 */
#include "net/XLDownloaderHelper.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "Share/Log.h"
#include "Utility/CjNlohmannJson.h"
#include "Utility/PathFileDisk.h"
#include "Utility/RandomText.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "net/AccountModuleBridge.h"
#include "net/HttpClient.h"
#include "net/MakerSettings.h"
#include "net/ProgramExit.h"
#include "net/RequestSign.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/module/Module.h"

// The UNIQUE constraint on the triple is what lets kSaveSql's INSERT OR REPLACE keep a single row
// per triple, replacing the old task id.
const char* const XLDownloaderHelper::kCreateTableSql =
    "CREATE TABLE IF NOT EXISTS tb_task_info\n"
    "        (\n"
    "        file_name TEXT NOT NULL,                     \n"
    "        save_path TEXT NOT NULL,\n"
    "        file_url TEXT NOT NULL,\n"
    "        task_id INTEGER NOT NULL,\n"
    "        UNIQUE(file_name, save_path, file_url)                                        \n"
    "        );\n"
    "    ";

namespace {

constexpr const char* kFindSql =
    "SELECT file_name, save_path, file_url, task_id FROM tb_task_info WHERE file_name = ? and save_path = ? and "
    "file_url = ?";
constexpr const char* kSaveSql =
    "INSERT OR REPLACE INTO `tb_task_info` (file_name, save_path, file_url, task_id) VALUES(?, ?, ?, ?)";
// Removes every row carrying the id, whatever triple it belongs to.
constexpr const char* kDeleteSql = "DELETE FROM `tb_task_info` WHERE task_id = ?";

constexpr int kNonceLength = 32;
// How often, and how long each time, a connection waits for another one's write lock.
constexpr int kBusyRetries = 500;
// 500 pauses of 10 ms, so a connection waits at least about five seconds for a lock before the
// engine reports SQLITE_BUSY.
constexpr std::uint64_t kBusyPauseMs = 10;

// ---- The library's entry points ---------------------------------------------------------------

struct LibraryState {
  // Guards every other member; Functions and SetFunctionsForTests take it for their whole body.
  std::mutex mutex;
  std::shared_ptr<const XlDownloadFunctions> installed;  // a test's table
  std::shared_ptr<const XlDownloadFunctions> loaded;  // dk.dll's
  HMODULE module = nullptr;
  // Set before the first load attempt, so a failed load is not retried until
  // SetFunctionsForTests(nullopt) clears it.
  bool triedLoading = false;
};

LibraryState& Library() {
  // A function-local static, constructed on first use under the language's thread-safe
  // initialisation.
  static LibraryState state;
  return state;
}

template <typename Fn>
bool Resolve(HMODULE module, const char* name, std::function<typename std::remove_pointer_t<Fn>>& slot) {
  const FARPROC address = platform::GetProcAddress(module, name);
  if (!address) return false;
  slot = reinterpret_cast<Fn>(address);
  return true;
}

std::shared_ptr<const XlDownloadFunctions> LoadLibraryFunctions(HMODULE& loadedModule) {
  const HMODULE module = platform::LoadLibraryW(XLDownloaderHelper::kLibraryName);
  if (!module) {
    LOG_ERROR(L"load xl sdk failed, error code: {}", platform::GetLastError());
    return nullptr;
  }
  auto functions = std::make_shared<XlDownloadFunctions>();
  // The && chain stops at the first missing export, so the table is either complete or discarded.
  const bool complete = Resolve<XlDlInitFn>(module, "xl_dl_init", functions->init) &&
                        Resolve<XlDlSetUploadSwitchFn>(module, "xl_dl_set_upload_switch", functions->setUploadSwitch) &&
                        Resolve<XlDlLoginFn>(module, "xl_dl_login", functions->login) &&
                        Resolve<XlDlCreateP2spTaskFn>(module, "xl_dl_create_p2sp_task", functions->createP2spTask) &&
                        Resolve<XlDlSetTaskTokenFn>(module, "xl_dl_set_task_token", functions->setTaskToken) &&
                        Resolve<XlDlStartTaskFn>(module, "xl_dl_start_task", functions->startTask) &&
                        Resolve<XlDlGetTaskStateFn>(module, "xl_dl_get_task_state", functions->getTaskState) &&
                        Resolve<XlDlStopTaskFn>(module, "xl_dl_stop_task", functions->stopTask) &&
                        Resolve<XlDlGetUnfinishedTasksFn>(module, "xl_dl_get_unfinished_tasks",
                                                          functions->getUnfinishedTasks) &&
                        Resolve<XlDlUninitFn>(module, "xl_dl_uninit", functions->uninit);
  // On a missing export the module is freed and loadedModule is left untouched, so the state never
  // holds a handle without a table.
  if (!complete) {
    LOG_ERROR(L"load xl sdk failed, an entry point is missing");
    platform::FreeLibrary(module);
    return nullptr;
  }
  // The library stays loaded until the process ends, as an imported one does.
  loadedModule = module;
  return functions;
}

// ---- The login-token cache ----------------------------------------------------------------

struct GuardedToken {
  std::mutex mutex;
  std::string token;
};

// The login token of the library's account, empty at load; tasks on several threads share it.
GuardedToken XlLoginToken;

std::string CachedLoginToken() {
  std::lock_guard lock(XlLoginToken.mutex);
  return XlLoginToken.token;
}

void CacheLoginToken(const std::string& token) {
  std::lock_guard lock(XlLoginToken.mutex);
  XlLoginToken.token = token;
}

// ---- Requests -----------------------------------------------------------------------------

std::string ApiUrl(const wchar_t* path) { return WideToUtf8(maker_settings::AppServerUrl() + path); }

// Posts the form (the query recipe's signature added) and gives the reply body.
std::string PostSigned(const wchar_t* path, ApiParams params) {
  // Dropped first so any caller-supplied "sign" does not take part in computing the new signature.
  params.erase("sign");
  params["sign"] = CalcQuerySign(params);
  async_http_client::HttpClient client(ApiUrl(path));
  const async_http_client::Response response =
      client.PostForm(async_http_client::Params(params.begin(), params.end()));
  // A response with no data gives an empty body, which TextMember then has to reject.
  return response.Data() ? response.Data()->body : std::string();
}

// The text member of a JSON object reply; nothing when the reply is no object or lacks it.
std::optional<std::string> TextMember(const std::string& body, const char* name) {
  const nlohmann::json reply = ParseOutsideJson(body);
  if (reply.is_discarded() || !reply.is_object()) return std::nullopt;
  const auto member = reply.find(name);
  if (member == reply.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// The session text the library wrote, up to its first zero byte (never past the buffer).
std::string SessionText(const std::array<char, kXlLoginBufferSize>& buffer) {
  const void* end = std::memchr(buffer.data(), 0, buffer.size());
  // No zero byte within the buffer yields length 0 rather than reading past it.
  const std::size_t length = end ? static_cast<std::size_t>(static_cast<const char*>(end) - buffer.data()) : 0;
  return std::string(buffer.data(), length);
}

int BusyHandler(void*, int attempts) {
  // The engine passes the number of earlier calls for this lock; returning 0 makes it give up with
  // SQLITE_BUSY, returning 1 makes it retry.
  if (attempts >= kBusyRetries) return 0;
  platform::Clock().SleepMs(kBusyPauseMs);
  return 1;
}

}  // namespace

// ---- UTF-8 folder creation ------------------------------------------------------------------

bool CreateDirectoryUtf8(const char* path) {
  wchar_t* wide = Utf8ToWideAlloc(path);
  if (!wide) {
    platform::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  const BOOL created = platform::CreateDirectoryW(wide, nullptr);
  // The last error is read before std::free and restored after, so the caller sees
  // CreateDirectoryW's error whatever the free does.
  const DWORD error = platform::GetLastError();
  std::free(wide);
  platform::SetLastError(error);
  return created != FALSE;
}

// ---- Entry points -----------------------------------------------------------------------------

std::shared_ptr<const XlDownloadFunctions> XLDownloaderHelper::Functions() {
  auto& library = Library();
  std::lock_guard lock(library.mutex);
  // An installed table always wins, even after dk.dll was loaded.
  if (library.installed) return library.installed;
  if (!library.triedLoading) {
    library.triedLoading = true;
    library.loaded = LoadLibraryFunctions(library.module);
  }
  return library.loaded;
}

void XLDownloaderHelper::SetFunctionsForTests(std::optional<XlDownloadFunctions> functions) {
  auto& library = Library();
  std::lock_guard lock(library.mutex);
  library.installed =
      functions ? std::make_shared<const XlDownloadFunctions>(std::move(*functions)) : nullptr;
  // Clearing with nullopt resets the load state so the next Functions call loads dk.dll afresh.
  if (!functions) {
    library.loaded.reset();
    library.triedLoading = false;
    if (library.module) platform::FreeLibrary(std::exchange(library.module, nullptr));
  }
}

void XLDownloaderHelper::ForgetLoginTokenForTests() { CacheLoginToken(std::string()); }

std::string XLDownloaderHelper::GetCachedLoginToken() { return CachedLoginToken(); }

// ---- Paths ------------------------------------------------------------------------------------

namespace {

std::wstring ProductDataFolder() {
  std::wstring folder = Utility::GetKnownFolderPath(FOLDERID_ProgramData, nullptr);
  return Utility::JoinPath(folder, L"Sandpiper");
}

}  // namespace

std::wstring XLDownloaderHelper::TaskTablePath() { return Utility::JoinPath(ProductDataFolder(), kTaskTableFile); }

std::wstring XLDownloaderHelper::ConfigFolderPath() {
  // CSIDL_COMMON_APPDATA is the same folder as FOLDERID_ProgramData, so the config folder sits
  // beside the task table.
  std::wstring folder = Utility::GetSpecialFolderPath(CSIDL_COMMON_APPDATA);
  return Utility::JoinPath(Utility::JoinPath(folder, L"Sandpiper"), kConfigFolder);
}

// ---- Init and UnInit ----------------------------------------------------------------------

bool XLDownloaderHelper::Init() {
  IAccountServerConfig* server = AccountModuleBridge::Instance().GetServerConfig();
  // A missing server config or setting yields an empty app id rather than a failure.
  const wchar_t* appIdSetting = server ? server->GetSetting(L"app_id_xl") : nullptr;
  const std::string appId = WideToAnsi(appIdSetting ? appIdSetting : L"");

  const std::string configFolder = WideToUtf8(ConfigFolderPath());
  // Creates only the last folder level; its result is not checked, and init is left to report a
  // missing folder.
  if (!PathFileExistsUtf8(configFolder.c_str())) CreateDirectoryUtf8(configFolder.c_str());

  const std::shared_ptr<const XlDownloadFunctions> library = Functions();
  // Null means dk.dll or one of its exports is missing.
  if (!library) return false;
  const XlInitParams params{appId.c_str(), XlAppVersion, configFolder.c_str(), 1};
  const std::int32_t result = library->init(&params);
  if (result != 0) {
    LOG_ERROR(L"init xl sdk failed, error code: {}", result);
    return false;
  }
  library->setUploadSwitch(0);
  return true;
}

void XLDownloaderHelper::UnInit() {
  try {
    if (const std::shared_ptr<const XlDownloadFunctions> library = Functions()) {
      // Each round stops at most one batch; a count larger than the batch, say 300, is clamped to
      // batch.size() and the rest waits for the next round.
      for (int round = 0; round < kMaxStopRounds; ++round) {
        std::array<std::int64_t, kXlUnfinishedBatch> batch{};
        std::int32_t count = 0;
        library->getUnfinishedTasks(batch.data(), &count);
        // Zero or a negative count means nothing is left to stop.
        if (count <= 0) break;
        const auto stop = std::min<std::size_t>(static_cast<std::size_t>(count), batch.size());
        for (std::size_t i = 0; i < stop; ++i) library->stopTask(batch[i]);
      }
      const std::int32_t result = library->uninit();
      if (result != 0) LOG_ERROR(L"uninit xl sdk failed, error code: {}", result);
    }
  } catch (...) {
    // Whatever happened while shutting the library down, the process ends below.
  }
  // Reached on every path, including a missing library or an exception during shutdown.
  ExitProgram(0);
}

// ---- GetTaskID ------------------------------------------------------------------------------

std::int64_t XLDownloaderHelper::GetTaskID(std::string_view saveFolderView, std::string_view fileNameView,
                                           std::string_view urlView) {
  // Copied so that c_str gives the zero-terminated texts the library and SQLite bindings need.
  const std::string saveFolder(saveFolderView);
  const std::string fileName(fileNameView);
  const std::string url(urlView);
  const std::shared_ptr<const XlDownloadFunctions> library = Functions();
  if (!library) {
    LOG_ERROR(L"xl创建任务失败");
    return 0;
  }
  // The name comes from the server: it must not lead anywhere but into the save folder.
  if (!XlIsPlainFileName(fileName)) {
    LOG_ERROR(L"xl创建任务失败");
    return 0;
  }

  if (!PathFileExistsUtf8(saveFolder.c_str())) CreateDirectoryUtf8(saveFolder.c_str());

  IAccountProduct* product = AccountModuleBridge::Instance().GetProduct();
  const wchar_t* versionText = product ? product->GetVersionText() : nullptr;
  const wchar_t* machineCodeText = product ? product->GetMachineCode() : nullptr;
  const std::string version = WideToUtf8(versionText ? versionText : L"");
  const std::string machineCode = WideToUtf8(machineCodeText ? machineCodeText : L"");
  const std::string nonce = WideToUtf8(GetRandomString(kNonceLength));

  std::array<char, kXlLoginBufferSize> loginBuffer{};
  // A new login token from the maker (cached), and the library logged in with it.
  const auto logInAnew = [&](const std::string& nonceText) {
    const ApiParams params{{"m_id", machineCode}, {"version_information", version}, {"nonce_str", nonceText}};
    const std::optional<std::string> token = TextMember(PostSigned(L"XunLeiOpen/getLoginToken", params), "login_token");
    if (!token) {
      LOG_ERROR(L"xl登录失败");
      return false;
    }
    CacheLoginToken(*token);
    // Cleared so a session shorter than the previous one leaves no old bytes behind.
    loginBuffer.fill(0);
    if (library->login(token->c_str(), loginBuffer.data()) != 0) {
      LOG_ERROR(L"xl登录失败");
      return false;
    }
    // Forces a terminator in the last byte, so SessionText always finds one within the buffer.
    loginBuffer.back() = 0;
    return true;
  };
  const auto askDownloadToken = [&](const std::string& nonceText) {
    const ApiParams params{{"url", url},
                           {"session", SessionText(loginBuffer)},
                           {"m_id", machineCode},
                           {"version_information", version},
                           {"nonce_str", nonceText}};
    return TextMember(PostSigned(L"XunLeiOpen/getDownloadToken", params), "task_token");
  };
  const std::string cachedToken = CachedLoginToken();
  // An empty cache skips the library call entirely; a cached token the library refuses falls
  // through to a fresh login.
  const bool cachedLogin = !cachedToken.empty() && library->login(cachedToken.c_str(), loginBuffer.data()) == 0;
  if (!cachedLogin && !logInAnew(nonce)) return 0;
  // Also guards the cached-login path, where logInAnew's own terminator did not run.
  loginBuffer.back() = 0;

  std::int64_t taskId = 0;
  try {
    std::optional<std::string> downloadToken = askDownloadToken(nonce);
    // The session of a cached login token may be unknown to the maker by now (its service was
    // started again, say), though the library took the token: log in anew once and ask again.
    if (!downloadToken && cachedLogin) {
      const std::string retryNonce = WideToUtf8(GetRandomString(kNonceLength));
      if (!logInAnew(retryNonce)) return 0;
      downloadToken = askDownloadToken(retryNonce);
    }
    if (!downloadToken) throw std::runtime_error("no download token");

    sqlite_db::Database database;
    // Without the table the task is still created and tokenised, just not looked up or stored.
    const bool tableOpen = OpenTaskDatabase(database);
    if (tableOpen) {
      if (const std::optional<XlTaskRecord> row = FindTaskRecord(database, fileName, saveFolder, url)) {
        // For save_path "C:\d" and file_name "a.zip" this checks "C:\d\a.zip.xltd"; the row is
        // kept only while that partial file exists.
        const std::string partial = row->save_path + "\\" + row->file_name + ".xltd";
        if (PathFileExistsUtf8(partial.c_str()))
          taskId = row->task_id;
        else
          DeleteTaskRecord(database, row->task_id);
      }
    }
    if (taskId == 0) {
      const XlP2spTaskParams taskParams{saveFolder.c_str(), fileName.c_str(), url.c_str()};
      if (library->createP2spTask(&taskParams, &taskId) != 0) {
        LOG_ERROR(L"xl创建任务失败");
        return taskId;
      }
    }
    // Saved on reuse as well; INSERT OR REPLACE rewrites the same triple's row.
    if (tableOpen) SaveTaskRecord(database, XlTaskRecord{fileName, saveFolder, url, taskId});
    // The result of setting the token is not checked; the id is returned either way.
    library->setTaskToken(taskId, downloadToken->c_str());
    return taskId;
  } catch (const async_http_client::RuntimeError&) {
    throw;  // a request that could not be set up is the caller's to handle, as for the login token
  } catch (const std::exception&) {
    LOG_ERROR(L"xl创建任务失败");
    return taskId;
  }
}

// ---- The task table -----------------------------------------------------------------------

bool XLDownloaderHelper::OpenTaskDatabase(sqlite_db::Database& database) {
  // An empty key is passed because the wrapper refuses any non-empty one.
  if (!database.Connect(TaskTablePath(), std::wstring())) return false;
  // Download tasks may use the table at the same time: wait for another connection's lock
  // (through the process clock) instead of failing at once.
  sqlite3_busy_handler(database.Handle(), &BusyHandler, nullptr);
  // A failed CREATE does not fail the open; later statements then raise from the wrapper.
  CreateTaskTable(database);
  return true;
}

bool XLDownloaderHelper::CreateTaskTable(sqlite_db::Database& database) {
  return database.Execute(kCreateTableSql) == SQLITE_OK;
}

std::optional<XlTaskRecord> XLDownloaderHelper::FindTaskRecord(sqlite_db::Database& database,
                                                               std::string_view fileName,
                                                               std::string_view saveFolder, std::string_view url) {
  sqlite_db::Query query(database, kFindSql);
  // The triple is bound in the column order of kFindSql's WHERE clause, from index 1.
  query.BindAll(1, std::string(fileName), std::string(saveFolder), std::string(url));
  const sqlite_db::RowSet rows = query.FetchAll();
  if (rows.Empty()) return std::nullopt;
  // Only the first row is read; the UNIQUE constraint allows at most one per triple.
  const auto& row = rows.At(0);
  // A row edited from outside may hold something else than an integer id: it counts as no row,
  // and the next save of the triple replaces it.
  if (row.size() < 4 || row[3].GetKind() != sqlite_db::Field::Kind::kInteger) return std::nullopt;
  // Any non-text column among the first three also makes the row count as absent.
  for (std::size_t column = 0; column < 3; ++column) {
    if (row[column].GetKind() != sqlite_db::Field::Kind::kText) return std::nullopt;
  }
  return XlTaskRecord{row[0].AsText(), row[1].AsText(), row[2].AsText(), row[3].AsInt64()};
}

bool XLDownloaderHelper::SaveTaskRecord(sqlite_db::Database& database, const XlTaskRecord& record) {
  sqlite_db::Command command(database, kSaveSql);
  command.BindAll(1, record.file_name, record.save_path, record.file_url, record.task_id);
  // A replace still reports a change, so saving an identical record gives true.
  return command.Execute() == SQLITE_OK && command.Changes() > 0;
}

bool XLDownloaderHelper::DeleteTaskRecord(sqlite_db::Database& database, std::int64_t taskId) {
  sqlite_db::Command command(database, kDeleteSql);
  command.Bind(1, taskId);
  // Zero changes, for an id no row holds, gives false even though the statement succeeded.
  return command.Execute() == SQLITE_OK && command.Changes() > 0;
}
