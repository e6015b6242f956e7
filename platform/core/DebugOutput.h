#pragma once
// The debugger-output channel (OutputDebugString). Lines are kept in memory so that tests can
// read them; set SANDPIPER_DEBUG_STDERR=1 to echo them to standard error as well.
#include <string>
#include <vector>

namespace platform {

void OutputDebugStringW(const wchar_t* text);
void OutputDebugStringA(const char* text);

namespace debug_output {
// Everything written so far (UTF-8), one entry per call, oldest first; at most the last 10000.
std::vector<std::string> Snapshot();
void Clear();
}  // namespace debug_output

}  // namespace platform
