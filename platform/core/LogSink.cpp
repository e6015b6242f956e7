/*
 * Holds the one sink in an atomic, so Write on any thread sees the latest SetSink choice.
 */
#include "platform/core/LogSink.h"

#include <atomic>

namespace platform::log {

namespace {
std::atomic<Sink> g_sink{nullptr};
}  // namespace

void SetSink(Sink sink) { g_sink.store(sink); }

void Write(const Record& record) {
  if (Sink sink = g_sink.load()) sink(record);
}

}  // namespace platform::log
