#pragma once
// The developer's debug console: a command interpreter ("cmd.exe") in a console window of its
// own, fed lines through a pipe, and ConsoleLog, which prefixes each line with the local time
// and the source position. Nothing in the program opens the console, so by default every
// ConsoleLog call formats its line and writes nothing.
//
// Lines go to the interpreter in the ANSI code page, ended by CR LF; what it writes to its error
// output is read and dropped after each line. Writes take no lock: lines written from two
// threads at once may interleave.
#include <string>

#include "Utility/Format.h"
#include "Utility/TextConvert.h"
#include "platform/core/WinTypes.h"

namespace console {

template <typename T>
class Singleton {
 public:
  // The one object of the process (thread-safe first construction; destroyed at exit).
  static T& Instance() {
    static T instance;
    return instance;
  }
  virtual ~Singleton() = default;
};

class Console : public Singleton<Console> {
 public:
  Console() = default;
  // Writes the exit text; ends the interpreter only when terminate-on-exit is set (by default
  // the window outlives the program); releases the pipes.
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Starts the interpreter (a running one is closed first); 0 or the Windows error code.
  DWORD Open();
  // Ends the interpreter (exit code 0) and releases the pipes.
  void Close();
  // True when an interpreter was started and has ended (the user closed its window).
  bool IsEnded();

  void WriteCommand(const std::string& ansiText);
  void WriteCommandW(const std::wstring& text);
  void WriteLog(const std::string& ansiText);
  void WriteLogW(const std::wstring& text);
  void WriteLogUtf8(const std::string& utf8Text);

  template <typename... Args>
  void PrintfW(const wchar_t* format, const Args&... args) {
    if (IsEnded()) return;
    const std::wstring line = FormatWString(format, args...);
    if (!line.empty()) WriteLogW(line);
  }
  template <typename... Args>
  void PrintfUtf8(const char* format, const Args&... args) {
    if (IsEnded()) return;
    const std::string line = FormatString(format, args...);
    if (!line.empty()) WriteLogUtf8(line);
  }
  template <typename... Args>
  void PrintfA(const char* format, const Args&... args) {
    if (IsEnded()) return;
    const std::string line = FormatString(format, args...);
    if (!line.empty()) WriteLog(line);
  }

  // "@echo off", "title <program file name>调试窗口", "cls".
  void InitWindow();

  void SetTerminateOnExit(bool terminate) { terminateOnExit_ = terminate; }
  void SetExitText(const std::wstring& text) {
    exitText_ = text;
    if (process_) exitAnsi_ = WideToAnsi(text);
  }
  void SetLinePrefix(const std::wstring& prefix) { linePrefix_ = prefix; }
  DWORD GetProcessId() const { return processId_; }

 private:
  void WriteLine(const std::string& prefix, const std::string& text);
  void ClosePipes();

  HANDLE process_ = nullptr;
  HANDLE inputRead_ = nullptr;
  HANDLE inputWrite_ = nullptr;
  HANDLE errorRead_ = nullptr;
  HANDLE errorWrite_ = nullptr;
  DWORD processId_ = 0;
  std::wstring linePrefix_ = L"[log]";
  std::wstring exitText_ = L"主进程已结束!";
  std::string exitAnsi_;  // the exit text as written, converted while the program runs
  bool terminateOnExit_ = false;
};

}  // namespace console

// The local time as "2024-05-01 09:05:07.042" (one reading of the clock).
std::string ConsoleLogTimeStamp();

namespace console_detail {
std::wstring SourceFileName(const char* path);
}

// "[<time>][<source file>:<line>] " + the formatted text, to the console. The UTF-8 flag has no
// effect in this form.
template <typename... Args>
void ConsoleLog(const wchar_t* format, const char* file, int line, bool, const Args&... args) {
  const std::wstring full = std::wstring(L"[%s][%s:%d] ") + format;
  console::Console::Instance().PrintfW(full.c_str(), AnsiToWide(ConsoleLogTimeStamp()),
                                       console_detail::SourceFileName(file), line, args...);
}

// A fixed wide message.
void ConsoleLog(const char* file, int line, bool utf8, const std::wstring& message);
// A fixed narrow message: UTF-8 when the flag is set, else ANSI.
void ConsoleLog(const char* file, int line, bool utf8, const std::string& message);

// Writes nothing: every operation reports true.
class CDebugStr {
 public:
  CDebugStr() = default;
  explicit CDebugStr(bool flag) : flag_(flag) {}
  virtual ~CDebugStr() { Third(); }
  virtual bool First() { return Fifth(); }
  virtual bool Second() { return true; }
  virtual bool Third() { return true; }
  virtual void Fourth() { flag_ = true; }
  virtual bool Fifth() { return Third(); }
  bool GetFlag() const { return flag_; }

 private:
  bool flag_ = true;
};
