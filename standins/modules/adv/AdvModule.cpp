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

// Gives each exported entry point C linkage and default visibility, so the loader finds it under
// its plain, unmangled name.
#define ADV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Json = nlohmann::json;

// A null argument becomes an empty string, so it is logged as an empty field.
std::string Utf8(const wchar_t* text) { return text ? platform::codepage::WideToUtf8Bytes(text) : std::string(); }

std::wstring Wide(const std::string& text) { return platform::codepage::Utf8ToWideBytes(text); }

void Record(const std::vector<std::string>& fields) { standin::AppendRecord("adv-calls.log", fields); }

// The script, read afresh for every item; a missing or broken file opens with no texts at once.
Json Script() { return standin::ReadMachineJson("adv.json"); }

class CAdvertiseMgr final : public IBLLAdvertiseMgr {
 public:
  // The number comes from the shared counter in FirstManager or NewManager, and every record this
  // manager writes carries it, so the calls of different managers can be told apart in
  // adv-calls.log.
  explicit CAdvertiseMgr(int number) : number_(number) {}

  void Reserved() override { Record({"reserved", std::to_string(number_)}); }
  void SetTaskFlag(bool flag) override { Record({"taskflag", std::to_string(number_), flag ? "1" : "0"}); }
  void SetCallback(IBLLAdvertiseMgrInterface* callback) override {
    {
      // OpenItem reads callback_ under the same lock, so a callback set while an item is being
      // opened is seen either whole or not at all.
      std::lock_guard lock(lock_);
      callback_ = callback;
    }
    Record({"callback", std::to_string(number_), callback ? "1" : "0"});
  }
  void SetUserId(const wchar_t* userId) override { Record({"user", std::to_string(number_), Utf8(userId)}); }
  // Reads adv.json, reports each string of "texts" to the callback in order, waits "delay_ms",
  // then returns "outcome" (true when absent); e.g. {"outcome": false, "texts": ["a", "b"],
  // "delay_ms": 90000} reports a, then b, sleeps 60 s and returns false.
  bool OpenItem(const wchar_t* text1, const wchar_t* text2, const wchar_t* text3) override {
    Record({"open", std::to_string(number_), Utf8(text1), Utf8(text2), Utf8(text3)});
    const Json script = Script();
    const bool opened = script.value("outcome", true);
    std::vector<std::wstring> texts;
    // A "texts" that is not an array, and any entry that is not a string, are skipped, so such a
    // script gives fewer texts rather than failing.
    if (auto t = script.find("texts"); t != script.end() && t->is_array()) {
      for (const Json& one : *t) {
        if (one.is_string()) texts.push_back(Wide(one.get<std::string>()));
      }
    }
    // The pointer is copied under the lock and used after the lock is released, so ReportAdStatus
    // runs without lock_ held.
    IBLLAdvertiseMgrInterface* callback;
    {
      std::lock_guard lock(lock_);
      callback = callback_;
    }
    for (const std::wstring& text : texts) {
      Record({"status", std::to_string(number_), platform::codepage::WideToUtf8Bytes(text)});
      if (callback) callback->ReportAdStatus(text.c_str());
    }
    const auto delay = script.value("delay_ms", 0);
    // Zero or negative delays do not wait, and anything above 60000 ms is cut to 60000.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay > 60000 ? 60000 : delay));
    Record({"result", std::to_string(number_), opened ? "1" : "0"});
    return opened;
  }

  int Number() const { return number_; }

 private:
  int number_;
  std::mutex lock_;
  IBLLAdvertiseMgrInterface* callback_ = nullptr;
};

// Guards g_count and g_first; both entry points draw from g_count, so the first manager is number
// 1 only if getRUVAdvertiseMgrDLL2 has not run before it.
std::mutex g_countLock;
int g_count = 0;
CAdvertiseMgr* g_first = nullptr;  // the manager of getRUVAdvertiseMgrDLL, one per load

// Each call makes a new manager that belongs to the caller, who hands it back through
// releaseRUVAdvertiseMgrDLL2.
[[maybe_unused]] CAdvertiseMgr* NewManager(const char* entry) {
  int number;
  {
    std::lock_guard lock(g_countLock);
    number = ++g_count;
  }
  Record({entry, std::to_string(number)});
  return new CAdvertiseMgr(number);
}

// "no_manager": getRUVAdvertiseMgrDLL hands out none (for the binding without a manager).
IBLLAdvertiseMgr* FirstManager() {
  // Checked before the counter is touched, so a refusal uses up no number and logs "get 0"; the
  // script is read at each call, so one load can switch between handing out a manager and not.
  if (Script().value("no_manager", false)) {
    Record({"get", "0"});
    return nullptr;
  }
  std::lock_guard lock(g_countLock);
  // Later calls return the same manager and write no record.
  if (g_first) return g_first;
  int number = ++g_count;
  Record({"get", std::to_string(number)});
  g_first = new CAdvertiseMgr(number);
  return g_first;
}

}  // namespace

ADV_EXPORT IBLLAdvertiseMgr* getRUVAdvertiseMgrDLL() { return FirstManager(); }
#ifndef SANDPIPER_ADV_WITHOUT_GET2
ADV_EXPORT IBLLAdvertiseMgr* getRUVAdvertiseMgrDLL2() { return NewManager("get2"); }
#endif
// Clearing g_first under the lock lets the next getRUVAdvertiseMgrDLL build a new manager with a
// new number; with none held it logs "release 0", and deleting null does nothing.
ADV_EXPORT void releaseRUVAdvertiseMgrDLL() {
  CAdvertiseMgr* first;
  {
    std::lock_guard lock(g_countLock);
    first = g_first;
    g_first = nullptr;
  }
  Record({"release", first ? std::to_string(first->Number()) : "0"});
  delete first;
}
#ifndef SANDPIPER_ADV_WITHOUT_RELEASE2
// A null argument, or a null pointer inside it, logs "release2 0"; the caller's pointer is set to
// null after the delete.
ADV_EXPORT void releaseRUVAdvertiseMgrDLL2(IBLLAdvertiseMgr** manager) {
  auto* mine = manager ? static_cast<CAdvertiseMgr*>(*manager) : nullptr;
  Record({"release2", mine ? std::to_string(mine->Number()) : "0"});
  delete mine;
  if (manager) *manager = nullptr;
}
#endif
