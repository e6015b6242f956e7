#include "Share/CommandInteractor.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/AsyncIo.h"
#include "platform/fs/IoObject.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/platform/process/ProcessTestSupport.h"

using command_interaction::CommandChannel;
using command_interaction::CommandInteractor;
using command_interaction::CreateOverlappedPipe;
using command_interaction::OutputQueue;
using namespace sandpiper::test;

namespace {

// The child program by its host path, in the explicit form the path calls take.
const std::string kChild = platform::codepage::WideToUtf8Bytes(platform::fs::HostPathText(SANDPIPER_TEST_CHILD));

CommandChannel* RunChild(CommandInteractor& ci, const std::vector<std::string>& args) {
  return ci.RunArgsUtf8(kChild, args);
}

TEST(CommandInteractor, LargeOutputArrivesWholeAfterTheEnd) {
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"print", "100000"});
  ASSERT_NE(ch, nullptr);
  EXPECT_TRUE(ch->WaitForExit(INFINITE));
  EXPECT_EQ(ch->GetExitCode(), 0u);
  EXPECT_EQ(ch->ReadOutput(), ChildPattern(100000));
  EXPECT_EQ(ch->ReadOutput(), "");  // a second read finds nothing new
}

TEST(CommandInteractor, StreamingCollectsEveryChunkInOrder) {
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"print", "50000"});
  ASSERT_NE(ch, nullptr);
  std::string all;
  int wakeUps = 0;
  while (!ch->IsExited()) {
    if (ch->WaitForOutput(INFINITE)) {
      ++wakeUps;
      all += ch->ReadOutput();
    }
  }
  EXPECT_TRUE(ch->WaitForExit(INFINITE));
  all += ch->ReadOutput();
  EXPECT_EQ(all, ChildPattern(50000));
  EXPECT_GE(wakeUps, 1);
}

TEST(CommandInteractor, ANulByteDoesNotCutTheOutput) {
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"nul"});
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(ch->WaitForExit(INFINITE));
  EXPECT_EQ(ch->OutputSize(), 12u);
  EXPECT_EQ(std::string(ch->PeekOutput(), 12), std::string("before\0after", 12));
  EXPECT_EQ(ch->ReadOutput(), std::string("before\0after", 12));
}

TEST(CommandInteractor, ExitCodesPassThrough) {
  CommandInteractor ci;
  std::vector<std::pair<DWORD, CommandChannel*>> runs;
  for (DWORD code : {0u, 2u, 42u, 255u}) runs.emplace_back(code, RunChild(ci, {"exit", std::to_string(code)}));
  for (auto& [code, ch] : runs) {
    ASSERT_NE(ch, nullptr);
    EXPECT_TRUE(ch->WaitForExit(INFINITE));
    EXPECT_EQ(ch->GetExitCode(), code);
  }
}

TEST(CommandInteractor, ADialogueWithWriteLine) {
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"echo"});
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(ch->WaitForOutput(INFINITE));
  std::string prompt;
  while (prompt.size() < 6 && ch->WaitForOutput(INFINITE)) prompt += ch->ReadOutput();
  EXPECT_EQ(prompt, "ready>");
  ch->ClearOutput();

  EXPECT_TRUE(ch->WriteLine("hello world", INFINITE));
  std::string answer;
  while (answer.size() < 16 && ch->WaitForOutput(INFINITE)) answer += ch->ReadOutput();
  EXPECT_EQ(answer, "got:hello world;");

  EXPECT_TRUE(ch->WriteLineW(L"第二行", INFINITE));  // written in the ANSI code page
  std::string second;
  while (second.size() < 11 && ch->WaitForOutput(INFINITE)) second += ch->ReadOutput();
  EXPECT_EQ(second, "got:\xb5\xda\xb6\xfe\xd0\xd0;");

  ch->WriteLineAsync("quit");
  EXPECT_TRUE(ch->WaitForExit(INFINITE));
  EXPECT_EQ(ch->GetExitCode(), 7u);
  EXPECT_EQ(ch->ReadOutput(), "bye");
}

