/*
 * Tests for the jsoncpp-based wrappers. CjJsonCpp builds a document from wide-string members and
 * writes it compactly, with keys in UTF-8 byte order. CJsonCppData does the same from maps, for
 * flat and list documents, and CJsonCppReader holds a jsoncpp reader whose nesting limit is
 * checked. Free helpers turn values into text or maps. Output is compared byte for byte with
 * expected strings, and one case pipes it through python3 so a second JSON reader must give back
 * the same document.
 */
#include "Utility/CjJsonCpp.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Utility/TextConvert.h"
#include "tests/fixtures/RunTool.h"

namespace {

// A subclass that adds a member just before writing, as the usage-event records do.
class WithExtra : public CjJsonCpp {
 public:
  // Adds ext_data on every write, then defers to the base writer; the ToJsonW test relies on
  // ToJsonW reaching this override through a base reference.
  std::string ToJson() override {
    CjJsonCpp extra;
    extra.SetString(L"k", L"v");
    SetObject(L"ext_data", extra);
    return CjJsonCpp::ToJson();
  }
};

// Python's own JSON reader accepts the text and gives back the same document in compact,
// sorted, raw-UTF-8 form.
std::string pythonRoundTrip(const std::string& json) {
  // Feeds the JSON to python3 on standard input. strict=False lets raw control characters inside
  // strings through. sort_keys, compact separators and ensure_ascii=False make the output
  // comparable byte for byte with CjJsonCpp's own text.
  return sandpiper::test::RunTool(
      {"python3", "-c",
       "import sys,json; d=json.loads(sys.stdin.buffer.read().decode('utf-8'), strict=False); "
       "sys.stdout.buffer.write(json.dumps(d, ensure_ascii=False, sort_keys=True, separators=(',',':')).encode('utf-8'))"},
      json);
}

}  // namespace

TEST(CjJsonCpp, StringMembersInKeyOrder) {
  CjJsonCpp json;
  json.SetString(L"b", L"2");
  json.SetString(L"a", L"1");
  // Members are written sorted by key, not in insertion order, and setting an existing key
  // replaces its value.
  EXPECT_EQ(json.ToJson(), R"({"a":"1","b":"2"})");
  EXPECT_EQ(json.ToJsonW(), LR"({"a":"1","b":"2"})");
  json.SetString(L"a", L"3");
  EXPECT_EQ(json.ToJson(), R"({"a":"3","b":"2"})");
}

TEST(CjJsonCpp, EmptyDocumentIsNull) {
  CjJsonCpp json;
  // A document with no members writes as null, not {}.
  EXPECT_EQ(json.ToJson(), "null");
  EXPECT_EQ(json.ToJsonW(), L"null");
}

TEST(CjJsonCpp, KeyOrderIsByteOrderOfUtf8) {
  CjJsonCpp json;
  json.SetString(L"名", L"x");
  json.SetString(L"ab", L"1");
  json.SetString(L"a", L"2");
  json.SetString(L"Z", L"3");
  json.SetString(L"~", L"4");
  // Sorting compares UTF-8 bytes: 'Z' (0x5A) precedes 'a' (0x61), 'a' precedes its extension "ab",
  // '~' is 0x7E, and a multi-byte character's lead byte is above 0x7F, so it comes last.
  EXPECT_EQ(json.ToJson(), "{\"Z\":\"3\",\"a\":\"2\",\"ab\":\"1\",\"~\":\"4\",\"\xE5\x90\x8D\":\"x\"}");
}

TEST(CjJsonCpp, EscapesOnlyQuoteBackslashAndTheFiveShortControls) {
  CjJsonCpp json;
  json.SetString(L"v", L"tab\there \"quoted\" back\\slash /slash 中文 \b\f\n\r \x01\x1f\x7f");
  const std::string expected =
      "{\"v\":\"tab\\there \\\"quoted\\\" back\\\\slash /slash \xE4\xB8\xAD\xE6\x96\x87 \\b\\f\\n\\r \x01\x1f\x7f\"}";
  EXPECT_EQ(json.ToJson(), expected);
  // The same rules hold for keys.
  CjJsonCpp keyed;
  keyed.SetString(L"k\x02\"", L"");
  EXPECT_EQ(keyed.ToJson(), "{\"k\x02\\\"\":\"\"}");
}

