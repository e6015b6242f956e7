#pragma once
// A small thread class over a packaged task: the task, the future of its result and the thread
// that runs it once, with an optional external stop flag and a guard against a thread joining
// itself.
//
//   threadtask<bool> task(std::packaged_task<bool()>([] { return work(); }));
//   task.start();            // runs the task on a new thread
//   task.isRunning(0);       // true until the result is ready
//   task.join();             // waits for the thread
//
// Destroying (or resetting) a task joins its thread. A task destroyed or reset on its own
// thread cannot join: it shows "thread id is same" (caption "err") and lets the thread run on
// detached, which is safe because the thread owns the work it runs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/core/MessageBox.h"

template <typename T>
class threadtask {
 public:
  threadtask() = default;
  explicit threadtask(std::packaged_task<T()> task) : task_(std::move(task)), result_(task_.get_future()) {}
  ~threadtask() { stop(); }
  threadtask(const threadtask&) = delete;
  threadtask& operator=(const threadtask&) = delete;

  void setTask(std::packaged_task<T()> task) {
    reset();
    task_ = std::move(task);
    result_ = task_.get_future();
  }
  void setStopFlag(std::atomic<bool>* flag) { stopFlag_ = flag; }

  // Starts the thread (true when it runs, or already ran and has not ended); false without a
  // task or when no thread can be started.
  bool start() {
    if (isRunning(0)) return true;
    if (!task_.valid()) return false;
    try {
      setStop(false);
      thread_ = std::thread(std::move(task_));
      threadId_ = getThreadId();
      if (!thread_.joinable()) throw std::runtime_error("threadtask<bool>::start");
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  // Whether a started task's result is still not ready after waiting up to `milliseconds`.
  bool isRunning(int milliseconds) {
    if (getThreadId() == 0 || !result_.valid()) return false;
    return result_.wait_for(std::chrono::milliseconds(milliseconds)) != std::future_status::ready;
  }

  void join() {
    if (!thread_.joinable()) return;
    if (NumericId(std::this_thread::get_id()) == getThreadId()) {
      platform::MessageBoxW(nullptr, L"thread id is same", L"err", MB_SYSTEMMODAL);
      thread_.detach();
      return;
    }
    thread_.join();
  }

  void setStop(bool value) {
    if (stopFlag_) stopFlag_->store(value);
  }

  void reset() {
    join();
    result_ = std::future<T>();
    stopFlag_ = nullptr;
    threadId_ = 0;
  }

  void stop() {
    setStop(true);
    reset();
  }

  // The thread's numeric id; 0 when there is no thread.
  std::uint64_t getThreadId() const {
    if (!thread_.joinable()) return 0;
    return NumericId(thread_.get_id());
  }

  // The result once it is ready (rethrows what the task threw).
  T get() { return result_.get(); }

 private:
  static std::uint64_t NumericId(std::thread::id id) {
    std::stringstream text;
    text << id;
    std::uint64_t value = 0;
    text >> value;
    return value;
  }

  std::packaged_task<T()> task_;
  std::future<T> result_;
  std::thread thread_;
  std::atomic<bool>* stopFlag_ = nullptr;
  std::uint64_t threadId_ = 0;
};
