/*
 * RunWimlib builds the command line and makes one pipe pair for the tool's input and one for its
 * output. It starts the child with the child's ends inherited, then feeds the input from a writer
 * thread while this thread reads the output until it ends. Only after that does it collect the
 * exit code. LastPercent and LastErrorLine parse the output it collects.
 */
#include "standins/tools/dism/Wimlib.h"

#include <thread>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/process/CommandLine.h"
#include "platform/process/Pipe.h"
#include "platform/process/Process.h"

namespace dism_standin {

SWimlibRun RunWimlib(const std::vector<std::wstring>& arguments, const std::string& input,
                     const std::function<void(std::string_view chunk)>& onChunk) {
  SWimlibRun run;
  std::vector<std::wstring> items = {L"wimlib-imagex.exe"};
  items.insert(items.end(), arguments.begin(), arguments.end());
  std::optional<std::wstring> line = platform::process::BuildCommandLine(items);
  // When the arguments cannot form a command line, the result keeps started false and exitCode -1.
  if (!line) return run;

  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  // Each handle is wrapped as soon as it exists, so any early return closes what was already made.
  if (!platform::CreateNamedPipePair(L"dism-wimlib-in", 65536, 0, 0, &inRead, &inWrite)) return run;
  platform::UniqueHandle input_write(inWrite);
  platform::UniqueHandle input_read(inRead);
  if (!platform::CreateNamedPipePair(L"dism-wimlib-out", 65536, 0, 0, &outRead, &outWrite)) return run;
  platform::UniqueHandle output_read(outRead);
  platform::UniqueHandle output_write(outWrite);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = outWrite;
  PROCESS_INFORMATION info{};
  const BOOL created = platform::CreateProcessW(nullptr, line->data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                                &startup, &info);
  // The child holds its own ends now; ours would keep its input open and our reads waiting.
  input_read.reset();
  output_write.reset();
  if (!created) return run;
  run.started = true;
  platform::UniqueHandle process(info.hProcess);
  platform::CloseHandle(info.hThread);

  // The input goes in from a thread of its own, so that a tool that writes before it has read
  // everything never waits for us.
  std::thread writer([&input, handle = input_write.release()] {
    DWORD written = 0;
    if (!input.empty()) platform::WriteFile(handle, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    platform::CloseHandle(handle);
  });

  char buffer[16384];
  DWORD got = 0;
  // Reading ends when ReadFile fails or returns 0 bytes, which happens once every holder of the
  // pipe's write end, the child included, has closed it.
  while (platform::ReadFile(output_read.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    run.output.append(buffer, got);
    if (onChunk) onChunk(std::string_view(buffer, got));
  }
  // The thread is joined before returning because destroying a joinable std::thread ends the
  // program.
  writer.join();
  platform::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  platform::GetExitCodeProcess(process.get(), &code);
  run.exitCode = static_cast<int>(code);
  return run;
}

std::optional<int> LastPercent(std::string_view chunk) {
  // The chunk is scanned backwards from its end. In "(42%) ... (100%)" the result is 100. "1234%"
  // has more than three digits and is skipped, and "250%" is over 100, so the scan goes on to an
  // earlier figure.
  for (std::size_t at = chunk.size(); at-- > 0;) {
    if (chunk[at] != '%') continue;
    std::size_t start = at;
    while (start > 0 && chunk[start - 1] >= '0' && chunk[start - 1] <= '9') --start;
    if (start == at || at - start > 3) continue;
    // At most three digits reach this point, so stoi cannot overflow.
    const int number = std::stoi(std::string(chunk.substr(start, at - start)));
    if (number <= 100) return number;  // more is no percentage: an earlier one may still count
  }
  return std::nullopt;
}

std::string LastErrorLine(const std::string& output) {
  std::string last;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find_first_of("\r\n", start);
    if (end == std::string::npos) end = output.size();
    // Only lines beginning with "ERROR" count, and a later one replaces an earlier one. With no
    // such line the result is empty. The empty piece between CR and LF matches nothing.
    if (output.compare(start, 5, "ERROR") == 0) last = output.substr(start, end - start);
    start = end + 1;
  }
  return last;
}

}  // namespace dism_standin
