#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "net/HttpClient.h"
#include "net/HttpResponse.h"

using async_http_client::Headers;
using async_http_client::HttpClient;
using async_http_client::Response;
using async_http_client::ResponseData;

namespace {

ResponseData Parse(const std::string& text) {
  ResponseData record;
  HttpClient::ParseResponseHeaders(text, record);
  return record;
}

std::vector<std::pair<std::string, std::string>> Entries(const Headers& headers) {
  return {headers.begin(), headers.end()};
}

using Entry = std::pair<std::string, std::string>;

struct ParseCase {
  const char* name;
  std::string text;
  std::string version;
  int status;
  std::string reason;
  std::vector<Entry> headers;
  std::string location;
};

// Failures and the test listing show the case's name and header block, not its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name << " " << ::testing::PrintToString(c.text); }

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, FillsTheRecord) {
  const ParseCase& c = GetParam();
  const ResponseData record = Parse(c.text);
  EXPECT_EQ(record.version, c.version);
  EXPECT_EQ(record.status, c.status);
  EXPECT_EQ(record.reason, c.reason);
  EXPECT_EQ(Entries(record.headers), c.headers);
  EXPECT_EQ(record.location, c.location);
  EXPECT_TRUE(record.body.empty());
}

INSTANTIATE_TEST_SUITE_P(
    HeaderBlocks, ParseTable,
    ::testing::Values(
        ParseCase{"StatusAndLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "HTTP/1.1", 200, " OK\r",
                  {{"Content-Length", "5"}}, ""},
        ParseCase{"Empty", "", "", -1, "", {}, ""},
        ParseCase{"ReasonWithWords", "HTTP/1.0 404 Not Found\r\n\r\n", "HTTP/1.0", 404, " Not Found\r", {}, ""},
        ParseCase{"NoReason", "HTTP/2 204\r\n\r\n", "HTTP/2", 204, "\r", {}, ""},
        ParseCase{"TwoCookies", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n", "HTTP/1.1", 200,
                  " OK\r", {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}, ""},
        ParseCase{"LowerLocation", "HTTP/1.1 302 Found\r\nlocation: /x\r\n\r\n", "HTTP/1.1", 302, " Found\r",
                  {{"location", "/x"}}, "/x"},
        // Header names ignore case: every spelling of the name is the location.
        ParseCase{"UpperLocation", "HTTP/1.1 302 Found\r\nLOCATION: /x\r\n\r\n", "HTTP/1.1", 302,
                  " Found\r", {{"LOCATION", "/x"}}, "/x"},
        ParseCase{"MixedCaseLocation", "HTTP/1.1 307 T\r\nLoCaTiOn: /m\r\nLocations: /no\r\n\r\n", "HTTP/1.1", 307,
                  " T\r", {{"LoCaTiOn", "/m"}, {"Locations", "/no"}}, "/m"},
        // A status code is three digits from 100 to 599; anything else leaves the status unread.
        ParseCase{"NegativeStatusRefused", "HTTP/1.1 -200 OK\r\nA: 1\r\n\r\n", "HTTP/1.1", -1, "", {{"A", "1"}}, ""},
        ParseCase{"SignedStatusRefused", "HTTP/1.1 +200 OK\r\n\r\n", "HTTP/1.1", -1, "", {}, ""},
        ParseCase{"HugeStatusRefused", "HTTP/1.1 4294967496 OK\r\n\r\n", "HTTP/1.1", -1, "", {}, ""},
        ParseCase{"FourDigitStatusRefused", "HTTP/1.1 2000 OK\r\n\r\n", "HTTP/1.1", -1, "", {}, ""},
        ParseCase{"StatusBelowHundredRefused", "HTTP/1.1 099 OK\r\n\r\n", "HTTP/1.1", -1, "", {}, ""},
        ParseCase{"StatusAboveFiveHundredNinetyNineRefused", "HTTP/1.1 600 OK\r\n\r\n", "HTTP/1.1", -1, "", {}, ""},
        ParseCase{"LowestAndHighestStatus", "HTTP/1.1 100 C\r\n\r\nHTTP/1.1 599 X\r\n\r\n", "HTTP/1.1", 599,
                  " X\r", {}, ""},
        // A carriage return alone ends a line too: headers never run into the reason.
        ParseCase{"CarriageReturnLineEnds", "HTTP/1.1 302 Found\rLocation: /x\rA: 1\r\rB: 2\r", "HTTP/1.1", 302,
                  " Found\r", {{"A", "1"}, {"Location", "/x"}}, "/x"},
        ParseCase{"CarriageReturnBlocks", "HTTP/1.1 100 Continue\r\rHTTP/1.1 204 None\rX: y\r\r", "HTTP/1.1", 204,
                  " None\r", {{"X", "y"}}, ""},
        ParseCase{"LastLocationWins", "HTTP/1.1 301 M\r\nLocation: /a\r\nlocation: /b\r\n\r\n", "HTTP/1.1", 301,
                  " M\r", {{"Location", "/a"}, {"location", "/b"}}, "/b"},
        ParseCase{"NoSpaceAfterColon", "HTTP/1.1 200 OK\r\nContent-Length:5\r\nX-A:b\r\nX-B: c\r\n\r\n", "HTTP/1.1",
                  200, " OK\r", {{"Content-Length", "5"}, {"X-A", "b"}, {"X-B", "c"}}, ""},
        ParseCase{"BlanksBeforeTheValueDropped", "HTTP/1.1 200 OK\r\nX-A:\t b\r\nX-B:   \r\n\r\n", "HTTP/1.1", 200,
                  " OK\r", {{"X-A", "b"}, {"X-B", ""}}, ""},
        ParseCase{"LinesWithoutANameSkipped", "HTTP/1.1 200 OK\r\n: v\r\nno colon\r\nX-A: 1\r\n\r\n", "HTTP/1.1", 200,
                  " OK\r", {{"X-A", "1"}}, ""},
        ParseCase{"BareLineFeedsAndTheEmptyLineEndsTheBlock", "HTTP/1.1 200 OK\nA: 1\nB: 2\n\nC: 3\n", "HTTP/1.1", 200,
                  " OK", {{"A", "1"}, {"B", "2"}}, ""},
        ParseCase{"InterimReplyBeforeTheFinalOne",
                  "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"
                  "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
                  "HTTP/1.1", 200, " OK\r", {{"Content-Length", "5"}}, ""},
        ParseCase{"ProxyAnswerAndContinueBeforeTheFinalReply",
                  "HTTP/1.0 200 Connection established\r\nProxy-Agent: p\r\nlocation: /proxy\r\n\r\n"
                  "HTTP/1.1 100 Continue\r\n\r\n"
                  "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n",
                  "HTTP/1.1", 404, " Not Found\r", {{"Content-Length", "9"}}, ""},
        ParseCase{"InterimBlocksWithBareLineFeeds", "HTTP/1.1 100 Continue\n\nHTTP/1.1 201 Created\nlocation: /n\n\n",
                  "HTTP/1.1", 201, " Created", {{"location", "/n"}}, "/n"},
        ParseCase{"TrailersAfterTheFinalBlockIgnored",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nX-Sum: 1\r\n\r\n", "HTTP/1.1", 200,
                  " OK\r", {{"Transfer-Encoding", "chunked"}}, ""},
        ParseCase{"EmptyValue", "HTTP/1.1 200 OK\r\nX-Empty: \r\n\r\n", "HTTP/1.1", 200, " OK\r",
                  {{"X-Empty", ""}}, ""},
        ParseCase{"ValueKeepsInnerColons", "HTTP/1.1 200 OK\r\nX-Time: 12: 30\r\n\r\n", "HTTP/1.1", 200, " OK\r",
                  {{"X-Time", "12: 30"}}, ""},
        ParseCase{"LinesAfterTheBlankLineIgnored", "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nB: 2\r\n", "HTTP/1.1", 200,
                  " OK\r", {{"A", "1"}}, ""},
        ParseCase{"MissingBlankLine", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2", "HTTP/1.1", 200, " OK\r",
                  {{"A", "1"}, {"B", "2"}}, ""},
        ParseCase{"NoStatusNumber", "garbage\r\nA: 1\r\n\r\n", "garbage", -1, "", {{"A", "1"}}, ""},
        ParseCase{"SortedWithoutCaseDuplicatesInArrivalOrder",
                  "HTTP/1.1 200 OK\r\nx-b: 1\r\nX-A: 2\r\nX-Dup: first\r\nx-dup: second\r\n\r\n", "HTTP/1.1", 200,
                  " OK\r", {{"X-A", "2"}, {"x-b", "1"}, {"X-Dup", "first"}, {"x-dup", "second"}}, ""}),
    [](const ::testing::TestParamInfo<ParseCase>& testCase) { return std::string(testCase.param.name); });