TEST(CommandInteractor, WaitsBeforeWritingGoThroughTheClock) {
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"echo"});
  ASSERT_NE(ch, nullptr);
  EXPECT_TRUE(ch->WriteLine("one", 1000, INFINITE));
  std::string seen = ch->ReadOutputAfter(250);
  while (seen.find("got:one;") == std::string::npos && ch->WaitForOutput(INFINITE)) seen += ch->ReadOutput();
  EXPECT_NE(seen.find("got:one;"), std::string::npos);
  EXPECT_EQ(clock->Sleeps(), (std::vector<std::uint64_t>{1000, 250}));
  ch->Close();
}

TEST(CommandInteractor, RunningChildReadsStillActiveUntilItEnds) {
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"hang"});
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->ReadOutputWithin(INFINITE), "started");
  EXPECT_EQ(ch->GetExitCode(), STILL_ACTIVE);
  EXPECT_FALSE(ch->IsExited());
  EXPECT_FALSE(ch->WaitForExit(0));
  EXPECT_NE(ch->GetProcessId(), 0u);
  EXPECT_NE(ch->GetProcessHandle(), nullptr);
  ch->Close();
}

TEST(CommandInteractor, AChildKilledFromOutsideReadsNonZero) {
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"hang"});
  ASSERT_NE(ch, nullptr);
  ch->ReadOutputWithin(INFINITE);
  ASSERT_EQ(::kill(static_cast<pid_t>(ch->GetProcessId()), SIGKILL), 0);
  EXPECT_FALSE(ch->WaitForOutput(INFINITE));  // the end, not output, wakes it
  EXPECT_TRUE(ch->WaitForExit(INFINITE));
  EXPECT_NE(ch->GetExitCode(), 0u);
  EXPECT_NE(ch->GetExitCode(), STILL_ACTIVE);
}

TEST(CommandInteractor, ClosingARunningChildEndsItWithCodeOne) {
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"hang"});
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->ReadOutputWithin(INFINITE), "started");
  const int pid = static_cast<int>(ch->GetProcessId());
  ch->Close();
  EXPECT_EQ(ch->GetExitCode(), 1u);
  EXPECT_EQ(ch->GetProcessHandle(), nullptr);
  EXPECT_TRUE(ch->IsExited());
  EXPECT_FALSE(ch->WaitForOutput(INFINITE));
  EXPECT_FALSE(ch->WaitForWrite(INFINITE));
  EXPECT_FALSE(ch->WriteLine("late", 0, INFINITE));
  EXPECT_FALSE(IsLive(pid));
  ch->Close();  // again: nothing changes
  EXPECT_EQ(ch->GetExitCode(), 1u);
}

TEST(CommandInteractor, DestroyingTheInteractorEndsItsChildren) {
  int pid = 0;
  {
    CommandInteractor ci;
    CommandChannel* ch = RunChild(ci, {"hang"});
    ASSERT_NE(ch, nullptr);
    ch->ReadOutputWithin(INFINITE);
    pid = static_cast<int>(ch->GetProcessId());
    EXPECT_TRUE(IsLive(pid));
  }
  EXPECT_FALSE(IsLive(pid));
}

TEST(CommandInteractor, AChildThatEndsSilentlyEndsTheStreamingLoop) {
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"exit", "0"});
  ASSERT_NE(ch, nullptr);
  EXPECT_FALSE(ch->WaitForOutput(INFINITE));
  EXPECT_TRUE(ch->IsExited());
  EXPECT_EQ(ch->ReadOutput(), "");
}

TEST(CommandInteractor, OutputIsGatheredEvenWhenADescendantKeepsThePipeOpen) {
  std::filesystem::path pidFile =
      std::filesystem::temp_directory_path() / ("sp-keep-" + std::to_string(::getpid()) + ".pid");
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"output-then-exit-keeping-pipe", "30000", pidFile.string()});
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(ch->WaitForExit(INFINITE));
  EXPECT_EQ(ch->GetExitCode(), 0u);
  EXPECT_EQ(ch->ReadOutput(), ChildPattern(30000));
  int grandchild = ReadPidFile(pidFile);
  std::filesystem::remove(pidFile);
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(WaitGone(grandchild, 10000));
}

