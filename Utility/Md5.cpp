/*
 * Computes MD5 digests of byte streams, buffers, strings and files. A context carries the
 * four-word chaining state, a 64-bit bit count and up to 63 bytes not yet hashed. MD5Update fills
 * the buffer, runs MD5Transform on each full 64-byte block and keeps the remainder; MD5Final pads,
 * appends the count and writes the digest. Calls must go MD5Init, any number of MD5Update, then
 * MD5Final, and because MD5Final zeroes the context, hashing again needs a new MD5Init. The
 * buffer, string and file helpers run that sequence themselves, and the hex helper turns a digest
 * into text.
 */
#include "Utility/Md5.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/fs/FileApi.h"

namespace {

// Shift amounts of the four rounds.
constexpr int S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr int S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr int S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr int S41 = 6, S42 = 10, S43 = 15, S44 = 21;

// One 0x80 byte followed by zeros; MD5Final takes between 1 and 64 bytes of it.
const unsigned char kPadding[64] = {0x80};

// F and G in forms with one operation less: (x & y) | (~x & z) and (x & z) | (y & ~z).
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (z & (x ^ y)); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }
// Callers pass shift amounts from 4 to 23 only, so neither shift reaches 32.
inline std::uint32_t RotateLeft(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One step of a round: a = b + ((a + f(b, c, d) + x + t) <<< s).
#define MD5_STEP(f, a, b, c, d, x, s, t)   \
  do {                                     \
    (a) += f((b), (c), (d)) + (x) + (t);   \
    (a) = RotateLeft((a), (s));            \
    (a) += (b);                            \
  } while (0)

// A zero length makes no library call, so a null pointer paired with length 0 never reaches
// memcpy.
void MD5Memcpy(unsigned char* output, const unsigned char* input, std::size_t length) {
  if (length) std::memcpy(output, input, length);
}

void MD5Memset(void* output, int value, std::size_t length) {
  if (length) std::memset(output, value, length);
}

// Words to bytes, least significant byte first.
void MD5Encode(unsigned char* output, const std::uint32_t* input, std::size_t length) {
  // length counts bytes and must be a multiple of 4; each word yields four bytes.
  for (std::size_t i = 0, j = 0; j < length; ++i, j += 4) {
    output[j] = static_cast<unsigned char>(input[i] & 0xff);
    output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xff);
    output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xff);
    output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xff);
  }
}

// Bytes to words, least significant byte first.
void MD5Decode(std::uint32_t* output, const unsigned char* input, std::size_t length) {
  if constexpr (std::endian::native == std::endian::little) {
    // The memory order already is the word order.
    std::memcpy(output, input, length);
    return;
  }
  for (std::size_t i = 0, j = 0; j < length; ++i, j += 4)
    output[i] = static_cast<std::uint32_t>(input[j]) | (static_cast<std::uint32_t>(input[j + 1]) << 8) |
                (static_cast<std::uint32_t>(input[j + 2]) << 16) | (static_cast<std::uint32_t>(input[j + 3]) << 24);
}

