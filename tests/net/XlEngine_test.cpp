/*
 * Tests XlEngine, which loads a download module, resolves its entry points, creates tasks and
 * drives them. It runs against the module built for the tests and against test modules that the
 * engine refuses or finds partial. The built module writes each call it receives as a
 * tab-separated line to a log under the machine root. Calls and CallsNamed read that log back so
 * tests can check arguments and order, and ForgetCalls clears it. Figures decodes a task's info
 * record by fixed offsets, while the fixture's HTTP server serves the files and can stall
 * transfers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/XlEngine.h"
#include "platform/core/Clock.h"
#include "platform/fs/PathMap.h"
#include "platform/module/Module.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/net/DownloadFixture.h"

using makerapi::Fault;
using nettest::DownloadTest;
using nettest::WaitUntil;

namespace {

// Each char becomes one wchar_t, so the text survives only when it is ASCII. Used to pass the same
// URL through the wide overloads.
std::wstring XlWide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Module files of the build, named in the explicit host-path form.
std::wstring StandInPath() { return platform::fs::HostPathText(SANDPIPER_XLENGINE_MODULE); }
// Host-path text for a module in the test modules folder.
std::wstring TestModule(const std::string& name) {
  return platform::fs::HostPathText(std::filesystem::path(SANDPIPER_NET_TEST_MODULES_DIR) / name);
}

// Returns the runtime_error message thrown by construction, or constructed when construction
// succeeds. A constructed engine is destroyed at once.
std::string XlConstructionError(const std::wstring& path) {
  try {
    XlEngine engine(path);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "constructed";
}

// Task figures read from the raw info record. They are all zero when the query fails.
struct STaskFigures {
  std::int32_t state = 0;
  std::int32_t error = 0;
  std::int64_t total = 0;
  std::int64_t downloaded = 0;
  float progress = 0;
};

// The record is allocated on the heap and each field is read with xl_record::Get at its offset, so
// these figures rely on the offsets matching the module's layout.
STaskFigures Figures(XlEngineTask& task) {
  auto info = std::make_unique<XlEngineTaskInfo>();
  STaskFigures figures;
  if (!task.Query(info.get())) return figures;
  figures.state = xl_record::Get<std::int32_t>(info->bytes, XlEngineTaskInfo::kStateOffset);
  figures.error = xl_record::Get<std::int32_t>(info->bytes, XlEngineTaskInfo::kErrorOffset);
  figures.total = xl_record::Get<std::int64_t>(info->bytes, XlEngineTaskInfo::kTotalOffset);
  figures.downloaded = xl_record::Get<std::int64_t>(info->bytes, XlEngineTaskInfo::kDownloadedOffset);
  figures.progress = xl_record::Get<float>(info->bytes, XlEngineTaskInfo::kProgressOffset);
  return figures;
}

class XlEngineTest : public DownloadTest {
 protected:
  std::filesystem::path CallLog() const { return machine_->Root() / "xlengine-calls.log"; }
  // Removes the log so later Calls see only what happens afterwards.
  void ForgetCalls() const { std::filesystem::remove(CallLog()); }
  // The recorded calls, each split at its tabs.
  std::vector<std::vector<std::string>> Calls() const {
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(Bytes(CallLog()));
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> fields;
      std::size_t start = 0;
      for (;;) {
        // On the last field tab is npos, and substr takes the rest of the line. A line without
        // tabs gives one field, and XL_SetSpeedLimit, tab, 0 gives two.
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      calls.push_back(fields);
    }
    return calls;
  }
  // "name id" of the recorded calls whose name is one of `names`.
  std::vector<std::string> CallsNamed(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const auto& call : Calls()) {
      // Output follows the log's order, and a call without arguments is listed by its name alone.
      for (const auto& name : names)
        if (call[0] == name) out.push_back(call.size() > 1 ? call[0] + " " + call[1] : call[0]);
    }
    return out;
  }
};

// ---- Loading and entry points ----

TEST_F(XlEngineTest, AModuleThatCannotLoadOrInitialiseIsRefusedAndNotKept) {
  // A module file that does not exist is refused with its path in the message.
  EXPECT_EQ(XlConstructionError(L"C:\\no\\such\\xldl.dll"), "Cannot LoadLibraryW with: C:\\no\\such\\xldl.dll");
  for (const char* name : {"XlNoInit.dll", "XlInitFails.dll"}) {
    // Modules that load but lack init or fail it are refused and, per the next check, are no
    // longer loaded in the process.
    EXPECT_EQ(XlConstructionError(TestModule(name)), "Cannot Init xldll.") << name;
    EXPECT_EQ(platform::GetModuleHandleW(TestModule(name).c_str()), nullptr) << name;
  }
}

TEST_F(XlEngineTest, MissingEntryPointsDoNothingAndReportFailure) {
  // CreateTask still returns a task object when its entry is missing. Its null handle makes every
  // task operation report failure, and the engine setters do nothing.
  XlEngine engine(TestModule("XlInitOnly.dll"));
  EXPECT_TRUE(engine.HasEntry(XlEngine::kInit));
  EXPECT_FALSE(engine.HasEntry(XlEngine::kCreateTask));
  XlEngineTask* task = engine.CreateTask(FileUrl(), L"C:\\xl", L"data.bin");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->Handle(), nullptr);
  EXPECT_FALSE(task->Start());
  // IsIdle is false too, so a task without a handle is never taken for a ready one.
  EXPECT_FALSE(task->IsIdle());
  EXPECT_FALSE(task->WaitForFinished(40));
  EXPECT_FALSE(task->Delete());
  EXPECT_EQ(engine.GetFileSizeWithUrl(FileUrl()), 0);
  engine.SetUserAgent(L"ignored");
  engine.SetSpeedLimit(10);
}

TEST_F(XlEngineTest, TheStandInIsFoundByItsWindowsNameWithAllItsEntryPoints) {
  // A bare module name is enough to load the built module, and construction calls XL_Init once.
  XlEngine engine(L"xldl.dll");
  for (int entry = 0; entry < XlEngine::kEntryCount; ++entry)
    EXPECT_TRUE(engine.HasEntry(static_cast<XlEngine::Entry>(entry))) << XlEngine::EntryName(static_cast<XlEngine::Entry>(entry));
  EXPECT_EQ(CallsNamed({"XL_Init"}), std::vector<std::string>{"XL_Init"});
}

// ---- Downloads through the stand-in ----

TEST_F(XlEngineTest, DownloadsAFileOverHttp) {
  XlEngine engine(StandInPath());
  // A non-ASCII user agent, which the loop below checks in every request the server saw.
  engine.SetUserAgent(L"SandpiperTest/1.0 (中文)");
  engine.SetSpeedLimit(0);
  XlEngineTask* task = engine.CreateTask(FileUrl(), L"C:\\xl", L"data.bin");
  ASSERT_NE(task->Handle(), nullptr);
  EXPECT_TRUE(task->IsIdle());
  EXPECT_TRUE(task->Start());
  ASSERT_TRUE(task->WaitForFinished(30000));
  EXPECT_TRUE(task->IsIdle());
  const auto target = machine_->DriveC() / "xl" / "data.bin";
  EXPECT_EQ(Md5Of(target), Md5Of(files_ / "data.bin"));
  const STaskFigures figures = Figures(*task);
  EXPECT_EQ(figures.total, static_cast<std::int64_t>(kFileSize));
  EXPECT_EQ(figures.downloaded, static_cast<std::int64_t>(kFileSize));
  EXPECT_FLOAT_EQ(figures.progress, 1.0f);
  for (const auto& request : RequestsFor("/files/data.bin"))
    EXPECT_EQ(request.Header("User-Agent"), "SandpiperTest/1.0 (中文)");
  // The record carried the texts and the five fixed numbers.
  const auto calls = Calls();
  const auto create = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c[0] == "XL_CreateTask"; });
  ASSERT_NE(create, calls.end());
  // The first task the module hands out gets id 1. The last field holds the five fixed numbers
  // joined by commas.
  EXPECT_EQ(*create, (std::vector<std::string>{"XL_CreateTask", "1", FileUrl(), "C:\\xl", "data.bin", "0,0,5,0,1"}));
  EXPECT_EQ(CallsNamed({"XL_SetUserAgent", "XL_SetSpeedLimit"}),
            (std::vector<std::string>{"XL_SetUserAgent SandpiperTest/1.0 (中文)", "XL_SetSpeedLimit 0"}));
}

TEST_F(XlEngineTest, FileSizesFromTheEngine) {
  WriteBytes(files_ / "empty.bin", "");
  XlEngine engine(StandInPath());
  EXPECT_EQ(engine.GetFileSizeWithUrl(FileUrl()), static_cast<std::int64_t>(kFileSize));
  EXPECT_EQ(engine.GetFileSizeWithUrl(XlWide(FileUrl())), static_cast<std::int64_t>(kFileSize));
  EXPECT_EQ(engine.GetFileSizeWithUrl(Url("/files/empty.bin")), 0);
  EXPECT_EQ(engine.GetFileSizeWithUrl(Url("/files/missing.bin")), 0);
}

TEST_F(XlEngineTest, AStoppedTaskKeepsItsBytesAndAStartContinuesIt) {
  // With the stall fault on every file, the first run halts once kFileSize / 2 bytes have arrived.
  server_.SetFault(Fault::kStall, "/files/", -1);
  XlEngine engine(StandInPath());
  XlEngineTask* task = engine.CreateTask(FileUrl(), L"C:\\xl", L"data.bin");
  ASSERT_TRUE(task->Start());
  // A zero budget waits up to the unlimited-wait cap. It returns true once the started task is
  // downloading.
  EXPECT_TRUE(task->WaitForDownloading(0));
  ASSERT_TRUE(WaitUntil([&] { return Figures(*task).downloaded == static_cast<std::int64_t>(kFileSize / 2); }));
  EXPECT_TRUE(task->Stop());
  ASSERT_TRUE(task->WaitForIdle(30000));
  EXPECT_EQ(Figures(*task).state, kXlTaskStopped);
  const auto target = machine_->DriveC() / "xl" / "data.bin";
  // Stopping leaves the first half on disk.
  EXPECT_EQ(Bytes(target), fileBytes_.substr(0, kFileSize / 2));

  server_.ClearFaults();
  ASSERT_TRUE(task->Start());
  ASSERT_TRUE(task->WaitForFinished(30000));
  EXPECT_EQ(Bytes(target), fileBytes_);
  // The restart asks for the rest with a Range header that starts at the half point.
  EXPECT_EQ(RequestsFor("/files/data.bin").back().Header("Range"), "bytes=" + std::to_string(kFileSize / 2) + "-");
}

TEST_F(XlEngineTest, AFailedDownloadIsReported) {
  XlEngine engine(StandInPath());
  XlEngineTask* task = engine.CreateTask(Url("/files/missing.bin"), L"C:\\xl", L"missing.bin");
  ASSERT_TRUE(task->Start());
  ASSERT_TRUE(WaitUntil([&] { return task->IsFailed(); }));
  // A failed task is neither idle nor finished.
  EXPECT_FALSE(task->IsIdle());
  EXPECT_EQ(Figures(*task).error, static_cast<std::int32_t>(CURLE_HTTP_RETURNED_ERROR));
  EXPECT_FALSE(task->WaitForFinished(40));
}

// The engine fetches http(s) only: a host file is neither sized nor copied.
TEST_F(XlEngineTest, AnotherSchemeIsNeverFetched) {
  const std::string url = "file://" + (files_ / "data.bin").string();
  XlEngine engine(StandInPath());
  EXPECT_EQ(engine.GetFileSizeWithUrl(url), 0);
  XlEngineTask* task = engine.CreateTask(url, L"C:\\xl", L"taken.bin");
  ASSERT_TRUE(task->Start());
  ASSERT_TRUE(WaitUntil([&] { return task->IsFailed(); }));
  EXPECT_EQ(Figures(*task).error, static_cast<std::int32_t>(CURLE_UNSUPPORTED_PROTOCOL));
  const auto target = machine_->DriveC() / "xl" / "taken.bin";
  EXPECT_TRUE(!std::filesystem::exists(target) || Bytes(target).empty());
}

// ---- Waits, teardown and record limits ----

TEST_F(XlEngineTest, WaitsTestEveryPollingStepUntilTheirBudgetIsSpent) {
  XlEngine engine(StandInPath());
  XlEngineTask* task = engine.CreateTask(FileUrl(), L"C:\\xl", L"data.bin");  // never started: ready
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  struct Case {
    int budget;
    std::vector<std::uint64_t> sleeps;
  };
  // Steps are 20 ms, and the last step shrinks to what remains, so a 30 ms budget sleeps 20 then
  // 10. There is one query before the first sleep and one after each, hence sleeps plus one
  // queries.
  for (const Case& c : std::vector<Case>{{100, {20, 20, 20, 20, 20}}, {30, {20, 10}}, {20, {20}}}) {
    ForgetCalls();
    const std::size_t before = clock->Sleeps().size();
    EXPECT_FALSE(task->WaitForDownloading(c.budget)) << c.budget;
    const auto sleeps = clock->Sleeps();
    EXPECT_EQ(std::vector<std::uint64_t>(sleeps.begin() + static_cast<std::ptrdiff_t>(before), sleeps.end()), c.sleeps)
        << c.budget;
    EXPECT_EQ(CallsNamed({"XL_QueryTaskInfoEx"}).size(), c.sleeps.size() + 1) << c.budget;
  }
  // A wait without a budget is bounded too.
  const std::size_t before = clock->Sleeps().size();
  // A zero budget polls until kUnlimitedWaitCapMs is spent, one sleep per kPollStepMs.
  EXPECT_FALSE(task->WaitForDownloading(0));
  EXPECT_EQ(clock->Sleeps().size() - before, static_cast<std::size_t>(XlEngine::kUnlimitedWaitCapMs / XlEngine::kPollStepMs));
  // A state already reached needs no sleep.
  const std::size_t again = clock->Sleeps().size();
  // The never-started task is already idle, so the first query answers and no sleep happens.
  EXPECT_TRUE(task->WaitForIdle(0));
  EXPECT_EQ(clock->Sleeps().size(), again);
}

TEST_F(XlEngineTest, DestructionStopsWaitsForAndDeletesEveryTaskInOrderBeforeUnInit) {
  server_.SetFault(Fault::kStall, "/files/data.bin", -1);
  {
    XlEngine engine(StandInPath());
    XlEngineTask* running = engine.CreateTask(FileUrl(), L"C:\\xl", L"data.bin");
    // The slash gets the name refused, so this task has no handle and no module id. The two tasks
    // with handles are ids 1 and 2.
    XlEngineTask* refused = engine.CreateTask(FileUrl(), L"C:\\xl", L"bad/name.bin");
    XlEngineTask* ready = engine.CreateTask(FileUrl(), L"C:\\xl", L"other.bin");
    EXPECT_EQ(refused->Handle(), nullptr);
    ASSERT_TRUE(running->Start());
    ASSERT_TRUE(WaitUntil([&] { return Figures(*running).downloaded == static_cast<std::int64_t>(kFileSize / 2); }));
    EXPECT_NE(ready->Handle(), nullptr);
    ForgetCalls();
  }
  // Destruction handles tasks in creation order, skips the task without a handle, and calls
  // XL_UnInit last.
  EXPECT_EQ(CallsNamed({"XL_ForceStopTask", "XL_DeleteTask", "XL_UnInit"}),
            (std::vector<std::string>{"XL_ForceStopTask 1", "XL_DeleteTask 1", "XL_ForceStopTask 2", "XL_DeleteTask 2",
                                      "XL_UnInit"}));
  // Each task was asked for its state between its stop and its deletion.
  const auto calls = Calls();
  ASSERT_GE(calls.size(), 3u);
  // calls[0] is the stop of task 1, so this query sits between that stop and its delete.
  EXPECT_EQ(calls[1][0], "XL_QueryTaskInfoEx");
  EXPECT_EQ(calls[1][1], "1");
  // After destruction the module is no longer loaded.
  EXPECT_EQ(platform::GetModuleHandleW(StandInPath().c_str()), nullptr);
}

TEST_F(XlEngineTest, TextsLongerThanTheRecordsFieldsAreRefused) {
  const std::wstring url = XlWide(Url("/files/data.bin?pad="));
  const std::wstring smile = L"\U0001F600";  // two UTF-16 units
  auto repeat = [](const std::wstring& text, std::size_t times) {
    std::wstring out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  struct Case {
    const char* name;
    std::wstring url, folder, file;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"URL of 8263 units", url + repeat(L"u", 8263 - url.size()), L"C:\\xl", L"a.bin", true},
      {"URL of 8264 units", url + repeat(L"u", 8264 - url.size()), L"C:\\xl", L"a.bin", false},
      {"folder of 519 units", url, L"C:\\" + repeat(L"f", 516), L"a.bin", true},
      {"folder of 520 units", url, L"C:\\" + repeat(L"f", 517), L"a.bin", false},
      {"name of 263 units", url, L"C:\\xl", repeat(L"n", 263), true},
      {"name of 264 units", url, L"C:\\xl", repeat(L"n", 264), false},
      {"name of 263 units with surrogates", url, L"C:\\xl", repeat(smile, 131) + L"n", true},
      {"name of 264 units with surrogates", url, L"C:\\xl", repeat(smile, 132), false},
  };
  XlEngine engine(StandInPath());
  for (const auto& c : cases) {
    ForgetCalls();
    XlEngineTask* task = engine.CreateTask(c.url, c.folder, c.file);
    EXPECT_EQ(task->Handle() != nullptr, c.accepted) << c.name;
    // A refused text never reaches the engine.
    EXPECT_EQ(CallsNamed({"XL_CreateTask"}).size(), c.accepted ? 1u : 0u) << c.name;
    if (!c.accepted) {
      // A refused task's Start fails as well.
      EXPECT_FALSE(task->Start()) << c.name;
    }
  }
}

}  // namespace
