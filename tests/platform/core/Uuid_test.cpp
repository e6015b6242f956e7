/*
 * Tests UuidCreate and UuidToStringA. The text must be lower-case version 4 with hyphens, values
 * must be distinct, fields must print in Windows group order, bytes must come from the replaceable
 * random source, failures and null arguments must be handled, and python3's uuid module must read
 * the text back as a random RFC 4122 UUID.
 */
#include "platform/core/Uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "tests/fixtures/RunTool.h"

namespace {

// Converts and then frees the text, checking that RpcStringFreeA sets the caller's pointer to
// null.
std::string ToText(const UUID& u) {
  RPC_CSTR text = nullptr;
  EXPECT_EQ(platform::UuidToStringA(&u, &text), RPC_S_OK);
  std::string s(reinterpret_cast<char*>(text));
  EXPECT_EQ(platform::RpcStringFreeA(&text), RPC_S_OK);
  EXPECT_EQ(text, nullptr);
  return s;
}

std::string NewText() {
  UUID u{};
  EXPECT_EQ(platform::UuidCreate(&u), RPC_S_OK);
  return ToText(u);
}


TEST(Uuid, TextIsLowerCaseVersion4WithHyphens) {
  // The third group starts with the version digit 4, and the fourth starts with 8, 9, a or b for
  // the RFC 4122 variant.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 200; ++i) {
    std::string s = NewText();
    ASSERT_EQ(s.size(), 36u);
    EXPECT_TRUE(std::regex_match(s, shape)) << s;
  }
}

TEST(Uuid, ManyAreDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 5000; ++i) seen.insert(NewText());
  EXPECT_EQ(seen.size(), 5000u);
}

TEST(Uuid, FieldsAreWrittenInWindowsGroupOrder) {
  // The last eight bytes print in order, two before the hyphen and six after.
  UUID u{0x01234567u, 0x89abu, 0xcdefu, {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe}};
  EXPECT_EQ(ToText(u), "01234567-89ab-cdef-1032-547698badcfe");
}

TEST(Uuid, BytesComeFromTheRandomSource) {
  platform::uuid::ScopedRandomSource fixed([](void* buffer, std::size_t size) {
    std::memset(buffer, 0xFF, size);
    return true;
  });
  // With every byte 0xFF, the version byte becomes 0x4F ("4fff") and the variant byte becomes 0xBF
  // ("bfff"); all other bits are left as drawn.
  EXPECT_EQ(NewText(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(Uuid, FailingSourceGivesNoAddress) {
  // A source that reports failure makes UuidCreate return RPC_S_UUID_NO_ADDRESS.
  platform::uuid::ScopedRandomSource failing([](void*, std::size_t) { return false; });
  UUID u{};
  EXPECT_EQ(platform::UuidCreate(&u), RPC_S_UUID_NO_ADDRESS);
}

TEST(Uuid, NullArgumentsAreRefused) {
  RPC_CSTR text = nullptr;
  EXPECT_EQ(platform::UuidCreate(nullptr), RPC_S_INVALID_ARG);
  // A refused conversion leaves the output pointer null.
  EXPECT_EQ(platform::UuidToStringA(nullptr, &text), RPC_S_INVALID_ARG);
  EXPECT_EQ(text, nullptr);
}

// Python's uuid module (not ours) must read the text back as a random RFC 4122 UUID.
TEST(Uuid, PythonReadsTheTextAsRandomUuid) {
  std::string s = NewText();
  // The script prints the version, whether the variant is RFC 4122, and whether the text
  // round-trips exactly.
  const std::string got = sandpiper::test::RunTool(
      {"python3", "-c",
       "import uuid,sys; u=uuid.UUID(sys.argv[1]); print(u.version, u.variant == uuid.RFC_4122, str(u) == sys.argv[1])",
       s});
  EXPECT_EQ(got, "4 True True\n") << s;
}

}  // namespace