// Compresses one 64-byte block into the state in four rounds of sixteen steps. Each step has its
// own function, word order, shift and constant, and the results are added onto the incoming state
// at the end.
void MD5Transform(std::uint32_t state[4], const unsigned char block[64]) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t x[16];
  MD5Decode(x, block, 64);

  MD5_STEP(F, a, b, c, d, x[0], S11, 0xd76aa478u);
  MD5_STEP(F, d, a, b, c, x[1], S12, 0xe8c7b756u);
  MD5_STEP(F, c, d, a, b, x[2], S13, 0x242070dbu);
  MD5_STEP(F, b, c, d, a, x[3], S14, 0xc1bdceeeu);
  MD5_STEP(F, a, b, c, d, x[4], S11, 0xf57c0fafu);
  MD5_STEP(F, d, a, b, c, x[5], S12, 0x4787c62au);
  MD5_STEP(F, c, d, a, b, x[6], S13, 0xa8304613u);
  MD5_STEP(F, b, c, d, a, x[7], S14, 0xfd469501u);
  MD5_STEP(F, a, b, c, d, x[8], S11, 0x698098d8u);
  MD5_STEP(F, d, a, b, c, x[9], S12, 0x8b44f7afu);
  MD5_STEP(F, c, d, a, b, x[10], S13, 0xffff5bb1u);
  MD5_STEP(F, b, c, d, a, x[11], S14, 0x895cd7beu);
  MD5_STEP(F, a, b, c, d, x[12], S11, 0x6b901122u);
  MD5_STEP(F, d, a, b, c, x[13], S12, 0xfd987193u);
  MD5_STEP(F, c, d, a, b, x[14], S13, 0xa679438eu);
  MD5_STEP(F, b, c, d, a, x[15], S14, 0x49b40821u);

  MD5_STEP(G, a, b, c, d, x[1], S21, 0xf61e2562u);
  MD5_STEP(G, d, a, b, c, x[6], S22, 0xc040b340u);
  MD5_STEP(G, c, d, a, b, x[11], S23, 0x265e5a51u);
  MD5_STEP(G, b, c, d, a, x[0], S24, 0xe9b6c7aau);
  MD5_STEP(G, a, b, c, d, x[5], S21, 0xd62f105du);
  MD5_STEP(G, d, a, b, c, x[10], S22, 0x02441453u);
  MD5_STEP(G, c, d, a, b, x[15], S23, 0xd8a1e681u);
  MD5_STEP(G, b, c, d, a, x[4], S24, 0xe7d3fbc8u);
  MD5_STEP(G, a, b, c, d, x[9], S21, 0x21e1cde6u);
  MD5_STEP(G, d, a, b, c, x[14], S22, 0xc33707d6u);
  MD5_STEP(G, c, d, a, b, x[3], S23, 0xf4d50d87u);
  MD5_STEP(G, b, c, d, a, x[8], S24, 0x455a14edu);
  MD5_STEP(G, a, b, c, d, x[13], S21, 0xa9e3e905u);
  MD5_STEP(G, d, a, b, c, x[2], S22, 0xfcefa3f8u);
  MD5_STEP(G, c, d, a, b, x[7], S23, 0x676f02d9u);
  MD5_STEP(G, b, c, d, a, x[12], S24, 0x8d2a4c8au);

  MD5_STEP(H, a, b, c, d, x[5], S31, 0xfffa3942u);
  MD5_STEP(H, d, a, b, c, x[8], S32, 0x8771f681u);
  MD5_STEP(H, c, d, a, b, x[11], S33, 0x6d9d6122u);
  MD5_STEP(H, b, c, d, a, x[14], S34, 0xfde5380cu);
  MD5_STEP(H, a, b, c, d, x[1], S31, 0xa4beea44u);
  MD5_STEP(H, d, a, b, c, x[4], S32, 0x4bdecfa9u);
  MD5_STEP(H, c, d, a, b, x[7], S33, 0xf6bb4b60u);
  MD5_STEP(H, b, c, d, a, x[10], S34, 0xbebfbc70u);
  MD5_STEP(H, a, b, c, d, x[13], S31, 0x289b7ec6u);
  MD5_STEP(H, d, a, b, c, x[0], S32, 0xeaa127fau);
  MD5_STEP(H, c, d, a, b, x[3], S33, 0xd4ef3085u);
  MD5_STEP(H, b, c, d, a, x[6], S34, 0x04881d05u);
  MD5_STEP(H, a, b, c, d, x[9], S31, 0xd9d4d039u);
  MD5_STEP(H, d, a, b, c, x[12], S32, 0xe6db99e5u);
  MD5_STEP(H, c, d, a, b, x[15], S33, 0x1fa27cf8u);
  MD5_STEP(H, b, c, d, a, x[2], S34, 0xc4ac5665u);

  MD5_STEP(I, a, b, c, d, x[0], S41, 0xf4292244u);
  MD5_STEP(I, d, a, b, c, x[7], S42, 0x432aff97u);
  MD5_STEP(I, c, d, a, b, x[14], S43, 0xab9423a7u);
  MD5_STEP(I, b, c, d, a, x[5], S44, 0xfc93a039u);
  MD5_STEP(I, a, b, c, d, x[12], S41, 0x655b59c3u);
  MD5_STEP(I, d, a, b, c, x[3], S42, 0x8f0ccc92u);
  MD5_STEP(I, c, d, a, b, x[10], S43, 0xffeff47du);
  MD5_STEP(I, b, c, d, a, x[1], S44, 0x85845dd1u);
  MD5_STEP(I, a, b, c, d, x[8], S41, 0x6fa87e4fu);
  MD5_STEP(I, d, a, b, c, x[15], S42, 0xfe2ce6e0u);
  MD5_STEP(I, c, d, a, b, x[6], S43, 0xa3014314u);
  MD5_STEP(I, b, c, d, a, x[13], S44, 0x4e0811a1u);
  MD5_STEP(I, a, b, c, d, x[4], S41, 0xf7537e82u);
  MD5_STEP(I, d, a, b, c, x[11], S42, 0xbd3af235u);
  MD5_STEP(I, c, d, a, b, x[2], S43, 0x2ad7d2bbu);
  MD5_STEP(I, b, c, d, a, x[9], S44, 0xeb86d391u);

  // Adding rather than assigning chains each block to every block before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;

  // The decoded block may hold secrets of the caller.
  MD5Memset(x, 0, sizeof(x));
}

#undef MD5_STEP

}  // namespace

void MD5Init(MD5Context* context) {
  // count holds the number of bits hashed so far and starts at zero.
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301u;
  context->state[1] = 0xefcdab89u;
  context->state[2] = 0x98badcfeu;
  context->state[3] = 0x10325476u;
}

