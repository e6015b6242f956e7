/*
 * Tests CBase64Ex's encode and decode calls against fixed vectors and against the coreutils base64
 * tool, and checks the error texts it keeps after refusing input. The helpers make seeded random
 * bytes and feed Decode from a heap block of exactly the text's length. The file calls run inside
 * a TempMachine, whose drives/C folder backs the C: paths the codec is given. Most cases build a
 * fresh codec, because an error text stays until the next failure.
 */
#include "Utility/CBase64Ex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Utility/TextConvert.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

std::string encode(const std::string& bytes) {
  CBase64Ex codec;
  return codec.Encode(bytes.data(), bytes.size());
}

// Decodes from a heap block of exactly the text's length (no terminator after it), so reading
// past the input shows up under the address sanitizer.
std::string decodeExact(CBase64Ex& codec, const std::string& text) {
  // An empty text still gets a one-byte block so the pointer is a real allocation; Decode is told
  // length 0, so it must not read that byte.
  std::unique_ptr<char[]> block(new char[text.size() ? text.size() : 1]);
  std::copy(text.begin(), text.end(), block.get());
  // The length is passed explicitly because nothing follows the last character.
  return codec.Decode(block.get(), text.size());
}

std::string randomBytes(std::size_t n, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a failing size can be reproduced.
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(byte(generator));
  return bytes;
}

}  // namespace

TEST(CBase64Ex, EncodeVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"M", "TQ=="},        {"Ma", "TWE="},         {"Man", "TWFu"},
      {"f", "Zg=="},    {"fo", "Zm8="},       {"foo", "Zm9v"},        {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : vectors) EXPECT_EQ(encode(bytes), text) << text;
  CBase64Ex codec;
  // A null pointer with zero length encodes to empty text rather than failing.
  EXPECT_EQ(codec.Encode(nullptr, 0), "");
  EXPECT_EQ(codec.EncodeText("Man", 3), L"TWFu");
}

TEST(CBase64Ex, DecodeVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"TWFu", "Man"},       {"TWE=", "Ma"},         {"TQ==", "M"},     {"", ""},
      {"Zm9vYg==", "foob"},  {"Zm9vYmE=", "fooba"},  {"Zm9vYmFy", "foobar"}, {"//4A", std::string("\xff\xfe\x00", 3)},
  };
  for (const auto& [text, bytes] : vectors) {
    CBase64Ex codec;
    EXPECT_EQ(decodeExact(codec, text), bytes) << text;
    // A successful decode on a fresh codec leaves the error text empty.
    EXPECT_STREQ(codec.GetErrorText(), L"");
  }
}

TEST(CBase64Ex, WideTextsAreTheirUtf8Bytes) {
  CBase64Ex codec;
  // The non-ASCII host checks that EncodeString encodes the UTF-8 bytes of the wide text, and that
  // DecodeString turns them back into the same wide text.
  const std::wstring url = L"https://例子.测试/页面?q=1";
  std::wstring encoded = codec.EncodeString(url);
  EXPECT_EQ(WideToUtf8(encoded), encode(WideToUtf8(url)));
  EXPECT_EQ(WideToUtf8(encoded), sandpiper::test::RunTool({"base64", "-w0"}, WideToUtf8(url)));
  EXPECT_EQ(codec.DecodeString(encoded), url);
  const std::string narrow = WideToUtf8(encoded);
  EXPECT_EQ(codec.DecodeText(narrow.data(), narrow.size()), url);
}

TEST(CBase64Ex, AgreesWithCoreutilsBase64) {
  // The sizes leave remainders 0, 1 and 2 when divided by 3, so every padding case is compared
  // with the tool's output.
  for (std::size_t n : {1u, 2u, 3u, 57u, 58u, 59u, 1000u, 3001u}) {
    std::string bytes = randomBytes(n, static_cast<unsigned>(n));
    std::string reference = sandpiper::test::RunTool({"base64", "-w0"}, bytes);
    // An empty reference would mean the tool did not run, and the comparison would then prove
    // nothing.
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(encode(bytes), reference) << n;
    CBase64Ex codec;
    EXPECT_EQ(decodeExact(codec, reference), bytes) << n;
  }
}

