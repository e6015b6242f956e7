#include "Share/MainThreadDispatcher.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"

namespace {

// Receiver ids and task ids come from this one counter, so no receiver id equals a task id.
std::atomic<std::uint32_t> g_nextId{0};
std::uint32_t NextId() { return ++g_nextId; }

constexpr DWORD kWindowPollMs = 100;

}  // namespace

// ---- MainThreadTaskItem ------------------------------------------------------------------------

std::int32_t MainThreadTaskItem::Run() {
  if (kind == 1 && callable) return callable(code, param, payload);
  if (kind == 0 && callback) return callback->Invoke(code, param, payload);
  return 0;
}

// ---- CMgrMainThreadTask ------------------------------------------------------------------------

CMgrMainThreadTask::CMgrMainThreadTask() : id_(static_cast<std::int32_t>(NextId())) {
  MainThreadDispatcher::Instance().Register(this, true);
}

CMgrMainThreadTask::~CMgrMainThreadTask() {
  MainThreadDispatcher::Instance().Register(this, false);
  std::lock_guard lock(lock_);
  for (auto& [id, item] : pending_) item->Run();
  pending_.clear();
  taken_.clear();
}

std::int32_t CMgrMainThreadTask::Post(std::unique_ptr<MainThreadTaskItem> item) {
  MainThreadTaskItem* raw = item.get();
  const bool sync = item->sync;
  {
    std::lock_guard lock(lock_);
    item->id = NextId();
    pending_[item->id] = std::move(item);
  }
  const std::int32_t id = static_cast<std::int32_t>(raw->id);
  MainThreadDispatcher::Instance().Dispatch(id_, raw, sync);
  return id;
}

namespace {

std::unique_ptr<MainThreadTaskItem> NewItem(CMgrMainThreadTask* owner, std::uint32_t kind, std::uint32_t code,
                                            std::uint64_t param, std::int64_t payload, bool sync) {
  auto item = std::make_unique<MainThreadTaskItem>();
  item->owner = owner;
  item->kind = kind;
  item->code = code;
  item->param = param;
  item->payload = payload;
  item->sync = sync;
  return item;
}

}  // namespace

std::int32_t CMgrMainThreadTask::PostFunction(MainThreadFunction callable, std::uint32_t code, std::uint64_t param,
                                              std::int64_t payload, bool sync) {
  auto item = NewItem(this, 1, code, param, payload, sync);
  item->callable = std::move(callable);
  return Post(std::move(item));
}

std::int32_t CMgrMainThreadTask::PostObject(std::shared_ptr<IMainThreadCallback> callback, std::uint32_t code,
                                            std::uint64_t param, std::int64_t payload, bool sync) {
  auto item = NewItem(this, 0, code, param, payload, sync);
  item->callback = std::move(callback);
  return Post(std::move(item));
}

bool CMgrMainThreadTask::HasTask(std::uint32_t taskId) {
  std::lock_guard lock(lock_);
  return pending_.count(taskId) != 0;
}

int CMgrMainThreadTask::RemoveTask(std::uint32_t taskId) {
  std::unique_ptr<MainThreadTaskItem> item;
  {
    std::lock_guard lock(lock_);
    auto it = pending_.find(taskId);
    if (it != pending_.end()) {
      item = std::move(it->second);
      pending_.erase(it);
    }
    auto taken = taken_.find(taskId);
    if (taken != taken_.end()) {
      if (!item) item = std::move(taken->second);
      taken_.erase(taken);
    }
  }
  return 1;  // the item is freed here, outside the lock
}

int CMgrMainThreadTask::ClearAll() {
  std::map<std::uint32_t, std::unique_ptr<MainThreadTaskItem>> pending, taken;
  {
    std::lock_guard lock(lock_);
    pending.swap(pending_);
    taken.swap(taken_);
  }
  return 1;
}

std::size_t CMgrMainThreadTask::GetTaskCount() {
  std::lock_guard lock(lock_);
  return pending_.size();
}

int CMgrMainThreadTask::MoveToTaken(std::uint32_t taskId) {
  std::lock_guard lock(lock_);
  auto it = pending_.find(taskId);
  if (it != pending_.end()) {
    taken_[taskId] = std::move(it->second);
    pending_.erase(it);
  }
  return 0;
}

// ---- MainThreadDispatcher ----------------------------------------------------------------------

MainThreadDispatcher::MainThreadDispatcher() : uiThreadId_(platform::GetCurrentThreadId()) {}

MainThreadDispatcher& MainThreadDispatcher::Instance() {
  static MainThreadDispatcher dispatcher;
  return dispatcher;
}

void MainThreadDispatcher::Register(CMgrMainThreadTask* receiver, bool add) {
  std::lock_guard lock(lock_);
  if (add)
    registry_[receiver->GetId()] = receiver;
  else
    registry_.erase(receiver->GetId());
}

CMgrMainThreadTask* MainThreadDispatcher::FindReceiver(std::int32_t receiverId) {
  std::lock_guard lock(lock_);
  auto it = registry_.find(receiverId);
  return it == registry_.end() ? nullptr : it->second;
}

