#pragma once
// The download step's error sink as the tests of its phases and of the PE preparation record it:
// one line a call, "11", "12:<text>", "10:<drive>:<need>".
#include <mutex>
#include <string>
#include <vector>

#include "UI/OnlineRenewDownload.h"
#include "Utility/TextConvert.h"

namespace uitest {

class CDownloadSinkRecorder : public online_renew::IDownloadErrorSink {
 public:
  void ShowError(int code) override { Add(std::to_string(code)); }
  void ShowDownloadError(const std::wstring& text) override { Add("12:" + WideToUtf8(text)); }
  void ShowDownloadSpaceError(wchar_t drive, const std::wstring& need) override {
    Add("10:" + WideToUtf8(std::wstring(1, drive)) + ":" + WideToUtf8(need));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  void Add(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace uitest
