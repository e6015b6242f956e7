// The Sandpiper program: it opens the machine root, starts the rotating system log in "logs"
// beside the executable, records what it knows of the machine, and runs the entry's start-up,
// main window and shutdown (app/ProgramEntry.h). The demo switches (/uidemo, /snapshot) show
// single windows instead.
#include <cstdio>
#include <filesystem>
#include <string>

#include "Share/Log.h"
#include "Share/VTLogInit.h"
#include "Utility/CCmdLineParse.h"
#include "Utility/PathFileDisk.h"
#include "Utility/TextConvert.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/LeakSuppressions.h"
#include "platform/core/Machine.h"
#include "platform/core/ShowCommands.h"
#include "platform/core/WinTypes.h"
#include "platform/fs/PathMap.h"
#include "app/ProcessConstants.h"
#include "app/ProgramEntry.h"
#include "app/ProgramFont.h"
#include "app/ProgramSteps.h"
#include "app/StartupServices.h"
#include "app/ToolkitDemo.h"

// The font libraries' caches are not the program's leaks.
extern "C" const char* __lsan_default_suppressions() { return platform::kFontLibraryLeaks; }

// The program's entry as Windows starts it: the command line after the program's name. Runs the
// start-up, the main window's message loop and the shutdown (RunProgramEntry with the program's
// own steps); the download library's shut-down ends the process.
int wWinMain(HINSTANCE, HINSTANCE, wchar_t* commandLine, int) {
  CProgramStartupSteps steps;
  return RunProgramEntry(commandLine ? commandLine : L"", steps);
}

int main(int argc, char** argv) {
  // The program's own resources first: the font "Setup" (RESDATA 200).
  RegisterProgramFontResource();
  // The log folder is "logs" in the program's folder (GetModuleFileNameW of the program).
  std::wstring logDir = Utf8ToWide((GetExeDir() / "logs").string());
  std::filesystem::path logFolder = platform::fs::ToHostPath(logDir).value_or(std::filesystem::path(WideToUtf8(logDir)));

  auto& registry = VTLogInit::LoggerRegistry::Instance();
  SetUpProgramLog();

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
  if (!GdiplusSessionToken()) LOG_ERROR(L"GDI+ 启动失败");
  registry.Flush(0);

  // The facts the best-image choice and the signed requests to the maker's API read.
  InstallStartupServices();

  // /uidemo: the toolkit demo (its own controls and a modal dialog).
  // /uidemo=parts: the program's demo main window with its parts and the tip dialog.
  // /uidemo=main: the program's main window with its three pages.
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    demo = demo || arg == "/uidemo" || arg.rfind("/uidemo=", 0) == 0;
  }
  if (demo) {
    CCmdLineParse args;
    args.Parse(commandLine);
    int code = RunToolkitDemo(args.GetValue(L"/snapshot"), args.GetValue(L"/display"), args.GetValue(L"/uidemo"));
    registry.Shutdown();
    return code;
  }

  std::printf("Sandpiper: machine root %s\n", platform::Machine::Root().c_str());
  std::printf("Sandpiper: log written to %s\n", (logFolder / "VTLog.log").c_str());
  return wWinMain(nullptr, nullptr, commandLine.data(), SW_SHOWNORMAL);
}
