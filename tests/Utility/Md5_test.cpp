/*
 * Checks the MD5 helpers against the RFC 1321 suite, against host `md5sum` output for seeded
 * random data, and against each other. Each digest is made in one call (MD5Buffer, MD5String,
 * MD5File) or in pieces through MD5Init, MD5Update and MD5Final, then turned to text by
 * MD5DigestToHex through hexOf before comparison. The remaining tests fix smaller contracts: how
 * the hex writer fills its buffer and picks letter case, that Final wipes the context, that the
 * bit count carries, that a negative length counts as no input, and that a failed file read leaves
 * the caller's digest untouched.
 */
#include "Utility/Md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Utility/DigestText.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

// One known-answer pair: the input bytes and the lowercase hex digest expected for them.
struct Vector {
  std::string input;
  const char* hex;
};

// The RFC 1321 test suite.
const Vector kSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// The 33-byte buffer holds 32 hex digits and the terminator; the default flag of 1 gives
// lowercase, matching the suite.
std::string hexOf(const unsigned char digest[16], int flag = 1) {
  char text[33];
  MD5DigestToHex(digest, text, sizeof(text), flag);
  return text;
}

// Feeds the data through one context in chunks of `piece` bytes with a shorter last chunk, e.g. 80
// bytes with piece 64 become updates of 64 and 16. Empty data makes no update call, so Final alone
// must yield the empty-input digest.
std::string digestInPieces(const std::string& data, std::size_t piece) {
  MD5Context context;
  MD5Init(&context);
  for (std::size_t at = 0; at < data.size(); at += piece) {
    std::size_t n = std::min(piece, data.size() - at);
    MD5Update(&context, reinterpret_cast<const unsigned char*>(data.data() + at), static_cast<std::uint32_t>(n));
  }
  unsigned char digest[16];
  MD5Final(digest, &context);
  return hexOf(digest);
}

// Deterministic for a given seed; each byte is the low 8 bits of one mt19937 output.
std::string md5RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(n, '\0');
  for (char& c : data) c = static_cast<char>(gen() & 0xFF);
  return data;
}

// `md5sum` prints the 32 hex digits first, so the first 32 characters are the digest; a shorter
// output yields a shorter string, which callers catch with their size assertion.
std::string md5sumOf(const std::filesystem::path& file) {
  std::string out = sandpiper::test::RunTool({"md5sum", file.string()});
  return out.substr(0, 32);
}

}  // namespace

// Piece sizes 1, 63, 64 and 65 sit on either side of the 64-byte MD5 block, so buffering across
// block boundaries is exercised.
TEST(Md5, SuiteInOnePieceAndInPiecesOf1_63_64_65) {
  for (const Vector& v : kSuite) {
    unsigned char digest[16];
    MD5Buffer(reinterpret_cast<const unsigned char*>(v.input.data()), static_cast<std::int32_t>(v.input.size()),
              digest);
    EXPECT_EQ(hexOf(digest), v.hex) << v.input;
    for (std::size_t piece : {1u, 63u, 64u, 65u}) EXPECT_EQ(digestInPieces(v.input, piece), v.hex) << piece;
  }
}

// 64 KiB + 37 bytes written into drive C, so the reference digest comes from the host tool rather
// than from the code under test.
TEST(Md5, LongInputInPiecesMatchesOnePieceAndMd5sum) {
  sandpiper::test::TempMachine machine;
  std::string data = md5RandomBytes(64 * 1024 + 37, 7);
  auto file = machine.WriteFile("drives/C/pieces.bin", data);
  std::string expected = md5sumOf(file);
  ASSERT_EQ(expected.size(), 32u);
  unsigned char digest[16];
  MD5Buffer(reinterpret_cast<const unsigned char*>(data.data()), static_cast<std::int32_t>(data.size()), digest);
  EXPECT_EQ(hexOf(digest), expected);
  for (std::size_t piece : {1u, 63u, 64u, 65u, 1000u, 4096u}) EXPECT_EQ(digestInPieces(data, piece), expected) << piece;
}

