// The loading splash (QdSetupLoading.exe):
//   splash --pipename <\\.\pipe\name> --pid <program's process id> --resoure_dir <folder>
// Connects to the program's pipe (refusing a server that is not the program named by --pid),
// greets with "hello", then records every line it receives in "<machine root>/splash.log" and
// ends on "exit:" (code 0). It has no window: the state and progress it would draw are the
// recorded lines. machine.ini [splash] GreetingLineEnd=1 makes it greet with "hello" and a line
// end, Greeting=<ASCII text> with that text instead (greetings the program must not take). Exit codes: 2 bad arguments, 3 no pipe or a stranger's pipe, 4 the pipe broke.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/core/Handles.h"
#include "platform/core/Machine.h"
#include "platform/fs/FileApi.h"
#include "platform/ipc/NamedPipe.h"

using namespace platform;

namespace {

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

int main(int argc, char** argv) {
  std::string pipeName, pid;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--pipename") pipeName = argv[i + 1];
    else if (key == "--pid") pid = argv[i + 1];
  }
  if (pipeName.empty() || pid.empty()) return 2;

  HANDLE pipe = CreateFileW(widen(pipeName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 3;
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe, &server) || std::to_string(server) != pid) return 3;

  DWORD written = 0;
  std::string greeting = Machine::GetBool(L"splash", L"GreetingLineEnd", false) ? "hello\n" : "hello";
  if (const auto text = Machine::Find(L"splash", L"Greeting")) greeting = std::string(text->begin(), text->end());
  if (!WriteFile(pipe, greeting.data(), static_cast<DWORD>(greeting.size()), &written, nullptr)) return 4;

  std::ofstream log(Machine::Root() / "splash.log", std::ios::app | std::ios::binary);
  std::string pending;
  char buffer[512];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr)) {
    pending.append(buffer, read);
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      log << line << '\n';
      log.flush();
      if (line == "exit:") return 0;
    }
  }
  return 4;
}