// The end of a child is reported only with everything it wrote: the last read of its output
// may be under way (bytes taken from the pipe, not yet delivered) when the child has already
// gone, and nothing else may read the pipe meanwhile. Short children at once, each read whole
// right after the wait or in a streaming loop (CommandChannel.TheEndWaitsForBytesAReadHasAlreadyTaken
// holds the I/O layer at that moment on purpose).
TEST(CommandInteractor, TheLastOutputIsDeliveredBeforeTheEndIsReported) {
  CommandInteractor ci;
  const std::size_t sizes[] = {40, 64, 4095, 4096, 4097, 10000};
  for (int round = 0; round < 10; ++round) {
    std::vector<std::pair<std::size_t, CommandChannel*>> children;
    for (int i = 0; i < 12; ++i) {
      const std::size_t size = sizes[(round + i) % 6];
      children.emplace_back(size, RunChild(ci, {"print", std::to_string(size)}));
      ASSERT_NE(children.back().second, nullptr);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      auto [size, ch] = children[i];
      SCOPED_TRACE(testing::Message() << "round " << round << ", child " << i << ", " << size << " bytes");
      std::string all;
      if (i % 2 == 0) {
        ASSERT_TRUE(ch->WaitForExit(INFINITE));
      } else {
        while (!ch->IsExited()) {
          if (ch->WaitForOutput(INFINITE)) all += ch->ReadOutput();
        }
      }
      all += ch->ReadOutput();
      EXPECT_EQ(all.size(), size);
      EXPECT_EQ(all, ChildPattern(size));
    }
    if (HasFailure()) break;
  }
}

TEST(CommandInteractor, StandardErrorIsGatheredToo) {
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"stderr"});
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(ch->WaitForExit(INFINITE));
  EXPECT_EQ(ch->ReadOutput(), "out;err;");
}

TEST(CommandInteractor, ArgumentsAreQuotedSoTheChildGetsThemUnchanged) {
  EXPECT_EQ(CommandInteractor::ArgumentCommandLine({L"/enum", L"{current}"}), L"  /enum {current}");
  EXPECT_EQ(CommandInteractor::ArgumentCommandLine({L"a b", L"", L"x\"y"}), L"  \"a b\" \"\" \"x\\\"y\"");
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"args", "a b", "", "x\"y", "back\\", "C:\\Program Files\\"});
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(ch->WaitForExit(INFINITE));
  EXPECT_EQ(ch->ReadOutput(), "[a b]\n[]\n[x\"y]\n[back\\]\n[C:\\Program Files\\]\n");
}

TEST(CommandInteractor, ACommandLineNamesTheProgramFirst) {
  CommandInteractor ci;
  CommandChannel* ch = ci.RunUtf8("\"" + kChild + "\" args one \"two three\"");
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(ch->WaitForExit(INFINITE));
  EXPECT_EQ(ch->ReadOutput(), "[one]\n[two three]\n");
  CommandChannel* wide = ci.RunW(platform::codepage::Utf8ToWideBytes(kChild) + L" args 中");
  ASSERT_NE(wide, nullptr);
  ASSERT_TRUE(wide->WaitForExit(INFINITE));
  EXPECT_EQ(wide->ReadOutput(), "[中]\n");
}

TEST(CommandInteractor, AnsiCommandLinesReachTheChildAsTheirText) {
  TempMachine machine;  // the ANSI code page is 936 (GBK)
  const std::string path = "\xd6\xd0\xce\xc4 \xc2\xb7\xbe\xb6";  // "中文 路径"
  const std::string image = "\xd3\xb3\xcf\xf1";                  // "映像"
  CommandInteractor ci;
  CommandChannel* line = ci.Run("\"" + kChild + "\" args \"" + path + "\" " + image);
  CommandChannel* args = ci.RunArgs(kChild, {"args", path, image});
  for (CommandChannel* ch : {line, args}) {
    ASSERT_NE(ch, nullptr);
    ASSERT_TRUE(ch->WaitForExit(INFINITE));
    EXPECT_EQ(ch->GetExitCode(), 0u);
    EXPECT_EQ(ch->ReadOutput(), "[中文 路径]\n[映像]\n");  // the child's arguments, in UTF-8
  }
}

