#pragma once
// The tool map: which host program runs when the program starts a Windows tool.
//
// A program is named the Windows way ("7z.exe", "C:\Windows\System32\dism.exe", "bcdedit").
// Its file name (case-insensitive, ".exe" optional) is looked up in machine.ini [tools]; a key
// there names the host program (absolute, or relative to the machine root). Without a key the
// defaults are:
//   7z.exe            -> Debian's 7z (searched on PATH)
//   wimlib-imagex.exe -> Debian's wimlib-imagex (searched on PATH)
//   dism.exe, bcdedit.exe, netsh.exe, shutdown.exe, QdUpdateEx.exe, QdSetupLoading.exe
//                     -> the stand-in of the same name (without ".exe") in the stand-in folder:
//                        [tools] standins=, by default the build's standins/tools folder.
// Any other program is a path: a Windows path goes through the drive map, a host path (starting
// with '/') is taken as it is, and a bare name is searched on PATH (as given, then without
// ".exe").
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::process {

// The Windows file names the map knows, in the order above.
const std::vector<std::wstring>& MappedToolNames();

// The folder of the stand-in tools.
std::filesystem::path StandinToolFolder();

// The host program for a Windows program name or path; nothing when it names no program that
// exists and can be run.
std::optional<std::filesystem::path> ResolveProgram(const std::wstring& program);

}  // namespace platform::process