TEST(CBase64Ex, LineBreaksAreSkipped) {
  std::string bytes = randomBytes(200, 7);
  // coreutils breaks lines at 76 characters with LF; try CR LF too, and breaks inside groups.
  std::string wrapped = sandpiper::test::RunTool({"base64", "-w76"}, bytes);
  ASSERT_NE(wrapped.find('\n'), std::string::npos);
  CBase64Ex codec;
  EXPECT_EQ(decodeExact(codec, wrapped), bytes);
  std::string crlf;
  // Each LF becomes CR LF, so the decoder must skip both characters.
  for (char c : wrapped) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(decodeExact(codec, crlf), bytes);
  // The breaks fall inside a four-character group as well as at both ends.
  EXPECT_EQ(decodeExact(codec, "\r\nTW\r\nF\nu\r\n"), "Man");
  EXPECT_STREQ(codec.GetErrorText(), L"");
}

TEST(CBase64Ex, CharacterBeyondTheTableIsRefused) {
  struct Case {
    std::string text;
    int code;
  };
  // Each code is the offending byte read as unsigned, so the UTF-8 lead byte 0xC3 shows as 195 and
  // 0xFF as 255, never as a negative number.
  const Case cases[] = {
      {"{WFu", 123}, {"TWFu~WFu", 126}, {"T\x7f" "Fu", 127}, {"TW\xc3\xa9", 195}, {"TWF\xff", 255},
  };
  for (const auto& c : cases) {
    CBase64Ex codec;
    EXPECT_EQ(decodeExact(codec, c.text), "") << c.code;
    EXPECT_EQ(std::wstring(codec.GetErrorText()), L"Err:DecodeTable 索引越界," + std::to_wstring(c.code) + L",123");
  }
}

TEST(CBase64Ex, MalformedTextIsRefused) {
  struct Case {
    std::string text;
    std::wstring error;
  };
  // A bad character is reported with its code and its zero-based index, which counts line-break
  // characters too: in "TWE=\r\n=" the second '=' is at index 6. A short text reports the
  // characters left in its last group and 4: "TWFuT" leaves 1. The URL-safe '-' and '_' are
  // refused.
  const Case cases[] = {
      {"TW!u", L"Err:Decode 非法字符,33,2"},
      {"TW u", L"Err:Decode 非法字符,32,2"},
      {"=WFu", L"Err:Decode 非法字符,61,0"},
      {"T===", L"Err:Decode 非法字符,61,1"},
      {"TQ=u", L"Err:Decode 非法字符,117,3"},
      {"TQ==TWFu", L"Err:Decode 非法字符,84,4"},  // text after the fill
      {"TWE=\r\n=", L"Err:Decode 非法字符,61,6"},
      {"TWF", L"Err:Decode 长度不足,3,4"},
      {"TWFuT", L"Err:Decode 长度不足,1,4"},
      {"TWFuTQ=", L"Err:Decode 长度不足,3,4"},
      {"TWFu-_", L"Err:Decode 非法字符,45,4"},
  };
  for (const auto& c : cases) {
    CBase64Ex codec;
    EXPECT_EQ(decodeExact(codec, c.text), "") << c.text;
    EXPECT_EQ(std::wstring(codec.GetErrorText()), c.error) << c.text;
  }
}

TEST(CBase64Ex, ErrorTextStaysUntilTheNextFailure) {
  CBase64Ex codec;
  // The first failure sets the error text, and the successful decode that follows does not clear
  // it.
  EXPECT_EQ(decodeExact(codec, "{"), "");
  EXPECT_EQ(decodeExact(codec, "TWFu"), "Man");
  EXPECT_STREQ(codec.GetErrorText(), L"Err:DecodeTable 索引越界,123,123");
}

TEST(CBase64Ex, DecodeStringOfNonAsciiTextIsRefused) {
  CBase64Ex codec;
  EXPECT_EQ(codec.DecodeString(L"TW中u"), L"");
  // The check is a prefix test; 中 (U+4E2D) has the UTF-8 lead byte 0xE4, which is 228.
  EXPECT_EQ(std::wstring(codec.GetErrorText()).rfind(L"Err:DecodeTable 索引越界,228,123", 0), 0u);
}