TEST(CommandInteractor, ToolOutputInTheAnsiCodePageReadsAsWideText) {
  TempMachine machine;
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"gbk"});
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(ch->WaitForExit(INFINITE));
  EXPECT_EQ(ch->OutputSize(), 40u);
  EXPECT_EQ(ch->ReadOutputW(), L"部署映像服务和管理工具\r\n操作成功完成。\r\n");
  EXPECT_EQ(ch->ReadOutputW(), L"");

  // The conversion follows the code-page setting: in 1252 each of these bytes is one letter.
  machine.WriteIni("[codepage]\nansi=1252\n");
  CommandChannel* latin = RunChild(ci, {"gbk"});
  ASSERT_NE(latin, nullptr);
  ASSERT_TRUE(latin->WaitForExit(INFINITE));
  const std::string bytes(latin->PeekOutput(), latin->OutputSize());
  ASSERT_EQ(bytes.size(), 40u);
  std::wstring expected;
  for (unsigned char b : bytes) expected += static_cast<wchar_t>(b);
  EXPECT_EQ(latin->ReadOutputWWithin(INFINITE), expected);
}

TEST(CommandChannel, AReadThatCannotBeIssuedAgainClosesTheChannel) {
  StartedChild child;
  ASSERT_TRUE(StartChild({L"hang"}, child));
  const int pid = static_cast<int>(child.pid);
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreateOverlappedPipe(&readEnd, &writeEnd, nullptr, 0, FILE_FLAG_OVERLAPPED, 0));
  // A second handle keeps the pipe end open (its read goes on) once the channel's handle is gone.
  HANDLE keep = platform::DuplicateObjectHandle(readEnd);
  // The test thread is the channel's I/O thread: its alertable waits run the channel's reads.
  HANDLE self = platform::OpenCurrentThread();
  command_interaction::ChannelPipes pipes;
  pipes.outputRead = readEnd;
  auto channel = std::make_unique<CommandChannel>(child.process.release(), pipes, self);
  EXPECT_EQ(platform::SleepEx(0, TRUE), WAIT_IO_COMPLETION);  // the first read is issued

  DWORD written = 0;
  ASSERT_TRUE(platform::WriteFile(writeEnd, "abc", 3, &written, nullptr));
  platform::CloseHandle(readEnd);
  // The read completes with the bytes; issuing the next one fails.
  EXPECT_EQ(platform::SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);

  EXPECT_EQ(channel->ReadOutput(), "abc");
  EXPECT_EQ(channel->GetProcessHandle(), nullptr);
  EXPECT_EQ(channel->GetExitCode(), 1u);
  EXPECT_TRUE(channel->IsExited());
  EXPECT_FALSE(channel->WaitForOutput(0));
  EXPECT_FALSE(IsLive(pid));

  channel.reset();
  platform::CloseHandle(keep);
  platform::CloseHandle(writeEnd);
  platform::CloseHandle(self);
}

namespace {

// A channel whose I/O thread is the test thread (its alertable waits run the channel's reads),
// over an output pipe the test writes into, for a child that an event stands for (set: ended).
struct ChannelOnThisThread {
  HANDLE readEnd = nullptr, writeEnd = nullptr, self = nullptr, child = nullptr;
  std::unique_ptr<CommandChannel> channel;

  explicit ChannelOnThisThread(bool ended) {
    EXPECT_TRUE(CreateOverlappedPipe(&readEnd, &writeEnd, nullptr, 0, FILE_FLAG_OVERLAPPED, 0));
    child = platform::CreateEventW(nullptr, TRUE, ended ? TRUE : FALSE, nullptr);
    self = platform::OpenCurrentThread();
    command_interaction::ChannelPipes pipes;
    pipes.outputRead = readEnd;
    channel = std::make_unique<CommandChannel>(child, pipes, self);
    EXPECT_EQ(platform::SleepEx(0, TRUE), WAIT_IO_COMPLETION);  // the first read is issued
  }
  // The child ends; closing the channel cancels its read, whose completion runs here before
  // the channel goes.
  ~ChannelOnThisThread() {
    platform::SetEvent(child);
    channel->Close();
    while (platform::SleepEx(0, TRUE) == WAIT_IO_COMPLETION) {
    }
    channel.reset();
    platform::CloseHandle(writeEnd);
    platform::CloseHandle(self);
  }
};

}  // namespace

