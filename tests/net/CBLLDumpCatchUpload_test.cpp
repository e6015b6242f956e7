// The crash report: the form it posts to the stand-in log service, once per process, the box
// that shows the outcome, and its registration with the crash catcher catchhelper.dll.
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <sys/mman.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Share/CSysInfo.h"
#include "Utility/TextConvert.h"
#include "net/CBLLDumpCatchUpload.h"
#include "platform/core/MessageBox.h"
#include "platform/module/Module.h"
#include "tests/fixtures/ScriptedMessageBox.h"
#include "tests/net/LogServiceFixture.h"

using makerapi::Fault;
using nettest::LogServiceTest;

namespace {

// "崩溃" in the ANSI code page (936).
const char kCrashTextAnsi[] = "\xB1\xC0\xC0\xA3 at Sandpiper.exe+0x1234 & x=1";
// The form's exception field must carry this UTF-8 text, so the uploader converts the ANSI
// description before encoding it.
const char kCrashTextUtf8[] = "崩溃 at Sandpiper.exe+0x1234 & x=1";

// Narrows wide strings so that captions, box texts and OS names can be compared with the UTF-8
// form fields.
std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

// Each test gets the log service from LogServiceTest and a scripted box service that records every
// box instead of displaying it.
class CrashReportTest : public LogServiceTest {
 protected:
  sandpiper::test::ScriptedMessageBox boxes_;
};

// A fresh uploader sends at most one report, and OnDumpCatch returns 1 both for the notice that
// sends and for later notices that are dropped.
TEST_F(CrashReportTest, TheFirstNoticeSendsTheEncodedFormOnceAndShowsTheReply) {
  logs_.SetCrashReply("已收到，谢谢");
  CBLLDumpCatchUpload uploader;
  EXPECT_EQ(uploader.OnDumpCatch(nullptr, kCrashTextAnsi), 1);
  const auto reports = logs_.CrashReports();
  ASSERT_EQ(reports.size(), 1u);
  // The mcode, uid and vform values come from what the fixture supplies; the body below lists the
  // fields in key order.
  const std::map<std::string, std::string> expected = {{"exception", kCrashTextUtf8},
                                                       {"mcode", "0123abcd-4567ef01-89abcdef-01234567"},
                                                       {"uid", "u-42"},
                                                       {"vform", "3.5.0.1"}};
  EXPECT_EQ(reports[0].form, expected);
  // Spaces become %20 rather than +, and + & = are escaped so the description cannot split into
  // extra fields; the two Chinese characters become six UTF-8 bytes.
  EXPECT_EQ(reports[0].body,
            "exception=%E5%B4%A9%E6%BA%83%20at%20Sandpiper.exe%2B0x1234%20%26%20x%3D1"
            "&mcode=0123abcd-4567ef01-89abcdef-01234567&uid=u-42&vform=3.5.0.1");
  EXPECT_EQ(reports[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_TRUE(reports[0].tls);
  // Success shows the service's reply text verbatim under the 提示 caption, system modal and with no
  // owner window.
  auto shown = boxes_.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, L"提示");
  EXPECT_EQ(shown[0].text, L"已收到，谢谢");
  EXPECT_EQ(shown[0].type, MB_SYSTEMMODAL);
  EXPECT_EQ(shown[0].owner, nullptr);

  // Later notices send and show nothing.
  EXPECT_EQ(uploader.OnDumpCatch(nullptr, "again"), 1);
  EXPECT_EQ(logs_.CrashReports().size(), 1u);
  // RequestCount shows the second notice never reached the network, not just that the service
  // ignored it.
  EXPECT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(boxes_.Shown().size(), 1u);
}

TEST_F(CrashReportTest, AnExceptionRecordAddsItsSummary) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionFlags = 0;
  // The address is printed as 16 uppercase hex digits, while the code and flags use eight
  // lowercase ones; only the count of parameters is reported, not their values.
  record.ExceptionAddress = reinterpret_cast<void*>(0x7FF6A1B2C3D4ull);
  record.NumberParameters = 2;
  EXCEPTION_POINTERS pointers{&record, nullptr};
  const std::string summary = "ExceptionCode:0xc0000005,ExceptionFlags:0x00000000,SysName:" +
                              Utf8(CSysInfo::GetOSName()) +
                              ",ExceptionAddress:0x00007FF6A1B2C3D4,NumberParameters:0x00000002\n\n\n";
  // ExceptionSummary can be checked apart from sending; its line ends with three line feeds.
  EXPECT_EQ(CBLLDumpCatchUpload::ExceptionSummary(record, Utf8(CSysInfo::GetOSName())), summary);
  CBLLDumpCatchUpload uploader;
  uploader.OnDumpCatch(&pointers, "abc");
  const auto reports = logs_.CrashReports();
  ASSERT_EQ(reports.size(), 1u);
  // The summary is appended directly after the caller's description, with no separator.
  EXPECT_EQ(reports[0].form.at("exception"), "abc" + summary);
  EXPECT_EQ(reports[0].body.find('\n'), std::string::npos) << "line feeds go encoded";

  // Pointers without a record: the description alone.
  CBLLDumpCatchUpload second;
  // A null ExceptionRecord is tolerated: no summary is added and the description is sent alone.
  EXCEPTION_POINTERS empty{nullptr, nullptr};
  second.OnDumpCatch(&empty, "abc");
  EXPECT_EQ(logs_.CrashReports().at(1).form.at("exception"), "abc");
}

TEST_F(CrashReportTest, FailuresAndErrorPagesAreShownWithTheirCaptions) {
  // An error page is a reply like any other.
  server_.SetFault(Fault::kServerError, "/DoLoadLog.php", 1);
  CBLLDumpCatchUpload errorPage;
  errorPage.OnDumpCatch(nullptr, "abc");
  // Nobody listens: the request's reason.
  makerapi::CMakerApiServer gone;
  gone.StartTls({certs_.serverCertificate, certs_.serverKey});
  UseLogServer(gone.BaseUrl() + "/");
  gone.Stop();
  CBLLDumpCatchUpload refused;
  refused.OnDumpCatch(nullptr, "abc");
  // A log server that is not HTTPS gets nothing.
  UseLogServer("http://127.0.0.1:" + std::to_string(server_.Port()) + "/");
  CBLLDumpCatchUpload plain;
  plain.OnDumpCatch(nullptr, "abc");

  const auto shown = boxes_.Shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].caption, L"提示");
  EXPECT_EQ(shown[0].text, L"Internal Server Error");
  EXPECT_EQ(shown[1].caption, L"错误");
  // A transport failure shows curl's own message for its error code under the 错误 caption.
  const std::string refusedText = curl_easy_strerror(CURLE_COULDNT_CONNECT);
  EXPECT_EQ(shown[1].text, std::wstring(refusedText.begin(), refusedText.end()));
  EXPECT_EQ(shown[2].caption, L"错误");
  EXPECT_NE(shown[2].text.find(L"日志服务地址不是HTTPS"), std::wstring::npos);
  for (const auto& box : shown) EXPECT_EQ(box.type, MB_SYSTEMMODAL);
  // One request in total: neither the refused connection nor the plain-HTTP refusal reached
  // server_.
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(CrashReportTest, EmptyTextsOfTheModuleAreSentEmpty) {
  // With an empty values object, the module's version, user and machine code are empty, and these
  // read values replace whatever SetReportInfo stored.
  WriteValues(nlohmann::json::object());
  CBLLDumpCatchUpload uploader;
  uploader.SetReportInfo("old-version", "old-user", "old-code");
  uploader.OnDumpCatch(nullptr, "");
  const auto reports = logs_.CrashReports();
  ASSERT_EQ(reports.size(), 1u);
  // Empty fields are still sent, each as its key and = with nothing after it.
  EXPECT_EQ(reports[0].body, "exception=&mcode=&uid=&vform=");
}

