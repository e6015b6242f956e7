#include "Share/CommandInteractor.h"

#include <chrono>
#include <cstring>

#include "Utility/Format.h"
#include "Utility/TextConvert.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Sync.h"
#include "platform/core/ThreadId.h"
#include "platform/process/CommandLine.h"

namespace command_interaction {

using platform::CloseHandle;
using platform::SetEvent;
using platform::ResetEvent;
using platform::WaitForSingleObject;
using platform::WaitForMultipleObjects;

// ---- Pipes --------------------------------------------------------------------------------

BOOL CreateOverlappedPipe(HANDLE* readEnd, HANDLE* writeEnd, SECURITY_ATTRIBUTES*, DWORD bufferSize,
                          DWORD readEndFlags, DWORD writeEndFlags) {
  if ((readEndFlags & ~FILE_FLAG_OVERLAPPED) || (writeEndFlags & ~FILE_FLAG_OVERLAPPED)) {
    platform::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (bufferSize == 0) bufferSize = 4096;
  static std::atomic<std::uint32_t> counter{0};
  const std::uint32_t serial = ++counter;
  std::wstring name = FormatWString(L"\\\\.\\Pipe\\RemoteExeAnon.%08x.%08x",
                                    static_cast<unsigned>(platform::GetCurrentProcessId()), serial);
  return platform::CreateNamedPipePair(name, bufferSize, readEndFlags, writeEndFlags, readEnd, writeEnd);
}

// ---- Output queue -------------------------------------------------------------------------

void OutputQueue::Append(const char* data, std::size_t n) {
  if (bytes_.size() - writePos_ < n) {
    if (bytes_.size() - Unread() >= n) {
      std::size_t unread = Unread();
      std::memmove(bytes_.data(), bytes_.data() + readPos_, unread);
      readPos_ = 0;
      writePos_ = unread;
    } else {
      bytes_.resize(static_cast<std::size_t>(writePos_) + n);
    }
  }
  if (n) std::memcpy(bytes_.data() + writePos_, data, n);
  writePos_ += n;
}

void OutputQueue::Consume(std::size_t n) {
  if (n < Unread())
    readPos_ += n;
  else
    Clear();
}

// ---- Channel ------------------------------------------------------------------------------

// One overlapped pipe operation. The OVERLAPPED record's event field, free for the caller's use
// with completion routines, carries the request back to the routine.
struct CommandChannel::PipeIoRequest {
  OVERLAPPED overlapped{};
  std::vector<char> buffer;
  DWORD length = 0;
  HANDLE pipe = nullptr;
  HANDLE event = nullptr;
  CommandChannel* channel = nullptr;

  static PipeIoRequest* From(OVERLAPPED* o) { return static_cast<PipeIoRequest*>(o->hEvent); }
  OVERLAPPED* Arm() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = this;
    return &overlapped;
  }
};

CommandChannel::CommandChannel(HANDLE process, const ChannelPipes& pipes, HANDLE ownerThread)
    : process_(process),
      outputEvent_(platform::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      writeEvent_(platform::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      finishedEvent_(platform::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      ownerThread_(ownerThread) {
  pipes_[0] = pipes.outputRead;
  pipes_[1] = pipes.childInput;
  pipes_[2] = pipes.childOutput;
  pipes_[3] = pipes.inputWrite;
  readRequest_ = std::make_unique<PipeIoRequest>();
  readRequest_->buffer.resize(4097);
  readRequest_->length = 4096;
  readRequest_->pipe = pipes.outputRead;
  readRequest_->event = outputEvent_.load();
  readRequest_->channel = this;
  if (!pipes.outputRead || !platform::QueueUserAPC(&CommandChannel::StartReadProc, ownerThread_,
                                                   reinterpret_cast<ULONG_PTR>(this))) {
    FinishReading();
  }
}

CommandChannel::~CommandChannel() {
  Close();
  CloseHandle(finishedEvent_);
}

void CommandChannel::StartReadProc(ULONG_PTR p) {
  auto* self = reinterpret_cast<CommandChannel*>(p);
  PipeIoRequest* r = self->readRequest_.get();
  if (!platform::ReadFileEx(r->pipe, r->buffer.data(), r->length, r->Arm(), &CommandChannel::OnReadDone)) {
    self->FinishReading();
    self->Close();
  }
}

void CommandChannel::OnReadDone(DWORD error, DWORD bytes, OVERLAPPED* overlapped) {
  PipeIoRequest* r = PipeIoRequest::From(overlapped);
  CommandChannel* self = r->channel;
  const bool gotBytes = error == ERROR_SUCCESS && bytes > 0;
  if (gotBytes) {
    r->buffer[bytes] = 0;
    self->Append(r->buffer.data(), bytes);
  }
  if (self->draining_) {
    // The child has ended and this is the read that was under way then, completed or cancelled:
    // with its bytes delivered, what the child wrote before it ended is either gathered or
    // still in the pipe. Take that too; then the end may be reported.
    self->draining_ = false;
    self->DrainAvailable();
    self->FinishReading();
    if (self->closeAfterRead_) {
      self->Close();
      return;
    }
    // A descendant that holds the output open may still write: reading goes on until the end of
    // the output (a cancelled read is not that end).
    if (!gotBytes && error != ERROR_OPERATION_ABORTED) return;
    if (!self->pipes_[0].load() ||
        !platform::ReadFileEx(r->pipe, r->buffer.data(), r->length, r->Arm(), &CommandChannel::OnReadDone))
      self->CloseFromIoThread();
    return;
  }
  if (gotBytes) {
    // Output that can no longer be read is lost: the channel closes, as when the first read
    // fails, so a child still running is ended and never reads as a success.
    if (!platform::ReadFileEx(r->pipe, r->buffer.data(), r->length, r->Arm(), &CommandChannel::OnReadDone))
      self->CloseFromIoThread();
    return;
  }
  // The end of the output (every writer gone), a cancelled read (the channel closed) or a
  // failure: nothing more will come. The child itself may still run; its end is seen through
  // its process handle.
  self->FinishReading();
}

void CommandChannel::DrainProc(ULONG_PTR p) {
  auto* self = reinterpret_cast<CommandChannel*>(p);
  if (self->readingFinished_.load()) return;
  HANDLE pipe = self->pipes_[0].load();
  if (!pipe) {
    self->FinishReading();
    return;
  }
  // One read is always under way on this thread until the output ends. Its bytes may already
  // have left the pipe with their completion not yet run: cancel it and let its completion,
  // which always comes (as data, as the end or as cancelled), finish the drain.
  self->draining_ = true;
  platform::CancelIoEx(pipe, &self->readRequest_->overlapped);
}

void CommandChannel::WriteProc(ULONG_PTR p) {
  auto* r = reinterpret_cast<PipeIoRequest*>(p);
  if (!platform::WriteFileEx(r->pipe, r->buffer.data(), r->length, r->Arm(), &CommandChannel::OnWriteDone)) {
    r->channel->CloseAfterTheRead();
    delete r;
  }
}

void CommandChannel::OnWriteDone(DWORD, DWORD bytes, OVERLAPPED* overlapped) {
  PipeIoRequest* r = PipeIoRequest::From(overlapped);
  CommandChannel* self = r->channel;
  if (bytes != r->length || self->ProcessEnded())
    self->CloseAfterTheRead();
  else
    self->SignalWhileOpen(self->writeEvent_);
  delete r;
}

void CommandChannel::Append(const char* data, std::size_t n) {
  {
    std::lock_guard lock(outputMutex_);
    output_.Append(data, n);
  }
  SignalWhileOpen(outputEvent_);
}

void CommandChannel::SignalWhileOpen(std::atomic<HANDLE>& event) {
  // Close sets and closes the events under the same lock: a completion that runs after it must
  // not set a handle that is gone (its value may name another object by then).
  std::lock_guard lock(channelMutex_);
  if (HANDLE e = event.load()) SetEvent(e);
}

void CommandChannel::ClearWhileOpen(std::atomic<HANDLE>& event) {
  std::lock_guard lock(channelMutex_);
  if (HANDLE e = event.load()) ResetEvent(e);
}

void CommandChannel::DrainAvailable() {
  HANDLE pipe = pipes_[0].load();
  if (!pipe) return;
  std::vector<char> chunk;
  for (;;) {
    DWORD available = 0;
    if (!platform::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
    chunk.resize(available);
    DWORD got = 0;
    if (!platform::ReadFile(pipe, chunk.data(), available, &got, nullptr) || got == 0) return;
    Append(chunk.data(), got);
  }
}

void CommandChannel::FinishReading() {
  if (!readingFinished_.exchange(true)) SetEvent(finishedEvent_);
}

void CommandChannel::CloseFromIoThread() {
  // Take what the child wrote before it went, then close.
  DrainAvailable();
  FinishReading();
  Close();
}

void CommandChannel::CloseAfterTheRead() {
  // The read under way may already have taken the child's last bytes from the pipe without their
  // completion having run yet (the child can answer a line and end before the line's completion
  // runs here): cancel it and close once its completion has delivered them.
  HANDLE pipe = pipes_[0].load();
  if (readingFinished_.load() || !pipe) {
    CloseFromIoThread();
    return;
  }
  closeAfterRead_ = true;
  draining_ = true;
  platform::CancelIoEx(pipe, &readRequest_->overlapped);
}

bool CommandChannel::ProcessEnded() {
  HANDLE p = process_.load();
  return !p || WaitForSingleObject(p, 0) != WAIT_TIMEOUT;
}

bool CommandChannel::WaitForExit(DWORD milliseconds) {
  HANDLE p = process_.load();
  if (!p) return true;
  DWORD r = WaitForSingleObject(p, milliseconds);
  if (r == WAIT_TIMEOUT) return false;
  // The child has ended (or the channel closed meanwhile). Output it wrote before the end may
  // still sit in the pipe: have the I/O thread gather it before answering.
  if (!readingFinished_.load() && !drainQueued_.exchange(true)) {
    if (!platform::QueueUserAPC(&CommandChannel::DrainProc, ownerThread_, reinterpret_cast<ULONG_PTR>(this)))
      FinishReading();
  }
  WaitForSingleObject(finishedEvent_, INFINITE);
  return true;
}

DWORD CommandChannel::GetExitCode() {
  HANDLE p = process_.load();
  if (p) {
    DWORD code = 0;
    if (platform::GetExitCodeProcess(p, &code)) exitCode_ = code;
  }
  return exitCode_.load();
}

DWORD CommandChannel::GetProcessId() const {
  HANDLE p = process_.load();
  return p ? platform::GetProcessId(p) : 0;
}

bool CommandChannel::WaitForOutput(DWORD milliseconds) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::lock_guard lock(outputMutex_);
      if (output_.Unread()) return true;
      // The signal can outlive its output: a reader may take the output between its append and
      // its signal (a busy machine holds the I/O thread there), or consume it without a read.
      // With nothing waiting it tells nothing; an append after this sets it again.
      ClearWhileOpen(outputEvent_);
    }
    HANDLE handles[2] = {outputEvent_.load(), process_.load()};
    if (!handles[0] || !handles[1]) return false;
    DWORD left = milliseconds;
    if (milliseconds != INFINITE) {
      const auto spent = std::chrono::steady_clock::now() - start;
      const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
      left = ms >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - ms);
    }
    if (WaitForMultipleObjects(2, handles, FALSE, left) != WAIT_OBJECT_0) return false;
  }
}

std::string CommandChannel::ReadOutput() {
  if (HANDLE e = outputEvent_.load()) ResetEvent(e);
  std::lock_guard lock(outputMutex_);
  std::string text;
  if (output_.Unread()) {
    text.assign(output_.Data(), output_.Unread());
    output_.Clear();
  }
  return text;
}

std::wstring CommandChannel::ReadOutputW() { return platform::codepage::AnsiToWideBytes(ReadOutput()); }

std::string CommandChannel::ReadOutputAfter(DWORD milliseconds) {
  platform::Sleep(milliseconds);
  return ReadOutput();
}

std::wstring CommandChannel::ReadOutputWAfter(DWORD milliseconds) {
  platform::Sleep(milliseconds);
  return ReadOutputW();
}

std::string CommandChannel::ReadOutputWithin(DWORD milliseconds) {
  return WaitForOutput(milliseconds) ? ReadOutput() : std::string();
}

std::wstring CommandChannel::ReadOutputWWithin(DWORD milliseconds) {
  return WaitForOutput(milliseconds) ? ReadOutputW() : std::wstring();
}

void CommandChannel::ClearOutput() {
  if (HANDLE e = outputEvent_.load()) ResetEvent(e);
  std::lock_guard lock(outputMutex_);
  output_.Clear();
}

void CommandChannel::ConsumeOutput(std::size_t n) {
  std::lock_guard lock(outputMutex_);
  output_.Consume(n);
}

const char* CommandChannel::PeekOutput() {
  std::lock_guard lock(outputMutex_);
  return output_.Data();
}

std::size_t CommandChannel::OutputSize() {
  std::lock_guard lock(outputMutex_);
  return output_.Unread();
}

void CommandChannel::WriteLineAsync(const std::string& text) {
  HANDLE event = writeEvent_.load();
  if (event) ResetEvent(event);
  auto* r = new PipeIoRequest;
  r->buffer.assign(text.begin(), text.end());
  r->buffer.push_back('\r');
  r->buffer.push_back('\n');
  r->buffer.push_back('\0');
  r->length = static_cast<DWORD>(text.size() + 2);
  r->pipe = pipes_[3].load();
  r->event = event;
  r->channel = this;
  if (!platform::QueueUserAPC(&CommandChannel::WriteProc, ownerThread_, reinterpret_cast<ULONG_PTR>(r))) delete r;
}

void CommandChannel::WriteLineAsyncW(const std::wstring& text) { WriteLineAsync(WideToAnsi(text)); }

bool CommandChannel::WaitForWrite(DWORD milliseconds) {
  HANDLE event = writeEvent_.load();
  return event && WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0;
}

bool CommandChannel::WriteLine(const std::string& text, DWORD wait) {
  WriteLineAsync(text);
  return WaitForWrite(wait);
}

bool CommandChannel::WriteLine(const std::string& text, DWORD delay, DWORD wait) {
  platform::Sleep(delay);
  return WriteLine(text, wait);
}

bool CommandChannel::WriteLineW(const std::wstring& text, DWORD wait) {
  WriteLineAsyncW(text);
  return WaitForWrite(wait);
}

bool CommandChannel::WriteLineW(const std::wstring& text, DWORD delay, DWORD wait) {
  platform::Sleep(delay);
  return WriteLineW(text, wait);
}

void CommandChannel::Invoke(const std::function<void(CommandChannel*)>& function) {
  if (function) function(this);
}

std::future<void> CommandChannel::InvokeAsync(std::function<void(CommandChannel*)> function) {
  return std::async(std::launch::async, [this, function = std::move(function)] {
    if (function) function(this);
  });
}

void CommandChannel::Close() {
  std::lock_guard lock(channelMutex_);
  for (auto* slot : {&outputEvent_, &writeEvent_}) {
    if (HANDLE e = slot->exchange(nullptr)) {
      SetEvent(e);
      CloseHandle(e);
    }
  }
  if (HANDLE p = process_.load()) {
    if (WaitForSingleObject(p, 0) == WAIT_TIMEOUT) {
      // A child that still runs is stopped; 1 tells its waiters it did not finish its work.
      platform::TerminateProcess(p, 1);
      WaitForSingleObject(p, INFINITE);
    }
    DWORD code = 0;
    if (platform::GetExitCodeProcess(p, &code)) exitCode_ = code;
    process_ = nullptr;
    CloseHandle(p);
  }
  for (auto& slot : pipes_) {
    if (HANDLE h = slot.exchange(nullptr)) CloseHandle(h);
  }
  // A read still pending completes as cancelled on the I/O thread and marks the end of the
  // output; until then, waiters for the end are released here.
  FinishReading();
}

// ---- Interactor ---------------------------------------------------------------------------

namespace {
void wakeProc(ULONG_PTR) {}
}  // namespace

CommandInteractor::CommandInteractor(bool redirect) : redirect_(redirect) {
  std::promise<HANDLE> ready;
  auto handle = ready.get_future();
  thread_ = std::thread(&CommandInteractor::ApcThreadProc, this, &ready);
  threadHandle_ = handle.get();
}

void CommandInteractor::ApcThreadProc(std::promise<HANDLE>* ready) {
  ready->set_value(platform::OpenCurrentThread());
  while (!stop_.load()) platform::SleepEx(INFINITE, TRUE);
  // Completions of operations cancelled by the closing of the channels still run here, so their
  // requests are freed.
  while (platform::SleepEx(0, TRUE) == WAIT_IO_COMPLETION) {
  }
}

CommandInteractor::~CommandInteractor() {
  if (!stop_.load()) {
    std::vector<CommandChannel*> list;
    {
      std::lock_guard lock(channelsMutex_);
      for (auto& c : channels_) list.push_back(c.get());
    }
    for (CommandChannel* c : list) {
      c->Close();
      c->WaitForExit(INFINITE);
    }
    stop_ = true;
    platform::QueueUserAPC(&wakeProc, threadHandle_, 0);
  }
  if (thread_.joinable()) thread_.join();
  CloseHandle(threadHandle_);
  std::lock_guard lock(channelsMutex_);
  channels_.clear();
}

std::wstring CommandInteractor::ArgumentCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line = L" ";
  for (const auto& a : arguments) line += L" " + platform::process::QuoteArgument(a);
  return line;
}

