// A front for Debian's 7z that lets it act on the machine: the program hands 7z.exe Windows paths.
// An argument that is a Windows path on a drive of the machine ("X:\...", "\\?\X:\...") becomes
// its host path whole; so does the path after a switch that carries one ("-o<folder>",
// "-w<folder>"). A member name or wildcard inside an archive ("Windows\System32\pecmd.ini", "*")
// gets "/" for every "\": Debian's 7z takes a backslash as a plain character of the name, so such
// a name would match nothing and 7z would still exit with 0. Switches ("-o\" included, which
// names no drive) and rooted texts are passed on as they are (standins/tools/HostToolFront.h);
// then Debian's 7z runs with the same streams and exit code. A drive path the machine cannot
// place ends the front with 7z's fatal-error code (2) before 7z runs.
//
// The tool map starts it for "7z.exe" when machine.ini says so:
//   [tools]
//   7z.exe=<this program>
#include <optional>
#include <string>
#include <vector>

#include "standins/tools/HostToolFront.h"

namespace {

constexpr int kFatalError = 2;  // 7z's own code for a fatal error

// Nothing for a drive path (whole or after its switch) that the machine cannot place.
std::optional<std::string> SevenZipArgument(const std::string& argument) {
  for (const char* sw : {"-o", "-w"}) {
    if (argument.rfind(sw, 0) == 0 && host_tool_front::IsDrivePath(std::string_view(argument).substr(2))) {
      const std::optional<std::string> host = host_tool_front::HostArgument(argument.substr(2));
      if (!host) return std::nullopt;
      return sw + *host;
    }
  }
  if (host_tool_front::IsDrivePath(argument)) return host_tool_front::HostArgument(argument);
  if (argument.empty() || argument[0] == '-' || argument[0] == '\\' || argument[0] == '/') return argument;
  std::string name = argument;
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::optional<std::string> argument = SevenZipArgument(argv[i]);
    if (!argument) {
      host_tool_front::SayUnplaced(argv[i]);
      return kFatalError;
    }
    arguments.push_back(std::move(*argument));
  }
  return host_tool_front::ExecDebianTool("7z", std::move(arguments));
}
