/*
 * Runs a loading splash as a child process and talks to it over one named pipe. Instance gives the
 * single process-wide object, and its constructor creates the server end of the pipe. The expected
 * order is LaunchSplash, then WaitForGreeting, which returns once that same child has written the
 * greeting, then BindToJob, which ties the child to a kill-on-close job. After that the Send*
 * methods write text lines, and SendExit or Close ends the child. The job handle and the launcher
 * are shared state: Close releases the job and terminates the child through the launcher, and the
 * destructor runs Close before closing the pipe.
 */
#include "Share/CSetupLoadingChannel.h"

#include <algorithm>

#include "platform/core/Clock.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/core/ThreadId.h"
#include "platform/ipc/NamedPipe.h"
#include "platform/process/Job.h"
#include "platform/process/Process.h"

namespace {

// Used as both the outbound and the inbound buffer size of the pipe.
constexpr DWORD kBufferSize = 10240;
constexpr DWORD kGreetingPollMs = 100;
constexpr DWORD kWriteWaitMs = 1000;
constexpr char kGreeting[] = "hello";
// Must equal the greeting's length without its terminator: kGreeting holds six chars, and only the
// first five are ever compared or read.
constexpr DWORD kGreetingSize = 5;

}  // namespace

CSetupLoadingChannel& CSetupLoadingChannel::Instance() {
  // A function-local static is built once, on the first call, and destroyed at process exit, which
  // runs the destructor and so Close.
  static CSetupLoadingChannel channel;
  return channel;
}

// FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when a pipe of this name already exists, and
// the instance limit is 1. The overlapped flag lets Send bound its write wait.
CSetupLoadingChannel::CSetupLoadingChannel()
    : pipe_(kPipeName, PIPE_ACCESS_DUPLEX | WRITE_DAC | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
            PIPE_REJECT_REMOTE_CLIENTS | PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kBufferSize, kBufferSize, 0,
            nullptr) {}

CSetupLoadingChannel::~CSetupLoadingChannel() {
  Close();
  pipe_.Close();
}

int CSetupLoadingChannel::LaunchSplash(const std::wstring& resourceDir) {
  return launcher_.Launch(kProgram,
                          {L"--pipename", kPipeName, L"--pid", std::to_wstring(platform::GetCurrentProcessId()),
                           L"--resoure_dir", resourceDir},
                          false);
}

bool CSetupLoadingChannel::WaitForGreeting(DWORD timeoutMs) {
  const HANDLE pipe = pipe_.GetHandle();
  const DWORD start = platform::GetTickCount();
  for (;;) {
    // This is checked before anything else in each round, so a splash that has exited ends the
    // wait at once rather than after the whole time-out.
    if (launcher_.Wait(false, nullptr)) return false;  // the splash has ended (or never started)
    DWORD available = 0;
    char waiting[kGreetingSize] = {};
    DWORD peeked = 0;
    // Peeking leaves the bytes in the pipe. It fails while no client is connected, or once the
    // client has closed its end.
    if (pipe != INVALID_HANDLE_VALUE &&
        platform::PeekNamedPipe(pipe, waiting, kGreetingSize, &peeked, &available, nullptr)) {
      ULONG client = 0;
      const HANDLE splash = launcher_.GetProcessHandle();
      // The pipe's client process id is compared with the id of the process the launcher started,
      // so a client is accepted only when it is that process.
      if (!platform::GetNamedPipeClientProcessId(pipe, &client) || client != platform::GetProcessId(splash)) {
        platform::DisconnectNamedPipe(pipe);  // not the splash we started
        continue;
      }
      // Only the greeting itself is taken from the pipe; other bytes stay unread.
      if (available == kGreetingSize && peeked == kGreetingSize &&
          std::equal(waiting, waiting + kGreetingSize, kGreeting)) {
        char greeting[kGreetingSize];
        DWORD read = 0;
        if (platform::ReadFile(pipe, greeting, kGreetingSize, &read, nullptr) && read == kGreetingSize &&
            std::equal(greeting, greeting + kGreetingSize, kGreeting))
          return true;
      }
    } else if (pipe != INVALID_HANDLE_VALUE && platform::GetLastError() == ERROR_BROKEN_PIPE) {
      platform::DisconnectNamedPipe(pipe);  // a client that left; the next one may come
    }
    // Unsigned subtraction survives the tick counter wrapping: start 0xFFFFFF00 and now 0x00000100
    // give 0x200, which is 512 ms.
    if (static_cast<DWORD>(platform::GetTickCount() - start) >= timeoutMs) {
      launcher_.Terminate();
      return false;
    }
    platform::Sleep(kGreetingPollMs);
  }
}

bool CSetupLoadingChannel::BindToJob() {
  // When a job of this name already exists, the call opens it rather than creating a new one.
  HANDLE job = platform::CreateJobObjectW(nullptr, kJobName);
  if (!job) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // With this flag, closing the last handle to the job ends every process in it. So both Close and
  // the exit of this process end the splash.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!platform::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !platform::AssignProcessToJobObject(job, launcher_.GetProcessHandle())) {
    platform::CloseHandle(job);
    return false;
  }
  // A job kept from an earlier call is closed only after the new one is fully set up, so a failed
  // call leaves the previous binding in place.
  if (job_) platform::CloseHandle(job_);
  job_ = job;
  return true;
}

void CSetupLoadingChannel::Send(const std::string& line) {
  const HANDLE pipe = pipe_.GetHandle();
  if (pipe == INVALID_HANDLE_VALUE) return;
  // A fresh manual-reset event is made for each call and closed at its end.
  HANDLE event = platform::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) return;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD written = 0;
  // There are three cases: the write completes at once, it is pending and finishes within
  // kWriteWaitMs, or it is pending longer and is cancelled.
  if (!platform::WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &written, &overlapped) &&
      platform::GetLastError() == ERROR_IO_PENDING &&
      platform::WaitForSingleObject(event, kWriteWaitMs) != WAIT_OBJECT_0) {
    platform::CancelIoEx(pipe, &overlapped);
  }
  // The record lives on this stack: the write is over before it goes.
  platform::GetOverlappedResult(pipe, &overlapped, &written, TRUE);
  platform::CloseHandle(event);
}

void CSetupLoadingChannel::SendState(const std::string& text) { Send("state:" + text + "\n"); }

void CSetupLoadingChannel::SendProgress(int percent) {
  // The percent is clamped before formatting: 150 gives "progress:100\n" and -5 gives
  // "progress:0\n".
  Send("progress:" + std::to_string(std::clamp(percent, 0, 100)) + "\n");
}

void CSetupLoadingChannel::SendExit(DWORD waitMs) {
  // The line goes out before the wait so the splash can end by itself. Close then terminates it if
  // waitMs ran out.
  Send("exit:\n");
  platform::OutputDebugStringW(L"等待启动动画退出\n");
  launcher_.WaitFor(waitMs, nullptr);
  platform::OutputDebugStringW(L"动画退出成功\n");
  Close();
}

void CSetupLoadingChannel::Close() {
  // Closing the job ends a splash that was bound to it. Terminate also covers a splash that was
  // never bound. Nulling job_ keeps a second Close from closing the handle again.
  if (job_) platform::CloseHandle(job_);
  launcher_.Terminate();
  job_ = nullptr;
}
