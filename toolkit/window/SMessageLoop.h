#pragma once
// The toolkit's message loop over the window system's queue: messages go through the message
// filters (the newest first; one that answers TRUE keeps the message from being dispatched),
// then DispatchMessageW. Whenever the queue runs dry after a message, the idle handlers run once.
//
// Loops nest: a modal dialog runs its own loop inside a handler of the loop below it. Quit ends
// only the loop it is called on. WM_QUIT ends the running loop and is remembered (ReceivedQuit,
// GetExitCode), so that a modal loop can post it again for the loop below.
#include <vector>

#include "platform/window/WindowTypes.h"

namespace SOUI {

struct IMsgFilter {
  virtual ~IMsgFilter() = default;
  virtual BOOL PreTranslateMessage(MSG* msg) = 0;
};

struct IIdleHandler {
  virtual ~IIdleHandler() = default;
  virtual BOOL OnIdle() = 0;
};

class SMessageLoop {
 public:
  virtual ~SMessageLoop() = default;

  // Duplicates are refused (false).
  bool AddMessageFilter(IMsgFilter* filter);
  bool RemoveMessageFilter(IMsgFilter* filter);
  bool AddIdleHandler(IIdleHandler* handler);
  bool RemoveIdleHandler(IIdleHandler* handler);

  // Runs until Quit or WM_QUIT; returns the exit code (WM_QUIT's wParam, or Quit's code).
  int Run();
  // Ends this loop after the message it is handling (wakes it when it waits).
  void Quit(int exitCode = 0);
  bool IsRunning() const { return running_; }
  bool ReceivedQuit() const { return gotQuit_; }
  int GetExitCode() const { return exitCode_; }

  virtual BOOL PreTranslateMessage(MSG* msg);
  // Runs the idle handlers once; FALSE: wait for the next message before idling again.
  virtual BOOL OnIdle(int idleCount);

 private:
  std::vector<IMsgFilter*> filters_;
  std::vector<IIdleHandler*> idle_;
  bool running_ = false;
  bool quit_ = false;
  bool gotQuit_ = false;
  int exitCode_ = 0;
};

}  // namespace SOUI
