#pragma once
// The child-process part of the image-tool runners (ImageToolRunners.h): one tool run through a
// CommandInteractor with its output handed over read by read.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/WinTypes.h"

namespace RUVUtil::detail {

struct SToolRun {
  bool started = false;
  DWORD startError = 0;  // the last error of a failed start
  DWORD exitCode = 0;
};

// Runs the command line (ANSI code page) hidden with its output on a pipe. While the tool runs,
// each read of its output goes to onRead; output still unread when the tool is found ended is
// dropped. Returns once the tool has ended.
SToolRun RunToolProcess(const std::string& commandLine, const std::function<void(const std::string& read)>& onRead);

}  // namespace RUVUtil::detail
