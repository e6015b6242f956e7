#pragma once
// wimlib-imagex as the DISM stand-in runs it: through the tool map, from an argument vector,
// with its standard input fed from a text and its output (standard output and error on one
// pipe) handed over chunk by chunk as it arrives.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dism_standin {

struct SWimlibRun {
  bool started = false;
  int exitCode = -1;
  std::string output;  // everything the tool wrote
};

SWimlibRun RunWimlib(const std::vector<std::wstring>& arguments, const std::string& input,
                     const std::function<void(std::string_view chunk)>& onChunk);

// The last "<digits>%" of a chunk of wimlib-imagex's progress ("... (42%) done") whose number is
// a percentage (0 to 100), if any.
std::optional<int> LastPercent(std::string_view chunk);

// The last line of the output that starts with "ERROR" (wimlib-imagex's own error report).
std::string LastErrorLine(const std::string& output);

}  // namespace dism_standin
