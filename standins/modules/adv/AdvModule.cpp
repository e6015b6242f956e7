// adv.dll, the advertising module stand-in. It opens nothing: what opening an item gives, which
// status texts come before and how long it takes are scripted by adv.json in the machine root,
// and every call is recorded in adv-calls.log there (standins/modules/README.md).
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "UI/IAdvertiseModule.h"
#include "platform/codepage/CodePage.h"
#include "standins/modules/ModuleFiles.h"

#define ADV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Json = nlohmann::json;

std::string Utf8(const wchar_t* text) { return text ? platform::codepage::WideToUtf8Bytes(text) : std::string(); }

std::wstring Wide(const std::string& text) { return platform::codepage::Utf8ToWideBytes(text); }

void Record(const std::vector<std::string>& fields) { standin::AppendRecord("adv-calls.log", fields); }

// The script, read afresh for every item; a missing or broken file opens with no texts at once.
Json Script() { return standin::ReadMachineJson("adv.json"); }

class CAdvertiseMgr final : public IRUVAdvertiseMgr {
 public:
  explicit CAdvertiseMgr(int number) : number_(number) {}

  void SetEnabled(bool enabled) override {
    enabled_ = enabled;
    Record({"enable", std::to_string(number_), enabled ? "1" : "0"});
  }
  void SetCallback(IBLLAdvertiseMgrInterface* callback, const wchar_t* userId) override {
    callback_ = callback;
    Record({"callback", std::to_string(number_), Utf8(userId)});
  }
  bool OpenItem(const wchar_t* text1, const wchar_t* text2, const wchar_t* text3) override {
    Record({"open", std::to_string(number_), Utf8(text1), Utf8(text2), Utf8(text3)});
    const Json script = Script();
    bool opened = enabled_ && script.value("outcome", true);
    if (auto texts = script.find("texts"); texts != script.end() && texts->is_array()) {
      for (const Json& t : *texts) {
        if (!t.is_string()) continue;
        Record({"status", std::to_string(number_), t.get<std::string>()});
        if (callback_) callback_->OnAdvertiseStatus(Wide(t.get<std::string>()).c_str());
      }
    }
    const auto delay = script.value("delay_ms", 0);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay > 60000 ? 60000 : delay));
    Record({"result", std::to_string(number_), opened ? "1" : "0"});
    return opened;
  }

  int Number() const { return number_; }

 private:
  int number_;
  bool enabled_ = false;
  IBLLAdvertiseMgrInterface* callback_ = nullptr;
};

std::mutex g_countLock;
int g_count = 0;

IRUVAdvertiseMgr* NewManager(const char* entry) {
  int number;
  {
    std::lock_guard lock(g_countLock);
    number = ++g_count;
  }
  Record({entry, std::to_string(number)});
  return new CAdvertiseMgr(number);
}

void ReleaseManager(const char* entry, IRUVAdvertiseMgr* manager) {
  auto* mine = static_cast<CAdvertiseMgr*>(manager);
  Record({entry, mine ? std::to_string(mine->Number()) : "0"});
  delete mine;
}

}  // namespace

ADV_EXPORT IRUVAdvertiseMgr* getRUVAdvertiseMgrDLL() { return NewManager("get"); }
#ifndef SANDPIPER_ADV_WITHOUT_GET2
ADV_EXPORT IRUVAdvertiseMgr* getRUVAdvertiseMgrDLL2() { return NewManager("get2"); }
#endif
ADV_EXPORT void releaseRUVAdvertiseMgrDLL(IRUVAdvertiseMgr* manager) { ReleaseManager("release", manager); }
ADV_EXPORT void releaseRUVAdvertiseMgrDLL2(IRUVAdvertiseMgr* manager) { ReleaseManager("release2", manager); }