// Only flag 0 selects uppercase; 1 and even -5 give lowercase.
TEST(Md5, UpperCaseForFlagZeroLowerOtherwise) {
  unsigned char digest[16];
  MD5Buffer(reinterpret_cast<const unsigned char*>(""), 0, digest);
  EXPECT_EQ(hexOf(digest, 0), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(hexOf(digest, 1), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hexOf(digest, -5), "d41d8cd98f00b204e9800998ecf8427e");
}

// The writer fills exactly the size it is told: with 260 bytes every byte after the 32 digits is
// NUL, and with a stated size of 10 it writes 9 digits plus a NUL and leaves byte 10 alone.
TEST(Md5, HexFillsExactlyTheBufferItIsGiven) {
  unsigned char digest[16];
  MD5Buffer(reinterpret_cast<const unsigned char*>("abc"), 3, digest);

  char exact[33];
  std::memset(exact, 'x', sizeof(exact));
  MD5DigestToHex(digest, exact, sizeof(exact), 1);
  EXPECT_EQ(std::string(exact), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(exact[32], '\0');

  char big[260];
  std::memset(big, 'x', sizeof(big));
  MD5DigestToHex(digest, big, sizeof(big), 0);
  EXPECT_EQ(std::string(big), "900150983CD24FB0D6963F7D28E17F72");
  for (std::size_t i = 32; i < sizeof(big); ++i) ASSERT_EQ(big[i], '\0') << i;

  char shortBuffer[12];
  std::memset(shortBuffer, 'x', sizeof(shortBuffer));
  MD5DigestToHex(digest, shortBuffer, 10, 1);
  EXPECT_EQ(std::string(shortBuffer), "900150983");
  EXPECT_EQ(shortBuffer[10], 'x');  // nothing past the stated size
}

// After Final every byte of the context is zero, so a context must go through MD5Init again before
// reuse.
TEST(Md5, FinalZeroesTheContext) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>("abc"), 3);
  unsigned char digest[16];
  MD5Final(digest, &context);
  MD5Context zero;
  std::memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof(zero)), 0);
}

// count[0] is the low word of the bit count: 0xFFFFFFF8 plus 8 bits for one byte wraps to 0 and
// carries 1 into count[1].
TEST(Md5, BitCountCarriesIntoTheHighWord) {
  MD5Context context;
  MD5Init(&context);
  context.count[0] = 0xFFFFFFF8u;  // one byte short of 2^32 bits
  unsigned char byte = 'a';
  MD5Update(&context, &byte, 1);
  EXPECT_EQ(context.count[0], 0u);
  EXPECT_EQ(context.count[1], 1u);
}

// A length of -1 is treated as zero bytes, giving the empty-input digest.
TEST(Md5, NegativeBufferLengthIsNoInput) {
  unsigned char digest[16];
  MD5Buffer(reinterpret_cast<const unsigned char*>("abc"), -1, digest);
  EXPECT_EQ(hexOf(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, SelfTestAndStringDigest) {
  EXPECT_TRUE(MD5SelfTest());
  unsigned char digest[16];
  MD5String("message digest", digest);
  EXPECT_EQ(hexOf(digest), "f96b697d7cb7938d525a2f31aaf161d0");
}

// The 0xAB pattern shows a missing file, an unmapped drive and a null path each return without
// writing the digest.
TEST(Md5, MissingFileLeavesTheDigestAsTheCallerSetIt) {
  sandpiper::test::TempMachine machine;
  unsigned char digest[16];
  std::memset(digest, 0xAB, sizeof(digest));
  MD5File(L"C:\\missing.bin", digest);
  for (unsigned char b : digest) EXPECT_EQ(b, 0xAB);
  MD5File(L"Q:\\no-such-drive.bin", digest);
  MD5File(nullptr, digest);
  for (unsigned char b : digest) EXPECT_EQ(b, 0xAB);
}

TEST(Md5, MultiMegabyteFileMatchesMd5sum) {
  sandpiper::test::TempMachine machine;
  // Not a multiple of the read block, so the last read is short.
  std::string data = md5RandomBytes(5 * 1024 * 1024 + 999, 11);
  // 5 MiB + 999 bytes under a non-ASCII folder name, so the drive-letter path must map onto that
  // host folder.
  auto file = machine.WriteFile("drives/C/数据/big.bin", data);
  std::string expected = md5sumOf(file);
  ASSERT_EQ(expected.size(), 32u);
  unsigned char digest[16] = {};
  MD5File(L"C:\\数据\\big.bin", digest);
  EXPECT_EQ(hexOf(digest), expected);
  // The same file by the other separator and in other letter case.
  std::memset(digest, 0, sizeof(digest));
  // Zeroing first ensures this second match comes from this call and not from the previous result.
  MD5File(L"c:/数据/BIG.bin", digest);
  EXPECT_EQ(hexOf(digest), expected);
}
