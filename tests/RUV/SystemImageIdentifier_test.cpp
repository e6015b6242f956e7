// The identifier record, its compact JSON, the Base64 file for the PE side and the checks of the
// reading side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RUV/IdentifierFile.h"
#include "RUV/SystemImageIdentifier.h"
#include "Utility/UtilityBase64.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

constexpr char kGoldenJson[] =
    "{\"ArchType\":2,\"ChargePosition\":1,\"Guid\":\"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}\",\"ImageIndex\":6,"
    "\"ImagePath\":\"6132272ddbb437802cce5f9242bad498.esd\",\"InstallSystemType\":3,\"ProductSellID\":\"001\","
    "\"SystemDisplayName\":\"win11\",\"SystemFileType\":2,\"SystemVersion\":22631,"
    "\"VersionDisplayName\":\"Windows 11 专业版\",\"WinPERunType\":1}";

// GoldenBytesWithKeysInByteOrder asserts that this is the Base64 of kGoldenJson. It is one line
// with no breaks or padding characters beyond the alphabet.
constexpr char kGoldenBase64[] =
    "eyJBcmNoVHlwZSI6MiwiQ2hhcmdlUG9zaXRpb24iOjEsIkd1aWQiOiJ7M0YyNTA0RTAtNEY4OS0xMUQzLTlBMEMtMDMwNUU4MkMzMzAxfSIsIkltYW"
    "dlSW5kZXgiOjYsIkltYWdlUGF0aCI6IjYxMzIyNzJkZGJiNDM3ODAyY2NlNWY5MjQyYmFkNDk4LmVzZCIsIkluc3RhbGxTeXN0ZW1UeXBlIjozLCJQ"
    "cm9kdWN0U2VsbElEIjoiMDAxIiwiU3lzdGVtRGlzcGxheU5hbWUiOiJ3aW4xMSIsIlN5c3RlbUZpbGVUeXBlIjoyLCJTeXN0ZW1WZXJzaW9uIjoyMj"
    "YzMSwiVmVyc2lvbkRpc3BsYXlOYW1lIjoiV2luZG93cyAxMSDkuJPkuJrniYgiLCJXaW5QRVJ1blR5cGUiOjF9";

// Every field holds a value the reading checks accept, so ToJson of this record equals kGoldenJson
// and FromJson of that text rebuilds it.
SystemImageIdentifier Golden() {
  SystemImageIdentifier id;
  id.Guid = L"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}";
  id.ArchType = 2;
  id.ImageIndex = 6;
  id.SystemVersion = 22631;
  id.SystemFileType = 2;
  id.InstallSystemType = 3;
  id.WinPERunType = 1;
  id.SystemDisplayName = L"win11";
  id.VersionDisplayName = L"Windows 11 专业版";
  id.ImagePath = L"6132272ddbb437802cce5f9242bad498.esd";
  id.ProductSellID = L"001";
  id.ChargePosition = 1;
  return id;
}

// Compares each of the twelve fields the JSON carries, so a round trip that loses any one of them
// fails.
bool Same(const SystemImageIdentifier& a, const SystemImageIdentifier& b) {
  return a.Guid == b.Guid && a.ArchType == b.ArchType && a.ImageIndex == b.ImageIndex &&
         a.SystemVersion == b.SystemVersion && a.SystemFileType == b.SystemFileType &&
         a.InstallSystemType == b.InstallSystemType && a.WinPERunType == b.WinPERunType &&
         a.SystemDisplayName == b.SystemDisplayName && a.VersionDisplayName == b.VersionDisplayName &&
         a.ImagePath == b.ImagePath && a.ProductSellID == b.ProductSellID && a.ChargePosition == b.ChargePosition;
}

// The golden JSON with one member's text replaced ("" value text removes the member).
std::string GoldenWith(const std::string& key, const std::string& valueText) {
  std::string json = kGoldenJson;
  // Including the quotes and the colon anchors the match on a key, never on a value text. The key
  // must be one of the golden keys, since the position is used without a check.
  const std::string name = "\"" + key + "\":";
  const auto at = json.find(name);
  auto end = at + name.size();
  // A string value ends at its next quote, which works because the golden strings contain no
  // escaped quotes. A number runs up to the next comma or closing brace: for "ImageIndex":6 the
  // replaced text is "6".
  if (json[end] == '"') {
    end = json.find('"', end + 1) + 1;
  } else {
    while (json[end] != ',' && json[end] != '}') ++end;
  }
  if (!valueText.empty()) return json.replace(at + name.size(), end - at - name.size(), valueText);
  // A member followed by a comma is erased together with that comma, which also covers the first
  // member, ArchType.
  if (json[end] == ',') return json.erase(at, end + 1 - at);
  return json.erase(at - 1, end - at + 1);  // the last member: drop the comma before it
}

