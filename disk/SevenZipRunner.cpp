#include "disk/SevenZipRunner.h"

#include <cctype>
#include <memory>

#include "Share/CommandInteractor.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/process/CommandLine.h"

namespace {

constexpr DWORD kPollMs = 200;

// What the waits end with when they do not end with the child.
enum class WaitEnd { kExited, kStopped, kTimedOut };

class SevenZipChild {
 public:
  SevenZipChild(const SevenZipStopTest& stop) : stop_(stop), start_(platform::GetTickCount64()) {}

  // Starts the program with the whole command line; false (and the start error) when it cannot.
  bool Start(const std::wstring& program, const std::wstring& commandLine) {
    if (platform::process::HoldsQuote(program)) {
      startError_ = ERROR_INVALID_NAME;
      return false;
    }
    platform::SetLastError(0);
    channel_ = interactor_.CreateChannel(program, platform::process::QuoteArgument(program) + commandLine, nullptr);
    if (channel_) return true;
    startError_ = platform::GetLastError();
    if (startError_ == 0) startError_ = ERROR_GEN_FAILURE;
    return false;
  }
  DWORD StartError() const { return startError_; }
  command_interaction::CommandChannel& Channel() { return *channel_; }

  // Output gathered, or the child's end, or a stop or time-out; true when output is there.
  bool WaitForOutput(WaitEnd& end) {
    for (;;) {
      if (channel_->WaitForOutput(kPollMs)) return true;
      if (channel_->IsExited()) {
        end = WaitEnd::kExited;
        return false;
      }
      if (Over(end)) return false;
    }
  }
  // The child's end, or a stop or time-out.
  WaitEnd WaitForExit() {
    WaitEnd end = WaitEnd::kExited;
    while (!channel_->WaitForExit(kPollMs))
      if (Over(end)) return end;
    return WaitEnd::kExited;
  }
  // The result for a wait's end: the exit code, or the code of a child ended by us.
  std::int32_t Result(WaitEnd end) {
    if (end == WaitEnd::kExited) return static_cast<std::int32_t>(channel_->GetExitCode());
    channel_->Close();  // ends the child
    return static_cast<std::int32_t>(end == WaitEnd::kStopped ? ERROR_CANCELLED : ERROR_TIMEOUT);
  }

 private:
  bool Over(WaitEnd& end) {
    if (stop_ && stop_()) {
      end = WaitEnd::kStopped;
      return true;
    }
    if (platform::GetTickCount64() - start_ >= SevenZipSettings::Instance().waitLimitMs) {
      end = WaitEnd::kTimedOut;
      return true;
    }
    return false;
  }

  const SevenZipStopTest& stop_;
  std::uint64_t start_;
  command_interaction::CommandInteractor interactor_;
  command_interaction::CommandChannel* channel_ = nullptr;
  DWORD startError_ = 0;
};

}  // namespace

SevenZipSettings& SevenZipSettings::Instance() {
  static SevenZipSettings settings;
  return settings;
}

bool Is7zSuccessLine(std::string_view text) { return text.find("Everything is Ok") != std::string_view::npos; }

bool Parse7zProgressLine(std::string_view text, const SevenZipProgressSink& sink) {
  if (Is7zSuccessLine(text)) return sink ? sink(100) : true;
  const std::size_t percent = text.find('%');
  if (percent == std::string_view::npos || percent < 3) return true;
  std::string_view digits = text.substr(percent - 3, 3);
  if (digits.front() == ' ') digits.remove_prefix(1);
  if (digits.front() == ' ') digits.remove_prefix(1);  // two blanks and one digit
  int value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return true;
    value = value * 10 + (c - '0');
  }
  if (value > 100) return true;  // no percentage: nonsense, passed over
  return sink ? sink(value) : true;
}

std::wstring SevenZipExtractArguments(const std::wstring& archive, const std::wstring& folder,
                                      const std::wstring& extra) {
  using platform::process::QuoteArgument;
  return L" x " + QuoteArgument(archive, true) + L" -o" + QuoteArgument(folder, true) + L" -bsp1 -y" + extra;
}

std::int32_t Run7zExtract(const std::wstring& archive, const std::wstring& folder, const std::wstring& extra,
                          const SevenZipProgressSink& sink, const SevenZipStopTest& stop) {
  SevenZipChild child(stop);
  if (!child.Start(SevenZipSettings::Instance().program, SevenZipExtractArguments(archive, folder, extra)))
    return static_cast<std::int32_t>(child.StartError());
  bool goOn = true;
  bool succeeded = false;
  WaitEnd end = WaitEnd::kExited;
  while (goOn && child.WaitForOutput(end)) {
    const std::string piece = child.Channel().ReadOutput();
    goOn = Parse7zProgressLine(piece, sink);
    if ((succeeded = Is7zSuccessLine(piece))) break;
  }
  if (end == WaitEnd::kExited) end = child.WaitForExit();
  // A child that ended before its last output was read: that output (its closing line among it)
  // still reaches a sink that has not said stop.
  if (end == WaitEnd::kExited && goOn && !succeeded) Parse7zProgressLine(child.Channel().ReadOutput(), sink);
  return child.Result(end);
}

std::int32_t RunSevenZipExtract(const std::wstring& archive, const std::wstring& folder,
                                const SevenZipProgressSink& sink, const SevenZipStopTest& stop) {
  return Run7zExtract(archive, folder, L"", sink, stop);
}

std::int32_t Run7zCommand(const std::wstring& program, const std::vector<std::wstring>& arguments,
                          const SevenZipStopTest& stop, std::string* output) {
  SevenZipChild child(stop);
  std::wstring line;
  for (const std::wstring& argument : arguments) line += L" " + platform::process::QuoteArgument(argument);
  if (!child.Start(program, line)) return static_cast<std::int32_t>(child.StartError());
  const WaitEnd end = child.WaitForExit();
  if (output) *output = child.Channel().ReadOutput();
  return child.Result(end);
}
