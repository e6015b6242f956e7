#pragma once
// MD5 message digest (RFC 1321): a context with initialise, update and finalise, plus the
// digest of a memory buffer, of a file, and the digest as 32 hexadecimal characters.
//
// The digest is that of exactly the bytes given: no terminator is included and no text is
// converted here (callers convert wide text to a narrow form first). Nothing reports an error.
#include <cstddef>
#include <cstdint>

struct MD5Context {
  std::uint32_t state[4];   // A, B, C, D
  std::uint32_t count[2];   // number of input bits modulo 2^64, low word first
  unsigned char buffer[64]; // input not yet transformed
};

void MD5Init(MD5Context* context);
// Adds input of any length; may be called any number of times.
void MD5Update(MD5Context* context, const unsigned char* input, std::uint32_t length);
// Pads, appends the bit count, writes the 16-byte digest and then zeroes the whole context.
void MD5Final(unsigned char digest[16], MD5Context* context);

// MD5Init, one MD5Update, MD5Final. A negative length is taken as no input.
void MD5Buffer(const unsigned char* input, std::int32_t length, unsigned char digest[16]);

// Digest of a file, read in 1024-byte blocks. When the file does not open the digest is left as
// the caller initialised it (callers zero it, so an unreadable file gives sixteen zero bytes).
void MD5File(const wchar_t* path, unsigned char digest[16]);

// Zeroes the first `size` bytes of `output`, then writes two hexadecimal digits per digest byte
// ("%02X" when flag is 0, "%02x" otherwise), each write bounded by the room left, so a buffer
// of 33 bytes receives exactly 32 digits and the terminating NUL.
void MD5DigestToHex(const unsigned char digest[16], char* output, std::size_t size, int flag);

// Digest of a zero-terminated string, handed to MD5Print.
void MD5String(const char* text, unsigned char digest[16]);
// The report hook of the string and file digests; it prints nothing.
void MD5Print(const unsigned char digest[16]);
// Runs MD5String over the RFC 1321 test suite; true when every digest is the published one.
bool MD5SelfTest();