void MD5Update(MD5Context* context, const unsigned char* input, std::uint32_t length) {
  // The bytes already waiting in the buffer: the bit count divided by 8, modulo 64.
  std::uint32_t index = (context->count[0] >> 3) & 0x3F;
  // The bit count is kept as 64 bits in two words. length << 3 may wrap, so a carry goes to the
  // high word when the low word overflows, and length >> 29 adds the three bits shifted out.
  std::uint32_t lowBits = length << 3;
  context->count[0] += lowBits;
  if (context->count[0] < lowBits) ++context->count[1];
  context->count[1] += length >> 29;

  // Example: with 10 bytes waiting and length 100, partLength is 54. Those 54 bytes complete the
  // buffer, which is transformed, and the loop finds no further full block (54 + 63 is not below
  // 100). The remaining 46 bytes go to the start of the buffer.
  std::uint32_t partLength = 64 - index;
  std::uint32_t i = 0;
  if (length >= partLength) {
    MD5Memcpy(&context->buffer[index], input, partLength);
    MD5Transform(context->state, context->buffer);
    // Full blocks are hashed straight from the input without copying.
    for (i = partLength; i + 63 < length; i += 64) MD5Transform(context->state, &input[i]);
    index = 0;
  }
  MD5Memcpy(&context->buffer[index], &input[i], length - i);
}

void MD5Final(unsigned char digest[16], MD5Context* context) {
  unsigned char bits[8];
  // The count is taken before padding, because the padding updates below add to it.
  MD5Encode(bits, context->count, 8);
  std::uint32_t index = (context->count[0] >> 3) & 0x3F;
  // Pads to 56 bytes modulo 64 so the 8-byte count ends a block. Index 3 takes 53 padding bytes;
  // index 60 takes 60, reaching 120 and then 128 with the count.
  std::uint32_t padLength = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, kPadding, padLength);
  MD5Update(context, bits, 8);
  MD5Encode(digest, context->state, 16);
  // Zeroing the whole context clears the state and any buffered input.
  MD5Memset(context, 0, sizeof(*context));
}

void MD5Buffer(const unsigned char* input, std::int32_t length, unsigned char digest[16]) {
  MD5Context context;
  MD5Init(&context);
  // A null input, or a length of zero or less, hashes no bytes.
  if (input && length > 0) MD5Update(&context, input, static_cast<std::uint32_t>(length));
  MD5Final(digest, &context);
}

void MD5File(const wchar_t* path, unsigned char digest[16]) {
  // Opened for reading only; other processes may go on reading and writing the file.
  FILE* file = platform::_wfopen(path, L"rb");
  // On failure the digest is not written.
  if (!file) return;
  // The stream reads ahead in large pieces; the digest still takes 1024-byte blocks. The
  // buffer outlives the stream (closed below).
  std::vector<char> readAhead(64 * 1024);
  // setvbuf must run before the first read. The vector lives until the end of the function, after
  // fclose.
  std::setvbuf(file, readAhead.data(), _IOFBF, readAhead.size());
  MD5Context context;
  MD5Init(&context);
  unsigned char block[1024];
  std::size_t got;
  // fread returns 0 at end of file or on a read error; either ends the loop, and the digest covers
  // the bytes read so far.
  while ((got = std::fread(block, 1, sizeof(block), file)) != 0)
    MD5Update(&context, block, static_cast<std::uint32_t>(got));
  MD5Final(digest, &context);
  std::fclose(file);
  MD5Print(digest);
}

void MD5DigestToHex(const unsigned char digest[16], char* output, std::size_t size, int flag) {
  if (!output) return;
  MD5Memset(output, 0, size);
  const char* pattern = flag == 0 ? "%02X" : "%02x";
  std::size_t written = 0;
  // The loop stops once only the terminator's byte is left.
  for (int i = 0; i < 16 && written + 1 < size; ++i) {
    int n = std::snprintf(output + written, size - written, pattern, static_cast<unsigned>(digest[i]));
    if (n < 0) break;
    // snprintf returns the length it wanted, so when cut short the count advances only by what
    // fit. With size 6, the third digit pair gets room 2, writes one digit and the NUL, and
    // written becomes 5; the loop then ends with five digits.
    written += static_cast<std::size_t>(n) < size - written ? static_cast<std::size_t>(n) : size - written - 1;
  }
}

void MD5String(const char* text, unsigned char digest[16]) {
  MD5Context context;
  MD5Init(&context);
  // A null text hashes empty input; the strlen length is cast to 32 bits.
  if (text) MD5Update(&context, reinterpret_cast<const unsigned char*>(text), static_cast<std::uint32_t>(std::strlen(text)));
  MD5Final(digest, &context);
  MD5Print(digest);
}

void MD5Print(const unsigned char*) {}

bool MD5SelfTest() {
  struct Case {
    const char* text;
    const char* hex;
  };
  static const Case kSuite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Every case runs even after a mismatch, and the result is true only if all cases match.
  bool allMatch = true;
  for (const Case& c : kSuite) {
    unsigned char digest[16] = {};
    MD5String(c.text, digest);
    char hex[33];
    // Flag 1 gives lower-case hex, matching how the expected strings are written.
    MD5DigestToHex(digest, hex, sizeof(hex), 1);
    if (std::strcmp(hex, c.hex) != 0) allMatch = false;
  }
  return allMatch;
}
