/*
 * Sends one crash report per process. The first crash notice fills a form from the crash text, the
 * account module's product and user data and the exception record. The form is posted with
 * CCurlHttpPost and the reply is shown. FormText encodes form_, and because std::map keeps its
 * keys sorted, the fields go out in the order exception, mcode, uid, vform.
 */
#include "net/CBLLDumpCatchUpload.h"

#include <exception>

#include "Share/CSysInfo.h"
#include "Utility/Format.h"
#include "Utility/TextConvert.h"
#include "Utility/UrlCoding.h"
#include "net/AccountModuleBridge.h"
#include "net/CCurlHttpPost.h"
#include "net/MakerSettings.h"
#include "platform/core/MessageBox.h"

namespace {

// Null module texts become empty fields, so a missing value cannot fault inside the report.
std::string Utf8Of(const wchar_t* text) { return text ? WideToUtf8(text) : std::string(); }

}  // namespace

std::string CBLLDumpCatchUpload::ExceptionSummary(const EXCEPTION_RECORD& record, const std::string& osName) {
  return FormatString("ExceptionCode:0x%08x,ExceptionFlags:0x%08x,SysName:%s,ExceptionAddress:0x%p,"
                      "NumberParameters:0x%08x\n\n\n",
                      record.ExceptionCode, record.ExceptionFlags, osName, record.ExceptionAddress,
                      record.NumberParameters);
}

std::string CBLLDumpCatchUpload::FormText() const { return BuildQueryString(form_, true); }

void CBLLDumpCatchUpload::SetReportInfo(const char* vform, const char* uid, const char* mcode) {
  form_["vform"] = vform ? vform : "";
  form_["uid"] = uid ? uid : "";
  form_["mcode"] = mcode ? mcode : "";
}

std::int32_t CBLLDumpCatchUpload::OnDumpCatch(EXCEPTION_POINTERS* exceptionPointers, const char* crashText) {
  // Counted before anything is sent: a notice that comes while the first one is still being
  // handled, from any thread, sends nothing.
  if (uploadCount_.fetch_add(1) > 0) return 1;
  try {
    // An empty URL is checked only after the form is filled, so the request object is built either
    // way.
    const std::string url = maker_settings::LogServiceUrl(kUploadPath);
    CCurlHttpPost request(url, "", kConnectTimeoutMs, maker_settings::LogUploadTimeoutMs(), false);

    form_["exception"] = Acsi2Utf8(crashText ? std::string(crashText) : std::string());
    // Instance loads the module when no bridge exists yet, and ends the program if that fails.
    AccountModuleBridge& bridge = AccountModuleBridge::Instance();
    IAccountProduct* product = bridge.GetProduct();
    IAccountUser* user = bridge.GetUser();
    // These values replace any that were set through SetReportInfo.
    form_["vform"] = product ? Utf8Of(product->GetVersionText()) : std::string();
    form_["uid"] = user ? Utf8Of(user->GetUserId()) : std::string();
    form_["mcode"] = product ? Utf8Of(product->GetMachineCode()) : std::string();
    if (exceptionPointers && exceptionPointers->ExceptionRecord)
      form_["exception"] += ExceptionSummary(*exceptionPointers->ExceptionRecord, WideToUtf8(CSysInfo::GetOSName()));

    // The box names the configured log server address as the reason, and nothing is posted.
    if (url.empty()) {
      const std::wstring reason = FormatWString(L"Err:%s,日志服务地址不是HTTPS,%s", L"CBLLDumpCatchUpload::OnDumpCatch",
                                                maker_settings::LogServerUrl());
      platform::MessageBoxW(nullptr, reason.c_str(), L"错误", MB_SYSTEMMODAL);
      return 1;
    }
    request.setPostFields(FormText());
    if (request.perform()) {
      const std::wstring reply = Utf8ToWide(std::string(request.getResponse(), request.getResponseLength()));
      platform::MessageBoxW(nullptr, reply.c_str(), L"提示", MB_SYSTEMMODAL);
    } else {
      const wchar_t* reason = request.GetErrText();
      platform::MessageBoxW(nullptr, reason ? reason : L"", L"错误", MB_SYSTEMMODAL);
    }
  } catch (...) {
    // A crash report never adds a failure of its own.
  }
  // Every path returns 1, including a failed post, an empty address and a caught exception.
  return 1;
}