TEST(CBase64Ex, EncodeFileMatchesCoreutils) {
  sandpiper::test::TempMachine machine;
  std::string bytes = randomBytes(5000, 11);
  auto host = machine.WriteFile("drives/C/data/blob.bin", bytes);
  CBase64Ex codec;
  std::wstring encoded = codec.EncodeFile(L"C:\\data\\blob.bin");
  EXPECT_EQ(WideToUtf8(encoded), sandpiper::test::RunTool({"base64", "-w0", host.string()}));
  EXPECT_STREQ(codec.GetErrorText(), L"");
}

TEST(CBase64Ex, EncodeFileOfEmptyOrMissingFileFails) {
  sandpiper::test::TempMachine machine;
  machine.WriteFile("drives/C/data/empty.bin", "");
  CBase64Ex codec;
  // An empty file fails at the size step, while a missing file fails at the read step.
  EXPECT_EQ(codec.EncodeFile(L"C:\\data\\empty.bin"), L"");
  EXPECT_STREQ(codec.GetErrorText(), L"Err:FileGetSize,C:\\data\\empty.bin");
  EXPECT_EQ(codec.EncodeFile(L"C:\\data\\missing.bin"), L"");
  EXPECT_STREQ(codec.GetErrorText(), L"Err:FileRead,C:\\data\\missing.bin");
}

TEST(CBase64Ex, DecodeToFileWritesEveryDecodedByte) {
  sandpiper::test::TempMachine machine;
  // Bytes that are not text: NULs and invalid UTF-8 must reach the file unchanged.
  std::string bytes = randomBytes(4099, 13);
  // A NUL inside the data checks that decoded bytes are not cut at the first zero.
  bytes[10] = '\0';
  // The old file is longer than the 4099 decoded bytes, so a write that did not truncate would
  // fail the size check.
  machine.WriteFile("drives/C/out/old.bin", std::string(9000, 'x'));  // longer: must be truncated
  CBase64Ex codec;
  std::string encoded = sandpiper::test::RunTool({"base64", "-w76"}, bytes);
  ASSERT_TRUE(codec.DecodeToFile(Utf8ToWide(encoded), L"C:\\out\\old.bin"));
  auto host = machine.DriveC() / "out" / "old.bin";
  EXPECT_EQ(std::filesystem::file_size(host), bytes.size());
  EXPECT_EQ(sandpiper::test::RunTool({"md5sum", host.string()}).substr(0, 32),
            sandpiper::test::RunTool({"md5sum"}, bytes).substr(0, 32));
}

TEST(CBase64Ex, DecodeToFileWithNothingToDecodeLeavesTheFileAlone) {
  sandpiper::test::TempMachine machine;
  auto host = machine.WriteFile("drives/C/out/keep.bin", "keep");
  CBase64Ex codec;
  // Empty input returns false without setting any error text.
  EXPECT_FALSE(codec.DecodeToFile(L"", L"C:\\out\\keep.bin"));
  EXPECT_STREQ(codec.GetErrorText(), L"");
  // Malformed input also fails before the file is opened, so "keep" stays in the file.
  EXPECT_FALSE(codec.DecodeToFile(L"TW!u", L"C:\\out\\keep.bin"));
  EXPECT_STREQ(codec.GetErrorText(), L"Err:Decode 非法字符,33,2");
  EXPECT_EQ(sandpiper::test::RunTool({"cat", host.string()}), "keep");
  // No file is created when there is nothing to decode.
  EXPECT_FALSE(codec.DecodeToFile(L"", L"C:\\out\\new.bin"));
  EXPECT_FALSE(std::filesystem::exists(machine.DriveC() / "out" / "new.bin"));
}

TEST(CBase64Ex, DecodeToFileThatCannotBeWrittenFails) {
  sandpiper::test::TempMachine machine;
  CBase64Ex codec;
  // The folder does not exist, so the write fails and the error names the target path.
  EXPECT_FALSE(codec.DecodeToFile(L"TWFu", L"C:\\no such folder\\x.bin"));
  EXPECT_STREQ(codec.GetErrorText(), L"Err:FileUpdate,C:\\no such folder\\x.bin");
}
