#pragma once
// What the small tool stand-ins share: each call is recorded as one line of
// "<machine root>/<tool>.log" (the arguments as received, separated by tabs, UTF-8), and what
// they print is in the ANSI code page with CR LF line ends.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"

namespace standin {

inline std::vector<std::string> RecordCall(const char* tool, int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::ofstream log(platform::Machine::Root() / (std::string(tool) + ".log"), std::ios::app | std::ios::binary);
  for (std::size_t i = 0; i < args.size(); ++i) log << (i ? "\t" : "") << args[i];
  log << "\n";
  return args;
}

inline void Print(const std::wstring& text) {
  const std::string bytes = platform::codepage::WideToAnsiBytes(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// The exit code a test asks of a stand-in: machine.ini [standins] <tool>.exit=, 0 by default.
inline int ExitCodeFor(const char* tool) {
  const std::string key = std::string(tool) + ".exit";
  return static_cast<int>(platform::Machine::GetInt(L"standins", std::wstring(key.begin(), key.end()), 0));
}

}  // namespace standin
