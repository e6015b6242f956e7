// The P2SP front end over a scripted library: start-up, task ids with the login and download
// tokens of the maker-api stand-in, the task table, and the shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/HttpClient.h"
#include "net/RequestSign.h"
#include "net/XLDownloaderHelper.h"
#include "standins/modules/p2sp/P2spTokens.h"
#include "tests/net/P2spFixture.h"

namespace {

// A library that answers from its script and records what it was asked.
class ScriptedLibrary {
 public:
  // Codes that init, createP2spTask and uninit hand back to the helper. A nonzero createResult
  // still records the call's arguments, but it gives out no id and adds nothing to the unfinished
  // list.
  std::int32_t initResult = 0;
  std::int32_t createResult = 0;
  std::int32_t uninitResult = 0;
  bool stickyUnfinished = false;  // stopping leaves a task in the unfinished list
  // Any negative value keeps the real count. UnInitIsBoundedAndReadsNoMoreThanTheBatch sets 30 so
  // the helper is told of more ids than the array can carry.
  std::int32_t reportedCount = -1;  // a count to report instead of the real one
  // Tokens that login turns down with code 3 even when they have the login-token form, so a test
  // can make a cached token fail at the library.
  std::set<std::string> refusedTokens;

  // Builds the entry-point table the helper calls, each entry a lambda over this object. Every
  // lambda that touches recorded state takes mutex first, because ConcurrentCallsEachGetTheirTask
  // drives the table from eight threads. The object must outlive the helper's use of the table,
  // which the fixture's library_ member gives for one test.
  XlDownloadFunctions Functions() {
    XlDownloadFunctions f;
    // The fields are copied into strings so the test can still check them after Init has returned.
    f.init = [this](const XlInitParams* p) {
      std::lock_guard lock(mutex);
      ++initCalls;
      initAppId = p->appId;
      initVersion = p->appVersion;
      initFolder = p->configFolder;
      initFlag = p->flag;
      return initResult;
    };
    f.setUploadSwitch = [this](std::int32_t on) {
      std::lock_guard lock(mutex);
      uploadSwitches.push_back(on);
      return 0;
    };
    // Every token tried is recorded, refused ones included, so tests can tell the cached try from
    // a freshly fetched token by their order.
    f.login = [this](const char* token, char* buffer) {
      std::lock_guard lock(mutex);
      logins.push_back(token);
      // Code 3 for a token without the login-token form or one a test refused. The buffer is then
      // left untouched.
      if (!p2sp_tokens::IsLoginToken(token) || refusedTokens.count(token)) return 3;
      const std::string session = p2sp_tokens::SessionFor(token);
      // Copies session.size() + 1 bytes so the terminating null is written as well.
      std::memcpy(buffer, session.c_str(), session.size() + 1);
      return 0;
    };
    // Name, folder and URL are recorded before createResult is checked, so a failed create still
    // shows up in created.
    f.createP2spTask = [this](const XlP2spTaskParams* p, std::int64_t* id) {
      std::lock_guard lock(mutex);
      created.push_back({p->fileName, p->saveFolder, p->url});
      // Ids come from nextId, so a test's first successful create gets 100 and the next gets 101.
      // A failed create uses up no id.
      if (createResult != 0) return createResult;
      *id = nextId++;
      // A new task counts as unfinished until stopTask removes it. UnInit's stop loop reads this
      // list back.
      unfinished.push_back(*id);
      return 0;
    };
    // Only the last token per task is kept, so a reused task whose token is set again shows the
    // current one.
    f.setTaskToken = [this](std::int64_t id, const char* token) {
      std::lock_guard lock(mutex);
      tokens[id] = token;
      return 0;
    };
    // Starting and state queries always succeed and record nothing.
    f.startTask = [](std::int64_t) { return 0; };
    f.getTaskState = [](std::int64_t, XlTaskState*) { return 0; };
    // Each stop is recorded in call order, even when the task stays listed.
    f.stopTask = [this](std::int64_t id) {
      std::lock_guard lock(mutex);
      stopped.push_back(id);
      // Removes every copy of the id. With stickyUnfinished the list never shrinks, so each UnInit
      // round sees the same tasks again.
      if (!stickyUnfinished) unfinished.erase(std::remove(unfinished.begin(), unfinished.end(), id), unfinished.end());
      return 0;
    };
    // Copies at most kXlUnfinishedBatch ids into the caller's array but may report reportedCount
    // instead. With three sticky ids and 30 reported, only three real ids are in the array while
    // the helper is told 30.
    f.getUnfinishedTasks = [this](std::int64_t* ids, std::int32_t* count) {
      std::lock_guard lock(mutex);
      ++unfinishedQueries;
      const std::size_t n = std::min<std::size_t>(unfinished.size(), kXlUnfinishedBatch);
      std::copy_n(unfinished.begin(), n, ids);
      *count = reportedCount >= 0 ? reportedCount : static_cast<std::int32_t>(n);
      return 0;
    };
    // Counted so tests can check that one UnInit calls uninit exactly once.
    f.uninit = [this]() {
      std::lock_guard lock(mutex);
      ++uninitCalls;
      return uninitResult;
    };
    return f;
  }

