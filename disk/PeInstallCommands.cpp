/*
 * Builds the command lines of the WinPE tools, runs each as a child through a CommandInteractor,
 * and turns the outcome into an int that is also the thread's last error when it is a refusal.
 * Every line goes through formatLine with a buffer size chosen per tool, so a line that would not
 * fit is refused before anything starts. runTool is the single bounded wait for a plain tool.
 * diskpart instead gets its script typed one line at a time by driveScript, each line only after
 * an answer, and finishDiskPart then ends it. The limits are one global set guarded by a mutex and
 * read again at each wait.
 */
#include "disk/PeInstallCommands.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cwctype>
#include <cwchar>
#include <mutex>
#include <optional>
#include <vector>

#include "Share/CommandInteractor.h"
#include "Utility/PathFileDisk.h"
#include "Utility/TextConvert.h"
#include "bootrecord/diag.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"

namespace RUVUtil {

namespace {

using command_interaction::CommandChannel;
using command_interaction::CommandInteractor;

// Buffer sizes of the command lines, the terminating zero included.
constexpr std::size_t kToolLine = 512;
// Also the buffer for the Panther folder and file paths in CopyUnattendToPanther.
constexpr std::size_t kRebootLine = 260;
constexpr std::size_t kRepairLine = 388;
constexpr std::size_t kSelectLine = 64;
// Passed with every script line to WriteLine, next to the write limit.
constexpr DWORD kLinePauseMs = 1000;
// The polling step of awaitDiskPartAnswer. The deadline is checked only after each step, so a wait
// can pass the reply limit by up to about one step.
constexpr DWORD kDiskPartStepMs = 200;

// Shared by every thread: SetPeToolLimits swaps the set and limits() copies it under the lock, so
// a wait uses the values in force when it begins.
std::mutex g_limitsMutex;
PeToolLimits g_limits;

// A copy, so no lock is held during the long waits that use it.
PeToolLimits limits() {
  std::lock_guard lock(g_limitsMutex);
  return g_limits;
}

// Sets the code as the thread's last error and also returns it as the result; every refusal in
// this file goes through here.
int fail(DWORD code) {
  platform::SetLastError(code);
  return static_cast<int>(code);
}

// The formatted line, or nothing when it does not fit in `size` bytes with its zero.
std::optional<std::string> formatLine(std::size_t size, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
std::optional<std::string> formatLine(std::size_t size, const char* format, ...) {
  std::vector<char> buffer(size);
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer.data(), size, format, args);
  va_end(args);
  // n is the full length the text needs. n == size leaves no room for the zero, so size-1
  // characters is the longest accepted line (511 for kToolLine); a longer one yields nothing
  // rather than a cut line.
  if (n < 0 || static_cast<std::size_t>(n) >= size) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// What runTool saw. The meaning of code depends on started: a start error when false, the child's
// exit code when true.
struct ToolResult {
  bool started = false;
  bool timedOut = false;
  DWORD code = 0;  // the exit code, or the start error
};

// Starts the line and waits for its end within the tool limit; a tool past it is ended.
ToolResult runTool(const std::string& line, std::string* output = nullptr) {
  ToolResult r;
  CommandInteractor interactor;
  CommandChannel* channel = interactor.Run(line);
  if (!channel) {
    r.code = platform::GetLastError();
    // A start failure that left no error code must still read as a failure, because plainResult
    // passes code on as the result.
    if (r.code == ERROR_SUCCESS) r.code = ERROR_GEN_FAILURE;
    LogPrintf("Could not start '%s': %s", line.c_str(), GetLastErrorText());
    return r;
  }
  r.started = true;
  // A child past its limit is closed, and timedOut makes plainResult and RepairBoot report
  // ERROR_TIMEOUT whatever exit code the channel gives afterwards.
  if (!channel->WaitForExit(limits().toolExitMs)) {
    LogPrintf("'%s' did not end within %lu ms: ended", line.c_str(), static_cast<unsigned long>(limits().toolExitMs));
    channel->Close();
    r.timedOut = true;
  }
  // Read after the wait (or after the ending), so it holds what the tool wrote up to that point.
  if (output) *output = channel->ReadOutput();
  r.code = channel->GetExitCode();
  return r;
}

// A plain runner's result: the exit code, the start error, or ERROR_TIMEOUT.
int plainResult(const ToolResult& r) {
  // Start failure is checked first, then timeout. Only a tool that ended by itself gives its exit
  // code, and that code is not set as the last error.
  if (!r.started) return fail(r.code);
  if (r.timedOut) return fail(ERROR_TIMEOUT);
  return static_cast<int>(r.code);
}

// ---- diskpart scripts ----

// Waits for diskpart's answer and drops it; false when none came in time or diskpart ended.
bool awaitAnswer(CommandChannel* channel) {
  if (!channel->WaitForOutput(limits().diskpartReplyMs)) return false;
  // Dropping the answer means the next wait sees only what diskpart writes after the next line.
  channel->ClearOutput();
  return true;
}

// Reads in 200 ms steps until a read holds "DiskPart" (reads without it are dropped), then drops
// what is left; false when none came in time or diskpart ended.
bool awaitDiskPartAnswer(CommandChannel* channel) {
  // One deadline covers the whole wait: reads without "DiskPart" are dropped but do not restart
  // it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits().diskpartReplyMs);
  for (;;) {
    if (channel->WaitForOutput(kDiskPartStepMs)) {
      if (channel->ReadOutput().find("DiskPart") != std::string::npos) {
        channel->ClearOutput();
        return true;
      }
    } else if (channel->IsExited()) {
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

bool writeScriptLine(CommandChannel* channel, const std::string& line) {
  return channel->WriteLine(line, kLinePauseMs, limits().diskpartWriteMs);
}

// The lines of a script, each after its wait; `plain` of them wait for any answer, the rest for
// one holding "DiskPart". False when diskpart stopped answering or taking lines.
bool driveScript(CommandChannel* channel, const std::vector<std::string>& lines, std::size_t plain) {
  // Example: RepairBoot passes three lines with plain 3, so every line waits for any answer.
  // RecreateSystemPartitions passes nine lines with plain 3, so the first three wait for any
  // answer and the last six for one holding "DiskPart".
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool answered = i < plain ? awaitAnswer(channel) : awaitDiskPartAnswer(channel);
    if (!answered) {
      LogPrintf("diskpart gave no answer before '%s'", lines[i].c_str());
      return false;
    }
    if (!writeScriptLine(channel, lines[i])) {
      LogPrintf("diskpart did not take '%s'", lines[i].c_str());
      return false;
    }
  }
  return true;
}

// After a script: diskpart is given its reply limit to end by itself, then the channel is closed
// (ending it if it still runs). True when it ended by itself.
bool finishDiskPart(CommandChannel* channel, bool scriptDone) {
  // When the script stopped early there is no wait: only whether diskpart has already exited
  // counts, and Close ends it otherwise.
  const bool ended = scriptDone ? channel->WaitForExit(limits().diskpartReplyMs) : channel->IsExited();
  channel->Close();
  return ended;
}

// ---- answer file ----

const char* architectureText(int index) {
  // The architecture indexes 1-4 of WriteUnattendFile; nullptr makes it refuse.
  switch (index) {
    case 1: return "x86";
    case 2: return "amd64";
    case 3: return "arm";
    case 4: return "arm64";
    default: return nullptr;
  }
}

// Opens one component of a settings pass; each caller closes it with its own "</component>" line.
std::string componentHeader(const char* name, const char* architecture) {
  return std::string("    <component name=\"") + name + "\" processorArchitecture=\"" + architecture +
         "\" language=\"neutral\" xmlns:wcm=\"http://schemas.microsoft.com/WMIConfig/2002/State\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" publicKeyToken=\"31bf3856ad364e35\" "
         "versionScope=\"nonSxS\">";
}

// A pass is written only when one of its bits is set, so no empty settings element appears.
// kUnattendAutoLogon is looked at only inside the shell-setup component, so options 0x100 alone
// yield just the declaration and an empty unattend element.
std::vector<std::string> answerFileLines(const char* arch, int options) {
  std::vector<std::string> l;
  l.push_back("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  l.push_back("<unattend xmlns=\"urn:schemas-microsoft-com:unattend\">");
  if (options & kUnattendSpecialize) {
    LogPrintf("  - Specialize: BypassNRO, show the computer icon");
    l.push_back("  <settings pass=\"specialize\">");
    l.push_back(componentHeader("Microsoft-Windows-Deployment", arch));
    l.push_back("      <RunSynchronous>");
    const char* paths[] = {
        "          <Path>reg add HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\OOBE /v BypassNRO /t REG_DWORD "
        "/d 1 /f</Path>",
        "          <Path>reg add HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\"
        "NewStartPanel /v {20D04FE0-3AEA-1069-A2D8-08002B30309D} /t REG_DWORD /d 0 /f</Path>"};
    // The Order numbers 1 and 2 follow the order of the paths in the array.
    for (int i = 0; i < 2; ++i) {
      l.push_back("        <RunSynchronousCommand wcm:action=\"add\">");
      l.push_back("          <Order>" + std::to_string(i + 1) + "</Order>");
      l.push_back(paths[i]);
      l.push_back("        </RunSynchronousCommand>");
    }
    l.push_back("      </RunSynchronous>");
    l.push_back("    </component>");
    l.push_back("  </settings>");
  }
  if (options & (kUnattendShellSetupOobe | kUnattendChineseLocale | kUnattendShellSetup | kUnattendNoDeviceEncryption)) {
    l.push_back("  <settings pass=\"oobeSystem\">");
    // Both shell-setup bits share one component, so 0x08|0x40 still writes it once; 0x08 only adds
    // the OOBE block and the log note.
    if (options & (kUnattendShellSetupOobe | kUnattendShellSetup)) {
      LogPrintf("  - Shell setup%s", (options & kUnattendShellSetupOobe) ? ", OOBE skipped" : "");
      l.push_back(componentHeader("Microsoft-Windows-Shell-Setup", arch));
      l.push_back("        <TimeZone>China Standard Time</TimeZone>");
      if (options & kUnattendAutoLogon) {
        LogPrintf("  - Automatic logon of Administrator");
        l.push_back("        <AutoLogon>");
        l.push_back("            <Enabled>true</Enabled>");
        l.push_back("            <Username>Administrator</Username>");
        l.push_back("            <LogonCount>65432</LogonCount>");
        l.push_back("        </AutoLogon>");
      }
      l.push_back("        <FirstLogonCommands>");
      l.push_back("            <SynchronousCommand wcm:action=\"add\">");
      l.push_back("               <CommandLine>C:\\Windows\\Setup\\Scripts\\FirstLogon.cmd</CommandLine>");
      l.push_back("               <Order>1</Order>");
      l.push_back("            </SynchronousCommand>");
      l.push_back("        </FirstLogonCommands>");
      if (options & kUnattendShellSetupOobe) {
        l.push_back("      <OOBE>");
        l.push_back("         <SkipMachineOOBE>true</SkipMachineOOBE>");
        l.push_back("         <SkipUserOOBE>true</SkipUserOOBE>");
        l.push_back("      </OOBE>");
      }
      l.push_back("    </component>");
    }
    if (options & kUnattendChineseLocale) {
      LogPrintf("  - Chinese locale");
      l.push_back(componentHeader("Microsoft-Windows-International-Core", arch));
      l.push_back("      <InputLocale>00000804</InputLocale>");
      l.push_back("      <SystemLocale>zh-CN</SystemLocale>");
      l.push_back("      <UserLocale>zh-CN</UserLocale>");
      l.push_back("      <UILanguage>zh-CN</UILanguage>");
      l.push_back("      <UILanguageFallback>zh-CN</UILanguageFallback>");
      l.push_back("    </component>");
    }
    // One bit adds two components, each with its own header and closing line.
    if (options & kUnattendNoDeviceEncryption) {
      LogPrintf("  - No device encryption");
      l.push_back(componentHeader("Microsoft-Windows-SecureStartup-FilterDriver", arch));
      l.push_back("      <PreventDeviceEncryption>true</PreventDeviceEncryption>");
      l.push_back("    </component>");
      l.push_back(componentHeader("Microsoft-Windows-EnhancedStorage-Adm", arch));
      l.push_back("      <TCGSecurityActivationDisabled>1</TCGSecurityActivationDisabled>");
      l.push_back("    </component>");
    }
    l.push_back("  </settings>");
  }
  l.push_back("</unattend>");
  return l;
}

// ---- format's inputs ----

bool knownFileSystem(const std::wstring& name) {
  // A whole-name match that ignores case, so "ntfs" passes and "NTFS2" does not. format.com still
  // receives the caller's spelling.
  static const wchar_t* const names[] = {L"FAT", L"FAT32", L"exFAT", L"NTFS", L"ReFS", L"UDF"};
  for (const wchar_t* n : names) {
    const std::wstring known = n;
    if (known.size() == name.size() &&
        std::equal(known.begin(), known.end(), name.begin(),
                   [](wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); }))
      return true;
  }
  return false;
}

// The length counts wide characters, before the ANSI conversion. An empty label passes and yields
// a bare "/v:".
bool usableLabel(const std::wstring& label) {
  if (label.size() > 32) return false;
  for (wchar_t c : label)
    if (c < 0x20 || c == 0x7F || std::iswspace(static_cast<wint_t>(c)) || std::wcschr(L"*?/\\|:<>\"+,.;=[]", c))
      return false;
  return true;
}

bool driveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

PeToolLimits SetPeToolLimits(const PeToolLimits& next) {
  std::lock_guard lock(g_limitsMutex);
  PeToolLimits previous = g_limits;
  g_limits = next;
  return previous;
}

int RunCmd(const std::wstring& command) {
  // The narrowed command goes in as it is, without quotes, behind "/c".
  const auto line = formatLine(kToolLine, "X:\\Windows\\System32\\cmd.exe /c %s", WideToAnsi(command).c_str());
  if (!line) return fail(ERROR_FILENAME_EXCED_RANGE);
  return plainResult(runTool(*line));
}

int RunDism(const std::wstring& arguments, std::string& output) {
  output.clear();
  const auto line = formatLine(kToolLine, "X:\\Windows\\System32\\dism.exe %s", WideToAnsi(arguments).c_str());
  if (!line) return fail(ERROR_FILENAME_EXCED_RANGE);
  return plainResult(runTool(*line, &output));
}

int RebootPe() {
  // The reboot line is constant and shorter than its buffer, so the result is used without a
  // check.
  const auto line = formatLine(kRebootLine, "%s", "X:\\Windows\\system32\\wpeutil.exe reboot");
  return plainResult(runTool(*line));
}

int FormatVolume(char letter, const std::wstring& fileSystem, int allocationUnit, const std::wstring& label) {
  if (!driveLetter(letter) || !knownFileSystem(fileSystem)) {
    // A drive that is not a letter is logged as '?'.
    LogPrintf("FormatVolume: refused drive '%c' or file system '%s'", driveLetter(letter) ? letter : '?',
              WideToAnsi(fileSystem).c_str());
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (!usableLabel(label)) {
    LogPrintf("FormatVolume: refused label '%s'", WideToUtf8(label).c_str());
    return fail(ERROR_INVALID_NAME);
  }
  // allocationUnit goes in as given, as the /a: value.
  const auto line = formatLine(kToolLine, "X:\\Windows\\system32\\format.com %c: /fs:%s /a:%d /q /y /v:%s", letter,
                               WideToAnsi(fileSystem).c_str(), allocationUnit, WideToAnsi(label).c_str());
  if (!line) return fail(ERROR_FILENAME_EXCED_RANGE);
  return plainResult(runTool(*line));
}

std::string WriteUnattendFile(int architecture, int options) {
  const char* arch = architectureText(architecture);
  if (!arch || options == 0) {
    LogPrintf("Note: No Windows User Experience options selected");
    // Never a success code: the caller passes this on as its result.
    platform::SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  // Folder fallbacks in order: the temp directory, then the program's folder, then the current
  // directory.
  char folder[MAX_PATH] = {};
  if (!GetTempPathUtf8(sizeof folder, folder)) {
    LogPrintf("Could not get temp directory: %s", GetLastErrorText());
    if (!GetModuleDirUtf8(sizeof folder, folder)) {
      LogPrintf("Could not get application directory: %s", GetLastErrorText());
      std::snprintf(folder, sizeof folder, ".\\");
    }
  }
  char path[MAX_PATH] = {};
  if (!GetTempFileNameUtf8(folder, "Tidewell", 0, path)) return {};
  // An answer file that could not be written whole is no answer file: an empty or cut one would
  // reach the installed Windows as if it were complete.
  std::FILE* file = platform::_wfopen(Utf8ToWide(path).c_str(), L"wb");
  if (!file) {
    LogPrintf("Could not open the answer file %s", path);
    if (platform::GetLastError() == ERROR_SUCCESS) platform::SetLastError(ERROR_OPEN_FAILED);
    return {};
  }
  LogPrintf("Selected Windows User Experience options:");
  bool written = true;
  for (const std::string& line : answerFileLines(arch, options)) {
    // Once written is false, the && stops every later write, so the first failure ends the output.
    written = written && std::fputs(line.c_str(), file) >= 0 && std::fputs("\r\n", file) >= 0;  // text mode's line end
  }
  // fclose runs in every case, so the file is always closed. Its failure counts too, since
  // buffered bytes are flushed there.
  written = std::fclose(file) == 0 && written;
  if (!written) {
    LogPrintf("Could not write the answer file %s", path);
    platform::SetLastError(ERROR_WRITE_FAULT);
    return {};
  }
  return path;
}

int CopyUnattendToPanther(char letter, int architecture, int options) {
  const std::string source = WriteUnattendFile(architecture, options);
  // WriteUnattendFile leaves its error as the thread's last error, and that becomes the result
  // here.
  if (source.empty()) return static_cast<int>(platform::GetLastError());
  const auto folder = formatLine(kRebootLine, "%c:\\Windows\\Panther", letter);
  const auto target = formatLine(kRebootLine, "%c:\\Windows\\Panther\\unattend.xml", letter);
  // A Panther folder that already exists is accepted; any other failure becomes the result.
  if (!platform::CreateDirectoryW(AnsiToWide(*folder).c_str(), nullptr) &&
      platform::GetLastError() != ERROR_ALREADY_EXISTS)
    return static_cast<int>(platform::GetLastError());
  if (!platform::CopyFileW(Utf8ToWide(source).c_str(), AnsiToWide(*target).c_str(), TRUE))
    return static_cast<int>(platform::GetLastError());
  // Cleared so the last error matches the 0 result.
  platform::SetLastError(ERROR_SUCCESS);
  return 0;
}

// letters is taken by value, so appending the system letter leaves the caller's vector unchanged.
int RepairBoot(int mode, char systemLetter, std::vector<char> letters) {
  if (mode != 0 && mode != 1) return fail(ERROR_INVALID_PARAMETER);
  bool timedOut = false;
  // Returns a value only to stop the repair: for a line that did not fit or a tool that did not
  // start. A tool that ran gives nothing whatever its exit code, and a timeout is only noted so
  // the later steps still run.
  auto run = [&timedOut](const std::optional<std::string>& line) -> std::optional<int> {
    if (!line) return fail(ERROR_FILENAME_EXCED_RANGE);
    const ToolResult r = runTool(*line);
    if (!r.started) return fail(r.code);
    timedOut = timedOut || r.timedOut;
    return std::nullopt;
  };
  if (auto stop = run(formatLine(kRepairLine, "X:\\Windows\\system32\\bootsect.exe /nt60 %c: /force%s", systemLetter,
                                 mode == 0 ? " /mbr" : "")))
    return *stop;
  if (mode == 0) {
    CommandInteractor interactor;
    // A diskpart that cannot start is logged and skipped, and the repair goes on to bcdboot.
    if (CommandChannel* diskpart = interactor.Run("diskpart.exe")) {
      const auto select = formatLine(kSelectLine, "select volume %c", systemLetter);
      const bool done = driveScript(diskpart, {*select, "active", "exit"}, 3);
      // A diskpart that did not end by itself counts as a timeout, like an ended tool.
      if (!finishDiskPart(diskpart, done)) timedOut = true;
    } else {
      LogPrintf("Could not start diskpart: %s", GetLastErrorText());
    }
  }
  // Example: letters {D, E} with system C become {D, E, C}. For D, bcdboot runs D to D, D to E and
  // D to C with /f ALL, then the mode's last line for D; the same follows for E and C, so 3 × 4 =
  // 12 runs.
  letters.push_back(systemLetter);
  for (char l1 : letters) {
    for (char l2 : letters)
      if (auto stop = run(formatLine(kRepairLine, "X:\\Windows\\system32\\bcdboot.exe %c:\\Windows /s %c: /f ALL", l1, l2)))
        return *stop;
    // Mode 0 ends each letter with BIOS files written onto that same letter; mode 1 runs bcdboot
    // without /s.
    const auto last = mode == 0 ? formatLine(kRepairLine, "X:\\Windows\\system32\\bcdboot.exe %c:\\Windows /s %c: /f BIOS", l1, l1)
                                : formatLine(kRepairLine, "X:\\Windows\\system32\\bcdboot.exe %c:\\Windows", l1);
    if (auto stop = run(last)) return *stop;
  }
  // The timeout is reported only after every step has run.
  if (timedOut) return fail(ERROR_TIMEOUT);
  platform::SetLastError(ERROR_SUCCESS);
  return 0;
}

int RecreateSystemPartitions(int diskNumber, int partitionNumber, char letter) {
  CommandInteractor interactor;
  CommandChannel* diskpart = interactor.Run("diskpart.exe");
  // -1 is returned without setting the last error.
  if (!diskpart) return -1;
  const std::vector<std::string> script = {"sel disk " + std::to_string(diskNumber),
                                           "sel par " + std::to_string(partitionNumber),
                                           "del par",
                                           "create par efi size=260",
                                           "format quick fs=fat32 label=\"ESP\"",
                                           "create par pri",
                                           "format quick fs=ntfs label=\"Windows\"",
                                           std::string("assign letter=") + letter,
                                           "exit"};
  const bool done = driveScript(diskpart, script, 3);
  // A script cut short gives ERROR_TIMEOUT only when diskpart was still running; if it had already
  // exited, its exit code is returned.
  if (!finishDiskPart(diskpart, done)) return fail(ERROR_TIMEOUT);
  return static_cast<int>(diskpart->GetExitCode());
}

int DismApplyImageW(const std::wstring& imageFile, int index, const std::wstring& applyDir,
                    const ProgressCallback& progress) {
  return DismApplyImage(WideToAnsi(imageFile), index, WideToAnsi(applyDir), progress);
}

int DismAddPackageW(const std::wstring& imageDir, const std::wstring& packagePath, const ProgressCallback& progress) {
  return DismAddPackage(WideToAnsi(imageDir), WideToAnsi(packagePath), progress);
}

// Same pattern as the DISM wrappers: the texts are narrowed, while the index and progress pass on
// unchanged.
int WimlibApplyImageW(const std::wstring& imageFile, int index, const std::wstring& targetDir,
                      const ProgressCallback& progress) {
  return WimlibApplyImage(WideToAnsi(imageFile), index, WideToAnsi(targetDir), progress);
}

}  // namespace RUVUtil
