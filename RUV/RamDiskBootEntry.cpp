/*
 * Builds and runs the bcdedit lines that make a one-time boot into a PE image loaded from a RAM
 * disk. BuildRamDiskBootCommands formats twelve lines, with an optional /store argument naming a
 * UEFI BCD file, and gives nothing if any line would exceed kRamDiskLineLimit.
 * RunRamDiskBootCommands then runs the lines in order through the system drive's bcdedit.exe, with
 * file-system redirection turned off. At the first failure or cancel it deletes both entries
 * again. Each line must begin with "bcdedit", which runLine replaces by the full tool path.
 */
#include "RUV/RamDiskBootEntry.h"

#include <algorithm>

#include <cstdio>

#include "RUV/EfiFirmware.h"
#include "Share/CommandInteractor.h"
#include "Share/Log.h"
#include "Utility/ScopeGuard.h"
#include "platform/codepage/CodePage.h"
#include "platform/fs/FileApi.h"
#include "platform/process/CommandLine.h"
#include "platform/process/Process.h"

namespace RUVUtil {

namespace {

// printf into a buffer one byte larger than the limit; nothing when the text needs more.
template <typename... Args>
std::optional<std::string> formatLine(const char* format, Args... args) {
  // snprintf returns the length it would need, so a result above the limit means the text was cut.
  // The extra byte holds the terminator of a line of exactly the limit.
  char buffer[kRamDiskLineLimit + 1];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n < 0 || static_cast<std::size_t>(n) > kRamDiskLineLimit) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::string RamDiskStoreArgument(const std::optional<std::wstring>& store) {
  if (!store) return {};
  // The trailing space lets the argument sit directly between "bcdedit " and the next switch.
  // Without a store, the empty text leaves bcdedit on its default store.
  return "/store " + platform::codepage::WideToAnsiBytes(*store) + " ";
}

std::string RamDiskFirmwareStoreArgument() {
  // Without UEFI firmware the commands use bcdedit's default store.
  if (!IsUefiFirmware()) return {};
  const std::optional<std::wstring> store = FindEfiBcdStore();
  if (store)
    LOG_INFO(L"UEFI模式，使用BCD路径: {}", *store);
  else
    LOG_WARN(L"UEFI模式但未找到BCD文件，使用默认bcdedit");
  return RamDiskStoreArgument(store);
}

std::optional<std::vector<std::string>> BuildRamDiskBootCommands(const RamDiskBootValues& v) {
  const char* t = v.storeArgument.c_str();
  const char* g1 = v.loaderId.c_str();
  const char* g2 = v.optionsId.c_str();
  const char* pe = v.peFolder.c_str();
  const char s = v.systemDrive;
  // The options entry is deleted first and recreated as a device entry that names the SDI file.
  // The loader entry then points device and osdevice at the image on the RAM disk, with the
  // options id after the comma. The last line makes the loader the next boot once. For example,
  // drive 'C', folder "pe" and file "boot.wim" give "ramdisk=[C:]\pe\boot.wim," followed by
  // optionsId.
  const std::optional<std::string> lines[] = {
      formatLine("bcdedit %s/delete %s /f", t, g2),
      formatLine("bcdedit %s/create %s /d \"Veltrim PE Online Install Mode\" /device", t, g2),
      formatLine("bcdedit %s/set %s ramdisksdidevice partition=%c:", t, g2, s),
      formatLine("bcdedit %s/set %s ramdisksdipath \\%s\\%s", t, g2, pe, v.bootFile.c_str()),
      formatLine("bcdedit %s/create %s /d \"Veltrim Windows PE\" /application osloader", t, g1),
      formatLine("bcdedit %s/set %s device ramdisk=[%c:]\\%s\\%s,%s", t, g1, s, pe, v.peFile.c_str(), g2),
      formatLine("bcdedit %s/set %s osdevice ramdisk=[%c:]\\%s\\%s,%s", t, g1, s, pe, v.peFile.c_str(), g2),
      formatLine("bcdedit %s/set %s systemroot \\windows", t, g1),
      formatLine("bcdedit %s/set %s detecthal Yes", t, g1),
      formatLine("bcdedit %s/set %s winpe Yes", t, g1),
      formatLine("bcdedit %s/set %s ems No", t, g1),
      formatLine("bcdedit %s/bootsequence %s", t, g1),
  };
  std::vector<std::string> out;
  for (const auto& line : lines) {
    // One overlong line discards the whole list, so a partial command set never runs.
    if (!line) return std::nullopt;
    out.push_back(*line);
  }
  return out;
}

namespace {

// How often a running line looks at the cancel.
constexpr DWORD kLinePollMs = 100;

// Runs one line; its exit code, or nothing when it could not be started, outlived the limit or
// was cancelled (`cancelled` asked every kLinePollMs while it runs).
std::optional<DWORD> runLine(command_interaction::CommandInteractor& interactor, const std::wstring& tool,
                             const std::string& line, DWORD waitLimitMs, bool& launched,
                             const std::function<bool()>& cancelled = {}) {
  launched = false;
  // The line is split back into items so that the first word can be swapped for the full tool path
  // and the rest quoted again by BuildCommandLine.
  std::vector<std::wstring> items = platform::process::SplitCommandLine(platform::codepage::AnsiToWideBytes(line));
  if (items.empty() || items[0] != L"bcdedit") return std::nullopt;
  items[0] = tool;
  const auto commandLine = platform::process::BuildCommandLine(items);
  if (!commandLine) return std::nullopt;
  command_interaction::CommandChannel* channel = interactor.CreateChannel(tool, *commandLine, nullptr);
  if (!channel) return std::nullopt;
  launched = true;
  bool exited = false;
  // Waits in slices of at most kLinePollMs and checks the cancel before each slice; a 250 ms limit
  // waits 100, 100, then 50.
  for (DWORD waited = 0; !exited && waited < waitLimitMs; waited += kLinePollMs) {
    if (cancelled && cancelled()) break;
    exited = channel->WaitForExit(std::min(kLinePollMs, waitLimitMs - waited));
  }
  if (!exited) {
    // A process still running after the limit or a cancel is ended with exit code 1 and waited on
    // once more before the next line starts.
    platform::TerminateProcess(channel->GetProcessHandle(), 1);
    channel->WaitForExit(waitLimitMs);
    return std::nullopt;
  }
  return channel->GetExitCode();
}

}  // namespace

RamDiskRunResult RunRamDiskBootCommands(const std::vector<std::string>& lines, const RamDiskBootValues& values,
                                        DWORD waitLimitMs, const std::function<bool()>& cancelled) {
  void* redirection = nullptr;
  // With redirection off, a 32-bit process on a 64-bit system reaches the real System32 bcdedit;
  // the ScopeGuard restores redirection on every return.
  platform::Wow64DisableWow64FsRedirection(&redirection);
  ScopeGuard revert([redirection] { platform::Wow64RevertWow64FsRedirection(redirection); });

  const std::wstring tool = std::wstring(1, static_cast<wchar_t>(values.systemDrive)) + L":\\Windows\\System32\\bcdedit.exe";
  command_interaction::CommandInteractor interactor;
  RamDiskRunResult result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool launched = false;
    const auto code = runLine(interactor, tool, lines[i], waitLimitMs, launched, cancelled);
    const bool stop = cancelled && cancelled();
    // The first line deletes the options entry. It counts as done whenever it was launched and
    // exited, whatever its exit code.
    if (!stop && i == 0 && launched && code) continue;  // deleting a G2 that does not exist fails
    if (!stop && code && *code == 0) continue;
    // failedLine counts from 1, so 1 names the delete line.
    result.failedLine = i + 1;
    result.launchFailed = !launched;
    result.cancelled = stop;
    // Take the half-made entries away again.
    for (const std::string& id : {values.loaderId, values.optionsId}) {
      bool ignored = false;
      runLine(interactor, tool, "bcdedit " + values.storeArgument + "/delete " + id + " /f", waitLimitMs, ignored);
    }
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace RUVUtil
