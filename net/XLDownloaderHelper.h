#pragma once
// The program's front end to the P2SP download library dk.dll, and the task table that lets an
// interrupted download resume with the same library task.
//
//   Init       starts the library once (the main window's first timer).
//   GetTaskID  turns (save folder, file name, URL) into a library task id, ready to start: it
//              logs the library in (with the cached login token, else a new one from
//              "XunLeiOpen/getLoginToken"), fetches the task's download token from
//              "XunLeiOpen/getDownloadToken" (one refused under the cached token's session,
//              which the maker may have forgotten, is asked once more after a login with a new
//              token), reuses the id stored for the same triple while the library's
//              "<file>.xltd" exists (a stale row is deleted), otherwise creates a task, stores
//              the row and hands the task its token. 0: no task. An error of
//              the HTTP client while setting up a token request (async_http_client::RuntimeError)
//              leaves it as an exception.
//   UnInit     stops every unfinished task, shuts the library down and ends the process with
//              exit code 0 (ExitProgram: the log is flushed, a test's exit hook runs).
//
// The task table is "xldk.dat" in the product's data folder (ProgramData\Sandpiper), a plain
// SQLite file; the library keeps its configuration in "xldl_conf" there. Every user of the
// table opens a connection of its own for one operation; all values are bound.
//
// The token requests go to the maker's application server (maker_settings::AppServerUrl) as
// signed form posts (query recipe). Tokens and session texts are never logged. The login-token
// cache is one process-wide text behind a lock, so download tasks may ask for ids at the same
// time.
//
// The library's entry points are looked up in "dk.dll" (platform/module: the modules folder)
// when first needed; tests may install a scripted table instead. When the module or one of
// its entry points is missing, Init fails, GetTaskID gives 0 and UnInit only ends the process.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/SqliteDb.h"
#include "net/XlP2spRecords.h"

// One row of the task table.
struct XlTaskRecord {
  std::string file_name;
  std::string save_path;
  std::string file_url;
  std::int64_t task_id = 0;
};

// The library's ten entry points.
struct XlDownloadFunctions {
  std::function<std::int32_t(const XlInitParams*)> init;
  std::function<std::int32_t(std::int32_t)> setUploadSwitch;
  std::function<std::int32_t(const char*, char*)> login;
  std::function<std::int32_t(const XlP2spTaskParams*, std::int64_t*)> createP2spTask;
  std::function<std::int32_t(std::int64_t, const char*)> setTaskToken;
  std::function<std::int32_t(std::int64_t)> startTask;
  std::function<std::int32_t(std::int64_t, XlTaskState*)> getTaskState;
  std::function<std::int32_t(std::int64_t)> stopTask;
  std::function<std::int32_t(std::int64_t*, std::int32_t*)> getUnfinishedTasks;
  std::function<std::int32_t()> uninit;
};

// The application version handed to the download library at its initialisation.
inline constexpr char XlAppVersion[] = "1.2.3";

class XLDownloaderHelper {
 public:
  // The library module's name (the version text handed to it is XlAppVersion).
  static constexpr const wchar_t* kLibraryName = L"dk.dll";
  // The task table's file and the library's configuration folder in the product's data folder.
  static constexpr const wchar_t* kTaskTableFile = L"xldk.dat";
  static constexpr const wchar_t* kConfigFolder = L"xldl_conf";
  // UnInit asks for unfinished tasks at most this many times, so a library that keeps
  // reporting a stopped task cannot hold the shutdown.
  static constexpr int kMaxStopRounds = 64;

  // The statement that creates the table (on every open).
  static const char* const kCreateTableSql;

  static bool Init();
  static std::int64_t GetTaskID(std::string_view saveFolder, std::string_view fileName, std::string_view url);
  [[noreturn]] static void UnInit();

  // The task table, on a connection the caller owns.
  static bool OpenTaskDatabase(sqlite_db::Database& database);
  static bool CreateTaskTable(sqlite_db::Database& database);
  // The row of the triple; nothing when none matches or its task id is not an integer (such a
  // row is replaced by the next save of the triple).
  static std::optional<XlTaskRecord> FindTaskRecord(sqlite_db::Database& database, std::string_view fileName,
                                                    std::string_view saveFolder, std::string_view url);
  // True when the statement ran to its end and changed at least one row.
  static bool SaveTaskRecord(sqlite_db::Database& database, const XlTaskRecord& record);
  static bool DeleteTaskRecord(sqlite_db::Database& database, std::int64_t taskId);

  // "<ProgramData>\Sandpiper\xldk.dat" and "<ProgramData>\Sandpiper\xldl_conf".
  static std::wstring TaskTablePath();
  static std::wstring ConfigFolderPath();

  // The entry points in use: the installed table, else those of dk.dll (looked up once); null
  // when the library cannot be loaded.
  static std::shared_ptr<const XlDownloadFunctions> Functions();
  // Tests: a scripted table, or nothing: dk.dll is unloaded (its tasks must have ended) and
  // looked up afresh when next needed; and an empty login-token cache.
  static void SetFunctionsForTests(std::optional<XlDownloadFunctions> functions);
  static void ForgetLoginTokenForTests();
  // The cached login token (empty until the first task fetched one).
  static std::string GetCachedLoginToken();
};

// Creates one folder level from a UTF-8 path; the last error as CreateDirectoryW left it. (The
// other UTF-8 path helpers live in Utility/PathFileDisk.h.)
bool CreateDirectoryUtf8(const char* path);
