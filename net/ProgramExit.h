#pragma once
// Ending the program on purpose (a start-up failure the program cannot run without, the last
// step of shutdown). ExitProgram flushes the program log and ends the process at once with the
// code, as ExitProcess does: no destructors of static objects run and other threads stop where
// they are.
//
// Tests install a hook to catch the exit: ExitProgram calls it first, and a hook that throws
// unwinds back into the test. When the hook returns, the process still ends.
#include <functional>

using ProgramExitHook = std::function<void(int exitCode)>;

// Installs a hook (an empty one removes it); returns the previous hook.
ProgramExitHook SetProgramExitHook(ProgramExitHook hook);

[[noreturn]] void ExitProgram(int exitCode);
