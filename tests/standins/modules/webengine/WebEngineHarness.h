#pragma once
// The stand-in web engine as the program sees it: node.dll loaded through platform/module, its
// entry points resolved by name, and a bounded message pump for the thread that drives it.
#include <chrono>
#include <functional>
#include <string>

#include "platform/module/Module.h"
#include "platform/module/Wke.h"
#include "platform/window/Window.h"

namespace sandpiper::test {

struct WkeApi {
#define WKE_TEST_FIELD(name, result, params) result(*name) params = nullptr;
  WKE_ENTRY_POINTS(WKE_TEST_FIELD)
#undef WKE_TEST_FIELD
  wkeTestScriptLogProc wkeTestScriptLog = nullptr;
  int missing = 0;
};

// Loaded once per process (the module stays loaded).
inline const WkeApi& Wke() {
  static const WkeApi api = [] {
    WkeApi a;
    HMODULE module = platform::LoadLibraryW(L"node.dll");
    if (!module) {
      a.missing = -1;
      return a;
    }
#define WKE_TEST_RESOLVE(name, result, params)                                                   \
  a.name = reinterpret_cast<result(*) params>(platform::GetProcAddress(module, #name));           \
  if (!a.name) ++a.missing;
    WKE_ENTRY_POINTS(WKE_TEST_RESOLVE)
#undef WKE_TEST_RESOLVE
    a.wkeTestScriptLog = reinterpret_cast<wkeTestScriptLogProc>(platform::GetProcAddress(module, kWkeTestScriptLogExport));
    return a;
  }();
  return api;
}

inline std::string ScriptLog(wkeWebView view) {
  const int size = Wke().wkeTestScriptLog(view, nullptr, 0);
  std::string text(static_cast<std::size_t>(size), '\0');
  Wke().wkeTestScriptLog(view, text.data(), size);
  text.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
  return text;
}

// Serves this thread's messages until `done` or 20 seconds (a failure, never a hang).
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG msg;
    while (platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) platform::DispatchMessageW(&msg);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

}  // namespace sandpiper::test
