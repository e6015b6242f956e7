#pragma once
// The channel to the loading splash (QdSetupLoading.exe) shown while the program starts: the
// pipe "\\.\pipe\Sandpiper" it connects to, the launcher that started it and the job that ends
// it with this program. Messages are narrow text lines ended by LF:
//   the splash greets with the five bytes "hello" (no line end);
//   "state:<text>", "progress:<0..100>", "exit:" go to the splash.
// Used on the UI thread only; no lock.
#include <string>

#include "Share/NamedPipeServer.h"
#include "Share/ProcessLauncher.h"
#include "platform/core/WinTypes.h"

class CSetupLoadingChannel {
 public:
  static constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\Sandpiper";
  static constexpr wchar_t kJobName[] = L"SandpiperLoading";
  static constexpr wchar_t kProgram[] = L"QdSetupLoading.exe";

  // The one channel of the process (made on first use, thread-safe).
  static CSetupLoadingChannel& Instance();

  // Creates the pipe (one instance, duplex, overlapped, byte mode); a failure is not reported.
  CSetupLoadingChannel();
  // Close, then the pipe, then the launcher (which waits for the ended splash).
  ~CSetupLoadingChannel();
  CSetupLoadingChannel(const CSetupLoadingChannel&) = delete;
  CSetupLoadingChannel& operator=(const CSetupLoadingChannel&) = delete;

  // Start-up's steps, in order:
  // Starts the splash, not hidden, with "--pipename", the pipe's name, "--pid", this process's
  // id, "--resoure_dir", the splash's resource folder; the launcher's result.
  int LaunchSplash(const std::wstring& resourceDir = L"loading_uires");
  // Polls the pipe every 100 ms for up to `timeoutMs` (the process clock) until exactly the
  // five bytes "hello" wait there and takes them: true. A client that is not the splash process
  // this channel started is disconnected unheard. False when the splash has ended, or on
  // time-out, after which the splash is ended.
  bool WaitForGreeting(DWORD timeoutMs = 5000);
  // Puts the splash in the kill-on-close job "SandpiperLoading" and keeps the job handle.
  bool BindToJob();

  // "state:" + text + LF (the caller's bytes as they are).
  void SendState(const std::string& text);
  // "progress:" + the percent clamped to 0..100 + LF.
  void SendProgress(int percent);
  // "exit:" + LF; then waits for the splash to end (at most `waitMs`, real time), and Close.
  void SendExit(DWORD waitMs = 10000);
  // Closes the job (which ends the splash) and ends the splash process (exit code 1).
  void Close();

  ProcessLauncher& Launcher() { return launcher_; }
  NamedPipeServer& Pipe() { return pipe_; }
  HANDLE GetJob() const { return job_; }
  void SetJob(HANDLE job) { job_ = job; }

 private:
  // One line to the splash; waits at most a second for room in the pipe, and a splash that is
  // gone costs nothing but the line.
  void Send(const std::string& line);

  HANDLE job_ = nullptr;
  ProcessLauncher launcher_;
  NamedPipeServer pipe_;
};
