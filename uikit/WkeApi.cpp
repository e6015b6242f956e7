/*
 * Fills the process-wide table of engine entry points. Each LoadWkeApi call first forgets the
 * previous pointers and readiness, then loads the module, runs its initialiser and resolves every
 * name listed by WKE_ENTRY_POINTS. Ready turns true only when no name is missing.
 */
#include "uikit/WkeApi.h"

#include <string>

#include "Share/Log.h"
#include "platform/core/Errors.h"
#include "platform/core/MessageBox.h"
#include "platform/module/Module.h"

namespace uikit::wke {
namespace {
Api g_api;
// Widens byte by byte, one wide character per byte of the export name.
std::wstring Name(const char* name) { return std::wstring(name, name + std::char_traits<char>::length(name)); }
bool g_ready = false;
}  // namespace

const Api& Get() { return g_api; }
bool Ready() { return g_ready; }

void ResetForTest() {
  g_api = Api{};
  g_ready = false;
}

int LoadWkeApi(const wkeSettings* settings) {
  g_api = Api{};
  g_ready = false;
  HMODULE module = platform::LoadLibraryW(L"node.dll");
  if (!module) {
    LOG_ERROR(L"LoadWkeApi,node.dll not loaded,{}", platform::GetLastError());
    platform::MessageBoxW(nullptr, L"node.dll", L"wke api not found", 0);
    return 0;
  }
  auto initialize = reinterpret_cast<decltype(g_api.wkeInitializeEx)>(platform::GetProcAddress(module, "wkeInitializeEx"));
  if (!initialize) {
    LOG_ERROR(L"LoadWkeApi,wke api not found,wkeInitializeEx");
    platform::MessageBoxW(nullptr, L"wkeInitializeEx", L"wke api not found", 0);
    // Returns 1 although nothing was resolved; Ready stays false.
    return 1;
  }
  // The engine is initialised before the remaining names are looked up.
  initialize(settings);
  std::wstring missing;
#define UIKIT_WKE_RESOLVE(name, result, params)                                                  \
  g_api.name = reinterpret_cast<result(*) params>(platform::GetProcAddress(module, #name));      \
  if (!g_api.name) {                                                                             \
    LOG_ERROR(L"LoadWkeApi,wke api not found,{}", Name(#name));                                  \
    missing += (missing.empty() ? L"" : L"\n") + Name(#name);                                   \
  }
  WKE_ENTRY_POINTS(UIKIT_WKE_RESOLVE)
#undef UIKIT_WKE_RESOLVE
  if (!missing.empty()) {
    platform::MessageBoxW(nullptr, missing.c_str(), L"wke api not found", 0);
    return 1;
  }
  g_ready = true;
  return 1;
}

}  // namespace uikit::wke
