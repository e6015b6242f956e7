/*
 * Checks the URL escaping helpers against tables of expected text. UrlEncode escapes bytes such as
 * space, '+', '/', '~' and all non-ASCII bytes as uppercase %XX and keeps letters, digits and
 * "._-*"; UrlUnescape decodes only some escapes and turns '+' into a space. EncodeUrl and
 * UrlUnescapeToUtf8 run inside a TempMachine and turn ANSI code-page bytes into UTF-8. One test
 * pipes encoded text through Python's unquote_to_bytes to show the escapes decode back to the raw
 * bytes, and the last covers sorted, optionally escaped query strings.
 */
#include "Utility/UrlCoding.h"

#include <gtest/gtest.h>

#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

TEST(UrlCoding, EncodeTable) {
  struct Row {
    std::string in;
    // True keeps URL punctuation (/?=&:) and valid %XX escapes of either case; false escapes them
    // all, so "%41" becomes "%2541". A short or non-hex escape such as "%4" or "%zz" has its '%'
    // escaped in both modes.
    bool urlMode;
    std::string want;
  } rows[] = {
      {"a b+c", false, "a%20b%2Bc"},
      {"a b+c", true, "a%20b%2Bc"},
      {"/a?b=c&d", false, "%2Fa%3Fb%3Dc%26d"},
      {"/a?b=c&d", true, "/a?b=c&d"},
      {"http://h/p:1", true, "http://h/p:1"},
      {"%41", false, "%2541"},
      {"%41", true, "%41"},
      {"%4", false, "%254"},
      {"%4", true, "%254"},
      {"%", true, "%25"},
      {"%zz", true, "%25zz"},
      {"%e4%BD%a0", true, "%e4%BD%a0"},
      {"~", false, "%7E"},
      {"._-*", false, "._-*"},
      {"AZaz09", false, "AZaz09"},
      {"\xE4\xBD\xA0", true, "%E4%BD%A0"},
      {std::string("\x00\x7F\x80\xFF", 4), false, "%00%7F%80%FF"},
      {"", true, ""},
  };
  // Streaming the input and mode into the message tells a failing row apart from the others.
  for (const Row& r : rows) EXPECT_EQ(UrlEncode(r.in, r.urlMode), r.want) << r.in << " " << r.urlMode;
}

