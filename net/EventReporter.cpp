/*
 * Builds usage-event records and hands them to the account module's log reporter. CCodeData keeps
 * the top-level members in its own JSON object and the extension fields in a separate one, which
 * ToJson attaches just before writing. EventReporter is a single process-wide instance that holds
 * common parameters under a mutex. ReportUsageEvent merges those parameters into each record
 * before Report writes it and hands it on.
 */
#include "net/EventReporter.h"

#include <exception>
#include <utility>

#include "Share/Log.h"
#include "Utility/CBase64Ex.h"
#include "Utility/TextConvert.h"
#include "net/AccountModuleBridge.h"

void CCodeData::SetWindow(std::wstring value) { SetString(L"window", value); }
void CCodeData::SetButton(std::wstring value) { SetString(L"button", value); }
void CCodeData::SetType(std::wstring value) { SetString(L"type", value); }
void CCodeData::SetField(std::wstring key, std::wstring value) { ext_.SetString(key, value); }

std::string CCodeData::ToJson() {
  // ext_data is set again on every write, so fields added after an earlier ToJson still appear.
  SetObject(L"ext_data", ext_);
  return CjJsonCpp::ToJson();
}

EventReporter& EventReporter::Instance() {
  static EventReporter reporter;
  return reporter;
}

void EventReporter::Report(std::wstring logType, CCodeData& record) {
  std::wstring content;
  // A record that cannot be written is logged and not sent.
  try {
    content = record.ToJsonW();
  } catch (const std::exception& error) {
    LOG_ERROR(L"EventReporter::Report,记录无法写成 JSON,{}", Utf8ToWide(error.what()));
    return;
  }
  // Without a log reporter the record is dropped silently.
  if (IAccountLogReporter* reporter = AccountModuleBridge::Instance().GetLogReporter())
    reporter->Report(logType.c_str(), content.c_str());
}

bool EventReporter::IsLogReportEnabled() {
  IAccountServerConfig* server = AccountModuleBridge::Instance().GetServerConfig();
  const wchar_t* flag = server ? server->GetLogReportSwitch() : nullptr;
  // Any other value, or a missing server config, means the switch is off.
  return flag && std::wstring(flag) == L"1";
}

void EventReporter::ReportWebPageLoadFailure(const std::wstring& url) {
  if (!IsLogReportEnabled()) return;
  CCodeData record;
  record.SetWindow(L"");
  record.SetButton(L"");
  record.SetType(L"process");
  record.SetField(L"describe", L"load_web_page_fail");
  CBase64Ex base64;
  record.SetField(L"url", base64.EncodeString(url));
  Report(L"3", record);
}

void EventReporter::SetEventParam(const std::wstring& key, const std::wstring& value) {
  std::lock_guard<std::mutex> guard(lock_);
  commonParams_[key] = value;
}

// Returns a copy taken under the lock, so callers iterate over it without holding the lock.
std::map<std::wstring, std::wstring> EventReporter::GetEventParams() {
  std::lock_guard<std::mutex> guard(lock_);
  return commonParams_;
}

void ReportUsageEvent(std::wstring window, std::wstring button, std::wstring type,
                      std::map<std::wstring, std::wstring> extData, std::wstring defaultEventType) {
  CCodeData record;
  record.SetWindow(std::move(window));
  record.SetButton(std::move(button));
  record.SetType(std::move(type));
  for (const auto& [key, value] : EventReporter::Instance().GetEventParams())
    if (extData.find(key) == extData.end()) record.SetField(key, value);
  // Example: a common parameter channel=a with extData channel=b gives channel b; common keys
  // missing from extData are copied as they are.
  for (const auto& [key, value] : extData) record.SetField(key, value);
  // The default applies only when extData lacks event_type; a common parameter named event_type is
  // then replaced by it.
  if (extData.find(L"event_type") == extData.end()) record.SetField(L"event_type", std::move(defaultEventType));
  EventReporter::Instance().Report(L"1", record);
}