TEST(ResponseDataTest, HeaderLookupsIgnoreCase) {
  const ResponseData record = Parse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
  EXPECT_TRUE(record.HasHeader("content-length"));
  EXPECT_EQ(record.HeaderCount("CONTENT-LENGTH"), 1u);
  EXPECT_EQ(record.GetHeaderValue("content-length"), "5");
  EXPECT_EQ(record.GetHeaderValueU64("content-length"), 5u);
  EXPECT_FALSE(record.HasHeader("Content-Type"));
  EXPECT_EQ(record.GetHeaderValue("Content-Type"), "");
}

TEST(ResponseDataTest, IndexedValuesInArrivalOrder) {
  const ResponseData record = Parse("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n\r\n");
  EXPECT_EQ(record.HeaderCount("Set-Cookie"), 2u);
  EXPECT_EQ(record.GetHeaderValue("Set-Cookie", 0), "a=1");
  EXPECT_EQ(record.GetHeaderValue("Set-Cookie", 1), "b=2");
  EXPECT_EQ(record.GetHeaderValue("Set-Cookie", 2), "");
}

TEST(ResponseDataTest, NumericValuesReadLikeStrtoull) {
  const ResponseData record =
      Parse("HTTP/1.1 200 OK\r\nA:   42abc\r\nB: abc\r\nC: 18446744073709551615\r\nD: 0x10\r\n\r\n");
  EXPECT_EQ(record.GetHeaderValueU64("A"), 42u);
  EXPECT_EQ(record.GetHeaderValueU64("B"), 0u);
  EXPECT_EQ(record.GetHeaderValueU64("C"), 18446744073709551615ull);
  EXPECT_EQ(record.GetHeaderValueU64("D"), 0u);  // decimal only
  EXPECT_EQ(record.GetHeaderValueU64("A", 1), 0u);
  EXPECT_EQ(record.GetHeaderValueU64("Missing"), 0u);
}

