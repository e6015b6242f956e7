/*
 * Binds the engine module's C entry points to C++ objects. The XlEngine constructor resolves every
 * name in kEntryNames into entries_ and calls the init entry. Each later operation casts the
 * matching slot to its signature and does nothing when that slot is null. Tasks keep a raw pointer
 * back to their engine and reach the module only through CallTask and QueryTask. Records are
 * zero-filled byte blocks with presets written before each call, and texts are converted to UTF-16
 * before they are copied in.
 */
#include "net/XlEngine.h"

#include <algorithm>
#include <stdexcept>

#include "Utility/TextConvert.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Clock.h"

namespace {

using InitFn = int (*)();
using UnInitFn = void (*)();
using CreateTaskFn = void* (*)(XlEngineTaskParams*);
using TaskFn = int (*)(void*);
using QueryFn = int (*)(void*, XlEngineTaskInfo*);
using SpeedLimitFn = void (*)(std::int32_t);
using UserAgentFn = void (*)(const char16_t*);
using FileSizeFn = int (*)(const char16_t*, std::int64_t*);

// The order must match the Entry enum, because the constructor stores the address for
// kEntryNames[i] in entries_[i] and EntryAs indexes that array by enum value.
constexpr const char* kEntryNames[XlEngine::kEntryCount] = {
    "XL_Init", "XL_UnInit", "XL_CreateTask", "XL_DeleteTask", "XL_StartTask", "XL_StopTask", "XL_ForceStopTask",
    "XL_QueryTaskInfo", "XL_QueryTaskInfoEx", "XL_DelTempFile", "XL_SetSpeedLimit", "XL_SetUploadSpeedLimit",
    "XL_SetProxy", "XL_SetUserAgent", "XL_ParseThunderPrivateUrl", "XL_GetFileSizeWithUrl", "XL_SetFileIdAndSize",
    "XL_SetAdditionInfo", "XL_CreateTaskByURL", "XL_CreateTaskByThunder", "XL_CreateBTTaskByThunder"};

// Gives fields the engine may leave untouched a known value: the state reads 2 (kXlTaskStopped)
// unless overwritten, and error, progress, flag and speed read zero.
void PresetInfo(XlEngineTaskInfo& info) {
  std::fill(std::begin(info.bytes), std::end(info.bytes), 0);
  xl_record::Put<std::int32_t>(info.bytes, XlEngineTaskInfo::kStateOffset, 2);
  xl_record::Put<std::int32_t>(info.bytes, 4, 0);
  xl_record::Put<float>(info.bytes, 1064, 0.0f);
  xl_record::Put<float>(info.bytes, 1165, 0.0f);
  xl_record::Put<std::uint8_t>(info.bytes, 1164, 0);
}

// Code points above U+FFFF become two UTF-16 units. So a 8263-character URL that holds one such
// character needs 8265 units with its terminator, and it is refused.
std::u16string Utf16(const std::wstring& text) { return platform::codepage::ToUtf16(text); }

}  // namespace

// ---- XlEngineTask ----------------------------------------------------------------------

XlEngineTask::~XlEngineTask() {
  if (handle_) Delete();
}

bool XlEngineTask::Start() { return engine_->CallTask(XlEngine::kStartTask, handle_); }

bool XlEngineTask::Stop() { return engine_->CallTask(XlEngine::kStopTask, handle_); }

bool XlEngineTask::ForceStop() { return engine_->CallTask(XlEngine::kForceStopTask, handle_); }

bool XlEngineTask::Delete() {
  const bool result = engine_->CallTask(XlEngine::kDeleteTask, handle_);
  // The handle is cleared whatever the engine answered, so neither the destructor nor the engine
  // teardown deletes it again.
  handle_ = nullptr;
  return result;
}

bool XlEngineTask::Query(XlEngineTaskInfo* info) {
  if (info) PresetInfo(*info);
  return engine_->QueryTask(handle_, info);
}

