// A front for Debian's 7z that lets it act on the machine: the program hands 7z.exe Windows paths.
// An argument that is a Windows path on a drive of the machine ("X:\...", "\\?\X:\...") becomes
// its host path whole; so does the path after a switch that carries one ("-o<folder>",
// "-w<folder>"). Every other argument ("-o\" included, which names no drive) is passed on as it is
// (standins/tools/HostToolFront.h); then Debian's 7z runs with the same streams and exit code.
//
// The tool map starts it for "7z.exe" when machine.ini says so:
//   [tools]
//   7z.exe=<this program>
#include <string>
#include <vector>

#include "standins/tools/HostToolFront.h"

namespace {

std::string SevenZipArgument(const std::string& argument) {
  for (const char* sw : {"-o", "-w"}) {
    if (argument.rfind(sw, 0) == 0 && host_tool_front::IsDrivePath(std::string_view(argument).substr(2)))
      return sw + host_tool_front::HostArgument(argument.substr(2));
  }
  return host_tool_front::HostArgument(argument);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(SevenZipArgument(argv[i]));
  return host_tool_front::ExecDebianTool("7z", std::move(arguments));
}
