/*
 * Does the Windows side of the first start: finding when the shell's desktop view exists, writing
 * the uninstall and application registry entries plus two input-method values on older builds,
 * creating desktop and Start-menu shortcuts, and reading the channel id. Folders come from the
 * running module's file name, so every entry points to where the program sits now.
 */
#include "app/RUVWinFirstStart.h"

#include "Share/CSysInfo.h"
#include "Share/Log.h"
#include "Utility/UtilityFileSystem.h"
#include "Utility/UtilityShell.h"
#include "app/CSrvProduct.h"
#include "app/StartupServices.h"
#include "net/MakerSettings.h"
#include "platform/core/Errors.h"
#include "platform/fs/KnownFolders.h"
#include "platform/module/Module.h"
#include "platform/registry/Registry.h"
#include "platform/window/Window.h"

namespace RUVWin {

namespace {

constexpr std::uint32_t kFirstBuildWithoutImeFix = 21996;

// Declared ahead because ProgramFolder, which is defined first, calls it.
std::wstring ParentFolder(const std::wstring& folder);

// The running program's folder without a trailing backslash.
std::wstring ProgramFolder() {
  // Read each time: the module file name is the truth, and the first start runs once.
  wchar_t buffer[MAX_PATH] = {};
  platform::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return ParentFolder(buffer);
}

std::wstring ParentFolder(const std::wstring& folder) {
  // Cuts at the last backslash, so "C:\\A\\B" becomes "C:\\A"; text without a backslash comes back
  // unchanged.
  const std::size_t cut = folder.find_last_of(L'\\');
  return cut == std::wstring::npos ? folder : folder.substr(0, cut);
}

void SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
  // The byte count includes the terminator: the one-character text "2" stores 4 bytes.
  platform::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void SetDword(HKEY key, const wchar_t* name, DWORD value) {
  platform::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

HKEY CreateKey(HKEY root, const wchar_t* path, const wchar_t* what) {
  HKEY key = nullptr;
  // Creates or opens the key in the 64-bit view; the caller closes the handle, and null means
  // failure, which is already logged.
  const LSTATUS status = platform::RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                   KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    LOG_WARN(L"Registry create key of {} is Error. Error code: {}", what, status);
    return nullptr;
  }
  LOG_TRACE(L"Registry create key of {} is OK", what);
  return key;
}

void SetImeValueWhereKeyExists(const wchar_t* path, const wchar_t* name) {
  HKEY key = nullptr;
  // Opens but never creates, so a missing key leaves the value unwritten.
  if (platform::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return;
  SetDword(key, name, 1);
  platform::RegCloseKey(key);
}

// An existing or newly made folder; false when it is neither.
bool EnsureFolder(const std::wstring& folder) {
  if (Utility::PathIsDirectoryNoRedirect(folder)) return true;
  // The create helper's result is ignored; this second test decides.
  Utility::CreateDirectoriesIfMissing(folder);
  return Utility::PathIsDirectoryNoRedirect(folder);
}

}  // namespace

// lParam carries a bool*, which is set on the first SHELLDLL_DefView child; returning FALSE stops
// the enumeration there.
BOOL EnumDesktopChildProc(HWND child, LPARAM found) {
  wchar_t className[256] = {};
  platform::GetClassNameW(child, className, 256);
  if (std::wstring(className) != L"SHELLDLL_DefView") return TRUE;
  *reinterpret_cast<bool*>(found) = true;
  return FALSE;
}

bool IsDesktopReady() {
  bool found = false;
  if (HWND progman = platform::FindWindowW(L"Progman", nullptr))
    platform::EnumChildWindows(progman, &EnumDesktopChildProc, reinterpret_cast<LPARAM>(&found));
  // Runs only when Progman lacked the view: walks from the first WorkerW top-level window through
  // its following siblings, enumerating only those of class WorkerW, until the view is found or
  // the windows run out.
  for (HWND worker = found ? nullptr : platform::FindWindowW(L"WorkerW", nullptr); worker && !found;
       worker = platform::GetWindow(worker, GW_HWNDNEXT)) {
    wchar_t className[256] = {};
    platform::GetClassNameW(worker, className, 256);
    if (std::wstring(className) == L"WorkerW")
      platform::EnumChildWindows(worker, &EnumDesktopChildProc, reinterpret_cast<LPARAM>(&found));
  }
  return found;
}

void AddProductToRegistry() {
  const std::wstring folder = ProgramFolder();
  const std::wstring program = folder + L"\\Sandpiper.exe";
  // A key that cannot be created skips its values, and the next key is still tried.
  if (HKEY key = CreateKey(HKEY_LOCAL_MACHINE, kUninstallKey, L"uninstall")) {
    const std::wstring productPage = maker_settings::ProductPageUrl();
    SetText(key, L"DisplayName", kProductTitle);
    SetText(key, L"InstallLocation", folder + L"\\");
    SetText(key, L"Path", folder);
    SetText(key, L"UninstallString", folder + L"\\uninstx.exe");
    SetText(key, L"DisplayIcon", program);
    SetText(key, L"DisplayVersion", L"3.5.0.0");
    SetText(key, L"Publisher", L"Moorfield");
    SetText(key, L"URLInfoAbout", productPage);
    SetText(key, L"URLUpdateInfo", productPage);
    SetText(key, L"Ver", L"2");
    SetDword(key, L"NoModify", 1);
    // Bytes divided by 1024, so 5,242,880 gives 5120; an unreadable folder gives 0.
    SetDword(key, L"EstimatedSize", static_cast<DWORD>(Utility::GetDirectorySize(folder).value_or(0) / 1024));
    platform::RegCloseKey(key);
  }
  if (HKEY key = CreateKey(HKEY_CLASSES_ROOT, kApplicationKey, L"applications")) {
    // A null value name writes the key's default value.
    SetText(key, nullptr, kProductTitle);
    SetText(key, L"FriendlyAppName", kProductTitle);
    SetText(key, L"DefaultIcon", program);
    platform::RegCloseKey(key);
  }
  // Builds below kFirstBuildWithoutImeFix get the two values, each only where its key already
  // exists.
  if (CSysInfo::GetCurrentBuild() < kFirstBuildWithoutImeFix) {
    SetImeValueWhereKeyExists(L"SOFTWARE\\Microsoft\\Input\\TSF\\Tsf3Override\\{81d4e9c9-1d3b-41bc-9e6c-4b40bf79e35e}",
                              L"NoTsf3Override2");
    SetImeValueWhereKeyExists(L"SOFTWARE\\Microsoft\\CTF\\TIP\\{81D4E9C9-1D3B-41BC-9E6C-4B40BF79E35E}",
                              L"DummyValue");
  }
}

void AddShortcuts() {
  const std::wstring folder = ProgramFolder();
  const std::wstring program = folder + L"\\Sandpiper.exe";
  // This uninstaller path is taken from the folder above the program's folder.
  const std::wstring uninstaller = ParentFolder(folder) + L"\\uninstx.exe";
  LOG_TRACE(L"Main Product Path: {}", program);
  LOG_TRACE(L"Uninstall Path: {}", uninstaller);

  const std::wstring desktop = Utility::GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY);
  LOG_TRACE(L"All Desktop Path: {}", desktop);
  Utility::CreateShortcut(program, desktop, kProductTitle, kProductTitle);

  std::wstring programs = Utility::GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS);
  LOG_TRACE(L"Programs Path: {}", programs);
  // Without a common Programs folder the Start-menu shortcuts are skipped; the desktop shortcut is
  // already made by this point.
  if (programs.empty()) return;
  std::wstring company = programs + L"Moorfield\\";
  // The company folder, then the product folder inside it, must exist or be made; if either fails,
  // no Start-menu shortcut is created.
  if (!EnsureFolder(company)) return;
  LOG_TRACE(L"Add compname Path OK: {}", company);
  const std::wstring product = company + kProductTitle + L"\\";
  if (!EnsureFolder(product)) return;
  LOG_TRACE(L"Add product Path OK: {}", product);
  Utility::CreateShortcut(program, product, kProductTitle, kProductTitle);
  const std::wstring uninstallName = std::wstring(L"卸载 ") + kProductTitle;
  Utility::CreateShortcut(uninstaller, product, uninstallName, uninstallName);
}

// Reads from the config.ini path that the product path service gives, on every call.
std::wstring GetChannelId() { return ReadChannelId(ProductPathService()->GetConfigIniPath()); }

}  // namespace RUVWin
