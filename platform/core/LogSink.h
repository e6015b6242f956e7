#pragma once
// Records for the program's log from code that sits below the logger (the core utilities).
// The logger (Share/VTLogInit) connects itself as the one sink when it creates the system
// logger; until then records go nowhere. Code above the logger writes with Share/Log.h.
#include <string_view>

namespace platform::log {

// spdlog's level numbers.
enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

struct Record {
  const char* file;
  int line;
  const char* function;
  Level level;
  std::wstring_view text;
};

using Sink = void (*)(const Record& record);

// Connects the sink (nullptr disconnects it).
void SetSink(Sink sink);
// Hands the record to the sink, if one is connected.
void Write(const Record& record);

}  // namespace platform::log
