#pragma once
// Usage events: small JSON records handed, with a log-type code, to the account module's
// usage-log reporter, which delivers them. Nothing here waits for or learns of the delivery.
//
// A record reads {"button":...,"ext_data":{...},"type":...,"window":...}: members in byte
// order of their keys, no white space, non-ASCII text as raw UTF-8.
#include <map>
#include <mutex>
#include <string>

#include "Utility/CjJsonCpp.h"

// One event record: "window", "button", "type" and the flat object "ext_data" of further texts.
class CCodeData : public CjJsonCpp {
 public:
  CCodeData() = default;
  ~CCodeData() override = default;

  void SetWindow(std::wstring value);
  void SetButton(std::wstring value);
  void SetType(std::wstring value);
  // A member of "ext_data"; a second call with the same key replaces the value.
  void SetField(std::wstring key, std::wstring value);

  // Puts a copy of the extension object into the record as "ext_data", then writes it.
  std::string ToJson() override;

 private:
  CjJsonCpp ext_;
};

class EventReporter {
 public:
  static EventReporter& Instance();

  // Writes the record and hands (log type, record text) to the module's log reporter.
  void Report(std::wstring logType, CCodeData& record);
  // True exactly when the server's log-report switch is the text "1".
  bool IsLogReportEnabled();
  // A web page that failed to load (log type "3"), only while the switch is on; the URL is
  // sent as Base64 of its UTF-8 bytes.
  void ReportWebPageLoadFailure(const std::wstring& url);

  // A common parameter every later usage event carries in "ext_data" (an event's own parameter
  // of the same key wins); a second call with the same key replaces the value.
  void SetEventParam(const std::wstring& key, const std::wstring& value);
  std::map<std::wstring, std::wstring> GetEventParams();

 private:
  EventReporter() = default;
  std::mutex lock_;
  std::map<std::wstring, std::wstring> commonParams_;
};

// One usage event (log type "1"). "event_type" is defaultEventType unless extData has its own.
void ReportUsageEvent(std::wstring window, std::wstring button, std::wstring type,
                      std::map<std::wstring, std::wstring> extData, std::wstring defaultEventType);