// The once-per-process guard must hold under a race: exactly one of the two descriptions is sent
// and one box shown.
TEST_F(CrashReportTest, NoticesFromTwoThreadsAtOnceSendOnce) {
  CBLLDumpCatchUpload uploader;
  std::thread first([&] { uploader.OnDumpCatch(nullptr, "first"); });
  std::thread second([&] { uploader.OnDumpCatch(nullptr, "second"); });
  first.join();
  second.join();
  EXPECT_EQ(logs_.CrashReports().size(), 1u);
  EXPECT_EQ(boxes_.Shown().size(), 1u);
}

// ---- The crash catcher ----

IBLLDumpCatchMgr* LoadCatcher() {
  // Returns null when the library or its export cannot be found, leaving callers to assert or
  // abort.
  HMODULE module = platform::LoadLibraryW(L"catchhelper.dll");
  if (!module) return nullptr;
  auto get = reinterpret_cast<GetDumpCatchMgrFunction>(platform::GetProcAddress(module, kDumpCatchMgrExportName));
  return get ? get() : nullptr;
}

// Adding the same observer twice registers it once, and both notifications reach the uploader, but
// only the first one sends.
TEST_F(CrashReportTest, TheCatcherTellsItsRegisteredObserver) {
  IBLLDumpCatchMgr* manager = LoadCatcher();
  ASSERT_NE(manager, nullptr);
  IDumpCatchObserverRegistry* registry = manager->GetObserverRegistry();
  ASSERT_NE(registry, nullptr);
  CBLLDumpCatchUpload uploader;
  registry->AddObserver(&uploader);
  registry->AddObserver(&uploader);
  EXPECT_EQ(registry->GetObserverCount(), 1);
  EXPECT_EQ(manager->NotifyObservers(nullptr, "abc"), 1);
  EXPECT_EQ(manager->NotifyObservers(nullptr, "abc"), 1);
  registry->RemoveObserver(&uploader);
  EXPECT_EQ(registry->GetObserverCount(), 0);
  // The observer is removed before the uploader goes out of scope, so the registry is left holding
  // no pointer to it.
  ASSERT_EQ(logs_.CrashReports().size(), 1u);
  EXPECT_EQ(logs_.CrashReports()[0].form.at("exception"), "abc");
}

