#pragma once
// The fixed-layout records exchanged with the second download engine (see XlEngine.h): the
// task parameters handed to "XL_CreateTask" and the task information filled by
// "XL_QueryTaskInfoEx". Both are plain byte blocks; fields are read and written at their byte
// offsets (texts as zero-terminated UTF-16, numbers little-endian as the machine stores them).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct XlEngineTaskParams {
  static constexpr std::size_t kSize = 26568;
  // Texts: offset and room in UTF-16 units, terminator included.
  static constexpr std::size_t kUrlOffset = 4;
  static constexpr std::size_t kUrlUnits = (16532 - 4) / 2;
  static constexpr std::size_t kFirstPathOffset = 16532;
  static constexpr std::size_t kFirstPathUnits = (17572 - 16532) / 2;
  static constexpr std::size_t kSecondPathOffset = 17572;
  static constexpr std::size_t kSecondPathUnits = (18100 - 17572) / 2;

  unsigned char bytes[kSize];
};
static_assert(sizeof(XlEngineTaskParams) == 26568, "the engine's task parameter record");
static_assert(XlEngineTaskParams::kUrlUnits == 8264 && XlEngineTaskParams::kFirstPathUnits == 520 &&
                  XlEngineTaskParams::kSecondPathUnits == 264,
              "text fields of the task parameter record");

struct XlEngineTaskInfo {
  static constexpr std::size_t kSize = 1429;
  static constexpr std::size_t kStateOffset = 0;  // 32-bit task state
  // What the stand-in engine reports besides the state (the binding reads only the state).
  static constexpr std::size_t kErrorOffset = 4;  // 32-bit: the last CURLcode or HTTP status, 0 = none
  static constexpr std::size_t kTotalOffset = 8;  // 64-bit: the remote size, 0 while unknown
  static constexpr std::size_t kDownloadedOffset = 16;  // 64-bit: bytes present in the file
  static constexpr std::size_t kProgressOffset = 1064;  // float: downloaded / total
  static constexpr std::size_t kFlagOffset = 1164;  // byte
  static constexpr std::size_t kSpeedOffset = 1165;  // float: bytes per second

  unsigned char bytes[kSize];
};
static_assert(sizeof(XlEngineTaskInfo) == 1429, "the engine's task information record");

// Task states as the stand-in engine reports them.
enum XlEngineTaskState : std::int32_t {
  kXlTaskReady = 1,        // created, never started
  kXlTaskStopped = 2,      // stopped (or force-stopped) before the end
  kXlTaskDownloading = 3,  // started, transfer under way
  kXlTaskFinished = 4,     // the whole file is present
  kXlTaskFailed = 5,       // the transfer ended with an error
  kXlTaskStopping = 6,     // a stop was asked for; the transfer is ending
};

namespace xl_record {

template <typename T>
T Get(const unsigned char* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

template <typename T>
void Put(unsigned char* bytes, std::size_t offset, T value) {
  std::memcpy(bytes + offset, &value, sizeof value);
}

// Copies a text with its terminator into a field of `units` UTF-16 units; false, and nothing
// written, when it does not fit.
inline bool PutText(unsigned char* bytes, std::size_t offset, std::size_t units, const std::u16string& text) {
  if (text.size() + 1 > units) return false;
  std::memcpy(bytes + offset, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return true;
}

// The text of a field up to its terminator (or the end of the field).
inline std::u16string GetText(const unsigned char* bytes, std::size_t offset, std::size_t units) {
  std::u16string text;
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t unit = Get<char16_t>(bytes, offset + i * sizeof(char16_t));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace xl_record
