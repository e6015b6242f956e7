// Usage events as the account module's log reporter receives them.
#include "net/EventReporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "Utility/TextConvert.h"
#include "tests/fixtures/PythonReference.h"
#include "tests/net/AccountFixture.h"

using nettest::AccountTest;
using ::testing::ElementsAre;

namespace {

class EventReporterTest : public AccountTest {
 protected:
  // The (log type, content) pairs handed to the reporter.
  std::vector<std::pair<std::string, std::string>> Reports() {
    std::vector<std::pair<std::string, std::string>> reports;
    for (const auto& call : CallsOf("log.2")) reports.emplace_back(call.args.at(0), call.args.at(1));
    return reports;
  }
};

// ReportUsageEvent takes window, button, type, a map of extra fields and a last event_type
// argument. With no extra fields, the event_type still lands inside ext_data, and the report goes
// out with log type "1".
TEST_F(EventReporterTest, AUsageEventIsOneCompactRecordOfLogTypeOne) {
  ReportUsageEvent(L"MainWnd", L"", L"process", {}, L"parameter");
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "1");
  EXPECT_EQ(reports[0].second, R"({"button":"","ext_data":{"event_type":"parameter"},"type":"process","window":"MainWnd"})");
  // 87 is the exact byte length of the expected text, counted character by character, so the
  // record carries no spaces or line breaks at all.
  EXPECT_EQ(reports[0].second.size(), 87u);
}

// A caller's own "event_type" in the map replaces the last argument. Keys sort by byte value, so
// the uppercase "Alpha" comes before the lowercase "event_type" and "zeta".
TEST_F(EventReporterTest, TheCallersEventTypeWinsAndKeysAreInByteOrder) {
  ReportUsageEvent(L"MainWnd", L"btn", L"click", {{L"zeta", L"z"}, {L"event_type", L"mine"}, {L"Alpha", L"a"}},
                   L"parameter");
  // Without a caller's "event_type", the last argument fills it in, and it still sorts among the
  // caller's keys.
  ReportUsageEvent(L"MainWnd", L"", L"user_device", {{L"zeta", L"z"}, {L"Alpha", L"a"}}, L"parameter");
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].second,
            R"({"button":"btn","ext_data":{"Alpha":"a","event_type":"mine","zeta":"z"},"type":"click","window":"MainWnd"})");
  EXPECT_EQ(reports[1].second,
            R"({"button":"","ext_data":{"Alpha":"a","event_type":"parameter","zeta":"z"},"type":"user_device","window":"MainWnd"})");
}

TEST_F(EventReporterTest, TextsAreEscapedJsonWithRawUtf8) {
  ReportUsageEvent(L"主窗口", L"", L"process", {{L"note", L"a \"quoted\" \\ path/x"}}, L"parameter");
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].second,
            R"({"button":"","ext_data":{"event_type":"parameter","note":"a \"quoted\" \\ path/x"},"type":"process","window":"主窗口"})");
  EXPECT_EQ(reports[0].second.find("\\u"), std::string::npos) << "no escape sequences for Chinese text";
}

// A log_report value of "0" does not hold back usage events. Only the load-failure reports below
// depend on it.
TEST_F(EventReporterTest, UsageEventsIgnoreTheLogReportSwitch) {
  WriteValues({{"server", {{"log_report", "0"}}}});
  ReportUsageEvent(L"MainWnd", L"", L"process", {}, L"parameter");
  EXPECT_EQ(Reports().size(), 1u);
}

// The switch is compared as exact text. Padding with spaces, a leading zero or "true" all count as
// off, and the same answer decides whether the load-failure report is sent.
TEST_F(EventReporterTest, OnlyTheExactTextOneEnablesLoadFailureReports) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"0", false}, {"", false}, {"1 ", false}, {" 1", false}, {"true", false}, {"01", false}};
  for (const auto& [flag, enabled] : cases) {
    WriteValues({{"server", {{"log_report", flag}}}});
    ClearCalls();
    EXPECT_EQ(EventReporter::Instance().IsLogReportEnabled(), enabled) << "switch '" << flag << "'";
    EventReporter::Instance().ReportWebPageLoadFailure(L"https://example.invalid/page");
    EXPECT_EQ(Reports().size(), enabled ? 1u : 0u) << "switch '" << flag << "'";
  }
}

// A load failure goes out with log type "3". The URL is turned to UTF-8 and then to Base64, and
// the result is checked against the Python reference encoder.
TEST_F(EventReporterTest, ALoadFailureCarriesTheBase64OfTheUtf8Url) {
  WriteValues({{"server", {{"log_report", "1"}}}});
  const std::string url = "https://例子.测试/页面?q=1&r=2";
  EventReporter::Instance().ReportWebPageLoadFailure(Utf8ToWide(url));
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "3");
  const std::string base64 = sandpiper::test::PythonBase64(url);
  ASSERT_FALSE(base64.empty());
  EXPECT_EQ(reports[0].second, R"({"button":"","ext_data":{"describe":"load_web_page_fail","url":")" + base64 +
                                   R"("},"type":"process","window":""})");
  EXPECT_EQ(reports[0].second.find("例子"), std::string::npos) << "the URL itself is never sent";
}

// Setting the same field a second time replaces its value inside the single ext_data object
// instead of adding a second entry.
TEST(CodeData, WritingTwiceKeepsOneExtensionObject) {
  CCodeData record;
  record.SetWindow(L"w");
  record.SetField(L"a", L"1");
  EXPECT_EQ(record.ToJson(), R"({"ext_data":{"a":"1"},"window":"w"})");
  record.SetField(L"a", L"2");
  EXPECT_EQ(record.ToJson(), R"({"ext_data":{"a":"2"},"window":"w"})");
}

}  // namespace
