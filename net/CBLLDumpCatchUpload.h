#pragma once
// The crash report: the one observer the program registers with the crash catcher. On the
// first crash notice of the process it posts a short form to the log service's "DoLoadLog.php"
// and shows the server's reply (caption "提示") or the reason the post failed (caption "错误")
// in a system-modal message box. Later notices send and show nothing.
//
// The form, fields in this order: "exception" (the catcher's description, UTF-8, followed by a
// summary of the exception record when there is one), "mcode" (machine code), "uid" (user id,
// empty when nobody is signed in), "vform" (version text). Keys and values are percent-encoded
// (application/x-www-form-urlencoded) and go only to an HTTPS address of the log service,
// verified like every TLS peer, within the log-upload time-out. Nothing leaves OnDumpCatch.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "Share/CDumpCatchObserverBase.h"

class CBLLDumpCatchUpload : public CDumpCatchObserverBase {
 public:
  static constexpr const char* kUploadPath = "DoLoadLog.php";
  static constexpr int kConnectTimeoutMs = 10000;

  CBLLDumpCatchUpload() = default;
  // Always 1.
  std::int32_t OnDumpCatch(EXCEPTION_POINTERS* exceptionPointers, const char* crashText) override;
  virtual ~CBLLDumpCatchUpload() = default;
  // Stores the three texts under "vform", "uid" and "mcode" (the crash notice sets them from
  // the account module anyway).
  virtual void SetReportInfo(const char* vform, const char* uid, const char* mcode);

  // The summary of an exception record that follows the description:
  // "ExceptionCode:0x%08x,ExceptionFlags:0x%08x,SysName:%s,ExceptionAddress:0x%p,
  // NumberParameters:0x%08x" and three line feeds (the address as 16 upper-case hex digits).
  static std::string ExceptionSummary(const EXCEPTION_RECORD& record, const std::string& osName);
  // The form as it is posted.
  std::string FormText() const;

 private:
  std::atomic<std::int32_t> uploadCount_{0};
  std::map<std::string, std::string> form_;
};