TEST(UrlCoding, UnescapeTable) {
  struct Row {
    // Only some escapes are decoded: %7E, %20, %22, %25, %3C, %3E, %5C and non-ASCII bytes come
    // back as bytes, %2B decodes to a space just as '+' does, while %41, %2F and the punctuation
    // row stay escaped; a lone or broken '%' is kept as text.
    std::string in, want;
  } rows[] = {
      {"%41%2F%7E%20+", "%41%2F~  "},
      {"%2B", " "},
      {"%2b", " "},
      {"a+b", "a b"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%E4%BD%A0", "\xE4\xBD\xA0"},
      {"%40%21%24%26%27%28%29%2A%2C%2D%2E%3A%3B%3D%3F%5F", "%40%21%24%26%27%28%29%2A%2C%2D%2E%3A%3B%3D%3F%5F"},
      {"%25%22%3C%3E%5C", "%\"<>\\"},
      {"a%00b%00", "a%00b%00"},  // a NUL stays escaped: decoded it would end the text for C-string readers
      {"", ""},
  };
  // The input is streamed so a failing row can be found.
  for (const Row& r : rows) EXPECT_EQ(UrlUnescape(r.in), r.want) << r.in;
}

TEST(UrlCoding, EncodeUrlDoesNotEncodeTwice) {
  sandpiper::test::TempMachine machine;
  // Existing escapes are kept, so a second pass does not turn %20 into %2520.
  EXPECT_EQ(EncodeUrl("a%20b/%E4%BD%A0", true), "a%20b/%E4%BD%A0");
  // '+' and the escaped %2B both come out as %20, matching UrlUnescape's reading of both as a
  // space.
  EXPECT_EQ(EncodeUrl("a+b%2Bc", true), "a%20b%20c");
  EXPECT_EQ(EncodeUrl("http://h/d/x y.iso?k=v&n=1", true), "http://h/d/x%20y.iso?k=v&n=1");
  // A GBK name (ANSI code page 936) is sent as UTF-8 escapes.
  EXPECT_EQ(EncodeUrl("http://h/\xC4\xE3.iso", true), "http://h/%E4%BD%A0.iso");
  // The escaped ANSI pair is decoded and re-escaped as UTF-8, giving the same result as the raw
  // bytes on the line above.
  EXPECT_EQ(EncodeUrl("http://h/%C4%E3.iso", true), "http://h/%E4%BD%A0.iso");
}

TEST(UrlCoding, EscapedNulNeverShortensTheText) {
  sandpiper::test::TempMachine machine;
  // An escaped NUL is kept in URL mode, alone or after converted ANSI escapes, so no NUL byte ever
  // enters the output.
  EXPECT_EQ(EncodeUrl("http://h/a%00b.iso?k=v", true), "http://h/a%00b.iso?k=v");
  EXPECT_EQ(EncodeUrl("http://h/%C4%E3%00.iso", true), "http://h/%E4%BD%A0%00.iso");
  EXPECT_EQ(EncodeUrl("a%00b", false), "a%2500b");  // like every escape the unescaper keeps
  // UrlUnescapeToUtf8 likewise leaves %00 escaped while converting the bytes around it.
  EXPECT_EQ(UrlUnescapeToUtf8("a%00b.iso"), "a%00b.iso");
  EXPECT_EQ(UrlUnescapeToUtf8("%C4%E3%00.iso"), "\xE4\xBD\xA0%00.iso");
}

TEST(UrlCoding, UnescapeToUtf8) {
  sandpiper::test::TempMachine machine;
  // ANSI code-page escapes and UTF-8 escapes reach the same UTF-8 bytes.
  EXPECT_EQ(UrlUnescapeToUtf8("%C4%E3.iso"), "\xE4\xBD\xA0.iso");
  EXPECT_EQ(UrlUnescapeToUtf8("%E4%BD%A0.iso"), "\xE4\xBD\xA0.iso");
  EXPECT_EQ(UrlUnescapeToUtf8("a+b"), "a b");
}

TEST(UrlCoding, EncodedTextDecodesBackWithPythonsUnquote) {
  // The raw text mixes non-ASCII bytes, a space, URL punctuation, '+', '~' and a lone trailing
  // '%'.
  std::string raw = "名 称/a?b=c&d+e~%";
  std::string encoded = UrlEncode(raw, false);
  // The tool writes the decoded bytes to stdout unchanged, so the comparison is byte for byte.
  std::string decoded =
      sandpiper::test::RunTool({"python3", "-c", "import sys,urllib.parse;"
                                                 "sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(sys.stdin.read()))"},
                               encoded);
  EXPECT_EQ(decoded, raw);
}

TEST(UrlCoding, QueryStrings) {
  // Pairs are sorted by key before joining, so a=1 comes before b=2.
  EXPECT_EQ(BuildQueryString({{"b", "2"}, {"a", "1"}}, false), "a=1&b=2");
  // With escaping on, keys and values are escaped like the non-URL encode rows, so '&' in a key
  // and '+' in a value cannot split or change the query.
  EXPECT_EQ(BuildQueryString({{"k", "x y"}, {"n&m", "+"}}, true), "k=x%20y&n%26m=%2B");
  EXPECT_EQ(BuildQueryString({{"k", "x y"}}, false), "k=x y");
  EXPECT_EQ(BuildQueryString({}, true), "");
  // 'B' is 0x42 and 'a' is 0x61, so the uppercase key sorts first.
  EXPECT_EQ(BuildQueryString({{"B", "1"}, {"a", "2"}}, false), "B=1&a=2");  // byte order
  EXPECT_EQ(AppendQueryString("http://h/api", {{"t", "1"}, {"nonce_str", "Ab9"}}, false),
            "http://h/api?nonce_str=Ab9&t=1");
  // With no pairs the '?' is still appended.
  EXPECT_EQ(AppendQueryString("http://h/api", {}, false), "http://h/api?");
}
