#pragma once
// The tool map: which host program runs when the program starts a Windows tool.
//
// A program is named the Windows way ("7z.exe", "C:\Windows\System32\dism.exe", "bcdedit").
// Its file name (case-insensitive, ".exe" optional) is looked up in machine.ini [tools]; a key
// there names the host program (absolute, or relative to the machine root). Without a key the
// defaults are:
//   7z.exe            -> Debian's 7z (searched on PATH)
//   wimlib-imagex.exe -> Debian's wimlib-imagex (searched on PATH)
//   dism.exe, bcdedit.exe, netsh.exe, shutdown.exe, QdUpdateEx.exe, PING.EXE, cmd.exe,
//   and the PE-side tools bootsect.exe, bcdboot.exe, diskpart.exe, format.com, wpeutil.exe
//                     -> the stand-in of the same name (without ".exe" or ".com", lower case
//                        for PING) in the stand-in folder: [tools] standins=, by default the
//                        build's standins/tools folder;
//   QdSetupLoading.exe -> the splash stand-in "splash" there.
// Any other program is a path: a Windows path is walked through the drive map like every file
// path (a link leading out of its drive stops it), a host path only in its explicit form
// (fs::HostPathText; "/x" is the folder x on the current drive), and a bare name is searched on
// PATH (as given, then without ".exe").
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/PathMap.h"

namespace platform::process {

// The Windows file names the map knows, in the order above.
const std::vector<std::wstring>& MappedToolNames();

// The folder of the stand-in tools.
std::filesystem::path StandinToolFolder();

// A program found: its host path, and the file itself, opened where the walk found it.
struct ProgramFile {
  std::filesystem::path host;  // the host path (links replaced by where they lead)
  fs::UniqueFd fd;             // the file (O_PATH): what runs, whatever happens to `host` later
  bool script = false;         // it starts with "#!": its interpreter opens it again by `host`
};

// The host program for a Windows program name or path, opened; nothing when it names no program
// that exists and can be run.
std::optional<ProgramFile> OpenProgram(const std::wstring& program);

// The same, its host path only.
std::optional<std::filesystem::path> ResolveProgram(const std::wstring& program);

}  // namespace platform::process
