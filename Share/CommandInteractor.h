#pragma once
// Child processes with redirected pipes: Windows tools and other programs started with their
// standard input, output and error on pipes, their output gathered whole.
//
// A CommandInteractor owns one I/O thread and every child started through it; a CommandChannel
// is one running child. All pipe I/O of all channels happens on the interactor's thread, in
// overlapped operations whose completions run there, so the caller's thread never blocks on a
// pipe. Output is gathered as raw bytes and read whole; callers split and parse it themselves.
// Lines written to a child end with CR LF.
//
// Output is never lost: the program keeps no copy of the child's ends of the pipes, so reading
// goes on until the child (and anything it started with the same output) has closed its output,
// and a wait for the child's end also waits until the output it wrote before ending has been
// gathered: the read under way when the child ended is cancelled and its completion (with the
// bytes it may already hold) is delivered, then what is left in the pipe is read, and only then
// is the end reported. A line that completes after the child has ended (or that the pipe did not
// take whole) closes the channel, likewise only once the read under way has delivered what it took.
// A child still running when its channel closes is ended with exit code 1, so it never reads as a
// success.
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/WinTypes.h"
#include "platform/process/Pipe.h"
#include "platform/process/Process.h"

namespace command_interaction {

// A one-way pipe whose ends may each be opened for overlapped I/O. The flags may hold only
// FILE_FLAG_OVERLAPPED (else FALSE with ERROR_INVALID_PARAMETER); a buffer size of 0 means 4096.
// The pipe is named "\\.\Pipe\RemoteExeAnon.<pid>.<counter>" (eight lower-case hex digits each;
// the counter counts the pipes of the process from 1).
BOOL CreateOverlappedPipe(HANDLE* readEnd, HANDLE* writeEnd, SECURITY_ATTRIBUTES* securityAttributes,
                          DWORD bufferSize, DWORD readEndFlags, DWORD writeEndFlags);

// Unread bytes between a read and a write position of a growing byte array.
class OutputQueue {
 public:
  OutputQueue() : bytes_(4096) {}
  // Compacts when that makes room, grows otherwise.
  void Append(const char* data, std::size_t n);
  // Drops n unread bytes (all when n is not smaller than the unread count).
  void Consume(std::size_t n);
  void Clear() { readPos_ = writePos_ = 0; }
  std::size_t Unread() const { return static_cast<std::size_t>(writePos_ - readPos_); }
  const char* Data() const { return bytes_.data() + readPos_; }
  std::size_t Capacity() const { return bytes_.size(); }

 private:
  std::vector<char> bytes_;
  std::uint64_t readPos_ = 0;
  std::uint64_t writePos_ = 0;
};

class CommandChannel;

// The four pipe handles of a channel, in this order: the program's read end of the child's
// output; the child's read end of its input; the child's write end of its output (also its error
// output); the program's write end of the child's input. The program closes the child's two ends
// once the child has its copies, so those two are null in a started channel.
struct ChannelPipes {
  HANDLE outputRead = nullptr;
  HANDLE childInput = nullptr;
  HANDLE childOutput = nullptr;
  HANDLE inputWrite = nullptr;
};

class ProcessCreator {
 public:
  virtual ~ProcessCreator() = default;
};

class CommandInteractor : public ProcessCreator {
 public:
  // redirect: start children hidden with their standard handles on the pipes (true), or with
  // their default window and standard handles (false; their channels then gather nothing).
  explicit CommandInteractor(bool redirect = true);
  ~CommandInteractor() override;
  CommandInteractor(const CommandInteractor&) = delete;
  CommandInteractor& operator=(const CommandInteractor&) = delete;

  // A command line in the ANSI code page, UTF-8 or wide text. Null when the child could not be
  // started.
  CommandChannel* Run(const std::string& commandLine);
  CommandChannel* RunUtf8(const std::string& commandLine);
  CommandChannel* RunW(const std::wstring& commandLine);
  // A program and its arguments; each argument is quoted by the Windows rules, so the child
  // receives it unchanged.
  CommandChannel* RunArgs(const std::string& applicationPath, const std::vector<std::string>& arguments);
  CommandChannel* RunArgsUtf8(const std::string& applicationPath, const std::vector<std::string>& arguments);
  CommandChannel* RunArgsW(const std::wstring& applicationPath, const std::vector<std::wstring>& arguments);

  CommandChannel* CreateChannelAnsi(const std::string& applicationPath, const std::string& commandLine);
  CommandChannel* CreateChannelUtf8(const std::string& applicationPath, const std::string& commandLine);
  // token may be null; with a token the child starts under it (CreateProcessAsUserW).
  CommandChannel* CreateChannel(const std::wstring& applicationPath, const std::wstring& commandLine, HANDLE token);

