#include "Share/UtilityNetwork.h"

#include <future>
#include <vector>

#include "Share/CommandInteractor.h"
#include "Utility/ScopeGuard.h"
#include "Utility/UtilityFileSystem.h"
#include "Utility/UtilityProcess.h"
#include "platform/core/Com.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "platform/net/NetworkList.h"
#include "platform/process/CommandLine.h"

namespace Utility {

namespace {

// Runs one tool command line through the interactor and waits for it; its exit code (also the
// thread's last error), or nothing when it could not start.
bool runTool(command_interaction::CommandInteractor& interactor, const std::wstring& commandLine, DWORD& exitCode) {
  command_interaction::CommandChannel* channel = interactor.RunW(commandLine);
  if (!channel) return false;
  channel->WaitForExit(INFINITE);
  exitCode = channel->GetExitCode();
  platform::SetLastError(exitCode);
  return true;
}

bool isFolder(const std::wstring& folder) {
  return !folder.empty() && platform::PathIsDirectoryW(folder.c_str());
}

// key="value": the value in quotes by the command-line rules, whatever it holds.
std::wstring quotedSetting(const wchar_t* key, const std::wstring& value) {
  return std::wstring(key) + L"=" + platform::process::QuoteArgument(value, true);
}

}  // namespace

bool BackupWifiProfiles(const std::wstring& folder) {
  if (!isFolder(folder)) return false;
  if (!SetFileOnlyAdminSecurity(folder)) return false;
  command_interaction::CommandInteractor interactor;
  DWORD exitCode = 0;
  if (!runTool(interactor, L"netsh wlan export profile key=clear " + quotedSetting(L"folder", folder), exitCode))
    return false;
  return exitCode == 0;
}

bool RestoreWifiProfiles(const std::wstring& folder) {
  if (!isFolder(folder)) return false;
  std::vector<std::wstring> files;
  SearchFiles(folder, files, 1, L"*.xml");
  if (files.empty()) return true;
  command_interaction::CommandInteractor interactor;
  for (const auto& file : files) {
    DWORD exitCode = 0;
    if (runTool(interactor, L"netsh wlan add profile " + quotedSetting(L"filename", file), exitCode) &&
        exitCode == 0) {
      platform::DeleteFileW(file.c_str());  // the key is in clear text in it
      platform::SetLastError(exitCode);
    }
  }
  return true;
}

FirewallRuleResult AllowProgramThroughFirewall(const std::wstring& name, const std::wstring& description,
                                               const std::wstring& program) {
  command_interaction::CommandInteractor interactor;
  DWORD exitCode = 1;
  if (runTool(interactor, L"netsh advfirewall firewall show rule " + quotedSetting(L"name", name), exitCode) &&
      exitCode == 0)
    return FirewallRuleResult::AlreadyThere;
  bool added = true;
  for (const wchar_t* protocol : {L"TCP", L"UDP"}) {
    const std::wstring command = L"netsh advfirewall firewall add rule " + quotedSetting(L"name", name) + L" " +
                                 quotedSetting(L"description", description) + L" dir=in " +
                                 quotedSetting(L"program", program) + L" action=allow enable=yes protocol=" + protocol;
    exitCode = 1;
    added = runTool(interactor, command, exitCode) && exitCode == 0 && added;
  }
  return added ? FirewallRuleResult::Added : FirewallRuleResult::AddFailed;
}

bool Ping(const std::wstring& host) {
  if (host.empty()) return false;
  command_interaction::CommandInteractor interactor;
  DWORD exitCode = 0;
  if (!runTool(interactor, L"ping -n 1 " + platform::process::QuoteArgument(host), exitCode)) return false;
  return exitCode == 0;
}

bool NetworkListConnectedToInternet() {
  INetworkListManager* manager = nullptr;
  if (FAILED(platform::CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                        reinterpret_cast<void**>(&manager))) ||
      !manager)
    return false;
  VARIANT_BOOL connected = VARIANT_FALSE;
  const HRESULT hr = manager->get_IsConnectedToInternet(&connected);
  manager->Release();
  return SUCCEEDED(hr) && connected == VARIANT_TRUE;
}

bool IsInternetConnected() {
  if (FAILED(platform::CoInitialize(nullptr))) return false;
  ScopeGuard uninit([] { platform::CoUninitialize(); });
  return NetworkListConnectedToInternet();
}

bool IsInternetConnectedAsync() { return std::async(std::launch::async, [] { return IsInternetConnected(); }).get(); }

}  // namespace Utility
