/*
 * Loads the crash-catch module by full path and gets its manager through one export. Each failure
 * is logged, shown to the user in a system-modal box, and leaves the members as they were at that
 * point. Release frees the module and then nulls all three members.
 */
#include "app/CCatchHelperDll.h"

#include "Share/Log.h"
#include "platform/core/Errors.h"
#include "platform/core/MessageBox.h"

namespace {

void Tell(const std::wstring& text) {
  LOG_ERROR(L"CCatchHelperDll,{}", text);
  // The box blocks the calling thread until the user closes it.
  platform::MessageBoxW(nullptr, text.c_str(), L"提示", MB_OK | MB_SYSTEMMODAL);
}

}  // namespace

CCatchHelperDll::CCatchHelperDll() {
  // Load starts with Unload, which frees module_ if it is set, so the handle must be null first.
  ClearMembers();
  Load();
}

CCatchHelperDll::~CCatchHelperDll() = default;

bool CCatchHelperDll::Unload() {
  Release();
  return true;
}

std::wstring CCatchHelperDll::ModulePath() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = platform::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // 0 means the call failed; a length of MAX_PATH means the path was cut off, so no folder is
  // taken from it.
  if (length == 0 || length >= MAX_PATH) return L"";
  const std::wstring program(buffer, length);
  const std::size_t cut = program.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return L"";
  // cut + 1 keeps the separator: "C:\App\x.exe" gives "C:\App\catchhelper.dll".
  return program.substr(0, cut + 1) + kModuleName;
}

bool CCatchHelperDll::Load() {
  Unload();
  // By absolute path: a module of that name earlier in the search order is never taken.
  const std::wstring path = ModulePath();
  module_ = path.empty() ? nullptr : platform::LoadLibraryW(path.c_str());
  if (!module_) {
    Tell(std::wstring(L"无法加载DLL,") + kModuleName);
    return false;
  }
  exportFn_ = reinterpret_cast<GetDumpCatchMgrFunction>(platform::GetProcAddress(module_, kExportName));
  // Widens the ASCII export name one char at a time, only for the messages.
  const std::wstring exportName(kExportName, kExportName + std::char_traits<char>::length(kExportName));
  if (!exportFn_) {
    Tell(L"无法获取导出函数," + exportName);
    return false;
  }
  manager_ = exportFn_();
  if (!manager_) {
    Tell(L"函数返回空," + exportName);
    return false;
  }
  return true;
}

bool CCatchHelperDll::FreeModule() {
  if (!module_) return true;
  const bool freed = platform::FreeLibrary(module_) != FALSE;
  // The handle is cleared even when FreeLibrary fails, so a later call never frees it a second
  // time.
  module_ = nullptr;
  return freed;
}

void CCatchHelperDll::ClearMembers() {
  module_ = nullptr;
  exportFn_ = nullptr;
  manager_ = nullptr;
}

void CCatchHelperDll::Release() {
  FreeModule();
  ClearMembers();
}