  // The command line RunArgsW gives a child: one blank, then for each argument a blank and the
  // quoted argument.
  static std::wstring ArgumentCommandLine(const std::vector<std::wstring>& arguments);

 private:
  void ApcThreadProc(std::promise<HANDLE>* ready);

  bool redirect_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  HANDLE threadHandle_ = nullptr;
  std::mutex channelsMutex_;
  std::vector<std::unique_ptr<CommandChannel>> channels_;
};

class CommandChannel {
 public:
  CommandChannel(HANDLE process, const ChannelPipes& pipes, HANDLE ownerThread);
  ~CommandChannel();
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // True when the channel is closed or the child ended within the time (its output then is all
  // gathered); false on time-out.
  bool WaitForExit(DWORD milliseconds);
  bool IsExited() { return WaitForExit(0); }
  // STILL_ACTIVE (259) while the child runs.
  DWORD GetExitCode();
  HANDLE GetProcessHandle() const { return process_.load(); }
  DWORD GetProcessId() const;

  // True when output is waiting or arrives within the time (output already taken, also by
  // ConsumeOutput, is not waiting); false when the child ends first, on time-out, and on a
  // closed channel.
  bool WaitForOutput(DWORD milliseconds);
  // Everything gathered (NUL bytes included), then the queue is emptied.
  std::string ReadOutput();
  // ReadOutput converted from the ANSI code page.
  std::wstring ReadOutputW();
  // Pause the given time on the process clock, then read.
  std::string ReadOutputAfter(DWORD milliseconds);
  std::wstring ReadOutputWAfter(DWORD milliseconds);
  // WaitForOutput, then read; empty when nothing came.
  std::string ReadOutputWithin(DWORD milliseconds);
  std::wstring ReadOutputWWithin(DWORD milliseconds);
  void ClearOutput();
  void ConsumeOutput(std::size_t n);
  // The first unread byte (not terminated; valid until the queue changes).
  const char* PeekOutput();
  std::size_t OutputSize();

  // Queue text + CR LF for the child's input; return at once.
  void WriteLineAsync(const std::string& text);
  void WriteLineAsyncW(const std::wstring& text);
  // True when the last queued line was taken by the pipe within the time.
  bool WaitForWrite(DWORD milliseconds);
  bool WriteLine(const std::string& text, DWORD wait);
  bool WriteLine(const std::string& text, DWORD delay, DWORD wait);
  bool WriteLineW(const std::wstring& text, DWORD wait);
  bool WriteLineW(const std::wstring& text, DWORD delay, DWORD wait);

  void Invoke(const std::function<void(CommandChannel*)>& function);
  std::future<void> InvokeAsync(std::function<void(CommandChannel*)> function);

  // Idempotent, any thread: wakes waiters, ends a child that still runs (exit code 1), keeps its
  // exit code, and closes the process and pipe handles. Gathered output stays readable.
  void Close();

 private:
  struct PipeIoRequest;
  static void StartReadProc(ULONG_PTR channel);
  static void DrainProc(ULONG_PTR channel);
  static void WriteProc(ULONG_PTR request);
  static void OnReadDone(DWORD error, DWORD bytes, OVERLAPPED* overlapped);
  static void OnWriteDone(DWORD error, DWORD bytes, OVERLAPPED* overlapped);

  bool ProcessEnded();
  void Append(const char* data, std::size_t n);
  // I/O thread: gathers what the output pipe holds now.
  void DrainAvailable();
  void FinishReading();
  // I/O thread, from a read's completion (no read under way): gathers what is left, then closes.
  void CloseFromIoThread();
  // I/O thread, outside a read's completion (a read is under way until reading has finished).
  void CloseAfterTheRead();
  void SignalWhileOpen(std::atomic<HANDLE>& event);
  void ClearWhileOpen(std::atomic<HANDLE>& event);

  std::atomic<HANDLE> process_;
  std::atomic<HANDLE> outputEvent_;
  std::atomic<HANDLE> writeEvent_;
  HANDLE finishedEvent_;  // set once no more output will be gathered
  HANDLE ownerThread_;
  std::mutex channelMutex_;
  std::mutex outputMutex_;
  OutputQueue output_;
  std::atomic<HANDLE> pipes_[4];
  std::atomic<DWORD> exitCode_{0};
  std::atomic<bool> readingFinished_{false};
  std::atomic<bool> drainQueued_{false};
  bool draining_ = false;  // I/O thread only: the child ended, the read under way was cancelled
  bool closeAfterRead_ = false;  // I/O thread only: close once the cancelled read has completed
  std::unique_ptr<PipeIoRequest> readRequest_;
};

}  // namespace command_interaction