TEST(CjJsonCpp, EscapedBackslashBeforeTextThatLooksLikeAnEscapeStaysAsItIs) {
  CjJsonCpp json;
  json.SetString(L"v", L"\\u0001 and \\\\u001f");
  EXPECT_EQ(json.ToJson(), R"({"v":"\\u0001 and \\\\u001f"})");
}

TEST(CjJsonCpp, TextEndsAtTheFirstNul) {
  CjJsonCpp json;
  json.SetString(std::wstring(L"k\0hidden", 8), std::wstring(L"v\0hidden", 8));
  // Both key and value are cut at the embedded NUL, so neither hidden tail appears.
  EXPECT_EQ(json.ToJson(), R"({"k":"v"})");
}

TEST(CjJsonCpp, NestedObjectsAndArrays) {
  CjJsonCpp child;
  child.SetString(L"id", L"7");
  CjJsonCpp second;
  second.SetString(L"id", L"8");
  second.SetStringArray(L"tags", {L"x", L"y"});

  CjJsonCpp json;
  json.SetString(L"name", L"pe");
  json.SetStringArray(L"files", {L"a.wim", L"b.iso"});
  json.SetObject(L"owner", child);
  json.SetObjectArray(L"items", {child, second});
  EXPECT_EQ(json.ToJson(),
            R"({"files":["a.wim","b.iso"],"items":[{"id":"7"},{"id":"8","tags":["x","y"]}],"name":"pe","owner":{"id":"7"}})");
}

TEST(CjJsonCpp, EmptyMembers) {
  CjJsonCpp json;
  json.SetStringArray(L"strings", {});
  json.SetObjectArray(L"objects", {});
  // Empty arrays add no member, so the document stays empty and writes as null.
  EXPECT_EQ(json.ToJson(), "null");
  json.SetObject(L"child", CjJsonCpp());
  // An empty child object is still a member and writes as null; an array holding one empty object
  // writes as [null].
  EXPECT_EQ(json.ToJson(), R"({"child":null})");
  json.SetObjectArray(L"list", {CjJsonCpp()});
  EXPECT_EQ(json.ToJson(), R"({"child":null,"list":[null]})");
}

TEST(CjJsonCpp, ObjectArrayUnderTheEmptyKeyMakesTheRootAnArray) {
  CjJsonCpp a, b;
  a.SetString(L"n", L"1");
  b.SetString(L"n", L"2");
  CjJsonCpp json;
  json.SetObjectArray(L"", {a, b});
  // The empty key places the array at the root instead of under a name.
  EXPECT_EQ(json.ToJson(), R"([{"n":"1"},{"n":"2"}])");

  // Named members and a root array do not mix: the library's logic error reaches the caller.
  json.SetString(L"x", L"1");
  EXPECT_THROW(json.ToJson(), Json::LogicError);
}

TEST(CjJsonCpp, AppendingToAKeyThatHoldsAStringThrows) {
  CjJsonCpp json;
  json.SetString(L"k", L"text");
  json.AppendString(L"k", L"element");
  // AppendString itself does not throw on a string member; the clash surfaces as a
  // Json::LogicError when ToJson writes.
  EXPECT_THROW(json.ToJson(), Json::LogicError);
}

TEST(CjJsonCpp, ObjectMemberReplacesAStringOfTheSameKey) {
  CjJsonCpp child;
  child.SetString(L"c", L"1");
  CjJsonCpp json;
  json.SetString(L"k", L"text");
  // Unlike appending, SetObject on a key that holds a string replaces the string.
  json.SetObject(L"k", child);
  EXPECT_EQ(json.ToJson(), R"({"k":{"c":"1"}})");
}

TEST(CjJsonCpp, CopiesAreDeep) {
  CjJsonCpp child;
  child.SetString(L"c", L"1");
  CjJsonCpp json;
  json.SetObject(L"k", child);
  CjJsonCpp copy = json;
  copy.GetObject(L"k").SetString(L"c", L"2");
  child.SetString(L"c", L"3");
  // Neither the later change to child nor the edit through the copy reaches json, so SetObject and
  // copying keep separate data.
  EXPECT_EQ(json.ToJson(), R"({"k":{"c":"1"}})");
  EXPECT_EQ(copy.ToJson(), R"({"k":{"c":"2"}})");
}

