/*
 * Builds the restart page's texts from the chosen image and carries out its two exits. Restart now
 * enables the shutdown privilege, flushes the log, pauses, and starts the system's shutdown tool
 * as a child process. Restart later only posts WM_QUIT to the main window. The helpers in the
 * unnamed namespace serve these functions.
 */
#include "UI/OnlineRenewRestart.h"

#include <vector>

#include "RUV/RUVUtil.h"
#include "Share/Log.h"
#include "Share/VTLogInit.h"
#include "Utility/Format.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/process/CommandLine.h"
#include "platform/process/Process.h"
#include "platform/process/Token.h"
#include "platform/window/Window.h"

namespace online_renew {

namespace {

// Gap between the log flush and the start of shutdown.exe.
constexpr std::uint64_t kRestartPauseMs = 3000;

const char* ArchText(const std::string& arch) {
  // The parsed arch type picks the text: 2 gives "x64", 1 gives "x86", and any other value gives
  // "UnKnown".
  switch (RUVUtil::ParseArchType(arch)) {
    case 2:
      return "x64";
    case 1:
      return "x86";
    default:
      return "UnKnown";
  }
}

// Enables SeShutdownPrivilege on the process token; false when any step fails or the token does
// not hold it (AdjustTokenPrivileges then succeeds with ERROR_NOT_ALL_ASSIGNED).
bool EnableShutdownPrivilege() {
  HANDLE token = nullptr;
  if (!platform::OpenProcessToken(platform::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool enabled = false;
  if (platform::LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &wanted.Privileges[0].Luid)) {
    enabled = platform::AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr) &&
              platform::GetLastError() == ERROR_SUCCESS;
  }
  platform::CloseHandle(token);
  return enabled;
}

bool StartShutdownTool() {
  // The absolute path comes from the system drive letter; for drive C it is
  // "C:\Windows\System32\shutdown.exe".
  const std::wstring tool = std::wstring(1, Utility::GetSystemDriveLetterW()) + L":\\Windows\\System32\\shutdown.exe";
  // Restart (/r), force running programs closed (/f), with no delay (/t 0).
  const auto line = platform::process::BuildCommandLine({tool, L"/r", L"/f", L"/t", L"0"});
  if (!line) {
    LOG_ERROR(L"重启命令行无法组成: {}", tool);
    return false;
  }
  // CreateProcessW may write into its command-line argument, so it gets a writable copy.
  std::wstring buffer = *line;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!platform::CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                         &pi)) {
    LOG_ERROR(L"关机命令启动失败: {}, 错误 {}", *line, platform::GetLastError());
    return false;
  }
  // The tool is not waited on; both handles are closed at once and it keeps running.
  platform::CloseHandle(pi.hThread);
  platform::CloseHandle(pi.hProcess);
  return true;
}

}  // namespace

std::wstring RestartTargetText(const SelectedSystemImageInfo& image) {
  return Utf8ToWide(image.system_name + " " + image.image.mirror_name);
}

std::wstring RestartReportSystemText(const SelectedSystemImageInfo& image) {
  return Utf8ToWide(FormatString("%s %s %s", image.system_val, image.image.version, ArchText(image.image.arch)));
}

bool RestartComputerNow() {
  if (!EnableShutdownPrivilege()) return false;
  // Flushed before the pause so the entries reach disk before the machine goes down.
  VTLogInit::LoggerRegistry::Instance().Flush(VTLogInit::kLoggerIdVttg);
  LOG_TRACE(L"正在重启电脑，3 秒后执行关机命令");
  platform::Clock().SleepMs(kRestartPauseMs);
  return StartShutdownTool();
}

void RestartComputerLater(HWND mainWindow) {
  LOG_TRACE(L"稍后重启电脑");
  // WM_QUIT ends the thread's message loop; the main window closes without a restart.
  platform::PostMessageW(mainWindow, WM_QUIT, 0, 0);
}

}  // namespace online_renew
