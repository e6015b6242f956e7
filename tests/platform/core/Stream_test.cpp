/*
 * Tests the IStream built over a global memory block: writes grow the block, reads and writes
 * follow the seek position, and gaps are zero-filled. It also checks that the stream answers
 * ISequentialStream, and that whether the block is freed on the last Release depends on the flag
 * given to CreateStreamOnHGlobal.
 */
#include "platform/core/Stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/core/Errors.h"

namespace {

using platform::CreateStreamOnHGlobal;

// Builds the LARGE_INTEGER offset that Seek takes.
LARGE_INTEGER Offset(LONGLONG value) {
  LARGE_INTEGER offset{};
  offset.QuadPart = value;
  return offset;
}

TEST(HGlobalStream, WritesGrowTheBlockAndReadsFollowTheSeekPosition) {
  IStream* stream = nullptr;
  // With no block given, the stream allocates its own, and TRUE makes its last Release free it.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG done = 0;
  ASSERT_EQ(stream->Write("hello world", 11, &done), S_OK);
  EXPECT_EQ(done, 11u);
  HGLOBAL block = nullptr;
  ASSERT_EQ(platform::GetHGlobalFromStream(stream, &block), S_OK);
  EXPECT_EQ(platform::GlobalSize(block), 11u);
  EXPECT_EQ(std::memcmp(platform::GlobalLock(block), "hello world", 11), 0);
  platform::GlobalUnlock(block);

  ULARGE_INTEGER at{};
  // Five bytes back from the end of an 11-byte stream is position 6.
  ASSERT_EQ(stream->Seek(Offset(-5), STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 6u);
  char buffer[16] = {};
  // Only 5 of the 16 asked bytes remain, so the read returns S_FALSE with done set to 5.
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, &done), S_FALSE);  // short read at the end
  EXPECT_EQ(std::string(buffer, done), "world");
  // A negative absolute position is refused.
  EXPECT_EQ(stream->Seek(Offset(-1), STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);

  // A write past the end leaves zeros in the gap.
  ASSERT_EQ(stream->Seek(Offset(20), STREAM_SEEK_SET, nullptr), S_OK);
  // Writing one byte at position 20 makes the size 21; bytes 11 to 19 are the gap.
  ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 21u);
  // The same block handle still works after growth, and byte 15, inside the gap, is zero.
  EXPECT_EQ(static_cast<const char*>(platform::GlobalLock(block))[15], '\0');
  platform::GlobalUnlock(block);

  ISequentialStream* sequential = nullptr;
  ASSERT_EQ(stream->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&sequential)), S_OK);
  // The answer is the stream itself, seen through its base interface.
  EXPECT_EQ(sequential, static_cast<ISequentialStream*>(stream));
  sequential->Release();

  stream->Release();  // frees the block
  platform::SetLastError(0);
  // The freed block reports size 0 and sets ERROR_INVALID_HANDLE.
  EXPECT_EQ(platform::GlobalSize(block), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(HGlobalStream, KeepsTheCallersBlockUnlessAskedToFreeIt) {
  HGLOBAL block = platform::GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_NE(block, nullptr);
  std::memcpy(platform::GlobalLock(block), "abcd", 4);
  platform::GlobalUnlock(block);
  IStream* stream = nullptr;
  // FALSE leaves the caller owning the block after the stream is released.
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
  char buffer[4];
  ULONG read = 0;
  ASSERT_EQ(stream->Read(buffer, 4, &read), S_OK);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  stream->Release();
  EXPECT_EQ(platform::GlobalSize(block), 4u);
  // GlobalFree returns null on success.
  EXPECT_EQ(platform::GlobalFree(block), nullptr);
  EXPECT_EQ(platform::GlobalFree(block), block);  // not a block any more

  int notABlock = 0;
  // A pointer that did not come from GlobalAlloc is refused, and the output is set to null.
  EXPECT_EQ(CreateStreamOnHGlobal(&notABlock, FALSE, &stream), E_INVALIDARG);
  EXPECT_EQ(stream, nullptr);
}

}  // namespace
