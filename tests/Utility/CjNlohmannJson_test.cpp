/*
 * Tests for CjNlohmannJson, a wrapper over nlohmann::json that holds either an object or an array
 * and guards operations by that kind. Setters chain. ToString(-1) writes compact text, and a
 * positive count indents by that many spaces. Parse replaces the held document only on success,
 * accepts comments and refuses nesting beyond kMaxDepth. Getters give defaults for missing members
 * but let the library's type_error through for wrong kinds and for numbers outside the target
 * integer type.
 */
#include "Utility/CjNlohmannJson.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// The text of the standard exception a guard throws, or "" when nothing was thrown. Anything
// else thrown (a bare C string) passes and fails the test.
template <typename Op>
std::string thrownText(Op op) {
  try {
    op();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

}  // namespace

TEST(CjNlohmannJson, EmptyFormsOfObjectAndArray) {
  EXPECT_EQ(CjNlohmannJson().ToString(-1), L"{}");
  EXPECT_EQ(CjNlohmannJson(false).ToString(-1), L"{}");
  // The flag picks the empty kind: true gives an array, false or no argument gives an object.
  EXPECT_EQ(CjNlohmannJson(true).ToString(-1), L"[]");
  EXPECT_TRUE(CjNlohmannJson(true).IsArray());
}

TEST(CjNlohmannJson, PairsInKeyOrderAndLastValueWins) {
  EXPECT_EQ(JsonTextFromPairs({{L"b", L"2"}, {L"a", L"1"}}), LR"({"a":"1","b":"2"})");
  // Keys come out sorted, with the CJK key after the ASCII ones, and a repeated key keeps its last
  // value.
  EXPECT_EQ(JsonTextFromPairs({{L"a", L"1"}, {L"a", L"3"}}), LR"({"a":"3"})");
  EXPECT_EQ(JsonTextFromPairs({}), L"{}");
  EXPECT_EQ(JsonTextFromPairs({{L"名", L"x"}, {L"ab", L"1"}, {L"a", L"2"}, {L"Z", L"3"}}),
            LR"({"Z":"3","a":"2","ab":"1","名":"x"})");
}

TEST(CjNlohmannJson, EscapingOfCompactText) {
  CjNlohmannJson json;
  json.SetString("v", L"tab\t中文 \x01\x1f \"q\" \\ / \b\f\n\r");
  EXPECT_EQ(json.ToString(-1), L"{\"v\":\"tab\\t中文 \\u0001\\u001f \\\"q\\\" \\\\ / \\b\\f\\n\\r\"}");
}

TEST(CjNlohmannJson, WideTextKeepsEmbeddedNuls) {
  CjNlohmannJson json;
  json.SetString(L"k", std::wstring(L"a\0b", 3));
  // The embedded NUL is kept and escaped, where CjJsonCpp cuts at it.
  EXPECT_EQ(json.ToString(-1), LR"({"k":"a\u0000b"})");
}

TEST(CjNlohmannJson, NestedObjectsArraysAndNumbers) {
  CjNlohmannJson list(true);
  list.Append(L"x").Append(L"名");
  CjNlohmannJson inner;
  inner.SetInt("n", -5).SetString("s", "t");
  CjNlohmannJson json;
  json.SetObject("list", list).SetObject("inner", inner).SetInt("count", 2147483647);
  json.SetString("z", static_cast<const char*>("raw")).SetString("y", static_cast<const wchar_t*>(L"宽"));
  EXPECT_EQ(json.ToString(-1), LR"({"count":2147483647,"inner":{"n":-5,"s":"t"},"list":["x","名"],"y":"宽","z":"raw"})");
  // An indent of 2 puts each member and element on its own line, with ": " after keys.
  EXPECT_EQ(json.ToString(2), L"{\n  \"count\": 2147483647,\n  \"inner\": {\n    \"n\": -5,\n    \"s\": \"t\"\n  },\n"
                              L"  \"list\": [\n    \"x\",\n    \"名\"\n  ],\n  \"y\": \"宽\",\n  \"z\": \"raw\"\n}");
}

TEST(CjNlohmannJson, ParseSetsTheKindAndKeepsTheOldValueOnFailure) {
  CjNlohmannJson json;
  // Line and block comments in the text are accepted.
  EXPECT_TRUE(json.Parse("{\n  // the list of drivers\n  \"a\": 1 /* one */\n}"));
  EXPECT_EQ(json.GetInt("a", 0), 1);
  EXPECT_FALSE(json.IsArray());

  EXPECT_TRUE(json.Parse(std::string("[1, \"two\"]")));
  EXPECT_TRUE(json.IsArray());
  EXPECT_EQ(json.ToString(-1), LR"([1,"two"])");

  EXPECT_FALSE(json.Parse("not json"));
  EXPECT_FALSE(json.Parse("{\"a\":"));
  // Both failed parses leave the previous array in place.
  EXPECT_TRUE(json.IsArray());
  EXPECT_EQ(json.ToString(-1), LR"([1,"two"])");

  EXPECT_TRUE(json.Parse(L"{\"名\":\"值\"}"));
  EXPECT_EQ(json.GetString("名", L""), L"值");
}

TEST(CjNlohmannJson, ConstructorParsesOrStaysEmpty) {
  EXPECT_EQ(CjNlohmannJson("{\"a\":1}", false).GetInt("a", 0), 1);
  // When the constructor's parse fails, the empty document of the requested kind remains.
  CjNlohmannJson bad("garbage", true);
  EXPECT_TRUE(bad.IsArray());
  EXPECT_EQ(bad.ToString(-1), L"[]");
}

TEST(CjNlohmannJson, GuardsThrowAKindErrorWithTheirText) {
  CjNlohmannJson array(true);
  CjNlohmannJson object(false);
  EXPECT_EQ(thrownText([&] { array.SetString("k", "v"); }), "No Is ObjJson");
  EXPECT_EQ(thrownText([&] { array.HasKey("k"); }), "No Is ObjJson");
  EXPECT_EQ(thrownText([&] { array.GetInt("k", 0); }), "No Is ObjJson");
  EXPECT_EQ(thrownText([&] { object.At(0); }), "No Is ArrayJson");
  EXPECT_EQ(thrownText([&] { object.Append(L"x"); }), "No Is ArrayJson");
  // The guards throw CjJsonKindError, which the next check also catches as std::logic_error, with
  // "No Is ObjJson" for object calls on an array and "No Is ArrayJson" for array calls on an
  // object.
  EXPECT_THROW(object.At(3), CjJsonKindError);
  EXPECT_THROW(array.HasKey("k"), std::logic_error);
  // Nothing changed.
  EXPECT_EQ(array.ToString(-1), L"[]");
  EXPECT_EQ(object.ToString(-1), L"{}");
}

TEST(CjNlohmannJson, AtCopiesElementsAndGivesAnEmptyObjectPastTheEnd) {
  CjNlohmannJson json("[{\"id\":3},[1,2],\"s\"]", false);
  ASSERT_TRUE(json.IsArray());
  CjNlohmannJson first = json.At(0);
  EXPECT_FALSE(first.IsArray());
  EXPECT_EQ(first.GetInt("id", 0), 3);
  first.SetInt("id", 4);
  // At returns a copy, so edits to it do not reach the array.
  EXPECT_EQ(json.At(0).GetInt("id", 0), 3);  // a copy
  EXPECT_TRUE(json.At(1).IsArray());
  CjNlohmannJson past = json.At(3);
  EXPECT_FALSE(past.IsArray());
  // An index past the end gives an empty object instead of throwing.
  EXPECT_EQ(past.ToString(-1), L"{}");
}

TEST(CjNlohmannJson, ReadingMembers) {
  CjNlohmannJson json(R"({"s":"text","e":"","n":12,"big":9000000000,"o":{"x":"1"},"a":[1]})", false);
  EXPECT_TRUE(json.HasKey("s"));
  EXPECT_TRUE(json.HasKey(L"o"));
  EXPECT_FALSE(json.HasKey("missing"));

  EXPECT_EQ(json.GetString("s", "d"), "text");
  EXPECT_EQ(json.GetString("missing", "d"), "d");
  // The narrow GetString returns a stored empty string as is; the wide form below swaps it for the
  // default.
  EXPECT_EQ(json.GetString("e", "d"), "");
  EXPECT_EQ(json.GetString("s", L"d"), L"text");
  EXPECT_EQ(json.GetString("e", L"d"), L"d");  // the empty string gives the default
  EXPECT_EQ(json.GetString("missing", L"d"), L"d");

  EXPECT_EQ(json.GetInt("n", -1), 12);
  EXPECT_EQ(json.GetInt(L"n", -1), 12);
  EXPECT_EQ(json.GetInt("missing", -1), -1);
  EXPECT_EQ(json.GetInt64("big", 0), 9000000000LL);
  EXPECT_EQ(json.GetInt64("missing", 7), 7);

  EXPECT_EQ(json.GetObject("o").GetString("x", ""), "1");
  EXPECT_TRUE(json.GetObject(L"a").IsArray());
  // GetObject returns the member in whatever kind it holds, and an empty object when the key is
  // missing.
  EXPECT_EQ(json.GetObject("missing").ToString(-1), L"{}");
}

TEST(CjNlohmannJson, WrongKindsRaiseTheLibraryTypeError) {
  CjNlohmannJson json(R"({"s":"text","n":12,"o":{}})", false);
  // A member of the wrong kind does not fall back to the default; the library's type_error
  // propagates.
  EXPECT_THROW(json.GetInt("s", 0), nlohmann::json::type_error);
  EXPECT_THROW(json.GetString("n", ""), nlohmann::json::type_error);
  EXPECT_THROW(json.GetString("o", L""), nlohmann::json::type_error);
}

TEST(CjNlohmannJson, NumbersOutsideTheIntegerTypeAreTypeErrors) {
  CjNlohmannJson json(R"({"i32max":2147483647,"i32min":-2147483648,"over32":2147483648,"under32":-2147483649,
                         "u32":4294967296,"huge":1e300,"tiny":-1e300,"real":12.9,"negreal":-2147483648.5,
                         "realover":2147483648.0,"i64max":9223372036854775807,"i64min":-9223372036854775808,
                         "u64":18446744073709551615,"over64":9223372036854775808,"real63":9223372036854775808.0,
                         "realneg63":-9223372036854775808.0,"yes":true})",
                      false);
  ASSERT_TRUE(json.HasKey("yes"));
  EXPECT_EQ(json.GetInt("i32max", 0), 2147483647);
  EXPECT_EQ(json.GetInt("i32min", 0), -2147483647 - 1);
  EXPECT_EQ(json.GetInt("real", 0), 12);  // reals in range are cut towards zero
  // -2147483648.5 truncates to -2147483648, which is still in int range.
  EXPECT_EQ(json.GetInt("negreal", 0), -2147483647 - 1);
  EXPECT_EQ(json.GetInt("yes", 0), 1);
  // Anything beyond int range throws, including integers that fit 64 bits and reals at or past
  // 2^31.
  for (const char* key : {"over32", "under32", "u32", "huge", "tiny", "realover", "i64max", "u64"})
    EXPECT_THROW(json.GetInt(key, 0), nlohmann::json::type_error) << key;
  EXPECT_THROW(json.GetInt(L"u32", 0), nlohmann::json::type_error);

  EXPECT_EQ(json.GetInt64("u32", 0), 4294967296LL);
  EXPECT_EQ(json.GetInt64("i64max", 0), 9223372036854775807LL);
  EXPECT_EQ(json.GetInt64("i64min", 0), -9223372036854775807LL - 1);
  EXPECT_EQ(json.GetInt64("realneg63", 0), -9223372036854775807LL - 1);
  // 9223372036854775808.0 is 2^63, one past the int64 maximum, so it throws while its negative is
  // exactly the int64 minimum.
  for (const char* key : {"u64", "over64", "real63", "huge", "tiny"})
    EXPECT_THROW(json.GetInt64(key, 0), nlohmann::json::type_error) << key;
}

