#pragma once
// The log files' sink: spdlog's file sinks open and rename their files by host path, so a log
// folder that a symbolic link leads out of its drive would be written through. This one reaches
// its file the way every file call does (the walk of platform/fs) and writes through the
// descriptor it opened; rotation moves the older files with the platform's own calls.
//
// Rotation keeps spdlog's names: "VTLog.log", then "VTLog.1.log" (newest) to "VTLog.N.log".
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/fs/PathMap.h"

namespace VTLogInit {

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (creates) the file; its folder must exist. `maxBytes` 0: the file never rotates.
  // Throws spdlog::spdlog_ex when the file cannot be opened.
  LogFileSink(std::wstring windowsPath, bool truncate, std::uint64_t maxBytes = 0, std::size_t maxFiles = 0);

  // The name of the index'th older file ("a.log", 2 -> "a.2.log"; index 0 is the file itself).
  static std::wstring RotatedName(const std::wstring& path, std::size_t index);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}  // every record is written at once

 private:
  bool open(bool truncate);
  void rotate();

  std::wstring path_;
  std::uint64_t maxBytes_;
  std::size_t maxFiles_;
  platform::fs::UniqueFd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace VTLogInit