// ---- The JSON form -------------------------------------------------------------------------------

TEST(IdentifierJsonTest, GoldenBytesWithKeysInByteOrder) {
  // The serialised bytes must match exactly, because the PE side reads this text, and Python's
  // check below compares it with its own sorted compact form.
  const std::string json = Golden().ToJson();
  EXPECT_EQ(json, kGoldenJson);
  EXPECT_EQ(json.find("{\"ArchType\":"), 0u);
  // "{\"ArchType\":2" is 13 characters long, so the second key must start right there.
  EXPECT_EQ(json.find(",\"ChargePosition\":1,"), 13u) << "the second key";
  // ",\"WinPERunType\":1}" is 18 characters, so the last member must close the text.
  EXPECT_EQ(json.rfind(",\"WinPERunType\":1}"), json.size() - 18) << "the last key";
  EXPECT_EQ(Utility::Base64EncodeA(json), kGoldenBase64);
}

TEST(IdentifierJsonTest, ANewRecordWritesEveryKey) {
  // A new record writes every key. Numbers are 0 and texts empty except ChargePosition, whose
  // default is 1.
  EXPECT_EQ(SystemImageIdentifier().ToJson(),
            "{\"ArchType\":0,\"ChargePosition\":1,\"Guid\":\"\",\"ImageIndex\":0,\"ImagePath\":\"\","
            "\"InstallSystemType\":0,\"ProductSellID\":\"\",\"SystemDisplayName\":\"\",\"SystemFileType\":0,"
            "\"SystemVersion\":0,\"VersionDisplayName\":\"\",\"WinPERunType\":0}");
}

TEST(IdentifierJsonTest, StringEscapes) {
  SystemImageIdentifier id;
  id.VersionDisplayName = std::wstring(L"q\"b\\s/\b\f\n\r\t") + wchar_t(1) + wchar_t(0x1F) + wchar_t(0x7F) + L"é中";
  // Negative numbers are written with their sign.
  id.ImageIndex = -3;
  const std::string json = id.ToJson();
  EXPECT_NE(json.find("\"VersionDisplayName\":\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F" "é中\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"ImageIndex\":-3,"), std::string::npos);
}

TEST(IdentifierJsonTest, RoundTrip) {
  SystemImageIdentifier original = Golden();
  // Escaped quotes, a backslash and a character outside the Basic Multilingual Plane must all
  // survive ToJson followed by FromJson.
  original.VersionDisplayName = L"Windows 11 \"专业版\" \\ 𝕎";
  original.ProductSellID = L"8866";
  original.ChargePosition = -4;
  SystemImageIdentifier read;
  ASSERT_TRUE(read.FromJson(original.ToJson()));
  EXPECT_TRUE(Same(read, original));
}

// ---- The reading checks --------------------------------------------------------------------------

TEST(IdentifierJsonTest, EachMissingRequiredKeyRefusesWithoutChange) {
  // These eleven keys are required, and ChargePosition is not. A record left equal to a new one
  // proves that key presence is checked before any field is written: Guid is read first, so a
  // missing later key would otherwise leave the golden Guid behind.
  for (const char* key : {"Guid", "ArchType", "ImageIndex", "SystemVersion", "SystemFileType", "InstallSystemType",
                          "WinPERunType", "SystemDisplayName", "VersionDisplayName", "ImagePath", "ProductSellID"}) {
    SystemImageIdentifier id;
    EXPECT_FALSE(id.FromJson(GoldenWith(key, ""))) << key;
    EXPECT_TRUE(Same(id, SystemImageIdentifier())) << key;
  }
}