CommandChannel* CommandInteractor::Run(const std::string& commandLine) {
  return CreateChannel(L"", AnsiToWide(commandLine), nullptr);
}

CommandChannel* CommandInteractor::RunUtf8(const std::string& commandLine) {
  return CreateChannel(L"", Utf8ToWide(commandLine), nullptr);
}

CommandChannel* CommandInteractor::RunW(const std::wstring& commandLine) {
  return CreateChannel(L"", commandLine, nullptr);
}

CommandChannel* CommandInteractor::RunArgs(const std::string& applicationPath,
                                           const std::vector<std::string>& arguments) {
  std::vector<std::wstring> wide;
  for (const auto& a : arguments) wide.push_back(AnsiToWide(a));
  return RunArgsW(AnsiToWide(applicationPath), wide);
}

CommandChannel* CommandInteractor::RunArgsUtf8(const std::string& applicationPath,
                                               const std::vector<std::string>& arguments) {
  std::vector<std::wstring> wide;
  for (const auto& a : arguments) wide.push_back(Utf8ToWide(a));
  return RunArgsW(Utf8ToWide(applicationPath), wide);
}

CommandChannel* CommandInteractor::RunArgsW(const std::wstring& applicationPath,
                                            const std::vector<std::wstring>& arguments) {
  return CreateChannel(applicationPath, ArgumentCommandLine(arguments), nullptr);
}

