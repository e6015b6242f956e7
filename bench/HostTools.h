// Host tools the disk benchmarks run (mtools, sfdisk, mkfs.fat, losetup): one argument vector,
// mtools' drive check off, a failure's error text on stderr.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/HostCommand.h"

namespace bench {

inline platform::process::HostCommandResult RunHost(std::vector<std::string> argv, const std::string& input = {}) {
  platform::process::HostCommand command;
  command.argv = std::move(argv);
  command.input = input;
  command.environment = {{"MTOOLS_SKIP_CHECK", "1"}};
  return platform::process::RunHostCommand(command);
}

inline bool RunHostOk(std::vector<std::string> argv, const std::string& input = {}) {
  const auto r = RunHost(std::move(argv), input);
  if (!r.Succeeded()) std::fprintf(stderr, "failed: %s", r.err.c_str());
  return r.Succeeded();
}

}  // namespace bench
