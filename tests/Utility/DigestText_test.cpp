/*
 * Checks the MD5 hex helpers against the md5sum and iconv tools, run through RunTool. The second
 * argument picks the case: 0 gives upper-case hex, 1 lower-case. Wide text is hashed after
 * conversion to the TempMachine's OEM code page. Files are hashed by their drive path, and a
 * missing file yields 32 zeros.
 */
#include "Utility/DigestText.h"

#include <gtest/gtest.h>

#include "Utility/TextConvert.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

// md5sum prints the digest and then a name; the first 32 characters are the hex digest.
std::string md5sumOfBytes(const std::string& bytes) { return sandpiper::test::RunTool({"md5sum"}, bytes).substr(0, 32); }

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TEST(DigestText, Md5HexCaseFollowsTheFlag) {
  EXPECT_EQ(Md5Hex("abc", 0), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(Md5Hex("abc", 1), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("", 0), "D41D8CD98F00B204E9800998ECF8427E");
  // A null text hashes like the empty one.
  EXPECT_EQ(Md5Hex(nullptr, 1), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(DigestText, Md5HexOfBytesTakesEmbeddedNuls) {
  const char bytes[] = {'a', '\0', 'b'};
  EXPECT_EQ(Md5HexOfBytes(bytes, 3, 1), md5sumOfBytes(std::string(bytes, 3)));
  EXPECT_EQ(Md5Hex(bytes, 1), Md5Hex("a", 1));  // a text ends at its terminator
}

TEST(DigestText, Md5HexWHashesTheGbkBytes) {
  sandpiper::test::TempMachine machine;
  const std::wstring text = L"机器码-PC01 设备";
  // iconv supplies the reference GBK bytes; the default TempMachine's OEM code page must encode
  // the text the same way.
  std::string gbk = sandpiper::test::RunTool({"iconv", "-f", "UTF-8", "-t", "GBK"}, WideToUtf8(text));
  ASSERT_FALSE(gbk.empty());
  std::string expected = md5sumOfBytes(gbk);
  ASSERT_EQ(expected.size(), 32u);
  EXPECT_EQ(Md5HexW(text, 1), Utf8ToWide(expected));
  EXPECT_EQ(Md5HexW(text, 0), Utf8ToWide(upper(expected)));
  // Not the digest of the UTF-8 bytes.
  EXPECT_NE(Md5HexW(text, 1), Utf8ToWide(md5sumOfBytes(WideToUtf8(text))));
}

TEST(DigestText, Md5HexWFollowsTheOemCodePageNotTheAnsiOne) {
  // With the OEM code page set to UTF-8 (65001) and ANSI set to 936, the digest follows the UTF-8
  // bytes.
  sandpiper::test::TempMachine machine("[codepage]\nansi=936\noem=65001\n");
  const std::wstring text = L"机器码";
  EXPECT_EQ(Md5HexW(text, 1), Utf8ToWide(md5sumOfBytes(WideToUtf8(text))));
}

TEST(DigestText, FileDigestMatchesMd5sumAndMissingFileGivesZeros) {
  sandpiper::test::TempMachine machine;
  auto host = machine.WriteFile("drives/C/dl/a.bin", std::string(3000, 'q') + "tail");
  std::string expected = sandpiper::test::RunTool({"md5sum", host.string()}).substr(0, 32);
  EXPECT_EQ(GetFileMd5HexW(L"C:\\dl\\a.bin", 0), Utf8ToWide(upper(expected)));
  EXPECT_EQ(GetFileMd5HexW(L"C:\\dl\\a.bin", 1), Utf8ToWide(expected));
  EXPECT_EQ(GetFileMd5HexW(L"C:\\dl\\missing.bin", 0), std::wstring(32, L'0'));
}

TEST(DigestText, SameFileMd5) {
  sandpiper::test::TempMachine machine;
  machine.WriteFile("drives/C/x/one.bin", "same bytes");
  machine.WriteFile("drives/C/x/two.bin", "same bytes");
  machine.WriteFile("drives/C/x/three.bin", "other bytes");
  EXPECT_TRUE(IsSameFileMd5(L"C:\\x\\one.bin", L"C:\\x\\two.bin"));
  EXPECT_FALSE(IsSameFileMd5(L"C:\\x\\one.bin", L"C:\\x\\three.bin"));
  EXPECT_FALSE(IsSameFileMd5(L"C:\\x\\one.bin", L"C:\\x\\gone.bin"));
  // Two missing files never compare equal, so a failed read is never a match.
  EXPECT_FALSE(IsSameFileMd5(L"C:\\x\\gone.bin", L"C:\\x\\gone.bin"));
}
