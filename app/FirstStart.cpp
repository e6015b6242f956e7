/*
 * Runs the first start after a re-install as one fixed sequence. It restores saved Wi-Fi profiles,
 * stops if another instance already runs, waits for the desktop, registers the product and its
 * shortcuts, and allows the program through the firewall. It then deletes the setup folders, tells
 * the shell that associations changed, and saves the machine id. The Wi-Fi restore comes before
 * the instance test, so it runs even when the sequence then stops.
 */
#include "app/FirstStart.h"

#include "RUV/RUVWin.h"
#include "Share/CSingleExe.h"
#include "Share/Log.h"
#include "Share/UtilityNetwork.h"
#include "Utility/UtilityFileSystem.h"
#include "app/CSrvProduct.h"
#include "app/ProgramInstance.h"
#include "app/RUVWinFirstStart.h"
#include "platform/core/Clock.h"
#include "platform/module/Module.h"
#include "platform/window/ShellNotify.h"

namespace {

constexpr DWORD kDesktopPollMs = 1000;
constexpr const wchar_t* kSetupFolders[] = {L"Windows\\Setup\\Scripts", L"Drivers", L"Upgrades"};

// Keeps everything before the last backslash: "C:\A\b.ini" gives "C:\A". A path with no backslash
// gives an empty string.
std::wstring ParentOf(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L'\\');
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// With no callback there is no wait. Otherwise the first try is immediate, and the later tries
// come once a second until desktopWaitMs have passed since the start.
void WaitForDesktop(const FirstStartOptions& options) {
  if (!options.desktopReady) return;
  const ULONGLONG start = platform::GetTickCount64();
  while (!options.desktopReady()) {
    if (platform::GetTickCount64() - start >= options.desktopWaitMs) {
      LOG_WARN(L"桌面在 {} 毫秒内未就绪, 继续首次启动", options.desktopWaitMs);
      return;
    }
    platform::Sleep(kDesktopPollMs);
  }
}

}  // namespace

std::wstring FirstStartSetupFolder(int index) {
  const std::wstring drive = Utility::GetSystemDriveRoot();  // "C:\"
  // Indices 0 to 2 each pick one folder: "C:\" with 1 gives "C:\Drivers". An unknown drive or an
  // index out of range gives an empty string.
  if (drive.empty() || index < 0 || index >= 3) return L"";
  return drive + kSetupFolders[index];
}

bool RunFirstStartIntegration(CSingleExe& single, const FirstStartOptions& options) {
  const std::wstring configIni = ProductPathService()->GetConfigIniPath();
  // Wi-Fi profiles saved before the re-install; restored files are deleted (keys in clear text).
  const std::wstring wifi = ParentOf(configIni) + L"\\wifi_backup";
  if (Utility::PathIsDirectoryNoRedirect(wifi)) Utility::RestoreWifiProfiles(wifi);

  // The instance settings must be in place before IsSingle tests for another instance.
  NameProgramInstance(single);
  if (!single.IsSingle()) {
    LOG_INFO(L"首次启动: 已有实例在运行");
    return false;
  }

  WaitForDesktop(options);
  RUVWin::AddProductToRegistry();
  RUVWin::AddShortcuts();

  wchar_t module[MAX_PATH] = {};
  platform::GetModuleFileNameW(nullptr, module, MAX_PATH);
  // The rule names Sandpiper.exe in this program's folder, whatever this program's own file is
  // called.
  const std::wstring program = ParentOf(module) + L"\\Sandpiper.exe";
  switch (Utility::AllowProgramThroughFirewall(L"Sandpiper", L"Sandpiper", program)) {
    case Utility::FirewallRuleResult::AlreadyThere: LOG_INFO(L"防火墙规则已存在"); break;
    case Utility::FirewallRuleResult::Added: LOG_INFO(L"防火墙规则已添加: {}", program); break;
    case Utility::FirewallRuleResult::AddFailed: LOG_WARN(L"防火墙规则添加失败: {}", program); break;
  }

  for (int i = 0; i < 3; ++i) {
    const std::wstring folder = FirstStartSetupFolder(i);
    // Folders that are empty-named or missing are skipped; each one present goes through the shell
    // delete.
    if (!folder.empty() && Utility::PathIsDirectoryNoRedirect(folder)) Utility::ShellDelete(folder);
  }
  // The new system's file associations now include ours.
  platform::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  RUVWin::SaveMachineIdToRegistry(configIni);
  return true;
}
