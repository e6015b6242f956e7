#pragma once
// The download step's error sink as the tests of its phases and of the PE preparation record it:
// one line a call, "11", "12:<text>", "10:<drive>:<need>".
#include <string>
#include <vector>

#include "UI/OnlineRenewDownload.h"
#include "Utility/TextConvert.h"
#include "tests/fixtures/CallLines.h"

namespace uitest {

class CDownloadSinkRecorder : public online_renew::IDownloadErrorSink {
 public:
  void ShowError(int code) override { lines_.Add(std::to_string(code)); }
  void ShowDownloadError(const std::wstring& text) override { lines_.Add("12:" + WideToUtf8(text)); }
  void ShowDownloadSpaceError(wchar_t drive, const std::wstring& need) override {
    lines_.Add("10:" + WideToUtf8(std::wstring(1, drive)) + ":" + WideToUtf8(need));
  }
  std::vector<std::string> Calls() { return lines_.Lines(); }
  void Clear() { lines_.Clear(); }

 private:
  sandpiper::test::CallLines lines_;
};

}  // namespace uitest
