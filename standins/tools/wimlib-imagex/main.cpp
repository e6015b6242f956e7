// A front for Debian's wimlib-imagex that lets it act on the machine: every argument that is a
// Windows path on a drive of the machine becomes its host path; every other argument, options
// included, is passed on as it is (standins/tools/HostToolFront.h).
//
// The tool map starts it for "wimlib-imagex.exe" when machine.ini says so:
//   [tools]
//   wimlib-imagex.exe=<this program>
#include <string>
#include <vector>

#include "standins/tools/HostToolFront.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(host_tool_front::HostArgument(argv[i]));
  return host_tool_front::ExecDebianTool("wimlib-imagex", std::move(arguments));
}