CommandChannel* CommandInteractor::CreateChannelAnsi(const std::string& applicationPath,
                                                     const std::string& commandLine) {
  return CreateChannel(AnsiToWide(applicationPath), AnsiToWide(commandLine), nullptr);
}

CommandChannel* CommandInteractor::CreateChannelUtf8(const std::string& applicationPath,
                                                     const std::string& commandLine) {
  return CreateChannel(Utf8ToWide(applicationPath), Utf8ToWide(commandLine), nullptr);
}

CommandChannel* CommandInteractor::CreateChannel(const std::wstring& applicationPath, const std::wstring& commandLine,
                                                 HANDLE token) {
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inputRead = nullptr, inputWrite = nullptr;
  if (!CreateOverlappedPipe(&inputRead, &inputWrite, &sa, 4096, 0, FILE_FLAG_OVERLAPPED)) return nullptr;
  HANDLE outputRead = nullptr, outputWrite = nullptr;
  if (!CreateOverlappedPipe(&outputRead, &outputWrite, &sa, 4096, FILE_FLAG_OVERLAPPED, 0)) {
    CloseHandle(inputRead);
    CloseHandle(inputWrite);
    return nullptr;
  }
  platform::SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
  platform::SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  if (redirect_) {
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  si.hStdInput = inputRead;
  si.hStdOutput = outputWrite;
  si.hStdError = outputWrite;

  std::wstring line = commandLine;
  line.push_back(L'\0');
  const wchar_t* app = applicationPath.empty() ? nullptr : applicationPath.c_str();
  PROCESS_INFORMATION pi{};
  BOOL ok = token ? platform::CreateProcessAsUserW(token, app, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                                   nullptr, &si, &pi)
                  : platform::CreateProcessW(app, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The child holds its own copies of its ends; keeping ours would hide the end of its output.
  CloseHandle(inputRead);
  CloseHandle(outputWrite);
  if (!ok) {
    DWORD error = platform::GetLastError();
    CloseHandle(outputRead);
    CloseHandle(inputWrite);
    platform::SetLastError(error);
    return nullptr;
  }
  CloseHandle(pi.hThread);

  ChannelPipes pipes;
  pipes.outputRead = outputRead;
  pipes.inputWrite = inputWrite;
  auto channel = std::make_unique<CommandChannel>(pi.hProcess, pipes, threadHandle_);
  CommandChannel* raw = channel.get();
  std::lock_guard lock(channelsMutex_);
  channels_.push_back(std::move(channel));
  return raw;
}

}  // namespace command_interaction