  // Guards every recorded field below. Tests read the fields without it, but only after every
  // helper call has returned and every thread has been joined.
  std::mutex mutex;
  int initCalls = 0;
  std::string initAppId, initVersion, initFolder;
  int initFlag = -1;
  std::vector<std::int32_t> uploadSwitches;
  std::vector<std::string> logins;
  std::vector<XlTaskRecord> created;  // task_id unused
  std::map<std::int64_t, std::string> tokens;
  // Ids still listed as unfinished, in creation order. A test may push ids here directly, as the
  // bounded UnInit test does.
  std::vector<std::int64_t> unfinished;
  std::vector<std::int64_t> stopped;
  int unfinishedQueries = 0;
  int uninitCalls = 0;
  std::int64_t nextId = 100;
};

// Each test gets a fresh ScriptedLibrary. The base fixture supplies what the tests use besides it:
// the token service tokens_, the HTTP server, the data and save folders, and readers for the log,
// the posted forms and the task table.
class XLDownloaderHelperTest : public nettest::P2spTest {
 protected:
  void SetUp() override {
    P2spTest::SetUp();
    // Installed after the base SetUp so the helper talks to this test's library. A test that needs
    // other behaviour installs an edited copy of Functions() again.
    XLDownloaderHelper::SetFunctionsForTests(library_.Functions());
  }

  // Every task in these tests shares kSaveFolder, so stored rows differ only by name and URL.
  std::int64_t GetTaskID(const std::string& name, const std::string& url) {
    return XLDownloaderHelper::GetTaskID(kSaveFolder, name, url);
  }

  // The download token the library must hold for a task: that of its URL under the session
  // of the login token the server issued.
  std::string ExpectedToken(const std::string& loginToken, const std::string& url) const {
    // Computed from the login token alone, so a test can predict what setTaskToken must have
    // received without asking the service.
    return p2sp_tokens::DownloadTokenFor(p2sp_tokens::SessionFor(loginToken), url);
  }

  // Ends UnInit through the exit hook; the exit code.
  int RunUnInit() {
    // UnInit should end the process. The fixture's exit hook turns that into a thrown ExitCaught
    // carrying the exit code, and a normal return is itself a failure, reported as -1.
    try {
      XLDownloaderHelper::UnInit();
    } catch (const nettest::ExitCaught& exit) {
      return exit.code;
    }
    ADD_FAILURE() << "UnInit returned";
    return -1;
  }

  // Creates the partial-download file whose presence lets the helper reuse a stored task. Only its
  // existence matters here, not its contents.
  void Touch(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "partial";
  }