bool XlEngineTask::StateIs(std::initializer_list<std::int32_t> states) {
  // A failed query (null handle or missing entry) makes every state test false, so such a task is
  // never idle or finished.
  auto info = std::make_unique<XlEngineTaskInfo>();
  if (!Query(info.get())) return false;
  const auto state = xl_record::Get<std::int32_t>(info->bytes, XlEngineTaskInfo::kStateOffset);
  return std::find(states.begin(), states.end(), state) != states.end();
}

bool XlEngineTask::IsDownloading() { return StateIs({3}); }
bool XlEngineTask::IsFinished() { return StateIs({4}); }
bool XlEngineTask::IsFailed() { return StateIs({5}); }
bool XlEngineTask::IsStopping() { return StateIs({6}); }
bool XlEngineTask::IsIdle() { return StateIs({1, 2, 4}); }

template <typename Test>
bool XlEngineTask::WaitFor(Test test, int budgetMs) {
  if (test()) return true;
  // With a budget of 50, the test runs once up front, then after sleeps of 20, 20 and 10 ms, and
  // then gives up at left = -10. A budget of 0 polls for up to 60000 ms.
  std::int64_t left = budgetMs > 0 ? budgetMs : XlEngine::kUnlimitedWaitCapMs;
  for (;;) {
    if (left <= 0) return false;
    platform::Clock().SleepMs(static_cast<std::uint64_t>(std::min<std::int64_t>(XlEngine::kPollStepMs, left)));
    left -= XlEngine::kPollStepMs;
    if (test()) return true;
  }
}

bool XlEngineTask::WaitForDownloading(int budgetMs) {
  return WaitFor([this] { return IsDownloading(); }, budgetMs);
}

bool XlEngineTask::WaitForFinished(int budgetMs) {
  return WaitFor([this] { return IsFinished(); }, budgetMs);
}

bool XlEngineTask::WaitForIdle(int budgetMs) {
  return WaitFor([this] { return IsIdle(); }, budgetMs);
}

// ---- XlEngine ------------------------------------------------------------------------------

const char* XlEngine::EntryName(Entry entry) { return entry < kEntryCount ? kEntryNames[entry] : ""; }

XlEngine::XlEngine(const std::wstring& dllPath) {
  module_ = platform::LoadLibraryW(dllPath.c_str());
  if (!module_) throw std::runtime_error("Cannot LoadLibraryW with: " + WideToUtf8(dllPath));
  for (int i = 0; i < kEntryCount; ++i) entries_[i] = platform::GetProcAddress(module_, kEntryNames[i]);
  const auto init = EntryAs<InitFn>(kInit);
  // A result of 0 from init counts as failure. Because the constructor throws, no destructor runs,
  // so the module is freed and the slots are cleared here.
  if (!init || init() == 0) {
    platform::FreeLibrary(module_);
    module_ = nullptr;
    entries_.fill(nullptr);
    throw std::runtime_error("Cannot Init xldll.");
  }
}

XlEngine::XlEngine(const std::string& dllPathUtf8) : XlEngine(Utf8ToWide(dllPathUtf8)) {}

XlEngine::~XlEngine() {
  // Tasks are torn down while the entry points are still resolved. WaitForIdle(0) waits up to
  // kUnlimitedWaitCapMs per task, and a finished task counts as idle.
  for (auto& task : tasks_) {
    if (!task->Handle()) continue;
    task->ForceStop();
    task->WaitForIdle(0);
    task->Delete();
  }
  if (module_) {
    if (const auto unInit = EntryAs<UnInitFn>(kUnInit)) unInit();
    platform::FreeLibrary(module_);
    module_ = nullptr;
  }
  // By now every task handle is null, so clearing tasks_ makes no engine calls.
  entries_.fill(nullptr);
  tasks_.clear();
}

