/*
 * Keeps one running instance per mutex name. IsSingle creates the named mutex and reads
 * ERROR_ALREADY_EXISTS as a sign that another instance runs; in that case it can wait for that
 * instance's window and bring it to the front. Release, CloseMutex, Uninit and the destructor all
 * close the held handle.
 */
#include "Share/CSingleExe.h"

#include "Utility/WindowHelpers.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/ipc/Mutex.h"

CSingleExe::CSingleExe() { Reset(); }

CSingleExe::CSingleExe(const std::wstring& mutexName, const std::wstring& windowClass, const std::wstring& windowTitle) {
  Reset();
  mutexName_ = mutexName;
  windowClass_ = windowClass;
  windowTitle_ = windowTitle;
}

CSingleExe::~CSingleExe() { Release(); }

bool CSingleExe::IsSingle() {
  CloseMutex();
  mutex_ = platform::CreateMutexW(nullptr, FALSE, mutexName_.c_str());
  if (!mutex_) return false;
  // CreateMutexW returns a handle to an existing mutex as well, so the last error is the only way
  // to tell the two cases apart. The handle is kept in both cases.
  if (platform::GetLastError() != ERROR_ALREADY_EXISTS) return true;
  if (activate_) ActivateExisting();
  return false;
}

bool CSingleExe::Release() {
  if (mutex_ && mutex_ != INVALID_HANDLE_VALUE) {
    platform::CloseHandle(mutex_);
    mutex_ = nullptr;
  }
  return true;
}

bool CSingleExe::Uninit() {
  CloseMutex();
  return true;
}

void CSingleExe::Reset() {
  mutexName_.clear();
  windowClass_.clear();
  mutex_ = nullptr;
  activate_ = true;
  findTimeoutMs_ = kDefaultFindTimeoutMs;
}

bool CSingleExe::CloseMutex() { return Release(); }

bool CSingleExe::ActivateExisting() {
  // The window is matched by both class and title, waiting up to findTimeoutMs_; a negative
  // time-out turns into a very large DWORD.
  HWND window = WaitForWindow(windowClass_, windowTitle_, static_cast<DWORD>(findTimeoutMs_));
  if (!window) return false;
  return BringWindowToTopEx(window, HWND_TOP) != 0;
}
