#pragma once
// The binding to a second download engine, a module loaded at run time from a path its creator
// gives, whose entry points are named "XL_Init", "XL_CreateTask", ... . An XlEngine loads the
// module, looks up its 21 entry points, initialises the engine and creates download tasks from
// a URL and two paths; each task is an XlEngineTask owned by the engine, which can be started,
// stopped, queried and waited on. An operation whose entry point the module lacks does nothing
// and reports failure (false, a null handle, a size of 0).
//
// With the stand-in engine (standins/modules/xlengine) the first path is the folder and the
// second the file name of the download.
//
// Texts that do not fit the engine's task record (URL 8263, first path 519, second path 263
// UTF-16 units) are refused: the engine is not asked, and the task has a null handle.
//
// Waits test the task's state every 20 ms (through the process clock) until their budget is
// spent; a budget of 0 or less waits at most kUnlimitedWaitCapMs. Destroying the engine
// force-stops every task in creation order, waits (bounded the same way) until it is idle,
// deletes it, then uninitialises the engine and frees the module.
//
// An engine and its tasks are used from one thread.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/XlEngineRecords.h"
#include "platform/module/Module.h"

class XlEngine;

class XlEngineTask {
 public:
  XlEngineTask(void* handle, XlEngine* engine) : handle_(handle), engine_(engine) {}
  // Deletes the task in the engine when its handle is not null.
  ~XlEngineTask();
  XlEngineTask(const XlEngineTask&) = delete;
  XlEngineTask& operator=(const XlEngineTask&) = delete;

  void* Handle() const { return handle_; }

  bool Start();
  bool Stop();
  bool ForceStop();
  // Deletes the task in the engine; the handle becomes null.
  bool Delete();
  // The engine's information about the task, into a record zero-filled with its presets.
  bool Query(XlEngineTaskInfo* info);

  // Each asks the engine afresh; false when the query fails.
  bool IsDownloading();  // state 3
  bool IsFinished();     // state 4
  bool IsFailed();       // state 5
  bool IsStopping();     // state 6
  bool IsIdle();         // state 1, 2 or 4

  bool WaitForDownloading(int budgetMs);
  bool WaitForFinished(int budgetMs);
  bool WaitForIdle(int budgetMs);

 private:
  bool StateIs(std::initializer_list<std::int32_t> states);
  template <typename Test>
  bool WaitFor(Test test, int budgetMs);

  void* handle_;
  XlEngine* engine_;
};

class XlEngine {
 public:
  // The longest a wait with a budget of 0 or less (and the teardown of a task) waits.
  static constexpr int kUnlimitedWaitCapMs = 60000;
  // Polling step of every wait.
  static constexpr int kPollStepMs = 20;

  // Loads and initialises the engine; throws std::runtime_error "Cannot LoadLibraryW with: "
  // and the path, or "Cannot Init xldll." (the module is freed again).
  explicit XlEngine(const std::wstring& dllPath);
  explicit XlEngine(const std::string& dllPathUtf8);
  ~XlEngine();
  XlEngine(const XlEngine&) = delete;
  XlEngine& operator=(const XlEngine&) = delete;

  // A new task owned by the engine (its handle null when the engine refused or a text is too
  // long for the task record).
  XlEngineTask* CreateTask(const std::wstring& url, const std::wstring& firstPath, const std::wstring& secondPath);
  XlEngineTask* CreateTask(const std::string& urlUtf8, const std::wstring& firstPath, const std::wstring& secondPath);
  void SetUserAgent(const std::wstring& userAgent);
  void SetUserAgent(const std::string& userAgentUtf8);
  void SetSpeedLimit(std::int32_t limit);
  // The engine's size of the URL; 0 when it gives none.
  std::int64_t GetFileSizeWithUrl(const std::wstring& url);
  std::int64_t GetFileSizeWithUrl(const std::string& urlUtf8);

  // Entry points in lookup order.
  enum Entry {
    kInit, kUnInit, kCreateTask, kDeleteTask, kStartTask, kStopTask, kForceStopTask, kQueryTaskInfo,
    kQueryTaskInfoEx, kDelTempFile, kSetSpeedLimit, kSetUploadSpeedLimit, kSetProxy, kSetUserAgent,
    kParseThunderPrivateUrl, kGetFileSizeWithUrl, kSetFileIdAndSize, kSetAdditionInfo, kCreateTaskByURL,
    kCreateTaskByThunder, kCreateBTTaskByThunder, kEntryCount
  };
  static const char* EntryName(Entry entry);
  bool HasEntry(Entry entry) const { return entries_[entry] != nullptr; }

 private:
  friend class XlEngineTask;
  template <typename Fn>
  Fn EntryAs(Entry entry) const {
    return reinterpret_cast<Fn>(entries_[entry]);
  }
  bool CallTask(Entry entry, void* handle) const;
  bool QueryTask(void* handle, XlEngineTaskInfo* info) const;

  HMODULE module_ = nullptr;
  std::vector<std::unique_ptr<XlEngineTask>> tasks_;
  std::array<FARPROC, kEntryCount> entries_{};
};
