// A front for Debian's wimlib-imagex that lets it act on the machine: every argument that is a
// Windows path on a drive of the machine becomes its host path; every other argument, options
// included, is passed on as it is (standins/tools/HostToolFront.h). A drive path the machine
// cannot place ends the front with wimlib's code for a file it failed to open (47) before the
// tool runs.
//
// The tool map starts it for "wimlib-imagex.exe" when machine.ini says so:
//   [tools]
//   wimlib-imagex.exe=<this program>
#include <optional>
#include <string>
#include <vector>

#include "standins/tools/HostToolFront.h"

namespace {

constexpr int kOpenFailed = 47;  // WIMLIB_ERR_OPEN, as wimlib-imagex exits for a file it cannot open

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::optional<std::string> argument = host_tool_front::HostArgument(argv[i]);
    if (!argument) {
      host_tool_front::SayUnplaced(argv[i]);
      return kOpenFailed;
    }
    arguments.push_back(std::move(*argument));
  }
  return host_tool_front::ExecDebianTool("wimlib-imagex", std::move(arguments));
}
