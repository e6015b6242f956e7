// QdHotPlug.dll, the stand-in for the maker's hot-plug plug-in. It does nothing with what it is
// handed: every call is recorded in hotplug-calls.log in the machine root
// (standins/modules/README.md), so tests can see what the program sent in which order.
// QdHotPlug_noget.dll is the same module without "GetHotPlugExport".
#include <mutex>
#include <string>
#include <vector>

#include "net/IQdHotPlugExport.h"
#include "platform/codepage/CodePage.h"
#include "standins/modules/ModuleFiles.h"

#define HOTPLUG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string Utf8(const wchar_t* text) { return text ? platform::codepage::WideToUtf8Bytes(text) : std::string("(null)"); }

std::mutex g_lock;

void Record(const std::vector<std::string>& fields) {
  std::lock_guard lock(g_lock);
  standin::AppendRecord("hotplug-calls.log", fields);
}

class CHotPlugExport final : public IQdHotPlugExport {
 public:
  void Shutdown() override { Record({"shutdown"}); }
  int Start(const wchar_t* baseUrl, const wchar_t* startJson, int zero) override {
    Record({"start", Utf8(baseUrl), Utf8(startJson), std::to_string(zero)});
    return 1;
  }
  void SetUserInfo(const wchar_t* userJson) override { Record({"user", Utf8(userJson)}); }
  void Notify(std::int32_t event, const wchar_t* text) override {
    Record({"notify", std::to_string(event), Utf8(text)});
  }
};

CHotPlugExport g_export;

}  // namespace

#ifndef SANDPIPER_HOTPLUG_WITHOUT_GET
HOTPLUG_EXPORT IQdHotPlugExport* GetHotPlugExport() {
  Record({"get"});
  return &g_export;
}
#endif

// Anything but the interface this module handed out is recorded as "free foreign".
HOTPLUG_EXPORT void FreeHotPlugExport(IQdHotPlugExport* iface) {
  Record({"free", iface == &g_export ? "own" : "foreign"});
}