TEST(CjJsonCpp, ToJsonWGoesThroughTheOverride) {
  WithExtra json;
  json.SetString(L"event", L"load_web_page_fail");
  CjJsonCpp& base = json;
  EXPECT_EQ(base.ToJsonW(), LR"({"event":"load_web_page_fail","ext_data":{"k":"v"}})");
}

TEST(CjJsonCpp, AccessorsInsertEmptyMembers) {
  CjJsonCpp json;
  // The Get accessors create the member on first use and return a reference, so assignment and
  // push_back write into the document; an object fetched but left empty still writes as null.
  json.GetString(L"s") = L"text";
  json.GetStringArray(L"arr").push_back(L"e");
  json.GetObject(L"o");
  json.AppendString(L"arr", L"f");
  json.SetStrings({{L"b", L"2"}, {L"a", L"1"}});
  EXPECT_EQ(json.ToJson(), R"({"a":"1","arr":["e","f"],"b":"2","o":null,"s":"text"})");
}

TEST(CjJsonCpp, QueryStringOfStringMembers) {
  CjJsonCpp json;
  EXPECT_EQ(json.ToQueryString(), L"");
  json.SetString(L"b", L"x&y");
  json.SetString(L"a", L"1 2");
  json.SetStringArray(L"ignored", {L"z"});
  // Only string members go into the query string, as key=value pairs joined with & in key order;
  // values are not encoded, so "x&y" and "1 2" appear raw.
  EXPECT_EQ(json.ToQueryString(), L"a=1 2&b=x&y");
}

TEST(CjJsonCpp, PythonReadsTheSameDocument) {
  CjJsonCpp child;
  child.SetString(L"路径", L"C:\\Windows\\系统");
  CjJsonCpp json;
  json.SetString(L"z", L"tab\t\"q\" \\ /");
  json.SetObject(L"m", child);
  json.SetStringArray(L"a", {L"1", L"二"});
  std::string text = json.ToJson();
  // Chinese text, backslashes, a tab and quotes must survive Python's read and rewrite unchanged.
  EXPECT_EQ(pythonRoundTrip(text), text);
}

TEST(CJsonCppData, EmptyDataIsEmptyText) {
  CJsonCppData data;
  // Unlike CjJsonCpp, an empty CJsonCppData writes as empty text, not null.
  EXPECT_EQ(data.ToJsonString(), L"");
}

TEST(CJsonCppData, SigningParametersAreOneFlatObjectInKeyOrder) {
  CJsonCppData data;
  data.SetString(L"timestamp", L"1700000000");
  data.SetString(L"appid", L"pebble");
  data.SetString(L"Channel", L"官网");
  data.SetString(L"nonce", L"a\tb\x03");
  // Uppercase 'C' sorts before lowercase keys; the tab is escaped while 0x03 stays raw, as in
  // CjJsonCpp.
  EXPECT_EQ(data.ToJsonString(),
            L"{\"Channel\":\"官网\",\"appid\":\"pebble\",\"nonce\":\"a\\tb\x03\",\"timestamp\":\"1700000000\"}");
}

TEST(CJsonCppData, EmptyArraysAreWrittenAndEmptyObjectsLeftOut) {
  CJsonCppData data;
  data.AppendObjectToArray(L"objs", {});
  data.SetObject(L"empty", {});
  data.AppendString(L"list", L"x");
  data.SetObject(L"full", {{L"k", L"v"}});
  // An object array started with an empty map still writes as [], but an empty object member is
  // dropped.
  EXPECT_EQ(data.ToJsonString(), LR"({"full":{"k":"v"},"list":["x"],"objs":[]})");

  CJsonCppData only;
  only.AppendObjectToArray(L"objs", {{L"b", L"2"}, {L"a", L"1"}});
  only.AppendObjectToArray(L"objs", {});
  only.AppendObjectToArray(L"objs", {{L"c", L"3"}});
  // Empty maps appended to an existing array are skipped rather than written as null.
  EXPECT_EQ(only.ToJsonString(), LR"({"objs":[{"a":"1","b":"2"},{"c":"3"}]})");
}

