#pragma once
// The single-instance guard: a named mutex (platform/ipc/Mutex.h, machine-wide) tells whether
// another instance runs; when one does, its main window is found by class and title through
// the window directory and brought to the front. Used on the UI thread during start-up.
#include <string>

#include "platform/core/WinTypes.h"

class CSingleExe {
 public:
  static constexpr int kDefaultFindTimeoutMs = 120000;

  CSingleExe();
  CSingleExe(const std::wstring& mutexName, const std::wstring& windowClass, const std::wstring& windowTitle);
  // Releases the mutex.
  virtual ~CSingleExe();
  CSingleExe(const CSingleExe&) = delete;
  CSingleExe& operator=(const CSingleExe&) = delete;

  // True when this process is the first instance (it then holds the name until Release or
  // destruction). Otherwise false, after bringing the running instance's window to the front
  // when the activate flag is set. A mutex held from an earlier call is closed first.
  virtual bool IsSingle();
  // Closes the mutex handle if one is held; true.
  virtual bool Release();
  virtual bool Uninit();
  // Clears the mutex name and window class (not the title), forgets the handle without closing
  // it, activate on, find time-out 120000 ms.
  virtual void Reset();
  virtual bool CloseMutex();

  // Waits up to the find time-out for the other instance's window and brings it to the front;
  // false when it is not found.
  bool ActivateExisting();

  void SetMutexName(const std::wstring& name) { mutexName_ = name; }
  const std::wstring& GetMutexName() const { return mutexName_; }
  void SetWndClass(const std::wstring& windowClass) { windowClass_ = windowClass; }
  const std::wstring& GetWndClass() const { return windowClass_; }
  void SetWndTitle(std::wstring title) { windowTitle_ = std::move(title); }
  const std::wstring& GetWndTitle() const { return windowTitle_; }
  void SetFindTimeout(int milliseconds) { findTimeoutMs_ = milliseconds; }
  int GetFindTimeout() const { return findTimeoutMs_; }
  void SetActivate(bool activate) { activate_ = activate; }
  bool GetActivate() const { return activate_; }
  HANDLE GetMutexHandle() const { return mutex_; }

 private:
  std::wstring mutexName_;
  std::wstring windowClass_;
  std::wstring windowTitle_;
  HANDLE mutex_ = nullptr;
  bool activate_ = true;
  int findTimeoutMs_ = kDefaultFindTimeoutMs;
};