TEST(CjNlohmannJson, NestingDeeperThanTheLimitDoesNotParse) {
  auto nested = [](std::size_t levels, char open, char close) {
    std::string inner = "1";
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open == '{' ? "{\"k\":" : "[";
    text += inner;
    text += std::string(levels, close);
    return text;
  };
  // nested(n, ...) holds n arrays or objects and a number in the innermost: n + 1 levels.
  for (char open : {'[', '{'}) {
    const char close = open == '[' ? ']' : '}';
    CjNlohmannJson json(R"({"old":1})", false);
    // The deepest document accepted copies, compares and writes like any other.
    const std::string deepest = nested(CjNlohmannJson::kMaxDepth - 1, open, close);
    ASSERT_TRUE(json.Parse(deepest)) << open;
    const CjNlohmannJson copy(json);
    EXPECT_EQ(copy.ToString(-1), std::wstring(deepest.begin(), deepest.end()));
    // kMaxDepth containers plus the number go one level over the limit; each failed parse must
    // keep {"old":1} and not throw.
    for (std::size_t levels : {CjNlohmannJson::kMaxDepth, std::size_t{5000}, std::size_t{200000}}) {
      CjNlohmannJson kept(R"({"old":1})", false);
      bool parsed = true;
      EXPECT_NO_THROW(parsed = kept.Parse(nested(levels, open, close))) << levels;
      EXPECT_FALSE(parsed) << levels;
      EXPECT_EQ(kept.ToString(-1), LR"({"old":1})");
    }
  }
  // kMaxDepth arrays, the innermost empty, are accepted; one more is not.
  const std::string empties = std::string(CjNlohmannJson::kMaxDepth, '[') + std::string(CjNlohmannJson::kMaxDepth, ']');
  CjNlohmannJson json;
  EXPECT_TRUE(json.Parse(empties));
  EXPECT_FALSE(json.Parse("[" + empties + "]"));
  // Deep documents that are not well formed fail the same way.
  EXPECT_FALSE(json.Parse(std::string(5000, '[')));
  // A constructor parse of an over-deep document falls back to the empty object.
  EXPECT_EQ(CjNlohmannJson(nested(5000, '[', ']'), false).ToString(-1), L"{}");
}

TEST(CjNlohmannJson, InvalidUtf8RaisesOnOutput) {
  CjNlohmannJson json;
  json.SetString("bad", std::string("\xff\xfe"));
  // Storing bytes that are not valid UTF-8 succeeds; the error appears only when writing.
  EXPECT_THROW(json.ToString(-1), nlohmann::json::type_error);
}

TEST(CjNlohmannJson, CopiesKeepDocumentAndKind) {
  CjNlohmannJson array(true);
  array.Append(L"1");
  CjNlohmannJson copy(array);
  copy.Append(L"2");
  EXPECT_TRUE(copy.IsArray());
  EXPECT_EQ(array.ToString(-1), LR"(["1"])");
  // The copy keeps the array kind and takes new elements without changing the source.
  EXPECT_EQ(copy.ToString(-1), LR"(["1","2"])");
}