  ScriptedLibrary library_;
};

TEST_F(XLDownloaderHelperTest, InitHandsTheLibraryItsSettingsAndCreatesItsFolder) {
  EXPECT_TRUE(XLDownloaderHelper::Init());
  EXPECT_EQ(library_.initAppId, "XL-APP-42");
  EXPECT_EQ(library_.initVersion, "1.2.3");
  EXPECT_EQ(library_.initFolder, "C:\\ProgramData\\Sandpiper\\xldl_conf");
  EXPECT_EQ(library_.initFlag, 1);
  EXPECT_TRUE(std::filesystem::is_directory(DataFolder() / "xldl_conf"));
  EXPECT_EQ(library_.uploadSwitches, std::vector<std::int32_t>{0}) << "upload off";
}

// A failing init stops Init before the upload switch is touched, and the code is written into the
// log text.
TEST_F(XLDownloaderHelperTest, AnInitFailureIsLoggedWithItsCode) {
  library_.initResult = 7;
  EXPECT_FALSE(XLDownloaderHelper::Init());
  EXPECT_TRUE(library_.uploadSwitches.empty());
  EXPECT_TRUE(Logged("init xl sdk failed, error code: 7")) << LogText();
}

TEST_F(XLDownloaderHelperTest, AFirstTaskFetchesALoginTokenAndASecondReusesIt) {
  const std::string urlA = FileUrl("a.iso"), urlB = FileUrl("b.iso");
  const std::int64_t first = GetTaskID("a.iso", urlA);
  EXPECT_EQ(first, 100);
  ASSERT_EQ(tokens_.LoginTokensIssued(), 1u);
  // With no cached token the only login attempt is with the token just fetched from the service.
  ASSERT_EQ(library_.logins.size(), 1u) << "an empty cache is no login attempt";
  const std::string loginToken = library_.logins[0];
  EXPECT_EQ(library_.tokens.at(first), ExpectedToken(loginToken, urlA));
  ASSERT_EQ(library_.created.size(), 1u);
  EXPECT_EQ(library_.created[0].save_path, kSaveFolder);
  EXPECT_EQ(library_.created[0].file_name, "a.iso");
  EXPECT_EQ(library_.created[0].file_url, urlA);
  EXPECT_TRUE(std::filesystem::is_directory(SaveFolder())) << "the save folder is created";
  EXPECT_EQ(TableRows(), "a.iso|C:\\images|" + urlA + "|100\n");

  const std::int64_t second = GetTaskID("b.iso", urlB);
  EXPECT_EQ(second, 101);
  // The second call first tries the cached token with the library. It is accepted, so the service
  // issues no second login token.
  EXPECT_EQ(tokens_.LoginTokensIssued(), 1u) << "the cached login token is used";
  EXPECT_EQ(library_.logins, (std::vector<std::string>{loginToken, loginToken}));
  EXPECT_EQ(library_.tokens.at(second), ExpectedToken(loginToken, urlB));

  // Both requests of one call are signed with the account module's facts and one nonce.
  const auto logins = FormsTo(makerapi::CP2spTokenService::kLoginTokenPath);
  const auto downloads = FormsTo(makerapi::CP2spTokenService::kDownloadTokenPath);
  ASSERT_EQ(logins.size(), 1u);
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(logins[0].at("m_id"), "0123abcd-4567ef01-89abcdef-01234567");
  EXPECT_EQ(logins[0].at("version_information"), "3.5.0.1");
  EXPECT_EQ(logins[0].at("nonce_str"), downloads[0].at("nonce_str"));
  // Each GetTaskID call draws its own nonce, shared by its login and download requests but not
  // with the next call.
  EXPECT_NE(downloads[0].at("nonce_str"), downloads[1].at("nonce_str"));
  EXPECT_EQ(downloads[1].at("url"), urlB);
  EXPECT_EQ(downloads[1].at("session"), p2sp_tokens::SessionFor(loginToken));
  // Tokens and sessions stay out of the log.
  const std::string log = LogText();
  EXPECT_EQ(log.find(loginToken), std::string::npos);
  EXPECT_EQ(log.find(p2sp_tokens::SessionFor(loginToken)), std::string::npos);
}

TEST_F(XLDownloaderHelperTest, AStoredTaskIsReusedWhileItsPartialFileExists) {
  const std::string url = FileUrl("a.iso");
  const std::int64_t first = GetTaskID("a.iso", url);
  // The partial file makes the row stored by the first call count as live.
  Touch(SaveFolder() / "a.iso.xltd");
  const std::int64_t again = GetTaskID("a.iso", url);
  EXPECT_EQ(again, first);
  EXPECT_EQ(library_.created.size(), 1u) << "no second library task";
  EXPECT_EQ(TableRows(), "a.iso|C:\\images|" + url + "|100\n");
  EXPECT_EQ(library_.tokens.at(first), ExpectedToken(library_.logins[0], url)) << "the token is set again";
  // Reuse skips createP2spTask but still asks for a fresh download token, so there are two
  // download requests in all.
  EXPECT_EQ(FormsTo(makerapi::CP2spTokenService::kDownloadTokenPath).size(), 2u);
}

TEST_F(XLDownloaderHelperTest, AStaleRowIsDeletedAndANewTaskStoredInItsPlace) {
  const std::string url = FileUrl("a.iso");
  EXPECT_EQ(GetTaskID("a.iso", url), 100);
  // Without the partial file the stored row is stale. It is deleted, task 101 is created, and the
  // table keeps only the new row.
  EXPECT_EQ(GetTaskID("a.iso", url), 101) << "no .xltd: a new task";
  EXPECT_EQ(library_.created.size(), 2u);
  EXPECT_EQ(TableRows(), "a.iso|C:\\images|" + url + "|101\n");
}

TEST_F(XLDownloaderHelperTest, AnotherUrlIsAnotherRowAndAnotherTask) {
  // The partial file exists for a.iso, yet each query string makes a different key. The second URL
  // matches no row, and both rows stay.
  Touch(SaveFolder() / "a.iso.xltd");
  const std::string route1 = FileUrl("a.iso") + "?r=downs-win-ph9dhk";
  const std::string route2 = FileUrl("a.iso") + "?r=downs-win-ue30xd";
  EXPECT_EQ(GetTaskID("a.iso", route1), 100);
  EXPECT_EQ(GetTaskID("a.iso", route2), 101);
  EXPECT_EQ(TableRows(), "a.iso|C:\\images|" + route1 + "|100\na.iso|C:\\images|" + route2 + "|101\n");
}

TEST_F(XLDownloaderHelperTest, AReplyWithoutLoginTokenEndsWithZeroAndKeepsTheCache) {
  const std::int64_t first = GetTaskID("a.iso", FileUrl("a.iso"));
  ASSERT_NE(first, 0);
  const std::string cached = library_.logins[0];
  // Refusing the cached token forces a fetch from the service. The overridden reply has no
  // login_token, so the call ends with 0 before any create.
  library_.refusedTokens.insert(cached);
  tokens_.SetLoginReplyOverride(R"({"code":0,"msg":"ok"})");
  EXPECT_EQ(GetTaskID("b.iso", FileUrl("b.iso")), 0);
  EXPECT_TRUE(Logged("xl登录失败")) << LogText();
  // Only the task from the first call exists.
  EXPECT_EQ(library_.created.size(), 1u);

  // The cache still holds the earlier token: once the library takes it again, no new token.
  library_.refusedTokens.clear();
  // With the refusal and the override lifted, the still-cached token works again. The new task
  // gets 101, and the service has issued just one login token.
  tokens_.SetLoginReplyOverride(std::nullopt);
  EXPECT_EQ(GetTaskID("b.iso", FileUrl("b.iso")), 101);
  EXPECT_EQ(tokens_.LoginTokensIssued(), 1u);
  EXPECT_EQ(library_.logins.back(), cached);
}

TEST_F(XLDownloaderHelperTest, UnusableLoginRepliesAndRefusedLoginsGiveZero) {
  struct Case {
    const char* name;
    std::optional<std::string> reply;
    bool refuseNewToken;
  };
  const Case cases[] = {
      {"no JSON", std::string("<html>busy</html>"), false},
      {"not an object", std::string(R"(["xlt.0123"])"), false},
      {"token not text", std::string(R"({"login_token":42})"), false},
      {"the library refuses the new token", std::nullopt, true},
  };
  for (const Case& c : cases) {
    tokens_.SetLoginReplyOverride(c.reply);
    // Clearing the cached token makes each case fetch from the service instead of reusing the
    // previous case's token.
    XLDownloaderHelper::ForgetLoginTokenForTests();
    XlDownloadFunctions functions = library_.Functions();
    // Functions() is rebuilt each round. The refusing case swaps in a login that returns 9 for any
    // token.
    if (c.refuseNewToken) functions.login = [](const char*, char*) { return 9; };
    XLDownloaderHelper::SetFunctionsForTests(functions);
    EXPECT_EQ(GetTaskID("a.iso", FileUrl("a.iso")), 0) << c.name;
  }
  // Every case fails at login, so no download-token request and no create happens.
  EXPECT_TRUE(library_.created.empty());
  EXPECT_TRUE(Logged("xl登录失败"));
  EXPECT_EQ(FormsTo(makerapi::CP2spTokenService::kDownloadTokenPath).size(), 0u);
}

TEST_F(XLDownloaderHelperTest, AnUnusableDownloadTokenReplyGivesZero) {
  // Each reply lacks a usable task_token: it is missing, not JSON, or null. The failure comes
  // after login, and the call returns 0 without creating a task.
  for (const char* reply : {R"({"code":0})", "not json", R"({"task_token":null})"}) {
    tokens_.SetDownloadReplyOverride(std::string(reply));
    EXPECT_EQ(GetTaskID("a.iso", FileUrl("a.iso")), 0) << reply;
  }
  EXPECT_TRUE(library_.created.empty());
  EXPECT_TRUE(Logged("xl创建任务失败"));
  // The table is never opened, and TableRows reports that as (no table), unlike the empty string
  // of a table without rows.
  EXPECT_EQ(TableRows(), "(no table)");
}

// The maker's token service was started again while the program ran: the library still takes
// the cached login token, but the maker knows no session of it. The download token is asked once
// more after a login with a new token, and the stored task is reused; a service that refuses
// every download token costs one new login, not more.
TEST_F(XLDownloaderHelperTest, ADownloadTokenRefusedUnderTheCachedSessionIsAskedOnceMoreAfterANewLogin) {
  const std::string url = FileUrl("a.iso");
  ASSERT_EQ(GetTaskID("a.iso", url), 100);
  Touch(SaveFolder() / "a.iso.xltd");
  // The service drops every session it knows. The cached login token still passes the library, but
  // its session no longer gets a download token.
  tokens_.ForgetSessions();
  EXPECT_EQ(GetTaskID("a.iso", url), 100) << LogText();
  EXPECT_EQ(library_.created.size(), 1u) << "the stored task, not a new one";
  EXPECT_EQ(tokens_.LoginTokensIssued(), 2u);
  ASSERT_EQ(library_.logins.size(), 3u) << "first, cached, new";
  EXPECT_EQ(library_.logins[1], library_.logins[0]);
  EXPECT_NE(library_.logins[2], library_.logins[0]);
  EXPECT_EQ(library_.tokens.at(100), ExpectedToken(library_.logins[2], url));
  EXPECT_EQ(XLDownloaderHelper::GetCachedLoginToken(), library_.logins[2]);
  EXPECT_FALSE(Logged("xl创建任务失败")) << LogText();
  // The new login and its download-token request share a nonce of their own.
  const auto logins = FormsTo(makerapi::CP2spTokenService::kLoginTokenPath);
  const auto downloads = FormsTo(makerapi::CP2spTokenService::kDownloadTokenPath);
  ASSERT_EQ(logins.size(), 2u);
  ASSERT_EQ(downloads.size(), 3u);
  EXPECT_EQ(downloads[2].at("session"), p2sp_tokens::SessionFor(library_.logins[2]));
  EXPECT_EQ(logins[1].at("nonce_str"), downloads[2].at("nonce_str"));
  EXPECT_NE(downloads[1].at("nonce_str"), downloads[2].at("nonce_str"));

  // Now every download request is refused. The call tries under the cached session, logs in once
  // more, is refused again and gives up: two more download requests, five in all, and a third
  // login token.
  tokens_.SetDownloadReplyOverride(std::string(R"({"code":-1,"msg":"unknown session"})"));
  EXPECT_EQ(GetTaskID("a.iso", url), 0);
  EXPECT_TRUE(Logged("xl创建任务失败"));
  EXPECT_EQ(tokens_.LoginTokensIssued(), 3u) << "one new login for the refused token";
  EXPECT_EQ(FormsTo(makerapi::CP2spTokenService::kDownloadTokenPath).size(), 5u);
}

TEST_F(XLDownloaderHelperTest, ATableThatCannotBeOpenedStillGivesAWorkingId) {
  // Without the data folder the task table cannot be opened. The task is still created and given
  // its token, and the helper does not recreate the folder to store the row.
  std::filesystem::remove_all(DataFolder());
  const std::string url = FileUrl("a.iso");
  const std::int64_t id = GetTaskID("a.iso", url);
  EXPECT_EQ(id, 100);
  EXPECT_EQ(library_.tokens.at(id), ExpectedToken(library_.logins[0], url));
  EXPECT_FALSE(std::filesystem::exists(DataFolder())) << "the data folder is not made here";
}

TEST_F(XLDownloaderHelperTest, AFailedCreateIsLoggedAndStoresNothing) {
  // A nonzero create code means no id, so no token is set and no row is written. TableRows gives
  // an empty string here, not (no table).
  library_.createResult = 4;
  EXPECT_EQ(GetTaskID("a.iso", FileUrl("a.iso")), 0);
  EXPECT_TRUE(Logged("xl创建任务失败"));
  EXPECT_TRUE(library_.tokens.empty());
  EXPECT_EQ(TableRows(), "");
}

TEST_F(XLDownloaderHelperTest, FileNamesThatAreNotOnePlainComponentAreRefused) {
  // The names cover empty, dot names, a parent path, both separators, a drive-relative name, a
  // newline and a wildcard. Each is refused before any request reaches the server.
  for (const char* name : {"", ".", "..", "..\\evil.iso", "sub/a.iso", "C:a.iso", "a\nb.iso", "a*.iso"}) {
    EXPECT_EQ(GetTaskID(name, FileUrl("a.iso")), 0) << name;
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_TRUE(library_.created.empty());
  EXPECT_TRUE(Logged("xl创建任务失败"));
}

TEST_F(XLDownloaderHelperTest, ARowEditedFromOutsideIsReplaced) {
  const std::string url = FileUrl("a.iso");
  ASSERT_EQ(GetTaskID("a.iso", url), 100);
  Touch(SaveFolder() / "a.iso.xltd");
  // The sqlite3 tool rewrites task_id as text outside the helper. The partial file exists, yet the
  // row is not reused: task 101 replaces it.
  sandpiper::test::RunTool({"sqlite3", TaskTableFile().string(), "UPDATE tb_task_info SET task_id = 'abc'"});
  ASSERT_EQ(TableRows(), "a.iso|C:\\images|" + url + "|abc\n");
  EXPECT_EQ(GetTaskID("a.iso", url), 101);
  EXPECT_EQ(TableRows(), "a.iso|C:\\images|" + url + "|101\n");
}

TEST_F(XLDownloaderHelperTest, TheTableOperationsOnTheirOwn) {
  // Opened directly so the table operations can be checked without the library or the token
  // service.
  sqlite_db::Database db;
  ASSERT_TRUE(XLDownloaderHelper::OpenTaskDatabase(db));
  EXPECT_TRUE(XLDownloaderHelper::SaveTaskRecord(db, {"a.iso", "C:\\images", "http://x/a", 5}));
  // Same name, folder and URL with another id replaces the row instead of adding one, so id 5 no
  // longer exists afterwards.
  EXPECT_TRUE(XLDownloaderHelper::SaveTaskRecord(db, {"a.iso", "C:\\images", "http://x/a", 6})) << "replaced";
  EXPECT_TRUE(XLDownloaderHelper::CreateTaskTable(db)) << "creating it again changes nothing";
  const auto found = XLDownloaderHelper::FindTaskRecord(db, "a.iso", "C:\\images", "http://x/a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->task_id, 6);
  EXPECT_FALSE(XLDownloaderHelper::FindTaskRecord(db, "a.iso", "C:\\images", "http://x/b"));
  EXPECT_FALSE(XLDownloaderHelper::DeleteTaskRecord(db, 5)) << "no row with that id";
  EXPECT_TRUE(XLDownloaderHelper::DeleteTaskRecord(db, 6));
  EXPECT_FALSE(XLDownloaderHelper::FindTaskRecord(db, "a.iso", "C:\\images", "http://x/a"));
  // The statement that made the table is stored by SQLite as written.
  const std::string schema = sandpiper::test::RunTool(
      {"sqlite3", TaskTableFile().string(), "SELECT sql || ';' FROM sqlite_master WHERE name = 'tb_task_info'"});
  // The check pins one column line of the stored CREATE statement, trailing spaces included. Any
  // change to the statement's text in the helper shows up here.
  EXPECT_NE(schema.find("file_name TEXT NOT NULL,                     \n"), std::string::npos) << schema;
}

TEST_F(XLDownloaderHelperTest, UnInitStopsThreeUnfinishedTasksAndEndsWithZero) {
  for (const char* name : {"a.iso", "b.iso", "c.iso"}) ASSERT_NE(GetTaskID(name, FileUrl(name)), 0);
  EXPECT_EQ(RunUnInit(), 0);
  // Stops follow the unfinished list's order. Each stop removes its id, so the second query finds
  // the list empty and ends the loop.
  EXPECT_EQ(library_.stopped, (std::vector<std::int64_t>{100, 101, 102}));
  EXPECT_EQ(library_.uninitCalls, 1);
  EXPECT_EQ(library_.unfinishedQueries, 2);
}

// With an empty list the first query ends the loop.
TEST_F(XLDownloaderHelperTest, UnInitWithoutUnfinishedTasksGoesStraightToUninit) {
  EXPECT_EQ(RunUnInit(), 0);
  EXPECT_TRUE(library_.stopped.empty());
  EXPECT_EQ(library_.unfinishedQueries, 1);
  EXPECT_EQ(library_.uninitCalls, 1);
}

TEST_F(XLDownloaderHelperTest, UnInitIsBoundedAndReadsNoMoreThanTheBatch) {
  // Three ids pushed directly. They stay listed through every stop and are reported as 30.
  for (int i = 0; i < 3; ++i) library_.unfinished.push_back(7 + i);
  library_.stickyUnfinished = true;
  library_.reportedCount = 30;  // more than the batch holds
  library_.uninitResult = 12;
  // Even though uninit returns 12, UnInit logs the code and still ends with exit code 0.
  EXPECT_EQ(RunUnInit(), 0);
  // The loop stops after kMaxStopRounds queries. Each round stops a full batch, because the
  // reported 30 is clamped to kXlUnfinishedBatch rather than to the three real ids.
  EXPECT_EQ(library_.unfinishedQueries, XLDownloaderHelper::kMaxStopRounds);
  EXPECT_EQ(library_.stopped.size(), XLDownloaderHelper::kMaxStopRounds * kXlUnfinishedBatch)
      << "24 ids a round, the rest of the batch is zeros";
  EXPECT_EQ(library_.uninitCalls, 1);
  EXPECT_TRUE(Logged("uninit xl sdk failed, error code: 12"));
}

// An exception thrown from uninit still ends the process with code 0.
TEST_F(XLDownloaderHelperTest, ALibraryThatThrowsStillEndsTheProcess) {
  auto functions = library_.Functions();
  functions.uninit = []() -> std::int32_t { throw std::runtime_error("library fault"); };
  XLDownloaderHelper::SetFunctionsForTests(functions);
  EXPECT_EQ(RunUnInit(), 0);
}

TEST_F(XLDownloaderHelperTest, ConcurrentCallsEachGetTheirTask) {
  constexpr int kThreads = 8;
  std::vector<std::int64_t> ids(kThreads);
  std::vector<std::thread> threads;
  // All threads spin on go, so their calls start together and contend for the cached token, the
  // library and the table.
  std::atomic<bool> go{false};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      ids[i] = GetTaskID("f" + std::to_string(i) + ".iso", FileUrl("f" + std::to_string(i) + ".iso"));
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  std::set<std::int64_t> distinct(ids.begin(), ids.end());
  // Eight distinct nonzero ids, eight rows and eight download tokens show that no call lost its
  // task or shared one.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(distinct.count(0), 0u);
  const std::string rows = TableRows();
  EXPECT_EQ(static_cast<int>(std::count(rows.begin(), rows.end(), '\n')), kThreads) << rows;
  for (const auto& [id, token] : library_.tokens) EXPECT_TRUE(token.rfind("xdt.", 0) == 0);
  EXPECT_EQ(library_.tokens.size(), static_cast<std::size_t>(kThreads));
}

TEST_F(XLDownloaderHelperTest, TheTokenRoutesCheckTheSignatureAndTheSession) {
  // Posts straight to the token service's routes, bypassing the helper, to check what the service
  // itself enforces.
  auto post = [this](const char* path, ApiParams form) {
    async_http_client::HttpClient client(server_.BaseUrl() + path);
    const auto response = client.PostForm(async_http_client::Params(form.begin(), form.end()));
    return std::make_pair(response.Data()->status, response.Data()->body);
  };
  ApiParams login{{"m_id", "m"}, {"version_information", "v"}, {"nonce_str", "abcdefghijABCDEFGHIJ0123456789xy"}};
  // The signature covers the three fields before sign is added.
  login["sign"] = CalcQuerySign(login);
  const auto [status, body] = post(makerapi::CP2spTokenService::kLoginTokenPath, login);
  EXPECT_EQ(status, 200) << body;
  const std::string token = nlohmann::json::parse(body).at("login_token");
  EXPECT_TRUE(p2sp_tokens::IsLoginToken(token)) << token;

  ApiParams forged = login;
  // Changing a field after signing makes the service answer 403.
  forged["m_id"] = "other";
  EXPECT_EQ(post(makerapi::CP2spTokenService::kLoginTokenPath, forged).first, 403);

  ApiParams download{{"url", "http://x/a.iso"}, {"session", "xls.unknown"}, {"m_id", "m"},
                     {"version_information", "v"}, {"nonce_str", "abcdefghijABCDEFGHIJ0123456789xy"}};
  download["sign"] = CalcQuerySign(download);
  const auto unknown = post(makerapi::CP2spTokenService::kDownloadTokenPath, download);
  // A session the service never issued gets a reply without task_token.
  EXPECT_EQ(unknown.second.find("task_token"), std::string::npos) << unknown.second;
  download["session"] = p2sp_tokens::SessionFor(token);
  // Erased first so the new signature covers the same kind of field set as the first, without the
  // old sign in it.
  download.erase("sign");
  download["sign"] = CalcQuerySign(download);
  const auto known = post(makerapi::CP2spTokenService::kDownloadTokenPath, download);
  EXPECT_EQ(nlohmann::json::parse(known.second).at("task_token"),
            p2sp_tokens::DownloadTokenFor(p2sp_tokens::SessionFor(token), "http://x/a.iso"));
  // Only the request under a known session counts as an issued download token.
  EXPECT_EQ(tokens_.DownloadTokensIssued(), 1u);
}

TEST_F(XLDownloaderHelperTest, WithoutTheLibraryNothingStartsAndUnInitStillEnds) {
  platform::Machine::Set(L"modules", L"dk.dll", L"");  // the module does not exist
  // With no functions installed the helper must load the module itself, and Machine::Set has made
  // that module absent.
  XLDownloaderHelper::SetFunctionsForTests(std::nullopt);
  EXPECT_FALSE(XLDownloaderHelper::Init());
  EXPECT_EQ(GetTaskID("a.iso", FileUrl("a.iso")), 0);
  // GetTaskID gives 0 without contacting the server.
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_EQ(RunUnInit(), 0);
}

}  // namespace