TEST(CJsonCppData, ObjectListMakesARootArray) {
  CJsonCppData data;
  data.AppendObject({{L"n", L"1"}});
  data.AppendObject({});
  data.AppendObject({{L"n", L"2"}});
  // AppendObject builds a root array and skips empty maps; adding a named member afterwards makes
  // the write throw.
  EXPECT_EQ(data.ToJsonString(), LR"([{"n":"1"},{"n":"2"}])");

  data.SetString(L"k", L"v");
  EXPECT_THROW(data.ToJsonString(), Json::LogicError);
}

TEST(CJsonCppData, ObjectListOfEmptyMapsIsNull) {
  CJsonCppData data;
  data.AppendObject({});
  // With every appended map empty, nothing is at the root, so the text is null.
  EXPECT_EQ(data.ToJsonString(), L"null");
}

TEST(CJsonCppReader, ParsesWithItsReaderAndReleases) {
  CJsonCppReader reader;
  EXPECT_TRUE(reader.Init());
  ASSERT_NE(reader.GetReader(), nullptr);
  const std::string text = R"({"a":[1,2]})";
  Json::Value value;
  std::string errors;
  // Init must succeed before GetReader gives a usable reader; after Release it gives null.
  ASSERT_TRUE(reader.GetReader()->parse(text.data(), text.data() + text.size(), &value, &errors));
  EXPECT_EQ(value["a"][1].asInt(), 2);
  EXPECT_TRUE(reader.Release());
  EXPECT_EQ(reader.GetReader(), nullptr);
}

namespace {
// An array nested `levels` deep around one number.
std::string nestedArrays(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }
}  // namespace

TEST(CJsonCppReader, NestingDeeperThanTheLimitIsAFailedParseNotAnException) {
  CJsonCppReader reader;
  struct Case {
    std::size_t levels;
    bool ok;
  };
  // nestedArrays(n) holds n arrays and a number in the innermost: n + 1 levels.
  for (const Case c : {Case{999, true}, Case{1000, false}, Case{5000, false}, Case{200000, false}}) {
    const std::string text = nestedArrays(c.levels);
    Json::Value value;
    std::string errors;
    bool parsed = false;
    EXPECT_NO_THROW(parsed = reader.GetReader()->parse(text.data(), text.data() + text.size(), &value, &errors))
        << c.levels;
    EXPECT_EQ(parsed, c.ok) << c.levels;
    if (c.ok) {
      EXPECT_TRUE(errors.empty()) << errors;
      const Json::Value copy = value;  // copies and writes whole
      // An accepted document must copy and write back to exactly the input text.
      EXPECT_EQ(JsonValueToString(copy, false), text);
    } else {
      // The error text names the 1000-level limit.
      EXPECT_NE(errors.find("nested deeper than 1000 levels"), std::string::npos) << c.levels << ": " << errors;
    }
  }
  // 1000 arrays, the innermost empty: 1000 levels.
  const std::string empties = std::string(1000, '[') + std::string(1000, ']');
  Json::Value deepest;
  EXPECT_TRUE(reader.GetReader()->parse(empties.data(), empties.data() + empties.size(), &deepest, nullptr));
  const std::string tooDeep = "[" + empties + "]";
  // One more array around the 1000 empty levels gives 1001, which is refused.
  EXPECT_FALSE(reader.GetReader()->parse(tooDeep.data(), tooDeep.data() + tooDeep.size(), &deepest, nullptr));
  // The reader stays usable.
  const std::string small = R"({"a":1})";
  Json::Value value;
  EXPECT_TRUE(reader.GetReader()->parse(small.data(), small.data() + small.size(), &value, nullptr));
  EXPECT_EQ(value["a"].asInt(), 1);
}

