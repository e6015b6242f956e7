#pragma once
// Carrying calls to the UI thread.
//
// 1. A receiver (CMgrMainThreadTask) posts a callable with a code and two values; the dispatcher
//    hands it to the UI thread with message 31027 to the window last stored with SetWindow, whose
//    handler passes it back to MainThreadDispatcher::OnWindowMessage. Calls made while no window
//    is known are queued and delivered by Flush once one is.
// 2. RunOnUiThread sends one closure to the main window with message 32774 and waits until the
//    window's handler has run it.
// 3. RunTextTaskOnUiThread sends a short text id and a callback taking it to the main window with
//    message 32773 and waits until the window's handler has run it (RunTextTaskRecord).
//
// Every window that can be given to SetWindow handles 31027 by calling OnWindowMessage (its own
// handle, 31027, wParam, lParam) and returns 0; the main window's base calls Flush when it handles
// WM_INITDIALOG. The main window handles 32774 by taking WPARAM as a UiTask*, invoking it, then
// deleting it, and returning 0.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window/WindowTypes.h"

// The private messages.
constexpr UINT WM_MAIN_THREAD_TASK = 31027;      // 0x7933: a dispatcher call
constexpr UINT WM_RUN_ON_UI_THREAD = WM_APP + 6;  // 0x8006: a closure from RunOnUiThread
constexpr UINT WM_RUN_TEXT_TASK = WM_APP + 5;     // 0x8005: a text task from RunTextTaskOnUiThread

class CMgrMainThreadTask;

class IMainThreadCallback {
 public:
  virtual std::int32_t Invoke(std::uint32_t code, std::uint64_t param, std::int64_t payload) = 0;
  virtual ~IMainThreadCallback() = default;
};

using MainThreadFunction = std::function<std::int32_t(std::uint32_t code, std::uint64_t param, std::int64_t payload)>;

// One queued call.
struct MainThreadTaskItem {
  CMgrMainThreadTask* owner = nullptr;
  std::uint32_t kind = 0;  // 1: callable; 0: callback object
  std::uint32_t id = 0;
  std::uint32_t code = 0;
  std::uint64_t param = 0;   // the WPARAM handed to the call
  std::int64_t payload = 0;  // the LPARAM handed to the call; never read or freed here
  std::shared_ptr<IMainThreadCallback> callback;
  MainThreadFunction callable;
  bool sync = false;

  // Calls the callable (kind 1) or the callback object (kind 0); 0 when there is nothing to call.
  std::int32_t Run();
};

// A receiver of UI-thread calls. Destroy receivers on the UI thread.
class CMgrMainThreadTask {
 public:
  CMgrMainThreadTask();
  // Unregisters, then runs every pending item in id order on the destroying thread (with the
  // receiver's lock held: such an item must not post to this receiver) and frees the taken items
  // without running them.
  virtual ~CMgrMainThreadTask();
  CMgrMainThreadTask(const CMgrMainThreadTask&) = delete;
  CMgrMainThreadTask& operator=(const CMgrMainThreadTask&) = delete;

  std::int32_t GetId() const { return id_; }
  // Posts a call to the UI thread from any thread; sync waits until it has run. Returns the task id.
  std::int32_t PostFunction(MainThreadFunction callable, std::uint32_t code, std::uint64_t param,
                            std::int64_t payload, bool sync);
  std::int32_t PostObject(std::shared_ptr<IMainThreadCallback> callback, std::uint32_t code, std::uint64_t param,
                          std::int64_t payload, bool sync);
  bool HasTask(std::uint32_t taskId);
  // Frees the item (pending or taken); always 1.
  int RemoveTask(std::uint32_t taskId);
  // Frees every item without running it; always 1.
  int ClearAll();
  std::size_t GetTaskCount();
  // Moves a pending item to the taken map; always 0.
  int MoveToTaken(std::uint32_t taskId);

 private:
  friend class MainThreadDispatcher;
  std::int32_t Post(std::unique_ptr<MainThreadTaskItem> item);

  std::int32_t id_;
  std::mutex lock_;
  std::map<std::uint32_t, std::unique_ptr<MainThreadTaskItem>> pending_;
  std::map<std::uint32_t, std::unique_ptr<MainThreadTaskItem>> taken_;
};

class MainThreadDispatcher {
 public:
  // The one dispatcher; the thread of the first call is the UI thread.
  static MainThreadDispatcher& Instance();

  void Register(CMgrMainThreadTask* receiver, bool add);
  CMgrMainThreadTask* FindReceiver(std::int32_t receiverId);
  void SetWindow(HWND window);
  HWND GetWindow();
  void Dispatch(std::int32_t receiverId, MainThreadTaskItem* item, bool sync);
  void Enqueue(std::int32_t receiverId, MainThreadTaskItem* item);
  void Flush();
  void OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  MainThreadDispatcher();

  std::mutex lock_;
  DWORD uiThreadId_;
  HWND window_ = nullptr;
  std::map<std::int32_t, std::map<std::uint32_t, MainThreadTaskItem*>> queue_;
  std::map<std::int32_t, CMgrMainThreadTask*> registry_;
};

// The heap object behind the WPARAM of message 32774.
using UiTask = std::function<void()>;

// Runs the closure on the UI thread through the main window and returns after it has run. When
// the window cannot take the message (it does not exist or is destroyed before serving it) the
// closure does not run and its copy is freed.
void RunOnUiThread(HWND window, const UiTask& task);

// The callback of a text task: it gets the text id back on the UI thread.
using TextTaskCallback = std::function<void(const std::string& text)>;
// The heap record behind the WPARAM of message 32773, fields in this order: a heap copy of the
// text with its terminating NUL (new[]), and the callback.
struct TextTaskRecord {
  char* text = nullptr;
  TextTaskCallback callback;
};

// Runs the callback with the text on the UI thread through the main window (message 32773, sent
// without a time limit) and returns after it has run. The window's handler owns the record from
// then on (RunTextTaskRecord). When the window cannot take the message (it does not exist or is
// destroyed before serving it) the callback does not run and the record is freed here.
void RunTextTaskOnUiThread(HWND window, const std::string& text, TextTaskCallback callback);
// The main window's handling of 32773: rebuilds the text from the record at wParam, calls the
// callback with it and frees the record; 0 always (a null record does nothing).
LRESULT RunTextTaskRecord(WPARAM wParam);
