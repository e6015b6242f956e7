/*
 * Collects debug-output strings in one process-wide queue guarded by a mutex. Both wide and ANSI
 * input are converted to UTF-8 before they are stored. Snapshot copies the queue and Clear empties
 * it under the same lock, and each append may also echo its text to standard error.
 */
#include "platform/core/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/codepage/CodePage.h"

namespace platform {

namespace {
constexpr std::size_t kMaxEntries = 10000;
struct Sink {
  std::mutex mutex;
  std::deque<std::string> entries;
  // The environment is read once, when the sink is first used. Any non-empty value that does not
  // start with '0' turns echo on.
  bool echo = [] {
    const char* v = std::getenv("SANDPIPER_DEBUG_STDERR");
    return v && *v && *v != '0';
  }();
};
Sink& sink() {
  // The sink is allocated and never destroyed, so output written during static destruction still
  // finds a live sink.
  static Sink* s = new Sink;
  return *s;
}
void append(std::string text) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.echo) std::fprintf(stderr, "%s", text.c_str());
  // Oldest entries are dropped after the push, so the queue holds at most kMaxEntries. An empty
  // string still counts as one entry.
  s.entries.push_back(std::move(text));
  while (s.entries.size() > kMaxEntries) s.entries.pop_front();
}
}  // namespace

void OutputDebugStringW(const wchar_t* text) {
  if (!text) return;
  append(codepage::WideToUtf8Bytes(std::wstring_view(text)));
}

void OutputDebugStringA(const char* text) {
  if (!text) return;
  // The narrow form takes ANSI text, as on Windows.
  append(codepage::WideToUtf8Bytes(codepage::AnsiToWideBytes(text)));
}

namespace debug_output {
std::vector<std::string> Snapshot() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  return {s.entries.begin(), s.entries.end()};
}
void Clear() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.entries.clear();
}
}  // namespace debug_output

}  // namespace platform
