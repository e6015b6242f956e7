// The command interpreter stand-in for the debug console: reads lines (CR LF) from its input
// until it ends and appends each, as the bytes it received, to "<machine root>/console.log".
// "@echo off", "cls" and "title <text>" are taken as commands; any other line is answered on
// the error output the way cmd.exe answers a name it does not know (ANSI code page).
//
// "cmd /c <command>" records the call in "<machine root>/cmd.log" (the arguments after the
// program name, tab-separated) and ends: with N for "exit N", else with 0. Nothing is run.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"
#include "standins/tools/RecordCall.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "/c" || std::string(argv[1]) == "/C")) {
    const auto args = standin::RecordCall("cmd", argc, argv);
    if (args.size() == 3 && (args[1] == "exit" || args[1] == "EXIT")) return std::atoi(args[2].c_str());
    return 0;
  }
  std::ofstream log(platform::Machine::Root() / "console.log", std::ios::app | std::ios::binary);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    log << line << '\n';
    log.flush();
    if (line == "@echo off" || line == "cls" || line.rfind("title ", 0) == 0) continue;
    const std::string answer = "'" + line + "' " +
                               platform::codepage::WideToAnsiBytes(L"不是内部或外部命令，也不是可运行的程序\r\n或批处理文件。\r\n");
    std::fwrite(answer.data(), 1, answer.size(), stderr);
    std::fflush(stderr);
  }
  return 0;
}