// Writes every box to standard error, with the last report the service received.
class CStderrBoxes : public platform::IMessageBoxService {
 public:
  // lastReport_ runs each time a box is shown, so the printed report reflects what the service had
  // received by then.
  explicit CStderrBoxes(std::function<std::string()> lastReport) : lastReport_(std::move(lastReport)) {}
  int Show(const platform::MessageBoxRequest& request) override {
    std::fprintf(stderr, "BOX[%s|%s] REPORT[%s]\n", Utf8(request.caption).c_str(), Utf8(request.text).c_str(),
                 lastReport_().c_str());
    // Returning IDOK as if the box were dismissed means the caller never blocks waiting for a
    // user.
    return IDOK;
  }

 private:
  std::function<std::string()> lastReport_;
};

TEST_F(CrashReportTest, ARealCrashIsReportedAndTheProcessStillEnds) {
  // The threadsafe style re-executes the test binary for the child, so the child starts as a fresh
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto crash = [this] {
    // Boxes go to stderr instead of the scripted service, because EXPECT_DEATH matches only the
    // child's standard error.
    platform::SetMessageBoxService(std::make_shared<CStderrBoxes>([this] {
      const auto reports = logs_.CrashReports();
      // The box is the child's last act: its machine root goes now, as nothing tears it down.
      std::error_code ignored;
      std::filesystem::remove_all(machine_->Root(), ignored);
      return reports.empty() ? std::string("none") : reports.back().form.at("exception");
    }));
    IBLLDumpCatchMgr* manager = LoadCatcher();
    if (!manager) std::abort();
    // Static so the registered pointer stays valid until the crash ends the process, whenever the
    // handler runs.
    static CBLLDumpCatchUpload uploader;
    manager->GetObserverRegistry()->AddObserver(&uploader);
    // A write to a page that allows no access.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  };
  // The pattern needs the success box and a report whose description begins with the caught signal
  // and carries the access-violation code; EXPECT_DEATH also needs the process to die, so the
  // crash must not be swallowed.
  EXPECT_DEATH(crash(), "BOX\\[提示\\|上传成功\\] REPORT\\[Caught signal 11 \\(SIGSEGV\\).*ExceptionCode:0xc0000005");
}

}  // namespace