TEST(IdentifierJsonTest, WithoutChargePositionTheFieldKeepsItsValue) {
  SystemImageIdentifier id;
  id.ChargePosition = 7;
  // A missing ChargePosition is accepted and leaves the field as it was: 7 stays 7, and a new
  // record keeps its default 1.
  ASSERT_TRUE(id.FromJson(GoldenWith("ChargePosition", "")));
  EXPECT_EQ(id.ChargePosition, 7);
  EXPECT_EQ(id.Guid, Golden().Guid);
  SystemImageIdentifier fresh;
  ASSERT_TRUE(fresh.FromJson(GoldenWith("ChargePosition", "")));
  EXPECT_EQ(fresh.ChargePosition, 1);
}

// verify may be null, in which case the row checks only whether the text is accepted.
struct CheckCase {
  const char* name;
  std::string json;
  bool accepted;
  std::function<void(const SystemImageIdentifier&)> verify;
};

TEST(IdentifierJsonTest, CheckTable) {
  // Every case starts from a record whose fields all differ from the golden ones.
  const auto stale = [] {
    SystemImageIdentifier id;
    id.Guid = L"old";
    id.ArchType = 9;
    id.ImageIndex = 9;
    id.SystemVersion = 9;
    id.SystemFileType = 9;
    id.InstallSystemType = 9;
    id.WinPERunType = 9;
    id.SystemDisplayName = L"old";
    id.VersionDisplayName = L"old";
    id.ImagePath = L"old";
    id.ProductSellID = L"old";
    id.ChargePosition = 9;
    return id;
  };
  // The rows show the reading order Guid, ArchType, ImageIndex, SystemVersion, SystemFileType,
  // InstallSystemType, WinPERunType, then the texts and ChargePosition. A value out of range stops
  // reading, sets that field to 0 or empty, and leaves later fields as they were. A value of the
  // wrong type stops reading too, but the field keeps its old value.
  const std::vector<CheckCase> cases = {
      {"golden", kGoldenJson, true, [](const SystemImageIdentifier& id) { EXPECT_TRUE(Same(id, Golden())); }},
      {"Guid of 36 characters", GoldenWith("Guid", "\"3F2504E0-4F89-11D3-9A0C-0305E82C3301\""), false,
       [](const SystemImageIdentifier& id) {
         // A Guid without braces, an empty Guid, or one not closed by "}" is refused and cleared.
         EXPECT_EQ(id.Guid, L"");
         EXPECT_EQ(id.ArchType, 9) << "fields after the failed one keep their old values";
       }},
      {"Guid empty", GoldenWith("Guid", "\"\""), false,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.Guid, L""); }},
      {"Guid without closing brace", GoldenWith("Guid", "\"{3F2504E0-4F89-11D3-9A0C-0305E82C3301)\""), false,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.Guid, L""); }},
      {"ArchType 3", GoldenWith("ArchType", "3"), false,
       [](const SystemImageIdentifier& id) {
         EXPECT_EQ(id.Guid, Golden().Guid);
         // ArchType accepts only 1 and 2, and 3 is refused and reset to 0. ImageIndex refuses only
         // 0 among the tested values, so -1 passes. SystemVersion refuses 7600 and accepts 7601.
         EXPECT_EQ(id.ArchType, 0);
         EXPECT_EQ(id.ImageIndex, 9);
       }},
      {"ArchType 1", GoldenWith("ArchType", "1"), true, [](const SystemImageIdentifier& id) { EXPECT_EQ(id.ArchType, 1); }},
      {"ImageIndex 0", GoldenWith("ImageIndex", "0"), false,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.ImageIndex, 0); }},
      {"ImageIndex -1", GoldenWith("ImageIndex", "-1"), true,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.ImageIndex, -1); }},
      {"SystemVersion 7600", GoldenWith("SystemVersion", "7600"), false,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.SystemVersion, 0u); }},
      {"SystemVersion 7601", GoldenWith("SystemVersion", "7601"), true,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.SystemVersion, 7601u); }},
      {"SystemVersion -1 is 4294967295", GoldenWith("SystemVersion", "-1"), true,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.SystemVersion, 4294967295u); }},
      {"SystemVersion beyond 32 bits", GoldenWith("SystemVersion", "4294967296"), false,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.SystemVersion, 9u); }},
      {"SystemFileType 0", GoldenWith("SystemFileType", "0"), false,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.SystemFileType, 0); }},
      {"SystemFileType 4", GoldenWith("SystemFileType", "4"), false,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.SystemFileType, 0); }},
      {"SystemFileType 3", GoldenWith("SystemFileType", "3"), true,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.SystemFileType, 3); }},
      {"InstallSystemType 0", GoldenWith("InstallSystemType", "0"), false,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.InstallSystemType, 0); }},
      {"WinPERunType 3", GoldenWith("WinPERunType", "3"), false,
       [](const SystemImageIdentifier& id) {
         const SystemImageIdentifier golden = Golden();
         EXPECT_EQ(id.Guid, golden.Guid);
         EXPECT_EQ(id.ArchType, golden.ArchType);
         EXPECT_EQ(id.ImageIndex, golden.ImageIndex);
         EXPECT_EQ(id.SystemVersion, golden.SystemVersion);
         EXPECT_EQ(id.SystemFileType, golden.SystemFileType);
         EXPECT_EQ(id.InstallSystemType, golden.InstallSystemType);
         // WinPERunType accepts 1 and 2. After its failure the earlier fields hold golden values,
         // while SystemDisplayName and ChargePosition, read later, still hold the stale ones.
         EXPECT_EQ(id.WinPERunType, 0);
         EXPECT_EQ(id.SystemDisplayName, L"old");
         EXPECT_EQ(id.ChargePosition, 9);
       }},
      {"WinPERunType 2", GoldenWith("WinPERunType", "2"), true,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.WinPERunType, 2); }},
      {"empty ProductSellID gives 001", GoldenWith("ProductSellID", "\"\""), true,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.ProductSellID, L"001"); }},
      {"empty display texts", GoldenWith("VersionDisplayName", "\"\""), true,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.VersionDisplayName, L""); }},
      {"ChargePosition of any value", GoldenWith("ChargePosition", "-12"), true,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.ChargePosition, -12); }},
      // Values of the wrong type refuse the text; the field keeps its old value.
      {"ArchType as text", GoldenWith("ArchType", "\"2\""), false,
       [](const SystemImageIdentifier& id) {
         EXPECT_EQ(id.Guid, Golden().Guid);
         EXPECT_EQ(id.ArchType, 9);
       }},
      {"Guid as number", GoldenWith("Guid", "5"), false, [](const SystemImageIdentifier& id) { EXPECT_EQ(id.Guid, L"old"); }},
      {"ImagePath as object", GoldenWith("ImagePath", "{}"), false,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.ImagePath, L"old"); }},
      {"ImageIndex null", GoldenWith("ImageIndex", "null"), false, nullptr},
      {"ImageIndex beyond 32 bits", GoldenWith("ImageIndex", "2147483648"), false, nullptr},
      {"ImageIndex as array", GoldenWith("ImageIndex", "[6]"), false, nullptr},
      {"ChargePosition as text", GoldenWith("ChargePosition", "\"1\""), false, nullptr},
      {"ArchType as a real", GoldenWith("ArchType", "2.7"), true, [](const SystemImageIdentifier& id) { EXPECT_EQ(id.ArchType, 2); }},
      {"top level array", std::string("[") + kGoldenJson + "]", false,
       [](const SystemImageIdentifier& id) { EXPECT_EQ(id.Guid, L"old"); }},
      {"not JSON", "eyJBcmNo", false, nullptr},
      {"empty text", "", false, nullptr},
      {"a number", "42", false, nullptr},
      {"too deep", std::string(5000, '[') + std::string(5000, ']'), false, nullptr},
  };
  for (const auto& c : cases) {
    // Each row starts from a new stale record, so no row sees another row's writes.
    SystemImageIdentifier id = stale();
    EXPECT_EQ(id.FromJson(c.json), c.accepted) << c.name;
    if (c.verify) {
      // The trace tags any failure inside verify with the row's name, which the verify lambdas do
      // not print themselves.
      SCOPED_TRACE(c.name);
      c.verify(id);
    }
  }
}