void MainThreadDispatcher::SetWindow(HWND window) {
  std::lock_guard lock(lock_);
  window_ = window;
}

HWND MainThreadDispatcher::GetWindow() {
  std::lock_guard lock(lock_);
  return window_;
}

void MainThreadDispatcher::Dispatch(std::int32_t receiverId, MainThreadTaskItem* item, bool sync) {
  HWND window = GetWindow();
  const WPARAM wParam = static_cast<WPARAM>(static_cast<std::uint32_t>(receiverId));
  const LPARAM lParam = reinterpret_cast<LPARAM>(item);
  if (window) {
    if (sync)
      platform::SendMessageW(window, WM_MAIN_THREAD_TASK, wParam, lParam);
    else
      platform::PostMessageW(window, WM_MAIN_THREAD_TASK, wParam, lParam);  // a failure leaves the item pending
    return;
  }
  if (!sync) {
    Enqueue(receiverId, item);
    return;
  }
  if (platform::GetCurrentThreadId() == uiThreadId_) {
    // The UI thread itself: run at once. A receiver that is not registered has already run and
    // freed its items, so the item is not touched then.
    if (CMgrMainThreadTask* receiver = FindReceiver(receiverId)) {
      const std::uint32_t taskId = item->id;
      item->Run();
      receiver->RemoveTask(taskId);
    }
    return;
  }
  // A worker before any window exists: wait for one. The wait also ends when the receiver goes,
  // because its destruction has then run the call.
  for (;;) {
    window = GetWindow();
    if (window) {
      platform::SendMessageW(window, WM_MAIN_THREAD_TASK, wParam, lParam);
      return;
    }
    if (!FindReceiver(receiverId)) return;
    platform::Sleep(kWindowPollMs);
  }
}

void MainThreadDispatcher::Enqueue(std::int32_t receiverId, MainThreadTaskItem* item) {
  std::lock_guard lock(lock_);
  queue_[receiverId][item->id] = item;
}

void MainThreadDispatcher::Flush() {
  if (!GetWindow()) return;
  std::map<std::int32_t, std::map<std::uint32_t, MainThreadTaskItem*>> queued;
  {
    std::lock_guard lock(lock_);
    queued.swap(queue_);
  }
  for (auto& [receiverId, items] : queued) {
    if (!FindReceiver(receiverId)) continue;  // its destruction already ran and freed them
    for (auto& [taskId, item] : items) Dispatch(receiverId, item, item->sync);
  }
}

void MainThreadDispatcher::OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_MAIN_THREAD_TASK || window != GetWindow()) return;
  CMgrMainThreadTask* receiver = FindReceiver(static_cast<std::int32_t>(static_cast<std::uint32_t>(wParam)));
  if (!receiver) return;
  // The item is looked up by its address among the receiver's pending items, so an item that was
  // removed meanwhile is never read.
  auto* item = reinterpret_cast<MainThreadTaskItem*>(lParam);
  std::uint32_t taskId = 0;
  {
    std::lock_guard lock(receiver->lock_);
    for (auto& [id, pending] : receiver->pending_) {
      if (pending.get() == item) {
        taskId = id;
        break;
      }
    }
  }
  if (taskId == 0 || !receiver->HasTask(taskId)) return;
  item->Run();
  receiver->RemoveTask(taskId);
}

// ---- RunOnUiThread -----------------------------------------------------------------------------

void RunOnUiThread(HWND window, const UiTask& task) {
  auto* copy = new UiTask(task);
  DWORD_PTR result = 0;
  // Sent without a time limit: the caller waits until the closure has run. A failed send means
  // the window's handler never took the copy, so it is freed here.
  if (!platform::SendMessageTimeoutW(window, WM_RUN_ON_UI_THREAD, reinterpret_cast<WPARAM>(copy), 0, SMTO_NORMAL,
                                     INFINITE, &result))
    delete copy;
}

// ---- RunTextTaskOnUiThread -------------------------------------------------------------------

namespace {

void FreeTextTaskRecord(TextTaskRecord* record) {
  delete[] record->text;
  delete record;
}

}  // namespace

void RunTextTaskOnUiThread(HWND window, const std::string& text, TextTaskCallback callback) {
  auto* record = new TextTaskRecord;
  record->text = new char[text.size() + 1];
  std::memcpy(record->text, text.c_str(), text.size() + 1);
  record->callback = std::move(callback);
  DWORD_PTR result = 0;
  // As RunOnUiThread: a failed send means the window never took the record.
  if (!platform::SendMessageTimeoutW(window, WM_RUN_TEXT_TASK, reinterpret_cast<WPARAM>(record), 0, SMTO_NORMAL,
                                     INFINITE, &result))
    FreeTextTaskRecord(record);
}

LRESULT RunTextTaskRecord(WPARAM wParam) {
  // Freed also when the callback throws.
  std::unique_ptr<TextTaskRecord, void (*)(TextTaskRecord*)> record(reinterpret_cast<TextTaskRecord*>(wParam),
                                                                    &FreeTextTaskRecord);
  if (!record) return 0;
  const std::string text = record->text ? std::string(record->text) : std::string();
  if (record->callback) record->callback(text);
  return 0;
}
