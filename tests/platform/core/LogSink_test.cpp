/*
 * Checks that log records reach a sink only while one is connected, and that every record field is
 * passed through.
 */
#include "platform/core/LogSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each record the sink receives, flattened to "file:line function level text".
std::vector<std::string> g_seen;

// The level is written as its integer value; Error shows as 4 in the expected line.
void recordingSink(const platform::log::Record& r) {
  g_seen.push_back(std::string(r.file) + ":" + std::to_string(r.line) + " " + r.function + " " +
                   std::to_string(static_cast<int>(r.level)) + " " + std::string(r.text.begin(), r.text.end()));
}

TEST(LogSink, RecordsReachTheConnectedSinkOnly) {
  g_seen.clear();
  // Written before any sink is connected, so it is dropped.
  platform::log::Write({"a.cpp", 1, "F", platform::log::Level::Info, L"dropped"});  // nothing connected
  platform::log::SetSink(&recordingSink);
  platform::log::Write({"b.cpp", 22, "G", platform::log::Level::Error, L"kept"});
  platform::log::SetSink(nullptr);
  platform::log::Write({"c.cpp", 3, "H", platform::log::Level::Warn, L"dropped too"});
  EXPECT_EQ(g_seen, std::vector<std::string>{"b.cpp:22 G 4 kept"});
}

}  // namespace