// ---- The file ----------------------------------------------------------------------------------

class IdentifierFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drive X maps to a folder holding Windows\System32, where kIdentifierFilePath lands. D exists
    // but lacks System32 until a test adds parts of it.
    machine_ = std::make_unique<sandpiper::test::TempMachine>("[drives]\nX=drives/X\nD=drives/D\n");
    std::filesystem::create_directories(X() / "Windows" / "System32");
    std::filesystem::create_directories(machine_->Root() / "drives" / "D");
  }
  std::filesystem::path X() const { return machine_->Root() / "drives" / "X"; }
  // The host path behind X:\Windows\System32\identifier, used to read the bytes without going
  // through the code under test.
  std::filesystem::path HostIdentifier() const { return X() / "Windows" / "System32" / "identifier"; }
  std::unique_ptr<sandpiper::test::TempMachine> machine_;
};

TEST_F(IdentifierFileTest, WrittenAsOneBase64LineAndReadBack) {
  ASSERT_TRUE(RUVUtil::WriteIdentifierFile(RUVUtil::kIdentifierFilePath, Golden()));
  const std::string bytes = sandpiper::test::ReadFileBytes(HostIdentifier());
  // The file holds exactly the Base64 text and nothing around it.
  EXPECT_EQ(bytes, kGoldenBase64) << "no byte-order mark, line break, NUL or newline";

  // Python's decoder, strict about the alphabet, agrees on the bytes and the key order.
  int exitCode = -1;
  // The bytes are piped to Python on stdin. Its strict decoder rejects any character outside the
  // Base64 alphabet, and the script prints the keys in file order. It exits with 3 when the text
  // differs from Python's own compact, key-sorted, non-ASCII-preserving dump.
  const std::string keys = sandpiper::test::RunTool(
      {"python3", "-c",
       "import base64, json, sys\n"
       "raw = base64.b64decode(sys.stdin.read(), validate=True)\n"
       "print(','.join(json.loads(raw.decode('utf-8')).keys()))\n"
       "sys.stdout.flush()\n"
       "sys.exit(0 if raw.decode('utf-8') == json.dumps(json.loads(raw), ensure_ascii=False, separators=(',', ':'), sort_keys=True) else 3)\n"},
      bytes, &exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(keys,
            "ArchType,ChargePosition,Guid,ImageIndex,ImagePath,InstallSystemType,ProductSellID,SystemDisplayName,"
            "SystemFileType,SystemVersion,VersionDisplayName,WinPERunType\n");

  SystemImageIdentifier read;
  // Reading uses the same fixed path and must rebuild every field.
  ASSERT_TRUE(RUVUtil::ReadIdentifierFile(read));
  EXPECT_TRUE(Same(read, Golden()));
}

TEST_F(IdentifierFileTest, ATrailingSeparatorIsDroppedAndEarlierContentReplaced) {
  // A longer file already in place must be fully replaced, so no trailing 'A' bytes may remain
  // after the shorter Base64 text.
  std::ofstream(HostIdentifier(), std::ios::binary) << std::string(4000, 'A');
  // Forward slashes and a trailing backslash in the path still reach the same file.
  ASSERT_TRUE(RUVUtil::WriteIdentifierFile(L"X:/Windows/System32/identifier\\", Golden()));
  EXPECT_EQ(sandpiper::test::ReadFileBytes(HostIdentifier()), kGoldenBase64);
}

TEST_F(IdentifierFileTest, AnotherHandleMayHoldTheFileOpen) {
  ASSERT_TRUE(RUVUtil::WriteIdentifierFile(RUVUtil::kIdentifierFilePath, SystemImageIdentifier()));
  // This handle stays open, with read and write sharing, while the second write runs. The write
  // must still succeed and replace the content.
  HANDLE reader = platform::CreateFileW(RUVUtil::kIdentifierFilePath, GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(RUVUtil::WriteIdentifierFile(RUVUtil::kIdentifierFilePath, Golden()));
  platform::CloseHandle(reader);
  EXPECT_EQ(sandpiper::test::ReadFileBytes(HostIdentifier()), kGoldenBase64);
}

TEST_F(IdentifierFileTest, AFolderThatDoesNotExistFails) {
  EXPECT_FALSE(RUVUtil::WriteIdentifierFile(L"X:\\NoSuchFolder\\identifier", Golden()));
  // A path that names an existing folder is refused like a missing one.
  EXPECT_FALSE(RUVUtil::WriteIdentifierFile(L"X:\\Windows\\System32", Golden())) << "a folder is not a file";
}

TEST_F(IdentifierFileTest, AWriteTheVolumeCannotTakeIsAFailure) {
  // The file-size limit stands in for a full volume: the write stops with EFBIG.
  struct sigaction ignore {};
  // Ignoring SIGXFSZ turns a write past the file-size limit into an EFBIG error instead of ending
  // the test process.
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // 64 bytes is shorter than kGoldenBase64, so the write is cut part way.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal handler are restored right after the call, so later writes by the
  // test and by the framework are not cut off.
  const bool written = RUVUtil::WriteIdentifierFile(RUVUtil::kIdentifierFilePath, Golden());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(written);
  EXPECT_EQ(sandpiper::test::ReadFileBytes(HostIdentifier()).size(), 64u) << "the part the limit let through";
  SystemImageIdentifier read;
  // The 64 bytes left behind are not a whole identifier, so reading refuses them.
  EXPECT_FALSE(RUVUtil::ReadIdentifierFile(read));
}

TEST_F(IdentifierFileTest, ReadRefusals) {
  struct Case {
    const char* name;
    std::string content;  // the file's bytes
  };
  // Each row fails at a different stage: reading the file, decoding the Base64 (101 characters is
  // not a whole number of four-character groups), parsing the JSON, the top level not being an
  // object, or the field checks.
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"not Base64", "this is not base64!"},
      {"a group cut short", std::string(kGoldenBase64).substr(0, 101)},
      {"Base64 of an array", Utility::Base64EncodeA("[1,2]")},
      {"Base64 of a refused identifier", Utility::Base64EncodeA(GoldenWith("WinPERunType", "3"))},
      {"Base64 of a missing key", Utility::Base64EncodeA(GoldenWith("ImagePath", ""))},
      {"Base64 of a wrong type", Utility::Base64EncodeA(GoldenWith("SystemVersion", "\"22631\""))},
  };
  for (const auto& c : cases) {
    // trunc rewrites the file for each row, so no row inherits a longer earlier content.
    std::ofstream(HostIdentifier(), std::ios::binary | std::ios::trunc) << c.content;
    SystemImageIdentifier read;
    EXPECT_FALSE(RUVUtil::ReadIdentifierFile(read)) << c.name;
  }
  std::filesystem::remove(HostIdentifier());
  SystemImageIdentifier read;
  EXPECT_FALSE(RUVUtil::ReadIdentifierFile(read)) << "missing file";

  // Line breaks inside the text are skipped, as the system's decoder does.
  std::string wrapped = kGoldenBase64;
  // A CRLF inside the text and another at its end must both be skipped by the decoder.
  wrapped.insert(64, "\r\n");
  std::ofstream(HostIdentifier(), std::ios::binary | std::ios::trunc) << wrapped << "\r\n";
  EXPECT_TRUE(RUVUtil::ReadIdentifierFile(read));
  EXPECT_TRUE(Same(read, Golden()));
}