TEST(HeadersTest, OrderIgnoresCaseAndKeepsInsertionOrderOfEqualNames) {
  Headers headers;
  headers.emplace("x-b", "1");
  headers.emplace("X-A", "2");
  headers.emplace("X-C", "first");
  headers.emplace("x-c", "second");
  headers.emplace("X-C", "third");
  EXPECT_EQ(Entries(headers),
            (std::vector<Entry>{{"X-A", "2"}, {"x-b", "1"}, {"X-C", "first"}, {"x-c", "second"}, {"X-C", "third"}}));
  EXPECT_EQ(headers.count("x-C"), 3u);
}

TEST(HeadersTest, ComparisonFoldsOnlyAsciiLetters) {
  async_http_client::CaseInsensitiveLess less;
  EXPECT_FALSE(less("ABC", "abc"));
  EXPECT_FALSE(less("abc", "ABC"));
  EXPECT_TRUE(less("ab", "abc"));
  // '[' (0x5B) sorts after 'Z' but before 'a'; folded, 'Z' becomes 'z' (0x7A), which is larger.
  EXPECT_TRUE(less("[", "Z"));
  // Bytes above 0x7F compare as unsigned and are not folded.
  EXPECT_TRUE(less("z", "\xC3\x9C"));
  EXPECT_TRUE(less("\xC3\x9C", "\xC3\xBC"));
}

TEST(ResponseTest, RecordOwnershipAndCode) {
  Response empty;
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.Data(), nullptr);

  auto record = std::make_unique<ResponseData>();
  record->status = 201;
  ResponseData* raw = record.get();
  Response response(std::move(record));
  EXPECT_TRUE(response.IsValid());
  EXPECT_EQ(response.CurlCode(), 0);
  response.SetCurlCode(28);

  Response moved(std::move(response));
  EXPECT_EQ(moved.Data(), raw);
  EXPECT_EQ(moved.Data()->status, 201);
  EXPECT_EQ(moved.CurlCode(), 28);
}

TEST(ResponseTest, NewRecordIsEmpty) {
  const ResponseData record;
  EXPECT_EQ(record.status, -1);
  EXPECT_TRUE(record.version.empty());
  EXPECT_TRUE(record.reason.empty());
  EXPECT_TRUE(record.headers.empty());
  EXPECT_TRUE(record.body.empty());
  EXPECT_TRUE(record.location.empty());
}

}  // namespace
