/*
 * Runs start-up and shutdown as one fixed sequence of IStartupSteps calls. It also does the
 * entry's own small jobs: keeping an exact launch switch, deleting image-mount registry entries
 * whose mount path contains the product word, and handing the account module its start-up values
 * from the maker settings and the product path service.
 */
#include "app/ProgramEntry.h"

#include <vector>

#include "Share/GlobalParamsMgr.h"
#include "app/CSrvProduct.h"
#include "net/AccountModuleBridge.h"
#include "net/MakerSettings.h"
#include "Share/Log.h"
#include "platform/core/Errors.h"
#include "platform/registry/Registry.h"

void ParseLaunchSwitch(const std::wstring& commandLine) {
  // The whole string is compared, so " /success" or "/SUCCESS" matches none of the three and
  // nothing is stored.
  for (const wchar_t* known : {L"/success", L"/failed1", L"/failed2"}) {
    if (commandLine == known) {
      GlobalParamsMgr::Instance().SetLaunchSwitch(commandLine);
      return;
    }
  }
}

namespace {

constexpr const wchar_t* kProductWord = L"Sandpiper";
constexpr DWORD kSubKeyChars = 256;

bool MountPathNamesProduct(HKEY mounts, const std::wstring& subKey) {
  HKEY entry = nullptr;
  if (platform::RegOpenKeyExW(mounts, subKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &entry) != ERROR_SUCCESS)
    return false;
  DWORD type = 0;
  DWORD size = 0;
  bool names = false;
  if (platform::RegQueryValueExW(entry, L"Mount Path", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    // One spare zeroed wchar_t keeps the text terminated when the stored value lacks its own
    // terminator; for example, 20 bytes give 11 characters.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (platform::RegQueryValueExW(entry, L"Mount Path", nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                                   &size) == ERROR_SUCCESS)
      names = std::wstring(text.data()).find(kProductWord) != std::wstring::npos;
  }
  platform::RegCloseKey(entry);
  return names;
}

}  // namespace

int CleanStaleImageMounts() {
  HKEY mounts = nullptr;
  if (platform::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMountedImagesKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &mounts) !=
      ERROR_SUCCESS)
    return 0;
  // The names first: deleting while enumerating would shift the indices.
  std::vector<std::wstring> names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[kSubKeyChars] = {};
    DWORD length = kSubKeyChars;
    // length is reset on each pass because the call overwrites it; a failing index other than the
    // end is skipped and the scan moves on.
    const LSTATUS status = platform::RegEnumKeyExW(mounts, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_SUCCESS) names.emplace_back(name, length);
  }
  int deleted = 0;
  for (const std::wstring& name : names) {
    if (!MountPathNamesProduct(mounts, name)) continue;
    if (platform::RegDeleteTreeW(mounts, name.c_str()) == ERROR_SUCCESS) {
      ++deleted;
      LOG_INFO(L"删除残留的映像挂载记录: {}", name);
    }
  }
  platform::RegCloseKey(mounts);
  return deleted;
}

bool HandAccountModuleInitData() {
  const std::wstring appKey = maker_settings::AccountAppKey();
  return AccountModuleBridge::Instance().SetInitData(
      L"Sandpiper", ProductPathService()->GetConfigIniPath(), L"350", L"001", L"663", appKey,
      maker_settings::AppServerUrl(), maker_settings::WebManageUrl(), maker_settings::ProductPageUrl(), L"663350000",
      appKey, L"", L"", L"", L"");
}

int RunProgramEntry(const std::wstring& commandLine, IStartupSteps& steps) {
  steps.InitLogging();
  ParseLaunchSwitch(commandLine);
  // Only "/success" runs the first start; "/failed1" and "/failed2" are stored but change nothing
  // here.
  if (GlobalParamsMgr::Instance().GetLaunchSwitch() == L"/success" && !steps.RunFirstStart()) return 0;
  steps.CleanImageMounts();
  steps.AddFont();
  steps.CurlGlobalInit();
  steps.InitAccountModule();
  steps.SetDefaultUnit();
  steps.InstallCrashCatcher();
  steps.OleInitialize();
  steps.SetUpToolkit();

  int exitCode = 0;
  // A second instance or a failed self check skips the loop and leaves exitCode at 0, yet still
  // runs the whole shutdown below.
  if (steps.IsSingleInstance()) {
    if (steps.SelfCheck()) {
      steps.LaunchSplash();
      steps.CreateMainWindow();
      exitCode = steps.RunMessageLoop();
    } else if (steps.ShowIncompleteTip()) {
      steps.OpenProductPage();
    }
  }

  // Shutdown runs even when the main window was never made, so each step has to tolerate its
  // resource being absent.
  steps.DeleteMainWindow();
  steps.ReleaseAccountModule();
  steps.ReleaseThemeValues();
  steps.DeleteApplication();
  steps.ReleaseTranslatorAndResources();
  steps.UninitWebEngine();
  steps.EndTooltipFactory();
  steps.ReleaseRenderFactories();
  steps.RemoveFont();
  steps.DeleteImageDecoderSetting();
  steps.OleUninitialize();
  steps.CurlGlobalCleanup();
  steps.DeleteCrashCatcher();
  // This step comes last because the program's version ends the process; the return below is
  // reached only with steps that do not.
  steps.UnInitDownloader(exitCode);
  return exitCode;
}