TEST(JsonValueToText, ConvertsByKind) {
  struct Case {
    Json::Value value;
    const char* text;
    bool ok;
  };
  // Scalars become text and return true. Values with no such form, such as -1, 2^32, objects and
  // arrays, return false and leave a marker string. Doubles get six decimals and booleans become 1
  // or 0.
  const Case cases[] = {
      {Json::Value(), "null", true},
      {Json::Value(42), "42", true},
      {Json::Value(4294967295u), "4294967295", true},
      {Json::Value(Json::UInt64(4294967296ull)), "jcr_value_exception", false},
      {Json::Value(-1), "jcr_value_exception", false},
      {Json::Value(1.5), "1.500000", true},
      {Json::Value(true), "1", true},
      {Json::Value(false), "0", true},
      {Json::Value("文本"), "文本", true},
      {Json::Value(Json::objectValue), "jcr_value_object", false},
      {Json::Value(Json::arrayValue), "jcr_value_array", false},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(JsonValueToText(c.value, text), c.ok) << c.text;
    EXPECT_EQ(text, c.text);
  }
}

TEST(JsonTextToStringMap, ReadsTheRootMembers) {
  std::map<std::string, std::string> map;
  ASSERT_TRUE(JsonTextToStringMap(R"({"b":"x","a":7,"c":true,"d":null})", map));
  // Each root member becomes text as JsonValueToText gives it, with null as the word null.
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "7"}, {"b", "x"}, {"c", "1"}, {"d", "null"}}));

  std::map<std::string, std::string> partial{{"old", "kept"}};
  // Members come in the library's (sorted) order; "b" is an object and ends the call.
  EXPECT_FALSE(JsonTextToStringMap(R"({"c":"3","a":"1","b":{}})", partial));
  // Members read before the failing one stay written and earlier entries are kept, so the map is
  // not rolled back on failure.
  EXPECT_EQ(partial, (std::map<std::string, std::string>{{"a", "1"}, {"old", "kept"}}));

  std::map<std::string, std::string> none;
  EXPECT_FALSE(JsonTextToStringMap("{not json", none));
  EXPECT_FALSE(JsonTextToStringMap("[1,2]", none));
  // Text that does not parse, or whose root is not an object, returns false and writes nothing.
  EXPECT_TRUE(none.empty());
}

TEST(JsonTextToStringMap, DeepNestingGivesFalse) {
  for (std::size_t levels : {999u, 5000u, 200000u}) {  // levels + 2 with the root and the number
    std::map<std::string, std::string> map;
    bool result = true;
    // Even 999 arrays exceed the limit here, and the parse fails as a whole, so "a" is not written
    // either.
    EXPECT_NO_THROW(result = JsonTextToStringMap(R"({"a":"1","b":)" + nestedArrays(levels) + "}", map)) << levels;
    EXPECT_FALSE(result) << levels;
    EXPECT_TRUE(map.empty());
  }
}

TEST(RequireJsonMember, ThrowsWithItsMessages) {
  Json::Value object;
  object["here"] = 1;
  EXPECT_NO_THROW(RequireJsonMember(object, "here"));
  try {
    RequireJsonMember(object, "gone");
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    // The message is built from wide text and compared as UTF-8.
    EXPECT_EQ(std::string(e.what()), WideToUtf8(L"Error:json对象key不存在\r\ngone"));
  }
  try {
    RequireJsonMember(Json::Value("text"), "here");
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), WideToUtf8(L"Error:json 不是对象"));
  }
}

TEST(JsonValueToString, CompactAndStyledForms) {
  Json::Value value;
  value["b"]["c"] = "\x01";
  value["a"] = 1;
  EXPECT_EQ(JsonValueToString(value, false), "{\"a\":1,\"b\":{\"c\":\"\x01\"}}");
  // The styled form puts a nested object on its own line after the key, indents with tabs and
  // leaves 0x01 raw.
  EXPECT_EQ(JsonValueToString(value, true), "{\n\t\"a\" : 1,\n\t\"b\" : \n\t{\n\t\t\"c\" : \"\x01\"\n\t}\n}");
  EXPECT_EQ(JsonValueToWString(value, false), L"{\"a\":1,\"b\":{\"c\":\"\x01\"}}");
  // A NUL inside a parsed string stays escaped.
  Json::Value nul(std::string("a\0b", 3));
  EXPECT_EQ(JsonValueToString(nul, false), R"("a\u0000b")");
}