// WaitForOutput tells whether output is waiting. The signal of output that was already taken
// tells nothing: a reader can empty the queue between the I/O thread's append and its signal (a
// busy machine holds the I/O thread there; a caller then took a child's end for output), and
// ConsumeOutput empties it without a read. Here the signal is set first, then the output
// consumed: the state such a reader leaves.
TEST(CommandChannel, OutputAlreadyTakenIsNotWaiting) {
  ChannelOnThisThread here(false);
  CommandChannel* channel = here.channel.get();
  DWORD written = 0;
  ASSERT_TRUE(platform::WriteFile(here.writeEnd, "started", 7, &written, nullptr));
  ASSERT_EQ(platform::SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);  // appended and signalled
  ASSERT_EQ(channel->OutputSize(), 7u);
  channel->ConsumeOutput(7);
  EXPECT_FALSE(channel->WaitForOutput(0));
  EXPECT_FALSE(channel->WaitForOutput(20));
  // Output that comes later is waiting again.
  ASSERT_TRUE(platform::WriteFile(here.writeEnd, "more", 4, &written, nullptr));
  ASSERT_EQ(platform::SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);
  EXPECT_TRUE(channel->WaitForOutput(0));
  EXPECT_EQ(channel->ReadOutput(), "more");
  EXPECT_FALSE(channel->WaitForOutput(0));
}

namespace {

// An I/O object whose one request waits until it is signalled and then holds the I/O layer
// inside its try (objects are tried with the layer's lock held) until it is opened: it stops
// the layer between taking a read's bytes and handing them to the read's thread.
class HeldGate : public platform::IoObject {
 public:
  HeldGate() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~HeldGate() override { ::close(fd_); }
  bool Overlapped() const override { return true; }
  int WaitFd(const platform::IoRequest&, short& events) const override {
    events = POLLIN;
    return fd_;
  }
  bool TryRequest(platform::IoRequest&, DWORD& status) override {
    std::uint64_t count = 0;
    if (::read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return false;
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    status = ERROR_SUCCESS;
    return true;
  }
  void Signal() {
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  void WaitEntered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Two requests behind a channel's read: the first holds the I/O layer while the text is written
// and the second is made ready; once the first is let go, the layer takes the text into the
// channel's read and is held by the second before it hands the text over. Release lets it go.
class HeldRead {
 public:
  HeldRead() = default;
  HeldRead(const HeldRead&) = delete;
  HeldRead& operator=(const HeldRead&) = delete;
  ~HeldRead() {
    first_->Open();
    second_->Open();
    if (firstHandle_) platform::CloseHandle(firstHandle_);
    if (secondHandle_) platform::CloseHandle(secondHandle_);
  }
  void Hold(HANDLE readEnd, HANDLE writeEnd, const std::string& text) {
    firstHandle_ = platform::RegisterHandle(first_);
    secondHandle_ = platform::RegisterHandle(second_);
    platform::IoRequest request;
    request.kind = platform::IoRequest::Kind::Other;
    ASSERT_FALSE(platform::io::StartRequest(first_, request, &firstRecord_, nullptr));
    ASSERT_FALSE(platform::io::StartRequest(second_, request, &secondRecord_, nullptr));
    first_->Signal();
    first_->WaitEntered();
    DWORD written = 0;
    ASSERT_TRUE(platform::WriteFile(writeEnd, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    second_->Signal();
    first_->Open();
    second_->WaitEntered();
    DWORD available = 99;
    ASSERT_TRUE(platform::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr));
    ASSERT_EQ(available, 0u) << "the read has the text";
  }
  void Release() { second_->Open(); }

 private:
  std::shared_ptr<HeldGate> first_ = std::make_shared<HeldGate>();
  std::shared_ptr<HeldGate> second_ = std::make_shared<HeldGate>();
  HANDLE firstHandle_ = nullptr;
  HANDLE secondHandle_ = nullptr;
  OVERLAPPED firstRecord_{};
  OVERLAPPED secondRecord_{};
};

}  // namespace

// The child has ended, and the read under way has already taken its last bytes from the pipe,
// but their completion has not yet reached the channel's thread. The end is reported only with
// those bytes gathered (they used to be lost: the pipe was found empty and the end reported).
TEST(CommandChannel, TheEndWaitsForBytesAReadHasAlreadyTaken) {
  ChannelOnThisThread here(true);  // the child: already ended
  CommandChannel* channel = here.channel.get();

  // The last line is taken by the channel's read, whose completion is held in the I/O layer.
  HeldRead held;
  ASSERT_NO_FATAL_FAILURE(held.Hold(here.readEnd, here.writeEnd, "operation completed\r\n"));

  // What a caller finds right after the end was reported.
  auto waiter = std::async(std::launch::async, [&] {
    return channel->WaitForExit(INFINITE) ? channel->ReadOutput() : std::string("no end reported");
  });
  // The second request is let go once the end was reported, or else after a while: a channel
  // that waits for the read's completion waits for that (the outcome does not depend on when).
  auto opener = std::async(std::launch::async, [&] {
    waiter.wait_for(std::chrono::seconds(2));
    held.Release();
  });
  while (waiter.wait_for(std::chrono::seconds(0)) != std::future_status::ready) platform::SleepEx(50, TRUE);
  EXPECT_EQ(waiter.get(), "operation completed\r\n");
  opener.get();
  // The channel reads on (a descendant could still write) until it is closed.
}

namespace {

// Waits until the thread is asleep (it can only be waiting for a lock at that point).
void WaitUntilAsleep(pid_t thread) {
  const std::string stat = "/proc/self/task/" + std::to_string(thread) + "/stat";
  for (;;) {
    const std::string text = ReadFileBytes(stat);
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'S' || text[close + 2] == 'D'))
      return;
    std::this_thread::yield();
  }
}

}  // namespace

// A line is written, the child answers it and ends, and the read under way takes the answer
// from the pipe, all before the write's completion runs (a busy machine can hold the channel's
// thread that long). The write's completion finds the child ended and closes the channel; the
// end is reported only with the answer gathered (it used to be lost: the pipe was found empty
// and the channel closed at once).
TEST(CommandChannel, AWriteCompletedAfterTheEndKeepsTheAnswerAReadHasTaken) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreateOverlappedPipe(&readEnd, &writeEnd, nullptr, 0, FILE_FLAG_OVERLAPPED, 0));
  HANDLE childInput = nullptr, inputWrite = nullptr;
  ASSERT_TRUE(CreateOverlappedPipe(&childInput, &inputWrite, nullptr, 0, 0, FILE_FLAG_OVERLAPPED));
  // The child: running until the event is set.
  HANDLE running = platform::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The test thread is the channel's I/O thread: its alertable waits run the channel's I/O.
  HANDLE self = platform::OpenCurrentThread();
  command_interaction::ChannelPipes pipes;
  pipes.outputRead = readEnd;
  pipes.inputWrite = inputWrite;
  auto channel = std::make_unique<CommandChannel>(running, pipes, self);
  ASSERT_EQ(platform::SleepEx(0, TRUE), WAIT_IO_COMPLETION);  // the first read is issued

