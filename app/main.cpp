// The Sandpiper program. What exists so far: it opens the machine root, starts the rotating
// system log in "logs" beside the executable and records what it knows of the machine. The
// workflows, windows and services come with their subsystems.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Share/Log.h"
#include "Share/VTLogInit.h"
#include "Utility/TextConvert.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"

int main(int argc, char** argv) {
  char self[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::filesystem::path exeDir = n > 0 ? std::filesystem::path(std::string(self, n)).parent_path()
                                       : std::filesystem::current_path();
  std::wstring logDir = Utf8ToWide((exeDir / "logs").string());

  auto& registry = VTLogInit::LoggerRegistry::Instance();
  registry.SetLogDirectory(logDir, VTLogInit::kLoggerIdVttg);
  registry.CreateLogger(VTLogInit::LoggerKind::File, L"VTLog.log", VTLogInit::kLoggerIdVttg);

  std::wstring commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? L" " : L"") + Utf8ToWide(argv[i]);
  LOG_INFO(L"Sandpiper 启动, 命令行: {}", commandLine);
  LOG_INFO(L"机器目录: {}", Utf8ToWide(platform::Machine::Root().string()));
  if (std::wstring problem = platform::Machine::CodePageError(); !problem.empty()) {
    LOG_ERROR(L"{}", problem);
    registry.Shutdown();
    std::fprintf(stderr, "Sandpiper: %s\n", WideToUtf8(problem).c_str());
    return 1;
  }
  LOG_INFO(L"ANSI 代码页 {}, OEM 代码页 {}", platform::GetACP(), platform::GetOEMCP());
  registry.Flush(0);

  std::printf("Sandpiper: machine root %s\n", platform::Machine::Root().c_str());
  std::printf("Sandpiper: log written to %s/VTLog.log\n", (exeDir / "logs").c_str());
  std::printf("Sandpiper: the re-install workflows are not built yet; nothing else was done.\n");
  registry.Shutdown();
  return 0;
}
