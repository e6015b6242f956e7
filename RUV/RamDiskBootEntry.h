#pragma once
// The RAM-disk boot entry of online renew: twelve bcdedit command lines that make a device-
// options entry G2 for the staged PE's SDI file and a Windows loader G1 that boots the PE image
// from a RAM disk, and set G1 as the one-time boot sequence; and the runner of those lines.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

namespace RUVUtil {

// The PE folder at the root of the system drive.
inline constexpr const char* kRamDiskPeFolder = "$$SandpiperPE$$";

struct RamDiskBootValues {
  char systemDrive = 'C';      // S
  std::string peFolder = kRamDiskPeFolder;
  std::string peFile;          // the PE image's file name
  std::string bootFile;        // the SDI file's name
  std::string loaderId;        // G1, braced GUID
  std::string optionsId;       // G2, braced GUID
  std::string storeArgument;   // T: empty, or "/store <path> "
};

// The longest line the list holds (bytes); a longer one is refused, never cut.
inline constexpr std::size_t kRamDiskLineLimit = 1039;

// T for a store path ("/store " + the path in the ANSI code page + " "), empty without one.
std::string RamDiskStoreArgument(const std::optional<std::wstring>& store);

// T as the boot-entry stage makes it: empty on BIOS firmware; on UEFI the store FindEfiBcdStore
// finds (logged "UEFI模式，使用BCD路径: <path>"), or, when it finds none, empty (the default
// store; logged as a warning "UEFI模式但未找到BCD文件，使用默认bcdedit").
std::string RamDiskFirmwareStoreArgument();

// The twelve lines, in order; nothing when one would be longer than kRamDiskLineLimit.
std::optional<std::vector<std::string>> BuildRamDiskBootCommands(const RamDiskBootValues& values);

struct RamDiskRunResult {
  bool ok = false;
  std::size_t failedLine = 0;  // 1-based; 0 when all ran
  bool launchFailed = false;   // the line's bcdedit could not be started
  bool cancelled = false;      // the run was cancelled while the failed line ran
};

// Runs the lines with "<S>:\Windows\System32\bcdedit.exe" in place of their first word
// "bcdedit", each from a command line made by BuildCommandLine (an argument it cannot carry
// fails that line). Line 1 may fail; any later line that cannot start, ends with a non-zero
// code or outlives `waitLimitMs` (then it is ended) stops the run, and G1 and G2 are deleted
// again (with the same store argument), so no boot sequence points at a half-made entry.
// `cancelled`, when given, is asked while a line runs: true ends that line's bcdedit at once and
// the run stops there the same way (result.cancelled), so a closing program waits for no line.
RamDiskRunResult RunRamDiskBootCommands(const std::vector<std::string>& lines, const RamDiskBootValues& values,
                                        DWORD waitLimitMs, const std::function<bool()>& cancelled = {});

}  // namespace RUVUtil
