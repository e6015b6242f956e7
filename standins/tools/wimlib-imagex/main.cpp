// A front for Debian's wimlib-imagex that lets it act on the machine: the program hands its
// tools Windows paths ("C:\images\boot.wim"), which a host program cannot open. Every argument
// that is a Windows path on a drive of the machine ("X:\..." or "X:/...", also with the "\\?\"
// prefix) becomes the host path the drive map gives it; every other argument, options included,
// is passed on as it is. Then Debian's wimlib-imagex (the first one on PATH that is not this
// program) runs in this process's place, with the same standard streams, so its output and its
// exit code are the caller's.
//
// The tool map starts it for "wimlib-imagex.exe" when machine.ini says so:
//   [tools]
//   wimlib-imagex.exe=<this program>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/fs/PathMap.h"

namespace fs = std::filesystem;

namespace {

bool IsDrivePath(const std::string& text) {
  std::string_view rest(text);
  if (rest.rfind("\\\\?\\", 0) == 0) rest.remove_prefix(4);
  return rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' &&
         (rest[2] == '\\' || rest[2] == '/');
}

std::string HostArgument(const std::string& argument) {
  if (!IsDrivePath(argument)) return argument;
  const auto host = platform::fs::ToHostPath(platform::codepage::Utf8ToWideBytes(argument));
  return host ? host->string() : argument;
}

std::optional<fs::path> DebianTool() {
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / "wimlib-imagex";
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    if (!self.empty() && fs::equivalent(candidate, self, ec)) continue;
    return candidate;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<fs::path> tool = DebianTool();
  if (!tool) {
    std::fprintf(stderr, "ERROR: wimlib-imagex is not installed\n");
    return 127;
  }
  std::vector<std::string> arguments = {tool->string()};
  for (int i = 1; i < argc; ++i) arguments.push_back(HostArgument(argv[i]));
  std::vector<char*> list;
  for (auto& argument : arguments) list.push_back(argument.data());
  list.push_back(nullptr);
  ::execv(list[0], list.data());
  std::fprintf(stderr, "ERROR: cannot run %s: %s\n", list[0], std::strerror(errno));
  return 127;
}