TEST_F(IdentifierFileTest, HasWindowsSystem32Table) {
  // C and X have Windows\System32, D has only Windows, and Q has no drive mapping at all.
  std::filesystem::create_directories(machine_->DriveC() / "Windows" / "System32");
  std::filesystem::create_directories(machine_->Root() / "drives" / "D" / "Windows");
  EXPECT_TRUE(RUVUtil::HasWindowsSystem32(L'C'));
  EXPECT_TRUE(RUVUtil::HasWindowsSystem32(L'c')) << "names compare without regard to case";
  EXPECT_TRUE(RUVUtil::HasWindowsSystem32(L'X'));
  EXPECT_FALSE(RUVUtil::HasWindowsSystem32(L'D')) << "Windows without System32";
  EXPECT_FALSE(RUVUtil::HasWindowsSystem32(L'Q')) << "a letter without a drive";

  // Any kind of entry counts.
  std::filesystem::remove_all(machine_->Root() / "drives" / "D" / "Windows");
  std::filesystem::create_directories(machine_->Root() / "drives" / "D" / "windows");
  std::ofstream(machine_->Root() / "drives" / "D" / "windows" / "system32") << "x";
  // A lowercase "windows" folder holding a plain file named "system32" still counts, because names
  // compare without case and the entry's kind is not checked.
  EXPECT_TRUE(RUVUtil::HasWindowsSystem32(L'D'));
}

}  // namespace