XlEngineTask* XlEngine::CreateTask(const std::wstring& url, const std::wstring& firstPath,
                                   const std::wstring& secondPath) {
  void* handle = nullptr;
  const auto create = EntryAs<CreateTaskFn>(kCreateTask);
  auto params = std::make_unique<XlEngineTaskParams>();
  // Zeroing first leaves every byte not written below at zero, including the unused tail of each
  // text field.
  std::fill(std::begin(params->bytes), std::end(params->bytes), 0);
  xl_record::Put<std::int32_t>(params->bytes, 18100, 0);
  xl_record::Put<std::int32_t>(params->bytes, 18360, 0);
  xl_record::Put<std::int32_t>(params->bytes, 18364, 5);
  xl_record::Put<std::int32_t>(params->bytes, 18368, 0);
  xl_record::Put<std::int32_t>(params->bytes, 18372, 1);
  // Each text must fit with its terminator, so it may have at most 8263, 519 and 263 units. The
  // chain stops at the first text that does not fit, and the engine is then not asked.
  const bool fits =
      xl_record::PutText(params->bytes, XlEngineTaskParams::kUrlOffset, XlEngineTaskParams::kUrlUnits, Utf16(url)) &&
      xl_record::PutText(params->bytes, XlEngineTaskParams::kFirstPathOffset, XlEngineTaskParams::kFirstPathUnits,
                         Utf16(firstPath)) &&
      xl_record::PutText(params->bytes, XlEngineTaskParams::kSecondPathOffset, XlEngineTaskParams::kSecondPathUnits,
                         Utf16(secondPath));
  if (fits && create) {
    xl_record::Put<std::int32_t>(params->bytes, 18360, 0);
    xl_record::Put<std::int32_t>(params->bytes, 18368, 0);
    xl_record::Put<std::int32_t>(params->bytes, 18372, 1);
    handle = create(params.get());
  }
  params.reset();
  // The task is kept even with a null handle, so the caller always gets a pointer that stays valid
  // until the engine is destroyed.
  tasks_.push_back(std::make_unique<XlEngineTask>(handle, this));
  return tasks_.back().get();
}

XlEngineTask* XlEngine::CreateTask(const std::string& urlUtf8, const std::wstring& firstPath,
                                   const std::wstring& secondPath) {
  return CreateTask(Utf8ToWide(urlUtf8), firstPath, secondPath);
}

void XlEngine::SetUserAgent(const std::wstring& userAgent) {
  // The converted temporary lives until the end of the full expression, so the pointer stays valid
  // for the whole call.
  if (const auto set = EntryAs<UserAgentFn>(kSetUserAgent)) set(Utf16(userAgent).c_str());
}

void XlEngine::SetUserAgent(const std::string& userAgentUtf8) { SetUserAgent(Utf8ToWide(userAgentUtf8)); }

void XlEngine::SetSpeedLimit(std::int32_t limit) {
  if (const auto set = EntryAs<SpeedLimitFn>(kSetSpeedLimit)) set(limit);
}

std::int64_t XlEngine::GetFileSizeWithUrl(const std::wstring& url) {
  std::int64_t size = 0;
  // The entry's status is ignored, and size stays 0 unless the engine writes it.
  if (const auto get = EntryAs<FileSizeFn>(kGetFileSizeWithUrl)) get(Utf16(url).c_str(), &size);
  return size;
}

std::int64_t XlEngine::GetFileSizeWithUrl(const std::string& urlUtf8) { return GetFileSizeWithUrl(Utf8ToWide(urlUtf8)); }

bool XlEngine::CallTask(Entry entry, void* handle) const {
  const auto call = EntryAs<TaskFn>(entry);
  if (!call || !handle) return false;
  return call(handle) != 0;
}

bool XlEngine::QueryTask(void* handle, XlEngineTaskInfo* info) const {
  const auto query = EntryAs<QueryFn>(kQueryTaskInfoEx);
  if (!query || !handle || !info) return false;
  return query(handle, info) != 0;
}