  // The line goes into the pipe at once; its completion waits for this thread's next wait.
  channel->WriteLineAsync("quit");
  ASSERT_EQ(platform::SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  char line[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(platform::ReadFile(childInput, line, 6, &got, nullptr));
  ASSERT_EQ(std::string(line, got), "quit\r\n");

  // The answer: taken by the channel's read, whose completion is held in the I/O layer; then
  // the child ends.
  HeldRead held;
  ASSERT_NO_FATAL_FAILURE(held.Hold(readEnd, writeEnd, "bye"));
  platform::SetEvent(running);

  // The write's completion runs now, alone: it waits for the held layer (closing the pipe, or
  // cancelling the read, goes through it), which is let go only then, so the answer's completion
  // comes after it.
  const pid_t ioThread = ::gettid();
  auto opener = std::async(std::launch::async, [&] {
    WaitUntilAsleep(ioThread);
    held.Release();
  });
  ASSERT_EQ(platform::SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  opener.get();
  // A closed channel reports the end at once: what a caller reads then must be whole.
  std::string seen;
  if (channel->GetProcessHandle() == nullptr) {
    EXPECT_TRUE(channel->WaitForExit(0));
    seen = channel->ReadOutput();
  } else {
    while (channel->GetProcessHandle() != nullptr) platform::SleepEx(INFINITE, TRUE);
    EXPECT_TRUE(channel->WaitForExit(0));
    seen = channel->ReadOutput();
  }
  EXPECT_EQ(seen, "bye") << "the end was reported with the answer still on its way";
  EXPECT_FALSE(channel->WaitForOutput(0));

  while (platform::SleepEx(0, TRUE) == WAIT_IO_COMPLETION) {
  }
  channel.reset();
  platform::CloseHandle(writeEnd);
  platform::CloseHandle(childInput);
  platform::CloseHandle(self);
}

TEST(CommandInteractor, AProgramThatCannotStartGivesNull) {
  CommandInteractor ci;
  EXPECT_EQ(ci.Run("no-such-tool.exe /x"), nullptr);
  EXPECT_EQ(ci.RunArgs("C:\\nowhere\\tool.exe", {"a"}), nullptr);
}

TEST(CommandInteractor, InvokeRunsOnTheCallerAndInvokeAsyncOnAnotherThread) {
  CommandInteractor ci;
  CommandChannel* ch = RunChild(ci, {"exit", "4"});
  ASSERT_NE(ch, nullptr);
  CommandChannel* seen = nullptr;
  std::thread::id where;
  ch->Invoke([&](CommandChannel* c) {
    seen = c;
    where = std::this_thread::get_id();
  });
  EXPECT_EQ(seen, ch);
  EXPECT_EQ(where, std::this_thread::get_id());
  DWORD code = 0;
  auto done = ch->InvokeAsync([&](CommandChannel* c) {
    c->WaitForExit(INFINITE);
    code = c->GetExitCode();
    where = std::this_thread::get_id();
  });
  done.get();
  EXPECT_EQ(code, 4u);
  EXPECT_NE(where, std::this_thread::get_id());
}

TEST(CommandInteractor, WithoutRedirectionNothingIsGathered) {
  CommandInteractor ci(false);
  CommandChannel* ch = RunChild(ci, {"exit", "6"});
  ASSERT_NE(ch, nullptr);
  EXPECT_TRUE(ch->WaitForExit(INFINITE));
  EXPECT_EQ(ch->GetExitCode(), 6u);
  EXPECT_EQ(ch->ReadOutput(), "");
}

TEST(CreateOverlappedPipe, RefusesOtherFlagsAndCountsItsPipes) {
  HANDLE r = nullptr, w = nullptr;
  EXPECT_FALSE(CreateOverlappedPipe(&r, &w, nullptr, 0, 0, 0x80000000u));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(r, nullptr);

  ASSERT_TRUE(CreateOverlappedPipe(&r, &w, nullptr, 0, FILE_FLAG_OVERLAPPED, 0));
  std::wstring first = platform::GetPipeName(r);
  platform::CloseHandle(r);
  platform::CloseHandle(w);
  ASSERT_TRUE(CreateOverlappedPipe(&r, &w, nullptr, 4096, 0, FILE_FLAG_OVERLAPPED));
  std::wstring second = platform::GetPipeName(w);
  platform::CloseHandle(r);
  platform::CloseHandle(w);

  const std::wstring prefix = L"\\\\.\\Pipe\\RemoteExeAnon.";
  ASSERT_EQ(first.size(), prefix.size() + 17);
  EXPECT_EQ(first.substr(0, prefix.size()), prefix);
  wchar_t pid[16];
  std::swprintf(pid, 16, L"%08x", static_cast<unsigned>(::getpid()));
  EXPECT_EQ(first.substr(prefix.size(), 8), pid);
  const unsigned a = std::stoul(first.substr(prefix.size() + 9), nullptr, 16);
  const unsigned b = std::stoul(second.substr(prefix.size() + 9), nullptr, 16);
  EXPECT_EQ(b, a + 1);
}

TEST(OutputQueue, CompactsBeforeItGrows) {
  OutputQueue q;
  std::string a(3000, 'a'), b(1000, 'b'), c(2000, 'c');
  q.Append(a.data(), a.size());
  q.Append(b.data(), b.size());
  q.Consume(3000);
  EXPECT_EQ(q.Unread(), 1000u);
  q.Append(c.data(), c.size());  // 1000 unread + 2000 fit after moving to the front
  EXPECT_EQ(q.Capacity(), 4096u);
  EXPECT_EQ(std::string(q.Data(), q.Unread()), b + c);
  std::string d(5000, 'd');
  q.Append(d.data(), d.size());  // does not fit: grows
  EXPECT_GE(q.Capacity(), 8000u);
  EXPECT_EQ(std::string(q.Data(), q.Unread()), b + c + d);
  q.Consume(100000);
  EXPECT_EQ(q.Unread(), 0u);
}

}  // namespace
